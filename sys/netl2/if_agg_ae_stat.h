#pragma once
// What aggregated Ethernet adds to an aggregate unit's statistics: each
// described member's LACP counters and state, read from the bundle's port
// of the same slot as the request completes.

#include "sys/types.h"

namespace kernel {

struct agg_statblk;
struct aeifd_lacp;
struct ifd;
struct ifl;
struct if_stats_desc;
struct pfestat_req;

// Fills the LACP part of every valid member record of the first nslots.
// With LACP off only the packet counters and the mode are the port's; the
// states read current, not periodic, collecting and distributing.
void ae_stat_fill_lacp(agg_statblk *blk, const aeifd_lacp *b, uint32_t nslots);

// The driver's unit-statistics reply hook of bundle units: member records
// are placed by the slot of the member unit's device, when that unit is
// in this bundle unit.
[[nodiscard]] int if_pfe_ae_iflstat_ipc(ifd *d, ifl *l, void *reply, int index);
// A bundle unit's request completed: its members' LACP part is filled in,
// the unit's queue counters become the sum of its described members' and
// the sum is published.
void if_pfe_ae_iflstat_post_proc(pfestat_req *req, ifl *l);
// The stat method of bundle devices: kinds 0 and 2 answer the unit's
// aggregate statistics (a unit given) or the device's, 3 the device's
// traffic statistics; other kinds -1. A unit's answer of a scheduled
// bundle carries its queue TLVs behind TLVs 67 and 68 (the ingress ones
// when the members queue ingress).
[[nodiscard]] int if_pfe_ae_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *reply);
// The bundle device's statistics block (agg_ifdstat) with the device's
// STP traffic TLVs at its end; -1 for another device.
[[nodiscard]] int if_pfe_ae_ifdstat(ifd *d, int op, int kind, if_stats_desc *reply);
// Asks the engines for each member unit's own statistics under the
// bundle unit's request: the first error, else 0.
[[nodiscard]] int if_pfe_ae_child_iflstat(pfestat_req *req, ifl *bundle);
// Whether a member device of the bundle queues ingress traffic.
bool if_pfe_ae_ingress_q_supported(ifd *bundle);
// The queue statistics of a new bundle unit, for the bundle's queues (the
// ingress ones when the bundle queues ingress), with its reply buffer;
// ENOMEM leaves none.
[[nodiscard]] int ae_ifl_q_stats_alloc(ifl *l);

} // namespace kernel
