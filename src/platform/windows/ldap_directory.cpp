// The domain's directory through the system's LDAP library: a Negotiate bind as the signed-in user
// and paged subtree searches.
#include <windows.h>
// clang-format off
#include <winldap.h>
#include <winber.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <string_view>

#include "common/utf.h"
#include "directory/attribute_ranges.h"
#include "platform/directory.h"
#include "platform/windows/win_text.h"

namespace vellora::platform {
namespace {

using windows::narrow16;
using windows::wide;

// Number of entries requested per page of a paged search.
constexpr ULONG kPageSize = 1000;

// Splits milliseconds into the seconds and microseconds that LDAP waits take; for example, 2500 ms
// gives 2 s and 500000 µs.
l_timeval timeval(std::chrono::milliseconds ms) {
    l_timeval tv;
    tv.tv_sec = static_cast<LONG>(ms.count() / 1000);
    tv.tv_usec = static_cast<LONG>((ms.count() % 1000) * 1000);
    return tv;
}

// The library's message for a result code, converted to UTF-8, with the numeric code appended in
// parentheses.
std::string describe(ULONG rc) {
    return common::toUtf8(narrow16(ldap_err2stringW(rc))) + " (" + std::to_string(rc) + ")";
}

// After these codes the connection is dropped, so the next search connects afresh. Other failures,
// such as a bad filter, leave the connection open for reuse.
bool connectionLost(ULONG rc) {
    return rc == LDAP_SERVER_DOWN || rc == LDAP_UNAVAILABLE || rc == LDAP_BUSY ||
           rc == LDAP_TIMEOUT || rc == LDAP_CONNECT_ERROR || rc == LDAP_OTHER;
}

// Lets a unique_ptr free a result message with ldap_msgfree on every path out of a scope.
struct MessageFree {
    void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using Message = std::unique_ptr<LDAPMessage, MessageFree>;

// Holds one connection that is kept between searches and reused while the host stays the same.
// timeouts_ sets both the wait for each operation and the time limit sent to the server.
class WldapDirectory final : public DirectoryConnection {
  public:
    explicit WldapDirectory(DirectoryTimeouts timeouts) : timeouts_(timeouts) {}
    ~WldapDirectory() override { close(); }

    DirectoryOutcome search(const DirectorySearch& search,
                            const std::function<void(DirectoryValues&&)>& onEntry) override {
        DirectoryOutcome out;
        // A search aimed at another host drops the current connection first, so ld_ always belongs
        // to host_.
        if (ld_ && search.host != host_) close();
        if (!ld_ && !connect(search.host, out)) return out;
        const ULONG rc = pagedSearch(search, onEntry, out);
        if (rc != LDAP_SUCCESS) {
            out.ok = false;
            // Keeps a more specific message already set while searching or reading ranges.
            if (out.error.empty()) out.error = describe(rc);
            if (connectionLost(rc)) close();
        }
        return out;
    }

    void close() override {
        if (!ld_) return;
        ldap_unbind(ld_);
        ld_ = nullptr;
        host_.clear();
    }

  private:
    // host: "name" or "name:port"; empty lets the system find a domain controller of the
    // signed-in user's domain.
    bool connect(const std::string& host, DirectoryOutcome& out) {
        out.ok = false;
        std::wstring name = wide(common::fromUtf8(host));
        ULONG port = LDAP_PORT;
        // The text after the last colon is taken as the port; for example, "dc1:3268" gives port
        // 3268 on "dc1". wcstoul yields 0 when no digits follow.
        if (auto colon = name.rfind(L':'); colon != std::wstring::npos) {
            port = static_cast<ULONG>(std::wcstoul(name.c_str() + colon + 1, nullptr, 10));
            name.resize(colon);
        }
        // A null host name lets the library find a domain controller itself.
        LDAP* ld = ldap_initW(name.empty() ? nullptr : name.data(), port);
        const std::string where = host.empty() ? std::string("(the domain's)") : host;
        if (!ld) {
            out.error =
                "cannot use the directory server " + where + ": " + describe(LdapGetLastError());
            return false;
        }
        // Stored before the bind, so close() on a failed bind unbinds and clears it.
        ld_ = ld;
        host_ = host;
        ULONG version = LDAP_VERSION3;
        ldap_set_optionW(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        // Referrals are not followed; only the server asked answers.
        ldap_set_optionW(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        // The server's time limit is whole seconds, at least 1. For example, a request timeout of
        // 2500 ms gives 2, and 400 ms gives 1.
        const ULONG limit = static_cast<ULONG>(
            std::max<std::chrono::milliseconds::rep>(1, timeouts_.request.count() / 1000));
        ldap_set_optionW(ld, LDAP_OPT_TIMELIMIT, &limit);
        l_timeval connectTimeout = timeval(timeouts_.connect);
        ULONG rc = ldap_connect(ld, &connectTimeout);
        // A null name and null credentials with Negotiate sign in as the account the process runs
        // under.
        if (rc == LDAP_SUCCESS) rc = ldap_bind_sW(ld, nullptr, nullptr, LDAP_AUTH_NEGOTIATE);
        if (rc != LDAP_SUCCESS) {
            out.error = "cannot sign in to the directory at " + where + ": " + describe(rc);
            close();
            return false;
        }
        out.ok = true;
        return true;
    }

    ULONG pagedSearch(const DirectorySearch& search,
                      const std::function<void(DirectoryValues&&)>& onEntry,
                      DirectoryOutcome& out) {
        std::wstring base = wide(common::fromUtf8(search.base));
        std::wstring filter = wide(common::fromUtf8(search.filter));
        // attrs points into the strings held by names, so names must outlive the search; the array
        // ends with a null pointer.
        std::vector<std::wstring> names;
        for (const auto& a : search.attributes) names.push_back(wide(common::fromUtf8(a)));
        std::vector<PWCHAR> attrs;
        for (auto& n : names) attrs.push_back(n.data());
        attrs.push_back(nullptr);
        const ULONG limit = static_cast<ULONG>(
            std::max<std::chrono::milliseconds::rep>(1, timeouts_.request.count() / 1000));
        // The page search gets the same whole-second time limit that connect sets.
        PLDAPSearch paged = ldap_search_init_pageW(
            ld_, base.data(), search.baseOnly ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE, filter.data(),
            attrs.data(), 0, nullptr, nullptr, limit, 0, nullptr);
        if (!paged) return LdapGetLastError();
        ULONG rc = LDAP_SUCCESS;
        for (;;) {
            l_timeval wait = timeval(timeouts_.request);
            ULONG total = 0;
            LDAPMessage* raw = nullptr;
            // Each call returns one page; LDAP_NO_RESULTS_RETURNED means no pages are left.
            rc = ldap_get_next_page_s(ld_, paged, &wait, kPageSize, &total, &raw);
            Message page(raw);
            ULONG entriesRc = LDAP_SUCCESS;
            if (page) {
                // Entries go to onEntry as they are read. If reading one entry's ranges fails, the
                // loop stops at that entry; entries before it have already been delivered.
                for (LDAPMessage* e = ldap_first_entry(ld_, page.get());
                     e && entriesRc == LDAP_SUCCESS; e = ldap_next_entry(ld_, e)) {
                    DirectoryValues values = entryValues(e, search, entriesRc, out);
                    if (entriesRc == LDAP_SUCCESS) onEntry(std::move(values));
                }
            }
            if (entriesRc != LDAP_SUCCESS) {
                rc = entriesRc;
                break;
            }
            if (rc == LDAP_NO_RESULTS_RETURNED) {  // the last page has been read
                rc = LDAP_SUCCESS;
                break;
            }
            if (rc != LDAP_SUCCESS) {
                out.error = describe(rc);
                break;
            }
        }
        // Runs on every way out of the loop and ends the paged search.
        ldap_search_abandon_page(ld_, paged);
        return rc;
    }

    // The entry's values in the order of the requested attributes. A server that hands out a
    // long list in ranges ("member;range=0-1499") is asked for the rest; rc and out.error say
    // why when it could not be.
    DirectoryValues entryValues(LDAPMessage* entry, const DirectorySearch& search, ULONG& rc,
                                DirectoryOutcome& out) {
        // One slot per requested attribute, in request order; a slot stays empty when the entry
        // lacks that attribute.
        DirectoryValues values(search.attributes.size());
        BerElement* ber = nullptr;
        for (PWCHAR name = ldap_first_attributeW(ld_, entry, &ber); name;
             name = ldap_next_attributeW(ld_, entry, ber)) {
            const std::string full = common::toUtf8(narrow16(name));
            // The name before any ";" option; for example, "member;range=0-1499" gives "member",
            // which is matched against the requested names.
            const std::string_view bare = std::string_view(full).substr(0, full.find(';'));
            for (std::size_t i = 0; i < search.attributes.size(); ++i) {
                if (!sameAttributeName(bare, search.attributes[i])) continue;
                appendValues(entry, name, values[i]);
                // Only the first failed range read sets rc. Once rc is set, later ranged
                // attributes keep only the values of their first range.
                if (rc == LDAP_SUCCESS && directory::nextRangeStart(full))
                    rc = readRanges(entry, std::string(bare), full, values[i], out);
                break;
            }
            ldap_memfreeW(name);
        }
        if (ber) ber_free(ber, 0);
        return values;
    }

    void appendValues(LDAPMessage* entry, PWCHAR attribute, std::vector<std::string>& into) {
        if (berval** vals = ldap_get_values_lenW(ld_, entry, attribute)) {
            // Values are copied byte for byte with their lengths, so binary values survive intact.
            for (berval** v = vals; *v; ++v) into.emplace_back((*v)->bv_val, (*v)->bv_len);
            ldap_value_free_len(vals);
        }
    }

    // The rest of a list handed out in ranges, one base search of the entry per range.
    ULONG readRanges(LDAPMessage* entry, const std::string& attribute, std::string_view firstName,
                     std::vector<std::string>& into, DirectoryOutcome& out) {
        // The entry's distinguished name is the base of each range search and is freed at the end.
        PWCHAR dn = ldap_get_dnW(ld_, entry);
        if (!dn) return LdapGetLastError();
        ULONG rc = LDAP_SUCCESS;
        // Called by directory::readRemainingRanges for each further range it requests. rc keeps
        // the code of the last search, which readRanges returns.
        const directory::RangeFetch fetch = [&](const std::string& request,
                                                std::vector<directory::RangedValues>& got,
                                                std::string& error) {
            std::wstring wanted = wide(common::fromUtf8(request));
            PWCHAR attrs[] = {wanted.data(), nullptr};
            l_timeval wait = timeval(timeouts_.request);
            LDAPMessage* raw = nullptr;
            rc =
                ldap_search_ext_sW(ld_, dn, LDAP_SCOPE_BASE, const_cast<PWCHAR>(L"(objectClass=*)"),
                                   attrs, 0, nullptr, nullptr, &wait, 0, &raw);
            Message result(raw);
            if (rc != LDAP_SUCCESS) {
                error = describe(rc);
                return false;
            }
            for (LDAPMessage* e = ldap_first_entry(ld_, result.get()); e;
                 e = ldap_next_entry(ld_, e)) {
                BerElement* ber = nullptr;
                for (PWCHAR name = ldap_first_attributeW(ld_, e, &ber); name;
                     name = ldap_next_attributeW(ld_, e, ber)) {
                    // Each attribute of the answer is handed back under its full returned name,
                    // range option included.
                    directory::RangedValues part{common::toUtf8(narrow16(name)), {}};
                    appendValues(e, name, part.values);
                    got.push_back(std::move(part));
                    ldap_memfreeW(name);
                }
                if (ber) ber_free(ber, 0);
            }
            return true;
        };
        std::string error;
        if (!directory::readRemainingRanges(attribute, firstName, into, fetch, error))
            out.error = error;
        ldap_memfreeW(dn);
        return rc;
    }

    DirectoryTimeouts timeouts_;
    LDAP* ld_ = nullptr;
    std::string host_;
};

}  // namespace

// Returns a new, unconnected object; the first search connects it.
std::unique_ptr<DirectoryConnection> makeDirectoryConnection(DirectoryTimeouts timeouts) {
    return std::make_unique<WldapDirectory>(timeouts);
}

}  // namespace vellora::platform
