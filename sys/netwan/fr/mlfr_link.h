#pragma once
// Frame-relay units as member links of multilink frame-relay bundles
// (FRF.15): a unit names its bundle unit, joins it when the bundle
// exists, is up or down in it as its device and the device's LMI say,
// and with a redundant partner on another device switches over to it,
// the device's frame-relay state following the active unit.

#include "net/ml/if_mlops.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;

enum : uint8_t { MLFR_JOINED = 0x2, MLFR_UP = 0x4, MLFR_HELD = 0x8 };
constexpr uint8_t MLFR_BUNDLE_KIND = 16;
// fr_inform_mlfr states.
enum : int { MLFR_STATE_UP = 0, MLFR_STATE_DOWN = 2, MLFR_STATE_LMIDOWN = 8 };

// The unit's bundle name (the bundle unit's "dev.unit", at most 15
// characters; len 0 clears it) and its link index reset; 22 for a name
// too long or a unit that is not frame relay.
[[nodiscard]] int mlfr_set_bundle(ifl *link, const char *name, uint8_t len);
// The unit's member family added (op 1, with its address record naming
// the bundle) or going (3): the unit names its bundle, waits for it and
// joins it, or leaves it.
void mlfr_member_family(ifl *link, const uint8_t *lladdr, int op);
// The member view of a frame-relay unit that names a bundle.
bool mlfr_member_of(uint32_t link, ml_member *out);
// The tag of the MLFR log lines ("[mlfr] ...").
extern const char mltagfr[];
// A frame-relay unit with a redundancy record (one of a redundant pair);
// false for null.
bool is_mlfr_lsrha_link(const ifl *l);

// op ML_OP_ADD join, ML_OP_DELETE leave: 0, 6 without a bundle name or
// bundle, 22 when it is no MLFR bundle or the encapsulations differ, 17
// joined already, or the multilink layer's error.
[[nodiscard]] int mlfr_link_op(ifl *link, int op);
// down 0 up in the bundle, else down.
void mlfr_linkstate_op(ifl *link, int down);
void mlfr_sw_linkstate_op(ifl *link, int down, int aps);
void mlfr_sympathetic_change(ifl *link, bool activate);
// A bundle unit made (op ML_OP_ADD) or going (ML_OP_DELETE): the
// members waiting for it join or leave. An MFR bundle device (kind other
// than 16) has its waiting member links join through their own path.
void mlfr_add_links_to_bundle(ifd *d, ifl *bundle, int op);

// The device's units that are joined MLFR members.
int fr_nbundled(ifd *d);
// The LMI or device state of a member device reaching the bundles.
void fr_inform_mlfr(ifd *d, int state);

bool mlfr_ifl_can_switchover(ifl *local, ifl *redundant, int linksw);
void mlfr_ifl_active_wait_timeout(ifl *l);
// type 1 switch to the partner, 3 the active-wait time-out.
void mlfr_ifl_handle_switchover_status_update(ifl *l, int type);
int mlfr_ifl_perform_switchover(ifl *from, ifl *to);
extern const ml_switch_ops mlfr_switch_ops;

} // namespace kernel
