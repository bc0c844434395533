#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/sid.h"

namespace vellora::scan {

// One row of the access matrix: folder, access object, access type, access level, inheritance.
// Rows may be shorter (an error row, an entry of another type); missing texts read as empty.
using MatrixRow = std::vector<std::u16string>;

// What a row's texts were made from: the access entry behind it (none for an error row).
struct RowFacts {
    bool entry = false;
    std::uint8_t type = 0;   // 0 allowed, 1 denied, ...
    std::uint8_t flags = 0;  // 0x10 inherited
    std::uint32_t mask = 0;
    common::Sid sid;

    friend bool operator==(const RowFacts&, const RowFacts&) = default;
};

// The state of the running build; main thread only.
struct TScanState {
    std::u16string ServerName;        // where account names are resolved; empty: this computer
    std::int64_t RootCount = 0;       // roots the build has started to read
    std::int64_t SubfolderCount = 0;  // folders the walk has reported
    bool Cancelled = false;           // set by the cancel command, cleared when the build ends
};

enum class TReaderMode { rmPlain, rmUserFilter, rmSkipSystem };

// A user or group typed in filters the matrix; otherwise the check box may skip system accounts.
inline TReaderMode modeRule(std::u16string_view userText, bool skipSystem) {
    if (!userText.empty()) return TReaderMode::rmUserFilter;
    return skipSystem ? TReaderMode::rmSkipSystem : TReaderMode::rmPlain;
}

}  // namespace vellora::scan
