#pragma once
// The SQL dialect of the directory queries, turned into an LDAP search:
//
//   select NAME[, NAME...] from 'LDAP://[HOST/]BASE' [where CONDITION]
//
// CONDITION compares attributes with values (NAME='value' or NAME=123), joined by "and" and "or"
// ("and" binds tighter), grouped with parentheses, negated with "not". Keywords and attribute
// names are case-insensitive. In a quoted value two apostrophes stand for one, "*" matches any
// text, and "\" with two hexadecimal digits stands for the character of that code (as in LDAP
// filters: "\2a" is a literal asterisk); every other character stands for itself. A text that does
// not have this shape is no query.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"

namespace vellora::directory {

struct ParsedQuery {
    platform::DirectorySearch search;
    // The select list as written; a result row's fields in this order.
    std::vector<std::u16string> fields;
};

struct QueryParse {
    std::optional<ParsedQuery> query;
    std::string error;  // why the text is no query (when query is empty)
};

QueryParse parseDirectoryQuery(std::u16string_view text);

// A data value as a quoted query value that matches exactly this text: apostrophes doubled, and
// "*", "(", ")", "\" and NUL written as hexadecimal escapes, so that no value can widen or change
// the query it is put into.
std::u16string quoteQueryValue(std::u16string_view value);

}  // namespace vellora::directory
