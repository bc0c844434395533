#pragma once
// What libsmbclient is told when it asks who we are.
extern "C" {
#include <libsmbclient.h>
}

namespace vellora::platform::posix {

// No password of our own: the Kerberos ticket proves who we are, and an empty password keeps
// libsmbclient from ever asking for one. The user name must not be empty, though, or libsmbclient
// takes the connection for an anonymous one and never offers the ticket: the ticket's user, or
// "guest" without a ticket.
void ticketCredentials(SMBCCTX*, const char* server, const char* share, char* workgroup,
                       int workgroupLen, char* user, int userLen, char* pass, int passLen);

}  // namespace vellora::platform::posix
