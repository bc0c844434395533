#include <windows.h>
#define SECURITY_WIN32
#include <secext.h>

#include "platform/signed_in_user.h"
#include "platform/windows/win_text.h"

namespace vellora::platform {
namespace {

// The signed-in user's name in the DNS-domain form ("vlab.test\labuser"), read anew at every call
// into a buffer of 250 characters of the ANSI code page.
class WindowsSignedInUser final : public SignedInUser {
  public:
    std::u16string nameInDnsDomainForm() const override {
        char buffer[250] = {};
        ULONG size = sizeof buffer;
        if (!GetUserNameExA(NameDnsDomain, buffer, &size)) return {};
        const int n = MultiByteToWideChar(CP_ACP, 0, buffer, -1, nullptr, 0);
        if (n <= 1) return {};
        std::wstring name(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_ACP, 0, buffer, -1, name.data(), n);
        name.resize(static_cast<std::size_t>(n - 1));
        return windows::narrow16(name);
    }
};

}  // namespace

const SignedInUser& systemSignedInUser() {
    static const WindowsSignedInUser user;
    return user;
}

}  // namespace vellora::platform
