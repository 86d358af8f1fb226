#pragma once
// The send path of the IPv4 bindings whose link header needs more than
// in_media_send gives (in_media.h): spare room the layers below keep in
// front of the header (ATM), and a length field in the header that each
// frame and fragment carries of itself (PPPoE). Under Giant.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct iff;
struct mbuf;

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

} // namespace kernel
