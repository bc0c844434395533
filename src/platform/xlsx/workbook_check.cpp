/*
 * Checks a finished xlsx zip by reading it back through FileBytes. The end record, or the ZIP64
 * end record it points to, locates the central directory, and each directory entry becomes a
 * Member. Each member is then inflated and checked for its size, its CRC, an XML part's closing
 * root tag and a worksheet's row count. A Checker serves one run: check calls readDirectory, which
 * records fileSize_ and dirAt_, before readMember uses them. Every failure returns false with
 * error_ set, either to the system's reason from FileBytes or to a "not written whole" message
 * from fail.
 */
#include "platform/xlsx/workbook_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>

#include "common/utf.h"

namespace vellora::platform::xlsx {
namespace {

// Little-endian fields as zip stores them: the bytes 0x50 0x4b give 0x4b50.
std::uint32_t le16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
std::uint32_t le32(const unsigned char* p) {
    return le16(p) | le16(p + 2) << 16;
}
std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// One central-directory entry: method 0 is stored and 8 is deflated, packed is the compressed
// size, size is the inflated size and offset is where its local header starts.
struct Member {
    std::string name;
    unsigned method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packed = 0, size = 0, offset = 0;
};

class Checker {
  public:
    Checker(FileBytes& file, const PartContent& seen, std::u16string& error)
        : file_(file), seen_(seen), error_(error) {}

    bool check(const std::vector<std::size_t>& sheetRows) {
        if (!file_.size(fileSize_, error_)) return false;
        std::vector<Member> members;
        if (!readDirectory(members)) return false;
        std::map<std::string, std::size_t> rowsOf;  // the sheets' part names and their rows
        // Sheets are matched by part name, numbered from 1: sheetRows[0] is expected in
        // xl/worksheets/sheet1.xml.
        for (std::size_t i = 0; i < sheetRows.size(); ++i)
            rowsOf["xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"] = sheetRows[i];
        bool contentTypes = false;
        for (const Member& m : members) {
            contentTypes |= m.name == "[Content_Types].xml";
            const auto sheet = rowsOf.find(m.name);
            if (!readMember(m, sheet == rowsOf.end() ? nullptr : &sheet->second)) return false;
            // Erasing a matched sheet leaves only the sheets never found, which are reported
            // below.
            if (sheet != rowsOf.end()) rowsOf.erase(sheet);
        }
        if (!contentTypes) return fail("[Content_Types].xml is missing");
        if (!rowsOf.empty()) return fail(rowsOf.begin()->first + " is missing");
        return true;
    }

  private:
    bool fail(const std::string& why) {
        error_ = u"the workbook was not written whole (" + common::fromUtf8(why) + u")";
        return false;
    }
    // FileBytes may return fewer bytes than asked (HandleBytes caps one read at 1 GiB), so this
    // loops. A 0 means the file ended before `size` bytes were read.
    bool readAt(std::uint64_t at, void* into, std::size_t size) {
        auto* p = static_cast<unsigned char*>(into);
        while (size > 0) {
            const std::int64_t n = file_.readAt(at, p, size, error_);
            if (n < 0) return false;
            if (n == 0) return fail("the file ends early");
            p += n;
            at += static_cast<std::uint64_t>(n);
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool readDirectory(std::vector<Member>& members) {
        // The end record, searched backwards over a comment of up to 64 KiB.
        const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize_, 22 + 0xFFFF);
        if (tailSize < 22) return fail("no zip end record");
        std::vector<unsigned char> tail(tailSize);
        const std::uint64_t tailAt = fileSize_ - tailSize;
        if (!readAt(tailAt, tail.data(), tail.size())) return false;
        // Starts one past the last possible position so the first decrement lands on tail.size() -
        // 22. A match counts only if its comment length reaches exactly the file's end.
        std::size_t end = tail.size() - 22 + 1;
        do {
            --end;
            if (le32(&tail[end]) == 0x06054b50 && end + 22 + le16(&tail[end + 20]) == tail.size())
                break;
        } while (end > 0);
        // Reached also when the scan stopped at 0 without a match.
        if (le32(&tail[end]) != 0x06054b50) return fail("no zip end record");
        // Entry count at +10, directory size at +12 and directory offset at +16 of the end record.
        std::uint64_t count = le16(&tail[end + 10]);
        std::uint64_t dirSize = le32(&tail[end + 12]);
        std::uint64_t dirAt = le32(&tail[end + 16]);
        const std::uint64_t endAt = tailAt + end;
        std::uint64_t dirLimit = endAt;
        // Any field at its maximum means its real value is in the ZIP64 end record.
        if (count == 0xFFFF || dirSize == 0xFFFFFFFF || dirAt == 0xFFFFFFFF) {
            // ZIP64: the locator just before the end record names the larger end record.
            unsigned char locator[20], record[56];
            if (endAt < 20 || !readAt(endAt - 20, locator, sizeof locator) ||
                le32(locator) != 0x07064b50)
                return fail("no ZIP64 end record");
            const std::uint64_t recordAt = le64(locator + 8);
            // The 56-byte ZIP64 record must end before the end record. The directory then has to
            // end before that record.
            if (recordAt + sizeof record > endAt || !readAt(recordAt, record, sizeof record) ||
                le32(record) != 0x06064b50)
                return fail("no ZIP64 end record");
            count = le64(record + 32);
            dirSize = le64(record + 40);
            dirAt = le64(record + 48);
            dirLimit = recordAt;
        }
        if (count == 0) return fail("the zip is empty");
        // The directory is read into memory whole, so its size is capped at 64 MiB.
        if (dirAt + dirSize > dirLimit || dirSize > (64u << 20))
            return fail("the zip's directory lies outside the file");
        std::vector<unsigned char> dir(dirSize);
        if (!readAt(dirAt, dir.data(), dir.size())) return false;
        std::size_t p = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            // 46 bytes is the fixed part of a directory entry, which is followed by name, extra
            // field and comment.
            if (p + 46 > dir.size() || le32(&dir[p]) != 0x02014b50)
                return fail("the zip's directory is cut off");
            Member m;
            m.method = le16(&dir[p + 10]);
            m.crc = le32(&dir[p + 16]);
            m.packed = le32(&dir[p + 20]);
            m.size = le32(&dir[p + 24]);
            const std::size_t nameLength = le16(&dir[p + 28]), extraLength = le16(&dir[p + 30]),
                              commentLength = le16(&dir[p + 32]);
            m.offset = le32(&dir[p + 42]);
            if (p + 46 + nameLength + extraLength + commentLength > dir.size())
                return fail("the zip's directory is cut off");
            m.name.assign(reinterpret_cast<const char*>(&dir[p + 46]), nameLength);
            // ZIP64 sizes and offset, in this order, for the fields that are all ones.
            for (std::size_t e = p + 46 + nameLength; e + 4 <= p + 46 + nameLength + extraLength;) {
                const std::size_t length = le16(&dir[e + 2]);
                if (le16(&dir[e]) == 0x0001) {
                    std::size_t f = e + 4;
                    for (std::uint64_t* field : {&m.size, &m.packed, &m.offset}) {
                        if (*field != 0xFFFFFFFF) continue;
                        if (f + 8 > e + 4 + length) return fail("a ZIP64 field is cut off");
                        *field = le64(&dir[f]);
                        f += 8;
                    }
                }
                e += 4 + length;
            }
            // A member's local header must come before the directory.
            if (m.offset >= dirAt) return fail(m.name + " lies outside the file");
            members.push_back(std::move(m));
            p += 46 + nameLength + extraLength + commentLength;
        }
        dirAt_ = dirAt;
        return true;
    }

    // Inflates one member: its size and CRC as the directory says, an XML part closed by its
    // root's end tag, and for a worksheet its last row's number.
    bool readMember(const Member& m, const std::size_t* sheetRows) {
        // Folder entries hold no data and are skipped.
        if (m.name.empty() || m.name.back() == '/') return true;  // a folder entry
        if (m.size == 0) return fail(m.name + " is empty");
        unsigned char header[30];
        if (!readAt(m.offset, header, sizeof header) || le32(header) != 0x04034b50)
            return fail(m.name + " has no local header");
        // The local header is 30 bytes, with its own name and extra lengths at +26 and +28. These
        // can differ from the directory's, so the data starts after the local ones.
        std::uint64_t at = m.offset + 30 + le16(header + 26) + le16(header + 28);
        if (at + m.packed > dirAt_) return fail(m.name + " runs into the directory");
        if (m.method != 0 && m.method != 8) return fail(m.name + " is packed in an unknown way");

        z_stream z{};
        // Raw deflate, as zip stores it, which has no zlib header.
        if (m.method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("zlib failed");
        // Calls inflateEnd on every return once inflateInit2 has succeeded.
        struct End {
            z_stream* z;
            bool used;
            ~End() {
                if (used) inflateEnd(z);
            }
        } end{&z, m.method == 8};
        std::vector<unsigned char> in(1 << 16), out(1 << 18);
        std::uint64_t left = m.packed, produced = 0;
        uLong crc = crc32(0L, Z_NULL, 0);
        // head keeps the first 512 bytes for the root's name. window keeps the last 64, enough for
        // the root's end tag and for a row tag split across two pieces.
        std::string head, window;  // the part's beginning; the last bytes seen
        std::uint64_t lastRow = 0;
        bool finished = false;
        const auto take = [&](const unsigned char* data, std::size_t n) {
            crc = crc32(crc, data, static_cast<uInt>(n));
            if (seen_) seen_(m.name, std::string_view(reinterpret_cast<const char*>(data), n));
            produced += n;
            if (head.size() < 512)
                head.append(reinterpret_cast<const char*>(data),
                            std::min<std::size_t>(n, 512 - head.size()));
            window.append(reinterpret_cast<const char*>(data), n);
            if (sheetRows) {
                // Rows are numbered from 1 in order: the last one's number is the count. Text
                // inside cells cannot hold "<row": its "<" is escaped.
                static constexpr std::string_view kRow = "<row r=\"";
                // A tag already seen in the kept window is found again but gives the same number.
                // Rows are written in order, so the last complete match is the highest. For
                // example, <row r="12" sets lastRow to 12, but only once its closing quote has
                // been seen.
                for (std::size_t p = window.find(kRow); p != std::string::npos;
                     p = window.find(kRow, p + 1)) {
                    std::uint64_t number = 0;
                    std::size_t d = p + kRow.size();
                    for (; d < window.size() && window[d] >= '0' && window[d] <= '9'; ++d)
                        number = number * 10 + static_cast<std::uint64_t>(window[d] - '0');
                    if (d < window.size() && window[d] == '"') lastRow = number;
                }
            }
            if (window.size() > 64) window.erase(0, window.size() - 64);
        };
        while (!finished) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
            // Stored data ends when every packed byte has been taken.
            if (n == 0 && m.method == 0) break;
            if (n > 0 && !readAt(at, in.data(), n)) return false;
            at += n;
            left -= n;
            if (m.method == 0) {
                take(in.data(), n);
                continue;
            }
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                const int r = inflate(&z, Z_NO_FLUSH);
                // Z_BUF_ERROR only means no progress. With input given, it happens when the
                // previous call filled the output exactly and nothing more was pending.
                if (r != Z_OK && r != Z_STREAM_END && !(r == Z_BUF_ERROR && n > 0))
                    return fail(m.name + " cannot be unpacked");
                take(out.data(), out.size() - z.avail_out);
                if (r == Z_STREAM_END) finished = true;
                if (r == Z_BUF_ERROR && z.avail_out != 0 && n == 0)
                    return fail(m.name + " is cut off");
            } while (z.avail_out == 0 && !finished);
            // Every packed byte has been given and the stream has not ended, so the member is
            // truncated.
            if (n == 0 && !finished) return fail(m.name + " is cut off");
        }
        // The CRC covers the inflated bytes, which is what the directory records.
        if (produced != m.size || static_cast<std::uint32_t>(crc) != m.crc)
            return fail(m.name + " does not match its size or checksum");
        const bool xml =
            m.name.size() > 4 && (m.name.ends_with(".xml") || m.name.ends_with(".rels"));
        if (xml && !closesRoot(head, window)) return fail(m.name + " is cut off");
        if (sheetRows && lastRow != *sheetRows)
            return fail(m.name + " holds " + std::to_string(lastRow) + " rows of " +
                        std::to_string(*sheetRows));
        return true;
    }

    // Whether an XML text whose beginning is `head` ends (`tail`) with its root's end tag.
    static bool closesRoot(const std::string& head, std::string tail) {
        std::size_t p = 0;
        while ((p = head.find('<', p)) != std::string::npos && p + 1 < head.size() &&
               (head[p + 1] == '?' || head[p + 1] == '!'))
            ++p;
        if (p == std::string::npos || p + 1 >= head.size()) return false;
        const std::size_t nameEnd = head.find_first_of(" \t\r\n/>", p + 1);
        if (nameEnd == std::string::npos) return false;
        const std::string root = head.substr(p + 1, nameEnd - p - 1);
        while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
            tail.pop_back();
        if (tail.ends_with("</" + root + ">")) return true;
        // A root without content: <root .../> as the last thing.
        const std::size_t close = head.find('>', p);
        // A self-closing root passes only if its first tag ends with /> and no other tag follows
        // it in head. close is past p, so close - 1 is in range.
        return close != std::string::npos && head[close - 1] == '/' && tail.ends_with("/>") &&
               head.find('<', close) == std::string::npos;
    }

    FileBytes& file_;
    const PartContent& seen_;
    std::u16string& error_;
    std::uint64_t fileSize_ = 0;
    // Start of the central directory, set by readDirectory. No member's data may reach it.
    std::uint64_t dirAt_ = 0;
};

}  // namespace

// A fresh Checker for each call, so no state carries over between workbooks.
bool checkWorkbook(FileBytes& file, const std::vector<std::size_t>& sheetRows,
                   std::u16string& error, const PartContent& seen) {
    return Checker(file, seen, error).check(sheetRows);
}

}  // namespace vellora::platform::xlsx
