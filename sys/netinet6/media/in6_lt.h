#pragma once
// IPv6 on frame-relay logical-tunnel units: the frame-relay medium's
// members, but for the rewrite, which carries the lt headers of both ends
// (the lt module's), and the changes, the lt module's; the family record
// is the medium's.

#include "netinet6/media/in6_fr.h"

namespace kernel {

extern const iff_procs &in6_lt_fr_procs;
constexpr uint32_t IN6_LT_FR_IFF_SIZE = sizeof(in6_fr_iff);

} // namespace kernel
