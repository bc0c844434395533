// SID texts as servers and descriptor texts write them ("S-1-5-21-...").
#include "fuzz_support.h"
#include "platform/folder_security.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    const auto sid = common::parseSid(fuzz::bytes(data, size));
    if (!sid) return 0;
    // A SID the platform accepts is written in a form that reads back as the same SID.
    if (auto written = common::sidToString(*sid)) {
        VELLORA_FUZZ_CHECK(sid->valid());
        VELLORA_FUZZ_CHECK(common::parseSid(common::toUtf8(*written)) == *sid);
    } else {
        VELLORA_FUZZ_CHECK(!sid->valid());
    }
    return 0;
}
