#pragma once
// Pieces shared by the Windows tests: a folder tree under the temporary folder, wide/UTF-8 texts,
// and running vellora-scan.exe with its output captured.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/utf.h"

namespace vellora::wintest {

inline std::u16string u16(const std::string& s) {
    return common::fromUtf8(s);
}
inline std::string u8(const std::u16string& s) {
    return common::toUtf8(s);
}
inline std::wstring w(const std::u16string& s) {
    return std::wstring(reinterpret_cast<const wchar_t*>(s.data()), s.size());
}
inline std::u16string fromWide(const std::wstring& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.data()), s.size());
}

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
// Paths are written with "\" and the root's path ends in "\".
class TempTree {
  public:
    TempTree() {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH, base);
        for (unsigned n = 0;; ++n) {
            std::wstring candidate = std::wstring(base) + L"vellora-win-" +
                                     std::to_wstring(GetCurrentProcessId()) + L"-" +
                                     std::to_wstring(GetTickCount64() % 100000 + n);
            if (CreateDirectoryW(candidate.c_str(), nullptr)) {
                root_ = candidate + L"\\";
                break;
            }
            if (n > 1000) break;
        }
    }
    ~TempTree() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(std::filesystem::path(root_), ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The root, with its trailing "\".
    std::u16string root() const { return fromWide(root_); }
    // Makes rel below the root ("a\\b\\" a folder, anything else a file); returns its full path.
    std::u16string make(const std::string& rel, const std::string& content = {}) const {
        std::filesystem::path p = std::filesystem::path(root_) / std::filesystem::path(w(u16(rel)));
        std::error_code ec;
        if (!rel.empty() && rel.back() == '\\') {
            std::filesystem::create_directories(p, ec);
        } else {
            std::filesystem::create_directories(p.parent_path(), ec);
            HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD written = 0;
            if (h != INVALID_HANDLE_VALUE) {
                WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
                CloseHandle(h);
            }
        }
        return root() + u16(rel);
    }

  private:
    std::wstring root_;
};

struct RunResult {
    DWORD exitCode = 0xFFFFFFFF;
    // The system's error when the program could not be started (no exit status then): for
    // example 193, a bad executable, when a build replaces the program while the tests run it.
    DWORD startError = 0;
    std::string out;
    std::string err;
};

// Runs the command line (UTF-16) and collects standard output and standard error.
RunResult run(const std::u16string& commandLine);

// "error N: the system's text", for a failure message.
std::string errorText(DWORD error);

// The path of vellora-scan.exe, beside this test program.
std::u16string scanProgram();

}  // namespace vellora::wintest
