#pragma once
// PPP units as members of multilink PPP bundles: joining and leaving the
// bundle they name, their link state in it, and the bundle's remote MRRU.

#include "net/ml/if_mlops.h"

namespace kernel {

struct ifd;

// Told when a PPP member joins a bundle without members (op 1, before
// the join) and when the last one has left it (op 2): the dialer layer's
// multilink state, set when it starts (a bundle it keeps no dialer block
// for is left alone).
extern void (*ml_dialer_state_hook)(ifl *bundle, int op);

// The member view of a PPP unit for the multilink layer (ml_member_of).
bool mlppp_member_of(uint32_t link, ml_member *out);

// Op ML_OP_ADD joins the bundle the unit names, ML_OP_DELETE leaves it:
// 0, 6 without a bundle name, 2 without that bundle, 22 when it is no
// MLPPP bundle, or the multilink layer's error.
[[nodiscard]] int uppp_link_op(ifl *link, int op);
// down 0: the link up in its bundle; else down.
[[nodiscard]] int uppp_linkstate_op(ifl *link, int down);
// A bundle unit made (op ML_OP_ADD) on device d: the PPP units waiting
// for it in the pending tree take their link indexes. Returns how many did.
int mlppp_add_links_to_bundle(const ifd *d, ifl *bundle, ml_bundle *b, int op);
// The member family (43) of a PPP unit, told by the family binding: op
// ML_OP_ADD after the family's add, with the family's copy of the member's
// link-level address (the bundle key after its name), names the bundle in
// the unit's PPP record, files the unit in the pending tree and takes its
// link index in a bundle that exists (on a backup, the master's index);
// ML_OP_DELETE before the family goes undoes it all, the unit leaving a
// bundle it joined. 0 (nothing done for a unit without a PPP record of
// its own); 22 for a record without a key, 28 when the pending tree
// refuses the unit.
[[nodiscard]] int mlppp_member_family(ifl *link, const uint8_t *lladdr, int op);
// The MLPPP bundle the unit names, when it exists; else null.
ml_bundle *uppp_ifl_get_mlppp_bundle(ifl *link);
// Static bundling of the members of lsq MLPPP bundles (port types 64,
// 73, 79; never PPP-over-ATM members): op ML_OP_ADD gives an indexed link
// the bundle's static next hop at its link index (made on first use) and
// puts it in the member table; ML_OP_DELETE gives it back (freed with
// its last holder, a retained index with it) and takes the link out of
// the table and its index. b null: the bundle the link names.
void ml_handle_static_bundling(ml_bundle *b, ifl *link, int op);
// Every member of the bundle unbundled statically, as the bundle goes.
void ml_detach_bundle_from_links(ml_bundle *b);
// Members up in the bundle.
int mlppp_linkup_count(const ml_bundle *b);

// The remote MRRU LCP negotiated on a member: 1 when the bundle knows
// another already (refused), else 0.
int mlppp_set_remote_mrru(ml_bundle *b, uint16_t mrru);
void mlppp_reset_remote_mrru(ml_bundle *b);
// The bundle's families follow its remote MRRU: each family with one
// takes the MRRU (MPLS 12 less) when that is below its configured MTU,
// marked reduced, else its configured MTU; without a remote MRRU they go
// back to their configured MTUs. A bundle without families takes its
// MRRU option + 4 as link MTU.
void mlppp_apply_remote_mrru(ml_bundle *b);
// The first member's remote MRRU given to the bundle.
int mlppp_update_remote_mrru(ml_bundle *b);

} // namespace kernel
