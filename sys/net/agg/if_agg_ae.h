#pragma once
// The member ports and device state of an aggregated Ethernet bundle (ae,
// reth, fab): members are counted per device in the bundle's LACP port
// slots (the first ae_max_links), the bundle device is up on minimum links
// alone, and with LACP on only members whose port collects and distributes
// count; with link protection or redundancy only the active member does.
// The bundle's next-hop view (ae_bundle's child records) follows the
// ports. Runs under the network stack's global lock.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct lacp_port;
struct aeifd_lacp;

enum : uint16_t { AGG_TYPE_AE = 29, AGG_TYPE_AS = 30, AGG_TYPE_RLSQ = 79, AGG_TYPE_FAB = 104 };

// The member link carries traffic: its device is up and, with LACP on,
// its port is in COLLECTING_DISTRIBUTING.
bool ae_check_if_link_up(const aeifd_lacp *b, const lacp_port *p);
// Recomputes the bundle device's state and speed.
void ae_bundlestate_ifd_change(ifd *bundle);
// Recomputes a bundle unit's state: up while at least minimum-links
// member units count (neither down nor on a down port, and as the
// device's count has them); a change is reported (0x41) and logged, and
// with a context and no change the unit is reported as touched (0x10).
void ae_bundlestate_ifl_change(ifl *bundle, bool context);
// A member unit's flags changed: its next hops (ae_ifl_nh_change) and its
// bundle unit are recomputed.
void ae_linkstate_ifl_change(ifl *member);
// A joined member unit's next hops follow its device: removed while the
// device is down (0x01, 0x02, 0x08) or, with LACP on, its port does not
// collect and distribute; else added (not on a replicated routing
// engine). A failure is logged. The context is unused (an ifl_walk
// walker).
void ae_linkstate_nh_change(void *context, ifl *member);
// The same for a member unit's own change: also removed while the unit is
// down (0x01, 0x02).
void ae_ifl_nh_change(ifl *member);
// A member device's state counts again: the bundle device and its units
// are recomputed, then the next hops of every unit of the member.
void ae_linkstate_ifd_change_status(ifd *member);
// The first member device that carries traffic, or null.
ifd *ae_get_an_up_link(ifd *bundle);
// The member device a bundle's output sends by: ae_get_an_up_link until
// the bundle module, which knows protected and redundant bundles, sets
// its own.
extern ifd *(*ae_output_member)(ifd *bundle);
// A family's output sent bytes on the bundle unit: one packet and the
// bytes counted on the member unit of the member device the bundle's
// output picks. Nothing when no member carries traffic or none of the
// bundle unit's members is on that device.
void ae_incr_local_output_stats(ifl *bundle, uint32_t bytes);
// The member ports in use: the first ae_max_links.
uint32_t ae_ports_used();
// Occupied member ports.
uint32_t ae_num_child_links(ifd *bundle);

// One more member unit of the device in the bundle: the first takes a
// port, records the bundle and slot in the member device and starts the
// port's LACP state from the member's 72-byte LACP options (port number,
// priority, admin key) and role. ENOSPC when every port is taken.
[[nodiscard]] int ae_add_cifd_to_pifd(ifd *member, ifd *bundle, const uint8_t *lacp_opts, uint8_t role);
// One less; the last frees the port. ENOENT when the device is no member.
[[nodiscard]] int ae_delete_cifd_from_pifd(ifd *member, ifd *bundle);
// A member device changed state (the link-state dispatcher's case for
// bundle types 29 and 104).
void ae_linkstate_ifd_change(ifd *member);

// Link-protection events of member devices; 0 with the bundle device
// resets the bundle's protection.
enum : int {
	AE_LP_RESET = 0, AE_CIFF_ADD = 2, AE_CIFD_UP = 3, AE_CIFD_DOWN = 4, AE_CIFD_DELETE = 5,
	AE_CIFF_DELETE = 6, AE_REQUEST_SWITCH = 7, AE_REQUEST_REVERT = 8, AE_CIFD_ADD = 9,
};
// The bundle module's link-protection handler, installed by it; null:
// members of protected bundles only count by the active bytes they have.
struct ae_protect_ops {
	int (*event)(ifd *member, int event);
	int (*reth_event)(ifd *member, int event);	// redundant Ethernet
};
extern const ae_protect_ops *ae_protect;
// Hands the member's state (AE_CIFD_UP or AE_CIFD_DOWN) to the handler
// when its bundle is protected; not on a replicated routing engine.
void ae_protect_report(ifd *member);
// The next-hop view's active bytes follow the ports' again.
void ae_sync_children(ifd *bundle);

} // namespace kernel
