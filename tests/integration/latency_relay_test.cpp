// The test domain's latency relay counts what passes it (scripts/testlab.d/latency_relay.cpp):
// the benchmarks' requests and round trips per folder come from these counters, so they are
// checked here against what libsmbclient is known to send for one listing and one descriptor.
extern "C" {
#include <libsmbclient.h>
}
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lab_fixture.h"

namespace {

using Counters = std::map<std::string, long long>;

// The relay's counters, "name value" a line; empty when the socket does not answer.
Counters readCounters(const std::string& socketPath) {
    Counters out;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) return out;
    std::strcpy(addr.sun_path, socketPath.c_str());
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

long long delta(const Counters& after, const Counters& before, const std::string& name) {
    auto a = after.find(name), b = before.find(name);
    return (a == after.end() ? 0 : a->second) - (b == before.end() ? 0 : b->second);
}

// Kerberos: the ticket cache answers; the user name stays as libsmbclient filled it in.
void ticketOnly(SMBCCTX*, const char*, const char*, char*, int, char*, int, char* pass, int) {
    pass[0] = '\0';
}

struct ContextFree {
    void operator()(SMBCCTX* c) const { smbc_free_context(c, 1); }
};

std::unique_ptr<SMBCCTX, ContextFree> kerberosContext() {
    std::unique_ptr<SMBCCTX, ContextFree> ctx(smbc_new_context());
    if (!ctx) return ctx;
    smbc_setDebug(ctx.get(), 0);
    smbc_setOptionUseKerberos(ctx.get(), 1);
    smbc_setOptionFallbackAfterKerberos(ctx.get(), 0);
    smbc_setOptionUseCCache(ctx.get(), 1);
    smbc_setOptionNoAutoAnonymousLogin(ctx.get(), 1);
    smbc_setTimeout(ctx.get(), 10000);
    smbc_setFunctionAuthDataWithContext(ctx.get(), ticketOnly);
    if (const char* conf = std::getenv("VELLORA_SMB_CONF"); conf && *conf)
        smbc_setConfiguration(ctx.get(), conf);
    if (!smbc_init_context(ctx.get())) smbc_free_context(ctx.release(), 0);
    return ctx;
}

// Lists a folder whole, as the program does (libsmbclient reads it all when it is opened).
bool listFolder(SMBCCTX* ctx, const std::string& url) {
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
    if (!dir) return false;
    struct stat st;
    while (smbc_getFunctionReaddirPlus2(ctx)(ctx, dir, &st)) {
    }
    smbc_getFunctionClosedir(ctx)(ctx, dir);
    return true;
}

bool readDescriptor(SMBCCTX* ctx, const std::string& url) {
    std::vector<char> buf(64 * 1024);
    return smbc_getFunctionGetxattr(ctx)(ctx, url.c_str(), "system.nt_sec_desc.*", buf.data(),
                                         buf.size() - 1) >= 0;
}

// Over a connection already made, one listing of a small folder and one numeric descriptor read
// are seven requests, each its own round trip: CREATE, QUERY_DIRECTORY twice (the second says
// there is no more), CLOSE; CREATE, QUERY_INFO, CLOSE. Answers are counted as requests are.
TEST(LatencyRelay, CountsEachRequestOfAListingAndADescriptorRead) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    const char* labDir = std::getenv("VELLORA_LAB_DIR");
    const std::string socketPath = std::string(labDir ? labDir : "") + "/slow/run/relay.sock";
    if (!labDir || readCounters(socketPath).empty())
        GTEST_SKIP() << "the latency relay does not run (scripts/testlab up --latency MS)";

    auto ctx = kerberosContext();
    ASSERT_TRUE(ctx);
    const std::string share = "smb://" + f.get("LAB_SLOW_HOST") + "/" + f.get("LAB_BENCH_SHARE");
    // Connects (and reads the share's root), so that what is counted next is the folder alone.
    // Twice: libsmbclient sends an ECHO the first time it finds each cached connection (the
    // share's, and the IPC$ one a descriptor read opens), and then once per time-out period.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(listFolder(ctx.get(), share));
        ASSERT_TRUE(readDescriptor(ctx.get(), share));
    }
    SMBCFILE* root = smbc_getFunctionOpendir(ctx.get())(ctx.get(), share.c_str());
    ASSERT_NE(root, nullptr);
    std::string folder;
    struct stat st;
    while (const libsmb_file_info* e =
               smbc_getFunctionReaddirPlus2(ctx.get())(ctx.get(), root, &st))
        if ((e->attrs & 0x10) && std::strcmp(e->name, ".") && std::strcmp(e->name, "..")) {
            folder = e->name;
            break;
        }
    smbc_getFunctionClosedir(ctx.get())(ctx.get(), root);
    ASSERT_FALSE(folder.empty());
    const std::string url = share + "/" + folder;

    const Counters before = readCounters(socketPath);
    ASSERT_TRUE(listFolder(ctx.get(), url));
    ASSERT_TRUE(readDescriptor(ctx.get(), url));
    const Counters after = readCounters(socketPath);

    const std::map<std::string, long long> expected = {
        {"create", 2}, {"query_directory", 2}, {"close", 2}, {"query_info", 1}};
    for (const char* side : {"request", "response"}) {
        SCOPED_TRACE(side);
        for (const auto& [command, count] : expected)
            EXPECT_EQ(delta(after, before, std::string(side) + "." + command), count) << command;
        EXPECT_EQ(delta(after, before, std::string(side) + "s"), 7);
    }
    EXPECT_EQ(delta(after, before, "round_trips"), 7);
    EXPECT_EQ(delta(after, before, "connections"), 0);
}

}  // namespace
