#include "platform/posix/smb_security.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/utf.h"
#include "platform/posix/error_text.h"
#include "platform/posix/smb_binary_descriptor.h"
#include "platform/posix/smb_compound_reads.h"
#include "platform/posix/smb_context.h"

namespace vellora::platform::posix {
namespace {

bool isSeparator(char c) {
    return c == ',' || c == '\t' || c == '\n';
}

// "type/flags/0xmask" (type and flags decimal, mask hexadecimal).
bool parseAceTail(std::string_view s, std::uint8_t& type, std::uint8_t& flags,
                  std::uint32_t& mask) {
    std::size_t a = s.find('/');
    if (a == std::string_view::npos) return false;
    std::size_t b = s.find('/', a + 1);
    if (b == std::string_view::npos) return false;
    std::string_view m = s.substr(b + 1);
    if (m.size() < 3 || m[0] != '0' || (m[1] != 'x' && m[1] != 'X')) return false;
    auto t = common::parseUnsigned(s.substr(0, a), 10, 255);
    auto f = common::parseUnsigned(s.substr(a + 1, b - a - 1), 10, 255);
    auto k = common::parseUnsigned(m.substr(2), 16, 0xFFFFFFFFu);
    if (!t || !f || !k) return false;
    type = static_cast<std::uint8_t>(*t);
    flags = static_cast<std::uint8_t>(*f);
    mask = static_cast<std::uint32_t>(*k);
    return true;
}

std::string_view trimEnd(std::string_view s) {
    while (!s.empty() &&
           (isSeparator(s.back()) || s.back() == '\r' || s.back() == ' ' || s.back() == '\0'))
        s.remove_suffix(1);
    return s;
}

// Splits the header (REVISION, OWNER, GROUP) from the entries. Entries start at "ACL:" placed at
// the very start or after a separator; an entry runs to the next one.
struct Split {
    std::vector<std::string_view> header;
    std::vector<std::string_view> aces;  // text after "ACL:"
};

std::optional<Split> split(std::string_view text) {
    text = trimEnd(text);
    if (text.empty()) return std::nullopt;
    std::vector<std::size_t> starts;
    for (std::size_t pos = text.find("ACL:"); pos != std::string_view::npos;
         pos = text.find("ACL:", pos + 1)) {
        if (pos == 0 || isSeparator(text[pos - 1])) starts.push_back(pos);
    }
    Split out;
    std::string_view head = text.substr(0, starts.empty() ? text.size() : starts[0]);
    if (!starts.empty()) {
        if (head.empty() || !isSeparator(head.back())) return std::nullopt;
        head.remove_suffix(1);
    }
    while (true) {
        std::size_t sep = 0;
        while (sep < head.size() && !isSeparator(head[sep])) ++sep;
        out.header.push_back(head.substr(0, sep));
        if (sep == head.size()) break;
        head.remove_prefix(sep + 1);
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::size_t begin = starts[i] + 4;
        std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size();
        if (end < begin) return std::nullopt;
        out.aces.push_back(text.substr(begin, end - begin));
    }
    return out;
}

// REVISION first, then OWNER and GROUP at most once each (Samba leaves out an absent one).
bool headerIsSound(const std::vector<std::string_view>& header, bool numeric) {
    if (header.empty() || header[0].substr(0, 9) != "REVISION:" ||
        !common::parseUnsigned(header[0].substr(9), 10, 255))
        return false;
    bool owner = false, group = false;
    for (std::size_t i = 1; i < header.size(); ++i) {
        std::string_view h = header[i];
        std::string_view value;
        if (h.substr(0, 6) == "OWNER:" && !owner && !group) {
            owner = true;
            value = h.substr(6);
        } else if (h.substr(0, 6) == "GROUP:" && !group) {
            group = true;
            value = h.substr(6);
        } else {
            return false;
        }
        if (numeric && !common::parseSid(value)) return false;
        if (value.empty()) return false;
    }
    return true;
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// One getxattr on the folder; the buffer grows while libsmbclient says it is too small. A call
// that lost its connection is made once more (libsmbclient connects again). On failure errno
// tells why.
std::optional<std::string> readAttribute(const std::string& url, const char* name) {
    SmbCall call;
    SMBCCTX* ctx = call.context();
    smbc_getxattr_fn getxattr = ctx ? smbc_getFunctionGetxattr(ctx) : nullptr;
    if (!getxattr) {
        errno = ENOSYS;
        return std::nullopt;
    }
    std::vector<char> buf(16 * 1024);
    constexpr std::size_t kLimit = 16u * 1024 * 1024;
    bool retried = false;
    while (true) {
        std::fill(buf.begin(), buf.end(), '\0');
        errno = 0;
        // One byte is kept back so that the text always ends in a NUL.
        int rc = getxattr(ctx, url.c_str(), name, buf.data(), buf.size() - 1);
        if (rc >= 0) {
            return std::string(buf.data(), strnlen(buf.data(), buf.size()));
        }
        if (errno == ERANGE && buf.size() < kLimit) {
            buf.resize(buf.size() * 4);
            continue;
        }
        if (!retried && lostConnection(errno)) {
            retried = true;
            continue;
        }
        return std::nullopt;
    }
}

}  // namespace

std::optional<common::Sid> ownerOfNumericDescriptor(std::string_view text) {
    auto parts = split(text);
    if (!parts) return std::nullopt;
    for (std::string_view h : parts->header)
        if (h.substr(0, 6) == "OWNER:") return common::parseSid(h.substr(6));
    return std::nullopt;
}

std::optional<std::vector<AccessEntry>> parseNumericDescriptor(std::string_view text) {
    auto parts = split(text);
    if (!parts || !headerIsSound(parts->header, true)) return std::nullopt;
    std::vector<AccessEntry> entries;
    entries.reserve(parts->aces.size());
    for (std::string_view ace : parts->aces) {
        std::size_t colon = ace.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        auto sid = common::parseSid(ace.substr(0, colon));
        if (!sid) return std::nullopt;
        AccessEntry e;
        if (!parseAceTail(ace.substr(colon + 1), e.type, e.flags, e.mask)) return std::nullopt;
        e.sid = std::move(*sid);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::optional<std::vector<NamedEntry>> parseNamedDescriptor(std::string_view text) {
    auto parts = split(text);
    if (!parts || !headerIsSound(parts->header, false)) return std::nullopt;
    std::vector<NamedEntry> entries;
    entries.reserve(parts->aces.size());
    for (std::string_view ace : parts->aces) {
        // A name may hold a colon; the type/flags/mask tail never does.
        std::size_t colon = ace.rfind(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        NamedEntry e;
        if (!parseAceTail(ace.substr(colon + 1), e.type, e.flags, e.mask)) return std::nullopt;
        e.who = std::string(ace.substr(0, colon));
        entries.push_back(std::move(e));
    }
    return entries;
}

std::optional<AccountName> accountFromNamed(std::string_view who) {
    if (who.empty() || common::parseSid(who)) return std::nullopt;  // the server could not name it
    AccountName name;
    std::size_t slash = who.find('\\');
    if (slash == std::string_view::npos) {
        name.name = common::fromUtf8(who);
    } else {
        name.domain = common::fromUtf8(who.substr(0, slash));
        name.name = common::fromUtf8(who.substr(slash + 1));
    }
    if (name.name.size() > kAccountNameLimit || name.domain.size() > kAccountNameLimit)
        return std::nullopt;
    return name;
}

// Whether a named descriptor names no account at all, not even one every server can name (Everyone,
// the creator, the local system, the built-in groups): its server could not look names up.
static bool namesLost(const std::vector<NamedEntry>& entries) {
    bool wellKnown = false;
    for (const auto& e : entries) {
        if (!common::parseSid(e.who)) return false;  // a name
        const std::string_view sid = e.who;
        wellKnown = wellKnown || sid.rfind("S-1-1-", 0) == 0 || sid.rfind("S-1-3-", 0) == 0 ||
                    sid == "S-1-5-18" || sid.rfind("S-1-5-32-", 0) == 0;
    }
    return wellKnown;
}

std::string smbServerOf(std::u16string_view path) {
    if (!isSmbPath(path)) return {};
    const std::u16string unc = common::toUncForm(path);
    const std::u16string_view rest = std::u16string_view(unc).substr(2);
    return lowerAscii(common::toUtf8(rest.substr(0, rest.find(u'\\'))));
}

bool SmbSecurity::named(const Key& key) const {
    common::MutexLock lock(mutex_);
    return names_.count(key) != 0;
}

DaclRead SmbSecurity::readDacl(std::u16string_view path) {
    return accept(readAhead(path));
}

bool SmbSecurity::readsAhead(std::u16string_view) const {
    return smbThreadsSupported();
}

FolderRead SmbSecurity::readAhead(std::u16string_view path) {
    FolderRead out;
    const std::string server = smbServerOf(path);
    if (server.empty()) {
        out.dacl.error = u"the path names no server";
        return out;
    }
    const std::string url = smbUrl(path);

    ++numericReads_;
    std::optional<std::vector<AccessEntry>> entries;
    std::optional<common::Sid> owner;
    // One round trip through our own client; a refusal or a silent server is final (in the
    // library's words); a descriptor without a DACL, or anything else that client leaves alone, is
    // read through the library, which words its failures.
    std::u16string ended;
    if (auto bytes = compoundDescriptor(path, ended)) {
        if (auto parsed = parseBinaryDescriptor(*bytes); parsed && parsed->daclPresent) {
            entries = std::move(parsed->entries);
            owner = std::move(parsed->owner);
        }
    } else if (!ended.empty()) {
        out.dacl.error = std::move(ended);
        return out;
    }
    if (!entries) {
        auto text = readAttribute(url, "system.nt_sec_desc.*");
        if (!text) {
            out.dacl.error = errorText(errno);
            return out;
        }
        entries = parseNumericDescriptor(*text);
        if (!entries) {
            out.dacl.error = u"the server sent a security descriptor that cannot be read";
            return out;
        }
        owner = ownerOfNumericDescriptor(*text);
    }

    // Names: one look-up, only when this folder holds a SID that this build has not named yet.
    // Reads ahead of the owner may each make it for the same new SID; the owner keeps the first.
    std::vector<common::Sid> unnamed;
    for (const auto& e : *entries)
        if (!named(Key{server, e.sid}) &&
            std::find(unnamed.begin(), unnamed.end(), e.sid) == unnamed.end())
            unnamed.push_back(e.sid);
    bool unknown = !unnamed.empty();
    // Our own client asks the server for those SIDs alone, over a connection made already; the
    // library's named read of the whole descriptor is the fallback.
    if (unknown) {
        if (auto names = compoundNames(path, unnamed)) {
            ++namedReads_;
            const std::u16string host = common::fromUtf8(server);
            for (std::size_t i = 0; i < unnamed.size(); ++i)
                out.names.push_back(LearnedName{
                    host, unnamed[i], (*names)[i] ? accountFromNamed(*(*names)[i]) : std::nullopt});
            unknown = false;
        }
    }
    if (unknown) {
        auto readNamed = [&] {
            ++namedReads_;
            auto namedText = readAttribute(url, "system.nt_sec_desc.*+");
            return namedText ? parseNamedDescriptor(*namedText) : std::nullopt;
        };
        auto namedEntries = readNamed();
        if (namedEntries && namesLost(*namedEntries)) {
            // The server names accounts over a connection of its own, which libsmbclient does not
            // make again when the server dropped it: it hands back bare SIDs instead.
            forgetConnections();
            namedEntries = readNamed();
        }
        // The two reads are matched by position; a descriptor changed in between is not trusted.
        if (namedEntries && namedEntries->size() == entries->size()) {
            const std::u16string host = common::fromUtf8(server);
            for (std::size_t i = 0; i < entries->size(); ++i) {
                const auto& e = (*entries)[i];
                const auto& n = (*namedEntries)[i];
                if (n.type != e.type || n.flags != e.flags || n.mask != e.mask) continue;
                out.names.push_back(LearnedName{host, e.sid, accountFromNamed(n.who)});
            }
        }
    }

    out.dacl.status = DaclStatus::Entries;
    out.dacl.owner = std::move(owner);
    out.dacl.entries.reserve(entries->size());
    for (auto& e : *entries) out.dacl.entries.emplace_back(std::move(e));
    return out;
}

DaclRead SmbSecurity::accept(FolderRead read) {
    if (!read.names.empty()) {
        common::MutexLock lock(mutex_);
        for (auto& n : read.names)
            names_.emplace(Key{common::toUtf8(n.server), std::move(n.sid)}, std::move(n.name));
    }
    return std::move(read.dacl);
}

std::optional<AccountName> SmbSecurity::lookupAccount(std::u16string_view server,
                                                      const common::Sid& sid) {
    if (!sid.valid()) return std::nullopt;
    std::string host =
        server.substr(0, 2) == u"\\\\" ? smbServerOf(server) : lowerAscii(common::toUtf8(server));
    common::MutexLock lock(mutex_);
    auto it = names_.find(Key{host, sid});
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

void SmbSecurity::beginBuild() {
    common::MutexLock lock(mutex_);
    names_.clear();
}

}  // namespace vellora::platform::posix
