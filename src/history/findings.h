#pragma once
// Risky access in a build, found row by row from the facts behind the rows.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "directory/user_list.h"
#include "history/history_store.h"
#include "platform/text_service.h"

namespace vellora::history {

// The rules, by code.
inline constexpr std::u16string_view kOpenWrite = u"OPEN_WRITE";  // write for a broad group
inline constexpr std::u16string_view kPerson = u"PERSON";  // an entry for a person, not a group
// A folder without inherited entries below a folder that passes entries down.
inline constexpr std::u16string_view kInheritanceCut = u"INHERITANCE_CUT";
inline constexpr std::u16string_view kUnknownSid = u"UNKNOWN_SID";  // resolves to no account
inline constexpr std::u16string_view kDeny = u"DENY";
// Entries out of the order Windows keeps them in (explicit before inherited, in each a deny
// before an allow): a check in stored order then decides otherwise than the entries read.
inline constexpr std::u16string_view kNonCanonicalOrder = u"NONCANONICAL_ORDER";
inline constexpr std::u16string_view kFullControl = u"FULL_CONTROL";  // for a non-administrator

// Every code, in the order findings of one folder are listed.
const std::vector<std::u16string_view>& allFindingCodes();

struct Finding {
    std::u16string code;
    std::u16string folder;
    std::u16string account;  // empty for a finding about the folder itself
    std::u16string text;

    friend bool operator==(const Finding&, const Finding&) = default;
};

// Whether a row's account is a person: a user of the domain's user list (empty: nobody is).
std::function<bool(const StoredRow&)> personTest(const directory::UserList& users,
                                                 const platform::TextService& text);

// Whether an account is a person, as far as it could be told; `why` says what kept it open.
struct PersonAnswer {
    enum Kind { No, Yes, Unknown } kind = No;
    std::u16string why;
};
using PersonQuery = std::function<PersonAnswer(const StoredRow&)>;

// What the SID alone tells: a Unix user (as Samba names one) is a person; well-known and builtin
// accounts, and Unix groups, are not; an account of a domain or computer (S-1-5-21-...) needs its
// directory, so nothing.
std::optional<bool> personBySid(const common::Sid& sid);

// Runs the chosen rules over the folders of one build, given in matrix order.
class FindingRules {
  public:
    // `codes` empty: every rule. `isPerson` tells whether a row's account is a person (from the
    // directory); without it the person rule finds nothing.
    explicit FindingRules(std::set<std::u16string> codes = {},
                          std::function<bool(const StoredRow&)> isPerson = {});
    // The same with an answer that may stay open: such an entry is listed under the person rule
    // with why it could not be told.
    FindingRules(std::set<std::u16string> codes, PersonQuery person);

    // The codes of `list` ("OPEN_WRITE,DENY"), or the first unknown one in `bad`.
    static bool parseCodes(std::u16string_view list, std::set<std::u16string>& codes,
                           std::u16string& bad);

    void addFolder(const FolderRecord& folder, const std::function<void(const Finding&)>& found);

  private:
    bool runs(std::u16string_view code) const {
        return codes_.empty() || codes_.count(std::u16string(code)) != 0;
    }

    std::set<std::u16string> codes_;
    PersonQuery person_;
    // Folders read so far and whether they pass entries down to their subfolders: a folder's
    // parent is met before it.
    std::unordered_map<std::u16string, bool> passesDown_;
};

}  // namespace vellora::history
