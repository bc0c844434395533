#pragma once
// The signed-in user's domain and the directory base path that every directory query starts at.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/signed_in_user.h"

namespace vellora::directory {

// The system hands the name over in a buffer of this many characters, its terminator included:
// a longer name is not available.
inline constexpr std::size_t kUserNameBufferSize = 250;

// D: the text of a DNS-domain-form name ("domain\account") before its first backslash; empty when
// the name has no backslash.
std::u16string domainOfUserName(std::u16string_view nameInDnsDomainForm);

// The signed-in user's domain D, asked for anew at every call.
std::u16string signedInDomain(const platform::SignedInUser& user);

// P for a domain D:
//   ""            dc=,dc=
//   L1            dc=L1
//   L1.L2         dc=L1,dc=L2
//   L1.L2.L3      L1.L2.L3/dc=L1,dc=L2,dc=L3
//   L1.L2.L3.L4   L1.L2.L3.L4/dc=L1,dc=L2,dc=L3,dc=L4
// and one more "dc=" component for each further label. Labels keep their case.
std::u16string domainLdapPathOf(std::u16string_view domain);

// P for the signed-in user's domain.
std::u16string DomainLdapPath(const platform::SignedInUser& user);

// The text of D before its first dot; empty when D has no dot.
std::u16string domainLabel(std::u16string_view domain);

}  // namespace vellora::directory
