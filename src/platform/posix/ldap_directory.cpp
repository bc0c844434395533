// The domain's directory through libldap: a SASL GSSAPI bind with the signed-in user's Kerberos
// ticket, read-only searches with paged results, time-outs on every wait.
#include <ldap.h>
#include <sasl/sasl.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "directory/attribute_ranges.h"
#include "platform/directory.h"

namespace vellora::platform {
namespace {

// Active Directory and Samba return at most 1,000 entries to one request.
constexpr int kPageSize = 1000;

timeval toTimeval(std::chrono::milliseconds ms) {
    timeval tv;
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

// A server that has closed the connection makes the next write raise SIGPIPE, which would end
// the program. The signal is held back on this thread while libldap works, and a SIGPIPE that
// arrived meanwhile is taken off the queue again (the write itself fails with EPIPE).
class SigpipeHeld {
  public:
    SigpipeHeld() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    }
    ~SigpipeHeld() {
        if (!wasPending_) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec now{0, 0};
            while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

  private:
    sigset_t old_;
    bool wasPending_ = false;
};

// GSSAPI asks nothing that the ticket cache does not answer: every prompt takes its default.
int saslDefaults(LDAP*, unsigned, void*, void* prompts) {
    for (auto* p = static_cast<sasl_interact_t*>(prompts); p->id != SASL_CB_LIST_END; ++p) {
        p->result = p->defresult ? p->defresult : "";
        p->len = static_cast<unsigned>(std::strlen(static_cast<const char*>(p->result)));
    }
    return LDAP_SUCCESS;
}

struct MessageFree {
    void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using Message = std::unique_ptr<LDAPMessage, MessageFree>;

// Results that say the connection itself is gone or unusable; any other failure is the query's.
bool connectionLost(int rc) {
    return rc < 0 || rc == LDAP_BUSY || rc == LDAP_UNAVAILABLE || rc == LDAP_OTHER;
}

class LdapDirectory final : public DirectoryConnection {
  public:
    explicit LdapDirectory(DirectoryTimeouts timeouts) : timeouts_(timeouts) {}
    ~LdapDirectory() override { close(); }

    DirectoryOutcome search(const DirectorySearch& search,
                            const std::function<void(DirectoryValues&&)>& onEntry) override {
        SigpipeHeld held;
        DirectoryOutcome out;
        // The connection is kept for the same server, or for the same domain's controllers
        // (their record need not be looked up again, nor list them in the same order).
        const std::string target = search.host + '/' + search.base;
        if (ld_ && target != target_) close();
        if (!ld_) {
            if (!connect(serverUri(search), out)) return out;
            target_ = target;
        }
        int rc = pagedSearch(search, onEntry, out);
        if (rc != LDAP_SUCCESS) {
            out.ok = false;
            if (out.error.empty()) out.error = describe(rc);
            // The next query connects afresh.
            if (connectionLost(rc)) close();
        }
        return out;
    }

    void close() override {
        if (!ld_) return;
        SigpipeHeld held;
        ldap_unbind_ext_s(ld_, nullptr, nullptr);
        ld_ = nullptr;
        target_.clear();
    }

  private:
    // The server named in the path; else the servers that the domain's _ldap._tcp SRV record
    // names (the domain being the one the base names); else, with an empty text, the library's
    // configured default (ldap.conf). A path that names the domain itself ("corp.example.com/
    // dc=corp,...") is the domain's too: Kerberos has no ldap/<domain> principal to sign in to,
    // only ldap/<controller>, so the bind goes to a controller by its own name.
    static std::string serverUri(const DirectorySearch& search) {
        const bool namesDomain = !search.host.empty() && isDomainOfBase(search.host, search.base);
        if (!search.host.empty() && !namesDomain) return "ldap://" + search.host;
        std::string uris = controllerUris(search.base);
        if (uris.empty() && namesDomain) return "ldap://" + search.host;
        return uris;
    }

    // Whether host (without a port) is the DNS name of the domain that base names.
    static bool isDomainOfBase(std::string_view host, const std::string& base) {
        char* domain = nullptr;
        bool same = false;
        if (ldap_dn2domain(base.c_str(), &domain) == 0 && domain)
            same = sameAttributeName(host, domain);  // ASCII letters in either case, as DNS
        ldap_memfree(domain);
        return same;
    }

    // "ldap://host:port ..." for the controllers of the domain that base names, in the order of
    // its SRV record's priorities; empty when there is no such record.
    static std::string controllerUris(const std::string& base) {
        std::string uris;
        char* domain = nullptr;
        if (ldap_dn2domain(base.c_str(), &domain) == 0 && domain && wholeDomain(domain)) {
            char* hosts = nullptr;
            if (ldap_domain2hostlist(domain, &hosts) == LDAP_SUCCESS && hosts) {
                // "host:port host:port ..." in the order of the record's priorities.
                std::string_view list(hosts);
                while (!list.empty()) {
                    std::size_t space = list.find(' ');
                    std::string_view one = list.substr(0, space);
                    if (!one.empty()) {
                        if (!uris.empty()) uris.push_back(' ');
                        uris += "ldap://";
                        uris += one;
                    }
                    if (space == std::string_view::npos) break;
                    list.remove_prefix(space + 1);
                }
            }
            ldap_memfree(hosts);
        }
        ldap_memfree(domain);
        return uris;
    }

    // A DNS name without empty labels ("dc=,dc=" names none).
    static bool wholeDomain(std::string_view d) {
        return !d.empty() && d.front() != '.' && d.back() != '.' &&
               d.find("..") == std::string_view::npos;
    }

    std::string describe(int rc) const {
        std::string text = ldap_err2string(rc);
        char* diagnostic = nullptr;
        if (ld_ &&
            ldap_get_option(ld_, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
            diagnostic) {
            if (*diagnostic) text += std::string(" (") + diagnostic + ")";
            ldap_memfree(diagnostic);
        }
        return text;
    }

    bool connect(const std::string& uri, DirectoryOutcome& out) {
        out.ok = false;
        LDAP* ld = nullptr;
        int rc = ldap_initialize(&ld, uri.empty() ? nullptr : uri.c_str());
        if (rc != LDAP_SUCCESS || !ld) {
            out.error = "cannot use the directory server " +
                        (uri.empty() ? std::string("(default)") : uri) + ": " + ldap_err2string(rc);
            return false;
        }
        ld_ = ld;
        const int version = LDAP_VERSION3;
        const timeval connectTimeout = toTimeval(timeouts_.connect);
        const timeval requestTimeout = toTimeval(timeouts_.request);
        ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        ldap_set_option(ld, LDAP_OPT_RESTART, LDAP_OPT_ON);
        ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &connectTimeout);
        ldap_set_option(ld, LDAP_OPT_TIMEOUT, &requestTimeout);
        // The ticket is for the name as written: no reverse lookup of the server's address.
        ldap_set_option(ld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);

        // The bind step by step, so that each wait for the server has the time-out.
        LDAPMessage* result = nullptr;
        const char* mech = nullptr;
        int msgid = 0;
        for (;;) {
            rc =
                ldap_sasl_interactive_bind(ld, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                           saslDefaults, nullptr, result, &mech, &msgid);
            ldap_msgfree(result);
            result = nullptr;
            if (rc != LDAP_SASL_BIND_IN_PROGRESS) break;
            timeval wait = requestTimeout;
            int got = ldap_result(ld, msgid, LDAP_MSG_ALL, &wait, &result);
            if (got == 0) {
                rc = LDAP_TIMEOUT;
                break;
            }
            if (got < 0) {
                ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &rc);
                if (rc == LDAP_SUCCESS) rc = LDAP_SERVER_DOWN;
                break;
            }
        }
        if (rc != LDAP_SUCCESS) {
            out.error = "cannot sign in to the directory" +
                        (uri.empty() ? std::string() : " at " + uri) + ": " + describe(rc);
            close();
            return false;
        }
        out.ok = true;
        return true;
    }

    // Waits for the next message of the search; 0 with rc set when none came or the link failed.
    int nextMessage(int msgid, Message& msg, int& rc) {
        timeval wait = toTimeval(timeouts_.request);
        LDAPMessage* raw = nullptr;
        int got = ldap_result(ld_, msgid, LDAP_MSG_ONE, &wait, &raw);
        msg.reset(raw);
        if (got == 0) {
            ldap_abandon_ext(ld_, msgid, nullptr, nullptr);
            rc = LDAP_TIMEOUT;
            return 0;
        }
        if (got < 0) {
            ldap_get_option(ld_, LDAP_OPT_RESULT_CODE, &rc);
            if (rc == LDAP_SUCCESS) rc = LDAP_SERVER_DOWN;
            return 0;
        }
        return got;
    }

    // Every page of the search; the result code of the first failure, else LDAP_SUCCESS.
    int pagedSearch(const DirectorySearch& search,
                    const std::function<void(DirectoryValues&&)>& onEntry, DirectoryOutcome& out) {
        std::vector<char*> attrs;
        for (const auto& a : search.attributes) attrs.push_back(const_cast<char*>(a.c_str()));
        attrs.push_back(nullptr);
        const int timeLimit = static_cast<int>(
            std::max<std::chrono::milliseconds::rep>(1, timeouts_.request.count() / 1000));

        berval cookie{0, nullptr};
        int rc = LDAP_SUCCESS;
        for (;;) {
            LDAPControl* page = nullptr;
            rc = ldap_create_page_control(ld_, kPageSize, &cookie, 0, &page);
            if (rc != LDAP_SUCCESS) break;
            LDAPControl* controls[] = {page, nullptr};
            int msgid = 0;
            rc = ldap_search_ext(ld_, search.base.c_str(),
                                 search.baseOnly ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE,
                                 search.filter.c_str(), attrs.data(), 0, controls, nullptr, nullptr,
                                 timeLimit, &msgid);
            ldap_control_free(page);
            if (rc != LDAP_SUCCESS) break;

            bool done = false;
            while (!done && rc == LDAP_SUCCESS) {
                Message msg;
                if (!nextMessage(msgid, msg, rc)) break;
                switch (ldap_msgtype(msg.get())) {
                    case LDAP_RES_SEARCH_ENTRY: {
                        DirectoryValues values = entryValues(msg.get(), search, rc);
                        if (rc != LDAP_SUCCESS) {
                            ldap_abandon_ext(ld_, msgid, nullptr, nullptr);
                            break;
                        }
                        onEntry(std::move(values));
                        break;
                    }
                    case LDAP_RES_SEARCH_REFERENCE:
                        break;  // other partitions of the forest: not followed
                    case LDAP_RES_SEARCH_RESULT: {
                        done = true;
                        int result = LDAP_SUCCESS;
                        char* message = nullptr;
                        LDAPControl** serverControls = nullptr;
                        rc = ldap_parse_result(ld_, msg.get(), &result, nullptr, &message, nullptr,
                                               &serverControls, 0);
                        if (rc == LDAP_SUCCESS) rc = result;
                        if (rc != LDAP_SUCCESS && message && *message)
                            out.error = std::string(ldap_err2string(rc)) + " (" + message + ")";
                        ldap_memfree(message);
                        ber_memfree(cookie.bv_val);
                        cookie = {0, nullptr};
                        if (rc == LDAP_SUCCESS) {
                            if (LDAPControl* c = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS,
                                                                   serverControls, nullptr)) {
                                ber_int_t estimate = 0;
                                berval next{0, nullptr};
                                if (ldap_parse_pageresponse_control(ld_, c, &estimate, &next) ==
                                    LDAP_SUCCESS)
                                    cookie = next;
                            }
                        }
                        ldap_controls_free(serverControls);
                        break;
                    }
                    default:
                        break;
                }
            }
            if (!done || rc != LDAP_SUCCESS || cookie.bv_len == 0) break;
        }
        ber_memfree(cookie.bv_val);
        return rc;
    }

    // The entry's values in the order of the requested attributes. A server that hands out a
    // long list in ranges ("member;range=0-1499") is asked for the rest.
    DirectoryValues entryValues(LDAPMessage* entry, const DirectorySearch& search, int& rc) {
        DirectoryValues values(search.attributes.size());
        BerElement* ber = nullptr;
        for (char* name = ldap_first_attribute(ld_, entry, &ber); name;
             name = ldap_next_attribute(ld_, entry, ber)) {
            std::string_view full(name);
            std::string_view base = full.substr(0, full.find(';'));
            for (std::size_t i = 0; i < search.attributes.size(); ++i) {
                if (!sameAttributeName(base, search.attributes[i])) continue;
                appendValues(entry, name, values[i]);
                if (rc == LDAP_SUCCESS && directory::nextRangeStart(full))
                    rc = readRanges(entry, std::string(base), full, values[i]);
                break;
            }
            ldap_memfree(name);
        }
        if (ber) ber_free(ber, 0);
        return values;
    }

    void appendValues(LDAPMessage* entry, const char* attribute, std::vector<std::string>& into) {
        berval** vals = ldap_get_values_len(ld_, entry, attribute);
        if (!vals) return;
        for (berval** v = vals; *v; ++v) into.emplace_back((*v)->bv_val, (*v)->bv_len);
        ldap_value_free_len(vals);
    }

    // The rest of a list handed out in ranges; LDAP_SUCCESS or why it could not be read.
    int readRanges(LDAPMessage* entry, const std::string& attribute, std::string_view firstName,
                   std::vector<std::string>& into) {
        char* dn = ldap_get_dn(ld_, entry);
        if (!dn) return LDAP_DECODING_ERROR;
        int rc = LDAP_SUCCESS;
        const directory::RangeFetch fetch = [&](const std::string& request,
                                                std::vector<directory::RangedValues>& got,
                                                std::string&) {
            std::string wanted = request;
            char* attrs[] = {wanted.data(), nullptr};
            int msgid = 0;
            rc = ldap_search_ext(ld_, dn, LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr,
                                 nullptr, nullptr, 0, &msgid);
            for (bool done = rc != LDAP_SUCCESS; !done;) {
                Message msg;
                if (!nextMessage(msgid, msg, rc)) break;
                if (ldap_msgtype(msg.get()) == LDAP_RES_SEARCH_RESULT) {
                    done = true;
                    int result = LDAP_SUCCESS;
                    if (ldap_parse_result(ld_, msg.get(), &result, nullptr, nullptr, nullptr,
                                          nullptr, 0) == LDAP_SUCCESS)
                        rc = result;
                }
                if (ldap_msgtype(msg.get()) != LDAP_RES_SEARCH_ENTRY) continue;
                BerElement* ber = nullptr;
                for (char* name = ldap_first_attribute(ld_, msg.get(), &ber); name;
                     name = ldap_next_attribute(ld_, msg.get(), ber)) {
                    directory::RangedValues part{name, {}};
                    appendValues(msg.get(), name, part.values);
                    got.push_back(std::move(part));
                    ldap_memfree(name);
                }
                if (ber) ber_free(ber, 0);
            }
            return rc == LDAP_SUCCESS;
        };
        std::string error;
        directory::readRemainingRanges(attribute, firstName, into, fetch, error);
        ldap_memfree(dn);
        return rc;
    }

    DirectoryTimeouts timeouts_;
    LDAP* ld_ = nullptr;
    std::string target_;  // the host and base the connection was made for
};

}  // namespace

std::unique_ptr<DirectoryConnection> makeDirectoryConnection(DirectoryTimeouts timeouts) {
    return std::make_unique<LdapDirectory>(timeouts);
}

}  // namespace vellora::platform
