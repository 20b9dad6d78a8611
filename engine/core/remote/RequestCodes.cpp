/*
 * Finds a request's table entry by binary search, which needs RemoteRequests sorted by ascending
 * Code.
 */
#include "engine/core/remote/RequestCodes.h"

#include <algorithm>
#include <iterator>

namespace quarry {

const TRequestInfo* FindRemoteRequest(uint16_t code) {
    const auto* it = std::lower_bound(std::begin(RemoteRequests), std::end(RemoteRequests), code,
                                      [](const TRequestInfo& r, uint16_t c) { return r.Code < c; });
    // The search stops at the first code not below the wanted one, which may be a different code.
    return it != std::end(RemoteRequests) && it->Code == code ? it : nullptr;
}

}  // namespace quarry
