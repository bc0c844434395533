#pragma once
// The directory queries the program runs, and what they need: the connection, the signed-in user
// (whose domain they read) and the text service.
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/signed_in_user.h"
#include "platform/text_service.h"

namespace vellora::directory {

struct DirectoryServices {
    platform::DirectoryConnection* connection = nullptr;
    const platform::SignedInUser* user = nullptr;
    const platform::TextService* text = nullptr;
};

// The computers whose operating system names a server.
std::u16string serversQueryText(std::u16string_view path);
// The domain's people.
std::u16string usersQueryText(std::u16string_view path);
// A group found by its name, with its members; the name is quoted, so any text is safe in it.
std::u16string groupQueryText(std::u16string_view path, std::u16string_view groupName);
// The same group found by its logon name (sAMAccountName), which is what an access entry shows
// and which differs from the name when that holds a comma or the group was renamed.
std::u16string groupByLogonQueryText(std::u16string_view path, std::u16string_view logonName);

}  // namespace vellora::directory
