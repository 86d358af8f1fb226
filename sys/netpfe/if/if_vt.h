#pragma once
// The VPN tunnel ("vt") device: a loopback inside the forwarding engine,
// whose units' next hops send a packet to a second lookup in the unit's
// instance. The routing daemon makes the devices and one unit per
// instance; on the routing engine a unit's next hop only discards.

#include "net/tunnel/if_tunnel.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_tun_dev.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct pfe_peer;
struct module;

extern ifd_creator ifd_vpn_tun_add;

inline constexpr uint8_t VT_IFL_LINKKIND = 24, VT_IFL_ENCAPS = 40;
inline constexpr uint16_t VT_IFD_ENCAPS = 31;
inline constexpr uint32_t VT_RWLEN = 4;
inline constexpr uint32_t VT_IFL_NO_COOKIES = 0x4000;	// a master's unit: cookies of its own

// What a vt device keeps beside the ifd.
struct vt_ifd {
	ifd d;
	uint32_t vt_q[2];	// output-queue parameters
	uint16_t vt_attr;	// the configuration's 16-bit attribute
	uint8_t vt_attr_byte;
	uint32_t vt_attr_word;
};

// A vt unit: the tunnel record (cookies), its own next hop, its rewrite.
struct vt_ifl {
	if_tunnel_ifl t;
	rnh *vt_nh;		// a next hop with one pointer back at the unit
	uint8_t vt_rw[VT_RWLEN];	// own and peer tunnel cookie
	uint8_t vt_rwlen;
	uint32_t vt_value;	// the configuration's 32-bit value (the instance's label)
	uint16_t vt_second_tag_attr;
};

inline vt_ifl *vt_of(ifl *l) { return reinterpret_cast<vt_ifl *>(l); }

// op 1 create, 2 change, 3 delete.
[[nodiscard]] int vpn_tun_ifdconf(ifd *d, int op, int namelen, const char *name, const void *rq,
    ifd **out);
[[nodiscard]] int vpn_tun_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int vpn_tun_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
int vpn_tun_iflinfo(ifl *l, void *buf, int);
int vpn_tun_iffinfo(int op, iff *f, void *buf, int);
// The info items of a VPLS family on a vt unit, the VPLS layer's (null:
// none), as the device's iffinfo.
extern int (*vt_vpls_iffinfo)(int op, iff *f, uint8_t *buf);
// A frame the engine relays on a unit: the VPLS input's when the unit has
// a VPLS family and the routing engine bridges, else the Ethernet input's
// when the unit must absorb it, else freed and counted in vpn_tun_drops.
int vpn_tun_iflinput(ifd *d, mbuf *m);
inline constexpr auto vpn_ifd_update = if_pfe_tun_ifd_update;
int if_vpn_tun_modevent(module *, int event, void *);
// Frames vt units refused.
extern uint32_t vpn_tun_drops;

} // namespace kernel
