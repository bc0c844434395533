#include "cli/access_modes.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "access/access_words.h"
#include "access/effective_access.h"
#include "access/well_known_sids.h"
#include "access/who_has_access.h"
#include "cli/matrix_files.h"
#include "cli/row_format.h"
#include "common/mutex.h"
#include "common/path_text.h"
#include "common/thread_annotations.h"
#include "common/utf.h"
#include "directory/domain_path.h"
#include "directory/user_list.h"
#include "directory/user_names.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/folder_security.h"
#include "platform/server_security.h"
#include "platform/signed_in_user.h"
#include "platform/text_service.h"
#include "scan/access_text.h"
#include "scan/read_ahead.h"

namespace vellora::cli {
namespace {

constexpr std::u16string_view kUnknownText = u"неизвестно";

void statusLine(OutputChannel& status, std::u16string_view text) {
    std::string line;
    appendTsvLine(line, u"vellora-scan: " + std::u16string(text));
    status.append(line);
    status.flush();
}

// The granted rights as bits for scripts ("0x001200a9"); nothing when unknown.
std::u16string maskText(const std::optional<std::uint32_t>& mask) {
    if (!mask) return u"";
    static const char16_t hex[] = u"0123456789abcdef";
    std::u16string out = u"0x";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(hex[(*mask >> shift) & 0xF]);
    return out;
}

// The levels of a verdict as bits, added to JSON rows only (tab-separated rows keep their
// columns).
std::vector<std::u16string> masksOf(const access::Verdict& v) {
    return {maskText(v.network), maskText(v.share), maskText(v.folder)};
}
const std::vector<std::u16string_view> kMaskNames = {u"network_mask", u"share_mask",
                                                     u"folder_mask"};

// The rows of a mode: to standard output (unless --no-rows), and the columns `fileColumns` of
// each to the files of --csv and --xlsx, which take their names only when the mode has
// finished.
class Table {
  public:
    Table(const Options& options, OutputChannel& rows, OutputChannel& status,
          std::span<const std::u16string_view> captions, std::vector<std::size_t> fileColumns)
        : options_(options),
          rows_(rows),
          files_(options, status, captions),
          fileColumns_(std::move(fileColumns)) {}

    // An exit status when a file cannot be started, else -1.
    int open() { return files_.open(); }

    void write(std::vector<std::u16string> fields, std::vector<std::u16string_view> names,
               const std::vector<std::u16string>& masks = {}) {
        std::vector<std::u16string> texts;
        for (std::size_t c : fileColumns_) texts.push_back(c < fields.size() ? fields[c] : u"");
        files_.appendTexts(texts);
        if (options_.noRows) return;
        if (options_.json && !masks.empty()) {
            for (std::size_t i = 0; i < masks.size(); ++i) {
                if (masks[i].empty()) continue;  // unknown: absent
                fields.push_back(masks[i]);
                names.push_back(kMaskNames[i]);
            }
        }
        std::string line;
        if (!options_.json) {
            appendTsvRow(line, fields);
        } else {
            // Field names of our own: the matrix's JSON row knows other columns.
            line = "{";
            for (std::size_t i = 0; i < fields.size() && i < names.size(); ++i) {
                if (i) line += ",";
                std::string value;
                appendJsonRow(value, {fields[i]});  // {"folder":"..."}\n
                const auto colon = value.find(':');
                line += "\"" + common::toUtf8(names[i]) + "\"" +
                        value.substr(colon, value.rfind('}') - colon);
            }
            line += "}\n";
        }
        rows_.append(line);
    }

    void flush() { rows_.flush(); }
    // Cancelled: the files are not written.
    int cancel() {
        files_.abandon();
        return kExitCancelled;
    }
    // Finished: the files take their names. The exit status: `status`, unless a file failed.
    int finish(int status) {
        rows_.flush();
        const int files = files_.commit();
        return files >= 0 ? files : status;
    }

  private:
    const Options& options_;
    OutputChannel& rows_;
    MatrixFiles files_;
    std::vector<std::size_t> fileColumns_;
};

constexpr std::array<std::u16string_view, 5> kEffectiveCaptions{
    u"Папка", u"Пользователь", u"Эффективный доступ", u"Доступ по общему ресурсу",
    u"Доступ по папке"};
constexpr std::array<std::u16string_view, 4> kWhoCaptions{
    u"Папка", u"Пользователь", u"Эффективный доступ", u"Записи, давшие или отнявшие доступ"};

// The logon name of the person `typed` names, found in the domain's user list as --user finds
// a name there: a logon or display name, whole in any letter case, else a part of one. Nothing
// when the list cannot be read or the name is unknown or means more than one person: the
// reason is said and `exitStatus` set, and no one is chosen for the user.
std::optional<std::u16string> logonOfTyped(const std::u16string& typed, OutputChannel& status,
                                           int& exitStatus) {
    // DOMAIN\logon as the matrix shows an account: the list holds the logon.
    const std::u16string name = typed.substr(typed.find(u'\\') + 1);
    const platform::TextService& text = platform::systemTextService();
    auto connection = platform::makeDirectoryConnection();
    const directory::DirectoryServices services{connection.get(), &platform::systemSignedInUser(),
                                                &text};
    std::vector<std::u16string> entries;
    const directory::QueryResult loaded = directory::queryDomainUsers(services, entries);
    if (!loaded.ok) {
        statusLine(status, std::u16string(directory::kUsersFailedText));
        statusLine(status, u"the directory could not be asked: " + common::fromUtf8(loaded.error));
        exitStatus = kExitFinishedWithErrors;
        return std::nullopt;
    }
    directory::UserList users(text);
    users.setEntries(std::move(entries));
    const auto named = users.entriesNaming(text.lower(name));
    if (named.size() == 1) return named.front().substr(0, named.front().find(u';'));
    exitStatus = kExitNoInput;
    if (named.empty()) {
        statusLine(status, u"no person '" + typed + u"' in the domain's user list");
        return std::nullopt;
    }
    std::u16string who;
    for (std::size_t i = 0; i < named.size() && i < 10; ++i) {
        const std::size_t semi = named[i].find(u';');
        who += (i ? u", " : u"") + named[i].substr(0, semi);
        if (semi != std::u16string::npos && semi + 1 < named[i].size())
            who += u" (" + named[i].substr(semi + 1) + u")";
    }
    if (named.size() > 10) who += u", ...";
    statusLine(status,
               u"'" + typed + u"' names more than one person (" + who + u"): give the logon name");
    return std::nullopt;
}

// Something to take: the read-ahead has a report ready, or the walk has ended.
class Signal {
  public:
    void raise() EXCLUDES(mutex_) {
        common::MutexLock lock(mutex_);
        raised_ = true;
        wake_.notify_one();
    }
    void await(std::chrono::milliseconds most) EXCLUDES(mutex_) {
        common::MutexLock lock(mutex_);
        wake_.waitFor(mutex_, most, [this]() REQUIRES(mutex_) { return raised_; });
        raised_ = false;
    }

  private:
    common::Mutex mutex_;
    common::CondVar wake_;
    bool raised_ GUARDED_BY(mutex_) = false;
};

// The folders of the roots down to `depth` levels below each, the root first, in the order a
// build walks them (hidden and system folders are neither listed nor entered, as in a build),
// each given to `use` on this thread with its descriptor. A walker thread lists them through the
// build's read-ahead, whose workers read the descriptors of folders on a share (and list the
// folders the walk enters next) while this thread decides on earlier ones: a share's round trips
// cost what they cost a plain build. False when a folder could not be listed (said on stderr) or
// the walk was interrupted (`cancelled` set).
bool walkFolders(const std::vector<std::u16string>& roots, int depth, const Options& options,
                 platform::FolderSecurity& security, OutputChannel& status,
                 const volatile sig_atomic_t& interrupted, bool& cancelled,
                 const std::function<void(const std::u16string&, platform::DaclRead)>& use) {
    scan::ReadAheadSettings settings = scan::defaultReadAhead();
    if (options.readers >= 0) settings.workers = static_cast<unsigned>(options.readers);
    scan::ReadAhead ahead(security, platform::systemFileSystem(), settings);
    Signal ready;
    std::atomic<bool> walked{false};
    ahead.begin([&] { ready.raise(); });
    std::thread walker([&] {
        const platform::FileSystem& files = ahead.fileSystem();
        std::function<bool(const std::u16string&, int)> walk = [&](const std::u16string& folder,
                                                                   int level) {
            scan::WalkReport report;
            report.path = folder;
            if (!ahead.push(std::move(report))) return false;
            if (level >= depth) return true;
            std::u16string error;
            auto listing = files.openListing(folder, &error);
            if (!listing) {
                scan::WalkReport unlisted;
                unlisted.kind = scan::WalkReport::Kind::Unlisted;
                unlisted.path = folder;
                unlisted.reason = error;
                return ahead.push(std::move(unlisted));
            }
            const char16_t sep = common::isSmbPath(folder) ? u'\\' : u'/';
            platform::FindData entry;
            std::vector<std::u16string> names;
            while (listing->next(entry)) {
                if (!(entry.attributes & platform::attr::kDirectory)) continue;
                if (entry.attributes & (platform::attr::kHidden | platform::attr::kSystem))
                    continue;
                if (entry.name == u"." || entry.name == u"..") continue;
                names.push_back(entry.name);
            }
            listing.reset();
            ahead.enterNext(folder, names);
            for (const auto& name : names)
                if (!walk(folder + name + sep, level + 1)) return false;
            return true;
        };
        for (const auto& root : roots)
            if (!walk(root, 0)) break;
        walked = true;
        ready.raise();
    });
    bool listed = true, ended = false;
    for (;;) {
        if (interrupted) {
            cancelled = true;
            ahead.stop();
            break;
        }
        auto reports = ahead.take();
        if (reports.empty()) {
            if (ended && ahead.drained()) break;
            if (walked && !ended) {
                walker.join();
                ahead.walkEnded();
                ended = true;
                continue;
            }
            ready.await(std::chrono::milliseconds(100));  // an interrupt is seen soon too
            continue;
        }
        for (auto& r : reports) {
            if (interrupted) break;
            if (r.kind == scan::WalkReport::Kind::Unlisted) {
                statusLine(status, r.path + u": " + r.reason);
                listed = false;
                continue;
            }
            use(r.path, r.read ? security.accept(std::move(*r.read)) : security.readDacl(r.path));
        }
    }
    if (walker.joinable()) walker.join();
    return listed && !cancelled;
}

std::u16string rootForm(const std::u16string& path) {
    std::u16string p = common::isSmbPath(path) ? common::toUncForm(path) : path;
    const char16_t sep = common::isSmbPath(path) ? u'\\' : u'/';
    if (p.empty() || p.back() != sep) p.push_back(sep);
    return p;
}

std::u16string levelOr(const std::optional<std::uint32_t>& granted, std::u16string_view absent) {
    return granted ? access::effectiveLevelText(*granted) : std::u16string(absent);
}

// What the effective-access modes share: the directory, the servers, the folders.
struct Services {
    std::unique_ptr<platform::DirectoryConnection> connection = platform::makeDirectoryConnection();
    std::unique_ptr<platform::ServerSecurity> servers = platform::makeServerSecurity();
    std::unique_ptr<platform::FolderSecurity> folders = platform::makeFolderSecurity();
    access::AccessDirectory directory{
        *connection,
        access::baseDnOfDomain(directory::signedInDomain(platform::systemSignedInUser()))};
    access::EffectiveAccess effective{directory, *servers, *folders};
};

// The share of a folder, read once; a refusal is said once per share on stderr.
const platform::ShareSecurity* shareOf(Services& s, const std::u16string& folder,
                                       OutputChannel& status, bool& failed) {
    auto where = access::serverAndShareOf(folder);
    if (!where) return nullptr;
    static std::vector<std::u16string> told;
    const auto& share = s.effective.share(where->first, where->second);
    if (share.status != platform::ShareSecurity::Status::Ok) {
        failed = true;
        const std::u16string name = u"\\\\" + where->first + u"\\" + where->second;
        bool said = false;
        for (const auto& t : told) said = said || t == name;
        if (!said) {
            told.push_back(name);
            statusLine(status, name + u": " + std::u16string(access::kShareRefusedText) + u" (" +
                                   share.error + u")");
        }
    }
    return &share;
}

}  // namespace

int runEffective(const Options& options, OutputChannel& rows, OutputChannel& status,
                 const volatile sig_atomic_t& interrupted) {
    Table table(options, rows, status, kEffectiveCaptions, {0, 1, 2, 3, 4});
    if (int s = table.open(); s >= 0) return s;
    int exitStatus = kExitFinished;
    const auto logon = logonOfTyped(options.effective, status, exitStatus);
    if (!logon) return exitStatus;
    Services s;
    std::string error;
    auto person = s.directory.findPerson(*logon, error);
    if (!person) {
        statusLine(status, error.empty()
                               ? u"no person '" + *logon + u"' in the directory"
                               : u"the directory could not be asked: " + common::fromUtf8(error));
        return error.empty() ? kExitNoInput : kExitFinishedWithErrors;
    }
    auto token = s.effective.domainToken(*person, error);
    if (!token) {
        statusLine(status, u"the groups of " + person->logon + u" could not be read: " +
                               common::fromUtf8(error));
        return kExitFinishedWithErrors;
    }
    bool failed = false, cancelled = false;
    std::vector<std::u16string> roots;
    for (const auto& p : options.paths) roots.push_back(rootForm(p));
    // Depth 0 is no limit, as for a build.
    const int depth = options.depth == 0 ? 64 : options.depth;
    static const std::vector<std::u16string_view> names = {u"folder", u"account", u"network",
                                                           u"share", u"folder_level"};
    const bool walked = walkFolders(
        roots, depth, options, *s.folders, status, interrupted, cancelled,
        [&](const std::u16string& folder, platform::DaclRead read) {
            const platform::ShareSecurity* share = shareOf(s, folder, status, failed);
            auto sd = access::descriptorOf(read);
            if (!sd) {
                failed = true;
                table.write({folder, person->logon, std::u16string(scan::kErrorText),
                             std::u16string(scan::kErrorText), std::u16string(scan::kErrorText)},
                            names);
                return;
            }
            std::vector<platform::AccessEntry> entries = sd->dacl;
            if (share) entries.insert(entries.end(), share->entries.begin(), share->entries.end());
            const auto server = access::serverAndShareOf(folder);
            access::Token t =
                server ? s.effective.onServer(*token, server->first, entries) : *token;
            auto v = access::decide(t, share, *sd);
            table.write({folder, person->logon, levelOr(v.network, kUnknownText),
                         share ? levelOr(v.share, access::kShareRefusedText) : std::u16string(u"-"),
                         access::effectiveLevelText(v.folder)},
                        names, masksOf(v));
            table.flush();
        });
    if (cancelled) return table.cancel();
    failed = failed || !walked;
    if (options.verbose)
        statusLine(status, u"directory queries: " +
                               // the user list's search is one more
                               common::fromUtf8(std::to_string(s.directory.queries() + 1)));
    return table.finish(failed ? kExitFinishedWithErrors : kExitFinished);
}

int runWho(const Options& options, OutputChannel& rows, OutputChannel& status,
           const volatile sig_atomic_t& interrupted) {
    Table table(options, rows, status, kWhoCaptions, {0, 1, 2, 5});
    if (int s = table.open(); s >= 0) return s;
    Services s;
    bool failed = false;
    const std::u16string folder = rootForm(options.paths.front());
    const platform::ShareSecurity* share = shareOf(s, folder, status, failed);
    // The same answer as the window's "Кто имеет доступ…".
    const access::FolderAccess answer =
        access::whoHasAccess(s.effective, *s.folders, *s.servers, folder);
    if (!answer.read) {
        statusLine(status, folder + u": " + std::u16string(scan::kFolderAccessErrorText));
        return kExitFinishedWithErrors;
    }
    for (const auto& problem : answer.problems) {
        failed = true;
        if (problem.kind == access::FolderAccess::Problem::Kind::Members)
            statusLine(status, problem.text);
    }
    static const std::vector<std::u16string_view> names = {u"folder", u"account",      u"network",
                                                           u"share",  u"folder_level", u"entries"};
    // Groups named as a whole come first, with what any member gets through them.
    for (const auto& p : answer.people) {
        if (interrupted) return table.cancel();
        const access::Verdict& v = p.verdict;
        table.write({folder, p.wholeGroup ? p.account + u" (группа целиком)" : p.account,
                     levelOr(v.network, kUnknownText),
                     share ? levelOr(v.share, access::kShareRefusedText) : std::u16string(u"-"),
                     access::effectiveLevelText(v.folder), p.entries},
                    names, masksOf(v));
    }
    if (options.verbose)
        statusLine(status, u"directory queries: " +
                               common::fromUtf8(std::to_string(s.directory.queries())));
    return table.finish(failed ? kExitFinishedWithErrors : kExitFinished);
}

bool writeSharePermissions(const std::vector<std::u16string>& shares, OutputChannel& rows,
                           OutputChannel& status) {
    auto servers = platform::makeServerSecurity();
    auto folders = platform::makeFolderSecurity();
    bool all = true;
    for (const auto& entry : shares) {
        auto where = access::serverAndShareOf(entry + u"\\");
        if (!where) continue;
        auto share = servers->readShare(where->first, where->second);
        std::string line;
        if (share.status != platform::ShareSecurity::Status::Ok) {
            all = false;
            appendTsvRow(line, {entry, std::u16string(access::kShareRefusedText)});
            rows.append(line);
            statusLine(status, entry + u": " + std::u16string(access::kShareRefusedText) + u" (" +
                                   share.error + u")");
            continue;
        }
        if (!share.daclPresent) {
            appendTsvRow(line, {entry, u"Все", u"Разрешено", u"Полный доступ"});
        }
        for (const auto& e : share.entries) {
            std::u16string who = scan::SidToStr(e.sid);
            if (auto name = folders->lookupAccount(where->first, e.sid))
                who = name->domain.empty() ? name->name : name->domain + u"\\" + name->name;
            appendTsvRow(
                line, {entry, who, scan::accessTypeText(e.type), access::shareRightsText(e.mask)});
        }
        rows.append(line);
        rows.flush();
    }
    return all;
}

}  // namespace vellora::cli
