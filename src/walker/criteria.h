#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "walker/date_time.h"
#include "walker/target_paths.h"

namespace vellora::platform {
class FileSystem;
struct FindData;
}  // namespace vellora::platform

namespace vellora::walker {

enum TFileAttributeStatus : std::uint8_t {
    fsIgnore = 0,
    fsSet = 1,
    fsUnset = 2,
    fsAnySet = 3,
    fsAnyUnset = 4
};

enum TContentSearchOption : std::uint8_t { csoCaseSensitive = 0, csoWholeWord = 1, csoNegate = 2 };

// A set of content options, one bit per option.
class TContentSearchOptions {
  public:
    constexpr TContentSearchOptions() = default;
    constexpr TContentSearchOptions(std::initializer_list<TContentSearchOption> options) {
        for (auto o : options) bits_ |= static_cast<std::uint8_t>(1u << o);
    }
    constexpr bool contains(TContentSearchOption o) const { return bits_ & (1u << o); }
    constexpr void include(TContentSearchOption o) { bits_ |= static_cast<std::uint8_t>(1u << o); }
    constexpr void exclude(TContentSearchOption o) {
        bits_ &= static_cast<std::uint8_t>(~(1u << o));
    }
    constexpr std::uint8_t bits() const { return bits_; }
    constexpr bool operator==(const TContentSearchOptions&) const = default;

  private:
    std::uint8_t bits_ = 0;
};

// A search phrase in the three encodings a file may use.
struct TStringVariants {
    std::string Ansi;        // the ANSI code page (windows-1251)
    std::u16string Unicode;  // UTF-16
    std::string Utf8;
};

// Raised by Assign when the source is of another class.
class EConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the entry test needs besides the entry: where to read file contents and the offset of
// local time from UTC for the time stamps.
struct MatchEnvironment {
    const platform::FileSystem* fileSystem = nullptr;
    std::int64_t utcOffsetSeconds = 0;
};

// An ordered list of texts that tells its owner about every change.
class StringList {
  public:
    StringList() = default;
    StringList(const StringList&) = delete;
    StringList& operator=(const StringList&) = delete;

    std::size_t count() const { return items_.size(); }
    const std::u16string& operator[](std::size_t i) const { return items_[i]; }
    const std::vector<std::u16string>& items() const { return items_; }

    void Add(std::u16string s) {
        items_.push_back(std::move(s));
        changed();
    }
    void insert(std::size_t i, std::u16string s) {
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), std::move(s));
        changed();
    }
    void put(std::size_t i, std::u16string s) {
        items_[i] = std::move(s);
        changed();
    }
    void remove(std::size_t i) {
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        changed();
    }
    void Clear() {
        items_.clear();
        changed();
    }
    void Assign(const std::vector<std::u16string>& items) {
        items_ = items;
        changed();
    }
    void Assign(const StringList& other) { Assign(other.items_); }

  private:
    friend class TFileCriteria;
    void changed() {
        if (onChange_) onChange_();
    }
    std::vector<std::u16string> items_;
    std::function<void()> onChange_;
};

class TCustomCriteria {
  public:
    TCustomCriteria() = default;
    TCustomCriteria(const TCustomCriteria&) = delete;
    TCustomCriteria& operator=(const TCustomCriteria&) = delete;
    virtual ~TCustomCriteria() = default;

    // Copies the settings of a source of the same class; any other source raises EConvertError.
    virtual void Assign(const TCustomCriteria& source);
    virtual void Clear() = 0;
    virtual const char* className() const = 0;
};

// Names, folders, levels and filters.
class TFileCriteria final : public TCustomCriteria {
  public:
    TFileCriteria();
    ~TFileCriteria() override;

    void Assign(const TCustomCriteria& source) override;
    void Clear() override;
    const char* className() const override { return "TFileCriteria"; }

    // File masks separated by ";".
    const std::u16string& FileName() const { return fFileName; }
    void setFileName(const std::u16string& v);
    // Folders separated by ";", each with an optional level prefix.
    const std::u16string& Location() const { return fLocation; }
    void setLocation(const std::u16string& v);
    // One path per line (folder and optional mask); any change drops the cached targets.
    StringList& Paths() { return fPaths; }
    const StringList& Paths() const { return fPaths; }
    void setPaths(const StringList& v) { fPaths.Assign(v); }
    void setPaths(const std::vector<std::u16string>& v) { fPaths.Assign(v); }
    bool Subfolders() const { return fSubfolders; }
    void setSubfolders(bool v);
    std::uint16_t MinLevel() const { return fMinLevel; }
    void setMinLevel(std::uint16_t v);
    std::uint16_t MaxLevel() const { return fMaxLevel; }
    void setMaxLevel(std::uint16_t v);
    // Exclusion masks, and inclusion masks starting with ">", tried in order on the full path.
    StringList& Filters() { return fFilters; }
    const StringList& Filters() const { return fFilters; }
    void setFilters(const StringList& v) { fFilters.Assign(v); }
    void setFilters(const std::vector<std::u16string>& v) { fFilters.Assign(v); }

    // The targets derived from the settings above, built on first use and kept until a setting
    // they depend on changes.
    TTargetPaths& GetTargetPaths(const platform::FileSystem& fileSystem);
    bool hasTargetPaths() const { return fTargetPaths != nullptr; }
    void InvalidateTargetPaths() { fTargetPaths.reset(); }

    bool Matches(std::u16string_view folder, std::u16string_view fileName) const;

  private:
    std::u16string fFileName;
    std::u16string fLocation;
    StringList fPaths;
    bool fSubfolders = true;
    std::uint16_t fMinLevel = 0;
    std::uint16_t fMaxLevel = 0;
    StringList fFilters;
    std::unique_ptr<TTargetPaths> fTargetPaths;
};

// Attribute statuses, kept as four bit masks.
class TAttributesCriteria final : public TCustomCriteria {
  public:
    TAttributesCriteria() = default;
    void Assign(const TCustomCriteria& source) override;
    // Every attribute becomes fsIgnore (unlike a new object, which leaves Hidden, System and
    // Directory at fsUnset).
    void Clear() override;
    const char* className() const override { return "TAttributesCriteria"; }

    // index = bit position + 1 (Readonly 1, Hidden 2, System 3, Directory 5, ...).
    TFileAttributeStatus getAttribute(int index) const;
    void setAttribute(int index, TFileAttributeStatus status);

    TFileAttributeStatus Readonly() const { return getAttribute(1); }
    void setReadonly(TFileAttributeStatus s) { setAttribute(1, s); }
    TFileAttributeStatus Hidden() const { return getAttribute(2); }
    void setHidden(TFileAttributeStatus s) { setAttribute(2, s); }
    TFileAttributeStatus System() const { return getAttribute(3); }
    void setSystem(TFileAttributeStatus s) { setAttribute(3, s); }
    TFileAttributeStatus Directory() const { return getAttribute(5); }
    void setDirectory(TFileAttributeStatus s) { setAttribute(5, s); }
    TFileAttributeStatus Archive() const { return getAttribute(6); }
    void setArchive(TFileAttributeStatus s) { setAttribute(6, s); }
    TFileAttributeStatus Device() const { return getAttribute(7); }
    void setDevice(TFileAttributeStatus s) { setAttribute(7, s); }
    TFileAttributeStatus Normal() const { return getAttribute(8); }
    void setNormal(TFileAttributeStatus s) { setAttribute(8, s); }
    TFileAttributeStatus Temporary() const { return getAttribute(9); }
    void setTemporary(TFileAttributeStatus s) { setAttribute(9, s); }
    TFileAttributeStatus SparseFile() const { return getAttribute(10); }
    void setSparseFile(TFileAttributeStatus s) { setAttribute(10, s); }
    TFileAttributeStatus ReparsePoint() const { return getAttribute(11); }
    void setReparsePoint(TFileAttributeStatus s) { setAttribute(11, s); }
    TFileAttributeStatus Compressed() const { return getAttribute(12); }
    void setCompressed(TFileAttributeStatus s) { setAttribute(12, s); }
    TFileAttributeStatus Offline() const { return getAttribute(13); }
    void setOffline(TFileAttributeStatus s) { setAttribute(13, s); }
    TFileAttributeStatus NotContentIndexed() const { return getAttribute(14); }
    void setNotContentIndexed(TFileAttributeStatus s) { setAttribute(14, s); }
    TFileAttributeStatus Encrypted() const { return getAttribute(15); }
    void setEncrypted(TFileAttributeStatus s) { setAttribute(15, s); }
    TFileAttributeStatus Virtual() const { return getAttribute(17); }
    void setVirtual(TFileAttributeStatus s) { setAttribute(17, s); }

    std::uint32_t onAttributes() const { return fOnAttributes; }
    std::uint32_t offAttributes() const { return fOffAttributes; }
    std::uint32_t anyOnAttributes() const { return fAnyOnAttributes; }
    std::uint32_t anyOffAttributes() const { return fAnyOffAttributes; }

    bool Matches(std::uint32_t attr) const;
    // True when no entry without one of these attribute bits can match.
    bool requiresOneOf(std::uint32_t bits) const;

  private:
    std::uint32_t fOnAttributes = 0;
    std::uint32_t fOffAttributes = 0x16;  // Hidden, System and Directory unset
    std::uint32_t fAnyOnAttributes = 0;
    std::uint32_t fAnyOffAttributes = 0;
};

// Bounds on the three time stamps, local date-time values, 0 meaning none.
class TDateTimeCriteria final : public TCustomCriteria {
  public:
    void Assign(const TCustomCriteria& source) override;
    void Clear() override;
    const char* className() const override { return "TDateTimeCriteria"; }

    TDateTime CreatedBefore() const { return fCreatedBefore; }
    void setCreatedBefore(TDateTime v) { fCreatedBefore = v; }
    TDateTime CreatedAfter() const { return fCreatedAfter; }
    void setCreatedAfter(TDateTime v) { fCreatedAfter = v; }
    TDateTime ModifiedBefore() const { return fModifiedBefore; }
    void setModifiedBefore(TDateTime v) { fModifiedBefore = v; }
    TDateTime ModifiedAfter() const { return fModifiedAfter; }
    void setModifiedAfter(TDateTime v) { fModifiedAfter = v; }
    TDateTime AccessedBefore() const { return fAccessedBefore; }
    void setAccessedBefore(TDateTime v) { fAccessedBefore = v; }
    TDateTime AccessedAfter() const { return fAccessedAfter; }
    void setAccessedAfter(TDateTime v) { fAccessedAfter = v; }

    bool isSet() const;
    // The three UTC file times of an entry.
    bool Matches(std::uint64_t created, std::uint64_t modified, std::uint64_t accessed,
                 std::int64_t utcOffsetSeconds) const;

  private:
    TDateTime fCreatedBefore = 0, fCreatedAfter = 0;
    TDateTime fModifiedBefore = 0, fModifiedAfter = 0;
    TDateTime fAccessedBefore = 0, fAccessedAfter = 0;
};

// Inclusive size bounds in bytes, 0 meaning none.
class TSizeCriteria final : public TCustomCriteria {
  public:
    void Assign(const TCustomCriteria& source) override;
    void Clear() override;
    const char* className() const override { return "TSizeCriteria"; }

    std::int64_t Min() const { return fMin; }
    void setMin(std::int64_t v) { fMin = v; }
    std::int64_t Max() const { return fMax; }
    void setMax(std::int64_t v) { fMax = v; }

    bool Matches(std::int64_t size) const;

  private:
    std::int64_t fMin = 0;
    std::int64_t fMax = 0;
};

// A phrase the file's content must (or, with csoNegate, must not) contain.
class TContentCriteria final : public TCustomCriteria {
  public:
    void Assign(const TCustomCriteria& source) override;
    void Clear() override;
    const char* className() const override { return "TContentCriteria"; }

    const std::u16string& Phrase() const { return fPhrase; }
    void setPhrase(const std::u16string& v);
    const TStringVariants& phraseVariants() const { return fPhraseVariants; }
    TContentSearchOptions Options() const { return fOptions; }
    void setOptions(TContentSearchOptions v) { fOptions = v; }

    // fileName is a full path. A file that cannot be opened or read never matches.
    bool Matches(const platform::FileSystem& fileSystem, std::u16string_view fileName) const;

  private:
    std::u16string fPhrase;
    TStringVariants fPhraseVariants;
    TContentSearchOptions fOptions;
};

// Everything a search asks of an entry.
class TSearchCriteria final : public TCustomCriteria {
  public:
    TSearchCriteria();
    ~TSearchCriteria() override;

    void Assign(const TCustomCriteria& source) override;
    void Clear() override;
    const char* className() const override { return "TSearchCriteria"; }

    TFileCriteria& Files() { return *fFiles; }
    const TFileCriteria& Files() const { return *fFiles; }
    void setFiles(const TFileCriteria& v) { fFiles->Assign(v); }
    TAttributesCriteria& Attributes() { return *fAttributes; }
    const TAttributesCriteria& Attributes() const { return *fAttributes; }
    void setAttributes(const TAttributesCriteria& v) { fAttributes->Assign(v); }
    TDateTimeCriteria& TimeStamp() { return *fTimeStamp; }
    const TDateTimeCriteria& TimeStamp() const { return *fTimeStamp; }
    void setTimeStamp(const TDateTimeCriteria& v) { fTimeStamp->Assign(v); }
    TSizeCriteria& Size() { return *fSize; }
    const TSizeCriteria& Size() const { return *fSize; }
    void setSize(const TSizeCriteria& v) { fSize->Assign(v); }
    TContentCriteria& Content() { return *fContent; }
    const TContentCriteria& Content() const { return *fContent; }
    void setContent(const TContentCriteria& v) { fContent->Assign(v); }

    // True when the test reads an entry's times or size (which a listing may fill on demand).
    bool needsEntryDetails() const;
    // True when only folders can match.
    bool matchesFoldersOnly() const;

    // folder ends in its separator; the parts are tried from the cheapest to the content search.
    bool Matches(const MatchEnvironment& env, std::u16string_view folder,
                 const platform::FindData& findData) const;

  private:
    std::unique_ptr<TFileCriteria> fFiles;
    std::unique_ptr<TAttributesCriteria> fAttributes;
    std::unique_ptr<TDateTimeCriteria> fTimeStamp;
    std::unique_ptr<TSizeCriteria> fSize;
    std::unique_ptr<TContentCriteria> fContent;
};

}  // namespace vellora::walker
