#pragma once
// What the targets of the engine's media devices share: the kernel booted
// with mbufs, the engine's message and statistics pools and the interface
// layer, and a device made by its media module from a media record that
// names its port type.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "idl/ifdev_idl.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/malloc.h"

namespace kernel {
MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);
}

namespace pfeworld {

using namespace kernel;

// The add routine of a media module's devices.
using ifd_add_fn = int (*)(ifd *, int, int, const char *, const void *, ifd **);

inline void
boot_interfaces()
{
	host_kernel_init();
	host_mbuf_boot();
	malloc_init(M_PFEIPC);
	malloc_init(M_PFEPEER);
	malloc_init(M_PFESTAT);
	pfestat_init();
	ifinit(nullptr);
}

// The device name of porttype made by add at index, its MTU mtu (0: none
// stated); a refused add ends the run, as the world is then not the one
// the target checks.
inline ifd *
make_device(ifd_add_fn add, const char *name, uint16_t porttype, uint16_t index,
    uint32_t mtu = 0)
{
	static uint8_t media[IF_PFE_MEDIA_REC_LEN];
	memset(media, 0, sizeof media);
	auto *r = reinterpret_cast<if_pfe_media *>(media);
	r->pm_porttype = porttype;
	r->pm_mtu = mtu;
	ifdev_msg msg = {};
	msg.ifdm_index = index;
	msg.ifdm_media = media;
	msg.ifdm_media_len = sizeof media;
	ifd *d = nullptr;
	if (add(nullptr, 1, int(strlen(name)), name, &msg, &d) != 0)
		abort();
	return d;
}

} // namespace pfeworld
