#pragma once
// Whether a row's account is a person, for the findings' person rule, told the same way by the
// command line's --findings and both windows' "Находки…": from its SID where that says it, from
// the domain's user list when one was loaded, else from the directory's object class (one query
// per account, kept). A directory that cannot be reached is not asked again; such accounts stay
// open and their findings say why. Standard C++ and the platform's interfaces only: the front
// end hands in the domain and how to connect to its directory.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "access/access_directory.h"
#include "directory/user_list.h"
#include "history/findings.h"
#include "platform/directory.h"
#include "platform/text_service.h"

namespace vellora::view {

class PersonLookup {
  public:
    using Connect = std::function<std::unique_ptr<platform::DirectoryConnection>()>;

    // `domain`: the signed-in user's domain ("" when there is none: the directory is not asked).
    PersonLookup(const directory::UserList& users, const platform::TextService& text,
                 std::u16string domain, Connect connect);

    history::PersonAnswer operator()(const history::StoredRow& row);

  private:
    history::PersonAnswer ask(const common::Sid& sid);

    std::function<bool(const history::StoredRow&)> inList_;
    std::u16string domain_;
    Connect connect_;
    std::unique_ptr<platform::DirectoryConnection> connection_;
    std::unique_ptr<access::AccessDirectory> directory_;
    std::u16string unreachable_;
    std::map<common::Sid, history::PersonAnswer> answers_;
};

// The findings' person query over one lookup, kept for as long as the query is.
history::PersonQuery personQuery(const directory::UserList& users,
                                 const platform::TextService& text, std::u16string domain,
                                 PersonLookup::Connect connect);

}  // namespace vellora::view
