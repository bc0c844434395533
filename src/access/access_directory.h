#pragma once
// The directory queries effective access needs: an account by its name, the groups Windows puts
// into its logon token (tokenGroups), and the people inside a group through every level of
// nesting (the in-chain matching rule). Each answer is kept for the object's lifetime (one
// build), so a person costs one token query and a group one membership query however many
// folders name them. Standard C++ and the platform's directory interface only.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sid.h"
#include "platform/directory.h"

namespace vellora::access {

struct DirectoryAccount {
    std::string dn;
    common::Sid sid;
    std::u16string logon;    // sAMAccountName
    std::u16string display;  // displayName, may be empty
    bool person = false;     // a user account (not a group, not a computer)
};

// A SID as the directory stores it (binary, little-endian sub-authorities); nothing for bytes
// that are no SID.
std::optional<common::Sid> sidOfBinary(std::string_view bytes);
// An LDAP filter value matching that binary form ("\01\05...").
std::string sidFilterValue(const common::Sid& sid);
// A text as an RFC 4515 filter value.
std::string escapeFilterValue(std::string_view utf8);
// "DC=a,DC=b" for the DNS domain "a.b".
std::string baseDnOfDomain(std::u16string_view dnsDomain);

class AccessDirectory {
  public:
    AccessDirectory(platform::DirectoryConnection& connection, std::string baseDn)
        : connection_(connection), base_(std::move(baseDn)) {}

    // A person by logon name or display name (as typed for --user), whole and in any letter
    // case. Nothing with `error` empty: no such person.
    std::optional<DirectoryAccount> findPerson(std::u16string_view name, std::string& error);
    // Whether a group has this logon name (for saying so when a person was asked for).
    bool isGroupName(std::u16string_view name, std::string& error);
    // The directory's object of a SID (user, group, computer, foreign principal); nothing when
    // the directory holds none.
    std::optional<DirectoryAccount> accountOfSid(const common::Sid& sid, std::string& error);
    // Every security group of the account's logon token, the primary group included.
    std::optional<std::vector<common::Sid>> tokenGroups(const DirectoryAccount& account,
                                                        std::string& error);
    // The people inside a group, through nested groups (cycles are the directory's to break).
    std::optional<std::vector<DirectoryAccount>> peopleIn(const DirectoryAccount& group,
                                                          std::string& error);

    // Searches sent to the directory so far.
    std::size_t queries() const { return queries_; }

  private:
    bool run(const platform::DirectorySearch& search, std::vector<DirectoryAccount>& out,
             std::string& error);

    platform::DirectoryConnection& connection_;
    std::string base_;
    std::size_t queries_ = 0;
    std::map<common::Sid, std::optional<DirectoryAccount>> bySid_;
    std::map<std::string, std::vector<common::Sid>> tokens_;
    std::map<std::string, std::vector<DirectoryAccount>> people_;
};

}  // namespace vellora::access
