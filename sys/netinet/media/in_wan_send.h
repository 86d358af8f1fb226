#pragma once
// The send path the IPv4 bindings of WAN units share: the unit's down
// checks, and the link header in front of the packet, fragmenting above
// the family MTU, out of the device's output. The bindings give the
// header and count what was sent. Under Giant.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct iff;
struct mbuf;

// Device state bits that stop output (with the unit's down bits).
constexpr uint32_t IN_WAN_DEV_DOWN = 0xb;

// Down checks, m dropped on failure. A blocked device counts an output
// drop and gives 55; a device or unit down gives 50, counted only with
// count_down. With harddown (the point-to-point media) a hard-down
// family, device or unit gives 50 first, uncounted, before the blocked
// check.
[[nodiscard]] int in_wan_down_check(iff *f, mbuf *m, bool harddown, bool count_down);

// The device MTU of a WAN unit's device (its media record), 0 for none.
uint32_t in_wan_dev_mtu(const ifd *d);
// Installed by the media layer; tests install their own.
extern uint32_t (*in_wan_dev_mtu_fn)(const ifd *d);

// How a packet goes behind its link header: spare more bytes of leading
// room kept in front of the header, and the offset of a u16 length field
// in the header that counts the bytes after it (-1: none).
struct in_wan_hdr {
	const uint8_t *bytes;
	int len;
	int spare;
	int lenoff;
};

// Sends m out of f's unit behind the header; above the family MTU the
// packet is cut into fragments (frag_flags as ip_fragment takes them),
// each behind the header. On 0, *bytes and *packets (either may be null)
// say what left. Takes m.
[[nodiscard]] int in_wan_send(iff *f, mbuf *m, int frag_flags, const in_wan_hdr &h,
    uint32_t *bytes, uint32_t *packets);

// The same as one frame, never cut; *bytes (may be null) what left.
[[nodiscard]] int in_wan_send_frame(iff *f, mbuf *m, const in_wan_hdr &h, uint32_t *bytes);

// Adds to the unit's own output counters, when it keeps them.
void in_wan_count_output(ifl *l, uint32_t bytes, uint32_t packets);

} // namespace kernel
