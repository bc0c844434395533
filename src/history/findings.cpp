/*
 * Turns the stored rows of one build's folders into findings, one rule per code. FindingRules is
 * fed folders through addFolder in matrix order. Most rules judge each row alone from its facts.
 * The order check carries state within a folder: whether an allow was seen and whether any entry
 * was inherited. The inheritance-cut check carries state across folders in passesDown_, which a
 * folder's parent must already have filled. Findings reach the callback only for the codes runs()
 * selects, and personTest supplies a person answer from the domain's user list.
 */
#include "history/findings.h"

#include "scan/access_text.h"

namespace vellora::history {
namespace {

constexpr std::uint32_t kDelete = 0x10000;
constexpr std::uint32_t kWriteDac = 0x40000;
constexpr std::uint32_t kWriteOwner = 0x80000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kWriteData = 0x2;   // also "add file"
constexpr std::uint32_t kAppendData = 0x4;  // also "add subfolder"
constexpr std::uint32_t kFileAllAccess = 0x1F01FF;
constexpr std::uint8_t kObjectInherit = 0x01;
constexpr std::uint8_t kContainerInherit = 0x02;
constexpr std::uint8_t kInherited = 0x10;

// Exact match: same authority and the same sub-authorities in the same count and order, so
// S-1-5-32-545 matches (5, {32, 545}) but not (5, {32}).
bool isSid(const common::Sid& sid, std::uint64_t authority,
           std::initializer_list<std::uint32_t> subs) {
    return sid.authority == authority && sid.subAuthorities.size() == subs.size() &&
           std::equal(subs.begin(), subs.end(), sid.subAuthorities.begin());
}

// A domain account with this relative identifier (S-1-5-21-x-y-z-rid).
bool isDomainRid(const common::Sid& sid, std::uint32_t rid) {
    // Five sub-authorities, the first 21 and the last the rid: S-1-5-21-a-b-c-513 is {21, a, b, c,
    // 513}. The three middle values are not compared, so an account with that rid in any domain
    // matches.
    return sid.authority == 5 && sid.subAuthorities.size() == 5 && sid.subAuthorities[0] == 21 &&
           sid.subAuthorities[4] == rid;
}

// Everyone, Authenticated Users, Users, Guests, Domain Users, Domain Guests, Guest.
bool isBroadGroup(const common::Sid& sid) {
    return isSid(sid, 1, {0}) || isSid(sid, 5, {11}) || isSid(sid, 5, {32, 545}) ||
           isSid(sid, 5, {32, 546}) || isDomainRid(sid, 513) || isDomainRid(sid, 514) ||
           isDomainRid(sid, 501);
}

// Accounts that hold full control by design: the system, administrators, the creator owner, and
// root as a Samba server names it (Unix User\root).
bool isAdministrative(const common::Sid& sid) {
    return isSid(sid, 5, {18}) || isSid(sid, 22, {1, 0}) || isSid(sid, 5, {32, 544}) ||
           isSid(sid, 3, {0}) || isDomainRid(sid, 500) || isDomainRid(sid, 512) ||
           isDomainRid(sid, 518) || isDomainRid(sid, 519);
}

// True when the mask holds any one of these bits, so a grant of append alone (0x4) already counts
// as write.
bool writesOrMore(std::uint32_t mask) {
    return (mask & (kWriteData | kAppendData | kDelete | kWriteDac | kWriteOwner | kGenericAll |
                    kGenericWrite)) != 0;
}

// Either every bit of kFileAllAccess is set (a mask lacking any one of them is not full control)
// or the generic-all bit stands for them all.
bool fullControl(std::uint32_t mask) {
    return (mask & kFileAllAccess) == kFileAllAccess || (mask & kGenericAll) != 0;
}

// The folder above `path` ("\\s\sh\a\b\" -> "\\s\sh\a\"), or empty at the top.
std::u16string parentOf(const std::u16string& path) {
    // Trailing separators are dropped first so that a path ending in one still yields its parent;
    // a path of separators only, or one like "a\" with no separator before its last name, gives
    // empty.
    std::size_t end = path.size();
    while (end > 0 && (path[end - 1] == u'\\' || path[end - 1] == u'/')) --end;
    const std::size_t cut = path.find_last_of(u"\\/", end == 0 ? 0 : end - 1);
    if (end == 0 || cut == std::u16string::npos) return {};
    // The separator is kept, so the parent is spelled with a trailing one, as in the example.
    return path.substr(0, cut + 1);
}

// Rows may be shorter than the column asked for; a missing column reads as empty text.
std::u16string textAt(const scan::MatrixRow& row, std::size_t i) {
    return i < row.size() ? row[i] : std::u16string();
}

}  // namespace

const std::vector<std::u16string_view>& allFindingCodes() {
    // Built once on first use; it is also the whole set of codes parseCodes accepts.
    static const std::vector<std::u16string_view> codes{
        kOpenWrite, kFullControl, kPerson, kDeny, kNonCanonicalOrder, kUnknownSid, kInheritanceCut};
    return codes;
}

FindingRules::FindingRules(std::set<std::u16string> codes,
                           std::function<bool(const StoredRow&)> isPerson)
    : codes_(std::move(codes)) {
    // A plain yes/no test becomes a PersonQuery that never answers Unknown; with no test person_
    // stays empty and addFolder skips the person rule.
    if (isPerson)
        person_ = [isPerson = std::move(isPerson)](const StoredRow& row) {
            return PersonAnswer{isPerson(row) ? PersonAnswer::Yes : PersonAnswer::No, {}};
        };
}

FindingRules::FindingRules(std::set<std::u16string> codes, PersonQuery person)
    : codes_(std::move(codes)), person_(std::move(person)) {}

std::optional<bool> personBySid(const common::Sid& sid) {
    // A first sub-authority of 1 is a person; any other value, such as 2, is not.
    if (sid.authority == 22 && !sid.subAuthorities.empty())
        return sid.subAuthorities[0] == 1;  // Unix User (1) or Unix Group (2)
    if (sid.authority == 5 && !sid.subAuthorities.empty() && sid.subAuthorities[0] == 21)
        return std::nullopt;
    // Every other SID, including one of authority 5 or 22 with no sub-authorities, is not a
    // person.
    return false;
}

bool FindingRules::parseCodes(std::u16string_view list, std::set<std::u16string>& codes,
                              std::u16string& bad) {
    // Each comma-separated piece is one code, upper-cased in ASCII only and not trimmed:
    // "open_write,deny" passes, but "OPEN_WRITE, DENY" fails on " DENY". An empty list or empty
    // piece (",," or a trailing comma) is unknown, so the result is false; codes before the bad
    // one stay in `codes`.
    std::size_t start = 0;
    // Uses <= so that the piece after the last comma is read; start passes the size only after it.
    while (start <= list.size()) {
        std::size_t comma = list.find(u',', start);
        if (comma == std::u16string_view::npos) comma = list.size();
        std::u16string code(list.substr(start, comma - start));
        for (auto& c : code)
            if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
        bool known = false;
        for (auto k : allFindingCodes()) known = known || k == code;
        if (!known) {
            bad = code;
            return false;
        }
        codes.insert(std::move(code));
        start = comma + 1;
    }
    return true;
}

void FindingRules::addFolder(const FolderRecord& folder,
                             const std::function<void(const Finding&)>& found) {
    bool anyEntry = false;
    bool anyInherited = false;
    bool anyInheritable = false;
    // Canonical order: explicit entries, then inherited ones; within each, denies first.
    bool outOfOrder = false;
    // Indexed by whether the entry is inherited: an explicit allow does not make a later inherited
    // deny out of order.
    bool allowSeen[2] = {false, false};  // by inherited
    for (const StoredRow& row : folder.rows) {
        const std::u16string account = textAt(row.texts, 1);
        auto report = [&](std::u16string_view code, std::u16string text) {
            if (runs(code))
                found(Finding{std::u16string(code), folder.path, account, std::move(text)});
        };
        // Which SID, so that two orphans can be told apart and the entry found to remove it.
        if (account == scan::kSidUnknownText)
            report(kUnknownSid,
                   u"учетная запись не определяется (SID не определен)" +
                       (row.facts.entry ? u": " + scan::SidToStr(row.facts.sid) : u""));
        // A row without an access entry only gets the unknown-SID check, and its text then carries
        // no SID.
        if (!row.facts.entry) continue;
        anyEntry = true;
        const scan::RowFacts& f = row.facts;
        const bool inherited = (f.flags & kInherited) != 0;
        if (f.type == 1) report(kDeny, u"запрещающая запись");
        // Only allows (type 0) and denies (type 1) take part, and only the first break is reported
        // per folder. Inherited allow then explicit deny gives the first reason, which is checked
        // before the second.
        if (!outOfOrder && f.type <= 1) {
            std::u16string why;
            if (!inherited && anyInherited)
                why = u"собственная запись после унаследованной";
            else if (f.type == 1 && allowSeen[inherited])
                why = u"запрет после разрешения";
            if (!why.empty()) {
                outOfOrder = true;
                report(kNonCanonicalOrder, u"порядок записей не канонический: " + why);
            }
            // Set after the check, so an allow never counts against itself.
            if (f.type == 0) allowSeen[inherited] = true;
        }
        anyInherited = anyInherited || inherited;
        anyInheritable = anyInheritable || (f.flags & (kObjectInherit | kContainerInherit)) != 0;
        // Every rule below judges allow entries only.
        if (f.type != 0) continue;
        if (isBroadGroup(f.sid) && writesOrMore(f.mask))
            report(kOpenWrite, u"запись или больше для широкой группы: " + textAt(row.texts, 3));
        if (fullControl(f.mask) && !isAdministrative(f.sid))
            report(kFullControl, u"полный доступ не у администратора");
        // An administrator (root on a local tree, the domain's Administrator) is no grant to a
        // person someone chose.
        if (person_ && !isBroadGroup(f.sid) && !isAdministrative(f.sid) && runs(kPerson)) {
            // Asked only for allows to accounts neither broad nor administrative, and only when
            // the person rule runs; a No answer reports nothing.
            const PersonAnswer a = person_(row);
            if (a.kind == PersonAnswer::Yes)
                report(kPerson, u"доступ выдан человеку, а не группе");
            else if (a.kind == PersonAnswer::Unknown)
                report(kPerson, u"не удалось определить, человек ли это: " + a.why);
        }
    }
    // Only below a folder that passes entries down: where nothing is inheritable (a local tree
    // with POSIX ACLs) a folder's entries are all its own by nature.
    if (folder.state == FolderState::Read && anyEntry && !anyInherited && runs(kInheritanceCut)) {
        // Looked up under the spelling parentOf gives; a top folder, or a parent not met in this
        // build, finds nothing and reports no cut.
        auto parent = passesDown_.find(parentOf(folder.path));
        if (parent != passesDown_.end() && parent->second)
            found(Finding{std::u16string(kInheritanceCut),
                          folder.path,
                          {},
                          u"наследование прервано: нет унаследованных записей"});
    }
    // Recorded for every folder, failed ones as false, so a folder below a failed one is never
    // reported as cut.
    passesDown_[folder.path] = folder.state == FolderState::Read && anyInheritable;
}

std::function<bool(const StoredRow&)> personTest(const directory::UserList& users,
                                                 const platform::TextService& text) {
    // Captures by reference: the user list and text service must outlive the returned test. An
    // account "X\name" is looked up as lower-cased "name"; a row with fewer than two texts, or an
    // account ending in a backslash, is no person.
    return [&users, &text](const StoredRow& row) {
        if (row.texts.size() < 2) return false;
        std::u16string_view account = row.texts[1];
        if (auto slash = account.rfind(u'\\'); slash != account.npos)
            account.remove_prefix(slash + 1);
        return !account.empty() && users.findUserEntryByLogon(text.lower(account)).has_value();
    };
}

}  // namespace vellora::history
