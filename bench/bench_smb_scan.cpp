// A whole build with its walk over the test domain's bench share: `vellora-scan --depth 0
// \\server\bench` (the real program, rows to /dev/null) against a minimal sequential libsmbclient
// loop of our own in the same run (readdirplus2 over every folder, one numeric descriptor read per
// folder), once by the domain controller's own name (loopback) and once by its slow name, whose
// connections pass through the test domain's latency relay (scripts/testlab up --latency MS), as
// a network's round trips would; there also the speed against the number of read-ahead threads.
// For scale, the loop reading the named descriptor too for every folder (what a build without its
// per-build name cache would pay). Figures are medians of several runs taken in turns.
//
// Through the relay, its counters (scripts/testlab.d/latency_relay.cpp) say what a build costs
// per folder: SMB2 requests by command and round trips, and where a round trip's time went. The
// loop through the relay against the loop by the loopback name, in alternating pairs, gives the
// relay's own cost per round trip (at 0 ms added: what the relay adds; at 2 ms: the latency).
//
//   scripts/testlab up --latency 2
//   scripts/testlab run bench_smb_scan [VELLORA_SCAN_BINARY [RUNS]]
//
// Runs inside the test domain's namespace, which names the lab's fixture file in
// VELLORA_LAB_FIXTURE and its folder in VELLORA_LAB_DIR, and holds the test user's Kerberos
// ticket.
#include <libsmbclient.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using vellora::bench::Clock;
using vellora::bench::since;

// The KEY=value lines of the fixture; ${KEY} in a double-quoted or bare value is an earlier key's
// value (host names are written as "dc1.${LAB_DNS_DOMAIN}").
std::map<std::string, std::string> readFixture(const char* file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        const bool literal = !value.empty() && value[0] == '\'';
        if (!value.empty() && (value[0] == '"' || literal))
            value = value.substr(1, value.find(value[0], 1) - 1);
        else
            value = value.substr(0, value.find_first_of(" \t#"));
        for (std::size_t at; !literal && (at = value.find("${")) != std::string::npos;) {
            const std::size_t close = value.find('}', at);
            if (close == std::string::npos) break;
            value.replace(at, close + 1 - at, out[value.substr(at + 2, close - at - 2)]);
        }
        out[line.substr(0, eq)] = value;
    }
    return out;
}

std::string labUser;

void credentials(SMBCCTX*, const char*, const char*, char*, int, char* user, int userLen,
                 char* pass, int) {
    if (pass) pass[0] = '\0';
    if (user && userLen > 0 && user[0] == '\0') {
        std::strncpy(user, labUser.c_str(), static_cast<std::size_t>(userLen) - 1);
        user[userLen - 1] = '\0';
    }
}

SMBCCTX* makeContext() {
    SMBCCTX* ctx = smbc_new_context();
    if (!ctx) return nullptr;
    smbc_setDebug(ctx, 0);
    smbc_setOptionUseKerberos(ctx, 1);
    smbc_setOptionFallbackAfterKerberos(ctx, 0);
    smbc_setOptionUseCCache(ctx, 1);
    smbc_setOptionNoAutoAnonymousLogin(ctx, 1);
    smbc_setFunctionAuthDataWithContext(ctx, credentials);
    if (!smbc_init_context(ctx)) {
        smbc_free_context(ctx, 0);
        return nullptr;
    }
    return ctx;
}

double relayLatencyMs = 0;
std::string relayLatencyText;

struct LoopCounts {
    long long folders = 0, failures = 0;
};

bool readDescriptor(SMBCCTX* ctx, const std::string& url, const char* name) {
    static std::vector<char> buf(64 * 1024);
    return smbc_getFunctionGetxattr(ctx)(ctx, url.c_str(), name, buf.data(), buf.size() - 1) >= 0;
}

// Every folder below url that is neither hidden nor system: its descriptor, then its subfolders.
void loop(SMBCCTX* ctx, const std::string& url, bool named, LoopCounts& n) {
    ++n.folders;
    if (!readDescriptor(ctx, url, "system.nt_sec_desc.*")) ++n.failures;
    if (named && !readDescriptor(ctx, url, "system.nt_sec_desc.*+")) ++n.failures;
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
    if (!dir) {
        ++n.failures;
        return;
    }
    std::vector<std::string> subfolders;
    struct stat st;
    while (const libsmb_file_info* e = smbc_getFunctionReaddirPlus2(ctx)(ctx, dir, &st)) {
        if (!(e->attrs & 0x10) || (e->attrs & 0x06)) continue;
        if (!std::strcmp(e->name, ".") || !std::strcmp(e->name, "..")) continue;
        subfolders.emplace_back(e->name);
    }
    smbc_getFunctionClosedir(ctx)(ctx, dir);
    for (const auto& s : subfolders) loop(ctx, url + "/" + s, named, n);
}

// The relay's counters ("name value" lines from its Unix socket); empty when it cannot be read.
using Counters = std::map<std::string, long long>;
std::string relaySocket;

Counters readCounters() {
    Counters out;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (relaySocket.empty() || relaySocket.size() >= sizeof addr.sun_path) return out;
    std::strcpy(addr.sun_path, relaySocket.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return out;
    std::string text;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, buf + n);
    }
    close(fd);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        const std::size_t space = line.find(' ');
        if (space != std::string::npos)
            out[line.substr(0, space)] = std::atoll(line.c_str() + space + 1);
        at = end + 1;
    }
    return out;
}

Counters operator-(Counters after, const Counters& before) {
    for (auto& [name, value] : after) {
        auto it = before.find(name);
        if (it != before.end() && name != "late_max_us") value -= it->second;
    }
    return after;
}

// What one build cost through the relay, per folder.
void printCosts(const Counters& c, long long folders) {
    if (c.empty()) return;
    auto get = [&c](const std::string& name) {
        auto it = c.find(name);
        return it == c.end() ? 0LL : it->second;
    };
    const double f = static_cast<double>(folders);
    const long long trips = get("round_trips");
    std::printf(
        "    per folder: %.2f requests, %.2f round trips (%lld requests, %lld connections)\n",
        get("requests") / f, trips / f, get("requests"), get("connections"));
    std::string byCommand;
    for (const auto& [name, value] : c) {
        if (name.rfind("request.", 0) != 0 || value == 0) continue;
        char item[96];
        std::snprintf(item, sizeof item, "%s%s %.3f", byCommand.empty() ? "" : ", ",
                      name.c_str() + 8, value / f);
        byCommand += item;
    }
    std::printf("    requests per folder by command: %s\n", byCommand.c_str());
    if (trips > 0)
        std::printf(
            "    per round trip besides the delays: server %.3f ms, relay lateness %.3f ms a "
            "chunk (max %.1f ms)\n",
            get("server_us") / 1000.0 / trips,
            get("late_us") / 1000.0 / std::max(1LL, get("requests") + get("responses")),
            get("late_max_us") / 1000.0);
}

}  // namespace

struct Figures {
    std::vector<double> seconds;
    double median() const { return vellora::bench::median(seconds); }
    std::string runs() const {
        std::string out;
        for (double v : seconds) out += (out.empty() ? "" : " ") + std::to_string(v).substr(0, 6);
        return out;
    }
};

// The loop and the program over one host's bench share; false when either failed.
bool measureHost(SMBCCTX* ctx, const std::string& binary, const std::string& host,
                 const std::string& share, const std::string& what, long long buildFolders,
                 int rounds, bool named, bool workerTable, bool relayed) {
    const std::string url = "smb://" + host + "/" + share;
    const std::string unc = "\\\\" + host + "\\" + share;
    LoopCounts warm;
    loop(ctx, url, false, warm);
    const int status = vellora::bench::runScan(binary, unc).status;
    if (status != 0 || warm.failures != 0) {
        std::fprintf(stderr, "%s: warm-up failed: vellora-scan status %d, %lld loop failures\n",
                     unc.c_str(), status, warm.failures);
        return false;
    }
    Figures loopTimes, namedTimes, scanTimes, scanCpu;
    LoopCounts counts;
    Counters scanCost;
    for (int run = 0; run < rounds; ++run) {
        LoopCounts n;
        auto t0 = Clock::now();
        loop(ctx, url, false, n);
        loopTimes.seconds.push_back(since(t0));
        counts = n;
        if (named) {
            LoopCounts m;
            t0 = Clock::now();
            loop(ctx, url, true, m);
            namedTimes.seconds.push_back(since(t0));
        }
        const Counters before = relayed ? readCounters() : Counters{};
        const auto scan = vellora::bench::runScan(binary, unc);
        if (relayed) scanCost = readCounters() - before;
        scanTimes.seconds.push_back(scan.seconds);
        scanCpu.seconds.push_back(scan.cpuSeconds);
    }
    std::printf("%s: %s, %lld folders\n", what.c_str(), unc.c_str(), counts.folders);
    std::printf(
        "  readdirplus2 + numeric descriptor loop   : %8.3f s  %6.0f folders/s  (runs %s)\n",
        loopTimes.median(), counts.folders / loopTimes.median(), loopTimes.runs().c_str());
    if (named)
        std::printf(
            "  same loop, named descriptor every folder : %8.3f s  %6.0f folders/s (no name "
            "cache)\n",
            namedTimes.median(), counts.folders / namedTimes.median());
    std::printf(
        "  vellora-scan --depth 0                   : %8.3f s  %6.0f folders/s  (%lld folders "
        "read; runs %s)\n",
        scanTimes.median(), buildFolders / scanTimes.median(), buildFolders,
        scanTimes.runs().c_str());
    std::printf("  vellora-scan processor time              : %8.3f s\n", scanCpu.median());
    std::printf("  vellora-scan speed / the loop's          : %.2fx\n",
                (buildFolders / scanTimes.median()) / (counts.folders / loopTimes.median()));
    if (relayed) {
        std::printf("  vellora-scan through the relay, its last run:\n");
        printCosts(scanCost, buildFolders);
    }
    if (workerTable) {
        std::printf(
            "  read-ahead threads (--readers N), one run each, its output against the "
            "one-at-a-time build's:\n");
        std::uint64_t sequential = 0;
        for (int readers : {0, 1, 2, 4, 8, 16}) {
            const Counters before = relayed ? readCounters() : Counters{};
            const auto r =
                vellora::bench::runScan(binary, unc, true, {"--readers", std::to_string(readers)});
            const Counters cost = relayed ? readCounters() - before : Counters{};
            if (readers == 0) sequential = r.outputHash;
            std::printf("    %2d: %8.3f s  %5.2fx the loop's speed  %lld rows%s\n", readers,
                        r.seconds,
                        (buildFolders / r.seconds) / (counts.folders / loopTimes.median()), r.rows,
                        readers == 0                 ? "  (one folder at a time)"
                        : r.outputHash == sequential ? "  byte for byte the same"
                                                     : "  DIFFERENT OUTPUT");
            if (!cost.empty() && relayLatencyMs > 0) {
                const double trips = static_cast<double>(cost.at("round_trips"));
                // A round trip lasts both delays and the server's answer: their sum over the
                // build's time is how many were under way at once, on average.
                const double busy =
                    trips * 2 * relayLatencyMs / 1000.0 + cost.at("server_us") / 1e6;
                std::printf(
                    "        %.2f requests and %.2f round trips a folder; %.2f round trips' "
                    "time a folder (%s ms each way); %.1f under way at once on average\n",
                    cost.at("requests") / static_cast<double>(buildFolders),
                    trips / static_cast<double>(buildFolders),
                    r.seconds / static_cast<double>(buildFolders) / (2 * relayLatencyMs / 1000.0),
                    relayLatencyText.c_str(), busy / r.seconds);
            }
        }
    }
    return true;
}

// The bare loop by the slow name (through the relay) and by the loopback name, in alternating
// pairs (which goes first alternates too); the median of the pairs' ratios, and the time the relay
// added per round trip of the loop.
bool relayCost(SMBCCTX* ctx, const std::string& slowHost, const std::string& directHost,
               const std::string& share, int rounds) {
    const std::string slow = "smb://" + slowHost + "/" + share;
    const std::string direct = "smb://" + directHost + "/" + share;
    std::vector<double> ratios, added, slowTimes, directTimes;
    long long trips = 0;
    for (int pair = 0; pair < rounds; ++pair) {
        double ts = 0, td = 0;
        for (int leg = 0; leg < 2; ++leg) {
            const bool throughRelay = (leg == 0) == (pair % 2 == 0);
            LoopCounts n;
            const Counters before = throughRelay ? readCounters() : Counters{};
            const auto t0 = Clock::now();
            loop(ctx, throughRelay ? slow : direct, false, n);
            const double t = since(t0);
            if (n.failures != 0) {
                std::fprintf(stderr, "the loop failed %lld times\n", n.failures);
                return false;
            }
            if (throughRelay) {
                ts = t;
                const Counters cost = readCounters() - before;
                auto it = cost.find("round_trips");
                trips = it == cost.end() ? 0 : it->second;
            } else {
                td = t;
            }
        }
        slowTimes.push_back(ts);
        directTimes.push_back(td);
        ratios.push_back(ts / td);
        if (trips > 0) added.push_back((ts - td) / static_cast<double>(trips) * 1e6);
    }
    std::printf(
        "the bare loop through the relay (%s ms each way) against the loopback name, %d "
        "alternating pairs:\n",
        relayLatencyText.c_str(), rounds);
    std::printf(
        "  through the relay %.3f s, loopback %.3f s (medians); ratio %.3f (median of the "
        "pairs' ratios)\n",
        vellora::bench::median(slowTimes), vellora::bench::median(directTimes),
        vellora::bench::median(ratios));
    if (!added.empty())
        std::printf(
            "  %lld round trips a loop; the relay path adds %.0f us a round trip "
            "(median; the delays alone: %.0f us)\n",
            trips, vellora::bench::median(added), 2 * relayLatencyMs * 1000);
    return true;
}

int main(int argc, char** argv) {
    const char* fixtureFile = std::getenv("VELLORA_LAB_FIXTURE");
    if (!fixtureFile || !*fixtureFile) {
        std::fprintf(stderr, "run inside the test domain: scripts/testlab run %s\n", argv[0]);
        return 1;
    }
    auto fixture = readFixture(fixtureFile);
    const std::string share = fixture["LAB_BENCH_SHARE"];
    labUser = fixture["LAB_USER"];
    const std::string binary = argc > 1 ? argv[1] : vellora::bench::defaultBinary();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const long long groups = std::atoll(fixture["LAB_BENCH_GROUPS"].c_str());
    const long long perGroup = std::atoll(fixture["LAB_BENCH_PER_GROUP"].c_str());
    // A depth-0 build reads the share and everything below it.
    const long long buildFolders = 1 + groups + groups * perGroup;
    // The relay's latency, when it runs.
    std::string latency;
    if (const char* lab = std::getenv("VELLORA_LAB_DIR")) {
        std::getline(std::ifstream(std::string(lab) + "/slow/latency"), latency);
        relaySocket = std::string(lab) + "/slow/run/relay.sock";
    }
    relayLatencyText = latency;
    relayLatencyMs = std::atof(latency.c_str());

    SMBCCTX* ctx = makeContext();
    if (!ctx) {
        std::fprintf(stderr, "no SMB context\n");
        return 1;
    }
    bool ok = measureHost(ctx, binary, fixture["LAB_DC_HOST"], share, "loopback (no added latency)",
                          buildFolders, rounds, true, latency.empty(), false);
    if (!latency.empty()) {
        ok = measureHost(ctx, binary, fixture["LAB_SLOW_HOST"], share,
                         "through the latency relay (" + latency + " ms each way)", buildFolders,
                         rounds, false, true, true) &&
             ok;
        // With no delay added, what is left is the relay's own cost.
        if (relayLatencyMs == 0)
            ok = relayCost(ctx, fixture["LAB_SLOW_HOST"], fixture["LAB_DC_HOST"], share,
                           std::max(rounds, 7)) &&
                 ok;
    } else {
        std::printf("(the latency relay does not run: scripts/testlab up --latency MS)\n");
    }
    smbc_free_context(ctx, 1);
    return ok ? 0 : 1;
}
