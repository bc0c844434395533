/*
 * Serves the command line's two uses of the domain directory: listing the domain's servers, and
 * loading the user list that --display-names and --user need. Each entry point opens its own
 * directory connection and bundles it with the signed-in user and the text service into a
 * DirectoryServices value that lives only for that call. For the user list, CliUserNames stands in
 * for the window's user-name controls, so directory::UserNames drives the load while its messages
 * go to standard error.
 */
#include "cli/directory_modes.h"

#include <memory>
#include <string>
#include <vector>

#include "common/utf.h"
#include "directory/domain_servers.h"
#include "directory/user_names.h"
#include "platform/directory.h"
#include "platform/signed_in_user.h"
#include "platform/text_service.h"

namespace vellora::cli {
namespace {

// The window's loading label, shown while the user list loads.
constexpr std::u16string_view kLoadingText = u"Получение списка пользователей вашего домена...";

// A carriage return inside a message becomes its own line break: "a\rb" is written as "a\nb\n".
// Each line is flushed at once, so the loading text appears before a slow load begins.
void statusLine(OutputChannel& status, std::u16string_view text) {
    std::u16string line(text);
    for (auto& c : line)
        if (c == u'\r') c = u'\n';  // a message's second line
    status.append(common::toUtf8(line) + "\n");
    status.flush();
}

// The window's user-name option and user field, as the command line's options set them.
class CliUserNames final : public directory::UserNamesView {
  public:
    // The user-name option starts out ticked only when --display-names was given.
    CliUserNames(const Options& options, directory::UserNames& names, OutputChannel& status)
        : options_(options), names_(names), status_(status), ticked_(options.displayNames) {}

    bool userNameTicked() override { return ticked_; }
    void loadingStarted() override { statusLine(status_, kLoadingText); }
    void loadingEnded() override {}
    void showMessage(std::u16string_view text) override { statusLine(status_, text); }
    std::u16string userText() override { return options_.user; }
    void setSkipSystemEnabled(bool) override {}
    void tickUserName() override {
        if (ticked_) return;
        // ticked_ is set before the load, so a repeat call, including one made during the load,
        // returns early and loads only once.
        ticked_ = true;
        names_.loadWhenTicked(*this);
    }

  private:
    const Options& options_;
    directory::UserNames& names_;
    OutputChannel& status_;
    bool ticked_;
};

}  // namespace

int runServerList(OutputChannel& rows, OutputChannel& status) {
    auto connection = platform::makeDirectoryConnection();
    const directory::DirectoryServices services{connection.get(), &platform::systemSignedInUser(),
                                                &platform::systemTextService()};
    std::vector<std::u16string> names;
    directory::QueryResult result = directory::queryDomainServers(services, names);
    // A failed query prints two lines, the general failure text and then the reason, and writes no
    // names.
    if (!result.ok) {
        statusLine(status, directory::kServersFailedText);
        statusLine(status, u"vellora-scan: " + common::fromUtf8(result.error));
        return kExitServersFailed;
    }
    directory::sortServerNames(names, *services.text);
    for (const auto& name : names) rows.append(common::toUtf8(name) + "\n");
    rows.flush();
    return kExitFinished;
}

void loadUserList(const Options& options, directory::UserList& users, OutputChannel& status) {
    // With neither option set, no directory connection is made at all.
    if (!options.displayNames && options.user.empty()) return;
    auto connection = platform::makeDirectoryConnection();
    const directory::DirectoryServices services{connection.get(), &platform::systemSignedInUser(),
                                                &platform::systemTextService()};
    directory::UserNames names(users, services);
    CliUserNames view(options, names, status);
    // Without --user, loading depends on whether the option is ticked; with --user, the option is
    // ticked and the list is always loaded.
    if (options.user.empty())
        names.loadWhenTicked(view);
    else
        names.tickAndLoad(view);
    // Only reported; the caller gets no status and goes on without the list.
    if (!names.loadError().empty())
        statusLine(status, u"vellora-scan: " + common::fromUtf8(names.loadError()));
}

}  // namespace vellora::cli
