// Folder paths and share entries as users type, paste or drop them: the SMB spellings
// (\\server\share, //server/share, smb://server/share), the server part of a share entry, and the
// roots a build forms from the folder field or the share list.
#include "common/path_text.h"
#include "fuzz_support.h"
#include "platform/posix/smb_context.h"
#include "platform/posix/smb_security.h"
#include "scan/build_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    const std::u16string path = fuzz::text(data, size);

    const std::u16string unc = common::toUncForm(path);
    // The UNC form is already in its UNC form.
    VELLORA_FUZZ_CHECK(common::toUncForm(unc) == unc);
    if (!common::isSmbPath(path)) VELLORA_FUZZ_CHECK(unc == path);
    (void)common::separatorOf(path);
    (void)platform::posix::smbServerOf(path);
    if (common::isSmbPath(path)) {
        // The URL libsmbclient gets: nothing in the path may pass for a query or a fragment.
        const std::string url = platform::posix::smbUrl(path);
        VELLORA_FUZZ_CHECK(url.rfind("smb://", 0) == 0);
        VELLORA_FUZZ_CHECK(url.find_first_of("?#") == std::string::npos);
    }

    (void)scan::shareServerName(path);
    (void)scan::serverOfFolder(path);
    for (const auto& root : scan::formRoots(path, {}))
        VELLORA_FUZZ_CHECK(!root.target.empty() && !root.fromShareList);
    for (const auto& root : scan::formRoots(u"", {path, path}))
        VELLORA_FUZZ_CHECK(root.fromShareList && root.serverName.size() <= 100);
    return 0;
}
