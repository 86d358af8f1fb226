// The Ethernet media module: fast, gigabit and 10-gigabit Ethernet ports
// of the forwarding engines ("fe-", "ge-", "xe-"; the port type of the
// media record decides, not the prefix) become Ethernet devices with a
// forwarding-engine context. Frames from the engines reach ether_input;
// units are Ethernet units (untagged, VLAN and control units), each with
// its forwarding extension; media changes are checked against the port
// before the generic configuration takes them.

#include "netl2/if_pfe_ge.h"
#include "netpfe/peer/pfe_type_set.h"
#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_llc2.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_pointchange.h"
#include "net/pic.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netwan/if_pfe_sonet.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

extern int vlx_product_type;

namespace {

struct ge_device {
	if_pfe_context ctx;
	uint8_t media[IF_PFE_MEDIA_REC_LEN];
	ge_options opts;
	ge_state state;
	uint8_t *altaddr;	// the alternate address's copy (M_IFDEVICE), or null
	uint32_t altaddr_size;	// bytes allocated for it
};

ge_device *
ge_of(ifd *d)
{
	return reinterpret_cast<ge_device *>(if_pfe_ctx(d));
}

constexpr ge_port ge_ports[] = {
	{6, "FE", 100000000ull, 0, false, 1},
	{24, "FE", 100000000ull, 0, false, 2},
	{7, "GE", 1000000000ull, 2, false, -1},
	{28, "GE", 1000000000ull, 2, false, 6},
	{50, "GE", 1000000000ull, 2, false, 6},
	{57, "GE", 1000000000ull, 2, false, 6},
	{77, "GE", 1000000000ull, 2, false, 6},
	{81, "GE", 1000000000ull, 2, false, 6},
	{82, "GE", 1000000000ull, 2, false, 6},
	{27, "GE", 10000000000ull, 2, false, 4},
	{83, "XGE", 10000000000ull, 2, false, 6},
	{84, "XGE", 10000000000ull, 2, false, 6},
	{88, "XGE", 10000000000ull, 2, false, 6},
	{100, "XGE", 10000000000ull, 2, false, 6},
	{86, "XGE", 9953280000ull, 2, true, 4},
	{89, "XGE", 9953280000ull, 2, true, 6},
	{90, "XGE", 9953280000ull, 2, true, 6},
	{99, "XGE", 9953280000ull, 2, true, 6},
	{101, "XGE", 9953280000ull, 2, true, 6},
};

constexpr uint32_t GE_MTU_DEFAULT = 1514;

struct encap_name {
	uint8_t code;
	const char *name;
};
// The encapsulations a refusal names.
constexpr encap_name refused_names[] = {
	{32, "Extended-VLAN-CCC"}, {36, "VLAN-TCC"}, {43, "Extended-VLAN-VPLS"},
	{52, "Flexible-Ethernet-Services"},
};

const char *
encap_name_of(uint8_t code)
{
	for (const auto &e : refused_names)
		if (e.code == code)
			return e.name;
	return "Unknown";
}

constexpr auto in = pfe_type_in;

void
wis_free(sonet_options *o, sonet_state *s)
{
	if (o != nullptr)
		free(o, M_DEVBUF);
	if (s != nullptr)
		free(s, M_DEVBUF);
}

void
altaddr_free(ge_device *g)
{
	if (g != nullptr && g->altaddr != nullptr) {
		free(g->altaddr, M_IFDEVICE);
		g->altaddr = nullptr;
		g->altaddr_size = 0;
	}
}

void
ge_free(ifd *d)
{
	if (ge_device *g = ge_of(d)) {
		wis_free(g->opts.go_sonet, g->state.gs_sonet);
		altaddr_free(g);
	}
	(void)if_pfe_free_ifc(d);
	if_pfe_context_free(d);
	free(d, M_DEVBUF);
}

// The port's channel record: its flags by port type, and the channels the
// port itself keeps out of the VLANs' reach.
int
ge_chan_init(ifd *d, const ge_port *pt, uint32_t port)
{
	if (pt->gp_chan_flags < 0)
		return 0;
	int flags = pt->gp_chan_flags;
	if (d->ifd_pictype == 573)
		flags |= IFC_ALLOC_4;
	if (if_pfe_alloc_ifc(d, flags, if_msg_ge_ioctl) != 0)
		return ENOMEM;
	ifc *r = if_pfe_ifc_of(d);
	uint16_t t = pt->gp_type;
	// The port's own channel number (the engines' channel of the port).
	constexpr uint32_t chan = 0;
	if (in(t, {28, 81, 82, 83, 84, 90, 99}) && r->ifc_bitstr != nullptr) {
		(void)if_pfe_set_bindex(r->ifc_bitstr, if_pfe_max_chan(d), 0);
		r->ifc_nchans = 1;
		r->ifc_flags |= IFC_F_ZERO_UNMAPPED;
	}
	if (t == 50)
		return if_pfe_hge_init_channel_map(d, port);
	if (in(t, {57, 81, 82, 83, 84, 90, 99, 100, 101}) && r->ifc_bitstr != nullptr)
		(void)if_pfe_set_bindex(r->ifc_bitstr, if_pfe_max_chan(d), chan);
	if (in(t, {57, 100, 101}))
		r->ifc_reserved = r->ifc_nchans = 1;
	return 0;
}

// The media change as this port takes it: a copy of the request's media
// record with what the port refuses taken out (logged), or an error.
int
ge_check_media(ifd *d, const if_pfe_media *m, if_pfe_media *out)
{
	*out = *m;
	if (m->pm_mtu == 0 && d->ifd_media_rec != nullptr) {
		kern_log(LOG_CRIT, "%s: Illegal media change (error %d)\n", d->ifd_name, EINVAL);
		return EINVAL;
	}
	if (!if_pfe_ge_valid_mtu(d, m->pm_mtu))
		out->pm_mtu = 0;	// logged, not taken
	if (m->pm_link != 0 && m->pm_link != d->ifd_encaps &&
	    !if_pfe_ge_valid_encap(d->ifd_type, m->pm_link)) {
		kern_log(LOG_CRIT, "%s: Illegal media change. %s is invalid\n", d->ifd_name,
		    encap_name_of(m->pm_link));
		return EOPNOTSUPP;
	}
	if ((m->pm_linkflags & IFD_LF_FLEX_VLAN) && !ge_tagged_vlan_port(d->ifd_type)) {
		kern_log(LOG_ERR, "%s (porttype %d) does not support flexible-vlan-tagging \n",
		    d->ifd_name, int(d->ifd_type));
		return EOPNOTSUPP;
	}
	return 0;
}

int
ge_unit_ext_free(ifl *l)
{
	ge_ifl_config_free(l);
	return if_pfe_iflconfig_delete(l);
}

// The unit's rewrite after an add or change: recomputed on every add and
// on every change except on the queued VLAN port types, which keep it.
int
ge_unit_rewrite(ifd *d, ifl *l, int op)
{
	if (op == 2 && in(d->ifd_type, {81, 82, 83, 84, 90, 99}))
		return 0;
	ge_ifl_config *c = if_pfe_get_ge_ifl_config(l, true);
	if (c == nullptr)
		return ENOMEM;
	return if_pfe_ge_update_iflconfig(l, c);
}

} // namespace

int
if_pfe_ge_wis_alloc(ifd *d)
{
	ge_device *g = d != nullptr ? ge_of(d) : nullptr;
	if (g == nullptr)
		return EFAULT;
	auto *o = static_cast<sonet_options *>(
	    malloc(sizeof(sonet_options), M_DEVBUF, M_NOWAIT | M_ZERO));
	auto *s = static_cast<sonet_state *>(malloc(sizeof(sonet_state), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (o == nullptr || s == nullptr) {
		wis_free(o, s);
		return ENOMEM;
	}
	g->opts.go_sonet = o;
	g->state.gs_sonet = s;
	return 0;
}

ge_options *
ge_options_of(ifd *d)
{
	ge_device *g = d != nullptr && d->ifd_m.ifdconfig == if_pfe_ge_ifdconfig ? ge_of(d) : nullptr;
	return g != nullptr ? &g->opts : nullptr;
}

ge_state *
ge_state_of(ifd *d)
{
	ge_device *g = d != nullptr && d->ifd_m.ifdconfig == if_pfe_ge_ifdconfig ? ge_of(d) : nullptr;
	return g != nullptr ? &g->state : nullptr;
}

const ge_port *
ge_port_find(uint16_t porttype)
{
	for (const ge_port &p : ge_ports)
		if (p.gp_type == porttype)
			return &p;
	return nullptr;
}

bool
ge_tagged_vlan_port(uint16_t type)
{
	return in(type, {50, 57, 100, 101, 77, 81, 82, 83, 84, 88, 89, 90, 99});
}

bool
if_pfe_ge_valid_mtu(const ifd *d, uint32_t mtu)
{
	uint32_t max = 0;
	if ((d->ifd_type == 24 && mtu >= 1533) ||
	    (d->ifd_type == 28 && vlx_product_type == 6 && mtu >= 4501)) {
		kern_log(LOG_CRIT, "%s: Illegal media change. MTU invalid: %d \n", d->ifd_name,
		    int(mtu));
		return false;
	}
	if (d->ifd_type == 6 && d->ifd_pictype == 1553 && mtu > 1518)
		max = 1518;
	else if (d->ifd_type == 7 && in(d->ifd_pictype, {1552, 1572, 1585}) && mtu >= 9019)
		max = 9018;
	else if (d->ifd_type == 7 && in(d->ifd_pictype, {1586, 1587, 1588, 1592}) && mtu >= 9015)
		max = 9014;
	if (max == 0)
		return true;
	kern_log(LOG_CRIT,
	    "%s: Illegal media change. MTU invalid: %d. Max MTU supported on this PIC: %d\n",
	    d->ifd_name, int(mtu), int(max));
	return false;
}

bool
if_pfe_ge_valid_encap(uint16_t porttype, uint8_t encaps)
{
	if (encaps == 36)
		return false;
	if ((encaps == 32 || encaps == 43) && (porttype == 24 || porttype == 28))
		return false;
	if (encaps == 52)
		return in(porttype, {29, 50, 57, 77, 81, 82, 83, 84, 88, 89, 90, 99, 100, 101});
	return true;
}

int
if_pfe_ge_ifd_altaddr_update(ifd *d, const uint8_t *block, uint32_t len, uint32_t *mask)
{
	ge_device *g = ge_state_of(d) != nullptr ? ge_of(d) : nullptr;
	if (g == nullptr)
		return EINVAL;
	if (block == nullptr) {
		if (g->altaddr != nullptr) {
			altaddr_free(g);
			*mask |= 0x100;
		}
		return 0;
	}
	// The block comes from the daemon: it must hold the length it claims.
	if (len < 27 || block[0] < 27 || block[0] > len || block[1] != 18 || block[8] != 161) {
		if (if_pfe_traced(d))
			kern_log(LOG_ERR, "%s: Bad alt-address change (error %d)\n", d->ifd_name,
			    EINVAL);
		return EINVAL;
	}
	const uint32_t n = block[0];
	if (g->altaddr != nullptr && g->altaddr_size >= n && g->altaddr[0] == n &&
	    memcmp(g->altaddr, block, n) == 0)
		return 0;
	if (g->altaddr == nullptr || g->altaddr_size < n) {
		auto *copy = static_cast<uint8_t *>(malloc(n, M_IFDEVICE, M_NOWAIT | M_ZERO));
		if (copy == nullptr)
			return ENOMEM;
		altaddr_free(g);
		g->altaddr = copy;
		g->altaddr_size = n;
	}
	memcpy(g->altaddr, block, n);
	*mask |= 0x100;
	return 0;
}

const uint8_t *
if_pfe_ge_ifd_altaddr(ifd *d)
{
	return ge_state_of(d) != nullptr ? ge_of(d)->altaddr : nullptr;
}

bool
incr_llc2_ifl_count(ifd *d)
{
	ge_state *s = ge_state_of(d);
	if (s == nullptr || d->ifd_media[0] != IFM_ETHER)
		return false;
	return s->gs_llc2_units++ == 0;
}

bool
decr_llc2_ifl_count(ifd *d)
{
	ge_state *s = ge_state_of(d);
	if (s == nullptr || d->ifd_media[0] != IFM_ETHER)
		return false;
	if (s->gs_llc2_units != 0)
		s->gs_llc2_units--;
	return s->gs_llc2_units == 0;
}

int
ge_ifd_change_request(const void *rq, if_pfe_ifd_config_req *r, const uint8_t **mac)
{
	*mac = nullptr;
	if (int e = if_pfe_ifd_config_req_decode(rq, r))
		return e;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	if (int e = ether_change_lladdr(msg->ifdm_lladdr, msg->ifdm_lladdr_len, mac))
		return e;
	r->ka = nullptr;
	r->ka_len = 0;
	return 0;
}

int
if_pfe_ge_ifdconfig_change(ifd *d, const void *, const void *rq)
{
	if_pfe_ifd_config_req r;
	const uint8_t *mac = nullptr;
	if (int e = ge_ifd_change_request(rq, &r, &mac))
		return e;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	uint32_t alt_mask = 0;
	if (int e = if_pfe_ge_ifd_altaddr_update(d, msg->ifdm_altaddr_len != 0 ? msg->ifdm_altaddr : nullptr,
	    msg->ifdm_altaddr_len,
	    &alt_mask))
		return e;
	if (alt_mask != 0)
		ifd_change(d, alt_mask);
	if_pfe_media m;
	if (r.media != nullptr) {
		if (int e = ge_check_media(d, r.media, &m))
			return e;
		r.media = &m;
	}
	int chan_error = 0;
	if (r.media != nullptr && d->ifd_type == 50) {
		chan_error = if_pfe_hge_assign_channel_map(d, r.media->pm_linkflags);
		if (chan_error != 0)
			kern_log(LOG_ERR, "%s: if_pfe_hge_assign_channel_map failed err %d\n",
			    d->ifd_name, chan_error);
	}
	int error = if_pfe_ifdconfig_change(d, nullptr, &r);
	if (error == 0 && mac != nullptr)
		error = ether_set_lladdr(d, mac);
	if (error == 0)
		ether_ifchange(d, 0x2);
	return error != 0 ? error : chan_error;
}

int
if_pfe_ge_ifdconfig(ifd *d, int op, const void *rq)
{
	switch (op) {
	case 1:
		return EINVAL;
	case 2:
		return if_pfe_ge_ifdconfig_change(d, nullptr, rq);
	case 3: {
		if (d->ifd_units.root != nullptr)
			return EBUSY;
		// The delete frees the context that holds the SONET blocks: they
		// go only once the device did.
		ge_device *g = ge_of(d);
		sonet_options *so = g != nullptr ? g->opts.go_sonet : nullptr;
		sonet_state *ss = g != nullptr ? g->state.gs_sonet : nullptr;
		uint8_t *alt = g != nullptr ? g->altaddr : nullptr;
		int error = if_pfe_ifdconfig_delete(d);
		if (error == 0) {
			wis_free(so, ss);
			if (alt != nullptr)
				free(alt, M_IFDEVICE);
			ether_ifdetach(d);
			free(d, M_DEVBUF);
		}
		return error;
	}
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

namespace {

// An add or change at the forwarding-engine level: the tag configurations
// the port refuses, then the unit's engine extension.
int
unit_engine_change(ifl *l, const ifl_msg *msg)
{
	if_pfe_ifl_config_req r;
	if (msg == nullptr)
		return EINVAL;
	if (int e = if_pfe_ifl_config_req_decode(msg, &r))
		return e;
	if (int e = ge_ifl_tag_check(l->ifl_ifd, msg))
		return e;
	return if_pfe_iflconfig_change(l->ifl_ifd, l, &r);
}

} // namespace

// The forwarding-engine level of a unit of a plain Ethernet port.
int
if_pfe_ge_iflconfig(ifl *l, int op, const void *rq)
{
	if (l == nullptr)
		return EINVAL;
	switch (op) {
	case 1:
	case 2:
		return unit_engine_change(l, static_cast<const ifl_msg *>(rq));
	case 3:
		return ge_unit_ext_free(l);
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

// The same for the tagged-VLAN ports, which also keep the unit's
// configuration record: its rewrite and the VLAN data for the switch.
int
if_pfe_pic_iflconfig(ifl *l, int op, const void *rq)
{
	if (l == nullptr)
		return 0;
	ifd *d = l->ifl_ifd;
	auto *msg = static_cast<const ifl_msg *>(rq);
	if_pfe_ifl_config_req r;
	switch (op) {
	case 1:
	case 2:
		if (int e = unit_engine_change(l, msg))
			return e;
		return ge_unit_rewrite(d, l, op);
	case 3:
		if (msg != nullptr && if_pfe_ifl_config_req_decode(msg, &r) == 0 && r.has_tlv)
			if (int e = if_pfe_iflconfig_tlv(d, l, &r.tlv))
				return e;
		// An untagged unit's switch data goes with it.
		if (l->ifl_vlan_cfg == nullptr && in(d->ifd_type, {77, 88, 89}))
			if (ge_ifl_config *c = if_pfe_get_ge_ifl_config(l, false))
				(void)if_pfe_ge_update_iflconfig(l, c);
		return ge_unit_ext_free(l);
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

// Units: the Ethernet binding makes them (VLAN registration included),
// then the port type's forwarding-engine method gives each its extension.
int
if_pfe_ge_unit_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	if_pfe_ifl_config_req r;
	const auto fe = d->ifd_m.pfe_iflconfig;
	kassert(fe != nullptr);
	switch (op) {
	case 1: {
		if (msg == nullptr)
			return EINVAL;
		if (int e = if_pfe_ifl_config_req_decode(msg, &r))
			return e;
		// A tagging the port refuses makes no unit.
		if (int e = ge_ifl_tag_check(d, msg))
			return e;
		ifl *n = nullptr;
		if (int e = ether_iflconfig(d, nullptr, 1, msg, &n))
			return e;
		int e = fe(n, 1, msg);
		if (e == 0 && r.has_tlv)
			e = if_pfe_ge_emac_tlv(d, n, &r.tlv);
		if (e != 0) {
			(void)ge_unit_ext_free(n);
			int undo = ether_iflconfig(d, n, 3, msg, nullptr);
			kassert(undo == 0);
			return e;
		}
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2: {
		if (msg == nullptr || l == nullptr)
			return EINVAL;
		if (int e = if_pfe_ifl_config_req_decode(msg, &r))
			return e;
		// Refused before the binding changes the unit's VLAN.
		if (int e = ge_ifl_tag_check(d, msg))
			return e;
		if (int e = ether_iflconfig(d, l, 2, msg, nullptr))
			return e;
		if (int e = fe(l, 2, msg))
			return e;
		return r.has_tlv ? if_pfe_ge_emac_tlv(d, l, &r.tlv) : 0;
	}
	case 3:
		if (l == nullptr)
			return ENOENT;
		if (l->ifl_families != nullptr)
			return 56;
		(void)fe(l, 3, msg);
		return ether_iflconfig(d, l, 3, msg, nullptr);
	default:
		return EOPNOTSUPP;
	}
}

int
if_pfe_ge_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	if (namelen <= 0 || namelen >= IFNAMSIZ_IFD || rq == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (r.media == nullptr) {
		kern_log(LOG_CRIT, "if_pfe_ge: Add attempted with no media struct\n");
		return EINVAL;
	}
	uint32_t fpc = 0, pic = 0, port = 0;
	if (!if_pfe_name_location(namelen, name, &fpc, &pic, &port) || port > 255)
		return EINVAL;
	if (!if_pfe_add_location_ok("if_pfe_ge", fpc, pic))
		return EINVAL;
	const ge_port *pt = ge_port_find(r.media->pm_porttype);
	if (pt == nullptr) {
		kern_log(LOG_CRIT, "if_pfe_ge: Add attempted with unknown port type\n");
		return EINVAL;
	}
	// The port's MAC address.
	auto *msg = static_cast<const ifdev_msg *>(rq);
	const uint8_t *mac = nullptr;
	if (msg->ifdm_lladdr == nullptr ||
	    ether_lladdr_check(msg->ifdm_lladdr, msg->ifdm_lladdr_len, &mac) != 0 ||
	    ether_is_group(mac))
		return EINVAL;
	if_pfe_media m;
	ifd *d = if_pfe_ifd_new(name, namelen, fpc, pic, port, pt->gp_type, r.media->pm_pictype);
	if (d == nullptr)
		return ENOMEM;
	if (int e = if_pfe_context_alloc(d, &if_pfe_ge_driver, sizeof(ge_device))) {
		free(d, M_DEVBUF);
		return e;
	}
	if_pfe_context *ctx = if_pfe_ctx(d);
	ctx->pc_stat_tlv_len = if_pfe_ge_stat_buffer_len(pt->gp_type);
	ctx->pc_stat_tlv = malloc(ctx->pc_stat_tlv_len, M_PFECTX, M_NOWAIT | M_ZERO);
	if (ctx->pc_stat_tlv == nullptr) {
		ge_free(d);
		return ENOMEM;
	}
	if (pt->gp_type == 50)
		ctx->pc_misc = if_pfe_hge_misc_handler;
	if (pt->gp_wan_phy && if_pfe_ge_wis_alloc(d) != 0) {
		ge_free(d);
		return ENOMEM;
	}
	if (int e = ge_chan_init(d, pt, port)) {
		ge_free(d);
		return e;
	}
	ge_device *g = ge_of(d);
	d->ifd_media_rec = g->media;
	memcpy(g->media + 8, &GE_MTU_DEFAULT, sizeof(GE_MTU_DEFAULT));
	if (in(pt->gp_type, {77, 88, 89}))
		for (int i = 0; i < 4; i++)
			g->opts.go_tpid[i] = 0x8100;
	if (int e = ge_check_media(d, r.media, &m)) {
		ge_free(d);
		return e;
	}
	r.media = &m;
	r.ka = nullptr;
	r.ka_len = 0;
	d->ifd_m.output = if_pfe_ttp_output;
	d->ifd_m.ifdconfig = if_pfe_ge_ifdconfig;
	d->ifd_m.ifdpointchange = if_pfe_ge_ifdpointchange;
	d->ifd_m.iflpointchange = ether_iflpointchange;
	d->ifd_m.iffpointchange = ether_iffpointchange;
	d->ifd_m.iffinfo = ether_iffinfo;
	d->ifd_m.linfo = if_pfe_ge_linfo;
	d->ifd_m.stat = if_pfe_ge_stat;
	d->ifd_m.ifdupdate = if_pfe_ge_ifdupdate;
	d->ifd_m.iflupdate = if_pfe_ge_ifl_update;
	d->ifd_m.devinfo = if_pfe_ge_devinfo;
	d->ifd_m.mfilter = if_pfe_ge_mfilter;
	d->ifd_m.mac_stats = if_pfe_ge_mac_stats;
	d->ifd_m.mac_db = if_pfe_ge_mac_db;
	d->ifd_m.clear_mac_db = if_pfe_ge_clear_mac_db;
	d->ifd_m.clear_mac_stats = if_pfe_ge_clear_mac_stats;
	uint32_t alt_mask = 0;
	if (int e = if_pfe_ge_ifd_altaddr_update(d, msg->ifdm_altaddr_len != 0 ? msg->ifdm_altaddr : nullptr,
	    msg->ifdm_altaddr_len,
	    &alt_mask)) {
		ge_free(d);
		return e;
	}
	g->state.gs_mode = pt->gp_mode;
	g->state.gs_port = uint8_t(port);
	d->ifd_ifflags = r.flags & if_pfe_ifd_flag_mask();
	// The Ethernet attach publishes the device; its media record and
	// options then go through the generic change, so that the engines hear
	// of them with the device and not before it.
	if (int e = ether_ifattach(d, mac, nullptr)) {
		kern_log(LOG_CRIT, "if_pfe_ge: Failed to add ifd, no memory\n");
		ge_free(d);
		return e == EINVAL ? EINVAL : ENOMEM;
	}
	d->ifd_m.iflconfig = if_pfe_ge_unit_iflconfig;
	// The tagged-VLAN ports give their units' rewrites to the TTP output;
	// all but 50 and 57 adjust each packet's copy.
	if (ge_tagged_vlan_port(pt->gp_type)) {
		d->ifd_m.getrewrite =
		    ttp_method_slot(static_cast<ttp_getrewrite_t>(if_pfe_hge_getrewrite));
		if (pt->gp_type != 50 && pt->gp_type != 57)
			d->ifd_m.modifyrewrite = ttp_method_slot(
			    static_cast<ttp_modifyrewrite_t>(if_pfe_ge_modifyrewrite));
	}
	d->ifd_m.pfe_iflconfig = ge_tagged_vlan_port(pt->gp_type) ? if_pfe_pic_iflconfig :
	    if_pfe_ge_iflconfig;
	if (pt->gp_type != 7)
		ether_of(d)->ed_vlan_hook = ge_vlan_hook;	// ports with a channel record
	if_pfe_ifd_set_speed(d, pt->gp_speed);
	ifd_change(d, 8);
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r)) {
		kern_log(LOG_CRIT, "if_pfe_ge: Failed to config new ifd\n");
		ifd_detach(d);
		ether_ifdetach(d);
		ge_free(d);
		return e;
	}
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "if_pfe_ge: Added nic %d, pic %dport %d, chan %d, type %d(%s)\n",
		    int(fpc), int(pic), int(port), 0, int(pt->gp_type), pt->gp_label);
	*out = d;
	return 0;
}

namespace {

// The interface-name creators of the three prefixes: the prefix decides
// nothing inside the module, the port type of the media record does.
ifd_creator ifd_add_if_pfe_ge, ifd_add_if_pfe_fe, ifd_add_if_pfe_xge;
ifd_creator *const ge_creators[3] = {&ifd_add_if_pfe_ge, &ifd_add_if_pfe_fe,
    &ifd_add_if_pfe_xge};
const char *const ge_prefixes[3] = {"ge-", "fe-", "xe-"};

const if_pfe_msg_entry ge_msgs[] = {
	{54, 1, "Ether set uint8"},
	{151, 1, "Ether set uint32"},
	{55, 1, "Ether set boolean"},
	{56, 1, "Ether get info"},
	{IF_MSG_IFD_MACDB_STATS, 1, "Ether MAC Database Stats"},
	{IF_MSG_IFD_MAC_STATS, 1, "Ether MAC Stats"},
	{0, 0, nullptr},
};

} // namespace

const if_pfe_driver if_pfe_ge_driver = {if_pfe_ge_ifdconfig_tlv, if_pfe_ge_ifdstat_ipc,
    if_pfe_ge_iflstat_ipc};
const if_pfe_msg_entry *const if_pfe_ge_msg_block = ge_msgs;

int
if_pfe_ge_attach()
{
	for (int i = 0; i < 3; i++) {
		if (int e = ifd_creator_register(ge_creators[i], ge_prefixes[i], if_pfe_ge_ifd_add))
			return e;
	}
	if_pfe_msg_register(ge_msgs);
	static const llc2_count_ops counts = {incr_llc2_ifl_count, decr_llc2_ifl_count};
	llc2_counts = &counts;
	if_get_llc2_options = llc2_ifl_options_of;
	return 0;
}

int
if_pfe_ge_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_ge", event, if_pfe_ge_attach);
}

namespace {
moduledata_t if_pfe_ge_mod = {"if_pfe_ge", if_pfe_ge_modevent, nullptr};
} // namespace

} // namespace kernel

// Media modules register after the interface tables are made.
DECLARE_MODULE(if_pfe_ge, ::kernel::if_pfe_ge_mod, ::kernel::SI_SUB_PSEUDO, ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_ge, 1);
