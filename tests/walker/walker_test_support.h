#pragma once
// Shared pieces of the walker tests: a temporary folder tree, a file system that lists names in
// alphabetical order (readdir order is the disk's own), a fixed clock, and the case tables.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/text_service.h"
#include "support/temp_dir.h"
#include "walker/case_tables.h"

namespace vellora::walker::testing {

inline void useSystemCaseTables() {
    static std::once_flag once;
    std::call_once(once, [] { BuildCaseTables(platform::systemTextService()); });
}

inline std::u16string u16(const std::string& s) {
    return common::fromUtf8(s);
}
inline std::string u8(const std::u16string& s) {
    return common::toUtf8(s);
}

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempTree {
  public:
    TempTree() : root_(dir_.path().string()) {}
    const std::string& root() const { return root_; }
    // Path below the root; a name ending in "/" is a folder.
    std::string make(const std::string& rel, const std::string& content = {}) const {
        std::string p = root_ + "/" + rel;
        if (!rel.empty() && rel.back() == '/') {
            std::filesystem::create_directories(p);
        } else {
            std::filesystem::create_directories(std::filesystem::path(p).parent_path());
            std::ofstream(p, std::ios::binary) << content;
        }
        return p;
    }

  private:
    vellora::testing::TempDir dir_{"vellora-walker"};
    std::string root_;
};

// Lists every folder in name order, so that walks over real folders give a fixed sequence.
class SortingFileSystem final : public platform::FileSystem {
  public:
    explicit SortingFileSystem(const platform::FileSystem& inner) : inner_(inner) {}

    std::unique_ptr<platform::DirectoryListing> openListing(std::u16string_view folder,
                                                            std::u16string* error) const override {
        ++opened;
        auto listing = inner_.openListing(folder, error);
        if (!listing) return nullptr;
        auto sorted = std::make_unique<Sorted>();
        sorted->id = listing->identity();
        sorted->noSubfolders = listing->holdsNoSubfolders();
        sorted->owner = this;
        sorted->folder = folder;
        if (sorted->folder.empty() || sorted->folder.back() != u'/') sorted->folder.push_back(u'/');
        platform::FindData e;
        while (listing->next(e)) {
            listing->loadDetails(e);
            sorted->entries.push_back(e);
        }
        std::sort(sorted->entries.begin(), sorted->entries.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        return sorted;
    }
    std::optional<std::u16string> fullPath(std::u16string_view path) const override {
        return inner_.fullPath(path);
    }
    std::unique_ptr<platform::InputFile> openForReading(std::u16string_view path) const override {
        return inner_.openForReading(path);
    }

    mutable std::atomic<int> opened{0};  // listings asked for
    mutable std::atomic<int> read{0};    // listings whose entries were asked for

  private:
    struct Sorted final : platform::DirectoryListing {
        std::vector<platform::FindData> entries;
        std::size_t pos = 0;
        platform::FileIdentity id;
        bool noSubfolders = false;
        bool next(platform::FindData& e) override {
            if (pos == 0 && !counted) {
                counted = true;
                ++owner->read;
            }
            if (pos >= entries.size()) return false;
            e = entries[pos++];
            return true;
        }
        void rewind() override { pos = 0; }
        void loadDetails(platform::FindData&) override {}
        platform::FileIdentity identity() const override { return id; }
        bool holdsNoSubfolders() const override { return noSubfolders; }
        // As a listing of the system's opens an entry: counted like any other listing.
        bool opensEntries() const override { return true; }
        std::unique_ptr<platform::DirectoryListing> openEntry(std::u16string* error) override {
            if (pos == 0) return nullptr;
            return owner->openListing(folder + entries[pos - 1].name + u"/", error);
        }
        const SortingFileSystem* owner = nullptr;
        std::u16string folder;  // ending in "/"
        bool counted = false;
    };
    const platform::FileSystem& inner_;
};

class FixedClock final : public platform::Clock {
  public:
    explicit FixedClock(std::int64_t offset) : offset_(offset) {}
    std::int64_t utcOffsetSecondsNow() const override { return offset_; }

  private:
    std::int64_t offset_;
};

}  // namespace vellora::walker::testing
