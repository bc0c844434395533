/*
 * Test doubles stand in for the text service, the folder-security backend and the build window,
 * and they record every call so a test can check what the access reader and the build controller
 * did. FakeSecurity serves DACLs and account names from maps that a test fills through set and
 * name, and it logs each read and each look-up. FakeView returns the form values held in its
 * public fields and collects rows, batch sizes, status texts and messages. The free helpers sid
 * and ace turn SID text into values and entries.
 */
#pragma once
// Stand-ins for the platform and the window, for tests of the access reader and the build.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "directory/user_list.h"
#include "platform/folder_security.h"
#include "platform/text_service.h"
#include "scan/build_controller.h"

namespace vellora::scan::testing {

// Latin and Cyrillic lower-casing, enough for these tests.
class FakeText final : public platform::TextService {
  public:
    // Lowers one unit at a time through lowerUnit, so the result is as long as the input, and
    // units outside the handled ranges pass through unchanged.
    std::u16string lower(std::u16string_view text) const override {
        std::u16string out(text);
        for (auto& c : out) c = lowerUnit(c);
        return out;
    }
    char16_t lowerUnit(char16_t c) const override {
        // Each range shifts by 32. For example, 'A' (0x41) becomes 'a' (0x61), and 0x0410 becomes
        // 0x0430. 0x0401 lies outside the block and has its own mapping. Any other unit, including
        // one already lower, is returned as it is.
        if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
        if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 32);
        if (c == 0x0401) return 0x0451;
        return c;
    }
    // Every unit counts as alphanumeric, and both ANSI conversions return empty values, so no test
    // built on this fake may rely on those results.
    bool isAlnum(char16_t) const override { return true; }
    std::string toAnsi(std::u16string_view) const override { return {}; }
    std::u16string fromAnsi(std::string_view) const override { return {}; }
};

// Throws std::invalid_argument with the text when parseSid rejects it, so a malformed constant
// stops the test at once and never becomes an empty SID.
inline common::Sid sid(const char* text) {
    auto s = common::parseSid(text);
    if (!s) throw std::invalid_argument(text);
    return *s;
}

// Type and flags default to 0. The reader tests show type 0 as an allowed entry and type 1 as a
// denied one.
inline platform::AccessEntry ace(const char* sidText, std::uint32_t mask, std::uint8_t type = 0,
                                 std::uint8_t flags = 0) {
    return platform::AccessEntry{type, flags, mask, sid(sidText)};
}

class FakeSecurity final : public platform::FolderSecurity {
  public:
    std::map<std::u16string, platform::DaclRead> dacls;  // absent path: the query fails
    std::map<common::Sid, platform::AccountName> names;
    // Each readDacl path is appended in call order, before onRead runs.
    std::vector<std::u16string> reads;
    // Each lookupAccount call is logged before it can throw, so the count includes look-ups that
    // failed.
    std::vector<std::pair<std::u16string, common::Sid>> lookups;
    // Runs with the path on each read, so a test can act in the middle of a build.
    std::function<void(std::u16string_view)> onRead;
    int builds = 0;
    bool throwOnLookup = false;

    // Replaces any earlier DACL for the path with a successful read of these entries, in order. An
    // empty vector still gives a successful read, one with no entries.
    void set(const std::u16string& path, std::vector<platform::AccessEntry> entries) {
        platform::DaclRead r;
        r.status = platform::DaclStatus::Entries;
        for (auto& e : entries) r.entries.emplace_back(std::move(e));
        dacls[path] = std::move(r);
    }
    // The domain comes before the account name here, the reverse of the field order in
    // AccountName.
    void name(const char* sidText, std::u16string domain, std::u16string n) {
        names[sid(sidText)] = platform::AccountName{std::move(n), std::move(domain)};
    }

    platform::DaclRead readDacl(std::u16string_view path) override {
        reads.emplace_back(path);
        if (onRead) onRead(path);
        auto it = dacls.find(std::u16string(path));
        // A path with no entry yields a default DaclRead, which the reader turns into its error
        // row. A stored read is returned as a copy, so repeated reads of a path see the same
        // entries.
        return it == dacls.end() ? platform::DaclRead{} : it->second;
    }
    std::optional<platform::AccountName> lookupAccount(std::u16string_view server,
                                                       const common::Sid& s) override {
        lookups.emplace_back(std::u16string(server), s);
        if (throwOnLookup) throw std::runtime_error("lookup");
        auto it = names.find(s);
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
    void beginBuild() override { ++builds; }
};

class FakeView final : public BuildView {
  public:
    std::u16string folder;
    std::vector<std::u16string> shares;
    int depthValue = 1;
    std::u16string user;
    bool system = false;
    bool display = false;

    std::vector<MatrixRow> rows;
    std::vector<std::size_t> batches;  // rows per appendRows call
    std::vector<std::u16string> messages;
    std::u16string status[3];
    std::vector<std::u16string> statusLog;
    bool buildEnabled = true, cancelEnabled = false, busy = false, hintHidden = false;
    int focus = 0, clears = 0, pending = 0;
    std::function<void()> onPending;  // runs inside processPendingEvents (a click arriving)

    // Each call is counted. The pending callback is moved out and cleared before it runs, so it
    // fires only once and may set a new onPending for a later call.
    void processPendingEvents() override {
        ++pending;
        if (onPending) {
            auto fn = std::move(onPending);
            onPending = nullptr;
            fn();
        }
    }
    // Records the batch size even for an empty batch. Rows build up across reads until clearRows
    // runs or a test clears them.
    void appendRows(std::vector<MatrixRow> r) override {
        batches.push_back(r.size());
        for (auto& row : r) rows.push_back(std::move(row));
    }
    // Keeps the latest text of each panel in status and every text, in order, in statusLog. The
    // panel must be 0, 1 or 2.
    void setStatus(int panel, std::u16string_view text) override {
        status[panel] = std::u16string(text);
        statusLog.emplace_back(text);
    }
    void showMessage(std::u16string_view text) override { messages.emplace_back(text); }
    std::u16string userText() override { return user; }
    bool skipSystem() override { return system; }
    bool displayNames() override { return display; }
    std::u16string folderText() override { return folder; }
    std::vector<std::u16string> shareEntries() override { return shares; }
    int depth() override { return depthValue; }
    // Only rows is emptied here; batches, status and messages stay as they are.
    void clearRows() override {
        ++clears;
        rows.clear();
    }
    void buildStarted() override {
        hintHidden = true;
        busy = true;
        buildEnabled = false;
        cancelEnabled = true;
    }
    // Restores the buttons but leaves busy set; only buildFinished clears it.
    void buildCancelled() override {
        cancelEnabled = false;
        buildEnabled = true;
    }
    void buildFinished() override {
        buildEnabled = true;
        cancelEnabled = false;
        busy = false;
    }
    void focusResults() override { ++focus; }
};

}  // namespace vellora::scan::testing
