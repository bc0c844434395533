#pragma once
// Reading ahead of a build's walk. The walker reports folders faster than the owner thread turns
// them into rows, and on a network each folder's descriptor and listing cost round trips: a few
// worker threads read the descriptors of the folders reported next, and list on a share the
// folders the walk enters next, while the owner thread turns earlier folders into rows. The
// owner takes the reports strictly in the walk's order, so what it makes of them is what reading
// them one at a time makes.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "platform/file_system.h"
#include "platform/folder_security.h"
#include "scan/descriptor_window.h"
#include "scan/listing_prefetch.h"
#include "scan/walk_report.h"

namespace vellora::scan {

struct ReadAheadSettings {
    // Threads that read ahead. 0: none, the walk hands each folder over and waits for it.
    unsigned workers = 0;
    // Reports handed on and not yet taken by the owner; the walker waits while there are this
    // many, so memory stays flat however large the tree.
    std::size_t window = 512;
    // Listings read ahead and not yet taken by the walker.
    std::size_t listings = 32;
    // Waking a thread costs more than reading a local folder: the walker hands on this many
    // folders at once, and a sleeping owner is woken for this many, or sooner when the walk waits
    // or ends, or when the oldest has waited `batchWait`.
    std::size_t batch = 32;
    std::chrono::milliseconds batchWait{10};
};

// The default settings: worker counts chosen by measurement (bench/), a share's round trips
// being what they cost most.
ReadAheadSettings defaultReadAhead();

class ReadAhead {
  public:
    // Descriptors are read on the workers where `security` reads them ahead, listings where the
    // folder is on a share and its descriptor would be read ahead (both need a library that
    // several threads may use at once); the owner and the walker read the others themselves.
    // `fileSystem` is what the walker would list through.
    ReadAhead(platform::FolderSecurity& security, const platform::FileSystem& fileSystem,
              ReadAheadSettings settings);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Owner thread: a walk begins; whatever an earlier one left is dropped. `ready` is called (on
    // a worker or the walker's thread) when the oldest report has become ready to be taken after
    // take() last found none; it must not call back into this object.
    void begin(std::function<void()> ready) EXCLUDES(mutex_);
    // The walk ends early (a cancel, a close): reports not yet taken are dropped, reads under way
    // finish unseen, and a walker waiting for room or for a listing goes on at once; push()
    // returns false from now on. Any thread.
    void stop() EXCLUDES(mutex_);
    bool stopped() const EXCLUDES(mutex_);

    // Walker thread: hands on reports, in the walk's order; waits while the window is full.
    // False when the walk's reading was stopped.
    bool push(std::vector<WalkReport> reports) EXCLUDES(mutex_);
    bool push(WalkReport report) EXCLUDES(mutex_);

    // Walker thread: the subfolders of `folder` the walk enters next, by name, in order.
    void enterNext(const std::u16string& folder, const std::vector<std::u16string>& names)
        EXCLUDES(mutex_);
    // What the walker lists through: listings read ahead where there are, the others opened as
    // asked.
    const platform::FileSystem& fileSystem() const;

    // Owner thread: the walker has finished; `last` are its reports not handed on yet (taken
    // whatever room is left). What it reported last need not wait for a batch.
    void walkEnded(std::vector<WalkReport> last = {}) EXCLUDES(mutex_);
    // Owner thread: the reports ready from the oldest on, in order (none when the oldest is not
    // ready yet).
    std::vector<WalkReport> take() EXCLUDES(mutex_);
    // Every report handed on has been taken (or dropped).
    bool drained() const EXCLUDES(mutex_);
    // Changes when a walk begins or is stopped: reports taken before then are stale.
    std::uint64_t generation() const { return generation_.load(); }

  private:
    class Listings;
    using Clock = DescriptorWindow::Clock;

    void workerMain() EXCLUDES(mutex_);
    // One piece of work done, the lock let go meanwhile; false when there was none.
    bool readOneListing(common::MutexLock& lock) REQUIRES(mutex_);
    bool readOneDescriptor(common::MutexLock& lock) REQUIRES(mutex_);
    // Tells the owner, with the lock let go, when the batch rules say it is time.
    void tellOwner(common::MutexLock& lock, Clock::time_point now) REQUIRES(mutex_);
    // The walker is about to wait: what is ready goes to the owner, and to the readers, without a
    // batch.
    void beforeWalkerWaits(common::MutexLock& lock) REQUIRES(mutex_);
    void wakeReaders() REQUIRES(mutex_);
    // The reports join the window; whether one of them is to be read ahead.
    bool add(std::vector<WalkReport>& reports, Clock::time_point now) REQUIRES(mutex_);
    bool walkIdle() const REQUIRES(mutex_) { return walkerWaiting_ || ended_ || stopped_; }
    // The walker waits for room until the window is down to this.
    std::size_t resumeAt() const {
        return settings_.window > settings_.batch ? settings_.window - settings_.batch : 0;
    }
    void clear() REQUIRES(mutex_);
    std::unique_ptr<platform::DirectoryListing> openListing(std::u16string_view folder,
                                                            std::u16string* error) EXCLUDES(mutex_);

    platform::FolderSecurity& security_;
    const platform::FileSystem& inner_;
    const ReadAheadSettings settings_;
    std::unique_ptr<Listings> listings_;

    mutable common::Mutex mutex_;
    common::CondVar work_;    // workers: something to read, or the end
    common::CondVar room_;    // the walker: room in the window
    common::CondVar listed_;  // the walker: a listing it waits for is read
    std::vector<std::thread> workers_ GUARDED_BY(mutex_);
    bool quit_ GUARDED_BY(mutex_) = false;
    bool stopped_ GUARDED_BY(mutex_) = true;
    bool ended_ GUARDED_BY(mutex_) = false;          // the walker has finished
    bool walkerWaiting_ GUARDED_BY(mutex_) = false;  // the walker waits for room or a listing
    std::atomic<std::uint64_t> generation_{0};       // a walk, or what is left of one after stop()
    unsigned idle_ GUARDED_BY(mutex_) = 0;           // workers asleep

    DescriptorWindow window_ GUARDED_BY(mutex_);
    ListingPrefetch prefetch_ GUARDED_BY(mutex_);
};

}  // namespace vellora::scan
