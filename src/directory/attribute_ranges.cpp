/*
 * Finds the range option in an attribute name and turns its upper bound into the next index to ask
 * for; readRemainingRanges repeats the request from that index until the server returns a final
 * range or stops advancing. For example, "member;range=0-1499" gives 1500, the request
 * "member;range=1500-*", and an answer named "member;range=1500-*" ends the loop.
 */
#include "directory/attribute_ranges.h"

#include <limits>

#include "platform/directory.h"

namespace vellora::directory {

std::optional<unsigned long> nextRangeStart(std::string_view name) {
    constexpr std::string_view kTag = ";range=";
    // Options are compared as the directory compares attribute names: in any letter case.
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i + kTag.size() <= name.size(); ++i) {
        if (platform::sameAttributeName(name.substr(i, kTag.size()), kTag)) {
            at = i;
            break;
        }
    }
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view range = name.substr(at + kTag.size());
    range = range.substr(0, range.find(';'));
    const std::size_t dash = range.find('-');
    // A range without a dash or without its low bound is not one the directory writes.
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    const std::string_view high = range.substr(dash + 1);
    if (high.empty() || high == "*") return std::nullopt;
    unsigned long value = 0;
    for (char c : high) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<unsigned long>(c - '0');
        if (value > (std::numeric_limits<unsigned long>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // HIGH equal to the largest unsigned long has no next index, since adding one would wrap to 0.
    if (value == std::numeric_limits<unsigned long>::max()) return std::nullopt;
    return value + 1;
}

std::string rangeRequest(std::string_view attribute, unsigned long from) {
    return std::string(attribute) + ";range=" + std::to_string(from) + "-*";
}

bool readRemainingRanges(std::string_view attribute, std::string_view firstName,
                         std::vector<std::string>& into, const RangeFetch& fetch,
                         std::string& error) {
    std::optional<unsigned long> from = nextRangeStart(firstName);
    while (from) {
        std::vector<RangedValues> got;
        if (!fetch(rangeRequest(attribute, *from), got, error)) return false;
        std::optional<unsigned long> next;
        for (RangedValues& part : got) {
            const std::string_view name(part.name);
            // Only parts whose name, before its first option, is the attribute count; the range of
            // the last such part decides the next request.
            if (!platform::sameAttributeName(name.substr(0, name.find(';')), attribute)) continue;
            for (std::string& v : part.values) into.push_back(std::move(v));
            next = nextRangeStart(name);
        }
        // A server that hands back no further range, or the same one again, has no more.
        if (!next || *next <= *from) break;
        from = next;
    }
    return true;
}

}  // namespace vellora::directory
