#pragma once
// The Ethernet header of a frame the host sends on a logical unit: the
// one header every protocol binding of an Ethernet unit writes (IPv4,
// ARP, IPv6), so that all of them carry the unit's tag alike.

#include "net/ether/ethernet.h"
#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

// Destination, source, at most one tag, type.
constexpr int ETHER_UNIT_HDR_MAX = ETHER_HDR_LEN + 4;

// The unit's one tag (TPID, tag control; network order): the inner pair
// of a double-tagged unit, else the outer one. False for a unit without
// VLAN configuration or with no tags.
bool ether_unit_tag(const ifl *l, uint8_t tag[4]);
// The header length of the frames the host writes on the unit: 14 or 18
// (one tag at most).
int ether_unit_hdrlen(const ifl *l);
// The link header of the unit's frames as they arrive and leave the
// port: 14, 18 with one tag, 22 with two (the outer pair of a
// double-tagged unit is on the wire too). A VLAN record of no tags is
// the plain header. An IRB unit's is its bridge domain's header.
int ether_unit_wire_hdrlen(const ifl *l);
// Writes dst, src, the unit's tag and type into out (room for
// ETHER_UNIT_HDR_MAX bytes) and returns the length written.
int ether_unit_header(const ifl *l, const uint8_t *dst, const uint8_t *src, uint16_t type,
    uint8_t *out);

} // namespace kernel
