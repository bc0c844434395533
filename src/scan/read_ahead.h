#pragma once
// Reading ahead of a build's walk. The walker reports folders faster than the owner thread turns
// them into rows, and on a network each folder's descriptor and listing cost round trips: a few
// worker threads read the descriptors of the folders reported next, and list on a share the
// folders the walk enters next, while the owner thread turns earlier folders into rows. The
// owner takes the reports strictly in the walk's order, so what it makes of them is what reading
// them one at a time makes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder_security.h"

namespace vellora::scan {

// One thing the walk hands on to the owner thread.
struct WalkReport {
    enum class Kind { Folder, Unlisted };
    Kind kind = Kind::Folder;
    std::u16string path;    // a folder, ending in its separator
    std::u16string reason;  // Unlisted: why the walk could not list it
    // Folder: its descriptor, read ahead; absent when the owner is to read it itself.
    std::optional<platform::FolderRead> read;
};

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
ReadAheadSettings DefaultReadAhead();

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
    void begin(std::function<void()> ready);
    // The walk ends early (a cancel, a close): reports not yet taken are dropped, reads under way
    // finish unseen, and a walker waiting for room or for a listing goes on at once; push()
    // returns false from now on. Any thread.
    void stop();
    bool stopped() const;

    // Walker thread: hands on reports, in the walk's order; waits while the window is full.
    // False when the walk's reading was stopped.
    bool push(std::vector<WalkReport> reports);
    bool push(WalkReport report);

    // Walker thread: the subfolders of `folder` the walk enters next, by name, in order.
    void enterNext(const std::u16string& folder, const std::vector<std::u16string>& names);
    // What the walker lists through: listings read ahead where there are, the others opened as
    // asked.
    const platform::FileSystem& fileSystem() const;

    // Owner thread: the walker has finished; `last` are its reports not handed on yet (taken
    // whatever room is left). What it reported last need not wait for a batch.
    void walkEnded(std::vector<WalkReport> last = {});
    // Owner thread: the reports ready from the oldest on, in order (none when the oldest is not
    // ready yet).
    std::vector<WalkReport> take();
    // Every report handed on has been taken (or dropped).
    bool drained() const;
    // Changes when a walk begins or is stopped: reports taken before then are stale.
    std::uint64_t generation() const { return generation_.load(); }

  private:
    class Listings;
    struct Slot;
    struct Prefetch;

    void workerMain();
    // With the lock held: one piece of work done, the lock released meanwhile; false when there
    // was none.
    bool readOneListing(std::unique_lock<std::mutex>& lock);
    bool readOneDescriptor(std::unique_lock<std::mutex>& lock);
    using Clock = std::chrono::steady_clock;
    // With the lock held: whether the owner or a reader is to be woken now, by the batch rules.
    std::function<void()> tellOwner(Clock::time_point now);
    void wakeReaders();
    // With the lock held: the reports join the window; whether one of them is to be read ahead.
    bool add(std::vector<WalkReport>& reports, Clock::time_point now);
    Slot* nextToRead();
    bool walkIdle() const { return walkerWaiting_ || ended_ || stopped_; }
    void dropPrefetch(std::list<std::shared_ptr<Prefetch>>::iterator it);
    void clear();
    std::unique_ptr<platform::DirectoryListing> openListing(std::u16string_view folder,
                                                            std::u16string* error);

    platform::FolderSecurity& security_;
    const platform::FileSystem& inner_;
    const ReadAheadSettings settings_;
    std::unique_ptr<Listings> listings_;

    mutable std::mutex mutex_;
    std::condition_variable work_;    // workers: something to read, or the end
    std::condition_variable room_;    // the walker: room in the window
    std::condition_variable listed_;  // the walker: a listing it waits for is read
    std::vector<std::thread> workers_;
    bool quit_ = false;
    bool stopped_ = true;
    bool ended_ = false;                        // the walker has finished
    bool walkerWaiting_ = false;                // the walker waits for room or for a listing
    std::atomic<std::uint64_t> generation_{0};  // a walk, or what is left of one after stop()
    std::function<void()> ready_;
    bool told_ = false;  // the owner was told the oldest report is ready and has not found none

    // Reports from the oldest not yet taken; first_ numbers the front one, nextRead_ the first
    // whose reading has not begun.
    std::deque<Slot> slots_;
    std::uint64_t first_ = 0;
    std::uint64_t nextRead_ = 0;
    std::size_t waiting_ = 0;  // reports whose reading has not begun
    unsigned idle_ = 0;        // workers asleep

    // The folders the walk is expected to list, in the order it will list them; those read or
    // being read count against the listing window.
    std::list<std::shared_ptr<Prefetch>> plan_;
    std::size_t listingsHeld_ = 0;
};

}  // namespace vellora::scan
