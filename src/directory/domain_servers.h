#pragma once
// The server list filled from the directory: the domain's servers, sorted.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "directory/directory_query.h"
#include "directory/domain_queries.h"

namespace vellora::directory {

inline constexpr std::u16string_view kServersAddedText =
    u"Готово!\rКоличество добавленных серверов: ";
inline constexpr std::u16string_view kServersFailedText =
    u"Не могу получить список серверов вашего домена!";

// The Name of every computer of the signed-in user's domain whose operating system matches
// *server*, in directory order. On failure `names` holds those read before it.
QueryResult queryDomainServers(const DirectoryServices& services,
                               std::vector<std::u16string>& names);

// Ignoring case, in the locale's order; names equal but for case keep their order, duplicates
// stay.
void sortServerNames(std::vector<std::u16string>& names, const platform::TextService& text);

// The server editor as the directory button sees it.
class ServerListView {
  public:
    virtual ~ServerListView() = default;
    virtual void clearServerList() = 0;
    // Lines added at the end of the editor.
    virtual void appendServerNames(const std::vector<std::u16string>& names) = 0;
    // The editor's content replaced by these lines.
    virtual void setServerNames(const std::vector<std::u16string>& names) = 0;
    virtual void showMessage(std::u16string_view text) = 0;
};

// The directory button: the editor is emptied first, then filled with the domain's servers,
// sorted, and the count is reported; a failure leaves the editor with what was read before it.
void fillServerListFromDirectory(ServerListView& view, const DirectoryServices& services);

}  // namespace vellora::directory
