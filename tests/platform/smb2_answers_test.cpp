// What our SMB2 client reads out of a server's answers: a listing's records, an account look-up's
// and a share list's NDR stubs, sound and unsound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/file_system_parts.h"
#include "platform/posix/smb2_connection.h"
#include "platform/posix/smb2_wire.h"

namespace {

using namespace vellora::platform;
using namespace vellora::platform::posix;
using Bytes = std::vector<std::uint8_t>;

// One FileIdBothDirectoryInformation record, padded to 8 bytes; `next` is set by chain().
Bytes record(const std::u16string& name, std::uint32_t attributes, std::uint64_t fileId,
             std::uint64_t created, std::uint64_t written, std::uint64_t size) {
    Bytes b;
    smb2::put32(b, 0);
    smb2::put32(b, 0);
    smb2::put64(b, created);
    smb2::put64(b, written + 1);  // accessed
    smb2::put64(b, written);
    smb2::put64(b, written);  // changed
    smb2::put64(b, size);
    smb2::put64(b, size);
    smb2::put32(b, attributes);
    smb2::put32(b, static_cast<std::uint32_t>(name.size() * 2));
    smb2::put32(b, 0);
    b.resize(b.size() + 1 + 1 + 24 + 2, 0);
    smb2::put64(b, fileId);
    smb2::putText(b, name);
    while (b.size() % 8) b.push_back(0);
    return b;
}

Bytes chain(const std::vector<Bytes>& records) {
    Bytes out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        Bytes r = records[i];
        if (i + 1 < records.size()) smb2::set32(r.data(), static_cast<std::uint32_t>(r.size()));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

TEST(Smb2Answers, ListingRecordsReadAsTheLibraryHandsThemOn) {
    const std::uint64_t t = 133'000'000'000'000'000ull;
    const Bytes buffer = chain({record(u".", 0x10, 42, t, t, 0), record(u"..", 0x10, 7, 0, t, 0),
                                record(u"Отдел", 0x12, 43, t, 0, 99),
                                record(u"file.txt", 0, 44, t, t, 0x1'0000'0005ull)});
    std::vector<FindData> entries;
    FileIdentity self;
    ASSERT_TRUE(smb2::parseDirectoryBuffer(buffer.data(), buffer.size(), entries, self, 9));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, u".");
    EXPECT_TRUE(self.known);
    EXPECT_EQ(self.file, 42u);
    EXPECT_EQ(self.volume, 9u);
    EXPECT_EQ(entries[1].creationTime, t);  // no creation time: the last write's
    EXPECT_EQ(entries[2].name, u"Отдел");
    EXPECT_EQ(entries[2].attributes, 0x12u);
    EXPECT_EQ(entries[2].lastWriteTime, fileTimeFromUnix(0, 0));  // none: the Unix epoch
    EXPECT_EQ(entries[2].sizeLow, 0u);                            // a folder has no size
    EXPECT_EQ(entries[3].attributes, attr::kNormal);              // 0 reads as normal
    EXPECT_EQ(entries[3].sizeHigh, 1u);
    EXPECT_EQ(entries[3].sizeLow, 5u);

    // Unsound buffers: cut short, a name past the end, a next record past the end or inside
    // the record itself.
    Bytes longName = record(u"x", 0x10, 1, t, t, 0);
    smb2::set32(longName.data() + 60, 200);
    Bytes pastEnd = chain({record(u"a", 0x10, 1, t, t, 0), record(u"b", 0x10, 2, t, t, 0)});
    smb2::set32(pastEnd.data(), 4096);
    Bytes inside = pastEnd;
    smb2::set32(inside.data(), 8);
    for (const Bytes& bad :
         {Bytes(buffer.begin(), buffer.begin() + 150), longName, pastEnd, inside}) {
        std::vector<FindData> e;
        FileIdentity s;
        EXPECT_FALSE(smb2::parseDirectoryBuffer(bad.data(), bad.size(), e, s, 9));
    }
}

void align(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}
void text(Bytes& b, const std::u16string& s) {
    smb2::put32(b, static_cast<std::uint32_t>(s.size()));
    smb2::put32(b, 0);
    smb2::put32(b, static_cast<std::uint32_t>(s.size()));
    smb2::putText(b, s);
    align(b);
}
void sid(Bytes& b, std::uint8_t authority, std::vector<std::uint32_t> subs) {
    smb2::put32(b, static_cast<std::uint32_t>(subs.size()));
    b.push_back(1);
    b.push_back(static_cast<std::uint8_t>(subs.size()));
    for (int i = 0; i < 5; ++i) b.push_back(0);
    b.push_back(authority);
    for (auto s : subs) smb2::put32(b, s);
}

// BUILTIN\Administrators, Everyone (no domain name), one SID the server does not know, and the
// status the server gives.
Bytes lookupAnswer(std::uint32_t status, std::int32_t firstDomain = 0) {
    Bytes b;
    for (std::uint32_t v : {0x20000u, 2u, 0x20004u, 2u, 2u}) smb2::put32(b, v);
    for (std::uint32_t v : {0x0010000Eu, 0x20008u, 0x2000Cu, 0x00020000u, 0x20010u, 0x20014u})
        smb2::put32(b, v);
    text(b, u"BUILTIN");
    sid(b, 5, {32});
    text(b, u"");
    sid(b, 1, {});
    for (std::uint32_t v : {3u, 0x20018u, 3u}) smb2::put32(b, v);
    auto name = [&](std::uint16_t use, std::uint16_t length, std::uint32_t ref,
                    std::int32_t domain) {
        smb2::put16(b, use);
        smb2::put16(b, 0);
        smb2::put16(b, length);
        smb2::put16(b, length);
        smb2::put32(b, ref);
        smb2::put32(b, static_cast<std::uint32_t>(domain));
    };
    name(4, 28, 0x2001C, firstDomain);
    name(5, 16, 0x20020, 1);
    name(8, 0, 0, -1);
    text(b, u"Administrators");
    text(b, u"Everyone");
    smb2::put32(b, 2);
    smb2::put32(b, status);
    return b;
}

TEST(Smb2Answers, AccountLookUpNamesWhatTheServerNamesAndNothingElse) {
    const Bytes some = lookupAnswer(0x107);
    auto names = smb2::parseLookupSidsAnswer(some.data(), some.size(), 3);
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 3u);
    ASSERT_TRUE((*names)[0]);
    EXPECT_EQ((*names)[0]->domain, u"BUILTIN");
    EXPECT_EQ((*names)[0]->name, u"Administrators");
    ASSERT_TRUE((*names)[1]);
    EXPECT_EQ((*names)[1]->domain, u"");
    EXPECT_EQ((*names)[1]->name, u"Everyone");
    EXPECT_FALSE((*names)[2]);

    // None mapped: nothing named. A domain index the answer does not list: that SID unnamed.
    const Bytes none = lookupAnswer(0xC0000073);
    names = smb2::parseLookupSidsAnswer(none.data(), none.size(), 3);
    ASSERT_TRUE(names);
    for (const auto& n : *names) EXPECT_FALSE(n);
    const Bytes badIndex = lookupAnswer(0, 5);
    names = smb2::parseLookupSidsAnswer(badIndex.data(), badIndex.size(), 3);
    ASSERT_TRUE(names);
    EXPECT_FALSE((*names)[0]);
    EXPECT_TRUE((*names)[1]);

    // Not sound: another count than asked, a failure status, any cut.
    EXPECT_FALSE(smb2::parseLookupSidsAnswer(some.data(), some.size(), 2));
    const Bytes denied = lookupAnswer(0xC0000022);
    EXPECT_FALSE(smb2::parseLookupSidsAnswer(denied.data(), denied.size(), 3));
    for (std::size_t cut = 0; cut < some.size(); ++cut) {
        const Bytes part(some.begin(), some.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(smb2::parseLookupSidsAnswer(part.data(), part.size(), 3)) << cut;
    }
}

// Three shares (a disk share, a printer without a remark, the hidden IPC$) and the result.
Bytes shareAnswer(std::uint32_t result) {
    Bytes b;
    for (std::uint32_t v : {1u, 1u, 0x20000u, 3u, 0x20004u, 3u}) smb2::put32(b, v);
    for (std::uint32_t v :
         {0x20008u, 0u, 0x2000Cu, 0x20010u, 1u, 0u, 0x20018u, 0x80000003u, 0x2001Cu})
        smb2::put32(b, v);
    for (const auto& t : {u"tree", u"Folders", u"LabPrinter", u"IPC$", u"IPC Service"}) {
        std::u16string s(t);
        s.push_back(u'\0');
        text(b, s);
    }
    for (std::uint32_t v : {3u, 0x20020u, 0u, result}) smb2::put32(b, v);
    return b;
}

TEST(Smb2Answers, ShareListGivesEveryShareInTheServersOrder) {
    const Bytes ok = shareAnswer(0);
    const auto shares = smb2::parseShareEnumAnswer(ok.data(), ok.size());
    ASSERT_TRUE(shares);
    ASSERT_EQ(shares->size(), 3u);
    EXPECT_EQ((*shares)[0].name, u"tree");
    EXPECT_EQ((*shares)[0].remark, u"Folders");
    EXPECT_EQ((*shares)[1].name, u"LabPrinter");
    EXPECT_EQ((*shares)[1].type, 1u);
    EXPECT_EQ((*shares)[1].remark, u"");
    EXPECT_EQ((*shares)[2].type, 0x80000003u);
    // A refusal (WERROR 5) or any cut is no list.
    const Bytes denied = shareAnswer(5);
    EXPECT_FALSE(smb2::parseShareEnumAnswer(denied.data(), denied.size()));
    for (std::size_t cut = 0; cut < ok.size(); ++cut)
        EXPECT_FALSE(smb2::parseShareEnumAnswer(ok.data(), cut)) << cut;
}

}  // namespace
