// vellora-scan --effective against what the server itself lets each person do: every person
// signs in with their own Kerberos ticket and tries, over SMB, to list each folder, create a
// file in it, read its permissions and change them; each answer must match the bit of the
// level the program printed for that person and folder.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lab_fixture.h"

namespace {

std::string scanBinary() {
    if (const char* p = std::getenv("VELLORA_SCAN"); p && *p) return p;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "vellora-scan";
    self[n] = '\0';
    return (std::filesystem::path(self).parent_path() / ".." / ".." / "src" / "cli" /
            "vellora-scan")
        .string();
}

struct Outcome {
    int status = -1;
    std::string out;
};

// Runs a shell command, standard error joined to its output.
Outcome shell(const std::string& cmd) {
    Outcome r;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    for (std::size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int ws = p ? pclose(p) : -1;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return r;
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A ticket of `user` in a cache of its own; the environment prefix that uses it.
std::string ticketOf(const std::string& user, const std::string& password) {
    const std::string cache = "/tmp/vellora-effective-" + user + ".ccache";
    const auto& f = lab::fixture();
    const auto r = shell("printf '%s\\n' " + quote(password) + " | KRB5CCNAME=FILE:" + cache +
                         " kinit " + quote(user + "@" + f.get("LAB_REALM")));
    EXPECT_EQ(r.status, 0) << "kinit " << user << ": " << r.out;
    return "KRB5CCNAME=FILE:" + cache;
}

// An empty file to upload (the namespace's /dev has no null device).
std::string emptyFile() {
    static const std::string path = [] {
        const std::string p = "/tmp/vellora-effective-probe.txt";
        std::fclose(std::fopen(p.c_str(), "wb"));
        return p;
    }();
    return path;
}

struct ServerAnswers {
    bool list = false, create = false, readAcl = false, changeAcl = false;
};

// What the server lets the holder of `env`'s ticket do on share/dir.
ServerAnswers askServer(const std::string& env, const std::string& share, const std::string& dir,
                        const std::string& sddl, const std::string& probe) {
    const auto& f = lab::fixture();
    const std::string conf = std::getenv("VELLORA_SMB_CONF") ? std::getenv("VELLORA_SMB_CONF") : "";
    const std::string target = quote("//" + f.get("LAB_DC_HOST") + "/" + share);
    const std::string client =
        env + " smbclient --use-kerberos=required -s " + quote(conf) + " " + target + " -c ";
    std::string winDir = dir;
    for (auto& c : winDir)
        if (c == '/') c = '\\';
    const auto ok = [](const Outcome& o) {
        return o.status == 0 && o.out.find("NT_STATUS_") == std::string::npos;
    };
    // Nothing to read: a client that asks for a password gets none instead of waiting.
    const auto ask = [](const std::string& cmd) { return shell(cmd + " </dev/null"); };
    ServerAnswers a;
    a.list = ok(ask(client + quote("ls \"" + winDir + "\\*\"")));
    a.create = ok(ask(client + quote("put " + emptyFile() + " \"" + winDir + "\\" + probe + "\"")));
    if (a.create) ask(client + quote("del \"" + winDir + "\\" + probe + "\""));
    const std::string cacls = env + " smbcacls --use-kerberos=required -s " + quote(conf) + " " +
                              target + " " + quote(dir);
    a.readAcl = ok(ask(cacls));
    // Writing the descriptor the folder already has: allowed only with WRITE_DAC, and no change.
    if (!sddl.empty()) a.changeAcl = ok(ask(cacls + " --sddl --set " + quote(sddl)));
    return a;
}

struct Level {
    std::optional<std::uint32_t> network, folder;
};

std::optional<std::uint32_t> maskField(const std::string& line, const std::string& name) {
    const auto at = line.find("\"" + name + "\":\"0x");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<std::uint32_t>(
        std::stoul(line.substr(at + name.size() + 6, 8), nullptr, 16));
}

TEST(EffectiveAccessLab, AgreesWithWhatTheServerLetsEachPersonDo) {
    LAB_REQUIRED();
    const auto& f = lab::fixture();
    // The share of the folders whose permissions say it all (no share permissions of its own).
    const std::string host = f.get("LAB_DC_HOST"), accessShare = f.get("LAB_ACCESS_SHARE");
    const std::string adminEnv = ticketOf(f.get("LAB_ADMIN_USER"), f.get("LAB_ADMIN_PASSWORD"));
    struct Folder {
        std::string share, dir, sddl;
    };
    const std::vector<Folder> folders = {
        {accessShare, "Access/Nested", f.get("LAB_SET_ACCESS_NESTED_SDDL")},
        {accessShare, "Access/Local", f.get("LAB_SET_ACCESS_LOCAL_SDDL")},
        {accessShare, "Access/Own", f.get("LAB_SET_ACCESS_OWN_SDDL")},
        {f.get("LAB_NARROW_SHARE"), "Work", ""},
        {f.get("LAB_WIDE_SHARE"), "Work", ""},
        {f.get("LAB_GENERIC_SHARE"), "Work", ""},
    };
    const std::vector<std::string> people = {f.get("LAB_NEST_USER"), f.get("LAB_LOCAL_USER"),
                                             f.get("LAB_USER")};
    for (const auto& person : people) {
        const std::string personEnv = ticketOf(person, f.get("LAB_USER_PASSWORD"));
        for (const auto& folder : folders) {
            SCOPED_TRACE(person + " on " + folder.share + "/" + folder.dir);
            // Rows only: the share's refusal goes to standard error.
            const auto printed =
                shell("(" + adminEnv + " " + quote(scanBinary()) +
                      " --json --depth 1 --effective " + quote(person) + " " +
                      quote(lab::uncPath(host, folder.share, folder.dir)) + " 2>/dev/null)");
            ASSERT_EQ(printed.out.rfind("{\"folder\"", 0), 0u) << printed.out;
            const std::string first = printed.out.substr(0, printed.out.find('\n'));
            Level level{maskField(first, "network_mask"), maskField(first, "folder_mask")};
            ASSERT_TRUE(level.folder) << first;
            const auto server = askServer(personEnv, folder.share, folder.dir, folder.sddl,
                                          "probe-" + person + ".txt");
            // With the share's permissions read, the network level is what the server does;
            // without them the program must not claim one (a refusal is no "no restriction"),
            // and the folder's own level may only be wider than what the server allows.
            const std::uint32_t m = level.network ? *level.network : *level.folder;
            // The shares with permissions of their own are read (the access share's too, but a
            // share it is not the point of).
            if (folder.share != accessShare) {
                ASSERT_TRUE(level.network) << first;
                // The narrow share grants Everyone reading: whatever the folder allows, no more.
                if (folder.share == f.get("LAB_NARROW_SHARE")) {
                    EXPECT_EQ(*level.network & ~0x1200a9u, 0u) << first;
                }
                // Generic read on a share is what it is on a file: reading, no traverse, although
                // the folder allows read and execute.
                if (folder.share == f.get("LAB_GENERIC_SHARE")) {
                    EXPECT_EQ(*level.network, 0x120089u) << first;
                    EXPECT_NE(first.find("\"network\":\"чтение\""), std::string::npos) << first;
                }
            }
            if (level.network) {
                EXPECT_EQ(server.list, (m & 0x1) != 0);
                EXPECT_EQ(server.create, (m & 0x2) != 0);
                EXPECT_EQ(server.readAcl, (m & 0x20000) != 0);
                if (!folder.sddl.empty()) {
                    EXPECT_EQ(server.changeAcl, (m & 0x40000) != 0);
                }
            } else {
                EXPECT_NE(printed.status, 0) << "an unknown share level is no clean finish";
                EXPECT_NE(printed.out.find("неизвестно"), std::string::npos) << first;
                EXPECT_TRUE(!server.list || (m & 0x1));
                EXPECT_TRUE(!server.create || (m & 0x2));
                EXPECT_TRUE(!server.readAcl || (m & 0x20000));
                EXPECT_TRUE(!server.changeAcl || (m & 0x40000));
                // Where no share permissions narrow it (the access share), the folder decides.
                if (folder.share == accessShare) {
                    EXPECT_EQ(server.list, (m & 0x1) != 0);
                    EXPECT_EQ(server.create, (m & 0x2) != 0);
                    EXPECT_EQ(server.readAcl, (m & 0x20000) != 0);
                    EXPECT_EQ(server.changeAcl, (m & 0x40000) != 0);
                }
            }
        }
    }
}

// Share permissions as the servers keep them: each listed share's entries in the words of the
// share-permission dialog, and the two shares whose permissions were set apart (unlisted, so
// read through a folder of theirs) with exactly the rights the lab gave them.
TEST(EffectiveAccessLab, SharePermissionsAreTheServersOwn) {
    LAB_REQUIRED();
    const auto& f = lab::fixture();
    const std::string adminEnv = ticketOf(f.get("LAB_ADMIN_USER"), f.get("LAB_ADMIN_PASSWORD"));
    const std::string dc = f.get("LAB_DC_HOST"), fs = f.get("LAB_FS_HOST");
    // Samba hands a share's descriptor to any signed-in user: the test user's own ticket (the
    // file server does not know the domain's administrator).
    const auto listed = shell("(" + quote(scanBinary()) + " --shares --share-permissions " +
                              quote(dc) + " " + quote(fs) + " 2>/dev/null)");
    EXPECT_EQ(listed.status, 0) << listed.out;
    // The tree share keeps Samba's default: Everyone, full control; the file server's share has
    // no descriptor at all, which opens it to everyone as well.
    const auto rowOf = [&](const std::string& host, const std::string& share) {
        const auto at = listed.out.find("\\\\" + host + "\\" + share + "\t");
        return at == std::string::npos ? std::string()
                                       : listed.out.substr(at, listed.out.find('\n', at) - at);
    };
    EXPECT_NE(rowOf(dc, f.get("LAB_TREE_SHARE")).find("\tРазрешено\tПолный доступ"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(rowOf(fs, f.get("LAB_FS_SHARE")).find("\tВсе\tРазрешено\tПолный доступ"),
              std::string::npos)
        << listed.out;
    EXPECT_EQ(listed.out.find("не удалось"), std::string::npos) << listed.out;

    for (const auto& [share, mask] : std::vector<std::pair<std::string, std::uint32_t>>{
             {f.get("LAB_NARROW_SHARE"), 0x1200a9u}, {f.get("LAB_WIDE_SHARE"), 0x1f01ffu}}) {
        const auto r = shell("(" + adminEnv + " " + quote(scanBinary()) +
                             " --json --depth 0 --effective " + quote(f.get("LAB_USER")) + " " +
                             quote(lab::uncPath(dc, share, "Work")) + " 2>&1)");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(maskField(r.out, "share_mask"), mask) << share << ": " << r.out;
    }
}

// The nested deny and the server-local group, as the people themselves meet them.
TEST(EffectiveAccessLab, NestedDenyAndLocalGroup) {
    LAB_REQUIRED();
    const auto& f = lab::fixture();
    const std::string adminEnv = ticketOf(f.get("LAB_ADMIN_USER"), f.get("LAB_ADMIN_PASSWORD"));
    const std::string root =
        lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_ACCESS_SHARE"), "Access");
    const auto levels = [&](const std::string& person) {
        std::map<std::string, std::uint32_t> out;
        const auto r = shell(adminEnv + " " + quote(scanBinary()) + " --json --effective " +
                             quote(person) + " " + quote(root));
        std::size_t start = 0;
        for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = r.out.substr(start, end - start);
            for (const char* dir : {"Nested", "Local", "Own"})
                if (line.find(std::string("\\\\") + dir + "\\\\\"") != std::string::npos)
                    out[dir] = maskField(line, "folder_mask").value_or(0xFFFFFFFF);
        }
        return out;
    };
    auto carol = levels(f.get("LAB_NEST_USER"));
    auto dave = levels(f.get("LAB_LOCAL_USER"));
    auto plain = levels(f.get("LAB_USER"));
    ASSERT_EQ(carol.size(), 3u);
    ASSERT_EQ(dave.size(), 3u);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(carol["Nested"], 0x1301BFu & ~0x116u);  // the deny three levels up takes writing
    EXPECT_EQ(plain["Nested"], 0x1301BFu);
    EXPECT_EQ(dave["Local"], 0x1301BFu);  // through BUILTIN\Print Operators
    EXPECT_EQ(plain["Local"], 0x1200A9u);
    EXPECT_EQ(carol["Own"], 0x1F01FFu);

    // --who finds the same people by expanding the folders' groups.
    const auto who = [&](const std::string& dir) {
        return shell("(" + adminEnv + " " + quote(scanBinary()) + " --who " +
                     quote(root + "\\" + dir) + " 2>/dev/null)")
            .out;
    };
    const std::string nested = who("Nested"), local = who("Local");
    const auto rowOf = [](const std::string& text, const std::string& person) {
        const auto at = text.find("\t" + person + "\t");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    const std::string carolRow = rowOf(nested, f.get("LAB_NEST_USER"));
    EXPECT_NE(carolRow.find(f.get("LAB_GROUP_OUTER") + " запрещено"), std::string::npos) << nested;
    const std::string daveRow = rowOf(local, f.get("LAB_LOCAL_USER"));
    EXPECT_NE(daveRow.find("\tизменение\t"), std::string::npos) << local;
    EXPECT_NE(daveRow.find("Print Operators"), std::string::npos) << local;
}

// --who names the folder's owner, who may always read and change its permissions, even without
// an entry; well-known groups go by their names.
TEST(EffectiveAccessLab, WhoNamesTheOwner) {
    LAB_REQUIRED();
    const auto& f = lab::fixture();
    const std::string adminEnv = ticketOf(f.get("LAB_ADMIN_USER"), f.get("LAB_ADMIN_PASSWORD"));
    const auto who = [&](const std::string& dir) {
        return shell("(" + adminEnv + " " + quote(scanBinary()) + " --who " +
                     quote(lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_ACCESS_SHARE"), dir)) +
                     " 2>/dev/null)");
    };
    const auto rowOf = [](const std::string& text, const std::string& account) {
        const auto at = text.find("\t" + account + "\t");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    const auto owned = who(f.get("LAB_ACCESS_OWNED"));
    EXPECT_EQ(owned.status, 0) << owned.out;
    const std::string dave = rowOf(owned.out, f.get("LAB_LOCAL_USER"));
    EXPECT_NE(dave.find("владелец"), std::string::npos) << owned.out;
    EXPECT_EQ(owned.out.find("S-1-1-0"), std::string::npos) << owned.out;
}

// A server's local groups and share permissions are read through Samba's RPC client in the
// same process as the folders: what it sets up must leave libsmbclient's later reads as they were.
// Every folder read through the library alone gives what our own client gives, byte for byte,
// although the share and the local group were asked before most of them.
TEST(EffectiveAccessLab, FolderReadsAfterShareAndGroupLookupsGoOnAsBefore) {
    LAB_REQUIRED();
    const auto& f = lab::fixture();
    const std::string adminEnv = ticketOf(f.get("LAB_ADMIN_USER"), f.get("LAB_ADMIN_PASSWORD"));
    const std::string root =
        lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_ACCESS_SHARE"), "Access");
    const auto run = [&](const std::string& env) {
        return shell("(" + adminEnv + " " + env + " " + quote(scanBinary()) + " --depth 0 --json " +
                     "--effective " + quote(f.get("LAB_LOCAL_USER")) + " " + quote(root) +
                     " 2>/dev/null)");
    };
    const auto ours = run(""), library = run("VELLORA_SMB_COMPOUND=0");
    EXPECT_EQ(ours.status, 0) << ours.out;
    EXPECT_EQ(library.status, 0) << library.out;
    EXPECT_NE(ours.out.find("Local"), std::string::npos) << ours.out;
    EXPECT_EQ(library.out, ours.out);
}

}  // namespace
