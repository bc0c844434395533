#pragma once
// Security of folders: reading a folder's access list and naming the accounts in it. Standard C++
// only: the core includes this header; the implementations live in posix/ (and windows/).
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::platform {

// A security identifier: revision, 48-bit identifier authority and up to 15 sub-authorities.
// The value type can hold malformed SIDs (more sub-authorities, another revision) as they arrive
// from a server; valid() tells whether the platform would accept one.
struct Sid {
    std::uint8_t revision = 1;
    std::uint64_t authority = 0;
    std::vector<std::uint32_t> subAuthorities;

    static constexpr std::size_t kMaxSubAuthorities = 15;
    static constexpr std::uint64_t kAuthorityLimit = std::uint64_t{1} << 48;

    bool valid() const {
        return revision == 1 && authority < kAuthorityLimit &&
               subAuthorities.size() <= kMaxSubAuthorities;
    }

    friend bool operator==(const Sid&, const Sid&) = default;
    friend auto operator<=>(const Sid&, const Sid&) = default;
};

// The standard text form "S-1-5-21-...", or nothing for an invalid SID. Authorities of 2^32 and
// above are written in hexadecimal ("0x" and 12 digits) as Windows writes them.
inline std::optional<std::u16string> sidToString(const Sid& sid) {
    if (!sid.valid()) return std::nullopt;
    std::string out = "S-" + std::to_string(sid.revision) + "-";
    if (sid.authority >= (std::uint64_t{1} << 32)) {
        static const char hex[] = "0123456789ABCDEF";
        out += "0x";
        for (int shift = 44; shift >= 0; shift -= 4)
            out.push_back(hex[(sid.authority >> shift) & 0xF]);
    } else {
        out += std::to_string(sid.authority);
    }
    for (std::uint32_t sub : sid.subAuthorities) out += "-" + std::to_string(sub);
    return std::u16string(out.begin(), out.end());
}

// Digits of base 10 or 16 only (no sign, no prefix). Nothing when empty, when another character
// appears, or when the value exceeds limit.
inline std::optional<std::uint64_t> parseUnsigned(std::string_view digits, int base,
                                                  std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        if (static_cast<std::uint64_t>(d) > limit ||
            v > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
            return std::nullopt;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    return v;
}

// Parses "S-1-..." (case-insensitive S, decimal or 0x-hexadecimal authority, decimal
// sub-authorities). Syntax only: a SID with too many sub-authorities parses and is not valid().
inline std::optional<Sid> parseSid(std::string_view text) {
    auto number = [](std::string_view part, std::uint64_t limit) {
        int base = 10;
        if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
            base = 16;
            part.remove_prefix(2);
        }
        return parseUnsigned(part, base, limit);
    };
    if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-')
        return std::nullopt;
    text.remove_prefix(2);
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t dash = text.find('-');
        parts.push_back(text.substr(0, dash));
        if (dash == std::string_view::npos) break;
        text.remove_prefix(dash + 1);
    }
    // Revision and authority at least; a SID text can not hold more than 255 sub-authorities.
    if (parts.size() < 2 || parts.size() > 2 + 255) return std::nullopt;
    Sid sid;
    auto rev = number(parts[0], 255);
    auto auth = number(parts[1], Sid::kAuthorityLimit - 1);
    if (!rev || !auth) return std::nullopt;
    sid.revision = static_cast<std::uint8_t>(*rev);
    sid.authority = *auth;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        auto sub = number(parts[i], 0xFFFFFFFFu);
        if (!sub) return std::nullopt;
        sid.subAuthorities.push_back(static_cast<std::uint32_t>(*sub));
    }
    return sid;
}

// One access-control entry as the platform stores it.
struct AccessEntry {
    std::uint8_t type = 0;   // 0 allowed, 1 denied, anything else another kind of entry
    std::uint8_t flags = 0;  // 0x10 inherited, 0x01/0x02/0x08 object, container, inherit-only
    std::uint32_t mask = 0;
    Sid sid;
};

// What asking for a folder's DACL gives. Exactly one of these outcomes.
enum class DaclStatus {
    QueryFailed,     // the folder could not be queried (missing, denied, network, garbage)
    NoDacl,          // the folder has no DACL at all
    SizeInfoFailed,  // the DACL exists but its size information could not be read
    Entries,         // the entries, in stored order
};

struct DaclRead {
    DaclStatus status = DaclStatus::QueryFailed;
    // Why the query failed, in the system's words (for logs; the matrix shows only "ошибка").
    std::u16string error;
    // In stored order. An entry that the platform could not fetch is std::nullopt.
    std::vector<std::optional<AccessEntry>> entries;
};

struct AccountName {
    std::u16string name;
    std::u16string domain;
};

// The buffers of an account look-up hold this many characters of name and of domain; an account
// whose name or domain is longer cannot be named.
inline constexpr std::size_t kAccountNameLimit = 200;

// What one SID is called on one server, as a read learned it: nothing when the server could not
// name it.
struct LearnedName {
    std::u16string server;
    Sid sid;
    std::optional<AccountName> name;
};

// A folder's descriptor read ahead of the thread that turns it into rows, with the names that
// thread will need and the build had not learned when the read was made.
struct FolderRead {
    DaclRead dacl;
    std::vector<LearnedName> names;
};

// Reads folder DACLs and names SIDs. Used on one thread at a time (the owner: the main thread),
// except readAhead where readsAhead(path) says so.
class FolderSecurity {
  public:
    virtual ~FolderSecurity() = default;

    // The DACL of the folder `path` (\\server\share\dir\ or a local path).
    virtual DaclRead readDacl(std::u16string_view path) = 0;

    // Whether readAhead(path) may run on other threads, any number at once, while the owner uses
    // this object. A folder that cannot be read ahead is read on the owner thread. Any thread.
    virtual bool readsAhead(std::u16string_view /*path*/) const { return false; }
    // What readDacl(path) would give, read on another thread; accept() on the owner thread then
    // makes it the folder's. Only where readsAhead(path) holds.
    virtual FolderRead readAhead(std::u16string_view path) { return FolderRead{readDacl(path), {}}; }
    // On the owner thread, in the order the folders are turned into rows: the read's names join
    // the build's (a name the build already has stays), and its DACL is the folder's.
    virtual DaclRead accept(FolderRead read) { return std::move(read.dacl); }

    // Names `sid` as the computer `server` sees it (empty: this computer). Nothing when the SID
    // has no account there, the server cannot answer, or a name is longer than kAccountNameLimit.
    virtual std::optional<AccountName> lookupAccount(std::u16string_view server,
                                                     const Sid& sid) = 0;

    // A build starts: names cached during the previous build are forgotten.
    virtual void beginBuild() {}
};

// The implementation for this operating system: SMB paths go to the SMB backend, every other
// path to the local one; names on an empty server are local, on any other server the SMB
// backend's. Used by the window and the command line, never by the core itself.
std::unique_ptr<FolderSecurity> makeFolderSecurity();

}  // namespace vellora::platform
