// No database library is built for Windows here: saving or reading a history fails with a clear
// reason and touches no file.
#include "platform/history_database.h"

namespace vellora::platform {

std::unique_ptr<history::HistoryStore> openHistoryDatabase(std::u16string_view, bool,
                                                           std::u16string& error) {
    error = u"история сборок недоступна в этой сборке программы";
    return nullptr;
}

}  // namespace vellora::platform
