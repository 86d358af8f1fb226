#pragma once
// What the multilink layer's bundle operations send: each bundle and
// member-link change of a bundle unit on an ls-, lsq- or ml- device as
// its IFD-ioctl request, once per child on a redundant lsq bundle.

#include "net/ml/if_mlsubr.h"
#include "netwan/ls/ls_ioctl.h"

namespace kernel {

struct pfe_peer;

// The operations every bundle record carries (ls_bundle_attach), MFR
// bundle units' with their own link messages.
extern const ml_dev_ops ml_bundle_dev_ops, rlsq_bundle_dev_ops, mfr_bundle_dev_ops;

// Bundle op (1 add, 2 delete, ML_BUNDLE_*, 17 dialer disconnect) for every
// child, the first error ending the walk.
[[nodiscard]] int if_pfe_ml_sendmsg_bundle(ifl *bundle, int op);
[[nodiscard]] int if_pfe_ml_sendmsg_bundle_child_ifd(ifl *parent, ifl *child, int op);
// Link op (ML_LINK_*) of the link index for every child.
[[nodiscard]] int if_pfe_ml_sendmsg_link(ifl *bundle, int op, int lindex);
[[nodiscard]] int if_pfe_ml_sendmsg_link_child_ifd(ifl *parent, ifl *child, int op,
    int lindex);
// Link op of an MFR bundle unit (ML_LINK_*, and the transmit switch of
// a link, 14 on and 15 off): on a redundant bundle for the secondary
// child, then the primary, the first error ending the walk. A link the
// PIC holds for a child is not added again, one it does not hold is not
// deleted. ENXIO for no child, ENOENT without records.
inline constexpr int MFR_LINK_TX_ON_OP = 14, MFR_LINK_TX_OFF_OP = 15;
[[nodiscard]] int if_pfe_ls_mfr_sendmsg_link(ifl *unit, int op, int lindex);
[[nodiscard]] int if_pfe_ls_mfr_sendmsg_link_child_ifd(ifl *parent, ifl *child, int op,
    int lindex);
// Link op (ML_LINK_UP or ML_LINK_DOWN) for every member up in the bundle
// (the bundle coming up or going down); failures are logged, the walk
// goes on.
void if_pfe_ml_send_link_op_msg(ifl *bundle, int op);
// A bundle op of one child of parent (itself on any other bundle) as its
// request: queued, or to one peer. 0, ENOENT without the records, or the
// request's error.
[[nodiscard]] int ls_bundle_request(ifl *parent, ifl *child, int op, pfe_peer *peer);
// The member fields of a link body: 0, or ENOENT for no member unit.
[[nodiscard]] int if_pfe_ml_link_setparam(ifl *bundle, ml_link_in *in, uint32_t member);

// The redundancy flags of a link body for child of a redundant lsq
// bundle parent (rlsq_link_flags); 0 for any other bundle.
uint8_t if_pfe_rlsq_setup_link_params(ifl *parent, ifl *child);

// A member link's request (code 16 add or 18 up) of the parent's link
// index for child toward one peer, carrying the parent's link next hop,
// of which the child takes its reference when it has none yet. 0,
// ENOENT without the bundles, or the request's error.
[[nodiscard]] int if_pfe_ml_sendmsg_link_resync(ifl *child, ifl *parent, uint8_t code,
    int lindex, pfe_peer *peer);

// A new bundle unit's add at its PIC (an MFR bundle unit's carrying its
// MFR options, an MLPPP or MLFR unit's the options of its request, opts,
// taken first; null: the defaults, and the link MTU set from them and
// the request's MTU rq_mtu, ls_bundle_link_mtu); a failure is logged and
// returned.
[[nodiscard]] int ls_bundle_add(ifl *l, const ml_options *opts = nullptr, uint32_t rq_mtu = 0);
[[nodiscard]] int if_pfe_ls_mfr_bundle_add(ifl *unit);
// The member links of an MLPPP or MLFR bundle unit: op ML_OP_ADD, those
// that named it before it was made join it; ML_OP_DELETE, every member
// leaves it (and an MLPPP device's static members are unbundled) and
// every one naming it gives back its link index, so that none keeps its
// joined mark, index or link next hop, and each joins afresh when a
// bundle of that name is made again.
void ls_bundle_member_links(ifl *l, int op);

// A bundle unit going: its members out of it (ls_bundle_member_links),
// its delete sent, its record gone with the id,
// channel and the links' next hops kept until every engine has taken the
// delete (freed at once for a unit no engine knows, or when no delete
// carrying its id could be queued).
void ls_bundle_retire(ifl *l);

// What an engine learning the bundle unit l is told toward that peer: the
// bundle's add (unless skip_add), each member's add and, when up, its up,
// then the bundle's up when enough are. 0, ENOENT without a bundle, or
// the first request's error.
[[nodiscard]] int if_pfe_ml_sendmsg_bundle_resync(ifl *l, pfe_peer *peer, bool skip_add);
// The per-peer update of a bundle unit: op 1 resynchronises it; the
// pending requests are offered (op 1: marked taken), the peer flushed.
[[nodiscard]] int if_pfe_ml_ifl_update(ifl *l, int op, pfe_peer *peer);

} // namespace kernel
