#pragma once
// A frame-relay device of the WAN media made as the routing socket makes
// one ("so-0/0/0", serial port type 13, encapsulation 5; other port types
// and encapsulations on request), its units made
// through its unit configuration with a Q.922 link address, and the
// frames it sends kept. The host tests and the fuzz targets of frame
// relay share it.

#include <cstdint>
#include <cstring>
#include <vector>

#include "ls_pic_kind.h"
#include "wan_dev_rq.h"

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/fr/fr_dlci.h"
#include "netwan/fr/fr_var.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_wan.h"
#include "sys/mbuf.h"

namespace frworld {

using namespace kernel;
using bytes = std::vector<uint8_t>;

inline std::vector<bytes> sent;	// what the devices sent, oldest first

inline int
capture(ifd *, mbuf *m)
{
	bytes b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	sent.push_back(b);
	m_freem(m);
	return 0;
}

// The kernel pieces the frame-relay layer runs on; once a process.
inline void
boot()
{
	static bool done;
	if (done)
		return;
	done = true;
	host_kernel_init();
	ifinit(nullptr);
	host_mbuf_boot();
	sppp_init();	// PPP over frame relay queues its control packets
	if_wan_attach(nullptr);
	fr_ka_arm = [](uint32_t) {};	// the tests run the expiries
}

// The Q.922 bytes of a 2-byte address of a DLCI.
inline bytes
q922(uint32_t dlci)
{
	return {uint8_t((dlci >> 4) << 2), uint8_t((dlci & 0xf) << 4 | 0x01)};
}

// A link-level address record of a unit request.
inline bytes
sdl(const bytes &addr)
{
	bytes r = {uint8_t(12 + addr.size()), 18, 0, 0, 0, 0, 0, 0, WAN_SDL_FR, 0,
	    uint8_t(addr.size()), 0};
	r.insert(r.end(), addr.begin(), addr.end());
	return r;
}

inline ifd *
make_dev(const char *name, uint16_t linkflags = 0, uint32_t mtu = 1500,
    uint16_t link = WAN_IFE_FR, uint16_t porttype = 13, uint16_t parent = 0,
    int *error = nullptr)
{
	wantest::dev_rq rq(name, porttype, uint8_t(link), mtu);
	rq.rec()->pm_linkflags = linkflags;
	rq.msg.ifdm_ctlr_index = parent;
	ifd *d = nullptr;
	const int e = rq.add(&d);
	if (error != nullptr)
		*error = e;
	if (e != 0)
		return nullptr;
	d->ifd_m.output = capture;
	d->ifd_linkflags = linkflags;
	return d;
}

// A unit: its number, the Q.922 address (empty: none), flags and
// encapsulation (0: the device's). The error, with the unit in *out.
inline int
make_unit(ifd *d, uint32_t unit, const bytes &addr, uint32_t flags, uint8_t encaps = 0,
    ifl **out = nullptr)
{
	ifl *l = nullptr;
	const int e =
	    wantest::unit_rq(unit, encaps, addr.empty() ? bytes{} : sdl(addr), flags).add(d, &l);
	if (out != nullptr)
		*out = l;
	return e;
}

// A change of a unit's flags (and address, when given).
inline int
change_unit(ifl *l, const bytes &addr, uint32_t flags)
{
	wantest::unit_rq rq(l->ifl_unit, 0, addr.empty() ? bytes{} : sdl(addr), flags);
	return l->ifl_ifd->ifd_m.iflconfig(l->ifl_ifd, l, 2, &rq.msg, nullptr);
}

inline int
delete_unit(ifl *l)
{
	return l->ifl_ifd->ifd_m.iflconfig(l->ifl_ifd, l, 3, nullptr, nullptr);
}

// The device's record of DLCI dlci, or null.
inline fr_dlci *
find_dlci(ifd *d, uint32_t dlci)
{
	fr_dlci *n = nullptr;
	(void)fr_dlci_find(d, fr_key_hdlci(fr_dlci_key_of(dlci)), &n);
	return n;
}

// A device made through the routing socket's creator and its units
// (their families dropped first) deleted; null does nothing.
inline void
delete_dev(ifd *d)
{
	if (d == nullptr)
		return;
	while (patnode *n = patricia_find_next(&d->ifd_units, nullptr)) {
		ifl *l = reinterpret_cast<ifl *>(n);
		l->ifl_families = nullptr;
		if (delete_unit(l) != 0)
			break;
	}
	(void)d->ifd_m.ifdconfig(d, 3, nullptr);
}

// A received frame in one buffer.
inline mbuf *
packet(const bytes &b)
{
	return m_devget(reinterpret_cast<const char *>(b.data()), int(b.size()), 0, 0, nullptr);
}

} // namespace frworld
