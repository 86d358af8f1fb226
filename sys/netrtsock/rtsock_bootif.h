#pragma once
// The diskless boot's interface: the address request of the boot record
// the loader left, configured at start-up before the root is mounted, by
// the same four requests the interface daemon sends (the device up, its
// unit, the IPv4 family and the address), made by the kernel itself.

#include "sys/types.h"

namespace kernel {

struct nfs_boot_ifreq;

// What an address request asks for.
struct rts_bootif {
	char name[60];		// the device, NUL-terminated
	uint32_t unit;
	uint8_t addr[4];	// network order
	uint8_t plen;		// the mask's length
};

// The request as device, unit, address and prefix: 0, or EINVAL with *why
// naming what is wrong (a name without its NUL or device, a family other
// than IPv4, no address, a mask that is not contiguous ones).
[[nodiscard]] int rts_bootif_parse(const nfs_boot_ifreq *rq, rts_bootif *out, const char **why);

// Makes the four requests; 0, or the first refusal's error (*step names it).
[[nodiscard]] int rts_bootif_configure(const rts_bootif &b, const char **step);

} // namespace kernel
