// Output files on Windows: a temporary file beside the target, flushed to disk and moved over the
// target in one step (MoveFileExW replacing it), or deleted; a device written in place.
#include "platform/output_file.h"

#include <windows.h>

#include "common/staged_output.h"
#include "platform/windows/replacing_file.h"
#include "platform/windows/win_text.h"

namespace vellora::platform {
namespace windows {
namespace {

// Temporary files not yet moved or deleted, for an interrupt handler.
common::PendingPaths<wchar_t, 32768> pending;

int registerPending(const std::wstring& path) {
    return pending.add(path);
}

void unregisterPending(int slot) {
    pending.remove(slot);
}

// The handle of an existing target opened for writing, without changing it; null when it cannot
// be opened (it does not exist yet, or it is a file in use: the move reports that).
HANDLE openExisting(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// The path a link leads to, or the path itself.
std::wstring finalPath(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return path;
    std::wstring out(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (n == 0 || n >= out.size()) return path;
    out.resize(n);
    // Spelled as the user would: without the \\?\ prefix the call puts in front.
    if (out.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + out.substr(8);
    if (out.rfind(L"\\\\?\\", 0) == 0) return out.substr(4);
    return out;
}

}  // namespace

HANDLE ReplacingFile::create(std::u16string_view target, std::u16string& error, bool alwaysStage) {
    discard();
    target_ = wide(target);
    if (target_.empty()) {
        error = errorText(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD attributes = GetFileAttributesW(target_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = errorText(ERROR_ACCESS_DENIED);  // what the system says to a write over a folder
        return INVALID_HANDLE_VALUE;
    }
    // NUL, CON, COM1, a named pipe: no file to replace, the bytes go to the device itself.
    if (HANDLE h = openExisting(target_)) {
        const DWORD type = GetFileType(h);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
            device_ = h;
            if (!alwaysStage) return h;
            // Staged where temporary files go: a device has no folder of its own.
            wchar_t folder[MAX_PATH + 1] = {};
            const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
            if (n == 0 || n > MAX_PATH) {
                error = errorText(n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
                CloseHandle(h);
                device_ = INVALID_HANDLE_VALUE;
                return INVALID_HANDLE_VALUE;
            }
            HANDLE staged = createTemp(std::wstring(folder, n), L"vellora", error);
            if (staged == INVALID_HANDLE_VALUE) {
                CloseHandle(h);
                device_ = INVALID_HANDLE_VALUE;
            }
            return staged;
        }
        CloseHandle(h);
    }
    // The user chose the name a link has: the file it names is the one replaced.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        target_ = finalPath(target_);
    }
    const std::size_t cut = target_.find_last_of(L"\\/");
    const std::wstring folder = cut == std::wstring::npos ? L"" : target_.substr(0, cut + 1);
    const std::wstring name =
        (cut == std::wstring::npos ? target_ : target_.substr(cut + 1)).substr(0, 200);
    return createTemp(folder, name, error);
}

HANDLE ReplacingFile::createTemp(const std::wstring& folder, const std::wstring& name,
                                 std::u16string& error) {
    HANDLE h = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        const unsigned long long tick = GetTickCount64();
        temp_ = folder + L"~" + name + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                std::to_wstring((tick + attempt * 7919ULL) % 1000000ULL) + L".tmp";
        h = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        error = errorText(GetLastError());
        temp_.clear();
        return h;
    }
    slot_ = registerPending(temp_);
    return h;
}

bool ReplacingFile::copyToDevice(std::u16string& error) {
    HANDLE from = CreateFileW(temp_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (from == INVALID_HANDLE_VALUE) {
        error = errorText(GetLastError());
        return false;
    }
    std::string buffer(1 << 18, '\0');
    bool ok = true;
    for (DWORD got = 0; ok;) {
        if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            error = errorText(GetLastError());
            ok = false;
        }
        if (!ok || got == 0) break;
        for (DWORD at = 0; at < got && ok;) {
            DWORD written = 0;
            if (!WriteFile(device_, buffer.data() + at, got - at, &written, nullptr)) {
                error = errorText(GetLastError());
                ok = false;
            } else if (written == 0) {
                error = errorText(ERROR_DISK_FULL);
                ok = false;
            }
            at += written;
        }
    }
    CloseHandle(from);
    return ok;
}

bool ReplacingFile::replaceTarget(std::u16string& error) {
    if (device_ != INVALID_HANDLE_VALUE && temp_.empty()) {
        device_ = INVALID_HANDLE_VALUE;  // the writer closes it
        return true;
    }
    if (device_ != INVALID_HANDLE_VALUE) {
        const bool ok = copyToDevice(error);
        discard();  // the staged file goes, the device's handle is closed
        return ok;
    }
    if (!MoveFileExW(temp_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = errorText(GetLastError());
        discard();
        return false;
    }
    unregisterPending(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

void ReplacingFile::discard() noexcept {
    // A device's handle is the writer's, unless a file was staged for it.
    if (device_ != INVALID_HANDLE_VALUE && !temp_.empty()) CloseHandle(device_);
    device_ = INVALID_HANDLE_VALUE;
    if (!temp_.empty()) DeleteFileW(temp_.c_str());
    unregisterPending(slot_);
    slot_ = -1;
    temp_.clear();
}

namespace {

class AtomicOutputFile final : public OutputFile, private common::StagedOutput {
  public:
    ~AtomicOutputFile() override {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }

    bool open(std::u16string_view path) {
        h_ = file_.create(path, openError());
        if (h_ == INVALID_HANDLE_VALUE) return false;
        opened();
        return true;
    }

    bool write(const void* data, std::size_t size) override {
        return StagedOutput::write(data, size);
    }
    bool commit() override { return StagedOutput::commit(); }
    const std::u16string& error() const override { return StagedOutput::error(); }

  private:
    bool writeOut(const char* data, std::size_t size, std::u16string& error) override {
        while (size > 0) {
            const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
            DWORD written = 0;
            if (!WriteFile(h_, data, piece, &written, nullptr)) {
                error = errorText(GetLastError());
                return false;
            }
            if (written == 0) {
                error = errorText(ERROR_DISK_FULL);
                return false;
            }
            data += written;
            size -= written;
        }
        return true;
    }

    bool closeStaged(bool durable, std::u16string& error) override {
        bool ok = true;
        // A device has nothing to make durable (NUL refuses the call).
        if (durable && !file_.writesInPlace() && !FlushFileBuffers(h_)) {
            error = errorText(GetLastError());
            ok = false;
        }
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        if (!CloseHandle(h) && ok) {
            error = errorText(GetLastError());
            ok = false;
        }
        return ok;
    }
    bool putInPlace(std::u16string& error) override { return file_.replaceTarget(error); }
    void abandon() noexcept override { file_.discard(); }

    ReplacingFile file_;
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace
}  // namespace windows

std::unique_ptr<OutputFile> createOutputFile(std::u16string_view path, std::u16string& error) {
    auto file = std::make_unique<windows::AtomicOutputFile>();
    if (!file->open(path)) {
        error = file->error();
        return nullptr;
    }
    return file;
}

void removePendingOutputFiles() noexcept {
    windows::pending.forEach([](const wchar_t* path) { DeleteFileW(path); });
}

bool sameOutputFile(std::u16string_view a, std::u16string_view b) {
    const auto full = [](std::u16string_view p) {
        const std::wstring w = windows::finalPath(windows::wide(p));
        std::wstring out(32768, L'\0');
        const DWORD n =
            GetFullPathNameW(w.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
        if (n == 0 || n >= out.size()) return w;
        out.resize(n);
        return out;
    };
    const std::wstring fa = full(a), fb = full(b);
    if (CompareStringOrdinal(fa.c_str(), static_cast<int>(fa.size()), fb.c_str(),
                             static_cast<int>(fb.size()), TRUE) == CSTR_EQUAL)
        return true;
    // Hard links: one file behind two names.
    const auto identity = [](const std::wstring& p, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const bool ok = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return identity(fa, ia) && identity(fb, ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace vellora::platform
