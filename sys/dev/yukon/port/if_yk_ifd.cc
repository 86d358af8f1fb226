// A Yukon-2 port's interface hooks: its set-up, the output method, the
// configuration a routing-socket device change asks of it, the media
// update and the port's first initialisation.

#include "dev/yukon/port/if_yk_port.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t YK_SNDQ_BYTES = 12500000;
constexpr int32_t YK_SNDQ_PACKETS_MAX = 41666;
constexpr uint32_t YK_SNDQ_EARLY_BYTES = 50;	// until the late attach sets the limits
constexpr uint16_t YK_MEDIA_AUTONEG = 0x4;
constexpr uint16_t YK_MEDIA_ETHER = 3;
// The down-reason bits of the first interface that choose the redundancy
// module's mode and preference.
constexpr uint32_t YK_RLMT_SWITCH = 0x1000;
constexpr uint32_t YK_RLMT_CHECK_SEG = 0x2000;
constexpr uint32_t YK_RLMT_PREFER = 0x4000;

// The kit's port of a port's addresses and settings.
int
kit_port(const yk_port *pt)
{
	return pt->ctx->dual ? pt->index : 0;
}

void
reload_multicast(yk_context *c, int port)
{
	if (c->ports[port] == nullptr)
		return;
	vlx_yk_addr_filter(&c->ports[port]->ifd);
	(void)SkAddrMcUpdate(c, port);
}

} // namespace

void
SetIfData(yk_port *pt)
{
	yk_context *c = pt->ctx;
	c->ports[pt->index] = pt;
	// One network: both slots name the one port.
	if (!c->dual)
		c->ports[1] = pt;
	em_ifd *i = &pt->ifd;
	i->ifd_softc = pt;
	snprintf(i->ifd_name, sizeof(i->ifd_name), "%s%d", "fxp", int(pt->unit));
	i->ifd_down_reason = 0;
	i->ifd_snd.ifq_maxlen = YK_SNDQ_EARLY_BYTES;
	c->csum_offload = c->chip_id != 0x0A;
}

void
YkIfmediaInit(yk_port *pt)
{
	pt->media_type = YK_MEDIA_ETHER;
	pt->cfg_speed = 0;
	pt->cfg_duplex = 0;
	pt->cfg_media = YK_MEDIA_AUTONEG;
}

void
yk_port_attach(yk_port *pt, yk_context *c, uint8_t unit, int index)
{
	mtx_lock(&c->lock);
	pt->unit = unit;
	pt->ctx = c;
	pt->index = index;
	SetIfData(pt);
	YkIfmediaInit(pt);
	yk_port_list_append(pt);
	mtx_unlock(&c->lock);
}

void
vlx_yk_setup_interface(yk_port *pt)
{
	em_ifd *i = &pt->ifd;
	i->ifd_softc = pt;
	i->ifd_flags |= IFD_UP | IFD_LINKDOWN;
	i->ifd_down_reason |= IFD_DOWN_LINK | IFD_DOWN_ADMIN;
	i->ifd_output = vlx_yk_devoutput;
	i->ifd_mfilter = vlx_yk_mfilter;
	i->ifd_snd.ifq_maxlen = YK_SNDQ_BYTES;
	int32_t packets = int32_t(nmbufs) / 4;
	i->ifd_snd.ifq_maxpackets = uint32_t(packets > YK_SNDQ_PACKETS_MAX ? YK_SNDQ_PACKETS_MAX :
	    packets);
	i->ifd_fpc_slot = 255;
	i->ifd_speed = 0;
	i->ifd_duplex = 0;
	i->ifd_media_flags = 0;
	mtx_init(&i->ifd_snd.ifq_mtx, "yk_snd_q", nullptr, MTX_DEF);
	if (pt->unit <= 2)
		i->ifd_index = uint16_t(pt->unit + 1);
}

int
vlx_yk_devoutput(em_ifd *ifdp, mbuf *m)
{
	if (!(ifdp->ifd_flags & IFD_RUNNING) || (ifdp->ifd_down_reason & IFD_DOWN_ADMIN)) {
		m_freem(m);
		return ENXIO;
	}
	if (int error = ifd_sndq_admit(ifdp, m); error != 0)
		return error;
	SkGeOutput(ifdp);
	return 0;
}

void
YkWatchdog(kernel::ifd *)
{
}

int
Yk2IfmediaUpdate(yk_port *pt)
{
	if (pt->media_type != YK_MEDIA_ETHER)
		return EINVAL;
	yk_context *c = pt->ctx;
	int first = c->dual ? pt->index : 0;
	int last = c->dual ? pt->index : c->nports - 1;
	if (c->init_level == 2 && c->stop != nullptr && c->start != nullptr) {
		// A restart takes the media from the ports' configuration.
		c->stop(c);
		(void)c->start(c);
		for (int p = first; p <= last; p++)
			reload_multicast(c, p);
		return 0;
	}
	for (int p = first; p <= last; p++)
		yk_port_media_update(c, p);
	return 0;
}

void
SetRlmtMode(yk_context *c)
{
	// Only two MACs behind one interface need the redundancy module.
	if (c->nports != 2 || c->dual || c->ports[0] == nullptr)
		return;
	uint32_t word = c->ports[0]->ifd.ifd_down_reason;
	uint32_t mode = !(word & YK_RLMT_SWITCH) ? 1 : (word & YK_RLMT_CHECK_SEG) ? 7 : 3;
	SkEventQueue(c, 2, YK_RLMT_MODE, mode, 0);
	SkEventQueue(c, 2, YK_RLMT_PREFERRED, (word & YK_RLMT_PREFER) ? 1 : 0, 0);
}

void
YkInitLocked(yk_port *pt)
{
	yk_context *c = pt->ctx;
	em_ifd *i = &pt->ifd;
	if (c->dual) {
		for (int p = 0; p < c->nports; p++) {
			if (c->ports[p] != nullptr && (c->ports[p]->ifd.ifd_flags & IFD_RUNNING)) {
				i->ifd_flags = uint16_t((i->ifd_flags | IFD_RUNNING) & ~IFD_OACTIVE);
				return;
			}
		}
	} else if (i->ifd_flags & IFD_RUNNING) {
		return;
	}
	static const uint8_t cfg[5] = {8, 5, 4, 1, 1};
	for (auto &words : c->port_cfg)
		bcopy(cfg, words, sizeof(words));
	int kp = kit_port(pt);
	if (memcmp(i->ifd_lladdr, c->logical_addr[kp], 6) != 0)
		(void)SkAddrOverride(c, kp, i->ifd_lladdr, YK_ADDR_LOGICAL);
	if (c->start != nullptr)
		(void)c->start(c);
	SetOrClearIntMod(c);
	i->ifd_flags = uint16_t((i->ifd_flags | IFD_RUNNING) & ~IFD_OACTIVE);
	// No port transmits before its link comes up.
	if (c->dual)
		c->operational[pt->index] = false;
	else
		c->operational[0] = c->operational[1] = false;
}

void
YkInit(yk_port *pt)
{
	mtx_lock(&pt->ctx->lock);
	YkInitLocked(pt);
	mtx_unlock(&pt->ctx->lock);
	pt->ifd.ifd_flags |= IFD_RUNNING;
	pt->initialised = true;
}

int
vlx_yk_ifdconfig(yk_port *pt, int op, const ifd_config_req *rq)
{
	em_ifd *i = &pt->ifd;
	yk_context *c = pt->ctx;
	re_port_config cfg;
	if (int error = re_port_config_check(&pt->ifd_model, i, op, rq, true, &cfg); error != 0)
		return error;
	uint32_t settable = cfg.settable, want = cfg.want;
	const ifd_media_req *media = rq->media;
	const uint8_t *addr = cfg.addr;
	bool new_addr = addr != nullptr;
	// A change of speed or duplex with auto-negotiation left as it was is
	// a change too: forced media go from one setting to another.
	bool media_change = media != nullptr &&
	    (((media->im_flags ^ pt->cfg_media) & YK_MEDIA_AUTONEG) ||
	    media->im_speed != pt->cfg_speed || media->im_duplex != pt->cfg_duplex);
	if (media_change && (media->im_speed != pt->cfg_speed || media->im_duplex != pt->cfg_duplex) &&
	    ((media->im_speed != 0) != (media->im_duplex != 0)))
		return EINVAL;
	if (new_addr) {
		if (int error = re_port_station_move(&pt->ifd_model, i->ifd_lladdr, addr,
		    "vlx_yk_ifdconfig"); error != 0)
			return error;
	}

	uint32_t mask = 0;
	bool init = false;
	mtx_lock(&c->lock);
	if (media_change) {
		re_port_store_media(i, media, &pt->cfg_speed, &pt->cfg_duplex, &pt->cfg_media);
		(void)Yk2IfmediaUpdate(pt);
	}
	if ((i->ifd_down_reason & settable) != want) {
		uint32_t changed = (i->ifd_down_reason & settable) ^ want;
		if (changed & (IFD_DOWN_PROMISC | IFD_DOWN_ALLMULTI)) {
			uint8_t mode = uint8_t(((want & IFD_DOWN_PROMISC) ? YK_PROMISC_ALL : 0) |
			    ((want & IFD_DOWN_ALLMULTI) ? YK_PROMISC_MULTI : 0));
			SetPromisc(pt, mode != 0, mode);
		}
		if ((i->ifd_down_reason & IFD_DOWN_ADMIN) && !(want & IFD_DOWN_ADMIN))
			init = true;
		re_port_set_down_reason(&pt->ifd_model, i, settable, want);
		mask |= IFD_CHANGE_FLAGS;
	}
	if (new_addr) {
		bcopy(addr, i->ifd_lladdr, 6);
		(void)SkAddrOverride(c, kit_port(pt), addr, YK_ADDR_LOGICAL);
		mask |= IFD_CHANGE_LLADDR;
	}
	if (rq->snmp != 0 && rq->snmp != i->ifd_snmp_index) {
		i->ifd_snmp_index = rq->snmp;
		mask |= IFD_CHANGE_SNMP;
	}
	mtx_unlock(&c->lock);
	// Initialised at most once here, and never stopped by configuration.
	if (init || !pt->initialised)
		YkInit(pt);
	if (mask != 0) {
		yk_ifd_change(pt, mask);
		if (mask & IFD_CHANGE_LLADDR)
			ether_ifchange(&pt->ifd_model, mask);
	}
	return 0;
}

} // namespace kernel
