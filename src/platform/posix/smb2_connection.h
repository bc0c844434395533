#pragma once
// A small SMB2 client of our own for the two reads a build makes of every folder on a share: its
// listing and its security descriptor. libsmbclient sends each step of them as a request of its
// own and waits for each answer (seven round trips a folder); here each read is one compound
// request (open, read, close) and one round trip. Every request and answer after signing in is
// signed with the session key of the user's Kerberos ticket (dialect 2.1, HMAC-SHA256), and an
// answer whose signature does not match is never taken.
//
// It handles only what it needs to: dialect 2.1, a Kerberos session that is neither guest nor
// anonymous, disk and print shares that are neither DFS nor encrypted. Whatever else comes its way
// the caller leaves to libsmbclient.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"
#include "common/sid.h"
#include "platform/file_system.h"

namespace vellora::platform::posix::smb2 {

// NTSTATUS values the callers look at.
inline constexpr std::uint32_t kStatusSuccess = 0;
inline constexpr std::uint32_t kStatusBufferOverflow = 0x80000005;
inline constexpr std::uint32_t kStatusNoMoreFiles = 0x80000006;
inline constexpr std::uint32_t kStatusNoSuchFile = 0xC000000F;
inline constexpr std::uint32_t kStatusAccessDenied = 0xC0000022;
inline constexpr std::uint32_t kStatusNotSupported = 0xC00000BB;
inline constexpr std::uint32_t kStatusBadNetworkName = 0xC00000CC;
inline constexpr std::uint32_t kStatusUserSessionDeleted = 0xC0000203;
inline constexpr std::uint32_t kStatusSessionExpired = 0xC000035C;

// How a read went. `answered`: the server answered, `status` is its answer; otherwise the
// connection failed (Connection::failure() says how) and is dropped.
struct Outcome {
    Outcome() = default;
    Outcome(bool wasAnswered, std::uint32_t answer) : answered(wasAnswered), status(answer) {}
    bool answered = false;
    std::uint32_t status = 0;
    // A listing only: the folder opened, but its first read found nothing to list (`status`
    // says so). libsmbclient reports such a listing as a folder that does not exist.
    bool nothingListed = false;
    // The server answered, but what it answered is no sound answer to the read (a listing of
    // success that carries no entry, one that never ends): why, in words. Final for the read.
    std::u16string unsound;
    bool ok() const { return answered && status == kStatusSuccess && unsound.empty(); }
};

// How a connection failed.
enum class Failure {
    None,
    TimedOut,   // an answer did not come within the request's time
    Lost,       // the server closed or reset the connection, or it could not be written
    Unsound,    // an answer failed our checks (signature, message id, size, form)
    Cancelled,  // the program asked every wait on servers to end
};

// One connection carries the requests of several threads at once: each request has its own
// message id, and whichever waiting thread is reading the socket hands the others their answers.
// A connection costs the server a sign-in and (on Samba) a process of its own, so a server is
// best read through few connections with several requests in flight on each.
class Connection {
  public:
    // Connects to `host` on port 445 within `connectTimeout`, negotiates and signs in with the
    // user's Kerberos ticket, each step within `timeout`. Nothing when any step fails or the
    // server offers only what this client does not handle; `silent` when the server took the
    // connection and then did not answer at all within `timeout`.
    static std::unique_ptr<Connection> open(const std::string& host,
                                            std::chrono::milliseconds connectTimeout,
                                            std::chrono::milliseconds timeout, bool& silent);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The tree id of `share`, connected on first use. Nothing when the server refuses it or it
    // is a share this client leaves to the library (DFS, encrypted, not a disk).
    std::optional<std::uint32_t> tree(const std::u16string& share);

    // Every entry of the folder at `path` (inside the share, "\"-separated, empty for its root),
    // "." and ".." included, in the server's order, and the identity the "." entry carries, on
    // `volume`: the share's, the same whichever connection reads it (a tree id is not).
    Outcome list(std::uint32_t tree, std::u16string_view path, std::uint64_t volume,
                 std::vector<FindData>& entries, FileIdentity& self);
    // The self-relative security descriptor of `path` (owner, group and DACL).
    Outcome security(std::uint32_t tree, std::u16string_view path,
                     std::vector<std::uint8_t>& descriptor);

    // What the server's own account look-up (LSA, over its \\PIPE\\lsarpc) calls each SID, in
    // order: its domain (empty for Everyone and the like) and name, or nothing for a SID it does
    // not name. The pipe and its policy handle are opened on first use and kept.
    struct AccountNames {
        std::u16string domain;
        std::u16string name;
    };
    Outcome lookupSids(const std::vector<common::Sid>& sids,
                       std::vector<std::optional<AccountNames>>& names);

    // The server's shares (srvsvc NetShareEnumAll at level 1, over \\PIPE\\srvsvc): name, type
    // (0 disk, 1 printer, 2 device, 3 IPC, as the server gives it) and remark, in its order.
    struct Share {
        std::u16string name;
        std::uint32_t type = 0;
        std::u16string remark;
    };
    Outcome listShares(std::vector<Share>& shares);

    // The connection failed and can carry no more requests.
    bool broken() const { return broken_.load(); }
    // How it failed (None while it works), and for an unsound answer what was wrong with it.
    Failure failure() const EXCLUDES(failMutex_);
    std::u16string failureReason() const EXCLUDES(failMutex_);
    // Ends every wait on this connection at once: its reads fail as cancelled. Any thread.
    void cancel() EXCLUDES(mutex_);

  private:
    struct Part {
        std::uint16_t command = 0;
        std::vector<std::uint8_t> body;
    };
    struct Answer {
        std::uint32_t status = 0;
        std::vector<std::uint8_t> message;  // header and body
    };
    // A request sent: its answer once read, and whether the server said it is pending.
    struct Slot {
        std::optional<Answer> answer;
        bool interim = false;
    };

    Connection(int fd, std::string host, std::chrono::milliseconds timeout);
    bool negotiate();
    // Connects to a share of one of the given types (1 disk, 2 pipes, 3 print); `answered` false
    // when the connection failed.
    std::optional<std::uint32_t> connectTree(const std::u16string& share,
                                             std::initializer_list<std::uint8_t> types,
                                             bool& answered);
    // A named pipe on IPC$ bound to one RPC interface, opened on first use and kept.
    struct Pipe {
        bool tried = false;
        bool open = false;
        std::uint64_t persistent = 0;
        std::uint64_t volatileId = 0;
    };
    // The pipe bound to the interface (16-byte UUID as sent, version); nullptr when it cannot be.
    Pipe* pipe(const std::u16string& name, const std::uint8_t (&interfaceId)[16],
               std::uint32_t version) REQUIRES(rpcMutex_);
    // One RPC call over a pipe: request stub in, response stub out, its fragments joined.
    // Nothing when the pipe or the connection failed or the answer is not sound; a fault's
    // status in `fault`.
    std::optional<std::vector<std::uint8_t>> call(Pipe& pipe, std::uint8_t type,
                                                  std::uint16_t opnum,
                                                  const std::vector<std::uint8_t>& stub,
                                                  std::uint32_t& fault) REQUIRES(rpcMutex_);
    bool openLsa() REQUIRES(rpcMutex_);
    bool signIn();
    // Sends the parts as one compound (related when more than one) and waits for every answer.
    // Nothing when the connection failed. Any thread, several at once.
    std::optional<std::vector<Answer>> exchange(std::vector<Part> parts, std::uint32_t tree)
        EXCLUDES(mutex_, sendMutex_);
    // Takes the answers in one frame from the server to the requests waiting for them. What is
    // wrong with the frame, or nullptr when nothing is.
    const char16_t* deliver(const std::vector<std::uint8_t>& frame) REQUIRES(mutex_);
    bool sendFrame(const std::vector<std::uint8_t>& frame,
                   std::chrono::steady_clock::time_point deadline);
    // The next frame, or nothing: the connection has then failed, and says how.
    std::optional<std::vector<std::uint8_t>> receiveFrame(
        std::chrono::steady_clock::time_point deadline);
    // Reads a pipe's data that did not fit the answer that began it.
    std::optional<std::vector<std::uint8_t>> readPipe(const Pipe& pipe) REQUIRES(rpcMutex_);
    void sign(std::uint8_t* message, std::size_t size) const;
    bool signatureMatches(const std::uint8_t* message, std::size_t size) const;
    // Ends the connection for every thread using it (the socket stays open, shut, until the
    // connection is destroyed, so that no other file takes its number meanwhile). The first
    // failure is the one kept.
    void fail(Failure why, std::u16string reason = {}) EXCLUDES(failMutex_);

    const int fd_;
    std::atomic<bool> broken_{false};
    mutable common::Mutex failMutex_;
    Failure failure_ GUARDED_BY(failMutex_) = Failure::None;
    std::u16string failureReason_ GUARDED_BY(failMutex_);
    const std::string host_;
    const std::chrono::milliseconds timeout_;
    // Set while signing in, before any other thread sees the connection; fixed afterwards.
    std::uint64_t session_ = 0;
    bool signing_ = false;
    std::vector<std::uint8_t> key_;  // the signing key: the session key's first 16 bytes
    // The largest frame taken: small until signed in, then our largest answer's size.
    std::size_t frameLimit_;

    // Frames go out whole and in the order of their message ids (taken under it). Locks are taken
    // in the order rpcMutex_, sendMutex_, mutex_.
    common::Mutex sendMutex_;
    common::Mutex mutex_;
    std::uint64_t nextMessage_ GUARDED_BY(mutex_) = 0;
    std::uint64_t credits_ GUARDED_BY(mutex_) = 1;
    // The requests sent and not answered yet, by message id; their answers once read.
    std::map<std::uint64_t, Slot> waiting_ GUARDED_BY(mutex_);
    bool reading_ GUARDED_BY(mutex_) = false;  // a thread reads the socket for everyone
    common::CondVar changed_;                  // answers or credits came, the reader left, failed
    std::map<std::u16string, std::optional<std::uint32_t>> trees_ GUARDED_BY(mutex_);
    std::set<std::uint32_t> printTrees_ GUARDED_BY(mutex_);  // tree ids of print shares

    // RPC goes one call at a time per connection: the pipes and their state.
    common::Mutex rpcMutex_;
    std::optional<std::uint32_t> ipcTree_ GUARDED_BY(rpcMutex_);  // connected on first use
    bool ipcTried_ GUARDED_BY(rpcMutex_) = false;
    std::map<std::u16string, Pipe> pipes_ GUARDED_BY(rpcMutex_);
    std::uint32_t callId_ GUARDED_BY(rpcMutex_) = 0;
    // LSA: tried once per connection; the 20-byte policy handle.
    bool lsaTried_ GUARDED_BY(rpcMutex_) = false;
    std::vector<std::uint8_t> policy_ GUARDED_BY(rpcMutex_);
};

// The stub of an LsarLookupSids answer: for each of `count` SIDs its domain and name, or nothing
// when the server did not name it. Nothing when the stub is not sound.
std::optional<std::vector<std::optional<Connection::AccountNames>>> parseLookupSidsAnswer(
    const std::uint8_t* data, std::size_t size, std::size_t count);

// The stub of a NetShareEnumAll answer at level 1; nothing when it is not sound or says the call
// failed.
std::optional<std::vector<Connection::Share>> parseShareEnumAnswer(const std::uint8_t* data,
                                                                   std::size_t size);

// Parses a FileIdBothDirectoryInformation buffer into `entries`, as libsmbclient hands them on
// (attributes 0 read as normal, a missing creation time taken from the last write). The identity
// of the "." entry goes to `self`. False when the buffer is not sound.
bool parseDirectoryBuffer(const std::uint8_t* data, std::size_t size,
                          std::vector<FindData>& entries, FileIdentity& self, std::uint64_t volume);

}  // namespace vellora::platform::posix::smb2
