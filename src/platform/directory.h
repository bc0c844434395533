#pragma once
// The domain's directory: LDAP searches on one connection that is kept between queries. Standard
// C++ only: the core includes this header; the implementation lives in posix/ (libldap).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::platform {

// Attribute names are compared as the directory compares them: ASCII letters in either case.
inline bool sameAttributeName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// One subtree search, as the query parser makes it from a query text. Texts are UTF-8.
struct DirectorySearch {
    // The server named in the query's path ("host" or "host:port"). Empty: the server of the
    // domain that `base` names (its _ldap._tcp SRV record), else the LDAP library's default.
    std::string host;
    std::string base;                     // distinguished name the search starts at
    std::string filter;                   // RFC 4515 filter, values escaped
    std::vector<std::string> attributes;  // as the query names them (matched case-insensitively)
    // Only the entry `base` names, not its subtree: constructed attributes such as tokenGroups
    // are given for such a search only.
    bool baseOnly = false;
};

// The values of one entry, one list per requested attribute in the order of `attributes` (an
// attribute the entry lacks has no values).
using DirectoryValues = std::vector<std::vector<std::string>>;

struct DirectoryOutcome {
    bool ok = true;
    std::string error;  // why the search failed, for logs and the command line
};

struct DirectoryTimeouts {
    // Connecting to the server.
    std::chrono::milliseconds connect{10000};
    // Each request (the bind, each page of a search): a server that accepts the connection but
    // does not answer fails the query after this long instead of hanging the program.
    std::chrono::milliseconds request{30000};
};

class DirectoryConnection {
  public:
    virtual ~DirectoryConnection() = default;

    // Runs the search and hands over every entry in the order the server returns it, all pages
    // of it. The connection is made (and authenticated as the signed-in user, read-only) on first
    // use and kept; after a failure the next search connects afresh. On failure the entries
    // handed over before it stay handed over.
    virtual DirectoryOutcome search(const DirectorySearch& search,
                                    const std::function<void(DirectoryValues&&)>& onEntry) = 0;

    // Drops the connection; the next search makes a new one.
    virtual void close() = 0;
};

// The implementation for this operating system: libldap with a SASL GSSAPI bind on Linux.
std::unique_ptr<DirectoryConnection> makeDirectoryConnection(DirectoryTimeouts timeouts = {});

}  // namespace vellora::platform
