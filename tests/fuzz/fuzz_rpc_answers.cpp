// The answers of a server's RPC calls over our SMB2 client (NDR stubs): an account look-up
// (LsarLookupSids) and a share list (NetShareEnumAll). The first byte picks the call and, for a
// look-up, how many SIDs were asked for; whatever is accepted stays within the input.
#include <cstdint>

#include "fuzz_support.h"
#include "platform/posix/smb2_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora::platform::posix;
    if (size < 1) return 0;
    const std::uint8_t* stub = data + 1;
    const std::size_t stubSize = size - 1;
    if (data[0] & 0x80) {
        const auto shares = smb2::parseShareEnumAnswer(stub, stubSize);
        if (!shares) return 0;
        std::size_t text = 0;
        for (const auto& s : *shares) text += (s.name.size() + s.remark.size()) * 2;
        VELLORA_FUZZ_CHECK(text <= stubSize);
        VELLORA_FUZZ_CHECK(shares->size() * 12 <= stubSize);
        return 0;
    }
    const std::size_t count = data[0] % 32;
    const auto names = smb2::parseLookupSidsAnswer(stub, stubSize, count);
    if (!names) return 0;
    VELLORA_FUZZ_CHECK(names->size() == count);
    for (const auto& n : *names)
        if (n) VELLORA_FUZZ_CHECK((n->name.size() + n->domain.size()) * 2 <= stubSize);
    return 0;
}
