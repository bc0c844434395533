// The raw security descriptor an SMB server sends for a folder. Whatever it accepts must read as
// libsmbclient's numeric text of the same descriptor does: the text written from the result parses
// back to the same owner and entries.
#include <cstdio>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "platform/posix/smb_binary_descriptor.h"
#include "platform/posix/smb_security.h"

namespace {

// Decimal authority, which the text parser takes for any value, and any revision (sidToString
// writes only revision 1).
std::string sidText(const vellora::common::Sid& sid) {
    std::string out = "S-" + std::to_string(sid.revision) + "-" + std::to_string(sid.authority);
    for (std::uint32_t sub : sid.subAuthorities) out += "-" + std::to_string(sub);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    const auto parsed = platform::posix::parseBinaryDescriptor(std::span(data, size));
    if (!parsed) return 0;
    VELLORA_FUZZ_CHECK(parsed->daclPresent || parsed->entries.empty());

    std::string text = "REVISION:1";
    if (parsed->owner) {
        VELLORA_FUZZ_CHECK(parsed->owner->subAuthorities.size() <= common::Sid::kMaxSubAuthorities);
        text += ",OWNER:" + sidText(*parsed->owner);
    }
    for (const auto& e : parsed->entries) {
        VELLORA_FUZZ_CHECK(e.sid.subAuthorities.size() <= common::Sid::kMaxSubAuthorities);
        char tail[40];
        std::snprintf(tail, sizeof tail, ":%u/%u/0x%08x", static_cast<unsigned>(e.type),
                      static_cast<unsigned>(e.flags), static_cast<unsigned>(e.mask));
        text += ",ACL:" + sidText(e.sid) + tail;
    }
    const auto entries = platform::posix::parseNumericDescriptor(text);
    VELLORA_FUZZ_CHECK(entries && entries->size() == parsed->entries.size());
    VELLORA_FUZZ_CHECK(platform::posix::ownerOfNumericDescriptor(text) == parsed->owner);
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const auto& a = (*entries)[i];
        const auto& b = parsed->entries[i];
        VELLORA_FUZZ_CHECK(a.type == b.type && a.flags == b.flags && a.mask == b.mask &&
                           a.sid == b.sid);
    }
    return 0;
}
