#pragma once
// Link protection of aggregated Ethernet bundles: of a primary and a
// backup member exactly one is active and carries the bundle's traffic.
// The primary is preferred; the backup takes over when the primary fails;
// the operator can switch to the backup or revert to the primary; a
// one-second timer bounds the wait for the primary when the backup came up
// first. Runs under the network stack's global lock (the timer in the
// callout context).

#include "sys/types.h"

namespace kernel {

struct ifl;

struct ifd;
struct ae_device;

// The bundle's link-protection state: one bit each.
enum : uint8_t {
	LINK_PROT_STATE_WAIT_FOR_PRIMARY = 1, LINK_PROT_STATE_PRIMARY_ACTIVE = 2,
	LINK_PROT_STATE_BACKUP_ACTIVE = 4, LINK_PROT_STATE_NONE_ACTIVE = 8,
};
enum : uint8_t { AE_LP_CMD_SWITCH = 1, AE_LP_CMD_REVERT = 2 };

const char *link_prot_state_to_str(uint8_t state);
const char *ae_evid_to_name(int event);

// The event handler (the AE_* events of net/agg/if_agg_ae.h); with
// AE_LP_RESET its argument is the bundle. Always 0.
int if_pfe_ae_handle_event(ifd *member, int event);
// Slots of the members whose role is primary (1) and backup (2), -1 for
// none.
void get_primary_backup_ind(ifd *bundle, int *primary, int *backup);
bool ae_is_primary_up(ifd *bundle);
bool ae_is_backup_up(ifd *bundle);
// The member whose port is active, or null.
ifd *ae_get_active_link(ifd *bundle);
// The information of a member family on Ethernet: for a member of a
// protected bundle, the object-index entry {5, 15, 1 when this member is
// the active link, else 0} at entry 15 of the reply. Always 0.
constexpr uint32_t AE_OBJ_ACTIVE_LINK = 15;
struct iff;
int ae_ether_iffinfo(int op, iff *f, uint8_t *reply);
// The active-link timer: armed only with protection on while waiting for
// the primary; its expiry makes whichever member is up active.
void if_pfe_ae_lp_start_active_timer(ifd *bundle);
void if_pfe_ae_lp_stop_active_timer(ifd *bundle);
void if_pfe_active_link_timeout(void *bundle);
// The enable byte of the device options changed.
void update_link_prot_status(ifd *bundle);
// LACP was switched on or off on the bundle.
void update_child_link_status(ifd *bundle);
// The link-protection command (TLV 138: byte 0 the state asked for, byte
// 1 the command). EINVAL for an unknown command or one the state does not
// allow; ignored without protection, for command 0 and on a replicated
// routing engine.
[[nodiscard]] int if_pfe_ae_lp_command(ifd *bundle, const uint8_t *v, uint32_t len);

// On a replicated routing engine the port's active byte follows the state
// the primary engine gave the bundle: set for a primary while the primary
// is active and for a backup while the backup is; other roles keep it.
void if_pfe_ae_activate_link(ifd *bundle, struct lacp_port *p);

// The active member changed: the bundle device counts again and its
// units' next hops are announced with the new weights.
void ae_lp_active_changed(ifd *bundle);
// ifl_walk walkers: a bundle unit's next hops announced again with the
// active member's weights; a member unit's first family reported, so
// that the engines read the member family again.
void if_pfe_ae_chk_nexthops(void *context, ifl *bundle_ifl);
void if_pfe_ae_send_iffchg(void *context, ifl *l);
// Sets up and tears down the device's timer.
void ae_lp_init(ae_device *a);
void ae_lp_fini(ae_device *a);

extern const struct ae_protect_ops ae_lp_ops;

} // namespace kernel
