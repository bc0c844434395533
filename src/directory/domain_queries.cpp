#include "directory/domain_queries.h"

#include "directory/query_dialect.h"

namespace vellora::directory {

std::u16string serversQueryText(std::u16string_view path) {
    // The asterisks around server are wildcards in the dialect, so any operating system name that
    // contains server matches.
    return u"select Name, operatingsystem from 'LDAP://" + std::u16string(path) +
           u"' where objectclass='computer' and operatingsystem='*server*'";
}

std::u16string usersQueryText(std::u16string_view path) {
    return u"select displayName, sAMAccountName from 'LDAP://" + std::u16string(path) +
           u"' where objectClass='user' and objectCategory='Person'";
}

std::u16string groupQueryText(std::u16string_view path, std::u16string_view groupName) {
    // The group name goes through quoteQueryValue, so an apostrophe or "*" in it matches literally
    // instead of ending the value or acting as a wildcard.
    return u"select Name, member from 'LDAP://" + std::u16string(path) + u"' where name=" +
           quoteQueryValue(groupName) + u" and objectClass='group'";
}

std::u16string groupByLogonQueryText(std::u16string_view path, std::u16string_view logonName) {
    return u"select Name, member from 'LDAP://" + std::u16string(path) +
           u"' where sAMAccountName=" + quoteQueryValue(logonName) + u" and objectClass='group'";
}

}  // namespace vellora::directory
