// The domain's directory: what a look-up in the user list costs over 20,000 entries (lowered once
// at load and searched as one text, against lowering every entry at every look-up), and, inside
// the test domain (scripts/testlab run), how long the server list and the user list take to load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "directory/domain_servers.h"
#include "directory/user_list.h"
#include "directory/user_names.h"
#include "platform/directory.h"
#include "platform/signed_in_user.h"
#include "platform/text_service.h"

namespace {

using namespace vellora;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::u16string number(int i) {
    std::string s = std::to_string(i);
    return std::u16string(s.begin(), s.end());
}

// Logon names and display names, a fifth of them Cyrillic.
std::vector<std::u16string> entries(int count) {
    std::vector<std::u16string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(u"user" + number(i) + u";" +
                      (i % 5 == 0 ? u"Пользователь Номер " : u"Generated Person ") + number(i));
    return out;
}

// The look-up as it would be without the lowered copies: every entry lowered at every look-up.
long lowerEveryTime(const std::vector<std::u16string>& list, const std::u16string& probe,
                    const platform::TextService& text) {
    if (probe.empty()) return -1;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (text.lower(list[i]).find(probe) != std::u16string::npos) return static_cast<long>(i);
    return -1;
}

void lookUps() {
    const platform::TextService& text = platform::systemTextService();
    const std::vector<std::u16string> list = entries(20000);
    auto start = Clock::now();
    directory::UserList users(text);
    users.setEntries(list);
    std::printf("user list of %zu entries: lowered and joined at load in %.1f ms\n", list.size(),
                since(start) * 1e3);

    // Accounts as folders name them: people of the list (found by logon name or display name)
    // and built-in or local names that are in no entry; each asked for the first time.
    std::vector<std::u16string> fresh;
    for (int i = 0; i < 2000; ++i) {
        fresh.push_back(u"user" + number((i * 7919) % 20000));
        fresh.push_back(u"пользователь номер " + number((i * 35) % 20000));
        fresh.push_back(u"local account " + number(i));
    }
    const std::vector<std::u16string> probes = {u"administrators", u"system",
                                                u"everyone",       u"user19999",
                                                u"domain admins",  u"creator owner"};
    long found = 0;
    auto t0 = Clock::now();
    for (const auto& p : fresh) found += users.findUserEntryIndex(p);
    const double firstTime = since(t0) / fresh.size();
    t0 = Clock::now();
    constexpr int kRepeats = 100000;
    for (int r = 0; r < kRepeats; ++r) found += users.findUserEntryIndex(probes[r % probes.size()]);
    const double repeated = since(t0) / kRepeats;
    t0 = Clock::now();
    for (const auto& p : probes) found += lowerEveryTime(list, p, text);
    const double everyTime = since(t0) / probes.size();
    std::printf(
        "look-up, an account not asked before: %.1f us; asked again: %.2f us; lowering\n"
        "every entry at every look-up instead: %.0f us  (%ld)\n",
        firstTime * 1e6, repeated * 1e6, everyTime * 1e6, found);
    std::printf(
        "a folder with 6 entries whose accounts are new: %.2f ms of look-ups (an SMB folder\n"
        "read takes about 1.2 ms); with accounts seen before: %.3f ms\n",
        6 * firstTime * 1e3, 6 * repeated * 1e3);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void loads() {
    if (platform::systemSignedInUser().nameInDnsDomainForm().empty()) {
        std::printf("no Kerberos ticket: directory loads not measured (scripts/testlab run ...)\n");
        return;
    }
    const platform::TextService& text = platform::systemTextService();
    constexpr int kRuns = 5;
    for (bool kept : {false, true}) {
        auto connection = platform::makeDirectoryConnection();
        const directory::DirectoryServices services{connection.get(),
                                                    &platform::systemSignedInUser(), &text};
        std::vector<double> serverTimes, userTimes;
        std::size_t servers = 0, users = 0;
        for (int run = 0; run < kRuns; ++run) {
            if (!kept) connection->close();
            auto t0 = Clock::now();
            std::vector<std::u16string> names;
            if (!directory::queryDomainServers(services, names).ok) std::printf("servers failed\n");
            directory::sortServerNames(names, text);
            serverTimes.push_back(since(t0));
            servers = names.size();

            if (!kept) connection->close();
            t0 = Clock::now();
            std::vector<std::u16string> entries;
            if (!directory::queryDomainUsers(services, entries).ok) std::printf("users failed\n");
            directory::UserList list(text);
            users = entries.size();
            list.setEntries(std::move(entries));
            userTimes.push_back(since(t0));
        }
        std::printf(
            "%s: server list (%zu servers, sorted) %.0f ms; user list (%zu entries, lowered) "
            "%.0f ms  (median of %d)\n",
            kept ? "connection kept" : "new connection and sign-in each time", servers,
            median(serverTimes) * 1e3, users, median(userTimes) * 1e3, kRuns);
    }
}

}  // namespace

int main() {
    lookUps();
    loads();
    return 0;
}
