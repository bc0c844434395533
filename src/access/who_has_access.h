#pragma once
// Who can reach a folder, and what one person can do on a folder: the entries of the folder and
// of its share expanded into the people they name, each person's token checked against both.
// Shared by vellora-scan's --who and the window's dialogs. Standard C++ and
// the platform's interfaces only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/effective_access.h"

namespace vellora::access {

// One person (or one very large group, named as a whole) with access to a folder.
struct PersonAccess {
    std::u16string account;   // the person's logon, or the group's name
    bool wholeGroup = false;  // Everyone, Authenticated Users, Domain Users...: not listed
    Verdict verdict;          // for a whole group: what any member gets through it
    // The entries that gave or took the access: "папка: VLAB\g разрешено Чтение; ресурс: ...".
    std::u16string entries;
};

struct FolderAccess {
    std::u16string folder;
    bool read = false;  // the folder's descriptor could be read
    // The folder's share, when it is on one; its status says whether its permissions were read.
    std::optional<platform::ShareSecurity> share;
    std::vector<PersonAccess> people;
    // What could not be read, for the user as it stands; the answer is then incomplete.
    struct Problem {
        enum class Kind {
            Account,
            Members,
            Groups
        };  // a SID's account, a group's people, a
            // person's groups
        Kind kind;
        std::u16string text;
    };
    std::vector<Problem> problems;
};

// The account's name as "DOMAIN\name", or the SID's text when nobody answers for it.
std::u16string accountText(platform::FolderSecurity& folders, std::u16string_view server,
                           const common::Sid& sid);

// Everyone with any access to `folder` through the network (a local folder: through the folder
// alone): people an entry or the folder's owner names (through every nesting level of groups),
// and very large groups as a whole, each only when both the share and the folder give them
// something. A folder without a DACL gives Everyone everything. `stop` is asked between people;
// when it says so the answer so far is returned.
FolderAccess whoHasAccess(EffectiveAccess& effective, platform::FolderSecurity& folders,
                          platform::ServerSecurity& servers, const std::u16string& folder,
                          const std::function<bool()>& stop = {});

// What the person of `token` gets on `folder`: nothing when the folder could not be read.
std::optional<Verdict> personAccess(EffectiveAccess& effective, platform::FolderSecurity& folders,
                                    const Token& token, const std::u16string& folder);

}  // namespace vellora::access
