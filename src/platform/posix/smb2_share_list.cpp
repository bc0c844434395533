// A server's shares over our SMB2 connection: srvsvc NetShareEnumAll at level 1 over the
// \srvsvc pipe (smb2_rpc.cpp), the call libsmbclient makes for smb://server/, one round trip once
// the pipe is open. A server that answers in more than one fragment is left to the library.
#include "platform/posix/smb2_connection.h"
#include "platform/posix/smb2_ndr.h"
#include "platform/posix/smb2_wire.h"

namespace vellora::platform::posix::smb2 {
namespace {

// 4b324fc8-1670-01d3-1278-5a47bf6ee188, version 3.0.
constexpr std::uint8_t kSrvsvcInterface[16] = {0xc8, 0x4f, 0x32, 0x4b, 0x70, 0x16, 0xd3, 0x01,
                                               0x12, 0x78, 0x5a, 0x47, 0xbf, 0x6e, 0xe1, 0x88};
constexpr std::uint16_t kShareEnumAll = 15;

}  // namespace

std::optional<std::vector<Connection::Share>> parseShareEnumAnswer(const std::uint8_t* data,
                                                                   std::size_t size) {
    NdrReader r(data, size);
    std::uint32_t level = 0, arm = 0, ctrRef = 0;
    if (!r.u32(level) || !r.u32(arm) || level != 1 || arm != 1 || !r.u32(ctrRef))
        return std::nullopt;
    std::vector<Connection::Share> shares;
    if (ctrRef != 0) {
        std::uint32_t count = 0, arrayRef = 0;
        if (!r.u32(count) || !r.u32(arrayRef) || count > 65536 || (arrayRef == 0 && count != 0))
            return std::nullopt;
        if (arrayRef != 0) {
            std::uint32_t conformance = 0;
            if (!r.u32(conformance) || conformance != count) return std::nullopt;
            struct Item {
                std::uint32_t name = 0, type = 0, remark = 0;
            };
            std::vector<Item> items(count);
            for (auto& i : items)
                if (!r.u32(i.name) || !r.u32(i.type) || !r.u32(i.remark)) return std::nullopt;
            for (const auto& i : items) {
                Connection::Share s;
                s.type = i.type;
                // A share without a name is no share.
                if (i.name == 0 || !r.text(s.name)) return std::nullopt;
                if (i.remark != 0 && !r.text(s.remark)) return std::nullopt;
                shares.push_back(std::move(s));
            }
        }
    }
    std::uint32_t total = 0, resumeRef = 0, resume = 0, result = 0;
    if (!r.u32(total) || !r.u32(resumeRef)) return std::nullopt;
    if (resumeRef != 0 && !r.u32(resume)) return std::nullopt;
    if (!r.u32(result) || result != 0) return std::nullopt;  // anything but success: the library
    return shares;
}

Outcome Connection::listShares(std::vector<Share>& shares) {
    common::MutexLock rpc(rpcMutex_);
    shares.clear();
    Pipe* srvsvc = pipe(u"srvsvc", kSrvsvcInterface, 3);
    if (!srvsvc) return broken() ? Outcome{} : Outcome{true, kStatusNotSupported};
    std::vector<std::uint8_t> stub;
    put32(stub, 0x00020000);  // the server's name
    std::u16string unc = u"\\\\";
    unc.append(host_.begin(), host_.end());
    putNdrText(stub, unc);
    put32(stub, 1);           // level 1
    put32(stub, 1);           // its arm
    put32(stub, 0x00020004);  // an empty container
    put32(stub, 0);
    put32(stub, 0);
    put32(stub, 0xFFFFFFFF);  // as much as the server will send
    put32(stub, 0x00020008);  // resume from the start
    put32(stub, 0);
    std::uint32_t fault = 0;
    auto answer = call(*srvsvc, kRpcRequest, kShareEnumAll, stub, fault);
    if (!answer) return broken() ? Outcome{} : Outcome{true, fault ? fault : kStatusNotSupported};
    auto parsed = parseShareEnumAnswer(answer->data(), answer->size());
    if (!parsed) return {true, kStatusNotSupported};
    shares = std::move(*parsed);
    return {true, kStatusSuccess};
}

}  // namespace vellora::platform::posix::smb2
