#pragma once
// Long multi-valued attributes (the member list of a big group) come from the directory in
// ranges: the entry holds "member;range=0-1499", and the rest is asked for by name
// ("member;range=1500-*") until a range ends in "*". Both directory backends read them with the
// one loop here; they only supply the request to the server.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::directory {

// For "attr;range=LOW-HIGH" (options after the range allowed), HIGH + 1: the first index not yet
// read. None when the name holds no range, its range is the last one (HIGH is "*"), or it is not
// a range the directory writes.
std::optional<unsigned long> nextRangeStart(std::string_view attributeName);

// The attribute name that asks for the values of `attribute` from index `from` to the end.
std::string rangeRequest(std::string_view attribute, unsigned long from);

// An attribute of the entry as one range request returned it: its full name (with the range the
// server chose) and its values.
struct RangedValues {
    std::string name;
    std::vector<std::string> values;
};

// Reads the entry's attribute by the requested name (a base search of the entry) and hands back
// every attribute the answer holds; false, with a reason in `error`, when it could not.
using RangeFetch = std::function<bool(const std::string& request, std::vector<RangedValues>& got,
                                      std::string& error)>;

// Appends to `into` the values of `attribute` that follow its first range, whose name the entry
// came with (`firstName`; nothing to do when it holds no open range). True when the list was read
// to its end; false with `error` set when a request failed (the values read before it stay).
bool readRemainingRanges(std::string_view attribute, std::string_view firstName,
                         std::vector<std::string>& into, const RangeFetch& fetch,
                         std::string& error);

}  // namespace vellora::directory
