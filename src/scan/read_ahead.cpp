#include "scan/read_ahead.h"

#include <algorithm>
#include <exception>

#include "common/path_text.h"
#include "common/utf.h"

namespace vellora::scan {
namespace {

// A listing read whole on a worker: a share's listing belongs to the thread whose connection
// opened it, so the walker gets the entries, not the listing.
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

ReadAheadSettings DefaultReadAhead() {
    ReadAheadSettings s;
    // Measured at 2 ms of latency per direction on the bench share (bench_smb_scan): 8 workers
    // keep enough requests in flight; more add connections for little. Local folders are not
    // read ahead (the local backend reads them on the owner thread, bench_subfolder_scan).
    s.workers = 8;
    return s;
}

struct ReadAhead::Slot {
    enum class State { Waiting, Reading, Ready };
    WalkReport report;
    State state = State::Waiting;
    Clock::time_point at;  // when it was handed on, then when it became ready
};

struct ReadAhead::Prefetch {
    enum class State { Waiting, Reading, Done };
    std::u16string folder;
    State state = State::Waiting;
    bool dropped = false;  // the walk went past it; a read under way is thrown away
    std::unique_ptr<platform::DirectoryListing> listing;
    std::u16string error;
};

class ReadAhead::Listings final : public platform::FileSystem {
  public:
    explicit Listings(ReadAhead& owner) : owner_(owner) {}
    std::unique_ptr<platform::DirectoryListing> openListing(std::u16string_view folder,
                                                            std::u16string* error) const override {
        return owner_.openListing(folder, error);
    }
    std::optional<std::u16string> fullPath(std::u16string_view path) const override {
        return owner_.inner_.fullPath(path);
    }
    std::unique_ptr<platform::InputFile> openForReading(std::u16string_view path) const override {
        return owner_.inner_.openForReading(path);
    }

  private:
    ReadAhead& owner_;
};

ReadAhead::ReadAhead(platform::FolderSecurity& security, const platform::FileSystem& fileSystem,
                     ReadAheadSettings settings)
    : security_(security),
      inner_(fileSystem),
      settings_([&] {
          settings.batch = std::max<std::size_t>(1, settings.batch);
          settings.window = std::max<std::size_t>(1, settings.window);
          return settings;
      }()),
      listings_(std::make_unique<Listings>(*this)) {}

const platform::FileSystem& ReadAhead::fileSystem() const {
    return *listings_;
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        stopped_ = true;
        ++generation_;
    }
    work_.notify_all();
    room_.notify_all();
    listed_.notify_all();
    for (auto& t : workers_) t.join();
}

void ReadAhead::begin(std::function<void()> ready) {
    std::lock_guard lock(mutex_);
    clear();
    stopped_ = false;
    ended_ = false;
    walkerWaiting_ = false;
    ready_ = std::move(ready);
    // Started with the first walk and kept: each worker keeps its connections to the servers.
    while (workers_.size() < settings_.workers) workers_.emplace_back([this] { workerMain(); });
}

void ReadAhead::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        clear();
    }
    room_.notify_all();
    listed_.notify_all();
}

bool ReadAhead::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

// With the lock held.
void ReadAhead::clear() {
    ++generation_;
    first_ += slots_.size();
    slots_.clear();
    nextRead_ = first_;
    waiting_ = 0;
    told_ = false;
    while (!plan_.empty()) dropPrefetch(plan_.begin());
}

void ReadAhead::walkEnded(std::vector<WalkReport> last) {
    std::lock_guard lock(mutex_);
    if (!stopped_) add(last, Clock::now());
    ended_ = true;
    wakeReaders();
}

bool ReadAhead::push(WalkReport report) {
    std::vector<WalkReport> one;
    one.push_back(std::move(report));
    return push(std::move(one));
}

bool ReadAhead::push(std::vector<WalkReport> reports) {
    std::unique_lock lock(mutex_);
    if (!stopped_ && slots_.size() >= settings_.window) {
        // Full: what is there is read and taken before the walk goes on, and the walker waits
        // until a batch of room is free, not for each single place.
        walkerWaiting_ = true;
        const auto now = Clock::now();
        wakeReaders();
        if (auto tell = tellOwner(now)) {
            lock.unlock();
            tell();
            lock.lock();
        }
        const std::size_t resume =
            settings_.window > settings_.batch ? settings_.window - settings_.batch : 0;
        room_.wait(lock, [&] { return stopped_ || slots_.size() <= resume; });
        walkerWaiting_ = false;
    }
    if (stopped_) return false;
    const auto now = Clock::now();
    const bool anyRead = add(reports, now);
    wakeReaders();
    std::function<void()> tell = tellOwner(now);
    // Reports ready and held back for a batch, with no read under way to end and tell the
    // owner: a worker watches the clock for them.
    const bool watch = !anyRead && !tell && !told_ && idle_ > 0 && slots_.size() == reports.size();
    lock.unlock();
    if (watch) work_.notify_one();
    if (tell) tell();
    return true;
}

bool ReadAhead::add(std::vector<WalkReport>& reports, Clock::time_point now) {
    bool anyRead = false;
    for (WalkReport& report : reports) {
        const bool read = report.kind == WalkReport::Kind::Folder && !workers_.empty() &&
                          security_.readsAhead(report.path);
        Slot& slot = slots_.emplace_back();
        slot.report = std::move(report);
        slot.at = now;
        if (read) {
            ++waiting_;
            anyRead = true;
        } else {
            slot.state = Slot::State::Ready;
        }
    }
    return anyRead;
}

ReadAhead::Slot* ReadAhead::nextToRead() {
    if (waiting_ == 0) return nullptr;
    // Reports that needed no read may have been taken before the readers came to them.
    nextRead_ = std::max(nextRead_, first_);
    while (slots_[nextRead_ - first_].state != Slot::State::Waiting) ++nextRead_;
    return &slots_[nextRead_ - first_];
}

void ReadAhead::wakeReaders() {
    // A read ahead mostly waits for a server: every one goes out at once.
    if (idle_ > 0 && nextToRead()) work_.notify_one();
}

std::function<void()> ReadAhead::tellOwner(Clock::time_point now) {
    if (told_ || !ready_ || slots_.empty() || slots_.front().state != Slot::State::Ready)
        return nullptr;
    std::size_t run = 0;
    for (const Slot& slot : slots_) {
        if (slot.state != Slot::State::Ready || ++run >= settings_.batch) break;
    }
    if (run < settings_.batch && !walkIdle() && now - slots_.front().at < settings_.batchWait)
        return nullptr;
    told_ = true;
    return ready_;
}

std::vector<WalkReport> ReadAhead::take() {
    std::vector<WalkReport> out;
    std::unique_lock lock(mutex_);
    while (!slots_.empty() && slots_.front().state == Slot::State::Ready) {
        out.push_back(std::move(slots_.front().report));
        slots_.pop_front();
        ++first_;
    }
    if (out.empty()) {
        told_ = false;
        return out;
    }
    const std::size_t resume =
        settings_.window > settings_.batch ? settings_.window - settings_.batch : 0;
    const bool room = walkerWaiting_ && slots_.size() <= resume;
    lock.unlock();
    if (room) room_.notify_one();
    return out;
}

bool ReadAhead::drained() const {
    std::lock_guard lock(mutex_);
    return slots_.empty();
}

void ReadAhead::enterNext(const std::u16string& folder, const std::vector<std::u16string>& names) {
    // Listings are read ahead where opening one waits for a server; a local listing costs the
    // processor time the walker would spend on it anyway.
    if (names.empty() || !common::isSmbPath(folder) || !security_.readsAhead(folder)) return;
    const char16_t sep = common::separatorOf(folder);
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || workers_.empty()) return;
        // The walk enters these before anything it expected to enter already.
        auto at = plan_.begin();
        for (const auto& name : names) {
            auto p = std::make_shared<Prefetch>();
            p->folder.reserve(folder.size() + name.size() + 1);
            p->folder.append(folder).append(name).push_back(sep);
            plan_.insert(at, std::move(p));
        }
    }
    work_.notify_all();
}

// With the lock held.
void ReadAhead::dropPrefetch(std::list<std::shared_ptr<Prefetch>>::iterator it) {
    Prefetch& p = **it;
    p.dropped = true;
    // A read under way gives its place back when it ends.
    if (p.state == Prefetch::State::Done) --listingsHeld_;
    plan_.erase(it);
}

std::unique_ptr<platform::DirectoryListing> ReadAhead::openListing(std::u16string_view folder,
                                                                   std::u16string* error) {
    // Only listings on a share are read ahead (enterNext).
    if (!common::isSmbPath(folder)) return inner_.openListing(folder, error);
    std::unique_lock lock(mutex_);
    auto it = std::find_if(plan_.begin(), plan_.end(),
                           [&](const auto& p) { return p->folder == folder; });
    if (it == plan_.end()) {
        // The walk went somewhere it did not say: nothing expected is of use any more.
        while (!plan_.empty()) dropPrefetch(plan_.begin());
        lock.unlock();
        return inner_.openListing(folder, error);
    }
    // What the walk was expected to list before this folder, it went past.
    while (plan_.begin() != it) dropPrefetch(plan_.begin());
    std::shared_ptr<Prefetch> p = *it;
    if (p->state == Prefetch::State::Waiting) {
        plan_.erase(it);
        lock.unlock();
        work_.notify_one();
        return inner_.openListing(folder, error);
    }
    if (p->state != Prefetch::State::Done) {
        // What is ready meanwhile goes to the owner, and to the readers, without a batch.
        walkerWaiting_ = true;
        const auto now = Clock::now();
        wakeReaders();
        if (auto tell = tellOwner(now)) {
            lock.unlock();
            tell();
            lock.lock();
        }
        listed_.wait(lock, [&] { return p->state == Prefetch::State::Done || p->dropped; });
        walkerWaiting_ = false;
    }
    if (p->dropped) {
        // Stopped while it was read: the walk is ending.
        if (error) *error = u"the walk was stopped";
        return nullptr;
    }
    --listingsHeld_;
    plan_.erase(it);
    const bool wake = idle_ > 0;
    lock.unlock();
    if (wake) work_.notify_one();
    if (!p->listing && error) *error = std::move(p->error);
    return std::move(p->listing);
}

void ReadAhead::workerMain() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (readOneListing(lock) || readOneDescriptor(lock)) continue;
        // Reports held back for a batch are not held longer than its wait, however slowly the
        // walk goes on.
        const bool holding = waiting_ > 0 || (!told_ && !slots_.empty() &&
                                              slots_.front().state == Slot::State::Ready);
        ++idle_;
        if (holding)
            work_.wait_for(lock, settings_.batchWait);
        else
            work_.wait(lock);
        --idle_;
        if (holding && !quit_) {
            if (auto tell = tellOwner(Clock::now())) {
                lock.unlock();
                tell();
                lock.lock();
            }
        }
    }
}

bool ReadAhead::readOneListing(std::unique_lock<std::mutex>& lock) {
    if (stopped_ || listingsHeld_ >= settings_.listings) return false;
    // Only near the front: what the walk needs soonest, and nothing it may never come to.
    std::shared_ptr<Prefetch> p;
    std::size_t looked = 0;
    for (auto& candidate : plan_) {
        if (++looked > settings_.listings) break;
        if (candidate->state == Prefetch::State::Waiting) {
            p = candidate;
            break;
        }
    }
    if (!p) return false;
    p->state = Prefetch::State::Reading;
    ++listingsHeld_;
    lock.unlock();

    std::u16string error;
    std::unique_ptr<SnapshotListing> snapshot;
    try {
        if (auto listing = inner_.openListing(p->folder, &error)) {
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

    lock.lock();
    if (p->dropped) {
        --listingsHeld_;
    } else {
        p->listing = std::move(snapshot);
        p->error = std::move(error);
        p->state = Prefetch::State::Done;
        listed_.notify_all();
    }
    return true;
}

bool ReadAhead::readOneDescriptor(std::unique_lock<std::mutex>& lock) {
    Slot* next = stopped_ ? nullptr : nextToRead();
    if (!next) return false;
    Slot& slot = *next;
    slot.state = Slot::State::Reading;
    --waiting_;
    const std::uint64_t number = nextRead_++;
    const std::uint64_t generation = generation_;
    const std::u16string path = slot.report.path;
    lock.unlock();

    std::optional<platform::FolderRead> read;
    try {
        read = security_.readAhead(path);
    } catch (...) {
        // The owner reads it again itself, where a failure becomes the folder's row.
    }

    lock.lock();
    if (generation == generation_) {
        Slot& done = slots_[number - first_];
        done.report.read = std::move(read);
        done.state = Slot::State::Ready;
        done.at = Clock::now();
        if (auto tell = tellOwner(done.at)) {
            lock.unlock();
            tell();
            lock.lock();
        }
    }
    return true;
}

}  // namespace vellora::scan
