#pragma once
#include <cstring>
#include <string>

#include "common/utf.h"

namespace vellora::platform::posix {

// The system's text for an errno value, as the user would read it from any other tool.
inline std::u16string errorText(int error) {
    char buffer[256];
    // GNU strerror_r returns the text, which need not be the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return common::fromUtf8(text ? text : "unknown error");
}

}  // namespace vellora::platform::posix
