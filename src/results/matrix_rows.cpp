/*
 * Stores result rows as five text numbers each, with every distinct text kept once in a TextPool.
 * The pool is one character buffer cut by offsets, with a hash per text and a linear-probing slot
 * table holding id + 1. MatrixRows interns each appended cell through a small per-column cache
 * before the pool, and sorts by a column by ranking its distinct texts and then counting-sorting
 * the rows. Importer copies rows between tables by mapping one pool's numbers into the other's on
 * first use.
 */
#include "results/matrix_rows.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "results/text_compare.h"

namespace vellora::results {
namespace {

// A power of two, as the masks need; doubling keeps it one.
constexpr std::size_t kInitialSlots = 64;

// Eight bytes at a time: paths are long, and a build adds hundreds of thousands of rows.
std::uint32_t hashText(std::u16string_view text) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    const char16_t* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Four units fill one 64-bit word, and a tail of one to three units goes into a zeroed word.
    // The length in the seed separates texts whose padded words would match.
    for (; i + 4 <= n; i += 4) {
        std::uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    if (i < n) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, (n - i) * sizeof(char16_t));
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    }
    h ^= h >> 29;
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>(h >> 32);
}

}  // namespace

TextPool::TextPool() {
    clear();
}

void TextPool::clear() {
    std::vector<char16_t>().swap(chars_);
    // Offsets {0, 0} make id 0 the empty text. It never gets a slot, since intern returns kEmpty
    // for it first.
    offsets_.assign({0, 0});
    offsets_.shrink_to_fit();
    hashes_.assign({hashText({})});
    hashes_.shrink_to_fit();
    slots_.assign(kInitialSlots, 0);
    slots_.shrink_to_fit();
}

TextPool::Id TextPool::intern(std::u16string_view text) {
    if (text.empty()) return kEmpty;
    const std::uint32_t h = hashText(text);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    while (const Id slot = slots_[i]) {
        const Id id = slot - 1;
        if (hashes_[id] == h && view(id) == text) return id;
        i = (i + 1) & mask;
    }
    // New ids stay below the type's maximum, so id + 1 in a slot never wraps to 0, the free mark.
    if (size() >= std::numeric_limits<Id>::max() - 1)
        throw std::length_error("слишком много разных текстов в таблице");
    const Id id = static_cast<Id>(size());
    chars_.insert(chars_.end(), text.begin(), text.end());
    offsets_.push_back(chars_.size());
    hashes_.push_back(h);
    slots_[i] = id + 1;
    // Keeps at most half the slots used, counting the empty text. With 64 slots, the text that
    // makes size() 33 doubles them to 128.
    if (size() * 2 > slots_.size()) rehash(slots_.size() * 2);
    return id;
}

void TextPool::rehash(std::size_t slotCount) {
    slots_.assign(slotCount, 0);
    const std::size_t mask = slotCount - 1;
    // Starts at 1, as the empty text has no slot; the stored hashes spare reading the characters
    // again.
    for (Id id = 1; id < size(); ++id) {
        std::size_t i = hashes_[id] & mask;
        while (slots_[i]) i = (i + 1) & mask;
        slots_[i] = id + 1;
    }
}

std::size_t TextPool::memoryBytes() const {
    return chars_.capacity() * sizeof(char16_t) + offsets_.capacity() * sizeof(std::uint64_t) +
           hashes_.capacity() * sizeof(std::uint32_t) + slots_.capacity() * sizeof(Id);
}

MatrixRows::TextId MatrixRows::internCell(int column, std::u16string_view text) {
    std::size_t key = text.size();
    // Example: "ab" gives 2 * 31 + 97 * 7 + 98 * 3 + 98 = 1133, so entry 1133 % 64 = 45. A
    // different text under the same key fails the check below and replaces the cached number. The
    // zeroed cache starts out holding the empty text.
    if (!text.empty()) key = key * 31 + text.front() * 7 + text[text.size() / 2] * 3 + text.back();
    TextId& recent = recent_[static_cast<std::size_t>(column)][key % kRecent];
    if (texts_.view(recent) == text) return recent;
    recent = texts_.intern(text);
    return recent;
}

template <typename Texts>
void MatrixRows::appendTexts(const Texts& texts) {
    Row row;
    // Missing texts stay kEmpty from Row's initializer, and count, at most 5, fits the byte.
    const std::size_t count = std::min<std::size_t>(std::size(texts), kMatrixColumns);
    auto it = std::begin(texts);
    for (std::size_t c = 0; c < count; ++c, ++it)
        row.text[c] = internCell(static_cast<int>(c), std::u16string_view(*it));
    row.count = static_cast<std::uint8_t>(count);
    rows_.push_back(row);
}

void MatrixRows::append(std::span<const std::u16string> texts) {
    appendTexts(texts);
}
void MatrixRows::append(std::span<const std::u16string_view> texts) {
    appendTexts(texts);
}
void MatrixRows::append(std::initializer_list<std::u16string_view> texts) {
    appendTexts(texts);
}

void MatrixRows::clear() {
    std::vector<Row>().swap(rows_);
    texts_.clear();
    for (auto& column : recent_) column.fill(TextPool::kEmpty);
}

std::vector<std::uint32_t> MatrixRows::sortByColumn(int column) {
    const std::size_t n = rows_.size();
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("слишком много строк в таблице");
    std::vector<std::uint32_t> order(n);
    // A column out of range leaves the rows as they are and returns 0, 1, 2, and so on.
    if (column < 0 || column >= kMatrixColumns) {
        for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
        return order;
    }
    const auto col = static_cast<std::size_t>(column);

    // Each distinct text of the column is compared once; the rows then only compare ranks, and
    // texts that compare equal share one rank.
    constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> rank(texts_.size(), kUnseen);
    std::vector<TextId> used;
    for (const Row& r : rows_) {
        const TextId id = r.text[col];
        if (rank[id] == kUnseen) {
            rank[id] = 0;
            used.push_back(id);
        }
    }
    std::sort(used.begin(), used.end(), [this](TextId a, TextId b) {
        return compareMatrixTexts(texts_.view(a), texts_.view(b)) < 0;
    });
    std::uint32_t ranks = 0;
    // Texts that compare equal though stored apart share a rank. Example: sorted x, y, z with x
    // equal to y get ranks 0, 0, 1.
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (i > 0 && compareMatrixTexts(texts_.view(used[i - 1]), texts_.view(used[i])) != 0)
            ++ranks;
        rank[used[i]] = ranks;
    }

    // A counting sort by rank keeps equal rows in their order.
    std::vector<std::uint32_t> start(static_cast<std::size_t>(ranks) + 2, 0);
    for (const Row& r : rows_) ++start[rank[r.text[col]] + 1];
    // Rank k was counted into start[k + 1], so the prefix sums make start[k] the first position of
    // rank k. Example: ranks 1, 0, 1 for rows 0 to 2 give start {0, 1, 3} and order {1, 0, 2}.
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    for (std::size_t i = 0; i < n; ++i)
        order[start[rank[rows_[i].text[col]]]++] = static_cast<std::uint32_t>(i);

    std::vector<Row> sorted(n);
    for (std::size_t p = 0; p < n; ++p) sorted[p] = rows_[order[p]];
    rows_.swap(sorted);
    return order;
}

std::size_t MatrixRows::memoryBytes() const {
    return texts_.memoryBytes() + rows_.capacity() * sizeof(Row);
}

namespace {
constexpr MatrixRows::TextId kUnmapped = std::numeric_limits<MatrixRows::TextId>::max();
}

MatrixRows::Importer::Importer(MatrixRows& to, const MatrixRows& from)
    : to_(to), from_(from), map_(from.texts_.size(), kUnmapped) {
    // Both pools hold the empty text as id 0, so it maps without a lookup. kUnmapped marks every
    // other text until its first use.
    map_[TextPool::kEmpty] = TextPool::kEmpty;
}

void MatrixRows::Importer::copyRow(std::size_t row) {
    const Row& source = from_.rows_[row];
    Row copy;
    copy.count = source.count;
    // All five numbers are mapped, unused ones being kEmpty. The reference into map_ keeps the
    // result, so each text is interned in to_ once.
    for (std::size_t c = 0; c < kMatrixColumns; ++c) {
        TextId& mapped = map_[source.text[c]];
        if (mapped == kUnmapped) mapped = to_.texts_.intern(from_.texts_.view(source.text[c]));
        copy.text[c] = mapped;
    }
    to_.rows_.push_back(copy);
}

}  // namespace vellora::results
