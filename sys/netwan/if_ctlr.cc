// The controller media module: "ce1-", "ct3-", "coc12-" and the other
// channelised ports are controller devices (encapsulation 38) that carry
// no traffic, own the port's media-level blocks and, as roots, the
// channel and device maps their channel devices draw from.

#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_dev.h"

#include "net/if_var.h"
#include "idl/ifdev_idl.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint32_t CTLR_STAT_BUFFER_LEN = 5496;
constexpr uint32_t CTLR_DEFAULT_MTU = 4474;

struct ctlr_device {
	if_pfe_context ctx;	// its pc_media holds the port's blocks
	uint8_t media_bytes[IF_PFE_MEDIA_REC_LEN];
};

int if_pfe_ctlr_ifdconfig(ifd *d, int op, const void *rq);

ctlr_device *
ctlr_of(ifd *d)
{
	return d != nullptr && d->ifd_m.ifdconfig == if_pfe_ctlr_ifdconfig ?
	    reinterpret_cast<ctlr_device *>(if_pfe_ctx(d)) : nullptr;
}

void
ctlr_free(ifd *d)
{
	// A channel reserved in the root for a controller never attached.
	if_pfe_ctlr_chan_release_unpublished(d);
	if (ctlr_device *c = ctlr_of(d))
		if_pfe_ctlr_media_free(&c->ctx.pc_media);
	if_pfe_context_free(d);
	free(d, M_DEVBUF);
}

int
if_pfe_ctlr_ttp_output(ifd *, mbuf *m)
{
	kern_log(LOG_CRIT, "if_pfe_ctlr_ttp_output: Not supported\n");
	m_freem(m);
	return EOPNOTSUPP;
}

int
if_pfe_ctlr_input(ifd *, mbuf *m)
{
	kern_log(LOG_CRIT, "if_pfe_ctlr_input: Not supported\n");
	m_freem(m);
	return EOPNOTSUPP;
}

int
if_pfe_ctlr_iflconfig(ifl *, int, const void *)
{
	kern_log(LOG_CRIT, "if_pfe_ctlr_iflconfig: Not supported\n");
	return EOPNOTSUPP;
}

// A root channelised OC-12, OC-3 or STM-1 controller's group hears of its
// deletion.
void
apsg_delete(ifd *d)
{
	if (d->ifd_level == 0 && (d->ifd_type == 46 || d->ifd_type == 66 || d->ifd_type == 47))
		if (if_ctlr_media_rec *rec = if_pfe_get_media(d);
		    rec != nullptr && rec->media_sonet != nullptr)
			(void)if_pfe_sonet_apsg_process_event(d, rec->media_sonet->ms_apsg,
			    APSG_OP_DELETE);
}

int
ctlr_delete(ifd *d)
{
	if (d->ifd_children.root != nullptr) {
		kern_log(LOG_CRIT, "if_pfe_ctlr_ifdconfig:%s: children still present; no can do\n",
		    d->ifd_name);
		return EBUSY;
	}
	if (d->ifd_units.root != nullptr)
		return EBUSY;
	apsg_delete(d);
	return tdm_dev_delete(d);
}

int
if_pfe_ctlr_ifdconfig(ifd *d, int op, const void *rq)
{
	return if_pfe_generic_ifdconfig(d, op, rq, ctlr_delete);
}

int
if_pfe_ctlr_linfo(ifl *, void *, int)
{
	kern_log(LOG_CRIT, "if_pfe_ctlr_linfo: Not supported\n");
	return EOPNOTSUPP;
}

int
if_pfe_ctlr_ifdpointchange(ifd *d, const if_pointchange *rq)
{
	// The point change switches SONET options: a port without them has
	// none to switch.
	const if_ctlr_media_rec *rec = if_pfe_get_media(d);
	if (rec == nullptr || rec->media_sonet == nullptr)
		return EINVAL;
	return if_pfe_ifdpointchange(d, rq);
}

int
if_pfe_ctlr_ifdupdate(ifd *d, pfe_peer *peer, int op)
{
	kassert(peer != nullptr && d != nullptr);
	// A peer being added gets every channel, the others what is queued.
	return if_pfe_media_ifdupdate(d, peer, op == 1);
}

} // namespace

int
if_pfe_ctlr_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	return if_pfe_media_ifdconfig_tlv(d, if_pfe_get_media(d), tlv);
}

int
if_pfe_ctlr_ifdstat_ipc(ifd *d, void *reply, int index)
{
	return if_pfe_media_ifdstat_ipc(d, if_pfe_get_media(d), static_cast<ipc_msg_hdr *>(reply),
	    index);
}

int
if_pfe_ctlr_iflstat_ipc(ifd *, ifl *, void *, int)
{
	return 0;
}

const if_pfe_driver if_pfe_ctlr_driver = {if_pfe_ctlr_ifdconfig_tlv, if_pfe_ctlr_ifdstat_ipc,
    if_pfe_ctlr_iflstat_ipc};

int
if_pfe_ctlr_aps_pointchange_tlv(ifd *d, const iftlv_hdr *tlv, uint32_t *change)
{
	if (ctlr_of(d) == nullptr) {
		// Other media hold no SONET options to switch.
		kern_log(LOG_ERR, "pointchange for TLV type %08x not supportedon IFD %s\n",
		    unsigned(tlv->type), d->ifd_name);
		return EOPNOTSUPP;
	}
	if_ctlr_media_rec *rec = if_pfe_get_media(d);
	if (rec == nullptr || rec->media_sonet == nullptr)
		return EINVAL;
	return if_pfe_sonet_aps_pointchange(d, tlv, &rec->media_sonet->ms_opts, change);
}

int
if_pfe_ctlr_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	if (namelen <= 0 || namelen >= IFNAMSIZ_IFD || rq == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (r.media == nullptr) {
		kern_log(LOG_CRIT, "%s: media == NULL\n", "if_pfe_ctlr_ifd_add");
		return EINVAL;
	}
	uint32_t fpc = 0, pic = 0, port = 0;
	// A channel's name carries its channel after a colon.
	int loclen = 0;
	while (loclen < namelen && name[loclen] != ':')
		loclen++;
	if (!if_pfe_name_location(loclen, name, &fpc, &pic, &port) || port > 0xffff)
		return EINVAL;
	if (!if_pfe_add_location_ok("if_pfe_ctlr", fpc, pic))
		return EINVAL;
	const uint16_t type = r.media->pm_porttype;
	// Port type 93 is a DS0 device of its own module, not a controller.
	const ctlr_port_kind *kind = type != 93 ? if_pfe_ctlr_port_kind(type) : nullptr;
	if (kind == nullptr) {
		kern_log(LOG_CRIT, "if_pfe_ctlr: Add attempted with unknown port type\n");
		return EINVAL;
	}
	ifd *d = if_pfe_ifd_new(name, namelen, fpc, pic, port, type, r.media->pm_pictype);
	if (d == nullptr)
		return ENOMEM;
	if (int e = if_pfe_context_alloc(d, &if_pfe_ctlr_driver, sizeof(ctlr_device))) {
		free(d, M_DEVBUF);
		return e;
	}
	d->ifd_m.ifdconfig = if_pfe_ctlr_ifdconfig;
	ctlr_device *c = ctlr_of(d);
	c->ctx.pc_stat_tlv_len = CTLR_STAT_BUFFER_LEN;
	c->ctx.pc_stat_tlv = malloc(CTLR_STAT_BUFFER_LEN, M_PFECTX, M_NOWAIT | M_ZERO);
	if (c->ctx.pc_stat_tlv == nullptr) {
		ctlr_free(d);
		return ENOMEM;
	}
	if (int e = if_pfe_ctlr_mop(&c->ctx.pc_media, type, CTLR_MOP_ALLOC)) {
		ctlr_free(d);
		return e;
	}
	d->ifd_encaps = IFD_ENCAPS_CONTROLLER;
	// A controller below another takes its place in their root; a root's
	// channels are counted in the maps that come with it.
	if (uint16_t parent = static_cast<const ifdev_msg *>(rq)->ifdm_ctlr_index; parent != 0) {
		ifd *p = ifd_by_index(parent);
		if (p == nullptr || p->ifd_encaps != IFD_ENCAPS_CONTROLLER) {
			ctlr_free(d);
			return EINVAL;
		}
		if (int e = if_pfe_ifh_setup(d, nullptr, parent)) {
			ctlr_free(d);
			return e;
		}
	} else if (int e = if_pfe_ctlr_root_maps_alloc(d)) {
		kern_log(LOG_CRIT, "%s: Failed to allocate memory for channel bitmap\n",
		    "if_pfe_ctlr_ifd_add");
		ctlr_free(d);
		return e;
	}
	if_pfe_media m = *r.media;
	if (m.pm_class == 0)
		m.pm_class = 6;
	if (m.pm_mtu == 0)
		m.pm_mtu = CTLR_DEFAULT_MTU;
	m.pm_link = IFD_ENCAPS_CONTROLLER;
	r.media = &m;
	d->ifd_media_rec = c->media_bytes;
	d->ifd_m.output = if_pfe_ctlr_ttp_output;
	d->ifd_m.input = if_pfe_ctlr_input;
	d->ifd_m.pfe_iflconfig = if_pfe_ctlr_iflconfig;
	d->ifd_m.stat = if_pfe_ctlr_stat;
	d->ifd_m.linfo = if_pfe_ctlr_linfo;
	d->ifd_m.devinfo = if_pfe_ctlr_devinfo;
	d->ifd_m.ifdpointchange = if_pfe_ctlr_ifdpointchange;
	d->ifd_m.ifdupdate = if_pfe_ctlr_ifdupdate;
	const bool replica = vlx_cap_p->is_state_replica;
	d->ifd_ifflags = replica ? r.flags & if_pfe_ifd_flag_mask() : 0x13;
	if (ifd_attach(d) != 0) {
		ctlr_free(d);
		return ENOMEM;
	}
	if (!replica)
		r.flags |= 0x3;
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r)) {
		ifd_detach(d);
		ctlr_free(d);
		return e;
	}
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "if_pfe_ctlr: Added nic %d, pic %dport %d, chan %d, type %d(%s)\n",
		    int(fpc), int(pic), int(port), 0, int(type), kind->name);
	*out = d;
	return 0;
}

namespace {

// The controller module's creators, one a prefix.
ifd_creator if_pfe_controller[11];
const char *const ctlr_prefixes[11] = {"ce1-", "ct3-", "coc1-", "coc3-", "coc12-", "cstm1-",
	"ct1-", "cau4-", "ce3-", "br-", "cstm4-"};

} // namespace

ifd_creator &ifd_add_if_pfe_ce1 = if_pfe_controller[0], &ifd_add_if_pfe_ct3 = if_pfe_controller[1],
	    &ifd_add_if_pfe_coc1 = if_pfe_controller[2], &ifd_add_if_pfe_coc3 = if_pfe_controller[3],
	    &ifd_add_if_pfe_coc12 = if_pfe_controller[4], &ifd_add_if_pfe_cstm1 = if_pfe_controller[5],
	    &ifd_add_if_pfe_ct1 = if_pfe_controller[6], &ifd_add_if_pfe_cau4 = if_pfe_controller[7],
	    &ifd_add_if_pfe_ce3 = if_pfe_controller[8], &ifd_add_if_pfe_br = if_pfe_controller[9],
	    &ifd_add_if_pfe_cstm4 = if_pfe_controller[10];

// Controllers own no message of their own: the media blocks' messages
// are their modules'.
const if_pfe_msg_entry if_pfe_ctlr_msg_block[] = {
	{0, 0, nullptr},
};

int
if_pfe_ctlr_devinfo(ifd *d, void *buf)
{
	return if_pfe_media_devinfo(d, buf);
}

int
if_pfe_ctlr_attach()
{
	if (if_pfe_controller[0].ifc_create != nullptr)
		return 0;
	if (int e = if_pfe_media_register(if_pfe_controller, ctlr_prefixes, 11, if_pfe_ctlr_ifd_add,
	        if_pfe_ctlr_msg_block))
		return e;
	if_pfe_sonet_apsg_init();
	// Controllers hold SONET options now: the APS point change has them.
	if_pfe_aps_ifdpointchange_tlv = if_pfe_ctlr_aps_pointchange_tlv;
	return 0;
}

int
if_pfe_ctlr_channel_setup(ifd *d, uint32_t parent)
{
	if (parent == 0)
		return 0;
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr)
		return EINVAL;
	if (int e = if_pfe_ifh_setup(d, c->pc_addr, parent))
		return e;
	c->pc_misc = if_pfe_ctlr_misc_handler;
	return 0;
}

namespace {

int
if_pfe_ctlr_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_ctlr", event, if_pfe_ctlr_attach);
}

moduledata_t if_pfe_ctlr_mod = {"if_pfe_ctlr", if_pfe_ctlr_modevent, nullptr};

} // namespace

} // namespace kernel

DECLARE_MODULE(if_pfe_ctlr, ::kernel::if_pfe_ctlr_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_ctlr, 1);
