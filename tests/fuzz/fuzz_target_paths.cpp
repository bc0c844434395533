// Target path lines of a search: an optional level prefix ("2-5>", "3>", ">", "<"), a folder and a
// mask after the last separator, expanded to a full path; and lists of them cut at a separator.
// Each line of the input is one path line; the first byte picks the list separator.
#include <vector>

#include "fuzz_support.h"
#include "platform/file_system.h"
#include "walker/target_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    if (size == 0) return 0;
    const char16_t separator = data[0] % 2 ? u';' : u',';
    const std::u16string input = fuzz::text(data + 1, size - 1);

    walker::TTargetPaths targets(platform::systemFileSystem());
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find(u'\n', start);
        if (end == std::u16string::npos) end = input.size();
        const std::u16string_view line = std::u16string_view(input).substr(start, end - start);
        walker::TTargetPath& target = targets.AddPath(line, line.size() % 2, 0, 9);
        VELLORA_FUZZ_CHECK(!target.FileMasks().empty());
        VELLORA_FUZZ_CHECK(!target.Folder().empty());
        for (const auto& piece : walker::SplitToList(line, separator))
            targets.AddFolderAndMasks(piece, nullptr, true, 1, 3);
        start = end + 1;
    }
    VELLORA_FUZZ_CHECK(targets.count() >= 1);
    return 0;
}
