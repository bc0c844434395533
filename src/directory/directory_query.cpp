/*
 * Parses the query text, runs its search on the connection, and turns each returned entry into a
 * row: the entry's UTF-8 values become UTF-16, and the i-th value list is looked up under the i-th
 * name of the parsed select list.
 */
#include "directory/directory_query.h"

#include <cstddef>

#include "common/utf.h"
#include "directory/query_dialect.h"

namespace vellora::directory {
namespace {

char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

}  // namespace

const std::vector<std::u16string>& QueryRow::values(std::u16string_view field) const {
    static const std::vector<std::u16string> none;
    // Bounded by both sizes, so a field past the entry's last value list finds nothing; the static
    // empty vector keeps the returned reference valid.
    for (std::size_t i = 0; i < fields_.size() && i < values_.size(); ++i)
        if (sameName(fields_[i], field)) return values_[i];
    return none;
}

std::u16string QueryRow::text(std::u16string_view field) const {
    const auto& v = values(field);
    return v.empty() ? std::u16string() : v.front();
}

QueryResult openDirectoryQuery(platform::DirectoryConnection& connection, std::u16string_view text,
                               const std::function<void(const QueryRow&)>& onRow) {
    QueryResult result;
    QueryParse parsed = parseDirectoryQuery(text);
    if (!parsed.query) {
        result.ok = false;
        result.error = "not a directory query: " + parsed.error;
        return result;
    }
    const ParsedQuery& q = *parsed.query;
    platform::DirectoryOutcome outcome =
        connection.search(q.search, [&](platform::DirectoryValues&& entry) {
            std::vector<std::vector<std::u16string>> values(entry.size());
            for (std::size_t i = 0; i < entry.size(); ++i) {
                values[i].reserve(entry[i].size());
                for (const std::string& v : entry[i]) values[i].push_back(common::fromUtf8(v));
            }
            // The row refers to q.fields, which lives in parsed only until this function returns,
            // so onRow must not keep the row past its call.
            onRow(QueryRow(q.fields, std::move(values)));
        });
    result.ok = outcome.ok;
    result.error = std::move(outcome.error);
    return result;
}

}  // namespace vellora::directory
