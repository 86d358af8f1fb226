// The IFD ioctl message of Ethernet ports: its VLAN forms, the per-unit
// VLAN data (command 6) and the TPID list (command 7) of the switch
// settings, the byte order each command's engine expects, and the
// channel record's ioctl entry (VLAN look-ups and the alarm switch).

#include <initializer_list>

#include "netl2/if_pfe_ge.h"
#include "netpfe/if/if_pfe_ifd_ioctl.h"
#include "netpfe/peer/pfe_type_set.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

using namespace ifm;

namespace {

// The switch ioctl substructure (kind 9).
struct ge_esw_subs {
	rts_ifstate_substruct head;
	rts_ifstate *record;
	uint16_t devindex;
	uint32_t iflgen;	// of the unit of a command 6, else 0
	uint32_t zero;
	uint8_t cmd;
	uint8_t body[GE_ESW_BODY_LEN];
};

int
esw_send(ifd *d, pfe_peer *peer, uint8_t cmd, const uint8_t *body)
{
	int error;
	uint8_t *p = build(peer, IF_MSG_IFD_IOCTL_SUBTYPE, IF_MSG_IFD_IOCTL_BYTES, device_key(d, peer),
	    peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	uint8_t host[IF_MSG_IFD_IOCTL_BYTES] = {};
	host32_put(host + 0, d->ifd_index);
	host[4] = cmd;
	host[5] = 4;
	memcpy(host + 8, body, GE_ESW_BODY_LEN);
	if_msg_ifd_ioctl_convert(host);
	memcpy(p, host, sizeof(host));
	return peer_send(peer, p);
}

int
esw_update_one(void *arg, rts_ifstate_substruct *node, int)
{
	auto *a = static_cast<peer_substruct_args *>(arg);
	auto *s = reinterpret_cast<ge_esw_subs *>(node);
	ifd *d = static_cast<ifd *>(a->value);
	if (s->cmd == GE_ESW_CMD_VLAN_DATA) {
		// The unit must still be the one the data was built from.
		uint32_t unit;
		memcpy(&unit, s->body + 24, 4);
		ifl *l = unit != 0 ? ifl_by_index(unit) : nullptr;
		if (l == nullptr || l->ifl_gen != s->iflgen || s->zero != 0)
			return 0;
	}
	return esw_send(d, a->peer, s->cmd, s->body);
}

int
alarm_ioctl(ifl *l, int op, void *, void *arg)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr)
		return EINVAL;
	const uint8_t onoff = arg != nullptr ? *static_cast<const uint8_t *>(arg) : 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_alarm_ioctl(%s #%d) op %d onoff %d\n", d->ifd_name,
		    int(l->ifl_unit), op, int(onoff));
	if (op != GE_IOCTL_ALARM)
		return EINVAL;
	if (arg == nullptr)
		return EINVAL;
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	return if_msg_set_pass_thru(d, 106, onoff, IF_MSG_GE_SET_BOOLEAN);
}

} // namespace

void
if_msg_ge_vlan_fill(uint8_t *p, const ge_vlan_ioctl &v, bool long_form)
{
	memset(p, 0, IF_MSG_IFD_IOCTL_BYTES);
	host32_put(p + 0, v.devindex);
	p[4] = v.cmd;
	p[5] = 4;
	host16_put(p + 8, v.outer);
	host16_put(p + 10, v.inner);
	host16_put(p + 12, v.tags);
	host32_put(p + 16, v.chanword);
	if (!long_form)
		return;
	host32_put(p + 24, v.unit);
	host16_put(p + 28, v.tagword2);
	host16_put(p + 30, v.native);
	host16_put(p + 32, v.tagword4);
}

uint32_t
ge_port_offset(const ifd *d)
{
	const ge_state *st = ge_state_of(const_cast<ifd *>(d));
	if (d->ifd_type != 24 || st == nullptr)
		return 0;
	const uint32_t port = st->gs_port;
	return (d->ifd_pictype == 596 ? port % 24 : port % 12) * 16;
}

bool
ge_vlan_long_form(const ifd *d, int cmd)
{
	return if_pfe_need_qifl_ipc(cmd) || ge_queued_port(d->ifd_type);
}

int
ge_vlan_data_body(ifl *l, uint8_t *body)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr)
		return EINVAL;
	memset(body, 0, GE_ESW_BODY_LEN);
	const ether_vlan_part *v = ether_ifl_vlan(l);
	if ((l->ifl_flags & IFL_VLAN_CARD) && v == nullptr)
		return EINVAL;
	uint32_t chan;
	if (v != nullptr) {
		host16_put(body + 0, ether_vlan_be16(v->ev_outer));
		chan = ether_vid_find(d, v);
	} else {
		host16_put(body + 0, ETHER_VLAN_ANY_INNER);
		const int own = if_pfe_ifd_ifc_channel(d);
		chan = uint32_t(own < 0 ? 0 : own);
	}
	if (const ge_vlan_map *m = ge_ifl_vlan_maps(l)) {
		const ge_vlan_map &in = m[GE_MAP_INPUT], &inner = m[GE_MAP_INNER_INPUT];
		body[4] = in.vm_op;
		body[5] = in.vm_second;
		host16_put(body + 6, in.vm_tpid);
		host16_put(body + 8, ether_vlan_be16(in.vm_vid));
		body[12] = inner.vm_op;
		body[13] = inner.vm_second;
		host16_put(body + 14, inner.vm_tpid);
		host16_put(body + 16, ether_vlan_be16(inner.vm_vid));
	}
	host16_put(body + 18, l->ifl_encaps);
	host32_put(body + 20, chan);
	host32_put(body + 24, l->ifl_index);
	return 0;
}

int
if_msg_esw_ioctl_request(ifd *d, uint16_t devindex, uint8_t cmd, const uint8_t *body, ifl *l)
{
	if (d == nullptr || body == nullptr)
		return EINVAL;
	const uint16_t t = d->ifd_type;
	if (cmd == GE_ESW_CMD_VLAN_DATA &&
	    (pfe_type_in(t, {77, 88, 89}) ||
		(vlx_orvis_simulation != 0 && pfe_type_in(t, {81, 82, 83, 84, 90, 99}))))
		return 0;	// those ports take the unit's data from the unit update
	rts_ifstate *rec = ge_ifstate_record(d);
	if (rec == nullptr)
		return 0;
	auto *s = if_pfe_subs_alloc<ge_esw_subs>(GE_SUBS_ESW_IOCTL);
	if (s == nullptr)
		return ENOMEM;
	s->record = rec;
	s->devindex = devindex;
	s->cmd = cmd;
	memcpy(s->body, body, GE_ESW_BODY_LEN);
	if (l != nullptr)
		s->iflgen = l->ifl_gen;
	ifd_change(d, 16);
	rts_ifstate_substruct_request(rec, &s->head, IFS_OP_ADD);
	return 0;
}

int
if_msg_esw_ioctl_update(ifd *d, pfe_peer *peer)
{
	rts_ifstate *rec = ge_ifstate_record(d);
	if (rec == nullptr)
		return 0;
	return peer_ifs_substruct_update_with_args(peer, rec, GE_SUBS_ESW_IOCTL, d, esw_update_one);
}

int
if_msg_esw_ioctl_send(pfe_peer *peer, ifd *d, uint8_t cmd, const uint8_t *body)
{
	if (d == nullptr || body == nullptr)
		return EINVAL;
	return esw_send(d, peer, cmd, body);
}

int
if_msg_send_vlan_data(ifl *l, pfe_peer *peer)
{
	uint8_t body[GE_ESW_BODY_LEN];
	if (int e = ge_vlan_data_body(l, body))
		return e;
	return esw_send(l->ifl_ifd, peer, GE_ESW_CMD_VLAN_DATA, body);
}

int
if_msg_ge_tpid_body(const ifd *d, uint8_t *body)
{
	const ge_options *o = ge_options_of(const_cast<ifd *>(d));
	if (o == nullptr)
		return EINVAL;
	memset(body, 0, GE_ESW_BODY_LEN);
	memcpy(body, o->go_tpid, sizeof(o->go_tpid));
	return 0;
}

int
if_msg_vlan_ioctl(ifl *l, int op, void *, void *arg)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || op <= 0 || op > GE_VLAN_IOCTL_FIND)
		return EINVAL;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_vlan_ioctl(%s #%d) op %d\n", d->ifd_name,
		    int(l->ifl_unit), op);
	if (op != GE_VLAN_IOCTL_FIND)
		return EOPNOTSUPP;	// channels come and go with the VLAN-id tree's card hook
	auto *a = static_cast<ge_vlan_ioctl_arg *>(arg);
	if (a == nullptr || a->chan == nullptr || a->tags == nullptr)
		return EINVAL;
	*a->chan = uint32_t(ether_vid_find(d, a->tags)) | ge_port_offset(d);
	return 0;
}

int
if_msg_ge_ioctl(ifl *l, int op, void *classflags, void *arg)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	ifc *r = d != nullptr ? if_pfe_ifc_of(d) : nullptr;
	if (r == nullptr)
		return EINVAL;
	const uint16_t cls = classflags != nullptr ? *static_cast<const uint16_t *>(classflags) : 0;
	if ((r->ifc_flags & cls) == 0x2000)
		return alarm_ioctl(l, op, nullptr, arg);
	if (r->ifc_flags & (IFC_F_MAPPED | IFC_F_ALLOC_1))
		return if_msg_vlan_ioctl(l, op, nullptr, arg);
	return 0;
}

} // namespace kernel
