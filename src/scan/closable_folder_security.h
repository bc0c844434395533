#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/folder_security.h"

namespace vellora::scan {

// A build's folder security that a window shuts when it closes: from then on no folder is read
// and no account is looked up, so a walk still handing folders over ends at once. Until then
// every call goes to the backend's security.
class ClosableFolderSecurity : public platform::FolderSecurity {
  public:
    explicit ClosableFolderSecurity(std::shared_ptr<platform::FolderSecurity> inner)
        : inner_(std::move(inner)) {}

    void close() { closed_ = true; }
    bool closed() const { return closed_; }

    platform::DaclRead readDacl(std::u16string_view path) override {
        if (closed_) return {};
        return inner_->readDacl(path);
    }
    // On the walk's thread, as readAhead on the readers' threads.
    std::optional<platform::DaclRead> readListed(
        const platform::DirectoryListing& listing) override {
        if (closed_) return platform::DaclRead{};
        return inner_->readListed(listing);
    }
    bool readsAhead(std::u16string_view path) const override { return inner_->readsAhead(path); }
    platform::FolderRead readAhead(std::u16string_view path) override {
        if (closed_) return {};
        return inner_->readAhead(path);
    }
    platform::DaclRead accept(platform::FolderRead read) override {
        if (closed_) return {};
        return inner_->accept(std::move(read));
    }
    std::optional<platform::AccountName> lookupAccount(std::u16string_view server,
                                                       const common::Sid& sid) override {
        if (closed_) return std::nullopt;
        return inner_->lookupAccount(server, sid);
    }
    void beginBuild() override { inner_->beginBuild(); }

  protected:
    // Shared, so that a read still running on another thread after the window has gone keeps it.
    const std::shared_ptr<platform::FolderSecurity>& inner() const { return inner_; }

  private:
    std::shared_ptr<platform::FolderSecurity> inner_;
    std::atomic<bool> closed_{false};  // read by the walk's threads too
};

}  // namespace vellora::scan
