// The test domain's latency relay: a TCP relay from LISTEN:445 to TARGET:445 that holds every chunk
// it passes for DELAY_MS in each direction, without limiting bandwidth (chunks do not wait for each
// other). SIGUSR1 drops every connection at once, as a server that resets its clients. Forks into
// the background once it listens.
//
//   latency_relay LISTEN TARGET DELAY_MS PIDFILE [COUNTERS_SOCKET]
//
// One epoll loop: a chunk read at time t is due at t + DELAY_MS, and one timer (the earliest due
// chunk of all connections) wakes the loop; nothing sleeps or waits per chunk.
//
// It also counts what passes: connections, SMB2 messages by command in each direction (each
// message of a compound counted on its own), and round trips (a client's send that follows an
// answer of the server on its connection). Whoever connects to COUNTERS_SOCKET (a Unix socket)
// reads the counters as text lines "name value" and the connection ends.
//
// Built by scripts/testlab with the system compiler: the lab needs no build tree of the project.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPort = 445;
// A direction stops reading while this much waits to be delivered: memory stays bounded when a
// receiver is slower than its sender.
constexpr std::size_t kHeldLimit = 8u << 20;
constexpr std::size_t kChunk = 1u << 16;

std::uint64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "latency_relay: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// SMB2 command names, by their number in the header.
constexpr std::array<const char*, 19> kCommandNames = {
    "negotiate",     "session_setup", "logoff",   "tree_connect", "tree_disconnect",
    "create",        "close",         "flush",    "read",         "write",
    "lock",          "ioctl",         "cancel",   "echo",         "query_directory",
    "change_notify", "query_info",    "set_info", "oplock_break"};

struct Counters {
    std::uint64_t connections = 0;
    std::uint64_t roundTrips = 0;
    // Where a round trip's time goes besides the delays: the server answering, the client taking
    // an answer to its next request (or idle), and the relay passing chunks on after they fell due.
    std::uint64_t serverNs = 0, clientNs = 0, lateNs = 0, lateMaxNs = 0;
    std::uint64_t bytes[2] = {0, 0};
    // Per direction (0: client to server, 1: server to client).
    std::array<std::uint64_t, kCommandNames.size()> commands[2] = {};
    std::uint64_t encrypted[2] = {0, 0};   // SMB3 transform: the command is not visible
    std::uint64_t other[2] = {0, 0};       // SMB1, compressed, unknown commands
    std::uint64_t keepAlives[2] = {0, 0};  // NetBIOS session keep-alives

    std::string text() const {
        std::string out;
        auto line = [&out](const std::string& name, std::uint64_t v) {
            out += name + " " + std::to_string(v) + "\n";
        };
        line("connections", connections);
        line("round_trips", roundTrips);
        line("server_us", serverNs / 1000);
        line("client_us", clientNs / 1000);
        line("late_us", lateNs / 1000);
        line("late_max_us", lateMaxNs / 1000);
        const char* dir[2] = {"request", "response"};
        for (int d = 0; d < 2; ++d) {
            line(std::string(dir[d]) + "_bytes", bytes[d]);
            std::uint64_t total = encrypted[d] + other[d];
            for (std::size_t c = 0; c < kCommandNames.size(); ++c) {
                total += commands[d][c];
                line(std::string(dir[d]) + "." + kCommandNames[c], commands[d][c]);
            }
            line(std::string(dir[d]) + ".encrypted", encrypted[d]);
            line(std::string(dir[d]) + ".other", other[d]);
            line(std::string(dir[d]) + ".keep_alive", keepAlives[d]);
            line(std::string(dir[d]) + "s", total);
        }
        return out;
    }
};

Counters counters;

// Follows the NetBIOS framing of one direction's byte stream (4-byte header: type, 24-bit length)
// and counts the SMB2 messages of each frame from its first bytes.
class FrameCounter {
  public:
    explicit FrameCounter(int direction) : direction_(direction) {}

    void feed(const unsigned char* p, std::size_t n) {
        while (n > 0) {
            if (remaining_ == 0) {
                // Collecting a frame's NetBIOS header.
                header_[have_++] = *p++;
                --n;
                if (have_ < 4) continue;
                have_ = 0;
                remaining_ =
                    (std::size_t{header_[1]} << 16) | (std::size_t{header_[2]} << 8) | header_[3];
                if (header_[0] == 0x85) ++counters.keepAlives[direction_];
                body_.clear();
                inFrame_ = header_[0] == 0x00;
                offset_ = 0;
                nextAt_ = 0;
                continue;
            }
            const std::size_t take = std::min(n, remaining_);
            if (inFrame_) scan(p, take);
            offset_ += take;
            remaining_ -= take;
            p += take;
            n -= take;
        }
    }

  private:
    static constexpr std::size_t kHeader = 24;  // up to NextCommand: all that is looked at

    // Looks at the frame's body bytes [offset_, offset_ + n): each message header of a compound
    // starts at nextAt_ (NextCommand chains them).
    void scan(const unsigned char* p, std::size_t n) {
        const std::size_t end = offset_ + n;
        while (inFrame_) {
            const std::size_t at = nextAt_ + body_.size();
            if (at >= end) return;
            const std::size_t take = std::min(kHeader - body_.size(), end - at);
            body_.insert(body_.end(), p + (at - offset_), p + (at - offset_) + take);
            if (body_.size() < kHeader) return;  // the rest comes with the next chunk
            const unsigned char* h = body_.data();
            if (h[0] == 0xFE && h[1] == 'S' && h[2] == 'M' && h[3] == 'B') {
                const unsigned command = h[12] | (h[13] << 8);
                if (command < kCommandNames.size())
                    ++counters.commands[direction_][command];
                else
                    ++counters.other[direction_];
                const std::uint32_t next = h[20] | (h[21] << 8) | (h[22] << 16) |
                                           (static_cast<std::uint32_t>(h[23]) << 24);
                body_.clear();
                // A message is at least its 64-byte header; anything shorter is not followed.
                if (next < 64) inFrame_ = false;
                nextAt_ += next;
            } else {
                if (h[0] == 0xFD && h[1] == 'S' && h[2] == 'M' && h[3] == 'B')
                    ++counters.encrypted[direction_];
                else
                    ++counters.other[direction_];
                inFrame_ = false;
            }
        }
    }

    int direction_;
    unsigned char header_[4] = {};
    std::size_t have_ = 0;
    std::size_t remaining_ = 0;
    bool inFrame_ = false;
    std::size_t offset_ = 0;  // bytes of the frame's body seen so far
    std::size_t nextAt_ = 0;  // where the next message header of the frame starts
    std::vector<unsigned char> body_;
};

struct Chunk {
    std::uint64_t due;
    std::string data;  // empty: the sender's end of stream
};

struct Connection;

// One direction of a connection: what was read from `from`, held until due, then written to `to`.
struct Pipe {
    int direction = 0;
    std::deque<Chunk> held;
    std::size_t heldBytes = 0;
    std::deque<std::string> out;  // due, not yet written
    std::size_t outSent = 0;      // of out.front()
    bool readEnded = false;
    bool eofDue = false;  // the end of stream reached out: shut the writing side once empty
    bool shutDone = false;
    FrameCounter frames{0};
};

struct Connection {
    std::uint64_t id = 0;
    int client = -1;
    int server = -1;
    bool connected = false;
    bool answered = true;        // the server sent something since the client's last send
    std::uint64_t flightAt = 0;  // when the client's last send began (read by the relay)
    std::uint64_t answerAt = 0;  // when the server's last answer chunk was read
    std::uint32_t interest[2] = {0, EPOLLOUT};  // what epoll reports, per socket
    Pipe up, down;                              // up: client to server; down: server to client
};

int epfd = -1;
std::map<std::uint64_t, std::unique_ptr<Connection>> connections;
std::uint64_t nextId = 1;
std::uint64_t delayNs = 0;
// Every chunk, in the order it falls due (one delay for all, so reading order is due order).
std::deque<std::pair<std::uint64_t, std::uint64_t>> dueQueue;  // due, connection id
int timerFd = -1;
bool timerArmed = false;
std::uint64_t timerAt = 0;

// epoll data: the connection id and which socket, packed.
std::uint64_t tag(std::uint64_t id, int which) {
    return (id << 2) | static_cast<std::uint64_t>(which);
}
constexpr int kTagClient = 0, kTagServer = 1, kTagSpecial = 2;
constexpr std::uint64_t kListener = 1, kTimer = 2, kSignals = 3, kCounters = 4;

int fdOf(const Connection& c, int which) {
    return which == kTagClient ? c.client : c.server;
}

void armTimer() {
    if (dueQueue.empty()) return;
    const std::uint64_t at = dueQueue.front().first;
    if (timerArmed && timerAt <= at) return;
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(at / 1000000000u);
    spec.it_value.tv_nsec = static_cast<long>(at % 1000000000u);
    if (at == 0) spec.it_value.tv_nsec = 1;
    timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
    timerArmed = true;
    timerAt = at;
}

void closeConnection(Connection& c) {
    if (c.client >= 0) close(c.client);
    if (c.server >= 0) close(c.server);
    connections.erase(c.id);
}

// What epoll should report for one socket: reading once the server is connected and while its
// direction may hold more, writing while the other direction has output waiting (or, on the
// server's socket, while the connect is under way).
void updateInterest(Connection& c, int which) {
    const int fd = fdOf(c, which);
    Pipe& reading = which == kTagClient ? c.up : c.down;
    Pipe& writing = which == kTagClient ? c.down : c.up;
    std::uint32_t events = 0;
    if (c.connected && !reading.readEnded && reading.heldBytes < kHeldLimit) events |= EPOLLIN;
    if (!writing.out.empty() || (which == kTagServer && !c.connected)) events |= EPOLLOUT;
    if (c.interest[which] == events) return;
    c.interest[which] = events;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag(c.id, which);
    epoll_ctl(epfd, EPOLL_CTL_MOD, fd, &ev);
}

// Writes what is due; false when the connection ended (and is gone).
bool flush(Connection& c, Pipe& p) {
    const int fd = p.direction == 0 ? c.server : c.client;
    while (!p.out.empty()) {
        const std::string& front = p.out.front();
        const ssize_t n =
            send(fd, front.data() + p.outSent, front.size() - p.outSent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR) continue;
            closeConnection(c);
            return false;
        }
        p.outSent += static_cast<std::size_t>(n);
        if (p.outSent == front.size()) {
            p.out.pop_front();
            p.outSent = 0;
        }
    }
    if (p.out.empty() && p.eofDue && !p.shutDone) {
        shutdown(fd, SHUT_WR);
        p.shutDone = true;
        if (c.up.shutDone && c.down.shutDone) {
            closeConnection(c);
            return false;
        }
    }
    updateInterest(c, p.direction == 0 ? kTagServer : kTagClient);
    return true;
}

// Moves the pipe's chunks that are due by `now` into its output and writes them; false when the
// connection ended.
bool deliver(Connection& c, Pipe& p, std::uint64_t now) {
    bool moved = false;
    while (!p.held.empty() && p.held.front().due <= now) {
        Chunk& ch = p.held.front();
        if (ch.data.empty()) p.eofDue = true;
        if (ch.due != 0 && now > ch.due) {
            counters.lateNs += now - ch.due;
            counters.lateMaxNs = std::max(counters.lateMaxNs, now - ch.due);
        }
        p.heldBytes -= ch.data.size();
        if (!ch.data.empty()) p.out.push_back(std::move(ch.data));
        p.held.pop_front();
        moved = true;
    }
    if (!moved) return true;
    if (!flush(c, p)) return false;
    updateInterest(c, p.direction == 0 ? kTagClient : kTagServer);
    return true;
}

// Reads what the socket has; false when the connection ended.
bool readFrom(Connection& c, int which) {
    Pipe& p = which == kTagClient ? c.up : c.down;
    const int fd = fdOf(c, which);
    static char buf[kChunk];
    while (!p.readEnded && p.heldBytes < kHeldLimit) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR) continue;
            closeConnection(c);
            return false;
        }
        const std::uint64_t now = nowNs();
        const std::uint64_t due = delayNs == 0 ? 0 : now + delayNs;
        if (n == 0) {
            p.readEnded = true;
            p.held.push_back(Chunk{due, {}});
        } else {
            counters.bytes[p.direction] += static_cast<std::uint64_t>(n);
            p.frames.feed(reinterpret_cast<unsigned char*>(buf), static_cast<std::size_t>(n));
            if (p.direction == 0) {
                if (c.answered) {
                    ++counters.roundTrips;
                    if (c.answerAt != 0 && now > c.answerAt + delayNs)
                        counters.clientNs += now - c.answerAt - delayNs;
                    c.flightAt = now;
                }
                c.answered = false;
            } else {
                if (!c.answered && now > c.flightAt + delayNs)
                    counters.serverNs += now - c.flightAt - delayNs;
                c.answered = true;
                c.answerAt = now;
            }
            p.held.push_back(Chunk{due, std::string(buf, static_cast<std::size_t>(n))});
            p.heldBytes += static_cast<std::size_t>(n);
        }
        // Without a delay a chunk goes on at once, and the timer is never used.
        if (delayNs == 0) {
            if (!deliver(c, p, 0)) return false;
        } else {
            dueQueue.emplace_back(due, c.id);
        }
        // A short read took all there was: epoll reports the next (saves a read per message).
        if (n < static_cast<ssize_t>(sizeof buf)) break;
    }
    armTimer();
    updateInterest(c, which);
    return true;
}

// Passes on every chunk that is due.
void deliverDue() {
    std::uint64_t expirations;
    (void)!read(timerFd, &expirations, sizeof expirations);
    timerArmed = false;
    const std::uint64_t now = nowNs();
    while (!dueQueue.empty() && dueQueue.front().first <= now) {
        const std::uint64_t id = dueQueue.front().second;
        dueQueue.pop_front();
        auto it = connections.find(id);
        if (it == connections.end()) continue;
        Connection& c = *it->second;
        if (deliver(c, c.up, now)) deliver(c, c.down, now);
    }
    armTimer();
}

void accept1(int listener, const sockaddr_in& target) {
    while (true) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) return;
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (server < 0) {
            close(client);
            continue;
        }
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0 &&
            errno != EINPROGRESS) {
            close(client);
            close(server);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->id = nextId++;
        c->client = client;
        c->server = server;
        c->up.direction = 0;
        c->down.direction = 1;
        c->down.frames = FrameCounter(1);
        ++counters.connections;
        epoll_event ev{};
        ev.events = 0;
        ev.data.u64 = tag(c->id, kTagClient);
        epoll_ctl(epfd, EPOLL_CTL_ADD, client, &ev);
        ev.events = EPOLLOUT;
        ev.data.u64 = tag(c->id, kTagServer);
        epoll_ctl(epfd, EPOLL_CTL_ADD, server, &ev);
        connections.emplace(c->id, std::move(c));
    }
}

void dropAll() {
    for (auto& [id, c] : connections) {
        close(c->client);
        close(c->server);
    }
    connections.clear();
}

void serveCounters(int listener) {
    while (true) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const std::string text = counters.text();
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    }
}

void handle(Connection& c, int which, std::uint32_t events) {
    if (which == kTagServer && !c.connected) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.server, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0 || (events & (EPOLLERR | EPOLLHUP))) {
            closeConnection(c);  // the target refused: so is the client
            return;
        }
        c.connected = true;
        updateInterest(c, kTagClient);
        updateInterest(c, kTagServer);
        return;
    }
    Pipe& reading = which == kTagClient ? c.up : c.down;
    Pipe& writing = which == kTagClient ? c.down : c.up;
    if (events & EPOLLERR) {  // reset by its peer: both ends go, as they would on a network
        closeConnection(c);
        return;
    }
    if (events & EPOLLIN || (events & EPOLLHUP && !reading.readEnded)) {
        if (!readFrom(c, which)) return;
    }
    if (events & EPOLLOUT) {
        if (!flush(c, writing)) return;
    }
    if (events & EPOLLHUP && reading.readEnded && writing.shutDone) {
        // Closed both ways, with nothing left to read or write: epoll would report it forever.
        epoll_ctl(epfd, EPOLL_CTL_DEL, fdOf(c, which), nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: latency_relay LISTEN TARGET DELAY_MS PIDFILE [COUNTERS_SOCKET]\n");
        return 2;
    }
    char* end = nullptr;
    const double delayMs = std::strtod(argv[3], &end);
    if (!end || *end || delayMs < 0) {
        std::fprintf(stderr, "latency_relay: DELAY_MS must be a number of milliseconds\n");
        return 2;
    }
    delayNs = static_cast<std::uint64_t>(delayMs * 1e6);

    sockaddr_in listen{}, target{};
    listen.sin_family = target.sin_family = AF_INET;
    listen.sin_port = target.sin_port = htons(kPort);
    if (inet_pton(AF_INET, argv[1], &listen.sin_addr) != 1 ||
        inet_pton(AF_INET, argv[2], &target.sin_addr) != 1) {
        std::fprintf(stderr, "latency_relay: LISTEN and TARGET are IPv4 addresses\n");
        return 2;
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) fail("socket");
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, reinterpret_cast<sockaddr*>(&listen), sizeof listen) < 0) fail("bind");
    if (::listen(listener, 128) < 0) fail("listen");

    int countersFd = -1;
    if (argc == 6) {
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        if (std::strlen(argv[5]) >= sizeof un.sun_path) {
            std::fprintf(stderr, "latency_relay: the counters socket's path is too long\n");
            return 2;
        }
        std::strcpy(un.sun_path, argv[5]);
        unlink(argv[5]);
        countersFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (countersFd < 0 || bind(countersFd, reinterpret_cast<sockaddr*>(&un), sizeof un) < 0 ||
            ::listen(countersFd, 16) < 0)
            fail("counters socket");
    }

    // Blocked before the fork: a signal that comes early waits for the loop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const pid_t child = fork();
    if (child < 0) fail("fork");
    if (child > 0) _exit(0);
    setsid();
    // A network passes a packet on when it is due, whatever else the machine does: on a busy
    // machine an ordinary process wakes late, and each of its late wakes would be counted as the
    // network's latency. Where it is allowed, the relay runs under the real-time policy (it
    // sleeps between chunks, so it takes nothing from anyone); elsewhere it runs as it is.
    sched_param priority{};
    priority.sched_priority = 1;
    sched_setscheduler(0, SCHED_FIFO, &priority);
    {
        const std::string pid = std::to_string(getpid());
        FILE* f = std::fopen(argv[4], "w");
        if (!f) fail("pid file");
        std::fputs(pid.c_str(), f);
        std::fclose(f);
    }

    epfd = epoll_create1(EPOLL_CLOEXEC);
    timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const int signalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (epfd < 0 || timerFd < 0 || signalFd < 0) fail("epoll");
    auto add = [](int fd, std::uint64_t special) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = tag(special, kTagSpecial);
        epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
    };
    add(listener, kListener);
    add(timerFd, kTimer);
    add(signalFd, kSignals);
    if (countersFd >= 0) add(countersFd, kCounters);

    std::vector<epoll_event> events(256);
    while (true) {
        const int n = epoll_wait(epfd, events.data(), static_cast<int>(events.size()), -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("epoll_wait");
        }
        for (int i = 0; i < n; ++i) {
            const std::uint64_t data = events[i].data.u64;
            const int which = static_cast<int>(data & 3);
            const std::uint64_t id = data >> 2;
            if (which == kTagSpecial) {
                if (id == kListener) {
                    accept1(listener, target);
                } else if (id == kTimer) {
                    deliverDue();
                } else if (id == kSignals) {
                    signalfd_siginfo info;
                    while (read(signalFd, &info, sizeof info) == sizeof info) dropAll();
                } else if (id == kCounters) {
                    serveCounters(countersFd);
                }
                continue;
            }
            // Events of a connection that an earlier event of this round closed are stale.
            auto it = connections.find(id);
            if (it == connections.end()) continue;
            handle(*it->second, which, events[i].events);
        }
    }
}
