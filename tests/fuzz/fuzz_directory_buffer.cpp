// The listing an SMB server sends for a folder (FileIdBothDirectoryInformation records). Whatever
// is accepted stays inside the buffer: every name fits in it and there are no more records than
// the buffer could hold.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/posix/smb2_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora::platform;
    std::vector<FindData> entries;
    FileIdentity self;
    if (!posix::smb2::parseDirectoryBuffer(data, size, entries, self, 7)) return 0;
    VELLORA_FUZZ_CHECK(entries.size() <= size / 104);
    std::size_t names = 0;
    for (const auto& e : entries) names += e.name.size() * 2;
    VELLORA_FUZZ_CHECK(names + entries.size() * 104 <= size);
    VELLORA_FUZZ_CHECK(!self.known || self.volume == 7);
    return 0;
}
