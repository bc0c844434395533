#include "platform/posix/local_acl_security.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf.h"
#include "platform/posix/error_text.h"
#include "platform/posix/file_system_parts.h"

namespace vellora::platform::posix {
namespace {

constexpr std::uint32_t kUnixUsers = 22;  // S-1-22-1-uid, S-1-22-2-gid

common::Sid makeSid(std::uint64_t authority, std::vector<std::uint32_t> subs) {
    common::Sid s;
    s.authority = authority;
    s.subAuthorities = std::move(subs);
    return s;
}

struct AclHolder {
    acl_t acl = nullptr;
    explicit AclHolder(acl_t a) : acl(a) {}
    ~AclHolder() {
        if (acl) acl_free(acl);
    }
    AclHolder(const AclHolder&) = delete;
    AclHolder& operator=(const AclHolder&) = delete;
};

unsigned rwxOf(acl_entry_t entry) {
    acl_permset_t perms;
    if (acl_get_permset(entry, &perms) != 0) return 0;
    unsigned bits = 0;
    if (acl_get_perm(perms, ACL_READ) == 1) bits |= 4;
    if (acl_get_perm(perms, ACL_WRITE) == 1) bits |= 2;
    if (acl_get_perm(perms, ACL_EXECUTE) == 1) bits |= 1;
    return bits;
}

std::optional<std::uint32_t> qualifierOf(acl_entry_t entry) {
    void* q = acl_get_qualifier(entry);
    if (!q) return std::nullopt;
    std::uint32_t id = *static_cast<id_t*>(q);
    acl_free(q);
    return id;
}

// Appends the entries of one ACL. Returns false when the ACL could not be walked.
bool appendEntries(acl_t acl, bool isDefault, const struct stat& st,
                   std::vector<std::optional<AccessEntry>>& out) {
    // The mask, if the ACL has one, limits named users, named groups and the owning group.
    std::optional<unsigned> mask;
    acl_entry_t entry;
    for (int r = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); r == 1;
         r = acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK) mask = rwxOf(entry);
    }

    const std::uint8_t flags = isDefault ? 0x0B : 0x00;
    int r = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry);
    for (; r == 1; r = acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0) {
            out.push_back(std::nullopt);
            continue;
        }
        unsigned bits = rwxOf(entry);
        AccessEntry ace;
        ace.type = 0;
        ace.flags = flags;
        switch (tag) {
            case ACL_USER_OBJ:
                ace.sid = isDefault ? makeSid(3, {0}) : makeSid(kUnixUsers, {1, st.st_uid});
                break;
            case ACL_USER: {
                auto id = qualifierOf(entry);
                if (!id) {
                    out.push_back(std::nullopt);
                    continue;
                }
                ace.sid = makeSid(kUnixUsers, {1, *id});
                if (mask) bits &= *mask;
                break;
            }
            case ACL_GROUP_OBJ:
                ace.sid = isDefault ? makeSid(3, {1}) : makeSid(kUnixUsers, {2, st.st_gid});
                if (mask) bits &= *mask;
                break;
            case ACL_GROUP: {
                auto id = qualifierOf(entry);
                if (!id) {
                    out.push_back(std::nullopt);
                    continue;
                }
                ace.sid = makeSid(kUnixUsers, {2, *id});
                if (mask) bits &= *mask;
                break;
            }
            case ACL_OTHER:
                ace.sid = makeSid(1, {0});
                break;
            default:  // ACL_MASK: not an entry of its own
                continue;
        }
        ace.mask = LocalAclSecurity::rightsOf(bits);
        out.push_back(std::move(ace));
    }
    return r == 0;
}

// The three entries libacl makes of the mode bits (owner, owning group, other), without asking
// it: most folders have no ACL of their own.
void appendModeEntries(const struct stat& st, std::vector<std::optional<AccessEntry>>& out) {
    auto add = [&out](common::Sid sid, unsigned bits) {
        AccessEntry ace;
        ace.mask = LocalAclSecurity::rightsOf(bits & 7);
        ace.sid = std::move(sid);
        out.push_back(std::move(ace));
    };
    out.reserve(out.size() + 3);
    add(makeSid(kUnixUsers, {1, st.st_uid}), st.st_mode >> 6);
    add(makeSid(kUnixUsers, {2, st.st_gid}), st.st_mode >> 3);
    add(makeSid(1, {0}), st.st_mode);
}

std::optional<std::u16string> userName(uid_t uid) {
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* result = nullptr;
    while (true) {
        int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &result);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !result || !result->pw_name) return std::nullopt;
        return common::fromUtf8(result->pw_name);
    }
}

std::optional<std::u16string> groupName(gid_t gid) {
    std::vector<char> buf(16384);
    struct group gr;
    struct group* result = nullptr;
    while (true) {
        int rc = getgrgid_r(gid, &gr, buf.data(), buf.size(), &result);
        if (rc == ERANGE && buf.size() < (1u << 24)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !result || !result->gr_name) return std::nullopt;
        return common::fromUtf8(result->gr_name);
    }
}

constexpr const char* kAccessAttribute = "system.posix_acl_access";
constexpr const char* kDefaultAttribute = "system.posix_acl_default";

// A file whose ACLs are read: by its path, or through a descriptor open on it.
struct AclFile {
    const char* path = nullptr;  // when fd < 0
    int fd = -1;

    ssize_t listAttributes(char* names, std::size_t size) const {
        return fd >= 0 ? ::flistxattr(fd, names, size) : ::listxattr(path, names, size);
    }
    ssize_t attributeSize(const char* name) const {
        return fd >= 0 ? ::fgetxattr(fd, name, nullptr, 0) : ::getxattr(path, name, nullptr, 0);
    }
    acl_t acl(acl_type_t type) const {
        if (fd < 0) return acl_get_file(path, type);
        if (type == ACL_TYPE_ACCESS) return acl_get_fd(fd);
        // libacl reads a default ACL by path only: the descriptor's own name in /proc.
        return acl_get_file(("/proc/self/fd/" + std::to_string(fd)).c_str(), type);
    }
};

// 1 when the file has the extended attribute that holds an ACL, 0 when it has none (or its file
// system has no ACLs), -1 with errno when that cannot be told.
int hasAttribute(const AclFile& file, const char* name) {
    if (file.attributeSize(name) >= 0) return 1;
    return errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : -1;
}

struct AclNames {
    bool access = false;
    bool defaults = false;
};

// The ACLs a file has, from the names of its extended attributes: one system call tells both.
// Nothing, with errno, when that cannot be told.
std::optional<AclNames> aclNames(const AclFile& file) {
    AclNames out;
    char names[1024];
    const ssize_t n = file.listAttributes(names, sizeof names);
    if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) return out;  // no ACLs there
    if (n < 0 && errno == ERANGE) {
        // More attributes than fit: ask for the two by name.
        const int access = hasAttribute(file, kAccessAttribute);
        const int defaults = access < 0 ? -1 : hasAttribute(file, kDefaultAttribute);
        if (access < 0 || defaults < 0) return std::nullopt;
        return AclNames{access > 0, defaults > 0};
    }
    if (n < 0) return std::nullopt;
    for (std::string_view rest(names, static_cast<std::size_t>(n)); !rest.empty();) {
        const std::string_view name = rest.substr(0, rest.find('\0'));
        out.access = out.access || name == kAccessAttribute;
        out.defaults = out.defaults || name == kDefaultAttribute;
        rest.remove_prefix(std::min(rest.size(), name.size() + 1));
    }
    return out;
}

// The DACL of `file`, whose status is `st`.
DaclRead daclOf(const AclFile& file, const struct stat& st) {
    DaclRead out;
    // Without an extended ACL the entries are the three of the mode bits, as libacl gives them; a
    // file system without ACL support (procfs, sysfs, ramfs, some FUSE mounts) gets the same. Most
    // folders have no ACL of their own: asking which there are first spares libacl its look-ups
    // of the file, one to find the mode bits we already have.
    const std::optional<AclNames> acls = aclNames(file);
    if (!acls) {
        out.error = errorText(errno);
        return out;
    }
    std::vector<std::optional<AccessEntry>> entries;
    if (acls->access) {
        AclHolder access(file.acl(ACL_TYPE_ACCESS));
        if (!access.acl) {
            out.error = errorText(errno);
            return out;
        }
        if (!appendEntries(access.acl, false, st, entries)) {
            out.status = DaclStatus::SizeInfoFailed;
            return out;
        }
    } else {
        appendModeEntries(st, entries);
    }
    // A folder that cannot have a default ACL (file system without ACLs) simply has none.
    if (S_ISDIR(st.st_mode) && acls->defaults) {
        AclHolder def(file.acl(ACL_TYPE_DEFAULT));
        if (def.acl && !appendEntries(def.acl, true, st, entries)) {
            out.status = DaclStatus::SizeInfoFailed;
            return out;
        }
    }
    out.status = DaclStatus::Entries;
    out.entries = std::move(entries);
    return out;
}

}  // namespace

std::uint32_t LocalAclSecurity::rightsOf(unsigned rwx) {
    if ((rwx & 7) == 7) return 0x1F01FF;
    std::uint32_t m = 0;
    if (rwx & 4) m |= 0x120089;
    if (rwx & 2) m |= 0x120116;
    if (rwx & 1) m |= 0x1200A0;
    return m;
}

DaclRead LocalAclSecurity::readDacl(std::u16string_view path) {
    DaclRead out;
    // The same bytes the listing found: a name that is no UTF-8 keeps them.
    std::string file = common::localPathToBytes(path);
    struct stat st;
    if (file.empty()) {
        out.error = u"the path is empty";
        return out;
    }
    // A path too long for one system call is read through a descriptor of the folder.
    struct Descriptor {
        int fd = -1;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } held;
    if (file.size() >= PATH_MAX) {
        held.fd = openDeep(file, O_PATH | O_CLOEXEC);
        if (held.fd < 0) {
            out.error = errorText(errno);
            return out;
        }
        file = "/proc/self/fd/" + std::to_string(held.fd);
    }
    if (::stat(file.c_str(), &st) != 0) {
        out.error = errorText(errno);
        return out;
    }

    return daclOf(AclFile{file.c_str(), -1}, st);
}

std::optional<DaclRead> LocalAclSecurity::readListed(const DirectoryListing& listing) {
    const LocalFolder* folder = localFolderOf(listing);
    if (!folder) return std::nullopt;
    return daclOf(AclFile{nullptr, folder->fd}, folder->self);
}

std::optional<AccountName> LocalAclSecurity::lookupAccount(std::u16string_view,
                                                           const common::Sid& sid) {
    if (!sid.valid()) return std::nullopt;
    const auto& sub = sid.subAuthorities;
    std::optional<AccountName> name;
    if (sid.authority == kUnixUsers && sub.size() == 2 && (sub[0] == 1 || sub[0] == 2)) {
        auto known = idNames_.find(sid);
        if (known != idNames_.end()) return known->second;
        if (sub[0] == 1) {
            if (auto n = userName(sub[1])) name = AccountName{*n, u"Unix User"};
        } else {
            if (auto n = groupName(sub[1])) name = AccountName{*n, u"Unix Group"};
        }
        if (name &&
            (name->name.size() > kAccountNameLimit || name->domain.size() > kAccountNameLimit))
            name.reset();
        idNames_.emplace(sid, name);
        return name;
    } else if (sid.authority == 1 && sub == std::vector<std::uint32_t>{0}) {
        name = AccountName{u"Everyone", u""};
    } else if (sid.authority == 3 && sub == std::vector<std::uint32_t>{0}) {
        name = AccountName{u"CREATOR OWNER", u""};
    } else if (sid.authority == 3 && sub == std::vector<std::uint32_t>{1}) {
        name = AccountName{u"CREATOR GROUP", u""};
    } else if (sid.authority == 5) {
        if (sub == std::vector<std::uint32_t>{18})
            name = AccountName{u"SYSTEM", u"NT AUTHORITY"};
        else if (sub == std::vector<std::uint32_t>{11})
            name = AccountName{u"Authenticated Users", u"NT AUTHORITY"};
        else if (sub == std::vector<std::uint32_t>{32, 544})
            name = AccountName{u"Administrators", u"BUILTIN"};
        else if (sub == std::vector<std::uint32_t>{32, 545})
            name = AccountName{u"Users", u"BUILTIN"};
    }
    if (name && (name->name.size() > kAccountNameLimit || name->domain.size() > kAccountNameLimit))
        return std::nullopt;
    return name;
}

}  // namespace vellora::platform::posix
