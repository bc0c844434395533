#pragma once
// The test domain's generated users and computers, named by the rules in the fixture
// (LAB_BULK_*), as scripts/lab_bulk_directory.py makes them.
#include <cstdio>
#include <string>
#include <vector>

#include "lab_fixture.h"

namespace lab {

inline std::string numbered(const std::string& prefix, int i) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", i);
    return prefix + digits;
}

// "sAMAccountName;displayName" of every bulk user.
inline std::vector<std::string> bulkUserEntries() {
    const Fixture& f = fixture();
    std::vector<std::string> out;
    const int count = std::stoi(f.get("LAB_BULK_USERS"));
    const int cyrillic = std::stoi(f.get("LAB_BULK_CYRILLIC_EVERY"));
    const int none = std::stoi(f.get("LAB_BULK_NODISPLAY_EVERY"));
    for (int i = 1; i <= count; ++i) {
        std::string display;
        if (i % none != 0)
            display = numbered(f.get(i % cyrillic == 0 ? "LAB_BULK_CYRILLIC_DISPLAY_PREFIX"
                                                       : "LAB_BULK_USER_DISPLAY_PREFIX"),
                               i);
        out.push_back(numbered(f.get("LAB_BULK_USER_PREFIX"), i) + ";" + display);
    }
    return out;
}

// The names of the bulk computers that run a server system.
inline std::vector<std::string> bulkServerNames() {
    const Fixture& f = fixture();
    std::vector<std::string> out;
    const int lower = std::stoi(f.get("LAB_BULK_SERVER_LOWER_EVERY"));
    for (int i = 1; i <= std::stoi(f.get("LAB_BULK_SERVERS")); ++i) {
        std::string name = numbered(f.get("LAB_BULK_SERVER_PREFIX"), i);
        if (i % lower == 0)
            for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        out.push_back(name);
    }
    return out;
}

// The names of every bulk computer: the servers, then the workstations.
inline std::vector<std::string> bulkComputerNames() {
    const Fixture& f = fixture();
    std::vector<std::string> out = bulkServerNames();
    for (int i = 1; i <= std::stoi(f.get("LAB_BULK_WORKSTATIONS")); ++i)
        out.push_back(numbered(f.get("LAB_BULK_WORKSTATION_PREFIX"), i));
    return out;
}

}  // namespace lab
