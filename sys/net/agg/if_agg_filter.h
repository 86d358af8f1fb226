#pragma once
// The destination filters of an aggregated Ethernet bundle's members: a
// member device takes every additional entry of the bundle's filter when
// it joins and gives them back when it leaves, each programmed through the
// member's own filter method.

#include "sys/types.h"

namespace kernel {

struct ifd;

// One prefix on the member: 0, or the filter's or the method's error
// (logged; the member's filter is left as it was).
[[nodiscard]] int ae_cifd_add_mac(ifd *member, int plen, const uint8_t *addr);
[[nodiscard]] int ae_cifd_delete_mac(ifd *member, int plen, const uint8_t *addr);
// op 1 copies the bundle's additional entries to the member, undoing the
// ones done when one fails (its error returned); op 3 removes them (0).
// The broadcast entry, the station addresses and entries claimed by the
// source-address filter stay out.
[[nodiscard]] int ae_cifd_filters(ifd *bundle, ifd *member, int op);
// The member takes the address mac through its own configuration method
// (a change carrying only the address record and its flags): the
// bundle's when it joins, its permanent one back when it leaves. The
// method's result; 0 for a member without one.
[[nodiscard]] int ae_cifd_set_macaddr(ifd *member, const uint8_t *mac);
// Gives the member the bundle's current address.
[[nodiscard]] int ae_update_cifd_macaddr(ifd *bundle, ifd *member);

} // namespace kernel
