// The answer of a server's account look-up (LsarLookupSids, NDR). The first byte says how many
// SIDs were asked for; whatever is accepted has one result for each.
#include <cstdint>

#include "fuzz_support.h"
#include "platform/posix/smb2_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora::platform::posix;
    if (size < 1) return 0;
    const std::size_t count = data[0] % 32;
    const auto names = smb2::parseLookupSidsAnswer(data + 1, size - 1, count);
    if (!names) return 0;
    VELLORA_FUZZ_CHECK(names->size() == count);
    for (const auto& n : *names)
        if (n) VELLORA_FUZZ_CHECK(n->name.size() + n->domain.size() <= size);
    return 0;
}
