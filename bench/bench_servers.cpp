// A build over many servers against the same servers read one by one: vellora-scan --servers
// over every server of a list, against the sum of vellora-scan --servers over each server alone
// (one after another), in pairs whose order alternates; the median of the pairs' time ratios and
// the processor times. Also, once, the one build with --server-readers 0 (one server after
// another in one process), whose rows must be the very bytes of the parallel build's. Prints
// figures; run inside the test domain, with the far names' relays started:
//
//   scripts/testlab far up 1 2 3 4 5
//   scripts/testlab run build/bench/bench_servers [ROUNDS] [DEPTH] [SERVER ...]
//
// Defaults: 3 rounds, depth 1, the lab's DC and file server and far01..far20.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Run {
    double seconds = 0;
    double cpu = 0;  // user and system time of the program
    int status = -1;
};

double childCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Run timed(const std::string& args, const std::string& out) {
    const double cpu0 = childCpu();
    const auto t0 = std::chrono::steady_clock::now();
    const int ws = std::system(
        (quote(VELLORA_SCAN_BINARY) + " " + args + " >" + out + " 2>/dev/null").c_str());
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = childCpu() - cpu0;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return r;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeList(const std::string& path, const std::vector<std::string>& servers) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& s : servers) out << s << "\n";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Status 1: folders that could not be read or listed (a private folder, a printer share); every
// row is still there.
bool ok(const Run& r) {
    return r.status == 0 || r.status == 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int depth = argc > 2 ? std::atoi(argv[2]) : 1;
    std::vector<std::string> servers;
    for (int i = 3; i < argc; ++i) servers.push_back(argv[i]);
    if (servers.empty()) {
        servers = {"dc1.lab.vlab.test", "files1.lab.vlab.test"};
        for (int i = 1; i <= 20; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "far%02d.lab.vlab.test", i);
            servers.push_back(name);
        }
    }
    const std::string dir = "/tmp/bench-servers";
    std::system(("mkdir -p " + dir).c_str());
    const std::string all = dir + "/all.txt";
    writeList(all, servers);
    const std::string common = "--depth " + std::to_string(depth) + " --servers ";

    std::vector<double> together, oneByOne, ratios, togetherCpu, oneByOneCpu, serialTimes,
        serialRatios, serialCpu;
    bool failed = false, same = true;
    for (int r = 0; r < rounds; ++r) {
        const auto togetherRun = [&] { return timed(common + quote(all), dir + "/together.out"); };
        const auto oneByOneRun = [&] {
            Run sum;
            sum.status = 0;
            for (std::size_t i = 0; i < servers.size(); ++i) {
                const std::string one = dir + "/one" + std::to_string(i) + ".txt";
                writeList(one, {servers[i]});
                const Run s = timed(common + quote(one), dir + "/one.out");
                sum.seconds += s.seconds;
                sum.cpu += s.cpu;
                if (!ok(s)) sum.status = s.status;
            }
            return sum;
        };
        // In pairs, so that a busy machine slows both alike; the first of a pair alternates.
        Run t, o;
        if (r % 2 == 0) {
            t = togetherRun();
            o = oneByOneRun();
        } else {
            o = oneByOneRun();
            t = togetherRun();
        }
        // The same build one server after another, once: its rows, and what one process gains.
        if (r == 0) {
            const Run s = timed("--server-readers 0 " + common + quote(all), dir + "/serial.out");
            failed = failed || !ok(s);
            same = readAll(dir + "/together.out") == readAll(dir + "/serial.out");
            serialTimes.push_back(s.seconds);
            serialRatios.push_back(t.seconds / s.seconds);
            serialCpu.push_back(s.cpu);
        }
        failed = failed || !ok(t) || !ok(o);
        together.push_back(t.seconds);
        oneByOne.push_back(o.seconds);
        ratios.push_back(t.seconds / o.seconds);
        togetherCpu.push_back(t.cpu);
        oneByOneCpu.push_back(o.cpu);
        std::printf(
            "round %d: together %.2f s (cpu %.2f s), one by one %.2f s (cpu %.2f s): %.2fx\n",
            r + 1, t.seconds, t.cpu, o.seconds, o.cpu, t.seconds / o.seconds);
        std::fflush(stdout);
    }
    std::printf("%zu servers, depth %d, %d rounds (medians)\n", servers.size(), depth, rounds);
    std::printf("  --servers, all at once       %8.2f s  cpu %6.2f s\n", median(together),
                median(togetherCpu));
    std::printf("  each server alone, summed    %8.2f s  cpu %6.2f s  ratio %.2fx\n",
                median(oneByOne), median(oneByOneCpu), median(ratios));
    std::printf("  --server-readers 0 (once)    %8.2f s  cpu %6.2f s  ratio %.2fx\n",
                median(serialTimes), median(serialCpu), median(serialRatios));
    std::printf("  rows of --server-readers 0: %s%s\n", same ? "byte-identical" : "DIFFERENT",
                failed ? "  (a run failed)" : "");
    return failed || !same ? 1 : 0;
}
