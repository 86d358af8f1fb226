#pragma once
// The MPLS family on Ethernet units: its configuration binding and the
// procedure table through which its next-hop requests are served.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct iff;
struct iff_config_req;
struct iff_procs;

extern const iff_procs tag_etherprocs;

// The family MTU: a requested MTU capped at the device's payload; none
// leaves room for a label stack of three entries below the payload.
uint32_t tag_ether_mtu(const ifd *d, uint32_t requested);

// Operations 1 add, 2 change, 3 delete; any other returns the family as
// it is. An MTU of 1-63 is refused (22).
int tag_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);

} // namespace kernel
