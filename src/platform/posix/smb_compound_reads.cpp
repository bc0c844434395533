#include "platform/posix/smb_compound_reads.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "common/mutex.h"
#include "common/path_text.h"
#include "common/utf.h"
#include "platform/posix/smb2_connection.h"
#include "platform/posix/smb_context.h"

namespace vellora::platform::posix {
namespace {

using Clock = std::chrono::steady_clock;

// A server that cannot be reached, or that this client does not handle, is left to the library
// for a while before it is tried again; a stalled one thus costs its time-out once, not once a
// folder.
constexpr auto kRefusalKept = std::chrono::seconds(15);
// A host that does not take the connection within this is the library's (which also tries the
// NetBIOS port); one that takes it and then says nothing within the library's own time-out has
// timed out, as the library would say.
constexpr auto kConnectTimeout = std::chrono::milliseconds(4000);
constexpr auto kAnswerTimeout = std::chrono::milliseconds(kSmbTimeoutMs);

std::atomic<std::uint64_t> compoundReads{0};
std::atomic<std::uint64_t> libraryReads{0};
std::atomic<std::uint64_t> finalReads{0};

constexpr std::uint32_t kStatusAccessDenied = 0xC0000022;

bool enabled() {
    static const bool on = [] {
        const char* v = std::getenv("VELLORA_SMB_COMPOUND");
        return !(v && std::strcmp(v, "0") == 0);
    }();
    return on;
}

struct Refusals {
    common::Mutex mutex;
    std::map<std::string, Clock::time_point> since GUARDED_BY(mutex);

    bool recent(const std::string& host) EXCLUDES(mutex) {
        common::MutexLock lock(mutex);
        auto it = since.find(host);
        if (it == since.end()) return false;
        if (Clock::now() - it->second < kRefusalKept) return true;
        since.erase(it);
        return false;
    }
    void add(const std::string& host) EXCLUDES(mutex) {
        common::MutexLock lock(mutex);
        since[host] = Clock::now();
    }
};

Refusals& refusals() {
    static Refusals* const r = new Refusals;  // outlives every thread
    return *r;
}

// The process's connections, by host. A read borrows one for itself and gives it back; a
// connection carries up to kUsers reads at once, and a host gets another connection only when
// all of its own are that busy, so the threads reading a server share a few connections instead
// of each signing in on one of its own: every new session costs the server a sign-in and, on
// Samba, a process. A host is connected to by one thread at a time; the others wait for it.
class Pool {
  public:
    using Lease = std::shared_ptr<smb2::Connection>;

    // A connection to `host`; nullptr when there is none to be had (`silent`: the host took
    // the connection and never answered).
    Lease borrow(const std::string& host, bool& silent) EXCLUDES(mutex_) {
        silent = false;
        common::MutexLock lock(mutex_);
        Host& h = hosts_[host];
        while (true) {
            dropBroken(h);
            Entry* least = nullptr;
            for (auto& e : h.connections)
                if (!least || e.users < least->users) least = &e;
            // A busy connection still serves when no other is to be had.
            const bool noOther = h.connections.size() >= kPerHost || refusals().recent(host);
            if (least && (least->users < kUsers || noOther)) {
                ++least->users;
                return least->connection;
            }
            if (!h.opening) break;
            const auto round = h.opened;
            opened_.wait(mutex_, [&]() REQUIRES(mutex_) { return h.opened != round; });
            // The opener failed: the others fare as it did, without trying again.
            if (h.failed && h.connections.empty()) {
                silent = h.silent;
                return nullptr;
            }
        }
        if (refusals().recent(host)) return nullptr;
        h.opening = true;
        Lease made = lock.whileUnlocked([&] {
            return Lease(smb2::Connection::open(host, kConnectTimeout, kAnswerTimeout, silent));
        });
        h.opening = false;
        ++h.opened;
        h.failed = !made;
        h.silent = silent;
        opened_.notify_all();
        if (!made) {
            refusals().add(host);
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
    }

    // A connection that failed tells the others to the same host may have failed too (the
    // server dropped them, or went away): the idle ones are closed, not tried one after another.
    void forget(const std::string& host) EXCLUDES(mutex_) {
        common::MutexLock lock(mutex_);
        dropIf(hosts_[host], [](const Entry& e) { return e.users == 0; });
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

    common::Mutex mutex_;
    common::CondVar opened_;
    std::map<std::string, Host> hosts_ GUARDED_BY(mutex_);
    std::size_t count_ GUARDED_BY(mutex_) = 0;  // connections in the pool, busy or idle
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

enum class Result { Read, Denied, NotFound, TimedOut, Library };

// Runs `read` on a connection to the path's server lent by the pool, once more on a new one when
// the first fails. A refusal (access denied) and a server that takes the connection and
// never answers are final, as they are when the library meets them; any other answer is left to
// the library, which words it.
template <typename Read>
Result run(std::u16string_view path, Read&& read, bool onShare = true) {
    if (!enabled()) return Result::Library;
    const auto where = locate(path);
    if (!where) {
        ++libraryReads;
        return Result::Library;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool silent = false;
        const Pool::Lease c = pool().borrow(where->host, silent);
        if (silent) {
            ++finalReads;
            return Result::TimedOut;
        }
        if (!c) break;
        std::optional<std::uint32_t> tree = 0;
        if (onShare) tree = c->tree(where->share);
        if (!tree) {
            pool().giveBack(where->host, c);
            if (c->broken()) {
                pool().forget(where->host);
                continue;
            }
            break;
        }
        const smb2::Outcome outcome = read(*c, *tree, *where);
        pool().giveBack(where->host, c);
        if (c->broken()) pool().forget(where->host);
        if (outcome.ok()) {
            ++compoundReads;
            return Result::Read;
        }
        if (outcome.answered && outcome.nothingListed) {
            // libsmbclient ends such a listing at once and, having no entry, says the folder
            // does not exist (a print share's root, say), whatever the first read's status.
            ++finalReads;
            return Result::NotFound;
        }
        if (outcome.answered && outcome.status == kStatusAccessDenied) {
            ++finalReads;
            return Result::Denied;
        }
        if (outcome.answered) break;
    }
    ++libraryReads;
    return Result::Library;
}

// The library's errno for a final answer; 0 for any other.
int errorOf(Result result) {
    switch (result) {
        case Result::Denied:
            return EACCES;
        case Result::NotFound:
            return ENOENT;
        case Result::TimedOut:
            return ETIMEDOUT;
        default:
            return 0;
    }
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

std::unique_ptr<DirectoryListing> compoundListing(std::u16string_view folder, int& error) {
    std::vector<FindData> entries;
    FileIdentity self;
    const Result result =
        run(folder, [&](smb2::Connection& c, std::uint32_t tree, const Location& where) {
            return c.list(tree, where.path, where.volume(), entries, self);
        });
    error = errorOf(result);
    if (result != Result::Read) return nullptr;
    return std::make_unique<CompoundListing>(std::move(entries), self);
}

std::optional<std::vector<std::uint8_t>> compoundDescriptor(std::u16string_view path, int& error) {
    std::vector<std::uint8_t> descriptor;
    const Result result =
        run(path, [&](smb2::Connection& c, std::uint32_t tree, const Location& where) {
            return c.security(tree, where.path, descriptor);
        });
    error = errorOf(result);
    if (result != Result::Read) return std::nullopt;
    return descriptor;
}

std::optional<std::vector<std::optional<std::string>>> compoundNames(
    std::u16string_view path, const std::vector<common::Sid>& sids) {
    std::vector<std::optional<smb2::Connection::AccountNames>> names;
    const Result result = run(path, [&](smb2::Connection& c, std::uint32_t, const Location&) {
        return c.lookupSids(sids, names);
    });
    if (result != Result::Read) return std::nullopt;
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

std::optional<std::vector<ShareInfo>> compoundShares(std::u16string_view server, int& error) {
    // A host alone: the path of its IPC$ share locates it.
    std::vector<smb2::Connection::Share> shares;
    const Result result = run(
        u"\\\\" + std::u16string(server) + u"\\IPC$",
        [&](smb2::Connection& c, std::uint32_t, const Location&) { return c.listShares(shares); },
        false);
    error = errorOf(result);
    if (result != Result::Read) return std::nullopt;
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

CompoundCounts compoundCounts() {
    return CompoundCounts{compoundReads.load(), finalReads.load(), libraryReads.load()};
}

}  // namespace vellora::platform::posix
