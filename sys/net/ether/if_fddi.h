#pragma once
// What an FDDI medium gives the protocol families bound to its units:
// the station address and MTU of a device, its 802 destination filter,
// and its multicast output counter. Frames go out through the device's
// output method. This kernel has no FDDI driver; a medium that brings one
// installs its operations here, and until then a family on an FDDI unit
// is refused.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;

// A frame's MAC header: frame control, destination, source.
constexpr int FDDI_MAC_HDR_LEN = 13;
constexpr int FDDI_ADDR_LEN = 6;
// Frame control of asynchronous LLC frames, priority 4.
constexpr uint8_t FDDI_FC_LLC_ASYNC = 0x54;
// The interface type of FDDI link addresses.
constexpr uint8_t IFT_FDDI = 15;

struct fddi_link_ops {
	// The device's station address (6 bytes).
	const uint8_t *(*lladdr)(const ifd *d);
	// The device's MTU.
	uint32_t (*mtu)(const ifd *d);
	// Adds (on) or withdraws a reference to a destination prefix of plen
	// bits in the device's 802 filter for unit l, telling the driver when
	// its hardware filter changes: 0 or the filter's or driver's error.
	int (*filter)(ifd *d, ifl *l, int plen, const uint8_t *addr, bool on);
	// Counts one multicast frame sent.
	void (*count_mcast)(ifd *d);
};

// The installed medium, or null.
extern const fddi_link_ops *fddi_link;

} // namespace kernel
