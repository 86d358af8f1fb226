// The engines' side of vp- devices: the add checks and fixed media, the
// VP value's point change, its message and the full update, and the
// driver record that refuses configuration TLVs and replies.

#include "netwan/if_pfe_vp.h"
#include "netwan/if_media_module.h"
#include "netwan/if_media_set.h"
#include "netwan/if_wan.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "net/if_stats.h"
#include "net/net_request.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint16_t VP_PORT_TYPE = 96;
constexpr uint32_t IFS_CHANGED = 0x1;
constexpr uint32_t VP_ADD_FLAGS = 0x13;

// The update order of the device's options.
constexpr uint16_t if_pfe_vp_tlv_types[] = {VP_OPT_VALUE};
constexpr uint16_t TLV_ADDR = 5;
const char *const vp_prefixes[1] = {"vp-"};

} // namespace

ifd_creator ifd_add_if_pfe_vp;

const if_pfe_msg_entry if_pfe_vp_msg_block[] = {
	{IF_MSG_VP_SET_INT16, 1, "VP set int16"},
	{0, 0, nullptr},
};

int
if_pfe_vp_ifdconfig_tlv(ifd *, const if_tlv *)
{
	return EINVAL;
}

int
if_pfe_vp_ifdstat_ipc(ifd *, void *, int)
{
	return EINVAL;
}

int
if_pfe_vp_iflstat_ipc(ifd *, ifl *, void *, int)
{
	return EINVAL;
}

int
if_pfe_vp_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_generic_iflconfig(l, op, rq);
}

int
vp_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	// A virtual path's units are the WAN layer's, addressed by VC.
	return wan_iflconfig(d, l, op, rq, out);
}

int
if_vp_ifdpointchange_tlv(ifd *d, const iftlv_hdr *t, uint32_t *change)
{
	if (t->type != IFTLV_VP_VALUE)
		return -1;
	int16_t *v = if_pfe_vp_value(d);
	if (v == nullptr || t->len < sizeof(*t) + 2)
		return EINVAL;
	int16_t n;
	memcpy(&n, reinterpret_cast<const uint8_t *>(t) + sizeof(*t), 2);
	if (n != *v) {
		*v = n;
		*change |= 0x1;
	}
	return 0;
}

const if_pfe_driver if_pfe_vp_driver = {if_pfe_vp_ifdconfig_tlv, if_pfe_vp_ifdstat_ipc,
    if_pfe_vp_iflstat_ipc};

int
if_pfe_vp_check(const if_pfe_media *m)
{
	if (m == nullptr)
		return EINVAL;
	if (m->pm_porttype != VP_PORT_TYPE) {
		kern_log(LOG_CRIT, "if_pfe_vp: Add attempted with bad port type %d\n",
		    int(m->pm_porttype));
		return EINVAL;
	}
	return 0;
}

void
if_pfe_vp_setup(ifd *d)
{
	d->ifd_type = VP_PORT_TYPE;
	if_pfe_ifd_set_speed(d, VP_SPEED);
	if (d->ifd_media_rec != nullptr)
		reinterpret_cast<if_pfe_media *>(d->ifd_media_rec)->pm_class = VP_MEDIA_CLASS;
	d->ifd_m.ifdconfig = if_pfe_vp_ifdconfig;
	d->ifd_m.ifdpointchange = if_vp_ifdpointchange;
	d->ifd_m.ifdupdate = if_pfe_vp_ifdupdate;
	d->ifd_m.iflconfig = vp_iflconfig;
	d->ifd_m.pfe_iflconfig = if_pfe_vp_iflconfig;
	d->ifd_m.stat = if_pfe_vp_stat;
}

void
if_pfe_vp_add_defaults(ifd *d, if_pfe_ifd_config_req *r, if_pfe_media *copy)
{
	if (r->media != nullptr) {
		*copy = *r->media;
		copy->pm_mtu = VP_MTU;
		copy->pm_class = VP_MEDIA_CLASS;
		r->media = copy;
	}
	if (!vlx_cap_p->is_state_replica)
		d->ifd_ifflags |= VP_ADD_FLAGS;
}

int
if_pfe_vp_ifd_add(ifd *parent, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	if (name == nullptr || namelen <= 0 || rq == nullptr || out == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (r.media == nullptr)
		return EINVAL;
	// "vp-F/P/N"; a name without the slots is slot 0, as the WAN layer
	// reads it.
	uint32_t fpc = 0, pic = 0, port = 0;
	if (!if_pfe_name_location(namelen, name, &fpc, &pic, &port))
		fpc = pic = 0;
	if (!if_pfe_add_location_ok("if_pfe_vp", fpc, pic))
		return EINVAL;
	if (int e = if_pfe_vp_check(r.media))
		return e;
	return if_wan_ifd_add(parent, op, namelen, name, rq, out);
}

namespace {

int
vp_delete(ifd *d)
{
	if (d == nullptr)
		return EINVAL;
	if (int e = if_pfe_ifdconfig_delete(d))
		return e;
	free(d, M_DEVBUF);
	return 0;
}

} // namespace

int
if_pfe_vp_ifdconfig(ifd *d, int op, const void *rq)
{
	// A change names its device and its request.
	if (op == 2 && (d == nullptr || rq == nullptr))
		return EINVAL;
	return if_pfe_generic_ifdconfig(d, op, rq, vp_delete);
}

int
if_pfe_vp_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	if (d == nullptr || kind < IFSTAT_KIND_ALL || kind > IFSTAT_KIND_BASE)
		return -1;
	if (kind == IFSTAT_KIND_BASE && d->ifd_type != VP_PORT_TYPE)
		return ifd_get_traffic_stats(nullptr, op, desc, d);
	if (l != nullptr)
		return if_pfe_iflstat(d, op, l, nullptr, desc);
	return if_pfe_vp_ifdstat(d, op, kind, desc);
}

int
if_pfe_vp_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)
{
	if_pfe_context *c = if_pfe_ctx(d);
	uint32_t *stamp = if_pfe_vp_stat_stamp(d);
	if (c == nullptr || c->pc_stat_tlv == nullptr || stamp == nullptr)
		return -1;
	// The kernel's own counters need no round to the engines.
	if (kind != IFSTAT_KIND_KERNEL) {
		if (int e = ifd_pfestat_refresh_device(d, stamp, "if_pfe_vp_ifdstat: timed out\n"))
			return e;
	}
	return stat_tlvs_op(d, "if_pfe_vp_ifdstat", c, op, desc,
	    [d, c] { if_pfe_copy_counters(d, &c->pc_cur, &c->pc_saved); },
	    [d, c](tlv_writer &t, uint32_t *stats) {
		    if (!put_device_counters(t, d, c))
			    return false;
		    *stats = t.len;
		    t.put(TLV_ADDR, c->pc_addr, sizeof(c->pc_addr));
		    return true;
	    });
}

int
if_msg_vp_set_int16(ifd *d, uint32_t code, int16_t value, pfe_peer *peer)
{
	if (d == nullptr || peer == nullptr)
		return EINVAL;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_vp_set_uint16: %s #%d %d = %d\n", d->ifd_name,
		    int(d->ifd_index), int(code), int(value));
	return if_msg_media_set(d, IF_MSG_VP_SET_INT16, code & 0xff, uint16_t(value), 2, peer);
}

int
if_vp_ifdpointchange(ifd *d, const if_pointchange *rq)
{
	return if_pfe_ifdpointchange_media(d, rq, if_vp_ifdpointchange_tlv);
}

int
if_pfe_vp_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	kassert(peer != nullptr && d != nullptr);
	const int16_t *v = if_pfe_vp_value(d);
	if (v == nullptr)
		return ENOENT;
	if (!(peer_ifs_flags_get(peer, d->ifd_ifstate) & IFS_CHANGED))
		return 0;
	for (uint16_t code : if_pfe_vp_tlv_types) {
		if (code != VP_OPT_VALUE) {
			kern_log(LOG_WARNING, "%s: Invalid vp TLV for ifd %s, ignored %d\n",
			    "if_pfe_vp_ifdupdate", d->ifd_name, int(code));
			return EINVAL;
		}
		if (int e = if_msg_vp_set_int16(d, code, *v, peer))
			return e;
	}
	return 0;
}

int
if_pfe_vp_attach()
{
	return if_pfe_media_register(&ifd_add_if_pfe_vp, vp_prefixes, 1, if_pfe_vp_ifd_add,
	    if_pfe_vp_msg_block);
}

MEDIA_MODULE(if_pfe_vp_attach, if_pfe_vp_attach);
constexpr modeventhand_t if_pfe_vp_attach_modevent =
    media_modevent<if_pfe_vp_attach_name, if_pfe_vp_attach>;

} // namespace kernel
