#include "directory/query_dialect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf.h"
#include "directory/domain_queries.h"

namespace vellora::directory {
namespace {

std::string utf8(std::u16string_view text) {
    return common::toUtf8(text);
}

platform::DirectorySearch parsed(std::u16string_view text) {
    QueryParse p = parseDirectoryQuery(text);
    EXPECT_TRUE(p.query) << utf8(text) << ": " << p.error;
    return p.query ? p.query->search : platform::DirectorySearch{};
}

TEST(QueryDialect, TheServersQuery) {
    const std::u16string text = serversQueryText(u"dc=VLAB,dc=TEST");
    EXPECT_EQ(text,
              u"select Name, operatingsystem from 'LDAP://dc=VLAB,dc=TEST' where "
              u"objectclass='computer' and operatingsystem='*server*'");
    QueryParse p = parseDirectoryQuery(text);
    ASSERT_TRUE(p.query) << p.error;
    // Fields keep their written spelling and become the attribute list, and a path without a slash
    // gives an empty host.
    EXPECT_EQ(p.query->fields, (std::vector<std::u16string>{u"Name", u"operatingsystem"}));
    EXPECT_EQ(p.query->search.host, "");
    EXPECT_EQ(p.query->search.base, "dc=VLAB,dc=TEST");
    EXPECT_EQ(p.query->search.filter, "(&(objectclass=computer)(operatingsystem=*server*))");
    EXPECT_EQ(p.query->search.attributes, (std::vector<std::string>{"Name", "operatingsystem"}));
}

TEST(QueryDialect, TheUsersQueryWithAServerInThePath) {
    platform::DirectorySearch s =
        parsed(usersQueryText(u"eu.corp.example/dc=eu,dc=corp,dc=example"));
    // The path splits at its slash into the server and the base.
    EXPECT_EQ(s.host, "eu.corp.example");
    EXPECT_EQ(s.base, "dc=eu,dc=corp,dc=example");
    EXPECT_EQ(s.filter, "(&(objectClass=user)(objectCategory=Person))");
    EXPECT_EQ(s.attributes, (std::vector<std::string>{"displayName", "sAMAccountName"}));
}

TEST(QueryDialect, TheGroupQueryAndTheNamesPutIntoIt) {
    platform::DirectorySearch s = parsed(groupQueryText(u"dc=VLAB,dc=TEST", u"Finance"));
    EXPECT_EQ(s.filter, "(&(name=Finance)(objectClass=group))");
    EXPECT_EQ(s.attributes, (std::vector<std::string>{"Name", "member"}));

    // Whatever a name holds, the query still asks for one group of exactly that name.
    struct Hostile {
        const char16_t* name;
        const char* value;
    };
    // Characters that are special in filters come out as hex escapes: * as \2a, ( as \28, ) as \29
    // and backslash as \5c. A single quote survives because quoting doubles it and parsing undoes
    // that. "\2a" becomes "\5c2a", so a typed escape is not read as a star.
    for (const Hostile& h :
         std::vector<Hostile>{{u"O'Brien", "O'Brien"},
                              {u"*", "\\2a"},
                              {u"Admins*", "Admins\\2a"},
                              {u"x') or (name='*", "x'\\29 or \\28name='\\2a"},
                              {u"a)(objectClass=*", "a\\29\\28objectClass=\\2a"},
                              {u"back\\slash", "back\\5cslash"},
                              {u"\\2a", "\\5c2a"},
                              {u"Sales, East", "Sales, East"},
                              {u"Отдел кадров", "Отдел кадров"},
                              {u"x' and objectClass='user", "x' and objectClass='user"},
                              {u"", ""}}) {
        QueryParse p = parseDirectoryQuery(groupQueryText(u"dc=VLAB,dc=TEST", h.name));
        ASSERT_TRUE(p.query) << utf8(h.name) << ": " << p.error;
        EXPECT_EQ(p.query->search.filter,
                  std::string("(&(name=") + h.value + ")(objectClass=group))")
            << utf8(h.name);
    }
}

TEST(QueryDialect, QuotingEscapesEveryCharacterThatCouldChangeAQuery) {
    // Quoting wraps the text in single quotes, doubles each quote and hex-escapes parentheses,
    // star, backslash and NUL. A star in a name therefore never becomes the wildcard that a star
    // in a written literal is.
    EXPECT_EQ(quoteQueryValue(u"it's (a) *\\test*"), u"'it''s \\28a\\29 \\2a\\5ctest\\2a'");
    EXPECT_EQ(quoteQueryValue(std::u16string(u"a\0b", 3)), u"'a\\00b'");
    EXPECT_EQ(quoteQueryValue(u""), u"''");
}

TEST(QueryDialect, ConditionsAndValues) {
    struct Case {
        const char16_t* where;
        const char* filter;
    };
    // "and" binds tighter than "or", keywords ignore case and nested ands are flattened into one.
    // Unquoted numbers are accepted, while an unquoted word fails in the next test. Within a
    // literal, a run of stars becomes one wildcard, a backslash before two hex digits is kept as
    // written, and any other backslash becomes \5c.
    for (const Case& c :
         std::vector<Case>{{u"a='x'", "(a=x)"},
                           {u"A = 'x' AND b='y' Or c='z'", "(|(&(A=x)(b=y))(c=z))"},
                           {u"a='1' and (b='2' or c='3')", "(&(a=1)(|(b=2)(c=3)))"},
                           {u"(a='1' and b='2') and c='3'", "(&(a=1)(b=2)(c=3))"},
                           {u"not a='1'", "(!(a=1))"},
                           {u"userAccountControl=512", "(userAccountControl=512)"},
                           {u"n=-5", "(n=-5)"},
                           {u"name='*'", "(name=*)"},
                           {u"name='a**b***'", "(name=a*b*)"},
                           {u"name='it''s'", "(name=it's)"},
                           {u"name='(x)'", "(name=\\28x\\29)"},
                           {u"name='C:\\dir'", "(name=C:\\5cdir)"},
                           {u"name='\\2A\\41'", "(name=\\2A\\41)"},  // escapes are kept as written
                           {u"name='trail\\'", "(name=trail\\5c)"},
                           {u"name='Иванов Иван'", "(name=Иванов Иван)"},
                           {u"msDS-Attr='v'", "(msDS-Attr=v)"}}) {
        std::u16string text = u"select cn from 'LDAP://dc=x' where " + std::u16string(c.where);
        EXPECT_EQ(parsed(text).filter, c.filter) << utf8(c.where);
    }
    // Without a where clause the filter matches every object, and the scheme is also accepted in
    // lower case.
    EXPECT_EQ(parsed(u"SELECT cn FROM 'ldap://dc=x'").filter, "(objectClass=*)");
}

TEST(QueryDialect, Paths) {
    struct Case {
        const char16_t* path;
        const char* host;
        const char* base;
    };
    // Without a slash, "dc=,dc=" is taken as the base and "dc1.vlab.test" as the host. An escaped
    // slash stays in the base as a plain slash, and a doubled quote becomes one quote.
    for (const Case& c : std::vector<Case>{
             {u"LDAP://dc=,dc=", "", "dc=,dc="},
             {u"LDAP://dc1.vlab.test:389/dc=vlab,dc=test", "dc1.vlab.test:389", "dc=vlab,dc=test"},
             {u"LDAP://dc1.vlab.test", "dc1.vlab.test", ""},
             {u"LDAP://", "", ""},
             {u"LDAP://cn=a\\/b,dc=x", "", "cn=a/b,dc=x"},
             {u"LDAP://h/cn=O''Brien,dc=x", "h", "cn=O'Brien,dc=x"}}) {
        platform::DirectorySearch s =
            parsed(u"select cn from '" + std::u16string(c.path) + u"' where a='b'");
        EXPECT_EQ(s.host, c.host) << utf8(c.path);
        EXPECT_EQ(s.base, c.base) << utf8(c.path);
    }
}

TEST(QueryDialect, TextsThatAreNoQuery) {
    // Each text must give no query and a non-empty error. The refused forms are select *, schemes
    // other than LDAP, an empty server before a slash, unclosed quotes or parentheses, operators
    // other than =, an unquoted word value, a keyword or a leading digit as an attribute name, and
    // any trailing clause or text.
    for (const char16_t* text : {
             u"",
             u"select",
             u"delete from 'LDAP://dc=x'",
             u"select from 'LDAP://dc=x'",
             u"select a, from 'LDAP://dc=x'",
             u"select a b from 'LDAP://dc=x'",
             u"select * from 'LDAP://dc=x'",
             u"select a from LDAP://dc=x",
             u"select a from 'dc=x'",
             u"select a from 'GC://dc=x'",
             u"select a from 'LDAP:///dc=x'",
             u"select a from 'LDAP://dc=x",
             u"select a from 'LDAP://dc=x' where",
             u"select a from 'LDAP://dc=x' where b",
             u"select a from 'LDAP://dc=x' where b='c",
             u"select a from 'LDAP://dc=x' where b=c",
             u"select a from 'LDAP://dc=x' where b<'c'",
             u"select a from 'LDAP://dc=x' where b>='c'",
             u"select a from 'LDAP://dc=x' where b='c' and",
             u"select a from 'LDAP://dc=x' where (b='c'",
             u"select a from 'LDAP://dc=x' where b='c')",
             u"select a from 'LDAP://dc=x' where b='c' d='e'",
             u"select a from 'LDAP://dc=x' where and='c'",
             u"select a from 'LDAP://dc=x' where 1b='c'",
             u"select a from 'LDAP://dc=x' order by a",
             u"select a from 'LDAP://dc=x'; drop",
             u"select a from 'LDAP://dc=x' where b='c' -- comment",
         }) {
        QueryParse p = parseDirectoryQuery(text);
        EXPECT_FALSE(p.query) << utf8(text) << " parsed as " << p.query->search.filter;
        EXPECT_FALSE(p.error.empty()) << utf8(text);
    }
}

// A hundred thousand parentheses or nots must be rejected rather than recursed into. Twenty levels
// still parse, and the redundant parentheses vanish from the filter.
TEST(QueryDialect, DeepNestingIsRefusedNotOverflowed) {
    std::u16string deep = u"select a from 'LDAP://dc=x' where " + std::u16string(100000, u'(') +
                          u"b='c'" + std::u16string(100000, u')');
    EXPECT_FALSE(parseDirectoryQuery(deep).query);
    std::u16string nots = u"select a from 'LDAP://dc=x' where ";
    for (int i = 0; i < 100000; ++i) nots += u"not ";
    EXPECT_FALSE(parseDirectoryQuery(nots + u"b='c'").query);
    std::u16string fine = u"select a from 'LDAP://dc=x' where " + std::u16string(20, u'(') +
                          u"b='c'" + std::u16string(20, u')');
    EXPECT_EQ(parsed(fine).filter, "(b=c)");
}

}  // namespace
}  // namespace vellora::directory
