// Effective access against a plain build of the same folders: vellora-scan --effective PERSON
// and vellora-scan (the matrix) over each share given, timed in turn, and the directory queries
// --effective made. Prints figures; run inside the test domain with a ticket that may read the
// folders:
//
//   scripts/testlab run build/bench/bench_effective [ROUNDS] [PERSON] [\\server\share ...]
//
// Defaults: 5 rounds, the lab's nested person, the lab's tree and bench shares.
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
    std::string err;
    int status = -1;
};

Run timed(const std::string& args) {
    const std::string errFile = "/tmp/bench-effective.err";
    const auto t0 = std::chrono::steady_clock::now();
    const int ws =
        std::system((quote(VELLORA_SCAN_BINARY) + " " + args + " >/dev/null 2>" + errFile).c_str());
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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

    std::printf("%-32s %10s %10s %7s %9s\n", "share", "plain s", "effective", "ratio", "queries");
    for (const auto& share : shares) {
        std::vector<double> plain, effective;
        std::string queries = "?";
        for (int r = 0; r < rounds; ++r) {
            // In turn, so that a busy machine slows both alike.
            plain.push_back(timed("--depth 0 " + quote(share)).seconds);
            const Run e =
                timed("--verbose --depth 0 --effective " + quote(person) + " " + quote(share));
            effective.push_back(e.seconds);
            const auto at = e.err.find("directory queries: ");
            if (at != std::string::npos)
                queries = e.err.substr(at + 19, e.err.find('\n', at) - at - 19);
        }
        const double p = median(plain), e = median(effective);
        std::printf("%-32s %10.3f %10.3f %6.2fx %9s\n", share.c_str(), p, e, e / p,
                    queries.c_str());
    }
    return 0;
}
