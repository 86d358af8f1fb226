#pragma once
// What the IRB tracking asks of the ARP entries of an IRB unit when a
// neighbour's MAC is learnt on another layer-2 unit of the bridge domain.

#include "netinet/in_arp.h"

namespace kernel {

// The rewrite takes the bridge domain's tags of the IRB family irb and the
// entry the unit of the layer-2 family l2. 1 for a configured entry
// (untouched), else 0 (also when there is nothing to move: no families,
// not resolved, or no room for the tags).
int arp_process_macmove(arp_node *an, iff *l2, iff *irb);

} // namespace kernel
