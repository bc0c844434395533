/*
 * Answers, for each stored row, whether its account is a person. It tries three sources in order:
 * the SID itself, the loaded user list, and then one directory query per SID whose answer is
 * cached. The directory connection is made on the first SID that needs it. Once the connection
 * cannot be set up, or a query reports an error, the stored reason makes every later uncached SID
 * come back Unknown without asking again. personQuery wraps one shared lookup in a copyable
 * callable, so its cache lasts as long as the query.
 */
#include "view/person_lookup.h"

#include "common/utf.h"

namespace vellora::view {

PersonLookup::PersonLookup(const directory::UserList& users, const platform::TextService& text,
                           std::u16string domain, Connect connect)
    : inList_(history::personTest(users, text)),
      domain_(std::move(domain)),
      connect_(std::move(connect)) {}

history::PersonAnswer PersonLookup::operator()(const history::StoredRow& row) {
    // A row without an entry gets a default-constructed answer, and no SID is consulted.
    if (!row.facts.entry) return {};
    const common::Sid& sid = row.facts.sid;
    if (auto known = history::personBySid(sid))
        return {*known ? history::PersonAnswer::Yes : history::PersonAnswer::No, {}};
    if (inList_(row)) return {history::PersonAnswer::Yes, {}};
    auto it = answers_.find(sid);
    // Every answer from ask is cached by SID, including Unknown ones with their reason, so each
    // SID reaches ask at most once per lookup.
    if (it == answers_.end()) it = answers_.emplace(sid, ask(sid)).first;
    return it->second;
}

history::PersonAnswer PersonLookup::ask(const common::Sid& sid) {
    // Setup runs only while neither a directory nor a stored reason exists; after it, one of the
    // two is set.
    if (unreachable_.empty() && !directory_) {
        if (domain_.empty() || !connect_) {
            unreachable_ = u"нет входа в домен, каталог не спросить";
        } else {
            connection_ = connect_();
            directory_ = std::make_unique<access::AccessDirectory>(*connection_,
                                                                   access::baseDnOfDomain(domain_));
        }
    }
    if (!unreachable_.empty()) return {history::PersonAnswer::Unknown, unreachable_};
    std::string error;
    const auto account = directory_->accountOfSid(sid, error);
    // A query error marks the whole directory unreachable for later SIDs. An account that is
    // simply absent, with no error, is reported only for this SID.
    if (!error.empty()) {
        unreachable_ = u"каталог недоступен (" + common::fromUtf8(error) + u")";
        return {history::PersonAnswer::Unknown, unreachable_};
    }
    if (!account) return {history::PersonAnswer::Unknown, u"учетной записи нет в каталоге"};
    return {account->person ? history::PersonAnswer::Yes : history::PersonAnswer::No, {}};
}

history::PersonQuery personQuery(const directory::UserList& users,
                                 const platform::TextService& text, std::u16string domain,
                                 PersonLookup::Connect connect) {
    auto lookup =
        std::make_shared<PersonLookup>(users, text, std::move(domain), std::move(connect));
    // The lambda holds the shared_ptr, so every copy of the query shares one cache and one
    // connection.
    return [lookup](const history::StoredRow& row) { return (*lookup)(row); };
}

}  // namespace vellora::view
