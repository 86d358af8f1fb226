#pragma once
// What the Ethernet port targets share: the kernel booted with the
// interface layer and the ports the engines announced, each with its media
// record and link address.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "idl/ifdev_idl.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/ether/if_ether.h"
#include "netl2/if_agg_ae_ifd.h"
#include "netl2/if_pfe_ge.h"
#include "netpfe/if/if_pfe_ifd.h"

namespace gefuzz {

using namespace kernel;

// The add routine of a media module's devices.
using ifd_add_fn = int (*)(ifd *, int, int, const char *, const void *, ifd **);

// A port of porttype (and PIC model) made by add, MTU 1500, its address
// 00:05:85:00:00:mac_low.
inline ifd *
make_port(const char *name, uint16_t porttype, uint8_t mac_low,
    ifd_add_fn add = if_pfe_ge_ifd_add, uint16_t pictype = 0)
{
	static uint8_t media[IF_PFE_MEDIA_REC_LEN];
	static uint8_t lladdr[18];
	memset(media, 0, sizeof(media));
	auto *m = reinterpret_cast<if_pfe_media *>(media);
	m->pm_porttype = porttype;
	m->pm_pictype = pictype;
	m->pm_mtu = 1500;
	m->pm_link = 1;
	const uint8_t mac[6] = {0x00, 0x05, 0x85, 0, 0, mac_low};
	ether_sdl_init(reinterpret_cast<sockaddr_dl *>(lladdr), mac);
	ifdev_msg msg = {};
	msg.ifdm_media = media;
	msg.ifdm_media_len = sizeof(media);
	msg.ifdm_lladdr = lladdr;
	msg.ifdm_lladdr_len = sizeof(lladdr);
	ifd *d = nullptr;
	if (add(nullptr, 1, int(strlen(name)), name, &msg, &d) != 0)
		abort();
	return d;
}

struct port_kind {
	const char *name;
	uint16_t porttype;
};

inline void
boot_interfaces()
{
	host_kernel_init();
	host_mbuf_boot();
	ifinit(nullptr);
}

// The kernel and interface layer booted with the aggregated Ethernet
// module; its bundle device ae0.
inline ifd *
boot_ae_bundle()
{
	boot_interfaces();
	if (ae_initialize() != 0)
		abort();
	return make_port("ae0", 29, 0xae, ae_ifd_add);
}

// The kernel and interface layer booted, ports[i] made of kinds[i].
inline void
boot_ports(ifd *ports[2], const port_kind (&kinds)[2], uint8_t mac_low)
{
	boot_interfaces();
	for (int i = 0; i < 2; i++)
		ports[i] = make_port(kinds[i].name, kinds[i].porttype, mac_low);
}

} // namespace gefuzz
