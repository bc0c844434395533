#include "directory/user_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/text_service.h"

namespace vellora::directory {
namespace {

TEST(UserList, FindsTheFirstEntryThatContainsTheProbe) {
    UserList users(platform::systemTextService());
    EXPECT_EQ(users.findUserEntryIndex(u"ivan"), -1);  // not loaded
    users.setEntries({u"ivanov;Ivanov Petr", u"ivan;Ivan Sidorov", u"petrov;", u"ПЕТРОВА;Анна"});
    struct Case {
        const char16_t* probe;
        long index;
    };
    for (const Case& c : std::vector<Case>{
             {u"ivan", 0},           // inside a longer logon name, before the exact one
             {u"sidorov", 1},        // inside a display name
             {u"petr sidorov", -1},  // across two entries
             {u"Ivan", -1},          // the probe is not lowered
             {u"", -1},
             {u"petrov;", 2},  // the separator is part of the entry
             {u";", 0},
             {u"петрова;ан", 3},  // Cyrillic lowered
             {u"r;\0i", -1},      // a NUL never joins two entries
         }) {
        EXPECT_EQ(users.findUserEntryIndex(std::u16string_view(c.probe)), c.index);
        // Asked again, from the answers kept.
        EXPECT_EQ(users.findUserEntryIndex(std::u16string_view(c.probe)), c.index);
    }
    EXPECT_EQ(users.FindUserEntry(u"sidorov"), std::u16string(u"ivan;Ivan Sidorov"));
    EXPECT_EQ(displayNamePart(*users.FindUserEntry(u"sidorov")), u"Ivan Sidorov");
    EXPECT_EQ(displayNamePart(*users.FindUserEntry(u"petrov;")), u"");
}

// Display names stand in for the account whose logon name matches whole, never for an account
// whose name only occurs in some entry (a group's name inside a person's display name).
TEST(UserList, ByLogonMatchesTheWholeLogonNameInAnyCase) {
    UserList users(platform::systemTextService());
    EXPECT_EQ(users.findUserEntryByLogon(u"relaudit"), std::nullopt);  // not loaded
    users.setEntries({u"mallory;RelAudit team lead", u"ivanov;Ivanov Petr", u"Ivan;Ivan Sidorov",
                      u"ПЕТРОВА;Анна", u"nodisplay;", u"ivan;Second Ivan", u";No logon"});
    struct Case {
        const char16_t* logon;
        const char16_t* entry;  // nullptr: none
    };
    for (const Case& c : std::vector<Case>{
             {u"relaudit", nullptr},           // only inside a display name
             {u"ivan", u"Ivan;Ivan Sidorov"},  // not the longer ivanov; the first of two
             {u"ivanov", u"ivanov;Ivanov Petr"},
             {u"петрова", u"ПЕТРОВА;Анна"},  // Cyrillic lowered
             {u"nodisplay", u"nodisplay;"},
             {u"mallory;relaudit team lead", nullptr},  // the logon name only
             {u"mall", nullptr},
             {u"", nullptr},
         }) {
        const auto got = users.findUserEntryByLogon(c.logon);
        if (c.entry)
            EXPECT_EQ(got, std::u16string(c.entry));
        else
            EXPECT_EQ(got, std::nullopt) << std::string(got->begin(), got->end());
    }
    // The containment look-up of the search field is unchanged.
    EXPECT_EQ(users.FindUserEntry(u"relaudit"), std::u16string(u"mallory;RelAudit team lead"));
}

// A person asked for by name: a whole logon or display name wins over names that merely contain
// it; anything but one entry is for the caller to refuse.
TEST(UserList, EntriesNamingAPerson) {
    UserList users(platform::systemTextService());
    EXPECT_TRUE(users.entriesNaming(u"ivan").empty());  // not loaded
    users.setEntries({u"ivanov;Ivanov Petr", u"ivan;Ivan Sidorov", u"petrov;Анна Петрова",
                      u"anna;Анна Петрова", u"sidorov;Ivan Sidorov Jr"});
    using List = std::vector<std::u16string>;
    EXPECT_EQ(users.entriesNaming(u"ivan"), List{u"ivan;Ivan Sidorov"});  // whole, not ivanov
    EXPECT_EQ(users.entriesNaming(u"ivan sidorov"), List{u"ivan;Ivan Sidorov"});
    EXPECT_EQ(users.entriesNaming(u"анна петрова"),
              (List{u"petrov;Анна Петрова", u"anna;Анна Петрова"}));  // one display, two people
    EXPECT_EQ(users.entriesNaming(u"petr"), (List{u"ivanov;Ivanov Petr", u"petrov;Анна Петрова"}));
    EXPECT_EQ(users.entriesNaming(u"jr"), List{u"sidorov;Ivan Sidorov Jr"});  // a part of one
    EXPECT_TRUE(users.entriesNaming(u"nobody").empty());
    EXPECT_TRUE(users.entriesNaming(u"").empty());
}

TEST(UserList, AProbeHoldingANulIsSearchedEntryByEntry) {
    UserList users(platform::systemTextService());
    users.setEntries({u"a;x", std::u16string(u"b;y\0z", 5)});
    EXPECT_EQ(users.findUserEntryIndex(std::u16string(u"y\0z", 3)), 1);
    EXPECT_EQ(users.findUserEntryIndex(std::u16string(u"x\0b", 3)), -1);
}

// The index finds exactly what a plain search through every lowered entry finds.
TEST(UserList, AgreesWithAPlainSearchOfEveryEntry) {
    const platform::TextService& text = platform::systemTextService();
    const std::u16string alphabet = std::u16string(u"aAbЯяЁё; \xD83D\xDE00", 11) + u'\0';
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    auto randomText = [&](std::size_t maxLength) {
        std::u16string t;
        for (std::size_t n = next(static_cast<std::uint32_t>(maxLength) + 1); n > 0; --n)
            t.push_back(alphabet[next(static_cast<std::uint32_t>(alphabet.size()))]);
        return t;
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<std::u16string> entries;
        for (int i = 0; i < 40; ++i) entries.push_back(randomText(8));
        UserList users(text);
        users.setEntries(entries);
        for (int p = 0; p < 200; ++p) {
            std::u16string probe = text.lower(randomText(4));
            long expected = -1;
            for (std::size_t i = 0; i < entries.size() && !probe.empty(); ++i)
                if (text.lower(entries[i]).find(probe) != std::u16string::npos) {
                    expected = static_cast<long>(i);
                    break;
                }
            ASSERT_EQ(users.findUserEntryIndex(probe), expected) << "round " << round;
        }
    }
}

TEST(UserList, ANewLoadReplacesTheAnswersOfTheOldOne) {
    UserList users(platform::systemTextService());
    users.setEntries({u"a;x"});
    EXPECT_EQ(users.findUserEntryIndex(u"b"), -1);
    users.setEntries({u"b;y"});
    EXPECT_EQ(users.findUserEntryIndex(u"b"), 0);
    users.setEntries({});
    EXPECT_EQ(users.findUserEntryIndex(u"b"), -1);
}

TEST(UserList, LookUpsFromSeveralThreadsWhileTheListIsReplaced) {
    UserList users(platform::systemTextService());
    std::vector<std::u16string> entries;
    for (int i = 0; i < 2000; ++i)
        entries.push_back(u"user" + std::u16string(1, u'a' + i % 26) + u";N");
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                long at = users.findUserEntryIndex(u"userq");
                EXPECT_TRUE(at == -1 || at == 16);
            }
        });
    for (int i = 0; i < 20; ++i) users.setEntries(i % 2 ? entries : std::vector<std::u16string>{});
    for (auto& r : readers) r.join();
}

}  // namespace
}  // namespace vellora::directory
