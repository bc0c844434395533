/*
 * Fills libsmbclient's credential buffers in place: it clears the password and, only when the user
 * buffer arrives empty, writes a user name there.
 */
#include "platform/posix/smb_credentials.h"

#include <cstring>
#include <string>

#include "platform/posix/kerberos_principal.h"

namespace vellora::platform::posix {

void ticketCredentials(SMBCCTX*, const char*, const char*, char*, int, char* user, int userLen,
                       char* pass, int) {
    if (pass) pass[0] = '\0';
    if (user && userLen > 0 && user[0] == '\0') {
        const auto principal = defaultKerberosPrincipal();
        std::string name = principal ? principal->user : std::string();
        if (name.empty()) name = "guest";
        // strncpy leaves no NUL when the name is too long, so the next line ends it: with userLen
        // 8, "administrator" becomes "adminis".
        std::strncpy(user, name.c_str(), static_cast<size_t>(userLen) - 1);
        user[userLen - 1] = '\0';
    }
}

}  // namespace vellora::platform::posix
