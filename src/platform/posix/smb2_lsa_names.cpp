// Account names from the server's own look-up (LSA) over our SMB2 connection: the \lsarpc pipe
// on IPC$, one DCE/RPC bind and policy handle per connection, then one round trip per look-up of
// any number of SIDs. libsmbclient makes a connection of its own to IPC$ for this (a session
// set-up and a ticket request under its connection lock) and looks one SID up per call.
#include <algorithm>

#include "platform/posix/smb2_connection.h"
#include "platform/posix/smb2_wire.h"

namespace vellora::platform::posix::smb2 {
namespace {

constexpr std::uint32_t kStatusSomeNotMapped = 0x00000107;
constexpr std::uint32_t kStatusNoneMapped = 0xC0000073;
constexpr std::uint32_t kPipeTransceive = 0x0011C017;

constexpr std::uint8_t kRpcRequest = 0;
constexpr std::uint8_t kRpcResponse = 2;
constexpr std::uint8_t kRpcFault = 3;
constexpr std::uint8_t kRpcBind = 11;
constexpr std::uint8_t kRpcBindAck = 12;
constexpr std::uint16_t kFragment = 4280;

constexpr std::uint16_t kOpenPolicy2 = 44;
constexpr std::uint16_t kLookupSids = 15;
// What call() is given in place of an operation number for the bind.
constexpr std::uint16_t kBindCall = 0xFFFF;

// 12345778-1234-abcd-ef00-0123456789ab version 0.0, and the NDR transfer syntax, version 2.
constexpr std::uint8_t kLsaInterface[16] = {0x78, 0x57, 0x34, 0x12, 0x34, 0x12, 0xcd, 0xab,
                                            0xef, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab};
constexpr std::uint8_t kNdrSyntax[16] = {0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11,
                                         0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60};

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

// Reads NDR fields in order, aligned from the stub's start; any read past the end fails.
class NdrReader {
  public:
    NdrReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool align(std::size_t n) {
        at_ = (at_ + n - 1) / n * n;
        return at_ <= size_;
    }
    bool u16(std::uint16_t& v) {
        if (!align(2) || size_ - at_ < 2) return false;
        v = get16(data_ + at_);
        at_ += 2;
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (!align(4) || size_ - at_ < 4) return false;
        v = get32(data_ + at_);
        at_ += 4;
        return true;
    }
    bool skip(std::size_t n) {
        if (size_ - at_ < n) return false;
        at_ += n;
        return true;
    }
    // A conformant varying UTF-16 string (the referent of a string pointer).
    bool text(std::u16string& out) {
        std::uint32_t max = 0, offset = 0, actual = 0;
        if (!u32(max) || !u32(offset) || !u32(actual) || offset != 0 || actual > max ||
            (size_ - at_) / 2 < actual)
            return false;
        out.resize(actual);
        for (std::uint32_t i = 0; i < actual; ++i)
            out[i] = static_cast<char16_t>(get16(data_ + at_ + 2 * i));
        at_ += 2 * std::size_t{actual};
        // A terminating NUL, where the server sends one, is not part of the name.
        while (!out.empty() && out.back() == u'\0') out.pop_back();
        return true;
    }
    // A SID (the referent of a SID pointer): read past, its value is not needed.
    bool sid() {
        std::uint32_t count = 0;
        if (!u32(count) || count > 15 || !skip(8)) return false;
        return skip(4 * std::size_t{count});
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Counted {
    std::uint16_t length = 0;
    std::uint32_t buffer = 0;  // referent id, 0 for none
};

}  // namespace

std::optional<std::vector<std::optional<Connection::AccountNames>>> parseLookupSidsAnswer(
    const std::uint8_t* data, std::size_t size, std::size_t count) {
    NdrReader r(data, size);
    // Referenced domains.
    std::vector<std::optional<std::u16string>> domains;
    std::uint32_t domainsRef = 0;
    if (!r.u32(domainsRef)) return std::nullopt;
    if (domainsRef != 0) {
        std::uint32_t entries = 0, arrayRef = 0, maxEntries = 0;
        if (!r.u32(entries) || !r.u32(arrayRef) || !r.u32(maxEntries) || entries > 4096)
            return std::nullopt;
        if (arrayRef != 0) {
            std::uint32_t conformance = 0;
            if (!r.u32(conformance) || conformance != entries) return std::nullopt;
            std::vector<std::pair<Counted, std::uint32_t>> items(entries);
            for (auto& [name, sidRef] : items) {
                std::uint16_t maxLength = 0;
                if (!r.u16(name.length) || !r.u16(maxLength) || !r.u32(name.buffer) ||
                    !r.u32(sidRef))
                    return std::nullopt;
            }
            for (const auto& [name, sidRef] : items) {
                std::optional<std::u16string> text;
                if (name.buffer != 0) {
                    text.emplace();
                    if (!r.text(*text)) return std::nullopt;
                }
                if (sidRef != 0 && !r.sid()) return std::nullopt;
                domains.push_back(std::move(text));
            }
        } else if (entries != 0) {
            return std::nullopt;
        }
    }
    // Translated names.
    std::uint32_t entries = 0, namesRef = 0;
    if (!r.u32(entries) || !r.u32(namesRef) || entries != count || (namesRef == 0 && entries != 0))
        return std::nullopt;
    struct Translated {
        std::uint16_t use = 0;
        Counted name;
        std::uint32_t domain = 0;
    };
    std::vector<Translated> translated(entries);
    std::vector<std::optional<Connection::AccountNames>> out(count);
    if (namesRef != 0) {
        std::uint32_t conformance = 0;
        if (!r.u32(conformance) || conformance != entries) return std::nullopt;
        for (auto& t : translated) {
            std::uint16_t maxLength = 0;
            // The name that follows the 16-bit use is aligned to 4 (it holds a pointer).
            if (!r.u16(t.use) || !r.align(4) || !r.u16(t.name.length) || !r.u16(maxLength) ||
                !r.u32(t.name.buffer) || !r.u32(t.domain))
                return std::nullopt;
        }
        for (std::size_t i = 0; i < translated.size(); ++i) {
            const Translated& t = translated[i];
            std::u16string name;
            if (t.name.buffer != 0 && !r.text(name)) return std::nullopt;
            // Unknown (8) and invalid (7) SIDs, and names without a domain the answer lists,
            // are not named: the library's look-up of that SID alone fails the same way.
            constexpr std::uint16_t kInvalid = 7, kUnknown = 8;
            if (t.use == kInvalid || t.use == kUnknown || t.name.buffer == 0 ||
                t.domain >= domains.size() || !domains[t.domain])
                continue;
            out[i] = Connection::AccountNames{*domains[t.domain], std::move(name)};
        }
    }
    std::uint32_t mapped = 0, status = 0;
    if (!r.u32(mapped) || !r.u32(status)) return std::nullopt;
    if (status == kStatusNoneMapped)
        return std::vector<std::optional<Connection::AccountNames>>(count);
    if (status != kStatusSuccess && status != kStatusSomeNotMapped) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> Connection::call(std::uint16_t opnum,
                                                          const std::vector<std::uint8_t>& stub,
                                                          std::uint32_t& fault) {
    fault = 0;
    const std::uint32_t id = ++callId_;
    std::vector<std::uint8_t> pdu = rpcHeader(opnum == kBindCall ? kRpcBind : kRpcRequest, id);
    if (opnum == kBindCall) {
        pdu.insert(pdu.end(), stub.begin(), stub.end());  // a bind's body as it is
    } else {
        put32(pdu, static_cast<std::uint32_t>(stub.size()));  // allocation hint
        put16(pdu, 0);                                        // context
        put16(pdu, opnum);
        pdu.insert(pdu.end(), stub.begin(), stub.end());
    }
    if (pdu.size() > kFragment) return std::nullopt;
    set16(pdu.data() + 8, static_cast<std::uint16_t>(pdu.size()));

    std::vector<std::uint8_t> b;
    put16(b, 57);
    put16(b, 0);
    put32(b, kPipeTransceive);
    put64(b, pipePersistent_);
    put64(b, pipeVolatile_);
    put32(b, static_cast<std::uint32_t>(kHeader + 56));
    put32(b, static_cast<std::uint32_t>(pdu.size()));
    put32(b, 0);  // no input back
    put32(b, 0);
    put32(b, 0);
    put32(b, kOutputBuffer);
    put32(b, 1);  // a file system control
    put32(b, 0);
    b.insert(b.end(), pdu.begin(), pdu.end());
    auto answers = exchange({Part{kIoctl, std::move(b)}}, ipcTree_);
    if (!answers) return std::nullopt;
    const Answer& a = answers->front();
    // An answer longer than one read (more fragments) is left to the library.
    if (a.status != kStatusSuccess || a.message.size() < kHeader + 48) return std::nullopt;
    const std::size_t offset = get32(a.message.data() + kHeader + 32);
    const std::size_t length = get32(a.message.data() + kHeader + 36);
    if (offset < kHeader || offset > a.message.size() || length > a.message.size() - offset ||
        length < 16)
        return std::nullopt;
    const std::uint8_t* p = a.message.data() + offset;
    const std::uint8_t type = p[2];
    if (p[0] != 5 || (p[3] & 0x03) != 0x03 || p[4] != 0x10 || get16(p + 8) != length ||
        get16(p + 10) != 0 || get32(p + 12) != id)
        return std::nullopt;
    if (opnum == kBindCall) {
        if (type != kRpcBindAck) return std::nullopt;
        return std::vector<std::uint8_t>(p + 16, p + length);
    }
    if (type == kRpcFault) {
        fault = length >= 28 ? get32(p + 24) : 1;
        return std::nullopt;
    }
    if (type != kRpcResponse || length < 24) return std::nullopt;
    return std::vector<std::uint8_t>(p + 24, p + length);
}

bool Connection::openLsa() {
    if (lsaTried_) return lsaOpen_;
    lsaTried_ = true;
    bool answered = false;
    const auto ipc = connectTree(u"IPC$", 2, answered);
    if (!ipc) return false;
    ipcTree_ = *ipc;
    constexpr std::uint32_t kPipeAccess = 0x0002019F;  // read, write, attributes, control
    auto opened = exchange({Part{kCreate, createBody(u"lsarpc", kPipeAccess, 0, 3)}}, ipcTree_);
    if (!opened || opened->front().status != kStatusSuccess ||
        opened->front().message.size() < kHeader + 88)
        return false;
    pipePersistent_ = get64(opened->front().message.data() + kHeader + 64);
    pipeVolatile_ = get64(opened->front().message.data() + kHeader + 72);

    std::vector<std::uint8_t> bind;
    put16(bind, kFragment);  // largest fragment sent
    put16(bind, kFragment);  // and taken
    put32(bind, 0);          // a new association
    bind.push_back(1);       // one presentation context
    bind.push_back(0);
    put16(bind, 0);
    put16(bind, 0);     // its id
    bind.push_back(1);  // one transfer syntax
    bind.push_back(0);
    bind.insert(bind.end(), std::begin(kLsaInterface), std::end(kLsaInterface));
    put32(bind, 0);  // version 0.0
    bind.insert(bind.end(), std::begin(kNdrSyntax), std::end(kNdrSyntax));
    put32(bind, 2);
    std::uint32_t fault = 0;
    auto ack = call(kBindCall, bind, fault);
    if (!ack || ack->size() < 10) return false;
    // max frags, association, the secondary address (length and text), aligned to 4, then the
    // results.
    std::size_t at = 8;
    const std::size_t addressLength = get16(ack->data() + at);
    at += 2 + addressLength;
    at = (at + 3) / 4 * 4;
    if (ack->size() < at + 4 + 4 || (*ack)[at] < 1 || get16(ack->data() + at + 4) != 0)
        return false;  // the context was not accepted

    std::vector<std::uint8_t> open;
    put32(open, 0);   // no system name
    put32(open, 24);  // object attributes: their length, and nothing else
    for (int i = 0; i < 5; ++i) put32(open, 0);
    put32(open, 0x00000800);  // look names up
    auto policy = call(kOpenPolicy2, open, fault);
    if (!policy || policy->size() != 24 || get32(policy->data() + 20) != kStatusSuccess)
        return false;
    policy_.assign(policy->begin(), policy->begin() + 20);
    lsaOpen_ = true;
    return true;
}

Outcome Connection::lookupSids(const std::vector<common::Sid>& sids,
                               std::vector<std::optional<AccountNames>>& names) {
    names.assign(sids.size(), std::nullopt);
    if (sids.empty()) return {true, kStatusSuccess};
    for (const auto& sid : sids)
        if (!sid.valid()) return {true, kStatusNoneMapped};
    if (!openLsa()) return broken() ? Outcome{} : Outcome{true, kStatusNoneMapped};

    std::vector<std::uint8_t> stub(policy_);
    put32(stub, static_cast<std::uint32_t>(sids.size()));
    put32(stub, 0x00020000);  // the SID list's referent
    put32(stub, static_cast<std::uint32_t>(sids.size()));
    for (std::size_t i = 0; i < sids.size(); ++i)
        put32(stub, static_cast<std::uint32_t>(0x00020004 + 4 * i));
    for (const auto& sid : sids) {
        put32(stub, static_cast<std::uint32_t>(sid.subAuthorities.size()));
        stub.push_back(sid.revision);
        stub.push_back(static_cast<std::uint8_t>(sid.subAuthorities.size()));
        for (int shift = 40; shift >= 0; shift -= 8)
            stub.push_back(static_cast<std::uint8_t>(sid.authority >> shift));
        for (std::uint32_t sub : sid.subAuthorities) put32(stub, sub);
    }
    put32(stub, 0);  // no translated names in
    put32(stub, 0);
    put16(stub, 1);  // look up everywhere
    put16(stub, 0);
    put32(stub, 0);  // mapped count
    std::uint32_t fault = 0;
    auto answer = call(kLookupSids, stub, fault);
    if (!answer) return broken() ? Outcome{} : Outcome{true, fault ? fault : kStatusNoneMapped};
    auto parsed = parseLookupSidsAnswer(answer->data(), answer->size(), sids.size());
    if (!parsed) return {true, kStatusNoneMapped};
    names = std::move(*parsed);
    return {true, kStatusSuccess};
}

}  // namespace vellora::platform::posix::smb2
