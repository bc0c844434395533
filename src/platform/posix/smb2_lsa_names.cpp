// Account names from the server's own look-up (LSA) over our SMB2 connection: the \lsarpc pipe
// (smb2_rpc.cpp), one policy handle per connection, then one round trip per look-up of any number
// of SIDs. libsmbclient makes a connection of its own to IPC$ for this (a session
// set-up and a ticket request under its connection lock) and looks one SID up per call.
#include <algorithm>

#include "platform/posix/smb2_connection.h"
#include "platform/posix/smb2_ndr.h"
#include "platform/posix/smb2_wire.h"

namespace vellora::platform::posix::smb2 {
namespace {

constexpr std::uint32_t kStatusSomeNotMapped = 0x00000107;
constexpr std::uint32_t kStatusNoneMapped = 0xC0000073;

constexpr std::uint16_t kOpenPolicy2 = 44;
constexpr std::uint16_t kLookupSids = 15;

// 12345778-1234-abcd-ef00-0123456789ab, version 0.0.
constexpr std::uint8_t kLsaInterface[16] = {0x78, 0x57, 0x34, 0x12, 0x34, 0x12, 0xcd, 0xab,
                                            0xef, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab};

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

bool Connection::openLsa() {
    if (lsaTried_) return !policy_.empty();
    lsaTried_ = true;
    Pipe* lsa = pipe(u"lsarpc", kLsaInterface, 0);
    if (!lsa) return false;
    std::vector<std::uint8_t> open;
    put32(open, 0);   // no system name
    put32(open, 24);  // object attributes: their length, and nothing else
    for (int i = 0; i < 5; ++i) put32(open, 0);
    put32(open, 0x00000800);  // look names up
    std::uint32_t fault = 0;
    auto policy = call(*lsa, kRpcRequest, kOpenPolicy2, open, fault);
    if (!policy || policy->size() != 24 || get32(policy->data() + 20) != kStatusSuccess)
        return false;
    policy_.assign(policy->begin(), policy->begin() + 20);
    return true;
}

Outcome Connection::lookupSids(const std::vector<common::Sid>& sids,
                               std::vector<std::optional<AccountNames>>& names) {
    common::MutexLock rpc(rpcMutex_);
    names.assign(sids.size(), std::nullopt);
    if (sids.empty()) return {true, kStatusSuccess};
    for (const auto& sid : sids)
        if (!sid.valid()) return {true, kStatusNoneMapped};
    if (!openLsa()) return broken() ? Outcome{} : Outcome{true, kStatusNoneMapped};

    // A request goes in one fragment: a look-up of many SIDs is made in parts that fit one.
    auto sidBytes = [&](std::size_t i) { return 16 + 4 * sids[i].subAuthorities.size(); };
    for (std::size_t from = 0; from < sids.size();) {
        std::size_t count = 0;
        for (std::size_t bytes = policy_.size() + 40;
             from + count < sids.size() && bytes + sidBytes(from + count) <= kRpcFragment - 24;
             ++count)
            bytes += sidBytes(from + count);
        std::vector<std::uint8_t> stub(policy_);
        put32(stub, static_cast<std::uint32_t>(count));
        put32(stub, 0x00020000);  // the SID list's referent
        put32(stub, static_cast<std::uint32_t>(count));
        for (std::size_t i = 0; i < count; ++i)
            put32(stub, static_cast<std::uint32_t>(0x00020004 + 4 * i));
        for (std::size_t i = from; i < from + count; ++i) {
            const common::Sid& sid = sids[i];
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
        auto answer = call(pipes_[u"lsarpc"], kRpcRequest, kLookupSids, stub, fault);
        if (!answer) return broken() ? Outcome{} : Outcome{true, fault ? fault : kStatusNoneMapped};
        auto parsed = parseLookupSidsAnswer(answer->data(), answer->size(), count);
        if (!parsed || parsed->size() != count) return {true, kStatusNoneMapped};
        std::move(parsed->begin(), parsed->end(),
                  names.begin() + static_cast<std::ptrdiff_t>(from));
        from += count;
    }
    return {true, kStatusSuccess};
}

}  // namespace vellora::platform::posix::smb2
