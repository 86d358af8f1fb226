#pragma once
// What a services or monitoring device is: the first media byte of the
// device, which its media module sets at creation or its media record
// gives in a device add or change. The relays of monitoring and flow
// aggregation watch devices and units of their kinds only.

#include "net/if_var.h"

namespace kernel {

enum : uint8_t {
	IFD_SVC_MONITOR = 19,
	IFD_SVC_SERVICES = 21,
	IFD_SVC_GGSN = 22,
	IFD_SVC_COLLECTOR = 23,
	IFD_SVC_AGGREGATOR = 25,
	IFD_SVC_PICPEER = 28,
};

inline uint8_t
ifd_services_kind(const ifd *d)
{
	return d->ifd_media[0];
}

// A device whose deletion is pending (interface flags 0xc00).
inline bool
ifd_going_away(const ifd *d)
{
	return (d->ifd_ifflags & 0xc00) != 0;
}

} // namespace kernel
