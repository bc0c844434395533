#pragma once
// The folders on a share the walk said it enters next, in the order it will list them, and their
// listings as workers read them ahead. Not thread-safe by itself: ReadAhead holds it under its
// lock, and lets the lock go while a listing is read.
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace vellora::scan {

class ListingPrefetch {
  public:
    struct Prefetch;

    // `limit`: listings read or being read and not yet taken by the walker.
    explicit ListingPrefetch(std::size_t limit) : limit_(limit) {}

    // The walk enters these subfolders of `folder` next, before anything it expected to enter.
    void expect(const std::u16string& folder, const std::vector<std::u16string>& names);
    // The walk will list nothing of what it expected: every prefetch is dropped (a read under way
    // is thrown away when it ends).
    void dropAll();

    // What the walker finds when it lists `folder`.
    enum class Found {
        Unexpected,  // not expected (everything expected is dropped): list it yourself
        Unread,   // expected, no worker has begun it (it is no longer expected): list it yourself
        Reading,  // a worker reads it: wait until it is done or dropped
        Done,     // read: take it
    };
    // What the walk was expected to list before `folder` it went past, and is dropped.
    Found find(std::u16string_view folder, std::shared_ptr<Prefetch>& prefetch);
    // The walker takes a listing that find() found Done (or that became so).
    std::unique_ptr<platform::DirectoryListing> take(const std::shared_ptr<Prefetch>& prefetch,
                                                     std::u16string* error);
    static bool done(const Prefetch& prefetch);
    static bool dropped(const Prefetch& prefetch);

    // A worker: the listing to read next (near the front only), now counted as held; null when
    // there is none or enough are held.
    std::shared_ptr<Prefetch> startRead();
    // The folder being read (fixed when it was expected: safe to read without the lock).
    static const std::u16string& folderOf(const Prefetch& prefetch);
    // A worker read it; true when the walker is to hear (the prefetch was not dropped meanwhile).
    bool finishRead(const std::shared_ptr<Prefetch>& prefetch,
                    std::unique_ptr<platform::DirectoryListing> listing, std::u16string error);

  private:
    using Plan = std::list<std::shared_ptr<Prefetch>>;
    void drop(Plan::iterator it);

    const std::size_t limit_;
    // The folders the walk is expected to list, in the order it will list them; those read or
    // being read count against the limit.
    Plan plan_;
    std::size_t held_ = 0;
};

// A listing read whole on a worker: a share's listing belongs to the thread whose connection
// opened it, so the walker gets the entries, not the listing. Null with `error` set when the
// folder could not be listed.
std::unique_ptr<platform::DirectoryListing> readWholeListing(const platform::FileSystem& fileSystem,
                                                             const std::u16string& folder,
                                                             std::u16string& error);

}  // namespace vellora::scan
