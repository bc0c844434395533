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

#include "common/sid.h"
#include "platform/file_system.h"

namespace vellora::platform {

// One access-control entry as the platform stores it.
struct AccessEntry {
    std::uint8_t type = 0;   // 0 allowed, 1 denied, anything else another kind of entry
    std::uint8_t flags = 0;  // 0x10 inherited, 0x01/0x02/0x08 object, container, inherit-only
    std::uint32_t mask = 0;
    common::Sid sid;
    // An object entry (types 5 and 6) that names no object type, which applies as a plain allow
    // or deny does. Set only where the reader sees the entry's object flags.
    bool plainObject = false;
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
    // The folder's owner where the backend reads it (the access check gives the owner rights of
    // its own); nothing otherwise.
    std::optional<common::Sid> owner;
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
    common::Sid sid;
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

    // What readDacl would give for the folder `listing` has open, read through it (no path looked
    // up again); nothing when this backend cannot, and the folder is read by its path instead.
    // On the thread that opened the listing, while the owner uses this object, or on the owner
    // thread once that thread has handed the listing on.
    virtual std::optional<DaclRead> readListed(const DirectoryListing& /*listing*/) {
        return std::nullopt;
    }

    // Whether readAhead(path) may run on other threads, any number at once, while the owner uses
    // this object. A folder that cannot be read ahead is read on the owner thread. Any thread.
    virtual bool readsAhead(std::u16string_view /*path*/) const { return false; }
    // What readDacl(path) would give, read on another thread; accept() on the owner thread then
    // makes it the folder's. Only where readsAhead(path) holds.
    virtual FolderRead readAhead(std::u16string_view path) {
        return FolderRead{readDacl(path), {}};
    }
    // On the owner thread, in the order the folders are turned into rows: the read's names join
    // the build's (a name the build already has stays), and its DACL is the folder's.
    virtual DaclRead accept(FolderRead read) { return std::move(read.dacl); }

    // Names `sid` as the computer `server` sees it (empty: this computer). Nothing when the SID
    // has no account there, the server cannot answer, or a name is longer than kAccountNameLimit.
    virtual std::optional<AccountName> lookupAccount(std::u16string_view server,
                                                     const common::Sid& sid) = 0;

    // A build starts: names cached during the previous build are forgotten.
    virtual void beginBuild() {}
};

// The implementation for this operating system: SMB paths go to the SMB backend, every other
// path to the local one; names on an empty server are local, on any other server the SMB
// backend's. Used by the window and the command line, never by the core itself.
std::unique_ptr<FolderSecurity> makeFolderSecurity();

}  // namespace vellora::platform
