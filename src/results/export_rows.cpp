/*
 * Checks the order a dragged header reports, and keeps it only when it is a permutation of 0 to 4.
 */
#include "results/export_rows.h"

#include <algorithm>

namespace vellora::results {

std::array<int, 5> columnOrderOf(std::span<const int> displayed) {
    std::array<int, 5> order{0, 1, 2, 3, 4};
    if (displayed.size() != order.size()) return order;
    std::array<bool, 5> seen{};
    for (int c : displayed) {
        // Example: {4,3,2,1,0} is copied, while {0,0,1,2,3} or {0,1,2,3,5} gives {0,1,2,3,4}.
        if (c < 0 || c >= 5 || seen[static_cast<std::size_t>(c)]) return order;
        seen[static_cast<std::size_t>(c)] = true;
    }
    std::copy(displayed.begin(), displayed.end(), order.begin());
    return order;
}

}  // namespace vellora::results
