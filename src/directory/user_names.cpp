#include "directory/user_names.h"

#include "directory/domain_path.h"

namespace vellora::directory {

QueryResult queryDomainUsers(const DirectoryServices& services,
                             std::vector<std::u16string>& entries) {
    const std::u16string query = usersQueryText(DomainLdapPath(*services.user));
    return openDirectoryQuery(*services.connection, query, [&](const QueryRow& row) {
        entries.push_back(row.text(u"sAMAccountName") + u";" + row.text(u"displayName"));
    });
}

void UserNames::loadWhenTicked(UserNamesView& view) {
    // The window handles clicks while it paints the indicator: a click then must not start a
    // second load inside the first.
    if (loading_) return;
    if (view.userNameTicked() && !attempted_) {
        loading_ = true;
        view.loadingStarted();
        std::vector<std::u16string> entries;
        QueryResult result;
        try {
            result = queryDomainUsers(services_, entries);
        } catch (...) {
            // An error the directory did not turn into a result: it goes to the caller, but the
            // load is over (indicator down, not tried again at every key typed into CBUser).
            loading_ = false;
            attempted_ = true;
            view.loadingEnded();
            throw;
        }
        const bool ok = result.ok;
        loadError_ = std::move(result.error);
        // Look-ups see the list empty until here, then whole (or what was read before a failure).
        list_.setEntries(std::move(entries));
        loading_ = false;
        if (!ok) view.showMessage(kUsersFailedText);
    }
    view.loadingEnded();
    attempted_ = true;
}

void UserNames::tickAndLoad(UserNamesView& view) {
    if (view.userText().empty()) {
        view.setSkipSystemEnabled(true);
        return;
    }
    view.setSkipSystemEnabled(false);
    view.tickUserName();
    loadWhenTicked(view);
}

}  // namespace vellora::directory
