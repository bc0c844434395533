// DCE/RPC over our SMB2 connection: a named pipe on IPC$, bound to one interface, and calls made
// as one transceive each (a request out, its answer back, one round trip). An answer longer than
// what one transceive brings back, or sent in several fragments, is read on from the pipe and
// joined.
#include <iterator>

#include "platform/posix/smb2_connection.h"
#include "platform/posix/smb2_ndr.h"
#include "platform/posix/smb2_wire.h"

namespace vellora::platform::posix::smb2 {
namespace {

constexpr std::uint32_t kPipeTransceive = 0x0011C017;
// The most an answer's stubs may add up to: far beyond any look-up or share list we make.
constexpr std::size_t kRpcAnswerLimit = std::size_t{4} << 20;
constexpr std::uint8_t kFirstFragment = 0x01, kLastFragment = 0x02;

std::vector<std::uint8_t> rpcHeader(std::uint8_t type, std::uint32_t callId) {
    return {5,
            0,
            type,
            0x03 /* first and last fragment */,
            0x10,
            0,
            0,
            0 /* little-endian */,
            0,
            0 /* length, set later */,
            0,
            0,
            static_cast<std::uint8_t>(callId),
            static_cast<std::uint8_t>(callId >> 8),
            static_cast<std::uint8_t>(callId >> 16),
            static_cast<std::uint8_t>(callId >> 24)};
}

}  // namespace

Connection::Pipe* Connection::pipe(const std::u16string& name,
                                   const std::uint8_t (&interfaceId)[16], std::uint32_t version) {
    Pipe& p = pipes_[name];
    if (p.tried) return p.open ? &p : nullptr;
    p.tried = true;
    if (!ipcTried_) {
        // Tried again later when refused for a reason that can pass.
        bool answered = false;
        ipcTree_ = connectTree(u"IPC$", {2}, answered);
        ipcTried_ = answered;
    }
    if (!ipcTree_) return nullptr;
    constexpr std::uint32_t kPipeAccess = 0x0002019F;  // read, write, attributes, control
    auto opened = exchange({Part{kCreate, createBody(name, kPipeAccess, 0, 3)}}, *ipcTree_);
    if (!opened || opened->front().status != kStatusSuccess ||
        opened->front().message.size() < kHeader + 88)
        return nullptr;
    p.persistent = get64(opened->front().message.data() + kHeader + 64);
    p.volatileId = get64(opened->front().message.data() + kHeader + 72);

    std::vector<std::uint8_t> bind;
    put16(bind, kRpcFragment);  // largest fragment sent
    put16(bind, kRpcFragment);  // and taken
    put32(bind, 0);             // a new association
    bind.push_back(1);          // one presentation context
    bind.push_back(0);
    put16(bind, 0);
    put16(bind, 0);     // its id
    bind.push_back(1);  // one transfer syntax
    bind.push_back(0);
    bind.insert(bind.end(), std::begin(interfaceId), std::end(interfaceId));
    put32(bind, version);
    bind.insert(bind.end(), std::begin(kNdrSyntax), std::end(kNdrSyntax));
    put32(bind, 2);
    std::uint32_t fault = 0;
    auto ack = call(p, kRpcBind, 0, bind, fault);
    if (!ack || ack->size() < 10) return nullptr;
    // Largest fragments, association, the secondary address (length and text), aligned to 4,
    // then the results: the first must accept the context.
    std::size_t at = 8;
    const std::size_t addressLength = get16(ack->data() + at);
    at += 2 + addressLength;
    at = (at + 3) / 4 * 4;
    if (ack->size() < at + 8 || (*ack)[at] < 1 || get16(ack->data() + at + 4) != 0) return nullptr;
    p.open = true;
    return &p;
}

std::optional<std::vector<std::uint8_t>> Connection::call(Pipe& pipe, std::uint8_t type,
                                                          std::uint16_t opnum,
                                                          const std::vector<std::uint8_t>& stub,
                                                          std::uint32_t& fault) {
    fault = 0;
    if (!ipcTree_) return std::nullopt;
    const std::uint32_t id = ++callId_;
    std::vector<std::uint8_t> pdu = rpcHeader(type, id);
    if (type == kRpcRequest) {
        put32(pdu, static_cast<std::uint32_t>(stub.size()));  // allocation hint
        put16(pdu, 0);                                        // context
        put16(pdu, opnum);
    }
    pdu.insert(pdu.end(), stub.begin(), stub.end());
    if (pdu.size() > kRpcFragment) return std::nullopt;
    set16(pdu.data() + 8, static_cast<std::uint16_t>(pdu.size()));

    std::vector<std::uint8_t> b;
    put16(b, 57);
    put16(b, 0);
    put32(b, kPipeTransceive);
    put64(b, pipe.persistent);
    put64(b, pipe.volatileId);
    put32(b, static_cast<std::uint32_t>(kHeader + 56));
    put32(b, static_cast<std::uint32_t>(pdu.size()));
    put32(b, 0);  // no input back
    put32(b, 0);
    put32(b, 0);
    put32(b, kOutputBuffer);
    put32(b, 1);  // a file system control
    put32(b, 0);
    b.insert(b.end(), pdu.begin(), pdu.end());
    auto answers = exchange({Part{kIoctl, std::move(b)}}, *ipcTree_);
    if (!answers) return std::nullopt;
    const Answer& a = answers->front();
    // More of the answer than one transceive brings back comes as STATUS_BUFFER_OVERFLOW, and
    // is read on from the pipe.
    if ((a.status != kStatusSuccess && a.status != kStatusBufferOverflow) ||
        a.message.size() < kHeader + 48)
        return std::nullopt;
    const std::size_t offset = get32(a.message.data() + kHeader + 32);
    const std::size_t length = get32(a.message.data() + kHeader + 36);
    if (length != 0 &&
        (offset < kHeader || offset > a.message.size() || length > a.message.size() - offset))
        return std::nullopt;
    std::vector<std::uint8_t> bytes(
        a.message.begin() + static_cast<std::ptrdiff_t>(offset),
        a.message.begin() + static_cast<std::ptrdiff_t>(offset + length));
    auto have = [&](std::size_t at, std::size_t n) REQUIRES(rpcMutex_) {
        while (bytes.size() - at < n) {
            auto more = readPipe(pipe);
            if (!more || more->empty() || bytes.size() + more->size() > kRpcAnswerLimit)
                return false;
            bytes.insert(bytes.end(), more->begin(), more->end());
        }
        return true;
    };
    std::vector<std::uint8_t> joined;
    for (std::size_t at = 0, fragment = 0;; ++fragment) {
        if (!have(at, 16)) return std::nullopt;
        const std::size_t fragmentLength = get16(bytes.data() + at + 8);
        if (fragmentLength < 16 || !have(at, fragmentLength)) return std::nullopt;
        const std::uint8_t* p = bytes.data() + at;
        const std::uint8_t answerType = p[2];
        const bool first = (p[3] & kFirstFragment) != 0, last = (p[3] & kLastFragment) != 0;
        if (p[0] != 5 || p[4] != 0x10 || get16(p + 10) != 0 || get32(p + 12) != id ||
            first != (fragment == 0))
            return std::nullopt;
        at += fragmentLength;
        if (type == kRpcBind) {
            if (answerType != kRpcBindAck || !last || at != bytes.size()) return std::nullopt;
            return std::vector<std::uint8_t>(p + 16, p + fragmentLength);
        }
        if (answerType == kRpcFault) {
            fault = fragmentLength >= 28 ? get32(p + 24) : 1;
            return std::nullopt;
        }
        if (answerType != kRpcResponse || fragmentLength < 24) return std::nullopt;
        joined.insert(joined.end(), p + 24, p + fragmentLength);
        if (last) {
            // Nothing may follow the last fragment: the pipe would be out of step.
            if (at != bytes.size()) return std::nullopt;
            return joined;
        }
    }
}

std::optional<std::vector<std::uint8_t>> Connection::readPipe(const Pipe& pipe) {
    std::vector<std::uint8_t> b;
    put16(b, 49);
    b.push_back(0x50);  // data offset asked for: right after the answer's fixed part
    b.push_back(0);
    put32(b, kOutputBuffer);
    put64(b, 0);  // offset: none on a pipe
    put64(b, pipe.persistent);
    put64(b, pipe.volatileId);
    put32(b, 0);  // minimum
    put32(b, 0);  // channel
    put32(b, 0);  // remaining
    put16(b, 0);
    put16(b, 0);
    b.push_back(0);
    auto answers = exchange({Part{kRead, std::move(b)}}, *ipcTree_);
    if (!answers) return std::nullopt;
    const Answer& a = answers->front();
    if ((a.status != kStatusSuccess && a.status != kStatusBufferOverflow) ||
        a.message.size() < kHeader + 16 || get16(a.message.data() + kHeader) != 17)
        return std::nullopt;
    const std::size_t offset = a.message[kHeader + 2];
    const std::size_t length = get32(a.message.data() + kHeader + 4);
    if (offset < kHeader || offset > a.message.size() || length > a.message.size() - offset)
        return std::nullopt;
    return std::vector<std::uint8_t>(
        a.message.begin() + static_cast<std::ptrdiff_t>(offset),
        a.message.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

}  // namespace vellora::platform::posix::smb2
