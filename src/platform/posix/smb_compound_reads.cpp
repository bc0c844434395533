#include "platform/posix/smb_compound_reads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "common/mutex.h"
#include "common/path_text.h"
#include "common/utf.h"
#include "platform/posix/error_text.h"
#include "platform/posix/smb2_connection.h"
#include "platform/posix/smb_context.h"

namespace vellora::platform::posix {
namespace {

using Clock = std::chrono::steady_clock;

// A server that cannot be reached, or that this client does not handle, is left to the library
// for a while before it is tried again; one that stopped answering fails its reads for that
// while: a stalled server thus costs its time-out once, not once a folder.
constexpr auto kRefusalKept = std::chrono::seconds(15);
// A server whose answers failed our checks (unsigned, out of step, unsound) is not asked again
// for this long: every connection to it would cost a sign-in and end the same way.
constexpr auto kUnsoundKept = std::chrono::minutes(10);
// A host that does not take the connection within this is the library's (which also tries the
// NetBIOS port); one that takes it and then says nothing within the library's own time-out has
// timed out, as the library would say.
constexpr auto kConnectTimeout = std::chrono::milliseconds(4000);
constexpr auto kAnswerTimeout = std::chrono::milliseconds(kSmbTimeoutMs);
// The longest a read waits for a connection another thread is opening: the connect, the
// negotiate and a sign-in of two legs, each within its own time.
constexpr auto kOpenWait = kConnectTimeout + 3 * kAnswerTimeout;
// A read the server turned down for a reason that can pass is asked again after this.
constexpr auto kRetryPause = std::chrono::milliseconds(200);

std::atomic<std::uint64_t> compoundReads{0};
std::atomic<std::uint64_t> libraryReads{0};
std::atomic<std::uint64_t> finalReads{0};
// Bumped by cancelCompoundReads(): a read begun before it ends as cancelled; after a cancel for
// good, every read does.
std::atomic<std::uint64_t> cancelRound{0};
std::atomic<bool> cancelledForGood{false};

bool enabled() {
    static const bool on = [] {
        const char* v = std::getenv("VELLORA_SMB_COMPOUND");
        return !(v && std::strcmp(v, "0") == 0);
    }();
    return on;
}

std::u16string hex(std::uint32_t v) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out = u"0x";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(digits[(v >> shift) & 0xF]);
    return out;
}

// What the server answered, in the words a user can look up.
std::u16string statusText(std::uint32_t status) {
    static const std::map<std::uint32_t, const char16_t*> names = {
        {0xC0000003, u"STATUS_INVALID_INFO_CLASS"},
        {0xC000009A, u"STATUS_INSUFFICIENT_RESOURCES"},
        {0xC0000017, u"STATUS_NO_MEMORY"},
        {0xC00000B5, u"STATUS_IO_TIMEOUT"},
        {0xC00000D0, u"STATUS_REQUEST_NOT_ACCEPTED"},
        {0xC0000205, u"STATUS_INSUFF_SERVER_RESOURCES"},
        {0xC0000043, u"STATUS_SHARING_VIOLATION"},
        {0xC0000056, u"STATUS_DELETE_PENDING"},
    };
    auto it = names.find(status);
    return u"the server answered " +
           (it != names.end() ? std::u16string(it->second) + u" (" : u"") + hex(status) +
           (it != names.end() ? u")" : u"");
}

// How a status the server gave a read is taken.
enum class Answer { Final, Retry, Library };
Answer kindOf(std::uint32_t status, int& error) {
    error = 0;
    switch (status) {
        case smb2::kStatusAccessDenied:
            error = EACCES;
            return Answer::Final;
        case smb2::kStatusNoSuchFile:
        case 0xC0000034:  // STATUS_OBJECT_NAME_NOT_FOUND
        case 0xC000003A:  // STATUS_OBJECT_PATH_NOT_FOUND
        case 0xC0000033:  // STATUS_OBJECT_NAME_INVALID
            error = ENOENT;
            return Answer::Final;
        case 0xC0000103:  // STATUS_NOT_A_DIRECTORY
            error = ENOTDIR;
            return Answer::Final;
        case 0xC000009A:  // STATUS_INSUFFICIENT_RESOURCES
        case 0xC0000017:  // STATUS_NO_MEMORY
        case 0xC00000B5:  // STATUS_IO_TIMEOUT
        case 0xC00000D0:  // STATUS_REQUEST_NOT_ACCEPTED
        case 0xC0000205:  // STATUS_INSUFF_SERVER_RESOURCES
        case 0xC0000043:  // STATUS_SHARING_VIOLATION
        case 0xC0000056:  // STATUS_DELETE_PENDING
            return Answer::Retry;
        default:
            // Anything else (an information class or request this client sends that the server
            // does not take, a DFS path, a link) is the library's, which handles more.
            return Answer::Library;
    }
}

// Hosts whose reads are not to be made now, and why.
struct HostMarks {
    enum class Kind { Refused, Silent, Unsound };
    struct Mark {
        Kind kind;
        Clock::time_point until;
        std::u16string reason;
    };
    common::Mutex mutex;
    std::map<std::string, Mark> marks GUARDED_BY(mutex);

    std::optional<Mark> find(const std::string& host) EXCLUDES(mutex) {
        common::MutexLock lock(mutex);
        auto it = marks.find(host);
        if (it == marks.end()) return std::nullopt;
        if (Clock::now() < it->second.until) return it->second;
        marks.erase(it);
        return std::nullopt;
    }
    void add(const std::string& host, Kind kind, std::u16string reason = {}) EXCLUDES(mutex) {
        common::MutexLock lock(mutex);
        const auto kept = kind == Kind::Unsound ? kUnsoundKept : kRefusalKept;
        auto& m = marks[host];
        // An unsound server stays so, whatever happens to it afterwards.
        if (m.kind == Kind::Unsound && Clock::now() < m.until && kind != Kind::Unsound) return;
        m = Mark{kind, Clock::now() + kept, std::move(reason)};
    }
};

HostMarks& marks() {
    static HostMarks* const m = new HostMarks;  // outlives every thread
    return *m;
}

// The process's connections, by host. A read borrows one for itself and gives it back; a
// connection carries up to kUsers reads at once, and a host gets another connection only when
// all of its own are that busy, so the threads reading a server share a few connections instead
// of each signing in on one of its own: every new session costs the server a sign-in and, on
// Samba, a process. A host is connected to by one thread at a time; the others wait for it. The
// process keeps at most kKept connections: past it, an idle one of any host is closed first, and
// a read waits for one to be given back when none is idle.
class Pool {
  public:
    using Lease = std::shared_ptr<smb2::Connection>;
    enum class Denial { None, Silent, Wait, Cancelled };

    // A connection to `host`; nullptr when there is none to be had: `denial` says whether the
    // host took the connection and never answered (Silent), the wait for one ran out (Wait), or
    // the program cancelled (Cancelled); None leaves the read to the library.
    Lease borrow(const std::string& host, std::uint64_t round, Denial& denial) EXCLUDES(mutex_) {
        denial = Denial::None;
        const auto deadline = Clock::now() + kOpenWait;
        common::MutexLock lock(mutex_);
        Host& h = hosts_[host];
        while (true) {
            if (cancelRound != round) {
                denial = Denial::Cancelled;
                return nullptr;
            }
            dropBroken(h);
            Entry* least = nullptr;
            for (auto& e : h.connections)
                if (!least || e.users < least->users) least = &e;
            if (least && least->users < kUsers) {
                ++least->users;
                return least->connection;
            }
            // A busy connection still serves when no other is to be had.
            const bool room = count_ < kKept || dropIdle();
            const bool noOther =
                h.connections.size() >= kPerHost || !room || marks().find(host).has_value();
            if (least && noOther) {
                ++least->users;
                return least->connection;
            }
            if (!h.opening && room) break;
            const auto round0 = h.opened;
            const auto given = given_;
            if (!changed_.waitUntil(mutex_, deadline, [&]() REQUIRES(mutex_) {
                    return h.opened != round0 || given_ != given || cancelRound != round;
                })) {
                denial = Denial::Wait;
                return nullptr;
            }
            // The opener failed: the others fare as it did, without trying again.
            if (h.opened != round0 && h.failed && h.connections.empty()) {
                if (h.silent) denial = Denial::Silent;
                return nullptr;
            }
        }
        if (marks().find(host)) return nullptr;
        h.opening = true;
        bool silent = false;
        Lease made = lock.whileUnlocked([&] {
            return Lease(smb2::Connection::open(host, kConnectTimeout, kAnswerTimeout, silent));
        });
        h.opening = false;
        ++h.opened;
        h.failed = !made;
        h.silent = silent;
        changed_.notify_all();
        if (cancelRound != round) {
            denial = Denial::Cancelled;
            return nullptr;
        }
        if (!made) {
            marks().add(host, silent ? HostMarks::Kind::Silent : HostMarks::Kind::Refused);
            if (silent) denial = Denial::Silent;
            return nullptr;
        }
        h.connections.push_back(Entry{made, 1});
        ++count_;
        return made;
    }

    // The read is done with the connection. An idle one beyond the process's bound is closed
    // (an estate of many servers does not keep a session open on each).
    void giveBack(const std::string& host, const Lease& c) EXCLUDES(mutex_) {
        common::MutexLock lock(mutex_);
        Host& h = hosts_[host];
        for (auto& e : h.connections)
            if (e.connection == c) --e.users;
        dropBroken(h);
        if (count_ > kKept)
            dropIf(h, [&](const Entry& e) { return e.users == 0 && e.connection == c; });
        ++given_;
        changed_.notify_all();
    }

    // A connection that failed tells the others to the same host may have failed too (the
    // server dropped them, or went away): the idle ones are closed, not tried one after another.
    void forget(const std::string& host) EXCLUDES(mutex_) {
        common::MutexLock lock(mutex_);
        dropIf(hosts_[host], [](const Entry& e) { return e.users == 0; });
    }

    // Ends every wait on every connection; reads under way on them fail as cancelled.
    void cancelAll() EXCLUDES(mutex_) {
        std::vector<Lease> all;
        {
            common::MutexLock lock(mutex_);
            for (auto& [name, h] : hosts_) {
                for (auto& e : h.connections) all.push_back(e.connection);
                count_ -= h.connections.size();
                h.connections.clear();
            }
            changed_.notify_all();
        }
        for (auto& c : all) c->cancel();
    }

  private:
    static constexpr std::size_t kUsers = 4;
    static constexpr std::size_t kPerHost = 16;
    static constexpr std::size_t kKept = 128;
    struct Entry {
        Lease connection;
        std::size_t users = 0;
    };
    struct Host {
        std::vector<Entry> connections;
        bool opening = false;
        std::uint64_t opened = 0;  // connections tried so far
        bool failed = false;       // the last try failed
        bool silent = false;       // and the host never answered
    };
    template <typename Pred>
    void dropIf(Host& h, Pred pred) REQUIRES(mutex_) {
        count_ -= std::erase_if(h.connections, pred);
    }
    // A broken connection leaves the pool; the reads under way on it still hold it.
    void dropBroken(Host& h) REQUIRES(mutex_) {
        dropIf(h, [](const Entry& e) { return e.connection->broken(); });
    }
    // Closes one idle connection of any host; false when every connection is busy.
    bool dropIdle() REQUIRES(mutex_) {
        for (auto& [name, h] : hosts_) {
            dropBroken(h);
            auto it = std::find_if(h.connections.begin(), h.connections.end(),
                                   [](const Entry& e) { return e.users == 0; });
            if (it != h.connections.end()) {
                h.connections.erase(it);
                --count_;
                return true;
            }
        }
        return count_ < kKept;
    }

    common::Mutex mutex_;
    common::CondVar changed_;  // a connection opened or failed, one given back, a cancel
    std::map<std::string, Host> hosts_ GUARDED_BY(mutex_);
    std::size_t count_ GUARDED_BY(mutex_) = 0;    // connections in the pool, busy or idle
    std::uint64_t given_ GUARDED_BY(mutex_) = 0;  // connections given back so far
};

Pool& pool() {
    static Pool* const p = new Pool;  // outlives every thread
    return *p;
}

struct Location {
    std::string host;  // lower-cased: connections are kept by it
    std::u16string share;
    std::u16string path;  // inside the share, "\"-separated, no separator at either end

    // One number for every folder of the share, whichever connection reads it, as the file ids
    // are: a walk tells a link back to a folder it is in by (volume, file id).
    std::uint64_t volume() const {
        std::uint64_t v = 1469598103934665603ull;  // FNV-1a
        auto mix = [&v](std::uint32_t c) { v = (v ^ c) * 1099511628211ull; };
        for (char c : host) mix(static_cast<unsigned char>(c));
        mix('\\');
        for (char16_t c : share) mix(c >= u'A' && c <= u'Z' ? c + 32 : c);
        return v;
    }
};

std::optional<Location> locate(std::u16string_view path) {
    if (!common::isSmbPath(path)) return std::nullopt;
    const std::u16string unc = common::toUncForm(path);
    std::vector<std::u16string> parts;
    std::u16string part;
    for (std::size_t i = 2; i <= unc.size(); ++i) {
        if (i == unc.size() || unc[i] == u'\\') {
            if (!part.empty()) parts.push_back(std::move(part));
            part.clear();
        } else {
            part.push_back(unc[i]);
        }
    }
    if (parts.size() < 2) return std::nullopt;
    Location out;
    out.host = common::toUtf8(parts[0]);
    for (char& c : out.host) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '%' || c == '@' || c == ':')
            return std::nullopt;  // names the library reads in its own way
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    out.share = parts[1];
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (parts[i] == u"." || parts[i] == u"..") return std::nullopt;
        if (!out.path.empty()) out.path += u'\\';
        out.path += parts[i];
    }
    return out;
}

// How a read through our client ended: read, ended there with `reason` (shown as the folder's
// error), or left to the library (which then words whatever goes wrong).
struct Result {
    enum class Kind { Read, Final, Library } kind = Kind::Library;
    std::u16string reason;
};

Result finalWith(std::u16string reason) {
    ++finalReads;
    return Result{Result::Kind::Final, std::move(reason)};
}

std::u16string unsoundServer(const std::u16string& why) {
    return u"the server's answers failed our checks (" + why + u")";
}

// Runs `read` on a connection to the path's server lent by the pool. A connection that was lost
// (or whose session expired) is replaced once; a status that can pass is asked once more. A
// refusal, a folder that is not there, a server that stopped answering, one whose answers fail
// our checks and a cancel are final; what this client does not handle is left to the library.
template <typename Read>
Result run(std::u16string_view path, Read&& read, bool onShare = true) {
    if (!enabled()) return {};
    const auto where = locate(path);
    if (!where) {
        ++libraryReads;
        return {};
    }
    if (cancelledForGood) return finalWith(errorText(ECANCELED));
    const std::uint64_t round = cancelRound;
    bool retried = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto mark = marks().find(where->host)) {
            if (mark->kind == HostMarks::Kind::Unsound)
                return finalWith(unsoundServer(mark->reason));
            if (mark->kind == HostMarks::Kind::Silent) return finalWith(errorText(ETIMEDOUT));
        }
        Pool::Denial denial = Pool::Denial::None;
        const Pool::Lease c = pool().borrow(where->host, round, denial);
        if (denial == Pool::Denial::Cancelled) return finalWith(errorText(ECANCELED));
        if (denial == Pool::Denial::Silent) return finalWith(errorText(ETIMEDOUT));
        if (!c) break;
        std::optional<std::uint32_t> tree = 0;
        smb2::Outcome outcome;
        if (onShare) tree = c->tree(where->share);
        if (tree) outcome = read(*c, *tree, *where);
        pool().giveBack(where->host, c);
        if (c->broken()) {
            pool().forget(where->host);
            if (cancelRound != round || c->failure() == smb2::Failure::Cancelled)
                return finalWith(errorText(ECANCELED));
            if (c->failure() == smb2::Failure::Unsound) {
                marks().add(where->host, HostMarks::Kind::Unsound, c->failureReason());
                return finalWith(unsoundServer(c->failureReason()));
            }
            if (c->failure() == smb2::Failure::TimedOut) {
                marks().add(where->host, HostMarks::Kind::Silent);
                return finalWith(errorText(ETIMEDOUT));
            }
            continue;  // lost: once more on a new connection
        }
        if (!tree) break;  // a share this client does not handle, or one refused: the library's
        if (outcome.ok()) {
            ++compoundReads;
            return Result{Result::Kind::Read, {}};
        }
        if (!outcome.unsound.empty()) return finalWith(outcome.unsound);
        if (outcome.nothingListed) {
            // libsmbclient ends such a listing at once and, having no entry, says the folder
            // does not exist (a print share's root, say).
            return finalWith(errorText(ENOENT));
        }
        if (outcome.status == smb2::kStatusSessionExpired ||
            outcome.status == smb2::kStatusUserSessionDeleted) {
            // Signed in again on a new connection.
            c->cancel();
            pool().forget(where->host);
            continue;
        }
        int error = 0;
        switch (kindOf(outcome.status, error)) {
            case Answer::Final:
                return finalWith(errorText(error));
            case Answer::Retry:
                if (!retried) {
                    retried = true;
                    std::this_thread::sleep_for(kRetryPause);
                    continue;
                }
                return finalWith(statusText(outcome.status));
            case Answer::Library:
                break;
        }
        break;
    }
    ++libraryReads;
    return {};
}

class CompoundListing final : public DirectoryListing {
  public:
    CompoundListing(std::vector<FindData> entries, FileIdentity self)
        : entries_(std::move(entries)), self_(self) {}
    bool next(FindData& e) override {
        if (at_ >= entries_.size()) return false;
        e = entries_[at_++];
        return true;
    }
    void rewind() override { at_ = 0; }
    void loadDetails(FindData&) override {}
    FileIdentity identity() const override { return self_; }

  private:
    std::vector<FindData> entries_;
    FileIdentity self_;
    std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<DirectoryListing> compoundListing(std::u16string_view folder,
                                                  std::u16string& finalError) {
    std::vector<FindData> entries;
    FileIdentity self;
    const Result result =
        run(folder, [&](smb2::Connection& c, std::uint32_t tree, const Location& where) {
            return c.list(tree, where.path, where.volume(), entries, self);
        });
    finalError = result.reason;
    if (result.kind != Result::Kind::Read) return nullptr;
    return std::make_unique<CompoundListing>(std::move(entries), self);
}

std::optional<std::vector<std::uint8_t>> compoundDescriptor(std::u16string_view path,
                                                            std::u16string& finalError) {
    std::vector<std::uint8_t> descriptor;
    const Result result =
        run(path, [&](smb2::Connection& c, std::uint32_t tree, const Location& where) {
            return c.security(tree, where.path, descriptor);
        });
    finalError = result.reason;
    if (result.kind != Result::Kind::Read) return std::nullopt;
    return descriptor;
}

std::optional<std::vector<std::optional<std::string>>> compoundNames(
    std::u16string_view path, const std::vector<common::Sid>& sids) {
    std::vector<std::optional<smb2::Connection::AccountNames>> names;
    const Result result = run(path, [&](smb2::Connection& c, std::uint32_t, const Location&) {
        return c.lookupSids(sids, names);
    });
    if (result.kind != Result::Kind::Read) return std::nullopt;
    std::vector<std::optional<std::string>> out;
    out.reserve(names.size());
    for (const auto& n : names) {
        if (n)
            out.push_back(common::toUtf8(n->domain) + "\\" + common::toUtf8(n->name));
        else
            out.emplace_back();
    }
    return out;
}

std::optional<std::vector<ShareInfo>> compoundShares(std::u16string_view server,
                                                     std::u16string& finalError) {
    // A host alone: the path of its IPC$ share locates it.
    std::vector<smb2::Connection::Share> shares;
    const Result result = run(
        u"\\\\" + std::u16string(server) + u"\\IPC$",
        [&](smb2::Connection& c, std::uint32_t, const Location&) { return c.listShares(shares); },
        false);
    finalError = result.reason;
    if (result.kind != Result::Kind::Read) return std::nullopt;
    std::vector<ShareInfo> out;
    out.reserve(shares.size());
    for (auto& s : shares) {
        // The library's types: printer, device and IPC (also hidden, as IPC$ is); any other
        // value, hidden disk shares (C$, ADMIN$) and hidden printers included, is a disk share.
        std::uint32_t type = 0;
        if (s.type == 1 || s.type == 2)
            type = s.type;
        else if (s.type == 3 || s.type == (3u | 0x80000000u))
            type = 3;
        out.push_back(ShareInfo{std::move(s.name), type, std::move(s.remark)});
    }
    return out;
}

void cancelCompoundReads(bool forGood) {
    if (forGood) cancelledForGood = true;
    ++cancelRound;
    pool().cancelAll();
}

CompoundCounts compoundCounts() {
    return CompoundCounts{compoundReads.load(), finalReads.load(), libraryReads.load()};
}

}  // namespace vellora::platform::posix
