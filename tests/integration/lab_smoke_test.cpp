// Proves the test domain from C++ with the clients the product uses (libldap with GSSAPI,
// libsmbclient with Kerberos), so that a failing product test points at the product, not the lab.
extern "C" {
#include <libsmbclient.h>
}
#include <ldap.h>
#include <sasl/sasl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lab_bulk.h"
#include "lab_fixture.h"

namespace {

// ------------------------------------------------------------------------------ libsmbclient

struct ContextFree {
    // The 1 tells libsmbclient to close whatever is still open on the context before freeing it.
    void operator()(SMBCCTX* c) const { smbc_free_context(c, 1); }
};
using Context = std::unique_ptr<SMBCCTX, ContextFree>;

// The name and password the NTLM callback hands out. They must be set before any NTLM connection
// is made, because the callback reads them when libsmbclient asks.
std::string g_ntlmUser, g_ntlmPassword;

// Kerberos: the ticket cache answers. The user name must stay as libsmbclient filled it in: with
// an empty one, libsmbclient 4.17 logs on anonymously over NTLM instead of using the ticket.
void ticketOnly(SMBCCTX*, const char*, const char*, char*, int, char*, int, char* pass, int) {
    // Only the password is cleared and the user name is left as it was, so the ticket in the cache
    // is what signs in.
    pass[0] = '\0';
}

// NTLM (the standalone server knows no Kerberos): the test user's name and password.
void password(SMBCCTX*, const char*, const char*, char*, int, char* user, int userlen, char* pass,
              int passlen) {
    // snprintf cuts each value to the length libsmbclient gives and always ends it with '\0'.
    snprintf(user, userlen, "%s", g_ntlmUser.c_str());
    snprintf(pass, passlen, "%s", g_ntlmPassword.c_str());
}

// Builds and initialises a libsmbclient context for one way of signing in. On failure it returns
// an empty Context, so every caller tests the result before using it.
Context makeContext(bool kerberos) {
    Context ctx(smbc_new_context());
    if (!ctx) return ctx;
    smbc_setDebug(ctx.get(), 0);
    smbc_setOptionUseKerberos(ctx.get(), kerberos ? 1 : 0);
    // No fallback after Kerberos and no automatic anonymous login: a context signs in only the way
    // it was made for, or the call fails.
    smbc_setOptionFallbackAfterKerberos(ctx.get(), 0);
    smbc_setOptionUseCCache(ctx.get(), kerberos ? 1 : 0);
    smbc_setOptionNoAutoAnonymousLogin(ctx.get(), 1);
    // The time-out is in milliseconds, so 10000 is ten seconds for each operation.
    smbc_setTimeout(ctx.get(), 10000);
    smbc_setFunctionAuthDataWithContext(ctx.get(), kerberos ? ticketOnly : password);
    // When VELLORA_SMB_CONF is set and non-empty, that file is read in place of the default client
    // configuration.
    if (const char* conf = std::getenv("VELLORA_SMB_CONF"); conf && *conf)
        smbc_setConfiguration(ctx.get(), conf);
    if (!smbc_init_context(ctx.get())) {
        // The pointer is released first so the deleter does not free it a second time. A context
        // that failed to initialise is freed with 0, meaning nothing is shut down.
        smbc_free_context(ctx.release(), 0);
        return Context();
    }
    return ctx;
}

// One row of a listing. A share listing fills only type and a folder listing fills only attrs.
struct Entry {
    std::string name;
    unsigned type = 0;   // smbc_dirent type (share listing)
    unsigned attrs = 0;  // DOS attributes (folder listing)
};

// Lists url; returns false with errno kept when the server refuses.
bool listDir(SMBCCTX* ctx, const std::string& url, std::vector<Entry>& out, bool plus, int& err) {
    // Opening goes through the context's own function table, so the listing uses that context's
    // way of signing in.
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
    if (!dir) {
        err = errno;
        return false;
    }
    if (plus) {
        struct stat st;
        while (const libsmb_file_info* info = smbc_getFunctionReaddirPlus2(ctx)(ctx, dir, &st)) {
            std::string name = info->name;
            if (name != "." && name != "..") out.push_back({name, 0, info->attrs});
        }
    } else {
        while (smbc_dirent* d = smbc_getFunctionReaddir(ctx)(ctx, dir))
            out.push_back({d->name, d->smbc_type, 0});
    }
    smbc_getFunctionClosedir(ctx)(ctx, dir);
    // err is cleared only on success. On failure it keeps errno from opendir, for example EACCES
    // for a folder the user may not list.
    err = 0;
    return true;
}

// The numeric descriptor's entries ("SID:type/flags/0xmask", stored order); errno on failure.
bool readAcl(SMBCCTX* ctx, const std::string& url, std::vector<std::string>& entries, int& err) {
    // The buffer starts at 4096 bytes and grows fourfold on each ERANGE: 16384, 65536, 262144,
    // 1048576. Once it has reached 1 << 20, a further ERANGE is returned as the error.
    std::vector<char> buf(4096);
    for (;;) {
        // The system.nt_sec_desc.* name asks for the whole descriptor, with SIDs given as numbers.
        int n = smbc_getFunctionGetxattr(ctx)(ctx, url.c_str(), "system.nt_sec_desc.*", buf.data(),
                                              buf.size());
        if (n >= 0) break;
        if (errno == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 4);
            continue;
        }
        err = errno;
        return false;
    }
    std::string text(buf.data());
    std::string::size_type start = 0;
    // Splits on commas and keeps only the ACL: items, without their prefix, in the order given.
    // For example "REVISION:1,OWNER:S,ACL:A,ACL:B" yields A and then B.
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.rfind("ACL:", 0) == 0) entries.push_back(item.substr(4));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    err = 0;
    return true;
}

// One Kerberos context, made on first use and shared by every test that calls this. It is null if
// it could not be made, which each test asserts before using it.
SMBCCTX* kerberos() {
    static Context ctx = makeContext(true);
    return ctx.get();
}

// ------------------------------------------------------------------------------ libldap

int saslDefaults(LDAP*, unsigned, void*, void* prompts) {
    // GSSAPI asks nothing that the ticket cache does not answer; take the defaults.
    for (auto* p = static_cast<sasl_interact_t*>(prompts); p->id != SASL_CB_LIST_END; ++p) {
        // Each prompt gets its default, or an empty string when it has none, and len is set to
        // match. No prompt ever waits for a user.
        p->result = p->defresult ? p->defresult : "";
        p->len = static_cast<unsigned>(std::strlen(static_cast<const char*>(p->result)));
    }
    return LDAP_SUCCESS;
}

struct LdapFree {
    // Unbinding also frees the handle, so no separate free follows.
    void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};

std::unique_ptr<LDAP, LdapFree> ldapBind(const std::string& host, std::string& error) {
    LDAP* raw = nullptr;
    int rc = ldap_initialize(&raw, ("ldap://" + host).c_str());
    // Wrapped at once so the handle is unbound on both failure paths below. A null handle is never
    // passed to the deleter.
    std::unique_ptr<LDAP, LdapFree> ld(raw);
    if (rc != LDAP_SUCCESS) {
        error = ldap_err2string(rc);
        return nullptr;
    }
    int version = LDAP_VERSION3;
    timeval timeout{10, 0};
    ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
    // Referrals are not followed, so every answer comes from this one controller.
    ldap_set_option(raw, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    ldap_set_option(raw, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
    // NOCANON uses the host name as given rather than canonicalising it through DNS before the
    // Kerberos service name is built.
    ldap_set_option(raw, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
    rc = ldap_sasl_interactive_bind_s(raw, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                      saslDefaults, nullptr);
    if (rc != LDAP_SUCCESS) {
        error = ldap_err2string(rc);
        return nullptr;
    }
    return ld;
}

// Collects the name attribute of every entry under base that matches filter, with a ten-second
// limit. A failed search is recorded as a test failure and returns whatever names came back. The
// result is a set, so duplicates and order do not count.
std::set<std::string> searchNames(LDAP* ld, const std::string& base, const std::string& filter) {
    std::set<std::string> names;
    char attr[] = "name";
    char* attrs[] = {attr, nullptr};
    timeval timeout{10, 0};
    LDAPMessage* res = nullptr;
    int rc = ldap_search_ext_s(ld, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attrs, 0,
                               nullptr, nullptr, &timeout, 0, &res);
    EXPECT_EQ(rc, LDAP_SUCCESS) << filter << ": " << ldap_err2string(rc);
    // ldap_first_entry passes over the search references a domain root also returns.
    for (LDAPMessage* e = ldap_first_entry(ld, res); e; e = ldap_next_entry(ld, e)) {
        berval** values = ldap_get_values_len(ld, e, "name");
        // Only the first value is taken. It is built from its length because berval data carries
        // no terminating '\0'.
        if (values && values[0]) names.emplace(values[0]->bv_val, values[0]->bv_len);
        ldap_value_free_len(values);
    }
    ldap_msgfree(res);
    return names;
}

std::set<std::string> asSet(const std::vector<std::string>& v) {
    return {v.begin(), v.end()};
}

}  // namespace

// ------------------------------------------------------------------------------ the fixture reader

TEST(LabFixture, ReadsTheShellSyntaxItIsWrittenIn) {
    lab::Fixture f = lab::Fixture::parse(
        "# comment\n"
        "A=plain   # trailing comment\n"
        "B=\"two words ${A}\"\n"
        "C='literal ${A} \\$'\n"
        "D=\"Backup\\$|ADMIN\\$|CN=Sales\\, East\"\n"
        "E=\"Drafts |Отдел кадров\"\n"
        "F=\n"
        "  G=x${A}y\n");
    EXPECT_EQ(f.get("A"), "plain");
    EXPECT_EQ(f.get("B"), "two words plain");
    // Single quotes keep ${A} and the backslash exactly as written.
    EXPECT_EQ(f.get("C"), "literal ${A} \\$");
    // Inside double quotes \$ becomes $, but \, is not one of the four escapes, so its backslash
    // stays.
    EXPECT_EQ(f.list("D"), (std::vector<std::string>{"Backup$", "ADMIN$", "CN=Sales\\, East"}));
    // The space before the bar stays with the first entry, since entries keep their spaces.
    EXPECT_EQ(f.list("E"), (std::vector<std::string>{"Drafts ", "Отдел кадров"}));
    // An empty value gives an empty list, not a list with one empty entry.
    EXPECT_TRUE(f.list("F").empty());
    // Blanks before the key are skipped, and ${A} is expanded outside quotes too.
    EXPECT_EQ(f.get("G"), "xplainy");
    EXPECT_FALSE(f.has("H"));
    EXPECT_THROW(f.get("H"), std::out_of_range);
}

TEST(LabFixture, RefusesWhatTheShellWouldReadDifferently) {
    // In order: text after the value, an unclosed quote, a key not defined above, $ without
    // braces, no '=', and a key that begins with a digit.
    for (const char* bad : {"A=two words\n", "A=\"open\n", "A=${UNDEFINED}\n", "A=$PLAIN\n",
                            "no equals sign\n", "1A=x\n"}) {
        EXPECT_THROW(lab::Fixture::parse(bad), std::runtime_error) << bad;
    }
}

TEST(LabFixture, UncAndUrlForms) {
    // Every "/" after the host becomes "\".
    EXPECT_EQ(lab::uncPath("dc1.vlab.test", "tree", "Finance/Reports"),
              "\\\\dc1.vlab.test\\tree\\Finance\\Reports");
    // The URL form leaves the comma and the space exactly as they are.
    EXPECT_EQ(lab::smbUrl("dc1.vlab.test", "tree", "Smith, John"),
              "smb://dc1.vlab.test/tree/Smith, John");
    EXPECT_EQ(lab::uncPath("files1", "data"), "\\\\files1\\data");
}

// ------------------------------------------------------------------------------ the lab itself

TEST(LabSmoke, GssapiLdapQueryFindsTheServersInAnyLetterCase) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    std::string error;
    auto ld = ldapBind(f.get("LAB_DC_HOST"), error);
    ASSERT_TRUE(ld) << "GSSAPI bind to " << f.get("LAB_DC_HOST") << ": " << error;
    // The named computers and the generated ones.
    std::set<std::string> servers = asSet(f.list("LAB_SERVERS"));
    for (const auto& name : lab::bulkServerNames()) servers.insert(name);
    std::set<std::string> computers = asSet(f.list("LAB_COMPUTERS"));
    for (const auto& name : lab::bulkComputerNames()) computers.insert(name);
    // The three patterns differ only in letter case. Each must find exactly the same set of
    // servers, so the operatingSystem match must ignore case.
    for (const char* pattern : {"*server*", "*SERVER*", "*Server*"}) {
        std::string filter =
            std::string("(&(objectCategory=computer)(operatingSystem=") + pattern + "))";
        EXPECT_EQ(searchNames(ld.get(), f.get("LAB_BASE_DN"), filter), servers) << filter;
    }
    EXPECT_EQ(searchNames(ld.get(), f.get("LAB_BASE_DN"), "(objectCategory=computer)"), computers);
}

TEST(LabSmoke, DcShareListingIncludesHiddenAndPrinterShares) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    ASSERT_TRUE(kerberos());
    std::vector<Entry> shares;
    int err = 0;
    ASSERT_TRUE(listDir(kerberos(), "smb://" + f.get("LAB_DC_HOST") + "/", shares, false, err))
        << std::strerror(err);
    std::map<std::string, unsigned> types;
    for (const Entry& e : shares) types[e.name] = e.type;
    // Items have the form NAME:T. rfind takes the last colon, so a colon inside the name stays
    // with the name, and T is read as a number.
    for (const std::string& item : f.list("LAB_DC_SHARES")) {
        auto colon = item.rfind(':');
        std::string name = item.substr(0, colon);
        ASSERT_TRUE(types.count(name)) << name << " missing from the listing";
        EXPECT_EQ(types[name], std::stoul(item.substr(colon + 1))) << name;
    }
    for (const std::string& hidden : f.list("LAB_HIDDEN_SHARES"))
        EXPECT_TRUE(types.count(hidden)) << hidden;
    // Every fixture share was found above, so an equal size means the listing holds no share the
    // fixture does not name.
    EXPECT_EQ(types.size(), f.list("LAB_DC_SHARES").size());
}

TEST(LabSmoke, DescriptorsReadBackAsTheFixtureSays) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    ASSERT_TRUE(kerberos());
    // Each key names a folder through KEY_PATH and lists its entries in stored order, so the order
    // must match as well as the entries.
    for (const char* key : {"LAB_ACL_DENY_INHERITED", "LAB_ACL_ORPHANS", "LAB_ACL_UNORDERED",
                            "LAB_ACL_MASKS", "LAB_ACL_ISOLATED"}) {
        SCOPED_TRACE(key);
        std::string url = lab::smbUrl(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE"),
                                      f.get(std::string(key) + "_PATH"));
        std::vector<std::string> entries;
        int err = 0;
        ASSERT_TRUE(readAcl(kerberos(), url, entries, err)) << url << ": " << std::strerror(err);
        EXPECT_EQ(entries, f.list(key)) << url;
    }
    // The case the others build on: the deny entry arrives with the inherited flag (16) set.
    std::vector<std::string> entries;
    int err = 0;
    ASSERT_TRUE(readAcl(kerberos(),
                        lab::smbUrl(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE"),
                                    f.get("LAB_ACL_DENY_INHERITED_PATH")),
                        entries, err));
    // The flags field 19 must include the inherited bit 16 named above.
    const std::string deny = f.get("LAB_DENIED_USER_SID") + ":1/19/0x00010116";
    EXPECT_NE(std::find(entries.begin(), entries.end(), deny), entries.end()) << deny;
}

TEST(LabSmoke, TreeHoldsTheAttributesNamesAndRefusalsOfTheFixture) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    ASSERT_TRUE(kerberos());
    const std::string host = f.get("LAB_DC_HOST"), share = f.get("LAB_TREE_SHARE");
    std::vector<Entry> top;
    int err = 0;
    ASSERT_TRUE(listDir(kerberos(), lab::smbUrl(host, share), top, true, err))
        << std::strerror(err);
    std::map<std::string, unsigned> attrs;
    for (const Entry& e : top) attrs[e.name] = e.attrs;
    std::set<std::string> expectedTop;
    for (const std::string& folder : f.list("LAB_TREE_FOLDERS"))
        if (folder.find('/') == std::string::npos) expectedTop.insert(folder);
    std::set<std::string> names;
    for (const auto& [name, a] : attrs) names.insert(name);
    EXPECT_EQ(names, expectedTop);  // the Cyrillic, comma and trailing-space names come back whole
    // In DOS attributes 0x12 is the directory bit 0x10 plus hidden 0x02, and 0x14 is the directory
    // bit plus system 0x04.
    EXPECT_EQ(attrs[f.get("LAB_TREE_HIDDEN")], 0x12u);
    EXPECT_EQ(attrs[f.get("LAB_TREE_SYSTEM")], 0x14u);

    // The deepest folder and the hidden folder's subfolders are there for the test user.
    std::vector<Entry> sub;
    EXPECT_TRUE(
        listDir(kerberos(), lab::smbUrl(host, share, f.get("LAB_TREE_DEEPEST")), sub, true, err))
        << std::strerror(err);
    // Only that each descriptor can be read is checked, not what it holds.
    for (const std::string& folder : f.list("LAB_TREE_HIDDEN_SUBFOLDERS")) {
        std::vector<std::string> entries;
        EXPECT_TRUE(readAcl(kerberos(), lab::smbUrl(host, share, folder), entries, err)) << folder;
    }

    // The test user may neither list the unreadable folder nor read its descriptor.
    const std::string privateUrl = lab::smbUrl(host, share, f.get("LAB_TREE_UNREADABLE"));
    EXPECT_FALSE(listDir(kerberos(), privateUrl, sub, true, err));
    // The refusal must come back as EACCES in particular, not as some other errno.
    EXPECT_EQ(err, EACCES);
    std::vector<std::string> entries;
    EXPECT_FALSE(readAcl(kerberos(), privateUrl, entries, err));
    EXPECT_EQ(err, EACCES);

    std::vector<Entry> bench;
    ASSERT_TRUE(listDir(kerberos(), lab::smbUrl(host, f.get("LAB_BENCH_SHARE")), bench, true, err));
    // The count of top-level entries of the bench share must equal LAB_BENCH_GROUPS.
    EXPECT_EQ(bench.size(), std::stoul(f.get("LAB_BENCH_GROUPS")));
}

TEST(LabSmoke, StandaloneServerAnswersKerberosAndNtlmAndTheGhostDoesNot) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    std::set<std::string> expected;
    for (const std::string& folder : f.list("LAB_FS_FOLDERS"))
        if (folder.find('/') == std::string::npos) expected.insert(folder);
    const std::string url = lab::smbUrl(f.get("LAB_FS_HOST"), f.get("LAB_FS_SHARE"));

    // Set before makeContext(false) so that the password callback hands out these values.
    g_ntlmUser = f.get("LAB_USER");
    g_ntlmPassword = f.get("LAB_USER_PASSWORD");
    Context ntlm = makeContext(false);
    ASSERT_TRUE(ntlm);
    ASSERT_TRUE(kerberos());
    // The same checks run once through Kerberos and once through NTLM.
    for (SMBCCTX* ctx : {kerberos(), ntlm.get()}) {
        SCOPED_TRACE(ctx == kerberos() ? "Kerberos" : "NTLM");
        std::vector<Entry> top;
        int err = 0;
        ASSERT_TRUE(listDir(ctx, url, top, true, err)) << url << ": " << std::strerror(err);
        std::set<std::string> names;
        for (const Entry& e : top) names.insert(e.name);
        EXPECT_EQ(names, expected);
        std::vector<std::string> entries;
        // Reads the descriptor of the alphabetically first top-level folder. This requires
        // LAB_FS_FOLDERS to name at least one folder without a "/".
        EXPECT_TRUE(readAcl(ctx, url + "/" + *expected.begin(), entries, err))
            << std::strerror(err);
        EXPECT_FALSE(entries.empty());
    }

    std::vector<Entry> none;
    int err = 0;
    EXPECT_FALSE(listDir(kerberos(), "smb://" + f.get("LAB_GHOST_HOST") + "/", none, false, err));
    // Any nonzero errno passes, so the test does not depend on how the listing of that host fails.
    EXPECT_NE(err, 0);
}
