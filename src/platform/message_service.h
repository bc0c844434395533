#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "common/utf.h"

namespace vellora::platform {

// Shows an error to the user. May be called from any thread (a walker's worker reports a failed
// walk from its own thread); an implementation that needs its GUI thread marshals the call itself.
class MessageService {
  public:
    virtual ~MessageService() = default;
    virtual void showError(std::u16string_view text) const = 0;
};

// For programs without a window (the command-line scanner, tests): writes the text as one UTF-8
// line to standard error.
class StandardErrorMessageService final : public MessageService {
  public:
    void showError(std::u16string_view text) const override {
        std::string out = common::toUtf8(text);
        out.push_back('\n');
        std::fwrite(out.data(), 1, out.size(), stderr);
        std::fflush(stderr);
    }
};

}  // namespace vellora::platform
