#pragma once
// The aggregated Ethernet media module's devices: ae and reth bundles
// (type 29) and fab chassis-cluster fabric bundles (type 104), made by the
// creators of their three name prefixes. A bundle device starts down with
// LACP off and minimum links 1, answers the slow-protocol multicast
// address, and sends host packets over a member that carries traffic.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct mbuf;
struct if_pfe_driver;

// The creator of all three prefixes: rq is the device request.
[[nodiscard]] int ae_ifd_add(ifd *, int, int namelen, const char *name, const void *rq,
    ifd **out);
// op 1 EINVAL, 2 the generic change, 3 delete (EBUSY while units or member
// devices remain), 4 0, others EOPNOTSUPP.
[[nodiscard]] int ae_ifdconfig(ifd *d, int op, const void *rq);
// The change: the address (members take a new one), minimum links (22
// above the ports or above 1 with link protection), then the generic
// change. Refusals change nothing.
[[nodiscard]] int ae_ifdconfig_change(ifd *d, const void *, const void *rq);
// The delete: EBUSY while member devices remain, the generic delete's
// error while units do; then the device is freed.
[[nodiscard]] int ae_ifdconfig_delete(ifd *d);
// The bundle's units (the iflconfig method): Ethernet units whose add
// brings in the member units waiting for them and whose delete (56 while
// a family remains) sends them out again; a new VLAN is refused with 22
// while the unit has members or a family.
[[nodiscard]] int ae_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// Their forwarding level (the pfe_iflconfig method), run by ae_iflconfig:
// op 1 takes the request's engine settings and gives the unit its
// forwarding extension and statistics area (12 without memory), 2 the
// settings, 3 frees them, 4 0, others 45.
[[nodiscard]] int if_pfe_ae_iflconfig(ifl *l, int op, const void *rq);
// The members' next hops and their place under the bundle's name.
extern const struct ae_member_ops ae_member_nh_ops;
// A member unit joins the bundle unit (its device already holds a port):
// refused with ENXIO when its speed is not the bundle's member link speed
// (a bundle without one learns it); the bundle's scheduler options are
// checked against the member (warnings only), its STP-enable option given
// to the member device, and the member made a child of the bundle's next
// hops.
[[nodiscard]] int ae_link_add_to_bundle(ifl *bundle, ifl *member, struct iff *f);
// It leaves: its slot's statistics are cleared, the next hops forget it;
// when its device's last unit leaves, the device's STP-enable option is
// cleared and, with the last member device, the member link speed.
void ae_link_delete_from_bundle(ifl *bundle, ifl *member);
// A member slot's statistics cleared, as the generic core clears them.
int ae_update_child_stats(ifl *bundle, uint8_t slot);
// Host packets leave over the active member of a protected bundle, else
// over the first member that carries traffic; ENETDOWN when none does.
[[nodiscard]] int if_pfe_ae_ttp_output(ifd *bundle, mbuf *m);
// The member it would choose, or null.
ifd *ae_output_link(ifd *bundle);

// Registers the three creators and the module's messages, and readies the
// slow-protocol receive path; a second call does nothing.
[[nodiscard]] int ae_initialize();

extern const if_pfe_driver if_pfe_ae_driver;

} // namespace kernel
