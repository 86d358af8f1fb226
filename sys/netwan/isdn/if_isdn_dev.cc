// The ISDN media module: B- and D-channel devices and a controller's
// ISDN channels made from the routing socket's device add, their device
// and unit configuration, output, and the module's registration.

#include "netwan/isdn/if_isdn.h"

#include "idl/ifdev_idl.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netwan/dialer/dialer.h"
#include "netwan/dialer/dialer_dev.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_dev.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint32_t CHAN_DOWN = 0xF;	// flags that keep a channel from carrying
constexpr uint32_t L1_DOWN = 0x4;	// a B channel's layer 1 is not ready
constexpr uint8_t ENC_MLPPP_MEMBER = 17;

// The device's module state follows its PFE context.
struct isdn_device {
	if_pfe_context ctx;
	isdn_channel chan;
	uint8_t media[IF_PFE_MEDIA_REC_LEN];
};

// What a kind of channel starts with.
struct isdn_initial {
	const char *name;
	uint64_t speed;
	uint32_t mtu;
	uint8_t linktype;	// the media type byte
	uint32_t flags;		// ORed into the device flags
	uint32_t stat_len;	// the statistics area
};
constexpr isdn_initial bc_initial = {"ISDN BC", 64000, 4092, 0, 0x5, 10172};
constexpr isdn_initial dc_initial = {"ISDN DC", 16000, 4092, 55, 0x1, 10172};
constexpr isdn_initial chan_bc_initial = {"ISDN BC", 64000, 1504, 0, 0x5, 17388};
constexpr isdn_initial chan_dc_initial = {"ISDN DC", 64000, 1504, 55, 0x1, 17388};

isdn_device *
device_of(const ifd *d)
{
	if (d == nullptr || (d->ifd_m.ifdconfig != if_pfe_isdn_bc_ifdconfig &&
	    d->ifd_m.ifdconfig != if_pfe_isdn_dc_ifdconfig))
		return nullptr;
	return reinterpret_cast<isdn_device *>(if_pfe_ctx(d));
}

bool
prefixed(int namelen, const char *name, const char *prefix)
{
	const int n = int(strlen(prefix));
	return namelen >= n && memcmp(name, prefix, size_t(n)) == 0;
}

// A unit's flags bits 0-2 keep it from sending.
constexpr uint32_t UNIT_DOWN = 0x7;

void
dev_free(ifd *d)
{
	if_pfe_ctlr_chan_release_unpublished(d);
	if (if_pfe_context *c = if_pfe_ctx(d))
		if_pfe_ctlr_media_free(&c->pc_media);
	if_pfe_context_free(d);
	free(d, M_DEVBUF);
}

// A B channel's change as its owning dialer sees it: PPP on a dialer
// unit follows the channel's down bits, a multilink dialer's bundle
// timer starts when the channel goes down, and a multilink member's
// layer 1 follows the channel's bit 2.
struct bc_owner_step {
	ifd *owner = nullptr;
	ifl *unit = nullptr;
	bool start = false, stop = false;
};

bc_owner_step
bc_owner_before(ifd *d, uint32_t was, uint32_t now)
{
	bc_owner_step s;
	s.owner = if_sub_ifd_get_dialer(d, &s.unit);
	if (s.owner == nullptr)
		return s;
	const bool came_up = (was & CHAN_DOWN) != 0 && (now & CHAN_DOWN) == 0;
	const bool went_down = (was & CHAN_DOWN) == 0 && (now & CHAN_DOWN) != 0;
	if (s.owner->ifd_type == DIALER_PORTTYPE && s.unit != nullptr) {
		const dialer_ifl *u = dialer_ifl_of(s.unit);
		if (u != nullptr && u->dl_chan_added) {
			s.start = came_up && !u->dl_connected;
			s.stop = went_down && u->dl_connected;
		}
	} else if (s.owner->ifd_type == ML_DIALER_PORTTYPE) {
		if (went_down)
			dialer_check_set_multilink_timeout(s.unit, d);
		ifl *member = ifl_find(d, 0);
		if (((was ^ now) & L1_DOWN) && member != nullptr &&
		    member->ifl_encaps == ENC_MLPPP_MEMBER) {
			(void)uppp_ifl_set_l1ready(member, !(now & L1_DOWN));
			ifl_change(member, 16);
		}
	}
	return s;
}

int
bc_change(ifd *d, const void *rq)
{
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	const uint32_t k = if_pfe_ifd_flag_mask();
	const uint32_t was = d->ifd_ifflags, now = (was & ~k) | (r.flags & k);
	const bc_owner_step s = bc_owner_before(d, was, now);
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r))
		return e;
	if (s.start)
		dialer_start_ppp(s.unit);
	if (s.stop)
		dialer_stop_ppp(s.unit);
	return 0;
}

// The port's ISDN media state goes with a stand-alone D channel.
void
dc_parent_cleared(ifd *d)
{
	ifd *parent = d->ifd_controller;
	if_ctlr_media_rec *rec = parent != nullptr ? if_pfe_get_media(parent) : nullptr;
	if (rec == nullptr || rec->media_br == nullptr)
		return;
	memset(rec->media_br->mb_opts, 0, sizeof rec->media_br->mb_opts);
	ifd_change(parent, 4);
}

// A stand-alone D channel takes its port's ISDN media state with it.
int
dc_delete(ifd *d)
{
	if (d->ifd_units.root != nullptr)
		return EBUSY;
	isdn_channel *c = isdn_channel_of(d);
	if (c != nullptr && !c->ic_ctlr)
		dc_parent_cleared(d);
	return tdm_dev_delete(d);
}

const if_pfe_driver if_pfe_isdn_bc_driver = {if_pfe_isdn_bc_ifdconfig_tlv,
    if_pfe_isdn_ifdstat_ipc, if_pfe_isdn_iflstat_ipc};
const if_pfe_driver if_pfe_isdn_dc_driver = {if_pfe_isdn_dc_ifdconfig_tlv,
    if_pfe_isdn_ifdstat_ipc, if_pfe_isdn_iflstat_ipc};

void
set_methods(ifd *d, isdn_kind kind, bool ctlr)
{
	const bool bc = kind == isdn_kind::bc;
	d->ifd_m.ifdconfig = bc ? if_pfe_isdn_bc_ifdconfig : if_pfe_isdn_dc_ifdconfig;
	d->ifd_m.output = if_pfe_isdn_output;
	d->ifd_m.stat = ctlr ? if_pfe_ctlr_stat : if_pfe_isdn_stat;
	d->ifd_m.devinfo = bc ? if_pfe_isdn_bc_devinfo : if_pfe_isdn_dc_devinfo;
	d->ifd_m.input = bc ? nullptr : isdn_dc_input;
	d->ifd_input = d->ifd_m.input;
	d->ifd_m.iflconfig = bc ? subifd_iflconfig : isdn_dc_iflconfig;
	d->ifd_m.pfe_iflconfig = if_pfe_isdn_iflconfig;
	d->ifd_m.linfo = if_pfe_ifl_linfo;
	d->ifd_m.ifdupdate = ctlr ? if_pfe_media_ifdupdate :
	    bc ? if_pfe_isdn_bc_ifdupdate : if_pfe_isdn_dc_ifdupdate;
	d->ifd_m.down_link = if_pfe_isdn_down_link;
}

} // namespace

isdn_channel *
isdn_channel_of(const ifd *d)
{
	isdn_device *dev = device_of(d);
	return dev != nullptr ? &dev->chan : nullptr;
}

// The engines' unit statistics of a channel carry nothing of ISDN.
int
if_pfe_isdn_iflstat_ipc(ifd *, ifl *, void *, int)
{
	return 0;
}

int
if_pfe_isdn_output(ifd *d, mbuf *m)
{
	const ifl *l = ifl_by_index(m_pkthdr(m).lookup_ifl_index);
	if (l == nullptr || l->ifl_ifd != d || (l->ifl_flags & UNIT_DOWN)) {
		m_freem(m);
		return ENETDOWN;
	}
	return if_pfe_ttp_output(d, m);
}

int
if_pfe_isdn_down_link(ifd *, pfe_peer *, int, int)
{
	return 0;
}

// Every op but the change is the generic one.
int
if_pfe_isdn_bc_ifdconfig(ifd *d, int op, const void *rq)
{
	return op == 2 ? bc_change(d, rq) : if_pfe_generic_ifdconfig(d, op, rq, tdm_dev_delete);
}

int
if_pfe_isdn_dc_ifdconfig_change(ifd *d, const void *rq)
{
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	return if_pfe_ifdconfig_change(d, nullptr, &r);
}

int
if_pfe_isdn_dc_ifdconfig(ifd *d, int op, const void *rq)
{
	return op == 2 ? if_pfe_isdn_dc_ifdconfig_change(d, rq) :
	    if_pfe_generic_ifdconfig(d, op, rq, dc_delete);
}

int
if_pfe_isdn_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_generic_iflconfig(l, op, rq);
}

ifd *
if_pfe_isdn_get_dialer(ifd *d, ifl **out)
{
	if (out != nullptr)
		*out = nullptr;
	isdn_channel *c = isdn_channel_of(d);
	if (c == nullptr || c->ic_kind != isdn_kind::bc || c->ic_dialer.ido_name_len == 0)
		return nullptr;
	const isdn_dialer_options &o = c->ic_dialer;
	const int len = int(strnlen(o.ido_name, o.ido_name_len < sizeof o.ido_name ?
	    o.ido_name_len : sizeof o.ido_name));
	int devlen = 0;
	uint32_t unit = 0;
	if (len == 0 || if_fullname(o.ido_name, len, &devlen, &unit) != 0)
		return nullptr;
	ifd *owner = ifd_find(o.ido_name, devlen);
	if (owner != nullptr && out != nullptr)
		*out = ifl_find(owner, unit);
	return owner;
}

int
if_pfe_isdn_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	static const char module[] = "if_pfe_isdn";
	int loclen = 0;
	while (loclen < namelen && name != nullptr && name[loclen] != ':')
		loclen++;
	if_pfe_ifd_config_req r;
	uint32_t fpc = 0, pic = 0, port = 0;
	if (int e = if_pfe_media_add_request(namelen, name, loclen, rq, module, 0xffff, &r, &fpc,
	        &pic, &port))
		return e;
	const uint16_t type = r.media->pm_porttype;
	if (type != ISDN_BC_PORTTYPE && type != ISDN_DC_PORTTYPE && type != ISDN_CHAN_PORTTYPE) {
		kern_log(LOG_CRIT, "if_pfe_isdn: Add attempted with unknown port type %d\n", int(type));
		return EINVAL;
	}
	const bool ctlr = type == ISDN_CHAN_PORTTYPE;
	isdn_kind kind = type == ISDN_DC_PORTTYPE ? isdn_kind::dc : isdn_kind::bc;
	if (ctlr) {
		if (prefixed(namelen, name, "dc")) {
			kind = isdn_kind::dc;
		} else if (!prefixed(namelen, name, "bc")) {
			char shown[IFNAMSIZ_IFD];
			strlcpy(shown, name, size_t(namelen) + 1 < sizeof shown ? size_t(namelen) + 1 :
			    sizeof shown);
			kern_log(LOG_ERR, "%s: Invalid interface name (%s)\n", module, shown);
			return EINVAL;
		}
	}
	const bool bc = kind == isdn_kind::bc;
	const isdn_initial &init = ctlr ? (bc ? chan_bc_initial : chan_dc_initial) :
	    (bc ? bc_initial : dc_initial);

	ifd *d = if_pfe_ifd_new(name, namelen, fpc, pic, port, type, r.media->pm_pictype);
	if (d == nullptr)
		return ENOMEM;
	if (int e = if_pfe_context_alloc(d, bc ? &if_pfe_isdn_bc_driver : &if_pfe_isdn_dc_driver,
	        sizeof(isdn_device))) {
		free(d, M_DEVBUF);
		return e;
	}
	set_methods(d, kind, ctlr);
	auto *dev = reinterpret_cast<isdn_device *>(if_pfe_ctx(d));
	dev->chan.ic_kind = kind;
	dev->chan.ic_ctlr = ctlr;
	if_pfe_context *c = &dev->ctx;
	c->pc_stat_tlv_len = init.stat_len;
	c->pc_stat_tlv = malloc(c->pc_stat_tlv_len, M_PFECTX, M_NOWAIT | M_ZERO);
	int error = c->pc_stat_tlv == nullptr ? ENOMEM : 0;
	if (error == 0 && ctlr)
		error = if_pfe_ctlr_mop(&c->pc_media, type, CTLR_MOP_ALLOC);
	const uint16_t parent = static_cast<const ifdev_msg *>(rq)->ifdm_ctlr_index;
	if (error == 0)
		error = if_pfe_ctlr_channel_setup(d, parent);
	// Queue statistics for a device that has queues (freed with its context).
	if (error == 0 && d->ifd_nqueues != 0)
		error = ifd_q_stats_alloc(d);
	if (error != 0) {
		dev_free(d);
		return error;
	}
	if (parent == 0) {
		// The engines find a stand-alone channel by its FPC's bit.
		const uint16_t bit = fpc < 16 ? uint16_t(1u << fpc) : 0;
		c->pc_addr[0] = uint8_t(bit >> 8);
		c->pc_addr[1] = uint8_t(bit);
	}
	if_pfe_media m = *r.media;
	if (m.pm_mtu == 0)
		m.pm_mtu = init.mtu;
	if (m.pm_class == 0)
		m.pm_class = 6;
	if (m.pm_linktype == 0)
		m.pm_linktype = init.linktype;
	r.media = &m;
	d->ifd_media_rec = dev->media;
	const bool replica = vlx_cap_p->is_state_replica;
	d->ifd_ifflags = replica ? r.flags & if_pfe_ifd_flag_mask() : init.flags;
	if (int e = ifd_attach(d)) {
		dev_free(d);
		return e;
	}
	if_pfe_ifd_set_speed(d, init.speed);
	d->ifd_speed = init.speed;
	if (!replica)
		r.flags |= init.flags;
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r)) {
		ifd_detach(d);
		dev_free(d);
		return e;
	}
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "if_pfe_isdn: Added nic %d, pic %d port %d, chan %d, type %d(%s)\n",
		    int(fpc), int(pic), int(port), parent != 0 ? if_pfe_ifd_ifc_channel(d) : 0,
		    int(type), init.name);
	*out = d;
	return 0;
}

namespace {

ifd_creator ifd_add_if_pfe_isdn[2];

const if_pfe_msg_entry if_pfe_isdn_msg_block[] = {
	{IF_MSG_ISDN_SET_UINT8, 1, "ISDN set uint8"},
	{IF_MSG_ISDN_SET_BOOLEAN, 1, "ISDN set boolean"},
	{IF_MSG_ISDN_GET_INFO, 1, "ISDN get info"},
	{0, 0, nullptr},
};

int
media_update(ifd *d, if_ctlr_media_rec *rec, pfe_peer *peer)
{
	return if_pfe_isdn_ifdupdate(d, rec, peer);
}

} // namespace

int
if_pfe_isdn_attach()
{
	static const char *const prefixes[2] = {"bc-", "dc-"};
	if (int e = if_pfe_media_register(ifd_add_if_pfe_isdn, prefixes, 2, if_pfe_isdn_ifd_add,
	        if_pfe_isdn_msg_block))
		return e;
	// The port's ISDN options come and go through the media level.
	if_pfe_media_tlv_handlers[MEDIA_CLASS_ISDN] = if_pfe_misdn_ifdconfig_tlv;
	if_pfe_media_update_handlers[MEDIA_CLASS_ISDN] = media_update;
	if_isdn_get_dialer = if_pfe_isdn_get_dialer;
	return 0;
}

int
if_pfe_isdn_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_isdn", event, if_pfe_isdn_attach);
}

namespace {

moduledata_t if_pfe_isdn_mod = {"if_pfe_isdn", if_pfe_isdn_modevent, nullptr};

} // namespace

} // namespace kernel

// Media modules register after the interface tables are made.
DECLARE_MODULE(if_pfe_isdn, ::kernel::if_pfe_isdn_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_isdn, 1);
