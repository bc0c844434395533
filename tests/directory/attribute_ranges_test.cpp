/*
 * Checks the reading of an attribute that the server hands out in ranges. nextRangeStart reads
 * where the following range begins from the attribute name the server returned, and rangeRequest
 * builds the name to ask for next. readRemainingRanges keeps asking through a RangeFetch callback
 * and appends values until the last range arrives. RangedServer stands in for the server: it
 * records each request, answers one page of values per request and can fail one chosen request.
 * Its firstRange produces the values and name of the first answer, which the caller already holds
 * before any request.
 */
#include "directory/attribute_ranges.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vellora::directory {
namespace {

TEST(AttributeRanges, NextRangeStartReadsTheRangeTheServerChose) {
    struct Case {
        const char* name;
        std::optional<unsigned long> next;
    };
    // The next start is the range's upper bound plus one, so 0-1499 gives 1500. A "*" end, a
    // missing or malformed range, or a bound too large for unsigned long gives no next start.
    for (const Case& c : std::vector<Case>{
             {"member;range=0-1499", 1500},
             {"Member;Range=1500-2999", 3000},  // options in any letter case
             {"member;range=0-1499;binary", 1500},
             {"member;range=3000-*", std::nullopt},  // the last range
             {"member", std::nullopt},
             {"member;binary", std::nullopt},
             {"member;range=0-", std::nullopt},
             {"member;range=0-x9", std::nullopt},
             {"member;range=-5", std::nullopt},
             {"member;range=0-99999999999999999999999", std::nullopt},  // too large
         })
        EXPECT_EQ(nextRangeStart(c.name), c.next) << c.name;
    EXPECT_EQ(rangeRequest("member", 1500), "member;range=1500-*");
}

// A directory that holds `total` values and answers at most `page` of them to one request, as
// Active Directory does for a big group's member list.
struct RangedServer {
    unsigned long total = 0;
    unsigned long page = 1500;
    std::vector<std::string> requests;
    std::string failAt;  // a request that fails

    static std::string value(unsigned long i) { return "CN=u" + std::to_string(i) + ",DC=x"; }

    RangeFetch fetch() {
        return
            [this](const std::string& request, std::vector<RangedValues>& got, std::string& error) {
                requests.push_back(request);
                if (request == failAt) {
                    error = "connection lost";
                    return false;
                }
                // The start is read from the text after the first '=', so "member;range=1500-*"
                // gives stoul("1500-*") = 1500, which stops at the dash.
                const unsigned long from = std::stoul(request.substr(request.find('=') + 1));
                const unsigned long end = std::min(total, from + page);
                RangedValues part;
                // The last page is marked with "*" so the reader stops. For example, total 4001
                // and from 3000 give end 4001 and "member;range=3000-*".
                part.name = "member;range=" + std::to_string(from) + "-" +
                            (end == total ? std::string("*") : std::to_string(end - 1));
                for (unsigned long i = from; i < end; ++i) part.values.push_back(value(i));
                got.push_back(part);
                // An unrelated attribute is returned beside the ranged one to show that the reader
                // picks out only the ranged attribute.
                got.push_back({"name", {"not asked for"}});  // other attributes are left alone
                return true;
            };
    }
    std::vector<std::string> firstRange(std::string& name) const {
        std::vector<std::string> values;
        const unsigned long end = std::min(total, page);
        for (unsigned long i = 0; i < end; ++i) values.push_back(value(i));
        // When every value fits in one page, the name carries no range option, so no further
        // request is needed.
        name = end == total ? "member" : "member;range=0-" + std::to_string(end - 1);
        return values;
    }
};

TEST(AttributeRanges, EveryRangeIsReadInOrderUpToTheLast) {
    for (unsigned long total : {10ul, 1500ul, 1501ul, 3000ul, 4001ul}) {
        RangedServer server;
        server.total = total;
        std::string firstName;
        std::vector<std::string> values = server.firstRange(firstName);
        std::string error;
        EXPECT_TRUE(readRemainingRanges("member", firstName, values, server.fetch(), error));
        ASSERT_EQ(values.size(), total);
        for (unsigned long i = 0; i < total; ++i) ASSERT_EQ(values[i], RangedServer::value(i));
        // The first page is already held, so requests equal (total-1)/1500. With 4001 values the
        // reader asks for 1500 and 3000, two requests; with 1500 values everything is in the first
        // page and nothing is asked.
        EXPECT_EQ(server.requests.size(), (total - 1) / 1500) << total;
    }
}

TEST(AttributeRanges, AFailedRequestKeepsWhatWasReadAndSaysWhy) {
    RangedServer server;
    server.total = 5000;
    server.failAt = "member;range=3000-*";
    std::string firstName;
    std::vector<std::string> values = server.firstRange(firstName);
    std::string error;
    // Pages 0-1499 and 1500-2999 arrive before the request for 3000 fails, so 3000 values remain
    // and the error text is passed up.
    EXPECT_FALSE(readRemainingRanges("member", firstName, values, server.fetch(), error));
    EXPECT_EQ(error, "connection lost");
    EXPECT_EQ(values.size(), 3000u);
}

TEST(AttributeRanges, AServerThatDoesNotMoveOnEndsTheLoop) {
    int calls = 0;
    const RangeFetch same = [&](const std::string&, std::vector<RangedValues>& got, std::string&) {
        ++calls;
        got.push_back({"member;range=0-1499", {"again"}});
        return true;
    };
    std::vector<std::string> values;
    std::string error;
    // The fetch answers with the range the caller already had, so the next start does not advance
    // and the loop stops after one call, still appending the values it got.
    EXPECT_TRUE(readRemainingRanges("member", "member;range=0-1499", values, same, error));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(values, std::vector<std::string>{"again"});

    const RangeFetch nothing = [&](const std::string&, std::vector<RangedValues>&, std::string&) {
        ++calls;
        return true;
    };
    // A fetch that returns nothing also ends the loop after a single call and still counts as
    // success.
    EXPECT_TRUE(readRemainingRanges("member", "member;range=0-1499", values, nothing, error));
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vellora::directory
