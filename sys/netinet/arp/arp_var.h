#pragma once
// The address requests of IPv4 families on ARP links (Ethernet-like):
// the family's ifarequest slot and the resolve parameters its subnet
// routes carry.

#include "net/if_var.h"
#include "net/rnh/rnh_resolve.h"

namespace kernel {

// Operations 1 add, 2 change, 3 delete, 4 get, 5 get-next (the record in
// *out); others 45. The request's slots: local, destination, broadcast,
// a fifth pair that must be empty, the link-layer address; the word is the
// configured prefix length and the flags the requested address flags.
[[nodiscard]] int arp_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);

// Subnet routes clone /32 host routes.
extern const rtr_params arp_rtr_parms;

} // namespace kernel
