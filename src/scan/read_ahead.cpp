#include "scan/read_ahead.h"

#include <algorithm>

#include "common/path_text.h"

namespace vellora::scan {

ReadAheadSettings defaultReadAhead() {
    ReadAheadSettings s;
    // Measured at 2 ms of latency per direction on the bench share (bench_smb_scan): 8 workers
    // keep enough requests in flight; more add connections for little. Local folders are not
    // read ahead (the local backend reads them on the owner thread, bench_subfolder_scan).
    s.workers = 8;
    return s;
}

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
      listings_(std::make_unique<Listings>(*this)),
      window_(settings_.batch, settings_.batchWait),
      prefetch_(settings_.listings) {}

const platform::FileSystem& ReadAhead::fileSystem() const {
    return *listings_;
}

ReadAhead::~ReadAhead() {
    {
        common::MutexLock lock(mutex_);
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
    common::MutexLock lock(mutex_);
    clear();
    window_.begin(std::move(ready));
    stopped_ = false;
    ended_ = false;
    walkerWaiting_ = false;
    // Started with the first walk and kept: each worker keeps its connections to the servers.
    while (workers_.size() < settings_.workers) workers_.emplace_back([this] { workerMain(); });
}

void ReadAhead::stop() {
    {
        common::MutexLock lock(mutex_);
        stopped_ = true;
        clear();
    }
    room_.notify_all();
    listed_.notify_all();
}

bool ReadAhead::stopped() const {
    common::MutexLock lock(mutex_);
    return stopped_;
}

void ReadAhead::clear() {
    ++generation_;
    window_.clear();
    prefetch_.dropAll();
}

void ReadAhead::tellOwner(common::MutexLock& lock, Clock::time_point now) {
    if (auto tell = window_.tellOwner(now, walkIdle())) lock.whileUnlocked(tell);
}

void ReadAhead::beforeWalkerWaits(common::MutexLock& lock) {
    walkerWaiting_ = true;
    const auto now = Clock::now();
    wakeReaders();
    tellOwner(lock, now);
}

void ReadAhead::walkEnded(std::vector<WalkReport> last) {
    common::MutexLock lock(mutex_);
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
    common::MutexLock lock(mutex_);
    if (!stopped_ && window_.size() >= settings_.window) {
        // Full: what is there is read and taken before the walk goes on, and the walker waits
        // until a batch of room is free, not for each single place.
        beforeWalkerWaits(lock);
        room_.wait(mutex_,
                   [&]() REQUIRES(mutex_) { return stopped_ || window_.size() <= resumeAt(); });
        walkerWaiting_ = false;
    }
    if (stopped_) return false;
    const auto now = Clock::now();
    const bool anyRead = add(reports, now);
    wakeReaders();
    std::function<void()> tell = window_.tellOwner(now, walkIdle());
    // Reports ready and held back for a batch, with no read under way to end and tell the
    // owner: a worker watches the clock for them.
    const bool watch =
        !anyRead && !tell && !window_.told() && idle_ > 0 && window_.size() == reports.size();
    lock.unlock();
    if (watch) work_.notify_one();
    if (tell) tell();
    return true;
}

bool ReadAhead::add(std::vector<WalkReport>& reports, Clock::time_point now) {
    const bool workers = !workers_.empty();
    // readsAhead is asked with the lock held: it must stay a cheap query that takes no lock.
    return window_.add(reports, now, [&](const WalkReport& report) {
        return report.kind == WalkReport::Kind::Folder && workers &&
               security_.readsAhead(report.path);
    });
}

void ReadAhead::wakeReaders() {
    // A read ahead mostly waits for a server: every one goes out at once.
    if (idle_ > 0 && window_.anyToRead()) work_.notify_one();
}

std::vector<WalkReport> ReadAhead::take() {
    common::MutexLock lock(mutex_);
    std::vector<WalkReport> out = window_.take();
    if (out.empty()) return out;
    const bool room = walkerWaiting_ && window_.size() <= resumeAt();
    lock.unlock();
    if (room) room_.notify_one();
    return out;
}

bool ReadAhead::drained() const {
    common::MutexLock lock(mutex_);
    return window_.empty();
}

void ReadAhead::enterNext(const std::u16string& folder, const std::vector<std::u16string>& names) {
    // Listings are read ahead where opening one waits for a server; a local listing costs the
    // processor time the walker would spend on it anyway.
    if (names.empty() || !common::isSmbPath(folder) || !security_.readsAhead(folder)) return;
    {
        common::MutexLock lock(mutex_);
        if (stopped_ || workers_.empty()) return;
        prefetch_.expect(folder, names);
    }
    work_.notify_all();
}

std::unique_ptr<platform::DirectoryListing> ReadAhead::openListing(std::u16string_view folder,
                                                                   std::u16string* error) {
    // Only listings on a share are read ahead (enterNext).
    if (!common::isSmbPath(folder)) return inner_.openListing(folder, error);
    common::MutexLock lock(mutex_);
    std::shared_ptr<ListingPrefetch::Prefetch> p;
    switch (prefetch_.find(folder, p)) {
        case ListingPrefetch::Found::Unexpected:
            lock.unlock();
            return inner_.openListing(folder, error);
        case ListingPrefetch::Found::Unread:
            lock.unlock();
            work_.notify_one();
            return inner_.openListing(folder, error);
        case ListingPrefetch::Found::Reading:
            beforeWalkerWaits(lock);
            listed_.wait(mutex_,
                         [&] { return ListingPrefetch::done(*p) || ListingPrefetch::dropped(*p); });
            walkerWaiting_ = false;
            break;
        case ListingPrefetch::Found::Done:
            break;
    }
    if (ListingPrefetch::dropped(*p)) {
        // Stopped while it was read: the walk is ending.
        if (error) *error = u"the walk was stopped";
        return nullptr;
    }
    auto listing = prefetch_.take(p, error);
    const bool wake = idle_ > 0;
    lock.unlock();
    if (wake) work_.notify_one();
    return listing;
}

void ReadAhead::workerMain() {
    common::MutexLock lock(mutex_);
    while (!quit_) {
        if (readOneListing(lock) || readOneDescriptor(lock)) continue;
        // Reports held back for a batch are not held longer than its wait, however slowly the
        // walk goes on.
        const bool holding = window_.anyToRead() || window_.holdingReady();
        ++idle_;
        if (holding)
            work_.waitFor(mutex_, settings_.batchWait);
        else
            work_.wait(mutex_);
        --idle_;
        if (holding && !quit_) tellOwner(lock, Clock::now());
    }
}

bool ReadAhead::readOneListing(common::MutexLock& lock) {
    if (stopped_) return false;
    std::shared_ptr<ListingPrefetch::Prefetch> p = prefetch_.startRead();
    if (!p) return false;
    std::u16string error;
    std::unique_ptr<platform::DirectoryListing> listing = lock.whileUnlocked(
        [&] { return readWholeListing(inner_, ListingPrefetch::folderOf(*p), error); });
    if (prefetch_.finishRead(p, std::move(listing), std::move(error))) listed_.notify_all();
    return true;
}

bool ReadAhead::readOneDescriptor(common::MutexLock& lock) {
    std::optional<DescriptorWindow::Read> next;
    if (stopped_ || !(next = window_.startRead())) return false;
    const std::uint64_t generation = generation_;
    std::optional<platform::FolderRead> read = lock.whileUnlocked([&] {
        try {
            return std::optional<platform::FolderRead>(security_.readAhead(next->path));
        } catch (...) {
            // The owner reads it again itself, where a failure becomes the folder's row.
            return std::optional<platform::FolderRead>();
        }
    });
    if (generation == generation_) {
        const auto now = Clock::now();
        window_.finishRead(next->number, std::move(read), now);
        tellOwner(lock, now);
    }
    return true;
}

}  // namespace vellora::scan
