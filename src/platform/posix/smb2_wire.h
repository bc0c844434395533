#pragma once
// The SMB2 protocol as our client speaks it: commands, flags, little-endian fields written and
// read, and the request bodies more than one part of the client sends.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vellora::platform::posix::smb2 {

inline constexpr std::uint32_t kStatusPending = 0x00000103;
inline constexpr std::uint32_t kStatusMoreProcessing = 0xC0000016;

inline constexpr std::uint16_t kNegotiate = 0x00;
inline constexpr std::uint16_t kSessionSetup = 0x01;
inline constexpr std::uint16_t kTreeConnect = 0x03;
inline constexpr std::uint16_t kCreate = 0x05;
inline constexpr std::uint16_t kClose = 0x06;
inline constexpr std::uint16_t kQueryDirectory = 0x0E;
inline constexpr std::uint16_t kIoctl = 0x0B;
inline constexpr std::uint16_t kRead = 0x08;
inline constexpr std::uint16_t kQueryInfo = 0x10;

inline constexpr std::uint32_t kFlagResponse = 0x1;
inline constexpr std::uint32_t kFlagAsync = 0x2;
inline constexpr std::uint32_t kFlagRelated = 0x4;
inline constexpr std::uint32_t kFlagSigned = 0x8;

inline constexpr std::size_t kHeader = 64;
inline constexpr std::uint16_t kDialect21 = 0x0210;
inline constexpr std::uint32_t kOutputBuffer = 65536;  // one credit's worth
inline constexpr std::uint16_t kCreditsAsked = 64;
// The largest frame taken before signing in (a negotiate or session set-up answer), and after
// it: our largest answer is a listing compound's, two directory reads of kOutputBuffer each.
inline constexpr std::size_t kSetupFrameLimit = 65536;
inline constexpr std::size_t kAnswerFrameLimit = 2 * (kOutputBuffer + kHeader + 16) + 1024;
// Credits held at most, however many the server grants.
inline constexpr std::uint64_t kCreditsHeld = 512;

// The file id a related request of a compound names: the one the compound opened.
inline constexpr std::uint64_t kRelatedFile = ~std::uint64_t{0};

inline void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}
inline void put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
    put32(b, static_cast<std::uint32_t>(v));
    put32(b, static_cast<std::uint32_t>(v >> 32));
}
inline void putText(std::vector<std::uint8_t>& b, std::u16string_view s) {
    for (char16_t c : s) put16(b, static_cast<std::uint16_t>(c));
}
inline void set16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void set32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(get16(p)) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}
inline std::uint64_t get64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

inline std::vector<std::uint8_t> createBody(std::u16string_view path, std::uint32_t access,
                                            std::uint32_t options, std::uint32_t share = 7) {
    std::vector<std::uint8_t> b;
    put16(b, 57);
    b.push_back(0);  // security flags
    b.push_back(0);  // no oplock
    put32(b, 2);     // impersonation
    put64(b, 0);     // create flags
    put64(b, 0);     // reserved
    put32(b, access);
    put32(b, 0);      // file attributes
    put32(b, share);  // by default read, write and delete: a read never stands in anyone's way
    put32(b, 1);      // open an existing one only
    put32(b, options);
    put16(b, static_cast<std::uint16_t>(kHeader + 56));
    put16(b, static_cast<std::uint16_t>(path.size() * 2));
    put32(b, 0);  // no create contexts
    put32(b, 0);
    putText(b, path);
    if (path.empty()) b.push_back(0);  // the buffer is never empty
    return b;
}

inline std::vector<std::uint8_t> closeBody(std::uint64_t persistent, std::uint64_t volatileId) {
    std::vector<std::uint8_t> b;
    put16(b, 24);
    put16(b, 0);
    put32(b, 0);
    put64(b, persistent);
    put64(b, volatileId);
    return b;
}

}  // namespace vellora::platform::posix::smb2
