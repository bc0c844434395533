#pragma once
// A directory that answers from a script, for tests of the handlers that query it.
#include <functional>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/signed_in_user.h"

namespace vellora::directory::testing {

class FakeDirectory final : public platform::DirectoryConnection {
  public:
    std::vector<platform::DirectoryValues> entries;
    // The search fails after handing over this many entries (-1: it succeeds).
    int failAfter = -1;
    std::vector<platform::DirectorySearch> searches;
    // Runs before each entry is handed over.
    std::function<void()> beforeEntry;
    int closes = 0;

    platform::DirectoryOutcome search(
        const platform::DirectorySearch& s,
        const std::function<void(platform::DirectoryValues&&)>& onEntry) override {
        searches.push_back(s);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (failAfter >= 0 && static_cast<int>(i) >= failAfter) break;
            if (beforeEntry) beforeEntry();
            platform::DirectoryValues copy = entries[i];
            onEntry(std::move(copy));
        }
        if (failAfter >= 0) return {false, "refused"};
        return {};
    }
    void close() override { ++closes; }
};

class FakeUser final : public platform::SignedInUser {
  public:
    std::u16string name = u"VLAB.TEST\\labuser";
    std::u16string nameInDnsDomainForm() const override { return name; }
};

}  // namespace vellora::directory::testing
