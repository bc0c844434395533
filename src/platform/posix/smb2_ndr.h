#pragma once
// DCE/RPC over our SMB2 connection: the PDU header, and a reader of NDR stubs that never reads
// past their end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/smb2_wire.h"

namespace vellora::platform::posix::smb2 {

inline constexpr std::uint8_t kRpcRequest = 0;
inline constexpr std::uint8_t kRpcResponse = 2;
inline constexpr std::uint8_t kRpcFault = 3;
inline constexpr std::uint8_t kRpcBind = 11;
inline constexpr std::uint8_t kRpcBindAck = 12;
// The largest fragment either side sends; an answer longer than one is left to the library.
inline constexpr std::uint16_t kRpcFragment = 4280;

// The NDR transfer syntax, version 2, as sent.
inline constexpr std::uint8_t kNdrSyntax[16] = {0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11,
                                                0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60};

// Reads NDR fields in order, aligned from the stub's start; any read past the end fails.
class NdrReader {
  public:
    NdrReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool align(std::size_t n) {
        at_ = (at_ + n - 1) / n * n;
        return at_ <= size_;
    }
    bool u16(std::uint16_t& v) {
        if (!align(2) || size_ - at_ < 2) return false;
        v = get16(data_ + at_);
        at_ += 2;
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (!align(4) || size_ - at_ < 4) return false;
        v = get32(data_ + at_);
        at_ += 4;
        return true;
    }
    bool skip(std::size_t n) {
        if (size_ - at_ < n) return false;
        at_ += n;
        return true;
    }
    // A conformant varying UTF-16 string (the referent of a string pointer); a terminating NUL,
    // where the server sends one, is not part of it.
    bool text(std::u16string& out) {
        std::uint32_t max = 0, offset = 0, actual = 0;
        if (!u32(max) || !u32(offset) || !u32(actual) || offset != 0 || actual > max ||
            (size_ - at_) / 2 < actual)
            return false;
        out.resize(actual);
        for (std::uint32_t i = 0; i < actual; ++i)
            out[i] = static_cast<char16_t>(get16(data_ + at_ + 2 * i));
        at_ += 2 * std::size_t{actual};
        while (!out.empty() && out.back() == u'\0') out.pop_back();
        return true;
    }
    // A SID (the referent of a SID pointer): read past, its value is not needed.
    bool sid() {
        std::uint32_t count = 0;
        if (!u32(count) || count > 15 || !skip(8)) return false;
        return skip(4 * std::size_t{count});
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A string pointer's referent: conformant varying, NUL-terminated, aligned to 4 after it.
inline void putNdrText(std::vector<std::uint8_t>& b, std::u16string_view s) {
    const auto n = static_cast<std::uint32_t>(s.size() + 1);
    put32(b, n);
    put32(b, 0);
    put32(b, n);
    putText(b, s);
    put16(b, 0);
    while (b.size() % 4) b.push_back(0);
}

}  // namespace vellora::platform::posix::smb2
