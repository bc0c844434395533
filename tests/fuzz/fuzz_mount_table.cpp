// The mount table (/proc/self/mountinfo): which CIFS mount a local path lies on, and the share it
// names. The first line of the input is the path, the rest the table.
#include "common/path_text.h"
#include "fuzz_support.h"
#include "platform/posix/file_system_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    using namespace vellora::platform;
    using namespace vellora::platform::posix;
    const std::string_view input = fuzz::bytes(data, size);
    const std::size_t newline = input.find('\n');
    const std::string path(input.substr(0, newline));
    const std::string table(newline == std::string_view::npos ? std::string_view{}
                                                              : input.substr(newline + 1));
    const auto share = platform::posix::cifsShareForm(path, table);
    if (!share) return 0;
    // As localFullPath turns it into the folder the build reads: a share, never a local path.
    std::u16string name;
    common::localNameToUtf16(share->c_str(), name);
    VELLORA_FUZZ_CHECK(common::isSmbPath(name));
    (void)common::toUncForm(name);
    return 0;
}
