// Logical units of Ethernet ports: the tag configurations a port type
// refuses, each unit's Ethernet configuration record, and the rewrite the
// engine reads in front of every packet sent through the unit (its
// channel, VLAN tags and tag operations), laid out per port-type family.

#include "netl2/if_pfe_ge.h"
#include "netpfe/peer/pfe_type_set.h"

#include "idl/ifl_idl.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t ENCAPS_DELEGATED = 63;	// the unit's rewrite is its owner device's
constexpr uint8_t ENCAPS_E = 62;
constexpr uint32_t TPID_LIMIT = 4;
constexpr uint32_t MEDIA_REWRITE_BYTE = 72;

constexpr auto in = pfe_type_in;

bool
merrow(uint16_t t)
{
	return in(t, {77, 88, 89});
}

bool
queued_vlan(uint16_t t)
{
	return in(t, {81, 82, 83, 84, 90, 99});
}

uint8_t
mapbyte(uint8_t op, uint8_t second, uint16_t tpid)
{
	return uint8_t((op & 3) << 6 | (second & 7) << 3 | (tpid & 7));
}

uint8_t
qmapbyte(uint8_t op, uint8_t second, uint16_t tpid)
{
	return uint8_t((op & 3) << 6 | (second & 7) << 3 | ((tpid >> 1) & 7));
}

// The VLAN part a unit request carries, or null.
const ether_vlan_part *
request_vlan(const ifl_msg *msg)
{
	if (msg == nullptr || msg->iflm_lladdr == nullptr ||
	    msg->iflm_lladdr_len < uint32_t(ETHER_VLAN_CFG_MINLEN) ||
	    msg->iflm_lladdr[0] < ETHER_VLAN_CFG_MINLEN ||
	    msg->iflm_lladdr[0] > msg->iflm_lladdr_len)
		return nullptr;
	return reinterpret_cast<const ether_vlan_part *>(msg->iflm_lladdr + ETHER_VLAN_PART_OFF);
}

} // namespace

bool
is_gether(uint16_t t)
{
	return !in(t, {6, 24, 29, 104});
}

const ge_vlan_map *
ge_ifl_vlan_maps(const ifl *l)
{
	if (l == nullptr || l->ifl_vlan_cfg == nullptr ||
	    l->ifl_vlan_cfg[0] < GE_VLAN_MAPS_OFF + GE_VLAN_MAPS * sizeof(ge_vlan_map))
		return nullptr;
	return reinterpret_cast<const ge_vlan_map *>(l->ifl_vlan_cfg + GE_VLAN_MAPS_OFF);
}

int
ge_ifl_tag_check(ifd *d, const ifl_msg *msg)
{
	const ether_vlan_part *v = request_vlan(msg);
	if (v == nullptr)
		return 0;
	const uint16_t t = d->ifd_type;
	const bool tagged = ge_tagged_vlan_port(t);
	if (ether_vlan_be16(v->ev_tags) > 1 && (!tagged || t == 57)) {
		kern_log(LOG_WARNING,
		    "%s (porttype %d) does not support vlan-tags outer <vlan-id> inner <vlan-id> option\n",
		    d->ifd_name, int(t));
		return EOPNOTSUPP;
	}
	if (ether_vlan_be16(v->ev_native) != 0 && (!tagged || in(t, {50, 57, 100, 101}))) {
		kern_log(LOG_WARNING, "%s (porttype %d) does not support native-vlan-id option\n",
		    d->ifd_name, int(t));
		return EOPNOTSUPP;
	}
	return 0;
}

ge_ifl_config *
if_pfe_get_ge_ifl_config(ifl *l, bool create)
{
	if (l == nullptr)
		return nullptr;
	if (if_pfe_ext(l) == nullptr && (!create || if_pfe_ifl_add(l) != 0))
		return nullptr;
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	if (x->pe_media == nullptr && create) {
		auto *c = static_cast<ge_ifl_config *>(
		    malloc(sizeof(ge_ifl_config), M_IFLOGICAL, M_WAITOK | M_ZERO));
		if (c == nullptr)
			return nullptr;
		c->gc_rw_len = GE_NO_REWRITE;
		x->pe_media = c;
	}
	return static_cast<ge_ifl_config *>(x->pe_media);
}

void
ge_ifl_config_free(ifl *l)
{
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	if (x == nullptr || x->pe_media == nullptr)
		return;
	if_pfe_emac_tree_destroy(static_cast<ge_ifl_config *>(x->pe_media));
	free(x->pe_media, M_IFLOGICAL);
	x->pe_media = nullptr;
}

int
if_pfe_ge_set_cookie_param(ifl *l, ge_cookie *out)
{
	if (l == nullptr || out == nullptr || l->ifl_ifd == nullptr)
		return EINVAL;
	ifd *d = l->ifl_ifd;
	memset(out, 0, sizeof(*out));
	const ether_vlan_part *v = ether_ifl_vlan(l);
	const bool vlan = v != nullptr;
	const int own = if_pfe_ifd_ifc_channel(d);
	const uint16_t devchan = uint16_t(own < 0 ? 0 : own);
	if (vlan) {
		uint16_t chan = ether_vid_find(d, v);
		out->b = chan;
		out->a = (d->ifd_linkflags & (0x10 | 0x400 | 0x4000)) ? chan : devchan;
		out->v = ether_vlan_be16(v->ev_outer);
		out->n = ether_vlan_be16(v->ev_native) != 0 ? 1 : 0;
	} else {
		out->a = out->b = devchan;
		out->v = ETHER_VLAN_ANY_INNER;
	}
	ge_state *st = ge_state_of(d);
	out->p = st != nullptr ? st->gs_port : 0;
	out->e = l->ifl_encaps == ENCAPS_E ? 1 : 0;
	if (const ge_vlan_map *m = ge_ifl_vlan_maps(l)) {
		const ge_vlan_map &in_map = m[GE_MAP_INPUT], &om = m[GE_MAP_OUTPUT],
				  &im = m[GE_MAP_INNER_OUTPUT];
		if (in_map.vm_tpid >= TPID_LIMIT || om.vm_tpid >= TPID_LIMIT ||
		    (im.vm_op != 0 && im.vm_tpid >= TPID_LIMIT)) {
			kern_log(LOG_WARNING, "%s : number of configured tpids exceeds the limit(%d)\n",
			    d->ifd_name, int(TPID_LIMIT));
			return ENOSPC;
		}
		out->om_op = om.vm_op;
		out->om_second = om.vm_second;
		out->om_tpid = om.vm_tpid;
		out->im_op = im.vm_op;
		out->im_second = im.vm_second;
		out->im_tpid = im.vm_tpid;
		out->im_vid = ether_vlan_be16(im.vm_vid);
	}
	return 0;
}

uint8_t
ge_cookie_build(const ifd *d, const ge_cookie &c, uint8_t *rw)
{
	const uint16_t t = d->ifd_type;
	memset(rw, 0, GE_REWRITE_MAX);
	const bool inner = c.im_op != 0;
	if (merrow(t)) {
		rw[0] = uint8_t(c.n << 7 | (c.e ? 0x40 : 0));
		rw[2] = uint8_t(c.b >> 8);
		rw[3] = uint8_t(c.b);
		rw[4] = uint8_t(c.v >> 4);
		rw[5] = uint8_t(c.v << 4 | (c.p & 0xf));
		rw[6] = mapbyte(c.om_op, c.om_second, c.om_tpid);
		rw[7] = inner ? 0x12 : 0x10;
		if (!inner)
			return 8;
		rw[8] = uint8_t(c.im_vid >> 4);
		rw[9] = uint8_t(c.im_vid << 4);
		rw[10] = mapbyte(c.im_op, c.im_second, c.im_tpid);
		return 12;
	}
	if (queued_vlan(t)) {
		rw[2] = uint8_t((c.b >> 8) & 0xf);
		rw[3] = uint8_t(c.b);
		rw[4] = uint8_t(c.v >> 4);
		rw[5] = uint8_t(c.v << 4 | c.p);
		rw[6] = qmapbyte(c.om_op, c.om_second, c.om_tpid);
		rw[7] = uint8_t(0x08 | (c.om_tpid & 1) << 7 | (inner ? 0x10 : 0));
		if (!inner)
			return 8;
		rw[8] = uint8_t(c.im_vid >> 4);
		rw[9] = uint8_t(c.im_vid << 4);
		rw[10] = qmapbyte(c.im_op, c.im_second, c.im_tpid);
		rw[11] = uint8_t(0x08 | (c.im_tpid & 1) << 7);
		return 12;
	}
	if (in(t, {100, 101})) {
		rw[0] = uint8_t(((c.b >> 8) & 3) | c.p << 5);
		rw[1] = uint8_t(c.b);
		rw[2] = uint8_t(c.om_op & 3);
		rw[3] = uint8_t((c.im_op & 3) << 6 | ((c.om_second & 0x2) ? 0x10 : 0) |
		    ((c.im_second & 0x2) ? 0x04 : 0) | 0x02);
		rw[4] = uint8_t(c.v >> 4);
		rw[5] = uint8_t(c.v << 4 | ((c.om_second & 0x4) ? 0x08 : 0) | (c.om_tpid & 7));
		rw[6] = uint8_t(c.im_vid >> 4);
		rw[7] = uint8_t(c.im_vid << 4 | ((c.im_second & 0x4) ? 0x08 : 0) | (c.im_tpid & 7));
		return 8;
	}
	const uint8_t bits = d->ifd_media_rec != nullptr
	    ? static_cast<const uint8_t *>(d->ifd_media_rec)[MEDIA_REWRITE_BYTE] & 3 : 3;
	uint8_t *p = rw;
	if (bits == 3)
		return GE_NO_REWRITE;
	if (bits == 0 || bits == 1) {
		*p++ = uint8_t(c.a >> 2);
		*p++ = uint8_t(c.a << 6);
	}
	if (bits == 1 || bits == 2) {
		*p++ = uint8_t((c.b >> 8) & 3);
		*p++ = uint8_t(c.b);
	}
	*p++ = uint8_t(c.v >> 4);
	*p++ = uint8_t(c.v << 4);
	*p++ = mapbyte(c.om_op, c.om_second, c.om_tpid);
	*p++ = 0x10;
	return uint8_t(p - rw);
}

int
if_pfe_ge_update_iflconfig(ifl *l, ge_ifl_config *c)
{
	if (l == nullptr || c == nullptr || l->ifl_ifd == nullptr)
		return EINVAL;
	ifd *d = l->ifl_ifd;
	const uint16_t t = d->ifd_type;
	if (const ge_vlan_map *m = ge_ifl_vlan_maps(l)) {
		const bool queued = ge_queued_port(t);
		if (m[GE_MAP_INPUT].vm_op != 0 && !ge_tagged_vlan_port(t))
			kern_log(LOG_WARNING, "%s : input-vlan-map is not supported for this interface\n",
			    d->ifd_name);
		if (m[GE_MAP_INNER_INPUT].vm_op != 0 && !queued && !in(t, {100, 101}))
			kern_log(LOG_WARNING,
			    "%s : input-vlan-map inner tag rewrite is not supported for this interface\n",
			    d->ifd_name);
		if (m[GE_MAP_OUTPUT].vm_op != 0 && !queued && !in(t, {50, 100, 101}))
			kern_log(LOG_WARNING, "%s : output-vlan-map is not supported for this interface\n",
			    d->ifd_name);
		if (m[GE_MAP_INNER_OUTPUT].vm_op != 0 && !queued && !in(t, {100, 101}))
			kern_log(LOG_WARNING,
			    "%s : inner-tag-rewrite in output-vlan-map is not supported for this interface\n",
			    d->ifd_name);
	}
	// The unit's VLAN data for the switch (on the ports that take it).
	if (ge_tagged_vlan_port(t)) {
		uint8_t body[GE_ESW_BODY_LEN];
		if (int e = ge_vlan_data_body(l, body))
			return e;
		if (int e = if_msg_esw_ioctl_request(d, d->ifd_index, GE_ESW_CMD_VLAN_DATA, body, l))
			return e;
	}
	ge_cookie k;
	if (int e = if_pfe_ge_set_cookie_param(l, &k)) {
		// The unit keeps no rewrite the engines cannot read.
		c->gc_rw_len = GE_NO_REWRITE;
		return e == ENOSPC ? 0 : e;
	}
	c->gc_rw_len = ge_cookie_build(d, k, c->gc_rw);
	return 0;
}

int
if_pfe_ge_setrewrite(ifl *l, const uint16_t *chan, uint8_t *out, uint8_t *len)
{
	if (l == nullptr || out == nullptr || len == nullptr || l->ifl_ifd == nullptr)
		return EINVAL;
	ge_cookie k;
	if (int e = if_pfe_ge_set_cookie_param(l, &k))
		return e;
	if (chan != nullptr)
		k.b = *chan;
	if (!merrow(l->ifl_ifd->ifd_type))
		return EINVAL;
	*len = ge_cookie_build(l->ifl_ifd, k, out);
	return 0;
}

const uint8_t *
if_pfe_hge_getrewrite(ifl *l, uint8_t *len)
{
	if (l == nullptr) {
		kern_log(LOG_ERR, "Trying to send a packet over a null ifl\n");
		return nullptr;
	}
	// A delegated unit's rewrite is its owner device's; this tree keeps no
	// owner apart from the unit's own device, so it has none.
	if (l->ifl_encaps == ENCAPS_DELEGATED)
		return nullptr;
	if (if_pfe_ext(l) == nullptr) {
		kern_log(LOG_WARNING, "ifl(%u): Lacks some structures (pfe)\n", unsigned(l->ifl_index));
		return nullptr;
	}
	if (len == nullptr) {
		kern_log(LOG_WARNING, "ifl(%u): Lacks some structures (l2_len)\n",
		    unsigned(l->ifl_index));
		return nullptr;
	}
	ge_ifl_config *c = if_pfe_get_ge_ifl_config(l, false);
	if (c == nullptr) {
		kern_log(LOG_WARNING,
		    "ifl(%u): This i/f won't work correctly. Lacks some structures (driver_config)\n",
		    unsigned(l->ifl_index));
		return nullptr;
	}
	// A unit whose rewrite the engines could not read has none to send.
	if (c->gc_rw_len == GE_NO_REWRITE || c->gc_rw_len > GE_REWRITE_MAX)
		return nullptr;
	*len = c->gc_rw_len;
	return c->gc_rw;
}

int
if_pfe_ge_modifyrewrite(ifl *l, uint8_t *rw, uint8_t len, mbuf *m)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || rw == nullptr)
		return EINVAL;
	const uint16_t t = d->ifd_type;
	auto tagged = [m](int type) { return m != nullptr && m_tag_find(m, type, nullptr) != nullptr; };
	if (merrow(t)) {
		if (len != 8 && len != 12) {
			kern_log(LOG_ERR, "%s[%s]:Cookie length %d not matching Merrow pic\n",
			    "if_pfe_ge_modifyrewrite", d->ifd_name, int(len));
			return EINVAL;
		}
		if (tagged(GE_TAG_OAM))
			rw[7] |= 0x08;
	} else if (queued_vlan(t)) {
		if (len < 8)
			return EINVAL;	// a rewrite of another family
		if (tagged(GE_TAG_LACP))
			rw[0] |= 0x02;
		if (in(l->ifl_encaps, {49, 50, 51}))
			rw[7] &= uint8_t(~0x20);
		else
			rw[7] |= 0x20;
		if (tagged(GE_TAG_OAM))
			rw[0] |= 0x03;
		if (tagged(GE_TAG_OAM2))
			rw[0] |= 0x02;
	} else if (in(t, {100, 101})) {
		if (len < 1)
			return EINVAL;
		if (tagged(GE_TAG_OAM))
			rw[0] |= 0x10;
	}
	return 0;
}

} // namespace kernel
