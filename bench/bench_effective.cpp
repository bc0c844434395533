// Effective access against a plain build of the same folders: vellora-scan --effective PERSON
// and vellora-scan (the matrix) over each share given, run in pairs (which one goes first
// alternates), the median of the pairs' time ratios, the median processor times, and the
// directory queries --effective made. Prints figures; run inside the test domain with a ticket that
// may read the folders:
//
//   scripts/testlab run build/bench/bench_effective [ROUNDS] [PERSON] [\\server\share ...]
//
// Defaults: 5 rounds, the lab's nested person, the lab's tree and bench shares.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    std::string err;
    int status = -1;
};

double childCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Run timed(const std::string& args) {
    const std::string errFile = "/tmp/bench-effective.err";
    const double cpu0 = childCpu();
    const auto t0 = std::chrono::steady_clock::now();
    const int ws =
        std::system((quote(VELLORA_SCAN_BINARY) + " " + args + " >/dev/null 2>" + errFile).c_str());
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = childCpu() - cpu0;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    if (FILE* f = std::fopen(errFile.c_str(), "rb")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) r.err.append(buf, n);
        std::fclose(f);
    }
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string person = argc > 2 ? argv[2] : "carol";
    std::vector<std::string> shares;
    for (int i = 3; i < argc; ++i) shares.push_back(argv[i]);
    if (shares.empty()) shares = {"\\\\dc1.lab.vlab.test\\tree", "\\\\dc1.lab.vlab.test\\bench"};

    std::printf("%-32s %9s %9s %7s %9s %9s %8s\n", "share", "plain s", "effect s", "ratio",
                "plain cpu", "eff cpu", "queries");
    for (const auto& share : shares) {
        std::vector<double> plain, effective, ratios, plainCpu, effectiveCpu;
        std::string queries = "?";
        bool failed = false;
        for (int r = 0; r < rounds; ++r) {
            // In pairs, so that a busy machine slows both alike; the first of a pair alternates.
            const auto plainRun = [&] { return timed("--depth 0 " + quote(share)); };
            const auto effectiveRun = [&] {
                return timed("--verbose --depth 0 --effective " + quote(person) + " " +
                             quote(share));
            };
            Run p, e;
            if (r % 2 == 0) {
                p = plainRun();
                e = effectiveRun();
            } else {
                e = effectiveRun();
                p = plainRun();
            }
            // Status 1: folders that could not be read (a share's private folder), a share whose
            // permissions could not be read; both still give every row.
            failed = failed || p.status < 0 || p.status > 1 || e.status < 0 || e.status > 1;
            plain.push_back(p.seconds);
            effective.push_back(e.seconds);
            ratios.push_back(e.seconds / p.seconds);
            plainCpu.push_back(p.cpu);
            effectiveCpu.push_back(e.cpu);
            const auto at = e.err.find("directory queries: ");
            if (at != std::string::npos)
                queries = e.err.substr(at + 19, e.err.find('\n', at) - at - 19);
        }
        std::printf("%-32s %9.3f %9.3f %6.2fx %9.3f %9.3f %8s%s\n", share.c_str(), median(plain),
                    median(effective), median(ratios), median(plainCpu), median(effectiveCpu),
                    queries.c_str(), failed ? "  (a run failed)" : "");
    }
    return 0;
}
