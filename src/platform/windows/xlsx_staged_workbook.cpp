// The system's part of the workbook writer on Windows: the workbook is staged in a temporary file
// beside the target (ReplacingFile; for a device, in the temporary folder), which the library
// opens by name.
//
// libxlsxwriter built with mingw-w64 opens its files with the C runtime's fopen and _open, which
// take names in the system's ANSI code page, not UTF-8: every name handed to it is converted to
// that code page, and a name the code page cannot spell is handed over in its short (8.3) form.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/windows/replacing_file.h"
#include "platform/windows/win_text.h"
#include "platform/xlsx/staged_workbook.h"
#include "platform/xlsx/workbook_check.h"

namespace vellora::platform {
namespace windows {
namespace {

// `path` in the ANSI code page, exactly (no best-fit look-alikes); false when it cannot be.
bool exactlyInAnsi(const std::wstring& path, std::string& out) {
    if (path.empty()) return false;
    // Where the code page is UTF-8 (a setting of Windows 10 and later) every valid name fits, and
    // the call takes neither the best-fit flag nor the default-character report.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    BOOL* const report = utf8 ? nullptr : &lossy;
    const int size = static_cast<int>(path.size());
    const int n =
        WideCharToMultiByte(CP_ACP, flags, path.data(), size, nullptr, 0, nullptr, report);
    if (n <= 0 || lossy) return false;
    out.assign(static_cast<std::size_t>(n), '\0');
    const int written =
        WideCharToMultiByte(CP_ACP, flags, path.data(), size, out.data(), n, nullptr, report);
    return written == n && !lossy;
}

// The name of an existing file or folder as the library can open it, or false.
bool libraryPath(const std::wstring& path, std::string& out) {
    if (exactlyInAnsi(path, out)) return true;
    std::wstring shortPath(32768, L'\0');
    const DWORD n =
        GetShortPathNameW(path.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
    if (n == 0 || n >= shortPath.size()) return false;
    shortPath.resize(n);
    return exactlyInAnsi(shortPath, out);
}

class HandleBytes final : public xlsx::FileBytes {
  public:
    explicit HandleBytes(HANDLE h) : h_(h) {}

    bool size(std::uint64_t& bytes, std::u16string& error) override {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(h_, &size)) {
            error = errorText(GetLastError());
            return false;
        }
        bytes = static_cast<std::uint64_t>(size.QuadPart);
        return true;
    }

    std::int64_t readAt(std::uint64_t at, void* into, std::size_t size,
                        std::u16string& error) override {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD read = 0;
        const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!ReadFile(h_, into, piece, &read, &where)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF) return 0;
            error = errorText(code);
            return -1;
        }
        return read;
    }

  private:
    HANDLE h_;
};

}  // namespace
}  // namespace windows

namespace xlsx {

class StagedWorkbook::Impl {
  public:
    windows::ReplacingFile file;
    std::string name;
    std::string folder;
};

StagedWorkbook::StagedWorkbook() : impl_(std::make_unique<Impl>()) {}
StagedWorkbook::~StagedWorkbook() = default;

bool StagedWorkbook::create(std::u16string_view target, std::u16string& error) {
    // Staged even for a device (NUL, a pipe): the library seeks in the file it packs, and it is
    // read back before it goes anywhere.
    HANDLE h = impl_->file.create(target, error, true);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);  // the library opens the file again by its name
    const std::wstring& staged = impl_->file.stagedPath();
    const std::size_t cut = staged.find_last_of(L"\\/");
    std::wstring folder = cut == std::wstring::npos ? L"." : staged.substr(0, cut);
    if (folder.size() == 2 && folder[1] == L':')
        folder += L'\\';  // "C:" alone is a drive's current folder
    if (!windows::libraryPath(staged, impl_->name) ||
        !windows::libraryPath(folder, impl_->folder)) {
        impl_->file.discard();
        error =
            u"the workbook library cannot open a file in this folder: its name has characters "
            u"outside the system's code page";
        return false;
    }
    return true;
}

const std::string& StagedWorkbook::libraryName() const {
    return impl_->name;
}

const std::string& StagedWorkbook::libraryTempFolder() const {
    return impl_->folder;
}

bool StagedWorkbook::finish(const std::vector<std::size_t>& sheetRows, std::u16string& error) {
    HANDLE h = CreateFileW(impl_->file.stagedPath().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = h != INVALID_HANDLE_VALUE;
    if (!ok) error = windows::errorText(GetLastError());
    if (ok) {
        windows::HandleBytes bytes(h);
        ok = checkWorkbook(bytes, sheetRows, error);
    }
    if (ok && !FlushFileBuffers(h)) {  // on disk before it takes the target's name
        error = windows::errorText(GetLastError());
        ok = false;
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) {
        impl_->file.discard();
        return false;
    }
    return impl_->file.replaceTarget(error);
}

void StagedWorkbook::discard() noexcept {
    impl_->file.discard();
}

void catchStandardError(std::string& said, const std::function<void()>& call) {
    // A temporary file that the system deletes once its last handle is closed.
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    HANDLE h = INVALID_HANDLE_VALUE;
    if (GetTempPathW(MAX_PATH, folder) && GetTempFileNameW(folder, L"vxe", 0, name))
        h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                        nullptr);
    const int catcher =
        h == INVALID_HANDLE_VALUE ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (catcher < 0 && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (h == INVALID_HANDLE_VALUE && name[0] != L'\0') DeleteFileW(name);  // made, not opened
    std::fflush(stderr);
    const int saved = _dup(2);
    const bool caught = saved >= 0 && catcher >= 0 && _dup2(catcher, 2) == 0;
    call();
    if (caught) {
        std::fflush(stderr);
        _dup2(saved, 2);
        char buffer[4096];
        OVERLAPPED start{};
        DWORD n = 0;
        if (ReadFile(h, buffer, sizeof buffer, &n, &start) && n > 0) said.assign(buffer, n);
    }
    if (catcher >= 0) _close(catcher);  // closes the handle: the file goes
    if (saved >= 0) _close(saved);
}

}  // namespace xlsx
}  // namespace vellora::platform
