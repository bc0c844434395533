// Server list files as users bring them: Rich Text Format from a Windows rich-text control or from
// any other program, plain text in any encoding, or junk.
#include "fuzz_support.h"
#include "network/server_list_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    const network::ServerListDocument doc = network::readServerList(fuzz::bytes(data, size));
    VELLORA_FUZZ_CHECK(doc.lines.size() <= network::kMaxServerLines);
    for (const auto& line : doc.lines) {
        VELLORA_FUZZ_CHECK(line.length() <= network::kMaxLineLength);
        for (std::size_t i = 0; i < line.runs.size(); ++i) {
            VELLORA_FUZZ_CHECK(!line.runs[i].text.empty());
            VELLORA_FUZZ_CHECK(line.runs[i].colour <= 0xFFFFFF);
            if (i > 0) VELLORA_FUZZ_CHECK(line.runs[i].colour != line.runs[i - 1].colour);
            for (char16_t c : line.runs[i].text) VELLORA_FUZZ_CHECK(c >= 0x20 || c == u'\t');
        }
    }
    // Whatever was read is written as a list that reads back the same, and whole (a document
    // read from a cut-off file is marked cut; what we write never is).
    const network::ServerListDocument back =
        network::readServerList(network::writeRtfServerList(doc));
    VELLORA_FUZZ_CHECK(back.lines == doc.lines);
    VELLORA_FUZZ_CHECK(back.cut == network::ListCut::None);
    return 0;
}
