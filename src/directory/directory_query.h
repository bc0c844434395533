#pragma once
// A directory query: its text is parsed into an LDAP search, the search runs on the directory
// connection, and each entry comes back as a row whose fields are the select list's attributes.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"

namespace vellora::directory {

class QueryRow {
  public:
    QueryRow(const std::vector<std::u16string>& fields,
             std::vector<std::vector<std::u16string>> values)
        : fields_(fields), values_(std::move(values)) {}

    // Every value of a field, found by its name in any letter case (an array for a multi-valued
    // attribute such as member); empty when the entry has none or the query selects no such
    // field.
    const std::vector<std::u16string>& values(std::u16string_view field) const;
    // The first value of a field, or an empty text.
    std::u16string text(std::u16string_view field) const;

  private:
    const std::vector<std::u16string>& fields_;
    std::vector<std::vector<std::u16string>> values_;
};

struct QueryResult {
    bool ok = true;
    std::string error;  // why the query failed: its text is no query, or the directory refused it
};

// Runs the query and hands every row to onRow in the order the directory returns them. A text
// that does not parse fails without reaching the directory; on a failure later, the rows handed
// over before it stay handed over.
QueryResult openDirectoryQuery(platform::DirectoryConnection& connection, std::u16string_view text,
                               const std::function<void(const QueryRow&)>& onRow);

}  // namespace vellora::directory
