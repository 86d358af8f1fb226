#pragma once
// Redundant Ethernet bundles (reth): in a cluster of two chassis only the
// members on the chassis the bundle's redundancy group names are active.
// A member's chassis follows from the FPC in its name: FPCs 0-6 are
// chassis 1, 7-13 chassis 2. Runs under the network stack's global lock.

#include "sys/types.h"

namespace kernel {

struct ifd;

// The event of a changed redundancy group, given with the bundle.
constexpr int AE_RETH_GROUP_CHANGE = 10;

// The FPC number in a member's name ("xe-7/0/1" gives 7); -1, logged,
// when the name has no '/' where the FPC ends.
int reth_get_fpc(const ifd *d);
// AE_CIFF_ADD with a member sets its active byte by its chassis;
// AE_RETH_GROUP_CHANGE with the bundle sets every member's. A change of
// any active byte recomputes the bundle and re-announces its next hops.
// Always 0.
int if_pfe_reth_handle_event(ifd *d, int event);
// TLV 198: the bundle becomes a redundant-Ethernet bundle of the group
// (host order); EINVAL for a short value.
[[nodiscard]] int ae_reth_group_tlv(ifd *bundle, const uint8_t *v, uint32_t len);

} // namespace kernel
