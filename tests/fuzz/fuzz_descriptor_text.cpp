// The descriptor texts libsmbclient hands over for a folder on a share: the numeric form
// ("REVISION:1,OWNER:S-1-...,ACL:S-1-...:0/16/0x001f01ff") and the named form, whose account names
// the server chose.
#include "fuzz_support.h"
#include "platform/posix/smb_security.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    const std::string_view input = fuzz::bytes(data, size);
    if (auto entries = platform::posix::parseNumericDescriptor(input)) {
        for (const auto& e : *entries)
            if (auto written = common::sidToString(e.sid))
                VELLORA_FUZZ_CHECK(common::parseSid(common::toUtf8(*written)) == e.sid);
    }
    if (auto entries = platform::posix::parseNamedDescriptor(input)) {
        for (const auto& e : *entries) {
            if (auto account = platform::posix::accountFromNamed(e.who)) {
                VELLORA_FUZZ_CHECK(account->name.size() <= platform::kAccountNameLimit);
                VELLORA_FUZZ_CHECK(account->domain.size() <= platform::kAccountNameLimit);
            }
        }
    }
    return 0;
}
