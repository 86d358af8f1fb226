#pragma once
// IPv6 on virtual-tunnel units.

#include "sys/types.h"

namespace kernel {

struct ifl;
struct iff;
struct iff_config_req;

// The family request: 1 add (the device's MTU; the family's next hop made
// then, its failure only logged), 2 change (flags replaced whole, the MTU
// kept), 3 delete; 43 for a request of another family, others 45.
int in6_vt_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter);

} // namespace kernel
