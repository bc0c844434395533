/*
 * Starts a child process with its standard output and standard error sent to two pipes, and
 * collects each into a string. One drain thread per pipe reads until every write end is closed.
 * The file also turns system error codes into text and builds the scanner's path from this test
 * program's folder.
 */
#include "windows/windows_test_support.h"

#include <thread>

namespace vellora::wintest {
namespace {

// Reads a pipe to its end on a thread of its own, so that neither pipe can fill up and stall the
// child.
std::thread drain(HANDLE pipe, std::string& into) {
    // The lambda holds `into` by reference, so the caller must join the thread before reading or
    // destroying the string. ReadFile stops once every write end is closed.
    return std::thread([pipe, &into] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
            into.append(buffer, got);
        CloseHandle(pipe);
    });
}

}  // namespace

RunResult run(const std::u16string& commandLine) {
    RunResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        result.startError = GetLastError();
        return result;
    }
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        result.startError = GetLastError();
        CloseHandle(outRead);
        CloseHandle(outWrite);
        return result;
    }
    // Only the write ends may pass to the child. If the child held an inherited read end, the pipe
    // would never report its end and the drain threads would block.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    std::wstring line = w(commandLine);
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    if (!started) result.startError = GetLastError();
    // The parent's write ends are closed even when the start failed. Reads then end when the child
    // exits, or at once if it never started.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    std::thread a = drain(outRead, result.out);
    std::thread b = drain(errRead, result.err);
    if (started) {
        // After two minutes the child is killed with code 999. The next wait lets the termination
        // finish before its code is read.
        if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0)
            TerminateProcess(pi.hProcess, 999);  // hung: the test fails, the suite goes on
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &result.exitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    a.join();
    b.join();
    return result;
}

std::string errorText(DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = "error " + std::to_string(error);
    if (text) {
        out += ": " + u8(fromWide(text));
        LocalFree(text);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    }
    return out;
}

std::u16string scanProgram() {
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    // Keeps everything up to and including the last "\". With no "\", npos + 1 wraps to 0, leaving
    // an empty folder.
    path.resize(path.find_last_of(L'\\') + 1);
    return fromWide(path) + u16(VELLORA_SCAN_BINARY);
}

}  // namespace vellora::wintest
