#pragma once
// Shared by the fuzz targets: input bytes as the texts the parsers take, and a check that stays
// on in every build type (a failed check is a crash to libFuzzer).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf.h"

namespace vellora::fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Texts reach the core as UTF-16; the fuzzer writes UTF-8, so corpus files stay readable.
inline std::u16string text(const std::uint8_t* data, std::size_t size) {
    return common::fromUtf8(bytes(data, size));
}

#define VELLORA_FUZZ_CHECK(condition)                                                          \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

}  // namespace vellora::fuzz
