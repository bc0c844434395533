/*
 * Decides whether a file holds a phrase, picking the ANSI, UTF-16 or UTF-8 form of the phrase by
 * the file's leading byte-order mark. FileContainsPhrase reads the mark and rewinds when none was
 * found. It then hands a ChunkReader to one of three searches, each folding every input unit
 * through caseTables and feeding it to a Matcher. In whole-word mode a match may start only after
 * a delimiter, and a completed match counts only when the next character, peeked without consuming
 * it, is a delimiter or the end of the file. Open, read and seek failures surface as EFileError.
 */
#include "walker/content_search.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/utf.h"
#include "platform/file_system.h"
#include "walker/case_tables.h"
#include "walker/text_util.h"

namespace vellora::walker {
namespace {

// Reads the file in fixed chunks. A whole-word check may look past the chunk: it reads those bytes
// from the file and steps the position back, so the next chunk reads them again.
class ChunkReader {
  public:
    // pos_ and len_ both start at 0, so the first next() fills the buffer.
    explicit ChunkReader(platform::InputFile& file) : file_(file), buffer_(kContentChunkSize) {}

    // Next byte, or -1 at the end of the file.
    int next() {
        // At the end of the file fill leaves pos_ and len_ at 0, so each later call reads the file
        // again, gets 0 and returns -1.
        if (pos_ == len_ && !fill()) return -1;
        return buffer_[pos_++];
    }

    // Up to n bytes that follow the current position, without consuming them.
    std::size_t peek(unsigned char* out, std::size_t n) {
        // Bytes still in the buffer are copied first, and only the shortfall is read from the
        // file.
        std::size_t have = std::min(n, len_ - pos_);
        std::memcpy(out, buffer_.data() + pos_, have);
        if (have == n) return have;
        std::size_t got = 0;
        while (have + got < n) {
            std::int64_t r = file_.read(out + have + got, n - have - got);
            if (r < 0) throw EFileError("read error");
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
        // Bytes read past the buffer are stepped back so that fill reads them again once the
        // buffer runs out. Example: with 1 byte buffered and n = 2, one byte comes from the file
        // and seekBy(-1) returns it.
        if (got > 0 && !file_.seekBy(-static_cast<std::int64_t>(got)))
            throw EFileError("seek error");
        return have + got;
    }

  private:
    bool fill() {
        std::int64_t r = file_.read(buffer_.data(), buffer_.size());
        if (r < 0) throw EFileError("read error");
        pos_ = 0;
        len_ = static_cast<std::size_t>(r);
        return len_ > 0;
    }

    platform::InputFile& file_;
    std::vector<unsigned char> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// The scheme shared by the three searches: a partial match is carried along the input; after a
// mismatch the phrase starts again at the same input unit (the input never moves back).
template <typename Unit>
struct Matcher {
    std::vector<Unit> phrase;  // folded
    // The number of phrase units matched so far; the phrase is complete when it equals
    // phrase.size().
    std::size_t k = 0;

    // Feeds one folded unit; startAllowed tells whether a match may begin here. True when the
    // phrase is now complete.
    bool feed(Unit u, bool startAllowed) {
        bool advanced = false;
        if (k > 0) {
            if (u == phrase[k]) {
                ++k;
                advanced = true;
            } else {
                k = 0;
            }
        }
        // A unit that broke a partial match may begin a new one. Example: phrase "ab" over "aab"
        // gives k = 1, then the mismatch resets and the second 'a' restarts at k = 1, and 'b'
        // completes it. The phrase must be non-empty, because phrase[0] is read.
        if (!advanced && k == 0 && startAllowed && u == phrase[0]) k = 1;
        return k == phrase.size();
    }
};

bool searchAnsi(ChunkReader& in, const std::string& phraseText, bool caseSensitive,
                bool wholeWord) {
    const CaseTables& t = caseTables();
    const auto& fold = caseSensitive ? t.ansiIdentity : t.ansiLower;
    Matcher<unsigned char> m;
    for (char c : phraseText) m.phrase.push_back(fold[static_cast<unsigned char>(c)]);
    bool prevDelimiter = true;  // the start of the file counts as a delimiter
    for (int c; (c = in.next()) >= 0;) {
        bool complete = m.feed(fold[c], !wholeWord || prevDelimiter);
        // The delimiter flag comes from the raw byte, not the folded one.
        prevDelimiter = t.ansiDelimiter[c];
        if (complete) {
            if (!wholeWord) return true;
            unsigned char after;
            // A match followed by the end of the file or a delimiter byte is accepted. Otherwise
            // the partial match is dropped and the scan goes on from the next byte.
            if (in.peek(&after, 1) == 0 || t.ansiDelimiter[after]) return true;
            m.k = 0;
        }
    }
    return false;
}

bool searchUnicode(ChunkReader& in, const std::u16string& phraseText, bool bigEndian,
                   bool caseSensitive, bool wholeWord) {
    const CaseTables& t = caseTables();
    const auto& fold = caseSensitive ? t.wideIdentity : t.wideLower;
    Matcher<char16_t> m;
    for (char16_t c : phraseText) m.phrase.push_back(fold[c]);
    bool prevDelimiter = true;
    for (;;) {
        int b0 = in.next();
        if (b0 < 0) break;
        int b1 = in.next();
        if (b1 < 0) break;  // a lone last byte is no unit
        // Two bytes make one unit in the file's byte order. Example: little-endian 0x41 0x00 gives
        // 0x0041.
        auto u = static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
        bool complete = m.feed(fold[u], !wholeWord || prevDelimiter);
        prevDelimiter = t.wideDelimiter[u];
        if (complete) {
            if (!wholeWord) return true;
            unsigned char after[2];
            // Fewer than two bytes after the match count as the end of the file.
            if (in.peek(after, 2) < 2) return true;
            auto a = static_cast<char16_t>(bigEndian ? (after[0] << 8) | after[1]
                                                     : (after[1] << 8) | after[0]);
            if (t.wideDelimiter[a]) return true;
            m.k = 0;
        }
    }
    return false;
}

// UTF-8 continuation bytes have the form 10xxxxxx.
bool isContinuation(int b) {
    return (b & 0xC0) == 0x80;
}

bool searchUtf8(ChunkReader& in, const std::string& phraseText, bool caseSensitive,
                bool wholeWord) {
    const CaseTables& t = caseTables();
    // UTF-8 bytes fold one by one through the single-byte tables.
    const auto& fold = caseSensitive ? t.ansiIdentity : t.ansiLower;
    Matcher<unsigned char> m;
    for (char c : phraseText) m.phrase.push_back(fold[static_cast<unsigned char>(c)]);
    // current collects the bytes of the character in progress; bytes past the eighth are dropped.
    constexpr std::size_t kMaxChar = 8;
    unsigned char current[kMaxChar];
    std::size_t currentLen = 0;
    bool prevDelimiter = true;
    for (int c; (c = in.next()) >= 0;) {
        const bool lead = !isContinuation(c);
        if (lead) {
            // The character before this one is now complete.
            if (currentLen > 0)
                prevDelimiter = t.wideDelimiter[decodeUtf8Unit(current, currentLen)];
            currentLen = 0;
        }
        if (currentLen < kMaxChar) current[currentLen++] = static_cast<unsigned char>(c);
        // A match may only begin on a lead byte, never inside a multi-byte character.
        bool complete = m.feed(fold[c], lead && (!wholeWord || prevDelimiter));
        if (complete) {
            if (!wholeWord) return true;
            unsigned char after[kMaxChar];
            std::size_t n = in.peek(after, kMaxChar);
            if (n == 0) return true;
            std::size_t len = 1;
            while (len < n && isContinuation(after[len])) ++len;
            if (t.wideDelimiter[decodeUtf8Unit(after, len)]) return true;
            m.k = 0;
        }
    }
    return false;
}

}  // namespace

bool FileContainsPhrase(const platform::FileSystem& fileSystem, std::u16string_view fileName,
                        const TStringVariants& variants, TContentSearchOptions options) {
    std::unique_ptr<platform::InputFile> file = fileSystem.openForReading(fileName);
    if (!file) throw EFileError("cannot open " + common::toUtf8(fileName));
    const bool caseSensitive = options.contains(csoCaseSensitive);
    const bool wholeWord = options.contains(csoWholeWord);
    const bool negate = options.contains(csoNegate);

    unsigned char mark[3] = {0, 0, 0};
    std::size_t got = 0;
    // Reads up to two bytes, looping over short reads; a shorter file leaves got below 2 and is
    // treated as ANSI.
    while (got < 2) {
        std::int64_t r = file->read(mark + got, 2 - got);
        if (r < 0) throw EFileError("read error");
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    enum class Kind { Ansi, Utf16Le, Utf16Be, Utf8 } kind = Kind::Ansi;
    if (got == 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
        kind = Kind::Utf16Le;
    } else if (got == 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
        kind = Kind::Utf16Be;
    } else if (got == 2 && mark[0] == 0xEF && mark[1] == 0xBB) {
        // The third byte is read only after EF BB; without a following BF the file stays ANSI.
        std::int64_t r = file->read(mark + 2, 1);
        if (r < 0) throw EFileError("read error");
        if (r == 1 && mark[2] == 0xBF) kind = Kind::Utf8;
    }
    // Only the ANSI case rewinds to byte 0, so the mark bytes are skipped for the UTF kinds, while
    // an EF BB start without BF is searched from the first byte.
    if (kind == Kind::Ansi && !file->seekTo(0)) throw EFileError("seek error");

    bool found;
    ChunkReader in(*file);
    switch (kind) {
        case Kind::Utf16Le:
        case Kind::Utf16Be:
            // An empty variant counts as found without reading the file, and negation still
            // applies afterwards.
            found = variants.Unicode.empty() ||
                    searchUnicode(in, variants.Unicode, kind == Kind::Utf16Be, caseSensitive,
                                  wholeWord);
            break;
        case Kind::Utf8:
            found =
                variants.Utf8.empty() || searchUtf8(in, variants.Utf8, caseSensitive, wholeWord);
            break;
        default:
            found =
                variants.Ansi.empty() || searchAnsi(in, variants.Ansi, caseSensitive, wholeWord);
            break;
    }
    return negate ? !found : found;
}

}  // namespace vellora::walker
