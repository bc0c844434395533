/*
 * Keeps the plan of folders the walk will list next and the listings workers read for them ahead.
 * The walker calls expect for the subfolders it enters, then find when it lists one, which drops
 * every entry before it, then take once it is Done. Workers call startRead, read with the lock let
 * go through readWholeListing, then finishRead. held_ counts entries Reading or Done and not yet
 * taken or dropped, and startRead stops at limit_. Prefetch objects are shared, so one dropped
 * mid-read stays alive until its worker calls finishRead.
 */
#include "scan/listing_prefetch.h"

#include <algorithm>
#include <exception>

#include "common/path_text.h"
#include "common/utf.h"

namespace vellora::scan {
namespace {

// Serves entries copied whole on a worker in their listed order; loadDetails does nothing because
// details were loaded while copying.
class SnapshotListing final : public platform::DirectoryListing {
  public:
    std::vector<platform::FindData> entries;
    platform::FileIdentity id;

    bool next(platform::FindData& e) override {
        if (pos_ >= entries.size()) return false;
        e = entries[pos_++];
        return true;
    }
    void rewind() override { pos_ = 0; }
    void loadDetails(platform::FindData&) override {}
    platform::FileIdentity identity() const override { return id; }

  private:
    std::size_t pos_ = 0;
};

}  // namespace

struct ListingPrefetch::Prefetch {
    enum class State { Waiting, Reading, Done };
    std::u16string folder;
    State state = State::Waiting;
    bool dropped = false;  // the walk went past it; a read under way is thrown away
    std::unique_ptr<platform::DirectoryListing> listing;
    std::u16string error;
};

void ListingPrefetch::expect(const std::u16string& folder,
                             const std::vector<std::u16string>& names) {
    const char16_t sep = common::separatorOf(folder);
    // The iterator stays on the old front while entries go in before it, so names keep their order
    // ahead of earlier plans: plan [X] with names a, b becomes [folder+a, folder+b, X].
    auto at = plan_.begin();
    for (const auto& name : names) {
        auto p = std::make_shared<Prefetch>();
        p->folder.reserve(folder.size() + name.size() + 1);
        // Each planned folder ends in the folder's separator, the same form find compares with.
        p->folder.append(folder).append(name).push_back(sep);
        plan_.insert(at, std::move(p));
    }
}

// A Waiting entry was never counted in held_, and a Reading one gives its place back in
// finishRead.
void ListingPrefetch::drop(Plan::iterator it) {
    Prefetch& p = **it;
    p.dropped = true;
    // A read under way gives its place back when it ends.
    if (p.state == Prefetch::State::Done) --held_;
    plan_.erase(it);
}

void ListingPrefetch::dropAll() {
    while (!plan_.empty()) drop(plan_.begin());
}

ListingPrefetch::Found ListingPrefetch::find(std::u16string_view folder,
                                             std::shared_ptr<Prefetch>& prefetch) {
    auto it = std::find_if(plan_.begin(), plan_.end(),
                           [&](const auto& p) { return p->folder == folder; });
    if (it == plan_.end()) {
        // The walk went somewhere it did not say: nothing expected is of use any more.
        dropAll();
        return Found::Unexpected;
    }
    while (plan_.begin() != it) drop(plan_.begin());
    prefetch = *it;
    switch (prefetch->state) {
        case Prefetch::State::Waiting:
            // No worker will start it now, since it leaves the plan; the walker lists it itself.
            plan_.erase(it);
            return Found::Unread;
        case Prefetch::State::Reading:
            return Found::Reading;
        case Prefetch::State::Done:
            break;
    }
    return Found::Done;
}

bool ListingPrefetch::done(const Prefetch& prefetch) {
    return prefetch.state == Prefetch::State::Done;
}

bool ListingPrefetch::dropped(const Prefetch& prefetch) {
    return prefetch.dropped;
}

std::unique_ptr<platform::DirectoryListing> ListingPrefetch::take(
    const std::shared_ptr<Prefetch>& prefetch, std::u16string* error) {
    // Reading and Done entries stay in the plan until taken, so the entry is still there to erase.
    --held_;
    // Everything before it was dropped when the walker found it.
    plan_.erase(std::find(plan_.begin(), plan_.end(), prefetch));
    // The error is handed over only when there is no listing.
    if (!prefetch->listing && error) *error = std::move(prefetch->error);
    return std::move(prefetch->listing);
}

std::shared_ptr<ListingPrefetch::Prefetch> ListingPrefetch::startRead() {
    if (held_ >= limit_) return nullptr;
    // Only near the front: what the walk needs soonest, and nothing it may never come to.
    std::size_t looked = 0;
    for (auto& candidate : plan_) {
        // Only the first limit_ entries are considered, even if later ones are Waiting.
        if (++looked > limit_) break;
        if (candidate->state == Prefetch::State::Waiting) {
            candidate->state = Prefetch::State::Reading;
            ++held_;
            return candidate;
        }
    }
    return nullptr;
}

const std::u16string& ListingPrefetch::folderOf(const Prefetch& prefetch) {
    return prefetch.folder;
}

bool ListingPrefetch::finishRead(const std::shared_ptr<Prefetch>& prefetch,
                                 std::unique_ptr<platform::DirectoryListing> listing,
                                 std::u16string error) {
    // It has already left the plan, so its held_ place is released here and the listing is
    // discarded.
    if (prefetch->dropped) {
        --held_;
        return false;
    }
    prefetch->listing = std::move(listing);
    prefetch->error = std::move(error);
    prefetch->state = Prefetch::State::Done;
    return true;
}

std::unique_ptr<platform::DirectoryListing> readWholeListing(const platform::FileSystem& fileSystem,
                                                             const std::u16string& folder,
                                                             std::u16string& error) {
    std::unique_ptr<SnapshotListing> snapshot;
    try {
        // When openListing returns null, the result is null and error holds what openListing set.
        if (auto listing = fileSystem.openListing(folder, &error)) {
            snapshot = std::make_unique<SnapshotListing>();
            snapshot->id = listing->identity();
            platform::FindData e;
            while (listing->next(e)) {
                listing->loadDetails(e);
                snapshot->entries.push_back(std::move(e));
            }
        }
    } catch (const std::exception& e) {
        snapshot.reset();
        error = common::fromUtf8(e.what());
    }
    return snapshot;
}

}  // namespace vellora::scan
