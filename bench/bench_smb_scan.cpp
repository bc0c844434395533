// A whole build with its walk over the test domain's bench share: `vellora-scan --depth 0
// \\server\bench` (the real program, rows to /dev/null) against a minimal libsmbclient loop of our
// own in the same run (readdirplus2 over every folder, one numeric descriptor read per folder),
// and, for scale, the same loop reading the named descriptor too for every folder (what a build
// without its per-build name cache would pay).
//
//   scripts/testlab run bench_smb_scan [VELLORA_SCAN_BINARY]
//
// Runs inside the test domain's namespace, which names the lab's fixture file in
// VELLORA_LAB_FIXTURE and holds the test user's Kerberos ticket.
#include <libsmbclient.h>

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

// The plain KEY=value lines of the fixture (no quoting or expansion needed for the keys read here).
std::map<std::string, std::string> readFixture(const char* file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        value = value.substr(0, value.find_first_of(" \t#"));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'')) value = value.substr(1, value.size() - 2);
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

}  // namespace

int main(int argc, char** argv) {
    const char* fixtureFile = std::getenv("VELLORA_LAB_FIXTURE");
    if (!fixtureFile || !*fixtureFile) {
        std::fprintf(stderr, "run inside the test domain: scripts/testlab run %s\n", argv[0]);
        return 1;
    }
    auto fixture = readFixture(fixtureFile);
    const std::string host = fixture["LAB_DC_HOST"], share = fixture["LAB_BENCH_SHARE"];
    labUser = fixture["LAB_USER"];
    const std::string binary = argc > 1 ? argv[1] : vellora::bench::defaultBinary();
    const std::string url = "smb://" + host + "/" + share;
    const std::string unc = "\\\\" + host + "\\" + share;
    const long long groups = std::atoll(fixture["LAB_BENCH_GROUPS"].c_str());
    const long long perGroup = std::atoll(fixture["LAB_BENCH_PER_GROUP"].c_str());
    // A depth-0 build reads the share and everything two levels below it and deeper.
    const long long buildFolders = 1 + groups * perGroup;

    SMBCCTX* ctx = makeContext();
    if (!ctx) {
        std::fprintf(stderr, "no SMB context\n");
        return 1;
    }
    LoopCounts warm;
    loop(ctx, url, false, warm);
    int status = vellora::bench::runScan(binary, unc).status;
    if (status != 0 || warm.failures != 0) {
        std::fprintf(stderr, "warm-up failed: vellora-scan status %d, %lld loop failures\n", status,
                     warm.failures);
        return 1;
    }

    double bestLoop = 1e9, bestNamed = 1e9, bestScan = 1e9;
    LoopCounts counts;
    for (int run = 0; run < 3; ++run) {
        LoopCounts n;
        auto t0 = Clock::now();
        loop(ctx, url, false, n);
        bestLoop = std::min(bestLoop, since(t0));
        counts = n;
        LoopCounts m;
        t0 = Clock::now();
        loop(ctx, url, true, m);
        bestNamed = std::min(bestNamed, since(t0));
        const vellora::bench::ScanRun scan = vellora::bench::runScan(binary, unc);
        bestScan = std::min(bestScan, scan.seconds);
        status = scan.status;
    }
    smbc_free_context(ctx, 1);

    const double loopRate = counts.folders / bestLoop, scanRate = buildFolders / bestScan;
    std::printf("share: %s, %lld folders (fixture: %s)\n", unc.c_str(), counts.folders,
                fixture["LAB_BENCH_FOLDERS"].c_str());
    std::printf("readdirplus2 + numeric descriptor loop   : %.3f s  %6.0f folders/s\n", bestLoop,
                loopRate);
    std::printf("same loop, named descriptor every folder : %.3f s  %6.0f folders/s (no name cache)\n",
                bestNamed, counts.folders / bestNamed);
    std::printf("vellora-scan --depth 0                   : %.3f s  %6.0f folders/s (%lld folders "
                "read, status %d)\n",
                bestScan, scanRate, buildFolders, status);
    std::printf("vellora-scan / loop                      : %.2fx the loop's speed (aim: 0.8x or "
                "better)\n",
                scanRate / loopRate);
    return 0;
}
