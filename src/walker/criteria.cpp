/*
 * Implements the search criteria groups for file names and locations, attributes, time stamps,
 * size and content. TSearchCriteria owns one of each group and tests a found entry against
 * attributes, size, times, name and content, in that order. Each group copies from a group of its
 * own type through Assign and resets through Clear; assigning from a different type raises
 * EConvertError. TFileCriteria builds its target paths on first request and drops them when a
 * setting that shapes them changes, including edits to its path list through a change callback.
 */
#include "walker/criteria.h"

#include "common/utf.h"
#include "platform/file_system.h"
#include "walker/case_tables.h"
#include "walker/content_search.h"
#include "walker/text_util.h"
#include "walker/wildcard.h"

namespace vellora::walker {

void TCustomCriteria::Assign(const TCustomCriteria& source) {
    // The base case for every Assign that receives a source of a different type.
    throw EConvertError(std::string("Cannot assign a ") + source.className() + " to a " +
                        className() + ".");
}

// ---- TFileCriteria

TFileCriteria::TFileCriteria() {
    // Any change to the path list discards the target paths already built.
    fPaths.onChange_ = [this] { InvalidateTargetPaths(); };
}

TFileCriteria::~TFileCriteria() {
    // Clears the callback before fPaths is destroyed, so it cannot call back into this object.
    fPaths.onChange_ = nullptr;
}

void TFileCriteria::Assign(const TCustomCriteria& source) {
    const auto* s = dynamic_cast<const TFileCriteria*>(&source);
    if (!s) return TCustomCriteria::Assign(source);
    // Copying through the setters drops the target paths only for values that actually differ.
    setFileName(s->fFileName);
    setLocation(s->fLocation);
    setPaths(s->fPaths);
    setFilters(s->fFilters);
    setSubfolders(s->fSubfolders);
    setMinLevel(s->fMinLevel);
    setMaxLevel(s->fMaxLevel);
}

void TFileCriteria::Clear() {
    setFileName(u"");
    setLocation(u"");
    fPaths.Clear();
    setSubfolders(true);
    setMinLevel(0);
    setMaxLevel(0);
    // Filters are not used by GetTargetPaths, so clearing them leaves the target paths in place.
    fFilters.Clear();
}

void TFileCriteria::setFileName(const std::u16string& v) {
    if (v == fFileName) return;
    fFileName = v;
    InvalidateTargetPaths();
}

void TFileCriteria::setLocation(const std::u16string& v) {
    if (v == fLocation) return;
    fLocation = v;
    InvalidateTargetPaths();
}

void TFileCriteria::setSubfolders(bool v) {
    if (v == fSubfolders) return;
    fSubfolders = v;
    InvalidateTargetPaths();
}

void TFileCriteria::setMinLevel(std::uint16_t v) {
    if (v == fMinLevel) return;
    fMinLevel = v;
    InvalidateTargetPaths();
}

void TFileCriteria::setMaxLevel(std::uint16_t v) {
    if (v == fMaxLevel) return;
    fMaxLevel = v;
    InvalidateTargetPaths();
}

TTargetPaths& TFileCriteria::GetTargetPaths(const platform::FileSystem& fileSystem) {
    // The built set is cached until it is invalidated, so a later call with another fileSystem
    // still gets the first one.
    if (fTargetPaths) return *fTargetPaths;
    auto targets = std::make_unique<TTargetPaths>(fileSystem);
    std::vector<std::u16string> masks = SplitToList(fFileName, u';');
    // With no name mask the default mask "*.*" is used, and every location folder gets all the
    // masks.
    if (masks.empty()) masks.emplace_back(u"*.*");
    for (const auto& item : SplitToList(fLocation, u';'))
        targets->AddFolderAndMasks(item, &masks, fSubfolders, fMinLevel, fMaxLevel);
    for (const auto& raw : fPaths.items()) {
        std::u16string line = trim(raw);
        // Lines of the path list are trimmed, and blank lines are skipped.
        if (!line.empty()) targets->AddPath(line, fSubfolders, fMinLevel, fMaxLevel);
    }
    fTargetPaths = std::move(targets);
    return *fTargetPaths;
}

bool TFileCriteria::Matches(std::u16string_view folder, std::u16string_view fileName) const {
    if (fFilters.count() == 0) return true;
    std::u16string tested;
    tested.reserve(folder.size() + fileName.size() + 1);
    tested.append(folder).append(fileName);
    // The tested text is folder followed by name. A name without a dot gets a trailing '.', so a
    // mask ending in "." can match names that have no extension.
    if (fileName.find(u'.') == std::u16string_view::npos) tested.push_back(u'.');
    // Filters are tried in order and the first match decides: a leading '>' includes the entry;
    // any other filter, with or without a leading '<', excludes it. When nothing matches, the
    // entry is included.
    for (const auto& filter : fFilters.items()) {
        std::u16string_view f = filter;
        if (!f.empty() && f[0] == u'>') {
            if (WildcardMatch(tested, f.substr(1))) return true;
        } else {
            if (!f.empty() && f[0] == u'<') f.remove_prefix(1);
            if (WildcardMatch(tested, f)) return false;
        }
    }
    return true;
}

// ---- TAttributesCriteria

void TAttributesCriteria::Assign(const TCustomCriteria& source) {
    const auto* s = dynamic_cast<const TAttributesCriteria*>(&source);
    if (!s) return TCustomCriteria::Assign(source);
    fOnAttributes = s->fOnAttributes;
    fOffAttributes = s->fOffAttributes;
    fAnyOnAttributes = s->fAnyOnAttributes;
    fAnyOffAttributes = s->fAnyOffAttributes;
}

void TAttributesCriteria::Clear() {
    fOnAttributes = fOffAttributes = fAnyOnAttributes = fAnyOffAttributes = 0;
}

TFileAttributeStatus TAttributesCriteria::getAttribute(int index) const {
    // index is 1-based: index 1 is bit 0.
    const std::uint32_t bit = 1u << (index - 1);
    if (fOnAttributes & bit) return fsSet;
    if (fOffAttributes & bit) return fsUnset;
    if (fAnyOnAttributes & bit) return fsAnySet;
    if (fAnyOffAttributes & bit) return fsAnyUnset;
    return fsIgnore;
}

void TAttributesCriteria::setAttribute(int index, TFileAttributeStatus status) {
    const std::uint32_t bit = 1u << (index - 1);
    // Clearing the bit in all four masks first keeps each bit in at most one of them.
    fOnAttributes &= ~bit;
    fOffAttributes &= ~bit;
    fAnyOnAttributes &= ~bit;
    fAnyOffAttributes &= ~bit;
    switch (status) {
        case fsSet:
            fOnAttributes |= bit;
            break;
        case fsUnset:
            fOffAttributes |= bit;
            break;
        case fsAnySet:
            fAnyOnAttributes |= bit;
            break;
        case fsAnyUnset:
            fAnyOffAttributes |= bit;
            break;
        case fsIgnore:
            break;
    }
}

bool TAttributesCriteria::Matches(std::uint32_t attr) const {
    // Every On bit must be set and every Off bit clear. At least one AnyOn bit must be set and at
    // least one AnyOff bit clear, whenever those masks are non-empty. Example: with AnyOn 0b101,
    // attr 0b100 passes.
    return (attr & fOnAttributes) == fOnAttributes && (attr & fOffAttributes) == 0 &&
           (fAnyOnAttributes == 0 || (attr & fAnyOnAttributes) != 0) &&
           (fAnyOffAttributes == 0 || (~attr & fAnyOffAttributes) != 0);
}

bool TAttributesCriteria::requiresOneOf(std::uint32_t bits) const {
    // True when an On bit lies in bits, or when every AnyOn bit lies in bits, so that any matching
    // entry must carry one of them.
    return (fOnAttributes & bits) != 0 ||
           (fAnyOnAttributes != 0 && (fAnyOnAttributes & ~bits) == 0);
}

// ---- TDateTimeCriteria

void TDateTimeCriteria::Assign(const TCustomCriteria& source) {
    const auto* s = dynamic_cast<const TDateTimeCriteria*>(&source);
    if (!s) return TCustomCriteria::Assign(source);
    fCreatedBefore = s->fCreatedBefore;
    fCreatedAfter = s->fCreatedAfter;
    fModifiedBefore = s->fModifiedBefore;
    fModifiedAfter = s->fModifiedAfter;
    fAccessedBefore = s->fAccessedBefore;
    fAccessedAfter = s->fAccessedAfter;
}

void TDateTimeCriteria::Clear() {
    fCreatedBefore = fCreatedAfter = fModifiedBefore = fModifiedAfter = fAccessedBefore =
        fAccessedAfter = 0;
}

bool TDateTimeCriteria::isSet() const {
    return fCreatedBefore != 0 || fCreatedAfter != 0 || fModifiedBefore != 0 ||
           fModifiedAfter != 0 || fAccessedBefore != 0 || fAccessedAfter != 0;
}

bool TDateTimeCriteria::Matches(std::uint64_t created, std::uint64_t modified,
                                std::uint64_t accessed, std::int64_t utcOffsetSeconds) const {
    auto pair = [&](std::uint64_t time, TDateTime before, TDateTime after) {
        // A pair with both bounds at zero is not checked; otherwise the file time is converted to
        // local time with the given offset.
        if (before == 0 && after == 0) return true;
        return isDateTimeInRange(FileTimeToLocalDateTime(time, utcOffsetSeconds), before, after);
    };
    return pair(created, fCreatedBefore, fCreatedAfter) &&
           pair(modified, fModifiedBefore, fModifiedAfter) &&
           pair(accessed, fAccessedBefore, fAccessedAfter);
}

// ---- TSizeCriteria

void TSizeCriteria::Assign(const TCustomCriteria& source) {
    const auto* s = dynamic_cast<const TSizeCriteria*>(&source);
    if (!s) return TCustomCriteria::Assign(source);
    fMin = s->fMin;
    fMax = s->fMax;
}

void TSizeCriteria::Clear() {
    fMin = fMax = 0;
}

bool TSizeCriteria::Matches(std::int64_t size) const {
    // Zero means no bound; both bounds are inclusive.
    if (fMin != 0 && size < fMin) return false;
    if (fMax != 0 && size > fMax) return false;
    return true;
}

// ---- TContentCriteria

void TContentCriteria::Assign(const TCustomCriteria& source) {
    const auto* s = dynamic_cast<const TContentCriteria*>(&source);
    if (!s) return TCustomCriteria::Assign(source);
    setPhrase(s->fPhrase);
    fOptions = s->fOptions;
}

void TContentCriteria::Clear() {
    setPhrase(u"");
    fOptions = {};
}

void TContentCriteria::setPhrase(const std::u16string& v) {
    if (v == fPhrase) return;
    fPhrase = v;
    // The ANSI form comes from the tables in force now. A phrase set before BuildCaseTables keeps
    // its earlier form until it changes, because an unchanged phrase returns early above.
    const auto& toAnsi = caseTables().wideToAnsi;
    fPhraseVariants.Ansi.clear();
    // Units the code page lacks become '?' in the ANSI form.
    for (char16_t c : fPhrase) fPhraseVariants.Ansi.push_back(static_cast<char>(toAnsi[c]));
    fPhraseVariants.Unicode = fPhrase;
    fPhraseVariants.Utf8 = common::toUtf8(fPhrase);
}

bool TContentCriteria::Matches(const platform::FileSystem& fileSystem,
                               std::u16string_view fileName) const {
    // An empty phrase matches without opening the file.
    if (fPhrase.empty()) return true;
    try {
        return FileContainsPhrase(fileSystem, fileName, fPhraseVariants, fOptions);
    } catch (const std::exception&) {
        return false;  // unreadable: no match, negated or not
    }
}

// ---- TSearchCriteria

TSearchCriteria::TSearchCriteria()
    : fFiles(std::make_unique<TFileCriteria>()),
      fAttributes(std::make_unique<TAttributesCriteria>()),
      fTimeStamp(std::make_unique<TDateTimeCriteria>()),
      fSize(std::make_unique<TSizeCriteria>()),
      fContent(std::make_unique<TContentCriteria>()) {}

TSearchCriteria::~TSearchCriteria() = default;

void TSearchCriteria::Assign(const TCustomCriteria& source) {
    const auto* s = dynamic_cast<const TSearchCriteria*>(&source);
    if (!s) return TCustomCriteria::Assign(source);
    fFiles->Assign(*s->fFiles);
    fAttributes->Assign(*s->fAttributes);
    fTimeStamp->Assign(*s->fTimeStamp);
    fSize->Assign(*s->fSize);
    fContent->Assign(*s->fContent);
}

void TSearchCriteria::Clear() {
    fFiles->Clear();
    fAttributes->Clear();
    fTimeStamp->Clear();
    fSize->Clear();
    fContent->Clear();
}

bool TSearchCriteria::needsEntryDetails() const {
    // Size bounds or any time bound need the entry's details.
    return fSize->Min() != 0 || fSize->Max() != 0 || fTimeStamp->isSet();
}

bool TSearchCriteria::matchesFoldersOnly() const {
    return fAttributes->requiresOneOf(platform::attr::kDirectory);
}

bool TSearchCriteria::Matches(const MatchEnvironment& env, std::u16string_view folder,
                              const platform::FindData& fd) const {
    if (!fAttributes->Matches(fd.attributes)) return false;
    // Joins the two 32-bit halves. Example: sizeHigh 1 and sizeLow 0 give 4294967296.
    const std::int64_t size =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(fd.sizeHigh) << 32) | fd.sizeLow);
    if (!fSize->Matches(size)) return false;
    if (!fTimeStamp->Matches(fd.creationTime, fd.lastWriteTime, fd.lastAccessTime,
                             env.utcOffsetSeconds))
        return false;
    std::u16string_view name = fd.name;
    // The name is cut at its first NUL, then to at most 260 units.
    if (auto nul = name.find(u'\0'); nul != std::u16string_view::npos) name = name.substr(0, nul);
    if (name.size() > 260) name = name.substr(0, 260);
    if (!fFiles->Matches(folder, name)) return false;
    if (!fContent->Phrase().empty()) {
        // A content phrase with no file system to read from never matches.
        if (!env.fileSystem) return false;
        // The content search opens the file at folder followed by name.
        std::u16string full(folder);
        full.append(name);
        if (!fContent->Matches(*env.fileSystem, full)) return false;
    }
    return true;
}

}  // namespace vellora::walker
