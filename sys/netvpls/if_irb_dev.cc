// The IRB device: one pseudo Ethernet device, "irb", made by the
// interface daemon's device add and removed by its delete. Its units are
// the routing side of VPLS instances (if_irb_ifl.cc); the device itself
// keeps only its address, its filter and the engines' context.

#include "netvpls/if_irb_var.h"
#include "netvpls/vpls_var.h"

#include "idl/ifdev_idl.h"
#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

ifd_creator ifd_irb_add;

namespace {

constexpr uint32_t IRB_FLAGS = 0x26808f0e, IRB_FLAGS_REPLICA = 0x26838f0f;
constexpr uint32_t SNDQ_BYTES = 12500000;
constexpr uint32_t SNDQ_PACKETS_MAX = 41666;
constexpr uint16_t TLV_DEVINFO = 4;
// An Ethernet link-level address record: 12 bytes of head, the MAC.
constexpr uint32_t SDL_ETHER_LEN = 18;
static_assert(sizeof(sockaddr_dl) == SDL_ETHER_LEN && offsetof(sockaddr_dl, sdl_data) == 12);

// The device and what the module keeps with it, one allocation (M_DEVBUF).
struct irb_ifd {
	ifd d;
	uint32_t sndq_bytes;		// the output queue's limits
	uint32_t sndq_packets;
};

// The engines' context: its media record as the engines are given it.
struct irb_ctx {
	if_pfe_context ctx;
	uint8_t media[IF_PFE_MEDIA_REC_LEN];
};

uint32_t
flag_mask()
{
	return vpls_replica() ? IRB_FLAGS_REPLICA : IRB_FLAGS;
}

// The request's link-level address record: at least its 18 bytes, of
// family 18 with a 6-byte address, no longer than its head and name and
// within the bytes received. The MAC is at offset 12.
bool
lladdr_proper(const uint8_t *rec, uint32_t held, const uint8_t **mac)
{
	if (rec == nullptr || held < SDL_ETHER_LEN)
		return false;
	const uint8_t len = rec[0], family = rec[1];
	const uint8_t nlen = rec[offsetof(sockaddr_dl, sdl_nlen)];
	const uint8_t alen = rec[offsetof(sockaddr_dl, sdl_alen)];
	if (len < SDL_ETHER_LEN || len > held || family != AF_LINK_SDL ||
	    alen != ETHER_ADDR_LEN || len > SDL_ETHER_LEN + nlen)
		return false;
	*mac = rec + offsetof(sockaddr_dl, sdl_data);
	return true;
}

void
irb_free(irb_ifd *x)
{
	if_pfe_context_free(&x->d);
	free(x, M_DEVBUF);
}

int
irb_ifdconfig_change(ifd *d, const void *rq)
{
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	uint32_t change = 0;
	const uint32_t mask = flag_mask();
	if ((r.flags & mask) != (d->ifd_ifflags & mask)) {
		d->ifd_ifflags = (d->ifd_ifflags & ~mask) | (r.flags & mask);
		change |= 0x2;
	}
	const uint32_t snmp = msg->ifdm_snmp_index.iflx_index;
	if (snmp != 0 && snmp != d->ifd_snmp) {
		d->ifd_snmp = snmp;
		change |= 0x2000;
	}
	int error = 0;
	if (r.has_tlv) {
		error = if_pfe_ifdconfig_tlv(d, rq, &r.tlv);
		change |= 0x1000;
	}
	if (change & 0x200e)
		ifd_change(d, change & 0x200e);
	return error;
}

} // namespace

int
if_pfe_irb_ifdconfig_tlv(ifd *, const if_tlv *)
{
	return 0;
}

const if_pfe_driver if_pfe_irb_driver = {if_pfe_irb_ifdconfig_tlv, nullptr, nullptr};

int
irb_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	const char *fn = "irb_ifd_add";
	if (the_irbifd != nullptr) {
		kern_log(LOG_CRIT, "IFD device already exists\n");
		return EEXIST;
	}
	if (namelen <= 0 || namelen >= IFNAMSIZ_IFD || name == nullptr || rq == nullptr ||
	    out == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (r.media == nullptr) {
		kern_log(LOG_CRIT, "%s: Add attempted with no media struct\n", fn);
		return EINVAL;
	}
	uint32_t slot = IRB_SLOT, pic = 0, port = 0;
	(void)if_pfe_name_location(namelen, name, &slot, &pic, &port);
	if (slot != IRB_SLOT) {
		kern_log(LOG_CRIT, "%s: IRB Add attempted with bad nic %d\n", fn, int(slot));
		return EINVAL;
	}
	if (pic > IRB_MAX_PIC) {
		kern_log(LOG_CRIT, "%s: IRB Add attempted with bad pic %d\n", fn, int(pic));
		return EINVAL;
	}
	if (r.media->pm_porttype != IRB_PORT_TYPE) {
		kern_log(LOG_CRIT, "%s: Add attempted with unknown port type %d\n", fn,
		    int(r.media->pm_porttype));
		return EINVAL;
	}
	char nm[IFNAMSIZ_IFD];
	memcpy(nm, name, size_t(namelen));
	nm[namelen] = 0;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	const uint8_t *mac = nullptr;
	if (msg->ifdm_lladdr == nullptr || msg->ifdm_lladdr_len == 0) {
		kern_log(LOG_ERR, "%s: no sockaddr_dl\n", nm);
		return EINVAL;
	}
	if (!lladdr_proper(msg->ifdm_lladdr, msg->ifdm_lladdr_len, &mac)) {
		kern_log(LOG_ERR, "%s: improper sockaddr_dl\n", nm);
		return EINVAL;
	}
	auto *x = static_cast<irb_ifd *>(malloc(sizeof(irb_ifd), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (x == nullptr)
		return ENOMEM;
	ifd *d = &x->d;
	if (if_pfe_context_alloc(d, &if_pfe_irb_driver, sizeof(irb_ctx)) != 0) {
		free(x, M_DEVBUF);
		return ENOMEM;
	}
	auto *c = reinterpret_cast<irb_ctx *>(if_pfe_ctx(d));
	c->ctx.pc_stat_tlv = malloc(IRB_COUNTER_AREA, M_PFECTX, M_NOWAIT | M_ZERO);
	if (c->ctx.pc_stat_tlv == nullptr) {
		irb_free(x);
		return ENOMEM;
	}
	c->ctx.pc_stat_tlv_len = IRB_COUNTER_AREA;
	memcpy(c->media, r.media, sizeof(if_pfe_media));
	auto *m = reinterpret_cast<if_pfe_media *>(c->media);
	m->pm_mtu = IRB_IFD_MTU;
	m->pm_hdrlen = IRB_IFD_HDRLEN;
	m->pm_link = 1;
	d->ifd_media_rec = c->media;
	memcpy(d->ifd_name, nm, size_t(namelen) + 1);
	d->ifd_index = msg->ifdm_index;
	d->ifd_ifflags = r.flags;
	d->ifd_type = IRB_PORT_TYPE;
	d->ifd_fpc = IRB_SLOT;
	d->ifd_picslot = uint8_t(pic);
	d->ifd_port = uint16_t(port);
	d->ifd_pictype = r.media->pm_pictype;
	d->ifd_speed = r.media->pm_speed;
	d->ifd_linkflags = r.media->pm_linkflags;
	d->ifd_uphold = r.media->pm_uphold;
	d->ifd_downhold = r.media->pm_downhold;
	d->ifd_snmp = msg->ifdm_snmp_index.iflx_index;
	d->ifd_hwstate = IFD_HW_PRESENT;
	x->sndq_bytes = SNDQ_BYTES;
	const uint32_t quarter = nmbufs > 0 ? uint32_t(nmbufs) / 4 : 0;
	x->sndq_packets = quarter < SNDQ_PACKETS_MAX ? quarter : SNDQ_PACKETS_MAX;
	d->ifd_m.output = if_pfe_irb_ttp_output;
	d->ifd_m.ifdconfig = irb_ifdconfig;
	d->ifd_m.mfilter = irb_mfilter;
	d->ifd_m.stat = if_pfe_irb_stat;
	d->ifd_m.devinfo = if_pfe_irb_devinfo;
	d->ifd_m.pfe_iflconfig = if_pfe_irb_iflconfig;
	d->ifd_m.linfo = if_pfe_irb_linfo;
	d->ifd_m.ifdupdate = if_pfe_irb_ifdupdate;
	d->ifd_m.iflupdate = if_pfe_irb_ifl_update;
	d->ifd_m.ifd_mnh_attach = if_pfe_irb_mnh_attach;
	// The Ethernet layer: the address records, the device's destination
	// filter with its MAC, the input method; and the attach.
	if (int e = ether_ifattach(d, mac, mac)) {
		if (e == ENOMEM)
			kern_log(LOG_ERR, "%s: Failed to add ifd, no memory\n", nm);
		else if (irb_kernel_debug)
			kern_log(LOG_ERR,
			    "%s: Failed to initialize mcast filter for %02x:%02x:%02x:%02x:%02x:%02x\n",
			    nm, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
		irb_free(x);
		return e;
	}
	// Frames for the router arrive as on any Ethernet device; the IRB
	// unit and family methods replace the plain Ethernet ones.
	d->ifd_m.input = d->ifd_input;
	d->ifd_m.iflconfig = irb_iflconfig;
	d->ifd_m.iflpointchange = if_pfe_irb_iflpointchange;
	d->ifd_m.iffconfig = if_pfe_irb_iffconfig;
	ifd_change(d, 8);
	if (int e = irb_ifdconfig(d, 2, rq)) {
		kern_log(LOG_ERR, "%s: Failed to config new ifd\n", nm);
		ifd_detach(d);
		ether_ifdetach(d);
		irb_free(x);
		return e;
	}
	the_irbifd = d;
	*out = d;
	return 0;
}

int
irb_ifdconfig(ifd *d, int op, const void *rq)
{
	switch (op) {
	case 1:
		return EINVAL;
	case 2:
		if (d == nullptr || rq == nullptr)
			return EINVAL;
		return irb_ifdconfig_change(d, rq);
	case 3: {
		if (d == nullptr)
			return EINVAL;
		if (int e = if_pfe_ifdconfig_delete(d))
			return e;
		ether_ifdetach(d);
		if (the_irbifd == d)
			the_irbifd = nullptr;
		free(reinterpret_cast<irb_ifd *>(d), M_DEVBUF);
		return 0;
	}
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
if_pfe_irb_devinfo(ifd *d, void *buf)
{
	if (buf == nullptr)
		return int(IRB_DEVINFO_LEN);
	const uint8_t kind = *static_cast<const uint8_t *>(buf);
	if (kind != 0 && kind != 1 && kind != 255)
		return EOPNOTSUPP;
	const if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr)
		return EINVAL;
	auto *p = static_cast<uint8_t *>(buf);
	const uint16_t type = TLV_DEVINFO, len = uint16_t(IRB_DEVINFO_LEN);
	static_assert(IRB_DEVINFO_LEN == 4 + sizeof(if_pfe_ifd_opts));
	memcpy(p, &type, 2);
	memcpy(p + 2, &len, 2);
	memcpy(p + 4, &c->pc_opts, sizeof(c->pc_opts));
	// The area holds TLVs.
	return 1;
}

int
if_pfe_irb_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	if (l != nullptr)
		return if_pfe_iflstat(d, op, l, nullptr, desc);
	return kind == 6 ? 0 : -1;
}

int
if_pfe_irb_ifdupdate(ifd *, pfe_peer *, int)
{
	return 0;
}

} // namespace kernel
