/*
 * Builds the directory base path from the DNS domain of the signed-in user's name, splitting the
 * domain at up to three dots and choosing a form by how many labels it has.
 */
#include "directory/domain_path.h"

namespace vellora::directory {
namespace {

struct Split {
    std::u16string_view head;
    std::u16string_view tail;
};

// Head before the first dot and tail after it; without a dot the head is empty and the tail is the
// whole text.
Split splitAtDot(std::u16string_view text) {
    std::size_t dot = text.find(u'.');
    if (dot == std::u16string_view::npos) return {{}, text};
    return {text.substr(0, dot), text.substr(dot + 1)};
}

std::u16string dc(std::u16string_view label) {
    return u"dc=" + std::u16string(label);
}

}  // namespace

std::u16string domainOfUserName(std::u16string_view name) {
    std::size_t slash = name.find(u'\\');
    if (slash == std::u16string_view::npos) return {};
    return std::u16string(name.substr(0, slash));
}

std::u16string signedInDomain(const platform::SignedInUser& user) {
    std::u16string name = user.nameInDnsDomainForm();
    // A name of 250 characters or more would not fit the system's buffer with its terminator, so
    // it yields no domain.
    if (name.size() >= kUserNameBufferSize) return {};
    return domainOfUserName(name);
}

std::u16string domainLdapPathOf(std::u16string_view d) {
    const Split s1 = splitAtDot(d);
    const Split s2 = splitAtDot(s1.tail);
    const Split s3 = splitAtDot(s2.tail);
    const std::u16string domain(d);
    // For "a.b.c.d", s3 is c and d; a dot left in s3.tail means five labels or more.
    if (!s3.head.empty()) {
        if (s3.tail.find(u'.') == std::u16string_view::npos)
            return domain + u"/" + dc(s1.head) + u"," + dc(s2.head) + u"," + dc(s3.head) + u"," +
                   dc(s3.tail);
        // Five labels or more: one component per label, so that the path names the domain.
        std::u16string path = domain + u"/";
        std::u16string_view rest = d;
        for (;;) {
            std::size_t dot = rest.find(u'.');
            path += dc(rest.substr(0, dot));
            if (dot == std::u16string_view::npos) break;
            path += u",";
            rest = rest.substr(dot + 1);
        }
        return path;
    }
    // "corp.example.com" reaches here with s3 empty and gives
    // corp.example.com/dc=corp,dc=example,dc=com.
    if (!s2.head.empty())
        return domain + u"/" + dc(s1.head) + u"," + dc(s2.head) + u"," + dc(s2.tail);
    // One label "L1" has no dot, so splitAtDot puts it in the tail: dc=L1.
    if (s1.head.empty() && !s1.tail.empty()) return dc(s1.tail);
    // Two labels give dc=L1,dc=L2; an empty domain gives dc=,dc=.
    return dc(s1.head) + u"," + dc(s2.tail);
}

std::u16string DomainLdapPath(const platform::SignedInUser& user) {
    return domainLdapPathOf(signedInDomain(user));
}

std::u16string domainLabel(std::u16string_view domain) {
    std::size_t dot = domain.find(u'.');
    if (dot == std::u16string_view::npos) return {};
    return std::u16string(domain.substr(0, dot));
}

}  // namespace vellora::directory
