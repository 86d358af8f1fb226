#pragma once
// What the IPv4 bindings of logical-tunnel units ask of the lt module:
// the unit's tunnel prefix and the Ethernet header behind it, the unit's
// own link address, and the module's family operations. The module fills
// in_lt_module when it loads; until then the units have no prefix, no
// address, and their family changes and rewrites are answered empty.

#include "netinet/media/in_frame.h"
#include "sys/types.h"

namespace kernel {

struct ifl;
struct iff;
struct rnh;

// The record of an IPv4 family of a frame-relay lt unit: the frame-relay
// binding's, whose members serve it.
constexpr uint32_t IN_LT_FR_IFF_SIZE = sizeof(in_frame_iff);

// The longest prefix a unit's rewrite can name (its prefix-length byte):
// the most the module writes as a prefix, and the room callers give it.
constexpr int IN_LT_PREFIX_MAX = 255;

struct in_lt_module_ops {
	// The unit's link header: its prefix (at most IN_LT_PREFIX_MAX
	// bytes), then hdr (len bytes, may be none), into buf; the length
	// written. buf has room for IN_LT_PREFIX_MAX + len bytes.
	int (*lt_ifl_l2hdr_compute)(ifl *l, const uint8_t *hdr, int len, uint8_t *buf);
	// The Ethernet header for a destination into buf; its length with
	// the two type bytes, which the caller writes. A header longer than
	// room is not written: 0.
	int (*lt_ether_hdr_build)(uint8_t *buf, int room, ifl *l, const uint8_t *dst);
	const uint8_t *(*enaddr)(ifl *l);
	int (*ifchange)(iff *f, uint32_t mask, uint32_t mask2);
	int (*fr_getrewrite)(rnh *nh, int kind, void *out);
};
extern const in_lt_module_ops *in_lt_module;

// The module's family operations as the tables hold them.
int lt_iff_ifchange(iff *f, uint32_t mask, uint32_t mask2);
int lt_iff_fr_getrewrite(rnh *nh, int kind, void *out);

} // namespace kernel
