#pragma once
// Family 54 (multiservice) on Ethernet units: a family with no procedures
// of its own, its flags, table and filters as the daemons set them.

#include "net/if_fambind.h"

namespace kernel {

constexpr uint8_t AF_MSVC = 54;
struct iff_procs;
extern const iff_procs msvc_procs;

// op 1 adds the family (12 without memory, or iff_attach's error with
// nothing kept), 2 reports a change of its flags or filters, 3
// deletes it; any other op 45.
[[nodiscard]] int msvc_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);

} // namespace kernel
