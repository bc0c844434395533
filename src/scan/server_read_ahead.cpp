#include "scan/server_read_ahead.h"

#include <algorithm>
#include <exception>

#include "common/path_text.h"
#include "scan/build_controller.h"
#include "scan/listing_prefetch.h"

namespace vellora::scan {
namespace {

std::u16string withSeparator(std::u16string_view path) {
    std::u16string p(path);
    if (p.empty() || (p.back() != u'\\' && p.back() != u'/')) p.push_back(common::separatorOf(p));
    return p;
}

bool isDotOrDotDot(const std::u16string& name) {
    return name == u"." || name == u"..";
}

// The subfolders the walk enters and reports: hidden and system folders are neither.
bool walkedSubfolder(const platform::FindData& e) {
    using namespace platform::attr;
    return (e.attributes & kDirectory) && !(e.attributes & (kHidden | kSystem)) &&
           !isDotOrDotDot(e.name);
}

}  // namespace

ServerReadAheadSettings defaultServerReadAhead() {
    ServerReadAheadSettings s;
    // Measured over the test domain's servers with latencies of 1 to 5 ms each way
    // (bench_servers): 16 readers keep a few servers busy at once besides the one whose rows are
    // being made, 4 reads in flight each.
    s.readers = 16;
    s.perServer = 4;
    s.folders = 4096;
    return s;
}

struct ServerReadAhead::Item {
    enum class State { Pending, Reading, Done };
    Kind kind = Kind::Descriptor;
    std::u16string path;  // ends in its separator; fixed once made (read without the lock)
    std::size_t root = 0;
    int level = 1;          // the root is level 1
    bool rootItem = false;  // the root's own descriptor, which the build reads before any walk
    State state = State::Pending;
    bool dropped = false;  // no longer wanted; a read under way is thrown away
    std::optional<platform::FolderRead> read;
    std::unique_ptr<platform::DirectoryListing> listing;
    std::u16string error;
};

class ServerReadAhead::Security final : public platform::FolderSecurity {
  public:
    Security(ServerReadAhead& owner, platform::FolderSecurity& inner)
        : owner_(owner), inner_(inner) {}
    platform::DaclRead readDacl(std::u16string_view path) override {
        if (auto read = owner_.takeDescriptor(path)) return inner_.accept(std::move(*read));
        return inner_.readDacl(path);
    }
    bool readsAhead(std::u16string_view path) const override {
        // Over several servers this object's readers read every share folder ahead: the walk's
        // own readers, each with connections of its own to every share it reads, would only add
        // connections (made one at a time) to the server whose rows are being made.
        if (owner_.readsEveryShare_.load(std::memory_order_relaxed) && common::isSmbPath(path))
            return false;
        return inner_.readsAhead(path);
    }
    std::optional<platform::DaclRead> readListed(const platform::DirectoryListing& l) override {
        return inner_.readListed(l);
    }
    platform::FolderRead readAhead(std::u16string_view path) override {
        if (auto read = owner_.takeDescriptor(path)) return std::move(*read);
        return inner_.readAhead(path);
    }
    platform::DaclRead accept(platform::FolderRead read) override {
        return inner_.accept(std::move(read));
    }
    std::optional<platform::AccountName> lookupAccount(std::u16string_view server,
                                                       const common::Sid& sid) override {
        return inner_.lookupAccount(server, sid);
    }
    void beginBuild() override { inner_.beginBuild(); }

  private:
    ServerReadAhead& owner_;
    platform::FolderSecurity& inner_;
};

class ServerReadAhead::Listings final : public platform::FileSystem {
  public:
    Listings(ServerReadAhead& owner, const platform::FileSystem& inner)
        : owner_(owner), inner_(inner) {}
    std::unique_ptr<platform::DirectoryListing> openListing(std::u16string_view folder,
                                                            std::u16string* error) const override {
        std::unique_ptr<platform::DirectoryListing> listing;
        if (common::isSmbPath(folder) && owner_.takeListing(folder, listing, error)) return listing;
        return inner_.openListing(folder, error);
    }
    std::optional<std::u16string> fullPath(std::u16string_view path) const override {
        return inner_.fullPath(path);
    }
    std::unique_ptr<platform::InputFile> openForReading(std::u16string_view path) const override {
        return inner_.openForReading(path);
    }

  private:
    ServerReadAhead& owner_;
    const platform::FileSystem& inner_;
};

ServerReadAhead::ServerReadAhead(platform::FolderSecurity& security,
                                 const platform::FileSystem& fileSystem,
                                 ServerReadAheadSettings settings)
    : inner_(security),
      innerFiles_(fileSystem),
      settings_([&] {
          settings.perServer = std::max(1u, settings.perServer);
          settings.folders = std::max<std::size_t>(1, settings.folders);
          return settings;
      }()),
      security_(std::make_unique<Security>(*this, security)),
      listings_(std::make_unique<Listings>(*this, fileSystem)) {}

ServerReadAhead::~ServerReadAhead() {
    std::vector<std::thread> workers;
    {
        common::MutexLock lock(mutex_);
        quit_ = true;
        clear();
        workers.swap(workers_);
    }
    work_.notify_all();
    done_.notify_all();
    // A reader waits for its server at most the SMB time-out.
    for (auto& t : workers) t.join();
}

platform::FolderSecurity& ServerReadAhead::security() {
    return *security_;
}

const platform::FileSystem& ServerReadAhead::fileSystem() const {
    return *listings_;
}

void ServerReadAhead::begin(const std::vector<std::u16string>& roots, int depth) {
    {
        common::MutexLock lock(mutex_);
        clear();
        figures_ = {};
        if (settings_.readers == 0 || quit_) return;
        depth_ = depth;
        std::map<std::u16string, std::size_t> serverIndex;
        for (const auto& target : roots) {
            Root& root = roots_.emplace_back();
            // Only share folders wait for a server; a local folder costs what a hand-off would.
            if (!common::isSmbPath(target) || !inner_.readsAhead(target)) continue;
            std::u16string server = serverOfFolder(target);
            for (auto& c : server)
                if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            auto [it, added] = serverIndex.emplace(server, servers_.size());
            if (added) servers_.push_back(Server{std::move(server), 0, {}});
            root.server = it->second;
            // Named for reading when a reader comes to it with room in the cap.
            root.path = withSeparator(target);
        }
        readsEveryShare_ = servers_.size() > 1;
        // Started with the first build and kept: each reader keeps its connections.
        while (workers_.size() < settings_.readers) {
            const auto id = static_cast<unsigned>(workers_.size());
            idle_.push_back(false);
            workers_.emplace_back([this, id] { workerMain(id); });
        }
    }
    work_.notify_all();
}

void ServerReadAhead::stop() {
    {
        common::MutexLock lock(mutex_);
        clear();
    }
    done_.notify_all();
}

ServerReadAhead::Figures ServerReadAhead::figures() const {
    common::MutexLock lock(mutex_);
    return figures_;
}

void ServerReadAhead::clear() {
    ++generation_;
    readsEveryShare_ = false;
    for (auto& [key, item] : items_) item->dropped = true;
    items_.clear();
    roots_.clear();
    swept_ = {};
    servers_.clear();
}

void ServerReadAhead::add(std::deque<ItemPtr>& into, std::deque<ItemPtr>::iterator at, Kind kind,
                          std::u16string path, std::size_t root, int level) {
    Key key{kind, path};
    // A folder named twice (a share listed twice): the build reads the second one itself.
    if (items_.count(key)) return;
    auto item = std::make_shared<Item>();
    item->kind = kind;
    item->path = std::move(path);
    item->root = root;
    item->level = level;
    items_.emplace(std::move(key), item);
    into.insert(at, std::move(item));
    figures_.heldPeak = std::max(figures_.heldPeak, items_.size());
}

void ServerReadAhead::drop(const ItemPtr& item) {
    item->dropped = true;
    auto it = items_.find(Key{item->kind, item->path});
    if (it != items_.end() && it->second == item) items_.erase(it);
}

ServerReadAhead::ItemPtr ServerReadAhead::pickFrom(std::size_t index, bool rootOnly) {
    Root& root = roots_[index];
    const bool room = items_.size() < settings_.folders;
    if (!root.planned) {
        if (root.path.empty() || !room) return nullptr;
        root.planned = true;
        add(root.pending, root.pending.end(), Kind::Descriptor, root.path, index, 1);
        if (!root.pending.empty()) root.pending.back()->rootItem = true;
        add(root.pending, root.pending.end(), Kind::Listing, root.path, index, 1);
    }
    while (!root.pending.empty() && root.pending.front()->dropped) root.pending.pop_front();
    // A listing adds folders to the plan: it waits for room. A descriptor only reads one that is
    // named already.
    for (auto it = root.pending.begin(); it != root.pending.end(); ++it) {
        const ItemPtr& item = *it;
        if (item->dropped || item->state != Item::State::Pending) continue;
        if (rootOnly && !item->rootItem) return nullptr;
        if (item->kind == Kind::Listing && !room) continue;
        ItemPtr picked = item;
        root.pending.erase(it);
        return picked;
    }
    return nullptr;
}

bool ServerReadAhead::mayServe(const Server& server, unsigned id) const {
    if (server.inFlight >= settings_.perServer) return false;
    if (std::find(server.readers.begin(), server.readers.end(), id) != server.readers.end())
        return true;
    // A server whose readers are all busy (with it, or held by another server that does not
    // answer) takes this one on.
    return std::none_of(server.readers.begin(), server.readers.end(),
                        [&](unsigned r) REQUIRES(mutex_) { return idle_[r]; });
}

ServerReadAhead::ItemPtr ServerReadAhead::pick(unsigned id) {
    auto open = [&](const Root& root) REQUIRES(mutex_) {
        return (!root.planned || !root.pending.empty()) && !root.path.empty() &&
               mayServe(servers_[root.server], id);
    };
    // A thread's connection is to one share: the shares this reader reads from already come
    // first, then shares nobody reads from yet (someone has to connect to them), and only then
    // shares other readers have connected to already.
    enum Tie { Own, Unread, Other };
    auto tie = [&](const Root& root) REQUIRES(mutex_) {
        if (std::find(root.readers.begin(), root.readers.end(), id) != root.readers.end())
            return Own;
        return root.readers.empty() ? Unread : Other;
    };
    // The roots' own descriptors first (the build reads every root before it walks any), then
    // the walks, the roots in list order.
    for (const bool rootOnly : {true, false})
        for (const Tie pass : {Own, Unread, Other})
            for (std::size_t r = 0; r < roots_.size(); ++r) {
                Root& root = roots_[r];
                if (root.path.empty() || tie(root) != pass || !open(root)) continue;
                if (auto item = pickFrom(r, rootOnly)) {
                    if (pass != Own) root.readers.push_back(id);
                    auto& ofServer = servers_[root.server].readers;
                    if (std::find(ofServer.begin(), ofServer.end(), id) == ofServer.end())
                        ofServer.push_back(id);
                    return item;
                }
            }
    return nullptr;
}

void ServerReadAhead::workerMain(unsigned id) {
    common::MutexLock lock(mutex_);
    while (!quit_) {
        const std::uint64_t generation = generation_.load();
        ItemPtr item = pick(id);
        if (!item) {
            idle_[id] = true;
            work_.wait(mutex_);
            idle_[id] = false;
            continue;
        }
        item->state = Item::State::Reading;
        const std::size_t server = roots_[item->root].server;
        ++servers_[server].inFlight;
        // Only this reader touches the item's results until it is marked done.
        const bool read = lock.whileUnlocked([&] { return readItem(*item); });
        if (!read) drop(item);
        finish(item, generation);
    }
}

bool ServerReadAhead::readItem(Item& item) {
    try {
        if (item.kind == Kind::Descriptor)
            item.read = inner_.readAhead(item.path);
        else
            item.listing = readWholeListing(innerFiles_, item.path, item.error);
        return true;
    } catch (const std::exception&) {
        // The build reads it itself, and meets the failure where it would have.
        item.read.reset();
        item.listing.reset();
        return false;
    }
}

void ServerReadAhead::finish(const ItemPtr& item, std::uint64_t generation) {
    if (generation != generation_.load()) {
        // Read for a build that has ended: its plan is gone with it.
        item->dropped = true;
        item->read.reset();
        item->listing.reset();
        done_.notify_all();
        return;
    }
    --servers_[roots_[item->root].server].inFlight;
    ++figures_.reads;
    if (!item->dropped) {
        item->state = Item::State::Done;
        if (item->kind == Kind::Listing && item->listing) expand(*item);
    }
    done_.notify_all();
    work_.notify_all();
}

void ServerReadAhead::expand(const Item& listing) {
    // The walk reports a listed folder's subfolders, and enters them above its depth.
    std::vector<std::u16string> names;
    platform::FindData e;
    listing.listing->rewind();
    while (listing.listing->next(e))
        if (walkedSubfolder(e)) names.push_back(e.name);
    listing.listing->rewind();
    if (names.empty()) return;
    const bool enter = depth_ == 0 || listing.level < depth_;
    const char16_t sep = common::separatorOf(listing.path);
    Root& root = roots_[listing.root];
    // Their descriptors first (the build reads them before it goes down), then their listings,
    // all before the rest of the plan: the walk goes down before it goes on.
    std::deque<ItemPtr> plan;
    for (const auto& name : names) {
        std::u16string path = listing.path + name;
        path.push_back(sep);
        add(plan, plan.end(), Kind::Descriptor, path, listing.root, listing.level + 1);
    }
    if (enter)
        for (const auto& name : names) {
            std::u16string path = listing.path + name;
            path.push_back(sep);
            add(plan, plan.end(), Kind::Listing, std::move(path), listing.root, listing.level + 1);
        }
    root.pending.insert(root.pending.begin(), std::make_move_iterator(plan.begin()),
                        std::make_move_iterator(plan.end()));
}

void ServerReadAhead::dropBefore(Kind kind, std::size_t root, bool rootDescriptor) {
    // The build goes through the roots in order: what it has gone past it will not take. Swept
    // once per root the build reaches, not per folder.
    std::size_t& swept = swept_[rootDescriptor ? 0 : kind == Kind::Descriptor ? 1 : 2];
    if (root <= swept) return;
    swept = root;
    for (auto it = items_.begin(); it != items_.end();) {
        const Item& item = *it->second;
        if (item.kind == kind && item.rootItem == rootDescriptor && item.root < root) {
            it->second->dropped = true;
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
}

ServerReadAhead::ItemPtr ServerReadAhead::takeItem(Kind kind, std::u16string_view path) {
    common::MutexLock lock(mutex_);
    if (items_.empty()) return nullptr;
    auto it = items_.find(Key{kind, withSeparator(path)});
    if (it == items_.end()) return nullptr;
    ItemPtr item = it->second;
    if (item->state == Item::State::Pending && !readsEveryShare_.load()) {
        // Not begun, on a build of one server, whose walk has readers of its own: reading it
        // here costs no more than waiting for a reader would.
        drop(item);
        return nullptr;
    }
    if (item->state == Item::State::Pending) {
        // Not begun, over several servers, where the walk leaves share folders to these readers:
        // the build reads it here, as a reader would, so that a listing still names the folders
        // below it for the readers.
        const std::uint64_t generation = generation_.load();
        item->state = Item::State::Reading;
        ++servers_[roots_[item->root].server].inFlight;
        const bool read = lock.whileUnlocked([&] { return readItem(*item); });
        if (!read) drop(item);
        finish(item, generation);
        if (item->state != Item::State::Done || item->dropped) return nullptr;
    } else if (item->state == Item::State::Reading) {
        const std::uint64_t generation = generation_.load();
        done_.wait(mutex_, [&]() REQUIRES(mutex_) {
            return item->state == Item::State::Done || item->dropped ||
                   generation != generation_.load();
        });
        if (item->state != Item::State::Done || item->dropped) return nullptr;
    }
    drop(item);
    ++figures_.taken;
    const bool rootItem = item->rootItem;
    const std::size_t root = item->root;
    if (root > 0) dropBefore(kind, root, rootItem);
    lock.unlock();
    work_.notify_all();  // room
    return item;
}

std::optional<platform::FolderRead> ServerReadAhead::takeDescriptor(std::u16string_view path) {
    if (!common::isSmbPath(path)) return std::nullopt;
    ItemPtr item = takeItem(Kind::Descriptor, path);
    if (!item || !item->read) return std::nullopt;
    return std::move(item->read);
}

bool ServerReadAhead::takeListing(std::u16string_view folder,
                                  std::unique_ptr<platform::DirectoryListing>& out,
                                  std::u16string* error) {
    ItemPtr item = takeItem(Kind::Listing, folder);
    if (!item) return false;
    out = std::move(item->listing);
    if (!out && error) *error = item->error;
    return true;
}

}  // namespace vellora::scan
