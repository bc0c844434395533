/*
 * An SMB2 client connection over TCP port 445. open connects, negotiates one dialect and signs in
 * through GSSAPI with SPNEGO; after that, each request is signed with HMAC-SHA256 under the
 * session key. Every request goes through exchange. Under mutex_ it takes credits and consecutive
 * message ids and files a slot in waiting_. It sends the compound frame under sendMutex_, then
 * waits; whichever waiting thread finds nobody reading runs receiveFrame and deliver, which fill
 * the slots by message id. fail records the first failure and shuts the socket, after which every
 * exchange returns nothing. tree, list and security build requests on exchange.
 */
#include "platform/posix/smb2_connection.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nettle/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "common/mutex.h"
#include "common/utf.h"
#include "platform/posix/file_system_parts.h"
#include "platform/posix/smb2_wire.h"

namespace vellora::platform::posix::smb2 {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds of one folder's listing: far beyond any folder people keep (a folder of a million
// entries lists in a few minutes even far away), near enough that a server answering without end
// ends the read instead of filling the memory.
constexpr std::size_t kListingEntries = 1'000'000;
// 256 << 20 is 268,435,456 bytes (256 MiB). It is compared against the sum of the directory
// buffers that take accepted, not against the memory the entries use.
constexpr std::size_t kListingBytes = std::size_t{256} << 20;
// The clock starts after the large-folder open and is checked only after each read, so one slow
// read can carry it somewhat past the bound.
constexpr auto kListingTime = std::chrono::seconds(600);

// The buffer an answer's body points at (offset from the header's start, length), when it lies
// inside the message.
bool bufferOf(const std::vector<std::uint8_t>& message, std::size_t offsetAt, std::size_t lengthAt,
              bool length32, const std::uint8_t*& data, std::size_t& size) {
    // Only the end of the length field is checked. Every caller passes an offset field that lies
    // before it (kHeader+2 before kHeader+4, kHeader+4 before kHeader+6), so that field is covered
    // too.
    const std::size_t need = lengthAt + (length32 ? 4 : 2);
    if (message.size() < need) return false;
    const std::size_t offset = get16(message.data() + offsetAt);
    const std::size_t length =
        length32 ? get32(message.data() + lengthAt) : get16(message.data() + lengthAt);
    // An empty buffer is accepted whatever its offset says and comes out as null with size 0; list
    // and security treat a successful answer of size 0 as unsound.
    if (length == 0) {
        data = nullptr;
        size = 0;
        return true;
    }
    // Offsets count from the header's start, so they must point past the header. Written as length
    // > size - offset so the check cannot overflow. Example: a 200-byte message with offset 120
    // and length 100 is refused, since 100 > 80.
    if (offset < kHeader || offset > message.size() || length > message.size() - offset)
        return false;
    data = message.data() + offset;
    size = length;
    return true;
}

// A file time as libsmbclient hands it on: 0 and all ones mean "none" and come out as the Unix
// epoch.
std::uint64_t libraryTime(std::uint64_t t) {
    // Every other value passes through unchanged.
    return (t == 0 || t == ~std::uint64_t{0}) ? fileTimeFromUnix(0, 0) : t;
}

// Builds a query-directory body: structure size, information class, flags, file index, the two
// halves of the file id, the name's offset and length, the output buffer length, then the pattern
// "*". Inside a compound, callers pass kRelatedFile for both ids so that, with the related flag
// exchange sets, the request acts on the handle the compound's create opened.
std::vector<std::uint8_t> queryDirectoryBody(std::uint64_t persistent, std::uint64_t volatileId) {
    std::vector<std::uint8_t> b;
    put16(b, 33);
    b.push_back(0x25);  // FileIdBothDirectoryInformation
    b.push_back(0);     // flags
    put32(b, 0);        // file index
    put64(b, persistent);
    put64(b, volatileId);
    // The name starts right after the header and the 32 fixed bytes written before it.
    put16(b, static_cast<std::uint16_t>(kHeader + 32));
    // Byte length of the single UTF-16 unit "*".
    put16(b, 2);
    put32(b, kOutputBuffer);
    putText(b, u"*");
    return b;
}

// Waits until the socket is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    // poll takes an int of milliseconds, so each wait is capped at 60 s and the loop recomputes
    // what is left. EINTR and a chunk that merely timed out both loop again. A ready result,
    // including error or hang-up events, returns true and leaves the next send or recv to report
    // the error.
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // duration_cast truncates, so under one millisecond left already counts as the deadline
        // passed.
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

// Resolves host for TCP port 445 and tries each address in turn until one connects, all under one
// shared deadline; it returns -1 if none does. The socket stays non-blocking, which sendFrame and
// receiveFrame rely on when they handle EAGAIN.
int connectTo(const std::string& host, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), "445", &hints, &found) != 0 || !found) return -1;
    int fd = -1;
    // The loop ends at the first socket that connected.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            int error = 0;
            socklen_t len = sizeof error;
            // A non-blocking connect normally fails with EINPROGRESS. Writability then means the
            // attempt ended, and SO_ERROR tells whether it succeeded; any other outcome closes
            // this socket and moves on to the next address.
            if (errno != EINPROGRESS || !waitFor(fd, POLLOUT, deadline) ||
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        // TCP_NODELAY sends each small request at once instead of holding it for Nagle's algorithm
        // while the thread waits for the answer.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

// GSSAPI keeps the credentials cache for every thread of the process; signing in is rare (once
// a connection) and is done one thread at a time.
common::Mutex& gssMutex() {
    // Allocated once and never freed, so the mutex stays valid even during static destruction at
    // exit.
    static common::Mutex* const m = new common::Mutex;
    return *m;
}

gss_OID_desc spnegoMechanism() {
    static const char oid[] = "\x2b\x06\x01\x05\x05\x02";  // 1.3.6.1.5.5.2
    // gss_OID_desc takes a non-const pointer; it points at static storage, so the descriptor stays
    // valid after return.
    return gss_OID_desc{6, const_cast<char*>(oid)};
}

// Owns the context and target name for signIn; every return path there releases both.
struct GssContext {
    gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
    gss_name_t target = GSS_C_NO_NAME;
    ~GssContext() {
        OM_uint32 minor = 0;
        if (ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
        if (target != GSS_C_NO_NAME) gss_release_name(&minor, &target);
    }
};

}  // namespace

// Negotiate and sign-in answers are bounded by kSetupFrameLimit; open raises the limit only after
// signIn succeeds.
Connection::Connection(int fd, std::string host, std::chrono::milliseconds timeout)
    : fd_(fd), host_(std::move(host)), timeout_(timeout), frameLimit_(kSetupFrameLimit) {}

// fail only shuts the socket down, so the descriptor stays valid for any thread still using it
// until the connection is destroyed here.
Connection::~Connection() {
    ::close(fd_);
}

// Only the first failure is recorded and only that call shuts the socket down. The shutdown makes
// a thread blocked in poll or recv return, which then finds the connection broken.
void Connection::fail(Failure why, std::u16string reason) {
    {
        common::MutexLock lock(failMutex_);
        if (failure_ != Failure::None) return;
        failure_ = why;
        failureReason_ = std::move(reason);
    }
    broken_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

Failure Connection::failure() const {
    common::MutexLock lock(failMutex_);
    return failure_;
}

std::u16string Connection::failureReason() const {
    common::MutexLock lock(failMutex_);
    return failureReason_;
}

// The notify is taken under mutex_ so that a waiter cannot check broken() and then miss the
// wake-up before it sleeps.
void Connection::cancel() {
    fail(Failure::Cancelled);
    // Waiters that read nothing themselves wake now, not at their deadline.
    common::MutexLock lock(mutex_);
    changed_.notify_all();
}

// Connects, negotiates, then signs in, in that order; any failure returns nullptr and the
// destructor closes the socket. silent becomes true only when negotiate fails by timing out; an
// unresolved host, a refused connection or a failed sign-in leave it false.
std::unique_ptr<Connection> Connection::open(const std::string& host,
                                             std::chrono::milliseconds connectTimeout,
                                             std::chrono::milliseconds timeout, bool& silent) {
    silent = false;
    const int fd = connectTo(host, Clock::now() + connectTimeout);
    if (fd < 0) return nullptr;
    std::unique_ptr<Connection> c(new Connection(fd, host, timeout));
    if (!c->negotiate()) {
        silent = c->failure() == Failure::TimedOut;
        return nullptr;
    }
    if (!c->signIn()) return nullptr;
    c->frameLimit_ = kAnswerFrameLimit;
    return c;
}

// Loops over partial sends on the non-blocking socket. EAGAIN and EINTR wait for writability until
// the deadline, while a zero or any other error returns false. MSG_NOSIGNAL turns a closed peer
// into an error instead of SIGPIPE. Unlike receiveFrame, it leaves calling fail to its caller.
bool Connection::sendFrame(const std::vector<std::uint8_t>& frame, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd_, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads the 4-byte transport head (a zero byte, then a 24-bit big-endian length) and then the
// frame itself. Each failure is recorded through fail here, so a caller only sees nullopt.
std::optional<std::vector<std::uint8_t>> Connection::receiveFrame(Clock::time_point deadline) {
    auto readExact = [&](std::uint8_t* into, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::recv(fd_, into + done, size - done, 0);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!waitFor(fd_, POLLIN, deadline)) {
                    // waitFor returns false both at the deadline and on a poll error; the clock
                    // decides which of the two failures is recorded.
                    fail(Clock::now() >= deadline ? Failure::TimedOut : Failure::Lost);
                    return false;
                }
            } else {
                // recv returning 0 means the peer closed the connection; it is treated like any
                // other error.
                fail(Failure::Lost);
                return false;
            }
        }
        return true;
    };
    std::uint8_t head[4];
    if (!readExact(head, 4)) return std::nullopt;
    // Example: the head 00 00 01 40 gives 0x140, a frame of 320 bytes.
    const std::size_t size = (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) | head[3];
    // Fewer bytes than kHeader cannot hold one SMB2 header. A length over frameLimit_ is refused
    // before any buffer is allocated.
    if (head[0] != 0 || size < kHeader || size > frameLimit_) {
        fail(Failure::Unsound, u"a frame of " + common::fromUtf8(std::to_string(size)) +
                                   u" bytes, more than any answer to our requests");
        return std::nullopt;
    }
    // Grown as the bytes come, not all at once on the length's word.
    std::vector<std::uint8_t> frame;
    // A peer that announces a large length but sends little only makes the buffer grow by what
    // actually arrived plus one step. Example: 100,000 bytes come in as six reads of 16,384 and
    // one of 1,696.
    constexpr std::size_t kStep = 16384;
    while (frame.size() < size) {
        const std::size_t at = frame.size();
        frame.resize(std::min(size, at + kStep));
        if (!readExact(frame.data() + at, frame.size() - at)) return std::nullopt;
    }
    return frame;
}

// Zeroes the 16-byte signature field at offset 48, computes HMAC-SHA256 over the whole message
// with the 16-byte key_, and stores the digest's first 16 bytes in that field. The message must be
// at least 64 bytes long.
void Connection::sign(std::uint8_t* message, std::size_t size) const {
    std::fill(message + 48, message + 64, 0);
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, key_.size(), key_.data());
    hmac_sha256_update(&ctx, size, message);
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&ctx, sizeof digest, digest);
    std::memcpy(message + 48, digest, 16);
}

bool Connection::signatureMatches(const std::uint8_t* message, std::size_t size) const {
    // The check re-signs a copy so the received bytes stay as they were.
    std::vector<std::uint8_t> copy(message, message + size);
    sign(copy.data(), copy.size());
    std::uint8_t diff = 0;
    // All 16 bytes are always compared, with differences OR-ed together, so the loop runs the same
    // length wherever the first difference lies.
    for (int i = 48; i < 64; ++i) diff |= static_cast<std::uint8_t>(copy[i] ^ message[i]);
    return diff == 0;
}

// Sends parts as one compound and returns their answers in the same order, or nullopt once the
// connection is broken. Each part spends one credit and one message id. One deadline covers the
// credit wait, the send and the wait for answers.
std::optional<std::vector<Connection::Answer>> Connection::exchange(std::vector<Part> parts,
                                                                    std::uint32_t tree) {
    if (broken() || parts.empty()) return std::nullopt;
    const auto deadline = Clock::now() + timeout_;
    std::uint64_t first = 0;
    {
        common::MutexLock sending(sendMutex_);
        std::vector<std::uint8_t> frame(4, 0);
        {
            common::MutexLock lock(mutex_);
            // Credits come back with the answers to requests in flight; with none in flight
            // there is nothing to wait for.
            changed_.waitUntil(mutex_, deadline, [&]() REQUIRES(mutex_) {
                // Example: with 1 credit, 4 parts and a request in flight, the wait lasts until
                // that request's answers bring credits back. With nothing in flight, no credits
                // can come, so the check below fails the connection at once.
                return broken() || credits_ >= parts.size() || waiting_.empty();
            });
            if (broken() || credits_ < parts.size()) {
                // A credit shortfall breaks the whole connection, not just this request, and wakes
                // every waiter.
                fail(broken() ? Failure::Lost : Failure::TimedOut);
                changed_.notify_all();
                return std::nullopt;
            }
            // Ids first to first+n-1 are consecutive. Taking ids and sending both happen under
            // sendMutex_, so frames leave in message-id order.
            first = nextMessage_;
            nextMessage_ += parts.size();
            credits_ -= parts.size();
            // Slots exist before the frame is sent. An answer that another thread reads right
            // after the send therefore finds its slot, because deliver treats an unknown id as
            // unsound.
            for (std::size_t i = 0; i < parts.size(); ++i) waiting_.emplace(first + i, Slot{});
        }
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::size_t start = frame.size();
            starts.push_back(start);
            const std::uint16_t command = parts[i].command;
            // Header fields are written in wire order: protocol id, structure size, credit charge,
            // status, command, credits asked, flags, next command at 20, message id at 24, process
            // id, tree id at 36, session id at 40 and the 16-byte signature at 48. deliver and
            // signIn read the same offsets.
            frame.insert(frame.end(), {0xFE, 'S', 'M', 'B'});
            put16(frame, static_cast<std::uint16_t>(kHeader));
            put16(frame, command == kNegotiate ? 0 : 1);  // credit charge
            put32(frame, 0);
            put16(frame, command);
            put16(frame, kCreditsAsked);
            std::uint32_t flags = 0;
            // Later parts are marked related, so their kRelatedFile ids stand for the handle
            // opened by the compound's create.
            if (i > 0) flags |= kFlagRelated;
            if (signing_) flags |= kFlagSigned;
            put32(frame, flags);
            put32(frame, 0);  // next command, set below
            put64(frame, first + i);
            put32(frame, 0);  // process id
            put32(frame, tree);
            put64(frame, session_);
            frame.resize(frame.size() + 16, 0);
            frame.insert(frame.end(), parts[i].body.begin(), parts[i].body.end());
            // Every part but the last is padded to a multiple of 8 bytes, and its next-command
            // field holds that padded length. Example: a 70-byte part gets 2 zero bytes and next =
            // 72.
            if (i + 1 < parts.size()) {
                while ((frame.size() - start) % 8 != 0) frame.push_back(0);
                set32(frame.data() + start + 20, static_cast<std::uint32_t>(frame.size() - start));
            }
        }
        // Each part is signed over its own bytes, padding included. This happens after the
        // next-command fields are set, because they lie inside the signed header.
        if (signing_) {
            for (std::size_t i = 0; i < starts.size(); ++i) {
                const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : frame.size();
                sign(frame.data() + starts[i], end - starts[i]);
            }
        }
        const std::size_t length = frame.size() - 4;
        // The transport length holds 24 bits, so a frame of 16,777,216 bytes or more is never sent
        // and counts as lost.
        bool sent = length < (std::size_t{1} << 24);
        if (sent) {
            frame[1] = static_cast<std::uint8_t>(length >> 16);
            frame[2] = static_cast<std::uint8_t>(length >> 8);
            frame[3] = static_cast<std::uint8_t>(length);
            sent = sendFrame(frame, deadline);
        }
        // A failed send breaks the connection for every thread. This request's slots are removed
        // and waiters are woken to see the failure.
        if (!sent) {
            fail(Failure::Lost);
            common::MutexLock lock(mutex_);
            for (std::size_t i = 0; i < parts.size(); ++i) waiting_.erase(first + i);
            changed_.notify_all();
            return std::nullopt;
        }
    }

    // Waits for the answers; whichever waiting thread finds nobody reading reads for all, until
    // this request's own deadline: a server that keeps the socket busy (others' answers, interim
    // answers) without answering this request does not hold it longer.
    common::MutexLock lock(mutex_);
    // Only final answers count; an interim answer leaves its slot waiting.
    auto answered = [&]() REQUIRES(mutex_) {
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (!waiting_[first + i].answer) return false;
        return true;
    };
    while (!broken() && !answered()) {
        // One reader at a time reads without mutex_, so other threads can still take ids and send
        // meanwhile. After each frame it notifies, so waiters check their own answers and one of
        // them can take over reading.
        if (!reading_) {
            reading_ = true;
            auto got = lock.whileUnlocked([&] { return receiveFrame(deadline); });
            reading_ = false;
            if (got) {
                // deliver's text names an unsound answer and breaks the connection. A failed
                // receive was already recorded by receiveFrame.
                if (const char16_t* wrong = deliver(*got)) fail(Failure::Unsound, wrong);
            }
            changed_.notify_all();
        } else if (!changed_.waitUntil(mutex_, deadline, [&]() REQUIRES(mutex_) {
                       return broken() || !reading_ || answered();
                   })) {
            // Others' answers keep coming, ours does not.
            fail(Failure::TimedOut);
            changed_.notify_all();
        }
    }
    // Answers are handed out only if the connection is still whole; otherwise the result is
    // nullopt even if every answer had arrived. The slots are erased either way, so waiting_ keeps
    // only requests in flight.
    std::optional<std::vector<Answer>> out;
    if (!broken()) {
        out.emplace();
        out->reserve(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i)
            out->push_back(std::move(*waiting_[first + i].answer));
    }
    for (std::size_t i = 0; i < parts.size(); ++i) waiting_.erase(first + i);
    return out;
}

// Runs with mutex_ held by the reading thread. It walks the compound answer part by part, files
// each part's answer into its slot by message id, and adds the credits each part grants. It
// returns null when all is well or text naming the first unsound part; parts filed before that
// part stay filed.
const char16_t* Connection::deliver(const std::vector<std::uint8_t>& in) {
    std::size_t at = 0;
    while (true) {
        if (in.size() - at < kHeader || get32(in.data() + at) != 0x424D53FE ||
            get16(in.data() + at + 4) != kHeader)
            return u"an answer without an SMB2 header";
        const std::uint8_t* h = in.data() + at;
        const std::uint32_t next = get32(h + 20);
        // next must cover at least a header, be a multiple of 8 and stay within what is left.
        // Example: at offset 0 in a 300-byte frame, next = 304 is refused.
        if (next != 0 && (next < kHeader || next % 8 != 0 || next > in.size() - at))
            return u"an answer whose parts overrun it";
        const std::size_t size = next ? next : in.size() - at;
        const std::uint32_t status = get32(h + 8);
        const std::uint32_t flags = get32(h + 16);
        const std::uint64_t id = get64(h + 24);
        // An interim answer carries the async flag with a pending status. The final answer comes
        // later under the same message id.
        const bool interim = (flags & kFlagAsync) && status == kStatusPending;
        auto slot = waiting_.find(id);
        if (!(flags & kFlagResponse) || slot == waiting_.end())
            return u"an answer to a request never made";
        if (interim) {
            // Interim answers are not signed: one a request, as the protocol has it; a second
            // would let anything on the path hold the request.
            if (slot->second.interim || slot->second.answer)
                return u"more than one interim answer to a request";
            slot->second.interim = true;
        } else {
            // The signature is checked over this part's own bytes, up to next, in the same way
            // exchange signed them.
            if (signing_ && (!(flags & kFlagSigned) || !signatureMatches(h, size)))
                return u"an answer whose signature does not match";
            if (slot->second.answer) return u"a second answer to a request";
            slot->second.answer = Answer{status, std::vector<std::uint8_t>(h, h + size)};
        }
        // Interim answers grant credits too. The total is capped at kCreditsHeld, so a server
        // granting more does not raise it further.
        credits_ = std::min<std::uint64_t>(credits_ + get16(h + 14), kCreditsHeld);
        if (!next) return nullptr;
        at += next;
    }
}

// Offers only kDialect21, with signing enabled but not required and a random client guid. It is
// sent with tree 0 before any session exists. The answer must succeed, have structure size 65 and
// echo the dialect.
bool Connection::negotiate() {
    std::vector<std::uint8_t> b;
    put16(b, 36);
    put16(b, 1);  // one dialect
    put16(b, 1);  // signing enabled
    put16(b, 0);
    put32(b, 0);  // no capabilities
    std::random_device random;
    for (int i = 0; i < 4; ++i) put32(b, random());  // client guid
    put64(b, 0);
    put16(b, kDialect21);
    auto answers = exchange({Part{kNegotiate, std::move(b)}}, 0);
    if (!answers || answers->front().status != kStatusSuccess) return false;
    const auto& m = answers->front().message;
    // 64 bytes is the fixed part of the answer, which holds the dialect at kHeader+4 and the read
    // limit at kHeader+28.
    if (m.size() < kHeader + 64 || get16(m.data() + kHeader) != 65 ||
        get16(m.data() + kHeader + 4) != kDialect21)
        return false;
    // Our reads ask for up to one credit's worth at a time.
    return get32(m.data() + kHeader + 28) >= kOutputBuffer;
}

// Runs the SPNEGO exchange against the service "cifs@" plus the host. Each round feeds the
// server's last token to gss_init_sec_context and sends the resulting token in a session setup;
// MORE_PROCESSING must pair with CONTINUE_NEEDED. If the server succeeds while the mechanism still
// continues, one more local step must complete with no token. Finally the session key becomes key_
// and signing is turned on.
bool Connection::signIn() {
    OM_uint32 minor = 0;
    GssContext gss;
    const std::string service = "cifs@" + host_;
    gss_buffer_desc name{service.size(), const_cast<char*>(service.data())};
    if (GSS_ERROR(gss_import_name(&minor, &name, GSS_C_NT_HOSTBASED_SERVICE, &gss.target)))
        return false;
    gss_OID_desc mechanism = spnegoMechanism();
    std::vector<std::uint8_t> fromServer;
    bool first = true;
    bool serverDone = false;
    while (true) {
        // On the first round fromServer is empty, and GSS_C_NO_BUFFER is passed instead.
        gss_buffer_desc input{fromServer.size(), fromServer.data()};
        gss_buffer_desc output{0, nullptr};
        OM_uint32 major = 0;
        {
            // Only the mechanism's own step is done one thread at a time (it may ask the KDC
            // for a ticket and store it); the exchanges with the server are not.
            common::MutexLock lock(gssMutex());
            major = gss_init_sec_context(
                &minor, GSS_C_NO_CREDENTIAL, &gss.ctx, gss.target, &mechanism,
                GSS_C_MUTUAL_FLAG | GSS_C_INTEG_FLAG | GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG, 0,
                GSS_C_NO_CHANNEL_BINDINGS, first ? GSS_C_NO_BUFFER : &input, nullptr, &output,
                nullptr, nullptr);
        }
        first = false;
        // The token is copied and the GSS buffer released before the error check, so the buffer is
        // freed on every path.
        std::vector<std::uint8_t> token(static_cast<std::uint8_t*>(output.value),
                                        static_cast<std::uint8_t*>(output.value) + output.length);
        gss_release_buffer(&minor, &output);
        if (GSS_ERROR(major)) return false;
        if (serverDone) {
            // The server has accepted; the mechanism only had its last answer to check.
            if (major != GSS_S_COMPLETE || !token.empty()) return false;
            break;
        }
        if (token.empty()) return false;

        std::vector<std::uint8_t> b;
        put16(b, 25);
        b.push_back(0);  // flags
        b.push_back(1);  // signing enabled
        put32(b, 0);     // capabilities
        put32(b, 0);     // channel
        put16(b, static_cast<std::uint16_t>(kHeader + 24));
        put16(b, static_cast<std::uint16_t>(token.size()));
        put64(b, 0);  // previous session
        b.insert(b.end(), token.begin(), token.end());
        // The length field above was cast to 16 bits, but a token over 0xFFFF is refused here
        // before anything is sent.
        if (token.size() > 0xFFFF) return false;
        auto answers = exchange({Part{kSessionSetup, std::move(b)}}, 0);
        if (!answers) return false;
        const Answer& a = answers->front();
        if (a.message.size() < kHeader + 8 || get16(a.message.data() + kHeader) != 9) return false;
        // The session id is taken from every answer, MORE_PROCESSING included, so the next round's
        // request carries it.
        session_ = get64(a.message.data() + 40);
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        if (!bufferOf(a.message, kHeader + 4, kHeader + 6, false, data, size)) return false;
        fromServer.assign(data, data + size);
        if (a.status == kStatusMoreProcessing) {
            if (major != GSS_S_CONTINUE_NEEDED) return false;
            continue;
        }
        if (a.status != kStatusSuccess) return false;
        // Guest, anonymous and encrypted sessions are the library's.
        if (get16(a.message.data() + kHeader + 2) != 0) return false;
        // When both sides completed, the server must not have sent a token that would go
        // unchecked.
        if (major == GSS_S_COMPLETE) {
            if (!fromServer.empty()) return false;
            break;
        }
        serverDone = true;
    }

    // The key is the context's SSPI session key, cut or zero-padded to 16 bytes. Example: a
    // 32-byte key keeps its first 16 bytes, and an 8-byte key gets 8 zero bytes added.
    gss_buffer_set_t keys = GSS_C_NO_BUFFER_SET;
    if (GSS_ERROR(
            gss_inquire_sec_context_by_oid(&minor, gss.ctx, GSS_C_INQ_SSPI_SESSION_KEY, &keys)) ||
        !keys || keys->count < 1 || keys->elements[0].length == 0) {
        if (keys) gss_release_buffer_set(&minor, &keys);
        return false;
    }
    const auto* k = static_cast<const std::uint8_t*>(keys->elements[0].value);
    key_.assign(k, k + std::min<std::size_t>(16, keys->elements[0].length));
    key_.resize(16, 0);
    gss_release_buffer_set(&minor, &keys);
    // Only from here on are requests signed and answers checked; the negotiate and setup exchanges
    // went unsigned.
    signing_ = true;
    return true;
}

// Looks the share up in trees_ first, and caches nullopt as well as ids. A share refused for good,
// or refused by connectTree's own checks, therefore costs no further round trip.
std::optional<std::uint32_t> Connection::tree(const std::u16string& share) {
    {
        common::MutexLock lock(mutex_);
        if (auto it = trees_.find(share); it != trees_.end()) return it->second;
    }
    bool answered = false;
    // Disk shares, and print shares, whose root the library reads the same way. Two threads may
    // both connect a share at first: the server gives each its own tree id, and either serves.
    const auto id = connectTree(share, {1, 3}, answered);
    // Remembered only when it will not change: a connected share, or one refused for good (not
    // when the connection is gone, nor for a reason that can pass).
    if (answered) {
        common::MutexLock lock(mutex_);
        trees_.emplace(share, id);
    }
    return id;
}

// Builds the path "\\host\share", widening each byte of host_ to one UTF-16 unit. It sends a tree
// connect and accepts the share only if its type is listed and it carries no DFS or encryption
// flag.
std::optional<std::uint32_t> Connection::connectTree(const std::u16string& share,
                                                     std::initializer_list<std::uint8_t> types,
                                                     bool& answered) {
    answered = false;
    std::u16string path = u"\\\\";
    path.append(host_.begin(), host_.end());
    path += u"\\";
    path += share;
    std::vector<std::uint8_t> b;
    put16(b, 9);
    put16(b, 0);
    put16(b, static_cast<std::uint16_t>(kHeader + 8));
    // The length is given in bytes, two per unit; "\\srv\docs" is 9 units, so 18 bytes.
    put16(b, static_cast<std::uint16_t>(path.size() * 2));
    putText(b, path);
    auto answers = exchange({Part{kTreeConnect, std::move(b)}}, 0);
    if (!answers) return std::nullopt;
    const Answer& a = answers->front();
    // `answered` only for an answer that stands: success, or a refusal that will not pass.
    answered = a.status == kStatusSuccess || a.status == kStatusAccessDenied ||
               a.status == kStatusBadNetworkName;
    if (a.status != kStatusSuccess || a.message.size() < kHeader + 16 ||
        get16(a.message.data() + kHeader) != 16)
        return std::nullopt;
    const std::uint32_t shareFlags = get32(a.message.data() + kHeader + 4);
    const std::uint32_t capabilities = get32(a.message.data() + kHeader + 8);
    constexpr std::uint32_t kDfs = 0x1, kDfsRoot = 0x2, kEncrypt = 0x8000, kCapDfs = 0x8;
    const std::uint8_t type = a.message[kHeader + 2];
    // Even when this check refuses the share, answered stays true, so tree caches the refusal.
    if (std::find(types.begin(), types.end(), type) == types.end() ||
        (shareFlags & (kDfs | kDfsRoot | kEncrypt)) || (capabilities & kCapDfs))
        return std::nullopt;
    // The tree id is read from the answer's header at offset 36.
    const std::uint32_t id = get32(a.message.data() + 36);
    if (type == 3) {
        common::MutexLock lock(mutex_);
        // Print trees are remembered so that list treats a failed first read on one as nothing
        // listed.
        printTrees_.insert(id);
    }
    return id;
}

// First tries one compound: open, two reads and close. If the second read finds no more files, the
// listing is complete. Otherwise it lists the folder again from the start on its own handle,
// reading until no more files, an error or a bound. A failed exchange returns the default Outcome;
// a server status comes back as {true, status}.
Outcome Connection::list(std::uint32_t tree, std::u16string_view path, std::uint64_t volume,
                         std::vector<FindData>& entries, FileIdentity& self) {
    entries.clear();
    self = FileIdentity{};

    constexpr std::uint32_t kListAccess = 0x00000001 | 0x00000080;  // list, read attributes
    constexpr std::uint32_t kDirectoryOnly = 0x00000001;
    // Every read of success carries at least one entry; without one, the answer lists nothing
    // and is no listing (a server that answered so for ever would hold the build for ever).
    std::size_t bytes = 0;
    // Parses one read's output buffer (offset at kHeader+2, 32-bit length at kHeader+4) into
    // entries and adds its size to bytes for the bound. It returns empty text on success.
    auto take = [&](const Answer& a) -> std::u16string {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        if (a.message.size() < kHeader + 8 || get16(a.message.data() + kHeader) != 9 ||
            !bufferOf(a.message, kHeader + 2, kHeader + 4, true, data, size) ||
            !parseDirectoryBuffer(data, size, entries, self, volume))
            return u"the server's listing cannot be read";
        if (size == 0) return u"the server answered a listing with success and no entry";
        bytes += size;
        return {};
    };
    auto unsound = [](std::u16string why) {
        Outcome o{true, kStatusSuccess};
        o.unsound = std::move(why);
        return o;
    };
    // Most folders fit one answer: open, two reads (the second to see the end) and close go as
    // one compound.
    auto answers = exchange({Part{kCreate, createBody(path, kListAccess, kDirectoryOnly)},
                             Part{kQueryDirectory, queryDirectoryBody(kRelatedFile, kRelatedFile)},
                             Part{kQueryDirectory, queryDirectoryBody(kRelatedFile, kRelatedFile)},
                             Part{kClose, closeBody(kRelatedFile, kRelatedFile)}},
                            tree);
    if (!answers) return {};
    // A refused open is reported with the open's own status before the read answers are looked at.
    if ((*answers)[0].status != kStatusSuccess) return {true, (*answers)[0].status};
    const Answer& firstRead = (*answers)[1];
    const Answer& secondRead = (*answers)[2];
    bool printer = false;
    {
        common::MutexLock lock(mutex_);
        printer = printTrees_.count(tree) != 0;
    }
    if (firstRead.status == kStatusNoMoreFiles || firstRead.status == kStatusNoSuchFile ||
        (printer && firstRead.status != kStatusSuccess)) {
        // Nothing to list, not even "." (a print share's root, which Samba does not list).
        Outcome none{true, firstRead.status};
        none.nothingListed = true;
        return none;
    }
    if (firstRead.status != kStatusSuccess) return {true, firstRead.status};
    if (auto wrong = take(firstRead); !wrong.empty()) return unsound(std::move(wrong));
    // The close's answer is never examined.
    if (secondRead.status == kStatusNoMoreFiles) return {true, kStatusSuccess};
    if (secondRead.status != kStatusSuccess) return {true, secondRead.status};

    // A large folder: read it again on a handle kept open until the end, within bounds that no
    // folder a person keeps comes near.
    entries.clear();
    self = FileIdentity{};
    bytes = 0;
    answers = exchange({Part{kCreate, createBody(path, kListAccess, kDirectoryOnly)}}, tree);
    if (!answers) return {};
    const Answer& opened = answers->front();
    if (opened.status != kStatusSuccess) return {true, opened.status};
    // The file id's two halves lie at kHeader+64 and kHeader+72. An answer shorter than kHeader+88
    // cannot hold them, and that breaks the connection.
    if (opened.message.size() < kHeader + 88) {
        fail(Failure::Unsound, u"an open answer too short to name the folder");
        return {};
    }
    const std::uint64_t persistent = get64(opened.message.data() + kHeader + 64);
    const std::uint64_t volatileId = get64(opened.message.data() + kHeader + 72);
    const auto until = Clock::now() + kListingTime;
    Outcome outcome{true, kStatusSuccess};
    while (true) {
        auto read =
            exchange({Part{kQueryDirectory, queryDirectoryBody(persistent, volatileId)}}, tree);
        if (!read) return {};
        if (read->front().status == kStatusNoMoreFiles) break;
        if (read->front().status != kStatusSuccess) {
            outcome.status = read->front().status;
            break;
        }
        if (auto wrong = take(read->front()); !wrong.empty()) {
            outcome = unsound(std::move(wrong));
            break;
        }
        // The bounds are checked after each accepted read: first more than 1,000,000 entries, then
        // more than 256 MiB of buffers, then past the time limit.
        const char16_t* past = entries.size() > kListingEntries ? u"1,000,000 entries"
                               : bytes > kListingBytes          ? u"256 MiB"
                               : Clock::now() > until           ? u"600 s"
                                                                : nullptr;
        if (past) {
            outcome = unsound(u"the server's listing went on past " + std::u16string(past) +
                              u", more than any folder holds");
            break;
        }
    }
    // When the outcome is not ok, the partial listing is dropped.
    if (!outcome.ok()) entries.clear();
    // The handle is closed even after an error or a bound. If the close exchange fails, the whole
    // result gives way to the default Outcome.
    if (!exchange({Part{kClose, closeBody(persistent, volatileId)}}, tree)) return {};
    return outcome;
}

// Sends one compound that opens with read-control access, queries the security information and
// closes. The first non-success status of the open or the query is returned, and the close's
// status is ignored. The descriptor is copied exactly as the server sent it.
Outcome Connection::security(std::uint32_t tree, std::u16string_view path,
                             std::vector<std::uint8_t>& descriptor) {
    descriptor.clear();
    constexpr std::uint32_t kReadControl = 0x00020000;
    std::vector<std::uint8_t> query;
    put16(query, 41);
    query.push_back(3);  // security
    query.push_back(0);
    put32(query, kOutputBuffer);
    put16(query, 0);  // no input
    put16(query, 0);
    put32(query, 0);
    put32(query, 0x7);  // owner, group, DACL
    put32(query, 0);
    put64(query, kRelatedFile);
    put64(query, kRelatedFile);
    query.push_back(0);
    auto answers = exchange(
        {Part{kCreate, createBody(path, kReadControl, 0)}, Part{kQueryInfo, std::move(query)},
         Part{kClose, closeBody(kRelatedFile, kRelatedFile)}},
        tree);
    if (!answers) return {};
    // Only the open and the query are checked; the third answer is the close.
    for (std::size_t i = 0; i < 2; ++i)
        if ((*answers)[i].status != kStatusSuccess) return {true, (*answers)[i].status};
    const Answer& a = (*answers)[1];
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (a.message.size() < kHeader + 8 || get16(a.message.data() + kHeader) != 9 ||
        !bufferOf(a.message, kHeader + 2, kHeader + 4, true, data, size)) {
        fail(Failure::Unsound, u"a security answer that cannot be read");
        return {};
    }
    // A successful query with an empty buffer is reported as unsound but does not break the
    // connection, unlike an unreadable answer above.
    if (size == 0) {
        Outcome o{true, kStatusSuccess};
        o.unsound = u"the server answered a security query with success and no descriptor";
        return o;
    }
    descriptor.assign(data, data + size);
    return {true, kStatusSuccess};
}

// Walks FileIdBothDirectoryInformation entries chained by their next offsets. Each entry has 104
// fixed bytes and then its UTF-16 name, and each one is appended to entries. Returns false on any
// entry that overruns the buffer; an empty buffer returns true with nothing added.
bool parseDirectoryBuffer(const std::uint8_t* data, std::size_t size,
                          std::vector<FindData>& entries, FileIdentity& self,
                          std::uint64_t volume) {
    constexpr std::size_t kFixed = 104;
    std::size_t at = 0;
    while (size > 0) {
        // size - at cannot wrap, because at only grows by a next that was checked to stay within
        // the buffer.
        if (size - at < kFixed) return false;
        const std::uint8_t* e = data + at;
        const std::uint32_t next = get32(e);
        const std::uint32_t nameBytes = get32(e + 60);
        // Example: nameBytes 10 gives a 5-unit name. An odd count or a name running past the
        // buffer is refused.
        if (nameBytes % 2 != 0 || nameBytes > size - at - kFixed) return false;
        // A nonzero next must cover this entry's fixed part and name, which also guarantees
        // progress; 0 ends the chain.
        if (next != 0 && (next < kFixed + nameBytes || next > size - at)) return false;
        FindData f;
        f.name.resize(nameBytes / 2);
        for (std::size_t i = 0; i < f.name.size(); ++i)
            f.name[i] = static_cast<char16_t>(get16(e + kFixed + 2 * i));
        const std::uint32_t attributes = get32(e + 56);
        // Attributes of 0 become kNormal.
        f.attributes = attributes == 0 ? attr::kNormal : attributes;
        f.lastAccessTime = libraryTime(get64(e + 16));
        f.lastWriteTime = libraryTime(get64(e + 24));
        const std::uint64_t created = get64(e + 8);
        // A creation time of none falls back to the last write time already mapped above.
        f.creationTime = (created == 0 || created == ~std::uint64_t{0}) ? f.lastWriteTime : created;
        // Directories report size 0 whatever their end-of-file field holds.
        const std::uint64_t length = (f.attributes & attr::kDirectory) ? 0 : get64(e + 40);
        f.sizeHigh = static_cast<std::uint32_t>(length >> 32);
        f.sizeLow = static_cast<std::uint32_t>(length);
        f.detailsLoaded = true;
        if (f.name == u".") {
            // The "." entry's file id at offset 96 names the folder itself; an id of 0 leaves self
            // unset. "." is still appended to entries like any other entry.
            const std::uint64_t id = get64(e + 96);
            if (id != 0) self = FileIdentity{volume, id, true};
        }
        entries.push_back(std::move(f));
        if (next == 0) break;
        at += next;
    }
    return true;
}

}  // namespace vellora::platform::posix::smb2
