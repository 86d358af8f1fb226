// The engines' side of vp- devices: the add checks and fixed media, the
// VP value's point change, its message and the full update, and the
// driver record that refuses configuration TLVs and replies.

#include "netwan/if_pfe_vp.h"
#include "netwan/if_media_set.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t VP_PORT_TYPE = 96;
constexpr uint32_t IFS_CHANGED = 0x1;

// The update order of the device's options.
constexpr uint16_t if_pfe_vp_tlv_types[] = {VP_OPT_VALUE};

} // namespace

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
	d->ifd_m.ifdpointchange = if_vp_ifdpointchange;
	d->ifd_m.ifdupdate = if_pfe_vp_ifdupdate;
	d->ifd_m.pfe_iflconfig = if_pfe_vp_iflconfig;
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

void
if_pfe_vp_attach()
{
	if_pfe_msg_register(if_pfe_vp_msg_block);
}

} // namespace kernel
