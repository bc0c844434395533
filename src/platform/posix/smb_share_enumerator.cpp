#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "common/utf.h"
#include "platform/posix/error_text.h"
#include "platform/posix/smb_compound_reads.h"
#include "platform/posix/smb_context.h"
#include "platform/share_enumerator.h"

namespace vellora::platform {
namespace {

// The name this computer answers to, for the empty server name.
std::string thisComputer() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
    return "localhost";
}

// The reason to show when a server's name has no address: libsmbclient reports that as a refused
// connection, which sends the administrator looking for a firewall instead of a typing error.
// Empty when the name resolves (the failure was something else).
std::u16string unresolvedName(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (found) freeaddrinfo(found);
    if (rc == 0 || rc == EAI_MEMORY || rc == EAI_SYSTEM) return {};
    return u"Server name does not resolve (" + common::fromUtf8(gai_strerror(rc)) + u")";
}

std::uint32_t shareType(unsigned int smbcType) {
    switch (smbcType) {
        case SMBC_PRINTER_SHARE:
            return 1;
        case SMBC_COMMS_SHARE:
            return 2;
        case SMBC_IPC_SHARE:
            return 3;
        default:
            return 0;
    }
}

// The share listing of smb://server/ through libsmbclient, with the signed-in user's Kerberos
// ticket and the context's time-out (a server that accepts the connection and never answers ends
// the call after it).
class SmbShareEnumerator final : public ShareEnumerator {
  public:
    ShareListing enumerate(std::u16string_view server) const override {
        ShareListing result;
        std::u16string name(server);
        // A name written \\server is the server.
        while (!name.empty() && name.front() == u'\\') name.erase(0, 1);
        if (name.find_first_of(u"\\/") != std::u16string::npos) {
            // Not a server name: smb://server/share/ would list a folder's content instead.
            result.error = posix::errorText(EINVAL);
            return result;
        }
        if (name.empty()) name = common::fromUtf8(thisComputer());
        // One round trip over a connection of our own where it can; the library otherwise.
        std::u16string ended;
        if (auto shares = posix::compoundShares(name, ended)) {
            result.shares = std::move(*shares);
            result.status = ShareListing::Status::Ok;
            return result;
        }
        if (!ended.empty()) {
            result.error = std::move(ended);
            return result;
        }
        posix::SmbCall call;
        SMBCCTX* ctx = call.context();
        if (!ctx) {
            result.status = ShareListing::Status::ClientUnavailable;
            result.error = posix::errorText(ENOSYS);
            return result;
        }
        const std::string url = posix::smbUrl(u"\\\\" + name) + "/";

        SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
        if (!dir) {
            const int error = errno;
            result.error = unresolvedName(common::toUtf8(name));
            if (result.error.empty()) result.error = posix::errorText(error != 0 ? error : EIO);
            return result;
        }
        auto readdir = smbc_getFunctionReaddir(ctx);
        while (const struct smbc_dirent* e = readdir(ctx, dir)) {
            if (e->smbc_type != SMBC_FILE_SHARE && e->smbc_type != SMBC_PRINTER_SHARE &&
                e->smbc_type != SMBC_COMMS_SHARE && e->smbc_type != SMBC_IPC_SHARE)
                continue;
            ShareInfo share;
            share.name = common::fromUtf8(e->name);
            share.type = shareType(e->smbc_type);
            if (e->comment) share.remark = common::fromUtf8(e->comment);
            result.shares.push_back(std::move(share));
        }
        smbc_getFunctionClosedir(ctx)(ctx, dir);
        result.status = ShareListing::Status::Ok;
        return result;
    }
};

}  // namespace

std::shared_ptr<const ShareEnumerator> systemShareEnumerator() {
    static const auto instance = std::make_shared<const SmbShareEnumerator>();
    return instance;
}

}  // namespace vellora::platform
