#pragma once
#include <string>

namespace vellora::platform {

// Who is signed in, as the directory knows the user.
class SignedInUser {
  public:
    virtual ~SignedInUser() = default;
    // The user's name in the DNS-domain form: the domain's DNS name, a backslash and the account
    // name ("VLAB.TEST\labuser"). Empty when the name is not available (no domain sign-in).
    virtual std::u16string nameInDnsDomainForm() const = 0;
};

// On Linux signing in to a domain means holding a Kerberos ticket: the default principal of the
// user's credential cache, user@REALM, gives REALM\user. Lives for the whole process.
const SignedInUser& systemSignedInUser();

}  // namespace vellora::platform
