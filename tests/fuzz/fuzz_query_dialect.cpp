// Directory query texts: the parser of the query dialect, and names quoted into a query. The first
// byte picks what the rest is: a query text, or a name that the group query quotes.
#include <string>

#include "directory/domain_queries.h"
#include "directory/query_dialect.h"
#include "fuzz_support.h"

namespace {

using namespace vellora;

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An LDAP filter as the parser must make it: one parenthesised whole, parentheses balanced, every
// backslash the start of a two-digit escape.
bool wellFormed(const std::string& filter) {
    if (filter.size() < 3 || filter.front() != '(' || filter.back() != ')') return false;
    int depth = 0;
    for (std::size_t i = 0; i < filter.size(); ++i) {
        const char c = filter[i];
        if (c == '\\') {
            if (i + 2 >= filter.size() || !isHex(filter[i + 1]) || !isHex(filter[i + 2]))
                return false;
            i += 2;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth < 0) return false;
            if (depth == 0 && i + 1 != filter.size()) return false;
        }
    }
    return depth == 0;
}

// The value of an escaped filter value as bytes, or nothing when a wildcard is in it.
bool unescape(const std::string& value, std::string& out) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '*') return false;
        if (value[i] == '\\') {
            out.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(value[i]);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::u16string input = fuzz::text(data + 1, size - 1);
    if (data[0] % 2) {
        const directory::QueryParse parsed = directory::parseDirectoryQuery(input);
        VELLORA_FUZZ_CHECK(parsed.query.has_value() != !parsed.error.empty());
        if (parsed.query) {
            VELLORA_FUZZ_CHECK(wellFormed(parsed.query->search.filter));
            VELLORA_FUZZ_CHECK(!parsed.query->fields.empty());
            VELLORA_FUZZ_CHECK(parsed.query->fields.size() ==
                               parsed.query->search.attributes.size());
        }
        return 0;
    }
    // Whatever a group's name holds, its query asks for one group of exactly that name.
    const directory::QueryParse parsed =
        directory::parseDirectoryQuery(directory::groupQueryText(u"dc=vlab,dc=test", input));
    VELLORA_FUZZ_CHECK(parsed.query.has_value());
    const std::string& filter = parsed.query->search.filter;
    const std::string head = "(&(name=", tail = ")(objectClass=group))";
    VELLORA_FUZZ_CHECK(filter.size() >= head.size() + tail.size());
    VELLORA_FUZZ_CHECK(filter.compare(0, head.size(), head) == 0);
    VELLORA_FUZZ_CHECK(filter.compare(filter.size() - tail.size(), tail.size(), tail) == 0);
    std::string name;
    VELLORA_FUZZ_CHECK(
        unescape(filter.substr(head.size(), filter.size() - head.size() - tail.size()), name));
    VELLORA_FUZZ_CHECK(name == common::toUtf8(input));
    VELLORA_FUZZ_CHECK(wellFormed(filter));
    return 0;
}
