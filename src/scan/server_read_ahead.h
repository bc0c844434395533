#pragma once
// Reading ahead across a build's roots. A build over many shares turns them into rows in list
// order, and on a network every server costs round trips of its own: read one after another, an
// estate pays each server's latency in turn. Reader threads read the roots' descriptors and walk
// their trees ahead (listings, then the descriptors of the folders listed), several servers at
// once and each server with its own bound on the reads in flight, while the build goes on in its
// order. What they read is a cache of what the build would read itself: the build takes it in its
// own order and reads whatever was not read ahead itself, so the rows are those of reading one
// folder at a time.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "platform/file_system.h"
#include "platform/folder_security.h"

namespace vellora::scan {

struct ServerReadAheadSettings {
    // Threads that read ahead, across all servers. 0: none, roots are read one after another.
    unsigned readers = 0;
    // Reads in flight to one server at a time: a server is not flooded, and one that does not
    // answer holds only this many readers.
    unsigned perServer = 4;
    // Folders read ahead, being read or named for reading and not yet taken by the build, across
    // all servers: memory stays bounded by this, not by the number of servers.
    std::size_t folders = 4096;
};

// The default settings (measured with bench_servers).
ServerReadAheadSettings defaultServerReadAhead();

class ServerReadAhead {
  public:
    // Reads ahead only folders on a share whose descriptor `security` reads ahead (that is, where
    // its library lets several threads read at once); `fileSystem` is what the walk lists through.
    ServerReadAhead(platform::FolderSecurity& security, const platform::FileSystem& fileSystem,
                    ServerReadAheadSettings settings);
    ~ServerReadAhead();
    ServerReadAhead(const ServerReadAhead&) = delete;
    ServerReadAhead& operator=(const ServerReadAhead&) = delete;

    // What the build reads through: the inner security and file system, which take what was read
    // ahead where there is something, and wait for a read under way rather than repeat it.
    platform::FolderSecurity& security();
    const platform::FileSystem& fileSystem() const;

    // Owner thread: a build begins over `roots` (each ending in its separator) down to `depth`
    // levels (0: no limit). Whatever an earlier build left is dropped.
    void begin(const std::vector<std::u16string>& roots, int depth) EXCLUDES(mutex_);
    // The build has ended or was cancelled: what was read ahead is dropped, reads under way end
    // unseen, and nothing more is read until the next begin(). Any thread; does not wait.
    void stop() EXCLUDES(mutex_);

    struct Figures {
        std::size_t reads = 0;     // listings and descriptors read ahead
        std::size_t taken = 0;     // of them, taken by the build
        std::size_t heldPeak = 0;  // most folders held at once since begin()
    };
    Figures figures() const EXCLUDES(mutex_);

  private:
    class Security;
    class Listings;
    struct Item;
    using ItemPtr = std::shared_ptr<Item>;
    enum class Kind { Descriptor, Listing };
    using Key = std::pair<Kind, std::u16string>;
    struct Root {
        std::u16string path;   // empty: not read ahead (a local folder)
        bool planned = false;  // its descriptor and listing are named for reading
        std::size_t server = 0;
        // What is still to be read, the next first; dropped items are skipped when met.
        std::deque<ItemPtr> pending;
        // The readers that read from it in this build: each holds a connection to the share.
        std::vector<unsigned> readers;
    };
    struct Server {
        std::u16string name;
        unsigned inFlight = 0;
        // The readers that read from it in this build. Each new one opens connections of its
        // own, one after another under the process-wide connection lock: a server takes on
        // another reader only while none of its own is free for it.
        std::vector<unsigned> readers;
    };

    void workerMain(unsigned id) EXCLUDES(mutex_);
    // The next read for reader `id`, now counted in flight; null when there is none to start.
    ItemPtr pick(unsigned id) REQUIRES(mutex_);
    bool mayServe(const Server& server, unsigned id) const REQUIRES(mutex_);
    ItemPtr pickFrom(std::size_t index, bool rootOnly) REQUIRES(mutex_);
    // Reads the item (without the lock, by the one thread that marked it Reading); false when
    // the read threw, and the build is to read it itself.
    bool readItem(Item& item) EXCLUDES(mutex_);
    void finish(const ItemPtr& item, std::uint64_t generation) REQUIRES(mutex_);
    // The subfolders of a listing read ahead join its root's plan, before what was there.
    void expand(const Item& listing) REQUIRES(mutex_);
    void add(std::deque<ItemPtr>& into, std::deque<ItemPtr>::iterator at, Kind kind,
             std::u16string path, std::size_t root, int level) REQUIRES(mutex_);
    void drop(const ItemPtr& item) REQUIRES(mutex_);
    // What the build does not need any more, once it has taken something of `root`.
    void dropBefore(Kind kind, std::size_t root, bool rootDescriptor) REQUIRES(mutex_);
    void clear() REQUIRES(mutex_);

    // The build takes what was read ahead: nothing when it was not (it then reads for itself).
    // A read under way is waited for.
    std::optional<platform::FolderRead> takeDescriptor(std::u16string_view path) EXCLUDES(mutex_);
    bool takeListing(std::u16string_view folder, std::unique_ptr<platform::DirectoryListing>& out,
                     std::u16string* error) EXCLUDES(mutex_);
    ItemPtr takeItem(Kind kind, std::u16string_view path) EXCLUDES(mutex_);

    platform::FolderSecurity& inner_;
    const platform::FileSystem& innerFiles_;
    const ServerReadAheadSettings settings_;
    std::unique_ptr<Security> security_;
    std::unique_ptr<Listings> listings_;

    mutable common::Mutex mutex_;
    common::CondVar work_;  // workers: something to read, room, or the end
    common::CondVar done_;  // the build: a read it waits for has ended
    std::vector<std::thread> workers_ GUARDED_BY(mutex_);
    std::vector<bool> idle_ GUARDED_BY(mutex_);  // by reader: waiting for work
    bool quit_ GUARDED_BY(mutex_) = false;
    std::atomic<std::uint64_t> generation_{0};  // a build, or what is left of one after stop()
    // The build spans several servers: the walk's readers leave share folders to this object's.
    // Read without the lock (readsAhead must not take one).
    std::atomic<bool> readsEveryShare_{false};
    int depth_ GUARDED_BY(mutex_) = 0;
    std::vector<Root> roots_ GUARDED_BY(mutex_);
    std::vector<Server> servers_ GUARDED_BY(mutex_);
    // Every folder named for reading, being read or read, and not yet taken.
    std::map<Key, ItemPtr> items_ GUARDED_BY(mutex_);
    // The last root swept by dropBefore, for roots' descriptors, other descriptors and listings.
    std::array<std::size_t, 3> swept_ GUARDED_BY(mutex_){};
    Figures figures_ GUARDED_BY(mutex_);
};

}  // namespace vellora::scan
