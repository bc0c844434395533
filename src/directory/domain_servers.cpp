/*
 * Fills the server editor from the directory. queryDomainServers runs the servers query for the
 * signed-in user's domain and collects each row's Name. sortServerNames orders those names, and
 * fillServerListFromDirectory drives both steps and reports the outcome to the view.
 */
#include "directory/domain_servers.h"

#include <algorithm>
#include <string>

#include "directory/domain_path.h"

namespace vellora::directory {

QueryResult queryDomainServers(const DirectoryServices& services,
                               std::vector<std::u16string>& names) {
    // Both services.user and services.connection are dereferenced here, so they must be set.
    const std::u16string query = serversQueryText(DomainLdapPath(*services.user));
    return openDirectoryQuery(*services.connection, query,
                              [&](const QueryRow& row) { names.push_back(row.text(u"Name")); });
}

void sortServerNames(std::vector<std::u16string>& names, const platform::TextService& text) {
    // stable_sort keeps names that compare equal ignoring case in the order the directory returned
    // them.
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::u16string& a, const std::u16string& b) {
                         return text.compareIgnoringCase(a, b) < 0;
                     });
}

void fillServerListFromDirectory(ServerListView& view, const DirectoryServices& services) {
    view.clearServerList();
    std::vector<std::u16string> names;
    // The window does not respond while the query runs, so the lines are added when it ends.
    if (!queryDomainServers(services, names).ok) {
        // The list was cleared first, so the editor holds exactly the unsorted names read before
        // the failure.
        view.appendServerNames(names);
        view.showMessage(kServersFailedText);
        return;
    }
    sortServerNames(names, *services.text);
    view.setServerNames(names);
    // to_string yields ASCII digits, so widening each char to char16_t copies the count exactly.
    const std::string count = std::to_string(names.size());
    view.showMessage(std::u16string(kServersAddedText) +
                     std::u16string(count.begin(), count.end()));
}

}  // namespace vellora::directory
