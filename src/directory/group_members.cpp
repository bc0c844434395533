#include "directory/group_members.h"

#include <vector>

#include "common/utf.h"
#include "directory/directory_query.h"
#include "directory/domain_path.h"

namespace vellora::directory {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first record's member values of a query; false when the query failed.
bool membersOf(const DirectoryServices& services, const std::u16string& queryText,
               std::vector<std::u16string>& members, int& records, std::string& error) {
    records = 0;
    members.clear();
    const QueryResult result =
        openDirectoryQuery(*services.connection, queryText, [&](const QueryRow& row) {
            if (records++ == 0) members = row.values(u"member");
        });
    if (!result.ok) error = result.error;
    return result.ok;
}

}  // namespace

std::u16string memberNameOfDn(std::u16string_view dn) {
    // Distinguished names escape a special character with a backslash before it, and any byte
    // of the value's UTF-8 as a backslash and two hexadecimal digits.
    const std::string text = common::toUtf8(dn);
    std::size_t i = 0;
    while (i < text.size() && text[i] != '=' && text[i] != ',') ++i;
    if (i >= text.size() || text[i] != '=') return std::u16string(dn);
    std::string value;
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',' || c == '+' || c == ';') break;  // the component (or its first value) ends
        if (c == '\\' && i + 1 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                value.push_back(static_cast<char>(high * 16 + low));
                i += 2;
            } else {
                value.push_back(text[++i]);
            }
            continue;
        }
        value.push_back(c);
    }
    return common::fromUtf8(value);
}

std::u16string groupNameOfAccessObject(std::u16string_view accessObject) {
    const auto slash = accessObject.find(u'\\');
    std::u16string_view name =
        slash == std::u16string_view::npos ? accessObject : accessObject.substr(slash + 1);
    if (name.size() > kGroupNameMax) {
        name = name.substr(0, kGroupNameMax);
        // A character is not split in two.
        if (name.back() >= 0xD800 && name.back() <= 0xDBFF) name.remove_suffix(1);
    }
    return std::u16string(name);
}

void GroupPanel::lookUp(GroupPanelView& view, bool fullTable) {
    // A click handled while this look-up lets the window paint would start a second look-up
    // inside it (or empty the list it has just filled), and this one would then go on with
    // whichever row had become focused: such a click is not served.
    if (lookingUp_) return;
    lastError_.clear();
    if (fullTable) view.clearMembers();
    if (!view.groupOptionOn()) return;
    struct Flag {
        bool& on;
        explicit Flag(bool& f) : on(f) { on = true; }
        ~Flag() { on = false; }
    } flag(lookingUp_);
    view.showBusy();
    try {
        view.processPendingEvents();  // so that the indicator is painted
        if (listMembers(view, fullTable)) view.processPendingEvents();
    } catch (...) {
        // An error the directory did not turn into a result goes to the caller, but the
        // indicator comes down first: the look-up is over.
        view.hideBusy();
        throw;
    }
    view.hideBusy();
}

bool GroupPanel::listMembers(GroupPanelView& view, bool fullTable) {
    const std::u16string domain = signedInDomain(*services_.user);
    const std::u16string path = domainLdapPathOf(domain);
    const std::u16string label = domainLabel(domain);
    const auto accessObject = view.focusedAccessObject(fullTable);
    if (!accessObject) {
        lastError_ = "no focused row";
        return false;
    }
    // Only an account of the domain can be one of its groups (built-in groups, accounts of other
    // machines and display names are not looked up).
    if (label.empty() || accessObject->find(label) == std::u16string::npos) return true;
    if (!fullTable) view.clearMembers();

    std::vector<std::u16string> members, nested;
    int records = 0;
    const std::u16string group = groupNameOfAccessObject(*accessObject);
    if (!membersOf(services_, groupQueryText(path, group), members, records, lastError_))
        return false;
    // The row shows the logon name; the name may differ from it ("Sales, East" is "Sales East").
    if (records == 0 &&
        !membersOf(services_, groupByLogonQueryText(path, group), members, records, lastError_))
        return false;
    for (const std::u16string& member : members) {
        const std::u16string name = memberNameOfDn(member);
        view.appendMemberLine(name);
        // A member's name is its name attribute (the first component of its DN): no second try.
        if (!membersOf(services_, groupQueryText(path, name), nested, records, lastError_))
            return false;
        // A name that two groups share is not expanded: which of them is the member is unknown.
        if (records != 1) continue;
        for (const std::u16string& inner : nested)
            view.appendMemberLine(std::u16string(kNestedMemberIndent) + memberNameOfDn(inner));
    }
    return true;
}

}  // namespace vellora::directory
