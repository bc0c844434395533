/*
 * Lists a server's shares through NetShareEnum, loading the network-management library for each
 * request and freeing it afterwards. The enumerator holds only the library's name. enumerate
 * resolves NetShareEnum and NetApiBufferFree from the loaded module and hands them to listShares,
 * which makes the call and copies every entry into a ShareListing before the buffer is released.
 * systemShareEnumerator gives all callers one enumerator for NETAPI32.DLL.
 */
#include "platform/windows/netapi_shares.h"

#include <lm.h>

#include "platform/windows/win_text.h"

namespace vellora::platform::windows {
namespace {

class NetapiShareEnumerator final : public ShareEnumerator {
  public:
    explicit NetapiShareEnumerator(std::wstring library) : library_(std::move(library)) {}

    ShareListing enumerate(std::u16string_view server) const override {
        ShareListing out;
        // The library is loaded anew on each call and freed at the end, so no module handle
        // outlives one enumeration; a load failure reports ClientUnavailable with the system's
        // text.
        HMODULE module = LoadLibraryW(library_.c_str());
        if (!module) {
            out.status = ShareListing::Status::ClientUnavailable;
            out.error = errorText(GetLastError());
            return out;
        }
        auto enumerate = reinterpret_cast<NetShareEnumCall>(
            reinterpret_cast<void*>(GetProcAddress(module, "NetShareEnum")));
        // NetApiBufferFree may resolve to null; listShares checks release before each call to it.
        auto release = reinterpret_cast<NetApiBufferFreeCall>(
            reinterpret_cast<void*>(GetProcAddress(module, "NetApiBufferFree")));
        if (!enumerate) {
            // A library without the call: the server gives no shares and is not marked.
            FreeLibrary(module);
            out.status = ShareListing::Status::Ok;
            out.error = u"NetShareEnum is missing from the network-management library";
            return out;
        }
        // This runs before FreeLibrary because both function pointers live in the module;
        // listShares has already copied every string out of the buffer.
        out = listShares(server, enumerate, release);
        FreeLibrary(module);
        return out;
    }

  private:
    std::wstring library_;
};

}  // namespace

ShareListing listShares(std::u16string_view server, NetShareEnumCall enumerate,
                        NetApiBufferFreeCall release) {
    ShareListing out;
    std::wstring name = wide(server);
    LPBYTE buffer = nullptr;
    DWORD read = 0, total = 0;
    // Level 2 yields SHARE_INFO_2 records, MAX_PREFERRED_LENGTH asks for every entry at once, and
    // no resume handle is passed. An empty server becomes null, which means the local computer.
    const DWORD rc = enumerate(name.empty() ? nullptr : name.data(), 2, &buffer,
                               MAX_PREFERRED_LENGTH, &read, &total, nullptr);
    // Every return code other than NERR_Success fails the listing, and any buffer that came back
    // is released first.
    if (rc != NERR_Success) {
        if (buffer && release) release(buffer);
        out.status = ShareListing::Status::Failed;
        out.error = errorText(rc);
        return out;
    }
    const auto* entries = reinterpret_cast<const SHARE_INFO_2*>(buffer);
    // Only `read` entries are valid in the buffer, and a null buffer gives an empty list.
    for (DWORD i = 0; entries && i < read; ++i) {
        ShareInfo share;
        share.name = narrow16(entries[i].shi2_netname);
        share.type = entries[i].shi2_type & 0xFF;  // without the special and temporary bits
        share.remark = narrow16(entries[i].shi2_remark);
        out.shares.push_back(std::move(share));
    }
    if (buffer && release) release(buffer);
    out.status = ShareListing::Status::Ok;
    return out;
}

std::shared_ptr<const ShareEnumerator> makeNetapiShareEnumerator(std::wstring library) {
    return std::make_shared<const NetapiShareEnumerator>(std::move(library));
}

}  // namespace vellora::platform::windows

namespace vellora::platform {

std::shared_ptr<const ShareEnumerator> systemShareEnumerator() {
    // One instance is built on first use and shared; it keeps no module loaded between calls.
    static const auto instance = windows::makeNetapiShareEnumerator(L"NETAPI32.DLL");
    return instance;
}

}  // namespace vellora::platform
