// The signed-in user's domain and the directory connection as far as a computer outside a domain
// can show them: Wine signs nobody in to a domain, and no directory server answers here.
#include "platform/directory.h"

#include <gtest/gtest.h>

#include "directory/domain_path.h"
#include "platform/signed_in_user.h"

namespace vellora {
namespace {

TEST(WindowsDirectory, NoDomainSignInGivesTheEmptyDomainsPath) {
    // GetUserNameExA has no DNS-domain name for a user outside a domain.
    const platform::SignedInUser& user = platform::systemSignedInUser();
    if (!user.nameInDnsDomainForm().empty()) GTEST_SKIP() << "signed in to a domain";
    EXPECT_EQ(directory::signedInDomain(user), u"");
    EXPECT_EQ(directory::DomainLdapPath(user), u"dc=,dc=");
}

TEST(WindowsDirectory, ServerThatDoesNotAnswerFailsTheSearchWithAReason) {
    auto connection = platform::makeDirectoryConnection(
        {std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)});
    platform::DirectorySearch search;
    search.host = "127.0.0.1:1";  // nothing listens there
    search.base = "dc=vlab,dc=test";
    search.filter = "(objectClass=user)";
    search.attributes = {"sAMAccountName"};
    int entries = 0;
    const platform::DirectoryOutcome out =
        connection->search(search, [&](platform::DirectoryValues&&) { ++entries; });
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.error.empty());
    EXPECT_EQ(entries, 0);
    // The next search tries afresh, and fails the same way.
    EXPECT_FALSE(connection->search(search, [](platform::DirectoryValues&&) {}).ok);
}

}  // namespace
}  // namespace vellora
