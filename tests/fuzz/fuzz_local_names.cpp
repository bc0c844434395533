// Names as the disk gives them: any bytes but NUL, UTF-8 or not. Each must come back as the same
// bytes when the walker opens the folder it names, and the plain UTF-8 decoder must take anything.
#include "fuzz_support.h"
#include "platform/posix/file_system_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    using namespace vellora::platform;
    using namespace vellora::platform::posix;
    const std::string_view input = fuzz::bytes(data, size);
    const std::string name(input.substr(0, input.find('\0')));
    std::u16string utf16;
    common::localNameToUtf16(name.c_str(), utf16);
    VELLORA_FUZZ_CHECK(common::localPathToBytes(utf16) == name);

    const std::u16string decoded = common::fromUtf8(input);
    VELLORA_FUZZ_CHECK(decoded.size() <= input.size());
    // Decoded text is well-formed UTF-16, so it survives a trip through UTF-8 unchanged.
    VELLORA_FUZZ_CHECK(common::fromUtf8(common::toUtf8(decoded)) == decoded);
    return 0;
}
