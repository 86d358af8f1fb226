// The vt device and its units, made through the routing socket as the
// lt device is (the same configuration record, the forwarding-engine
// start and done steps, the tunnel cookies), without link-layer address,
// MAC pool or MTU of its own.

#include "netpfe/if/if_vt.h"

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/ether/if_ether.h"
#include "net/if_gen.h"
#include "net/if_pointchange.h"
#include "net/net_request.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_addi.h"
#include "netinet/in_procs.h"
#include "netinet/in_vt.h"
#include "netinet6/media/in6_media_iff.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/if/if_pfe_tun_dev.h"
#include "netpfe/if/if_pfe_tun_devcfg.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Builds tunnel devices and their units from routing-socket requests and takes in the frames that
// arrive on them. Registration ties the name "vt" to the create entry, which fills a device record
// and installs the method table just before attaching it; later requests reach the device through
// those methods. Each unit owns a tunnel cookie pair, a next hop that points back at it and a
// rewrite made from the cookies. Unit creation takes these in order, and a later failure releases
// the earlier ones. A replica refuses unit requests without configuration info, and a master
// refuses those with it.
ifd_creator ifd_vpn_tun_add;
uint32_t vpn_tun_drops;

namespace {

constexpr uint32_t FLAGS = 0x26808c0e, FLAGS_REPLICA = 0x26838c0f;
constexpr uint32_t ADD_BITS = 0x7f8f;
constexpr uint32_t NH_INFO_SLOT = 3;
constexpr uint8_t AF_INET_FAMILY = 2, AF_INET6_FAMILY = 28, AF_VPLS_FAMILY = 50;

bool
replica()
{
	// No capability record counts as not being a replica.
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

uint32_t
flag_mask()
{
	return replica() ? FLAGS_REPLICA : FLAGS;
}

bool
has_info(const ifl_msg *msg, if_pfe_ifl_config_req *r)
{
	// False for a null message, one that does not decode and one that decodes without the TLV; r
	// is meaningful only after true.
	return msg != nullptr && if_pfe_ifl_config_req_decode(msg, r) == 0 && r->has_tlv;
}

// The unit's next hop: room for one pointer, which points back at it.
struct vt_nh {
	// Must stay first: unit_add casts the rnh it gets from rnh_alloc2 to this type.
	rnh base;
	ifl *unit;
};

void
rewrite_build(vt_ifl *u)
{
	// Call after if_tunnel_cookie_get, since the bytes are copied from the cookies. Decap 0x0102
	// and encap 0x0304 give 01 02 03 04.
	be16_put(u->vt_rw, u->t.cookie.tc_decap_cookie);
	be16_put(u->vt_rw + 2, u->t.cookie.tc_encap_cookie);
	u->vt_rwlen = VT_RWLEN;
}

void
unit_free(vt_ifl *u, bool attached)
{
	ifl *l = &u->t.base;
	// attached is true only for a unit that ifl_attach accepted; one that failed earlier has
	// nothing to detach. The cookies are not released here, so callers holding them free them
	// first, while the unit's memory still exists.
	if (attached)
		ifl_detach(l);
	if (u->vt_nh != nullptr) {
		rnh_detach(u->vt_nh);
		u->vt_nh = nullptr;
	}
	free(u, M_IFLOGICAL);
}

int
unit_add(ifd *d, const ifl_msg *msg, ifl **out)
{
	if_pfe_ifl_config_req r;
	const bool info = has_info(msg, &r);
	if (msg == nullptr)
		return EINVAL;
	// A replica takes what the master chose; a master chooses itself.
	if (replica() != info)
		return EINVAL;
	if (ifl_find(d, msg->iflm_unit) != nullptr)
		return EEXIST;
	auto *u = static_cast<vt_ifl *>(malloc(sizeof(vt_ifl), M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (u == nullptr)
		return ENOMEM;
	ifl *l = &u->t.base;
	l->ifl_unit = msg->iflm_unit;
	l->ifl_flags = msg->iflm_flags;
	l->ifl_ifd = d;
	l->ifl_snmp = msg->iflm_snmp_index.iflx_index;
	l->ifl_lrid = msg->iflm_lr_index;
	l->ifl_linkkind = VT_IFL_LINKKIND;
	l->ifl_encaps = VT_IFL_ENCAPS;
	l->ifl_bandwidth = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : d->ifd_speed;
	u->vt_value = msg->iflm_hw_token;
	u->vt_second_tag_attr = d->ifd_type == 108 ? 1024 : 0;
	uint32_t index = 0;
	// The same slot number labels the next hop in vpn_tun_iflinfo, so the two must agree.
	rnh_addi_get_nhindex(&index, net_serving, uint8_t(IF_OBJ_IFL), NH_INFO_SLOT);
	rnh *nh = rnh_alloc2(sizeof(vt_nh), index, ifl_check_if_private(l, d));
	if (nh == nullptr) {
		// Nothing hangs on the unit yet, so a plain free is enough; once vt_nh is set, failures
		// must go through unit_free.
		free(u, M_IFLOGICAL);
		return ENOMEM;
	}
	reinterpret_cast<vt_nh *>(nh)->unit = l;
	rnh_attach(nh);
	u->vt_nh = nh;
	if_tunnel_cookie *c = &u->t.cookie;
	c->tc_owner = l;
	c->tc_link = IFT_LINK_VT;
	c->tc_base = d->ifd_type == 108 ? 1024 : 0;
	if (replica())
		(void)if_tunnel_set_cookies_from_info(l, nullptr, 0);
	else
		l->ifl_flags |= VT_IFL_NO_COOKIES;
	if (int e = if_tunnel_cookie_get(c)) {
		unit_free(u, false);
		// Positive codes pass through and negative ones become ENOMEM: 17 stays 17, while -1 turns
		// into ENOMEM.
		return e > 0 ? e : ENOMEM;
	}
	rewrite_build(u);
	// Attaching comes last, so the device is not given a half-built unit. On failure the cookies
	// go back first, then unit_free drops the next hop and the memory without a detach.
	if (int e = ifl_attach(d, l, msg->iflm_index.iflx_index)) {
		if_tunnel_cookie_free(c);
		unit_free(u, false);
		return e > 0 ? e : ENOMEM;
	}
	*out = l;
	return 0;
}

int
unit_change(ifd *d, ifl *l, const ifl_msg *msg)
{
	// Collects what changed so that ifl_change runs once: a new SNMP index and a new bandwidth
	// together give 0x60, and no change gives no call. An SNMP index of 0 keeps the old one, but a
	// bandwidth of 0 selects the device speed.
	uint32_t bits = 0;
	if (msg->iflm_snmp_index.iflx_index != 0 && msg->iflm_snmp_index.iflx_index != l->ifl_snmp) {
		l->ifl_snmp = msg->iflm_snmp_index.iflx_index;
		bits |= 0x20;
	}
	const uint64_t bw = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : d->ifd_speed;
	if (bw != l->ifl_bandwidth) {
		l->ifl_bandwidth = bw;
		bits |= 0x40;
	}
	if (bits != 0)
		ifl_change(l, bits);
	return 0;
}

void
attach_methods(ifd *d)
{
	d->ifd_m.ifdconfig = vpn_tun_ifdconfig;
	d->ifd_m.iflconfig = vpn_tun_iflconfig;
	d->ifd_m.iffconfig = vpn_tun_iffconfig;
	d->ifd_m.iffpointchange = if_pfe_iffpointchange;
	d->ifd_m.linfo = vpn_tun_iflinfo;
	d->ifd_m.iffinfo = vpn_tun_iffinfo;
	d->ifd_m.input = vpn_tun_iflinput;
	d->ifd_input = vpn_tun_iflinput;
	d->ifd_m.stat = if_pfe_tun_stat;
	d->ifd_m.ifdupdate = vpn_ifd_update;
}

} // namespace

int
vpn_tun_ifdconf(ifd *, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	// With a null device vpn_tun_ifdconfig answers EINVAL whatever the op, so only creation can
	// succeed through this entry.
	if (op != 1)
		return vpn_tun_ifdconfig(nullptr, op, rq);
	if (rq == nullptr || out == nullptr || namelen <= 2 || namelen >= IFNAMSIZ_IFD)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (r.media == nullptr || r.media->pm_porttype == 0)
		return EINVAL;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	uint32_t fpc = 255, pic = 255, port = 0;
	(void)if_pfe_name_location(namelen, name, &fpc, &pic, &port);
	if_pfe_tun_where w = {fpc, pic, port, 0};
	if (int e = if_pfe_tun_ifd_start(1, r.media, &w))
		return e;
	auto *t = static_cast<vt_ifd *>(malloc(sizeof(vt_ifd), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (t == nullptr)
		return ENOMEM;
	ifd *d = &t->d;
	if_pfe_tun_dev_fill(d, namelen, name, r.media, msg, flag_mask(), replica() ? 0 : 1, w);
	// The device-info bytes as the lt device has them; what the
	// attributes mean is the device record's.
	d->ifd_media[0] = 13;
	d->ifd_media[1] = 0;
	d->ifd_media[2] = 1;
	d->ifd_encaps = VT_IFD_ENCAPS;
	t->vt_attr_byte = 4;
	t->vt_attr_word = 16;
	t->vt_q[0] = IF_PFE_TUN_DEV_QBYTES;
	t->vt_q[1] = if_pfe_tun_dev_qpackets();
	// The methods are set before ifd_attach so that the device has them from the moment it is
	// attached.
	auto attach = [](ifd *dev, void *) {
		attach_methods(dev);
		return ifd_attach(dev);
	};
	if (int e = if_pfe_tun_dev_commit(d, attach, nullptr, ADD_BITS)) {
		free(t, M_DEVBUF);
		return e;
	}
	*out = d;
	return 0;
}

int
vpn_tun_ifdconfig(ifd *d, int op, const void *rq)
{
	switch (op) {
	case 2:
		if (d == nullptr)
			return EINVAL;
		return if_pfe_tun_dev_change(d, rq, flag_mask(), nullptr, true);
	case 3: {
		if (d == nullptr)
			return EINVAL;
		// A device with units is refused: they point at it through ifl_ifd, which would dangle
		// after the free below.
		if (ifl_findnext(d, nullptr) != nullptr)
			return EBUSY;
		if_pfe_tun_dev_remove(d);
		// Relies on the ifd being the first member of vt_ifd.
		free(reinterpret_cast<vt_ifd *>(d), M_DEVBUF);
		return 0;
	}
	default:
		return d == nullptr ? EINVAL : EOPNOTSUPP;
	}
}

int
vpn_tun_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	switch (op) {
	case 1:
		if (d == nullptr || out == nullptr)
			return EINVAL;
		return unit_add(d, msg, out);
	case 2:
		if (d == nullptr || l == nullptr || msg == nullptr)
			return EINVAL;
		return unit_change(d, l, msg);
	case 3: {
		if (l == nullptr)
			return EINVAL;
		vt_ifl *u = vt_of(l);
		// The cookie record lives inside the unit, so it is released before unit_free gives the
		// memory back.
		if_tunnel_cookie_free(&u->t.cookie);
		unit_free(u, true);
		return 0;
	}
	default:
		return EOPNOTSUPP;
	}
}

int
vpn_tun_iflinfo(ifl *l, void *buf, int)
{
	if (l == nullptr)
		return 0;
	vt_ifl *u = vt_of(l);
	// The next hop is appended after the tunnel's entries, so if_tunnel_iflinfo may fill at most
	// two of the three.
	if_obj_entry e[3];
	uint32_t n = if_tunnel_iflinfo(1, l, reinterpret_cast<uint8_t *>(e), 0);
	if (u->vt_nh != nullptr)
		e[n++] = {4, NH_INFO_SLOT, u->vt_nh->rnh_index};
	if_info area = {static_cast<uint8_t *>(buf), 0, IFINFO_EMPTY};
	return int(if_info_obj_index(buf != nullptr ? &area : nullptr, n, e, 0));
}

int (*vt_vpls_iffinfo)(int op, iff *f, uint8_t *buf);

int
vpn_tun_iffinfo(int op, iff *f, void *buf, int)
{
	if (op == 3 || f == nullptr)
		return 0;
	if (f->iff_af == AF_INET_FAMILY)
		return iff_info_nh_index(buf, reinterpret_cast<in_iff *>(f)->ii_nh);
	if (f->iff_af == AF_INET6_FAMILY)
		return iff_info_nh_index(buf, in6_iff_of(f)->i6_nh);
	if (f->iff_af == AF_VPLS_FAMILY && vt_vpls_iffinfo != nullptr)
		return vt_vpls_iffinfo(op, f, static_cast<uint8_t *>(buf));
	return 0;
}

// A frame the engine relays on a VPLS unit is the instance's core side,
// its pseudowire label already taken off. Where the routing engine does
// the bridging (no hardware bridging), it must learn and flood these as
// it does its customer edges' frames; a vt device has no Ethernet record
// of its own, so they go to the VPLS input straight.
int
vpn_tun_iflinput(ifd *d, mbuf *m)
{
	ifl *l = m != nullptr ? ifl_by_index(m_pkthdr(m).rcv_ifl_index) : nullptr;
	const ether_service_hooks *h = ether_services;
	if (l == nullptr || l->ifl_ifd != d || iff_find(l, AF_VPLS_FAMILY) == nullptr ||
	    if_pfe_platform_supports_hw_bridging() || h == nullptr || h->vpls_input == nullptr)
		return ether_vt_lsi_input(d, m, &vpn_tun_drops);
	// m goes by address, so the handler can replace it. A nonzero answer leaves the frame here to
	// be counted and freed; after 0 it is not touched again.
	if (h->vpls_input(l, &m, 0) != 0) {
		vpn_tun_drops++;
		m_freem(m);
	}
	return 0;
}

namespace {

int
if_vpn_tun_attach()
{
	return ifd_creator_register(&ifd_vpn_tun_add, "vt", vpn_tun_ifdconf);
}

} // namespace

int
if_vpn_tun_modevent(module *, int event, void *)
{
	return if_pfe_module_event("if_vpn_tun", event, if_vpn_tun_attach);
}

namespace {
moduledata_t if_vpn_tun_mod = {"if_vpn_tun", if_vpn_tun_modevent, nullptr};
} // namespace

} // namespace kernel

// Stands outside the namespace, hence the fully qualified names.
DECLARE_MODULE(if_vpn_tun, ::kernel::if_vpn_tun_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_vpn_tun, 1);
