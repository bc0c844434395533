#include "directory/domain_path.h"

#include <gtest/gtest.h>

#include <string>

namespace vellora::directory {
namespace {

class NamedUser final : public platform::SignedInUser {
  public:
    explicit NamedUser(std::u16string name) : name_(std::move(name)) {}
    std::u16string nameInDnsDomainForm() const override { return name_; }

  private:
    std::u16string name_;
};

struct PathCase {
    const char16_t* userName;
    const char16_t* path;
};

class DomainLdapPathTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(DomainLdapPathTable, FollowsTheLabelRules) {
    const PathCase& c = GetParam();
    EXPECT_EQ(DomainLdapPath(NamedUser(c.userName)), std::u16string(c.path))
        << "user name: "
        << std::string(std::u16string_view(c.userName).begin(),
                       std::u16string_view(c.userName).end());
}

// Up to two labels give bare dc= components. From three labels on, the whole domain is put in
// front as the server, followed by a slash and one component per label.
INSTANTIATE_TEST_SUITE_P(
    Names, DomainLdapPathTable,
    ::testing::Values(
        PathCase{u"", u"dc=,dc="},               // not available
        PathCase{u"labuser", u"dc=,dc="},        // no backslash
        PathCase{u"\\labuser", u"dc=,dc="},      // empty domain
        PathCase{u"CORP\\labuser", u"dc=CORP"},  // one label
        PathCase{u"VLAB.TEST\\labuser", u"dc=VLAB,dc=TEST"},
        PathCase{u"eu.corp.example\\ivanov", u"eu.corp.example/dc=eu,dc=corp,dc=example"},
        PathCase{u"a.eu.corp.example\\x", u"a.eu.corp.example/dc=a,dc=eu,dc=corp,dc=example"},
        // Five and six labels: one component per label.
        PathCase{u"b.a.eu.corp.example\\x",
                 u"b.a.eu.corp.example/dc=b,dc=a,dc=eu,dc=corp,dc=example"},
        PathCase{u"c.b.a.eu.corp.example\\x",
                 u"c.b.a.eu.corp.example/dc=c,dc=b,dc=a,dc=eu,dc=corp,dc=example"},
        // Labels keep their case; only the first backslash counts.
        PathCase{u"Vlab.Test\\dom\\user", u"dc=Vlab,dc=Test"},
        PathCase{u"Корп.рф\\иванов", u"dc=Корп,dc=рф"},
        // Odd dots follow the splitting rule as it stands.
        PathCase{u".corp\\x", u"dc=corp"}, PathCase{u"corp.\\x", u"dc=corp,dc="},
        PathCase{u"a.b..c\\x", u"a.b..c/dc=a,dc=b,dc=.c"}));

// A name of 249 characters still yields the path, while one of 250 falls back to the empty
// "dc=,dc=" form.
TEST(DomainLdapPath, ANameLongerThanTheSystemsBufferIsNotAvailable) {
    std::u16string domain = u"VLAB.TEST\\";
    EXPECT_EQ(DomainLdapPath(NamedUser(domain + std::u16string(249 - domain.size(), u'u'))),
              u"dc=VLAB,dc=TEST");
    EXPECT_EQ(DomainLdapPath(NamedUser(domain + std::u16string(250 - domain.size(), u'u'))),
              u"dc=,dc=");
}

TEST(DomainLabel, IsTheTextBeforeTheFirstDot) {
    EXPECT_EQ(domainLabel(u"VLAB.TEST"), u"VLAB");
    EXPECT_EQ(domainLabel(u"eu.corp.example"), u"eu");
    // Without a dot there is no first label, so a single-label domain gives an empty label rather
    // than the whole name.
    EXPECT_EQ(domainLabel(u"CORP"), u"");
    EXPECT_EQ(domainLabel(u""), u"");
}

}  // namespace
}  // namespace vellora::directory
