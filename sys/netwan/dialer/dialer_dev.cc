// "dl" devices (dialer.h): their creation, the dialer option TLV of
// their unit, the unit's channel on its subordinate device (PPP starts
// once the channel is in place and the subordinate is up), and output
// through the subordinate.

#include "netwan/dialer/dialer_dev.h"

#include "net/if_pointchange.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netwan/dialer/dialer.h"
#include "netwan/dialer/dialer_msg.h"
#include "netwan/ls/ls_module.h"
#include "netwan/ls/lsx_bid.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_wan.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

ifd *(*if_isdn_get_dialer)(ifd *sub, ifl **out);
ifd *(*if_modem_get_dialer)(ifd *sub, ifl **out);

namespace {

constexpr uint32_t SUB_DOWN = 0xF;	// the flags that keep a subordinate from carrying

ifd_creator ifd_dl_add;

// The link-services module's unit configuration of multilink dialer
// devices, which the dialer's wraps (the same for all of them).
int (*ls_unit_config)(ifd *d, ifl *l, int op, const void *rq, ifl **out);

// The link-services module's per-engine update of bundle units, which
// the dialer's wraps (the same for all of them).
int (*ls_unit_update)(ifl *l, int op, pfe_peer *peer);

// The WAN layer's statistics method, which the dialer's wraps for units
// (the same for every "dl" device).
int (*wan_stat_method)(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);

// The subordinate's name in a block, bounded by its field.
int
sub_len(const dialer_options &o)
{
	return int(strnlen(o.subordinate_name, o.subordinate_name_len < sizeof o.subordinate_name ?
	    o.subordinate_name_len : sizeof o.subordinate_name));
}

bool
same_sub(const dialer_options &a, const dialer_options &b)
{
	return a.subordinate_name_len == b.subordinate_name_len && sub_len(a) == sub_len(b) &&
	    memcmp(a.subordinate_name, b.subordinate_name, size_t(sub_len(a))) == 0;
}

} // namespace

// Statistics: a unit's media counters with the engine's seconds to
// disconnect; the rest (the device's, the base and kernel kinds) as every
// WAN device's.
int
if_pfe_dl_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	if (kind > IFSTAT_KIND_BASE)
		return -1;
	if (l != nullptr && (kind == IFSTAT_KIND_ALL || kind == IFSTAT_KIND_MEDIA))
		return if_pfe_dl_iflstat(d, op, l, desc);
	if (l == nullptr)
		return if_pfe_dl_ifdstat(d, op, kind, desc);
	return wan_stat_method(d, op, l, kind, desc);
}

int
if_pfe_dl_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)
{
	return wan_stat_method(d, op, nullptr, kind, desc);
}

int
if_pfe_dl_devinfo(ifd *, void *)
{
	return 0;
}

ifd *
if_sub_ifd_get_dialer(ifd *sub, ifl **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (sub == nullptr)
		return nullptr;
	switch (sub->ifd_type) {
	case 60:
	case 93:
		return if_isdn_get_dialer != nullptr ? if_isdn_get_dialer(sub, out) : nullptr;
	case 98:
		return if_modem_get_dialer != nullptr ? if_modem_get_dialer(sub, out) : nullptr;
	}
	return nullptr;
}

int
dl_ifdconfig_check(const ifd *d, const if_pfe_media *media)
{
	if (d == nullptr || d->ifd_type != DIALER_PORTTYPE || media == nullptr)
		return 0;
	const uint32_t e = media->pm_link;
	if (e == d->ifd_encaps || e == WAN_IFE_PPP || e == WAN_IFE_CHDLC)
		return 0;
	kern_log(LOG_ERR, "%s: encapsulation %u is not one of a dialer\n", d->ifd_name, unsigned(e));
	return EINVAL;
}

namespace {

int
dl_ifdconfig_change(ifd *d, int op, const void *rq)
{
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (int e = dl_ifdconfig_check(d, r.media))
		return e;
	return if_wan_ifdconfig(d, op, rq);
}

} // namespace

int
dl_ifdconfig(ifd *d, int op, const void *rq)
{
	return if_wan_media_ifdconfig(d, op, rq, dl_ifdconfig_change, nullptr);
}

int
if_pfe_dl_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_generic_iflconfig(l, op, rq);
}

bool
dialer_is_multilink(uint16_t porttype)
{
	return porttype == ML_DIALER_PORTTYPE;
}

bool
if_pfe_permit_subordinate(const ifl *l)
{
	return is_ifl_dialer(l);
}

int
if_pfe_dialer_chan_setup(ifd *d, ifl *l, ifd *sub, ifl *subl, int add)
{
	(void)d;
	(void)sub;
	dialer_ifl *u = dialer_ifl_of(l);
	if (u == nullptr)
		return EINVAL;
	if (add && subl == nullptr) {
		kern_log(LOG_WARNING, "%s: channel add cannot happen without subordinate ifl\n",
		    l->ifl_ifd->ifd_name);
		return EINVAL;
	}
	if ((add != 0) == (u->dl_chan_added != 0))
		return 0;
	ifl_change(l, 128);
	if (!add) {
		if (u->dl_connected)
			dialer_stop_ppp(l);
		dflt_unmonitor(l);
		dialer_chan_update_done(l->ifl_index, 3);
		return 0;
	}
	(void)dflt_monitor_families(l);
	dialer_chan_update_done(l->ifl_index, 1);
	return 0;
}

void
dialer_chan_update_done(uint32_t ifl_index, int op)
{
	ifl *l = ifl_by_index(ifl_index);
	dialer_ifl *u = l != nullptr ? dialer_ifl_of(l) : nullptr;
	if (op == 3) {
		if (u != nullptr) {
			u->dl_chan_added = 0;
			sppp_update_rnh(l);
		}
		return;
	}
	if (op != 1)
		return;
	if (u == nullptr) {
		kern_log(LOG_ERR, "Can't bring ifl up, ifl not found\n");
		return;
	}
	u->dl_chan_added = 1;
	ifl *sl = nullptr;
	ifd *sd = if_dl_get_subordinate(l, &sl);
	if (u->dl_options.subordinate_name_len == 0) {
		kern_log(LOG_ERR, "%s: no dialer options", l->ifl_ifd->ifd_name);
		return;
	}
	if (sd == nullptr || sl == nullptr)
		return;
	// The call's bandwidth is the subordinate's.
	if (l->ifl_bandwidth != sd->ifd_speed) {
		l->ifl_bandwidth = sd->ifd_speed;
		ifl_change(l, 64);
	}
	if (!(sd->ifd_ifflags & SUB_DOWN) && !(sl->ifl_flags & SUB_DOWN))
		dialer_start_ppp(l);
}

int
dialer_options_update(ifd *d, ifl *l, const uint8_t *block)
{
	dialer_options *cur = if_get_dialer_options(l);
	if (cur == nullptr)
		return EINVAL;
	dialer_options n;
	memcpy(&n, block, sizeof n);
	// A refused block changes nothing.
	if (n.subordinate_name_len != 0 && !if_pfe_permit_subordinate(l)) {
		kern_log(LOG_ERR, "%s: subordinate interface config not allowed on interface %s \n",
		    __func__, d->ifd_name);
		return EINVAL;
	}
	cur->redial_delay = n.redial_delay;
	if (cur->idle_timeout != n.idle_timeout) {
		cur->idle_timeout = n.idle_timeout;
		ifl_change(l, 16);
		if (dialer_filter_state *st = dflt_filter_of(l))
			st->dfi_timer = 0;
	}
	if (n.subordinate_name_len == 0 && cur->subordinate_name_len == 0) {
		*cur = n;
		return 0;
	}
	if (same_sub(*cur, n)) {
		*cur = n;
		return 0;
	}
	ifl *oldl = nullptr;
	ifd *oldd = if_dl_get_subordinate(l, &oldl);
	*cur = n;
	ifl *newl = nullptr;
	ifd *newd = if_dl_get_subordinate(l, &newl);
	int e = 0;
	if (oldl != nullptr)
		e = if_pfe_dialer_chan_setup(d, l, oldd, oldl, 0);
	ifl *owner = nullptr;
	if (newl != nullptr && if_sub_ifd_get_dialer(newd, &owner) == d && owner == l)
		e = if_pfe_dialer_chan_setup(d, l, newd, newl, 1);
	return e;
}

void
if_check_config_dialer_state(ifd *sub, int op)
{
	ifl *l = nullptr;
	ifd *d = if_sub_ifd_get_dialer(sub, &l);
	if (d == nullptr || d->ifd_type != DIALER_PORTTYPE || l == nullptr)
		return;
	ifl *subl = nullptr;
	if (if_dl_get_subordinate(l, &subl) == sub)
		(void)if_pfe_dialer_chan_setup(d, l, sub, subl, op != 3);
}

int
if_pfe_dl_ttp_output(ifd *d, mbuf *m)
{
	ifl *l = d != nullptr ? ifl_by_index(m_pkthdr(m).lookup_ifl_index) : nullptr;
	if (l != nullptr && l->ifl_ifd != d)
		l = nullptr;
	ifd *sub = l != nullptr ? if_dl_get_subordinate(l, nullptr) : nullptr;
	if (sub == nullptr || (sub->ifd_ifflags & 0x3) || sub->ifd_m.output == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	const int e = sub->ifd_m.output(sub, m);
	if (e == 0 && l->ifl_counters != nullptr) {
		auto *c = static_cast<if_traffic *>(l->ifl_counters);
		c->iftr_opackets++;
		c->iftr_obytes += len;
	}
	return e;
}

int
dl_ml_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	if (ls_unit_config == nullptr)
		return ENXIO;
	if (op == 1) {
		ml_dialer_block *b = ml_dialer_block_alloc();
		if (b == nullptr)
			return ENOMEM;
		ifl *n = nullptr;
		if (int e = ls_unit_config(d, l, op, rq, &n); e != 0 || n == nullptr) {
			ml_dialer_block_free(b);
			return e != 0 ? e : EINVAL;
		}
		ml_dialer_block_bind(b, n->ifl_index);
		if (out != nullptr)
			*out = n;
		return 0;
	}
	const uint32_t index = l != nullptr ? l->ifl_index : 0;
	const int e = ls_unit_config(d, l, op, rq, out);
	if (op == 3 && e == 0 && l != nullptr)
		ml_dialer_block_detach(index);
	return e;
}

int
dl_ml_iflupdate(ifl *l, int op, pfe_peer *peer)
{
	if (ls_unit_update == nullptr)
		return ENXIO;
	if (int e = ls_unit_update(l, op, peer))
		return e;
	// An engine that learns the bundle has heard of it by now: then the
	// dialer's idle time-out follows.
	const ml_dialer_block *b = ml_dialer_block_of(l);
	if (b == nullptr)
		return 0;
	if (int e = if_pfe_dialer_ml_update(l, op, peer, &b->options))
		return e;
	return peer_flush(peer);
}

int
dl_ifd_add(ifd *, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	if_pfe_ifd_config_req r;
	if (rq == nullptr || if_pfe_ifd_config_req_decode(rq, &r) != 0 || r.media == nullptr) {
		kern_log(LOG_CRIT, "dl_ifd_add: Add attempted with no media struct\n");
		return EINVAL;
	}
	uint32_t fpc = 255, pic = 0, port = 0;
	(void)if_pfe_name_location(namelen, name, &fpc, &pic, &port);
	// Multilink dialers are bundles of the link-services module, each
	// bundle unit with its dialer block.
	if (dialer_is_multilink(r.media->pm_porttype)) {
		if (int e = if_pfe_ls_ifd_add(nullptr, op, namelen, name, rq, out))
			return e;
		// The extended path knows its devices by their method: left as made.
		if (lsx_ifd(*out))
			return 0;
		ls_unit_config = (*out)->ifd_m.iflconfig;
		(*out)->ifd_m.iflconfig = dl_ml_iflconfig;
		ls_unit_update = (*out)->ifd_m.iflupdate;
		(*out)->ifd_m.iflupdate = dl_ml_iflupdate;
		return 0;
	}
	if (fpc != 255) {
		kern_log(LOG_CRIT, "dl_ifd_add: Add attempted with bad nic %d\n", int(fpc));
		return EINVAL;
	}
	if (pic >= 4) {
		kern_log(LOG_CRIT, "dl_ifd_add: Add attempted with bad pic %d\n", int(pic));
		return EINVAL;
	}
	if (r.media->pm_porttype != DIALER_PORTTYPE) {
		kern_log(LOG_CRIT, "dl_ifd_add: Add attempted with unknown port type\n");
		return EINVAL;
	}
	if (int e = if_wan_ifd_add(nullptr, op, namelen, name, rq, out))
		return e;
	ifd *d = *out;
	d->ifd_fpc = 255;
	d->ifd_picslot = uint8_t(pic);
	d->ifd_m.ifdconfig = dl_ifdconfig;
	d->ifd_m.iflconfig = dialer_iflconfig;
	d->ifd_m.pfe_iflconfig = if_pfe_dl_iflconfig;
	d->ifd_m.output = if_pfe_dl_ttp_output;
	d->ifd_m.linfo = if_pfe_dialer_linfo;
	d->ifd_m.iflupdate = if_pfe_dl_iflupdate;
	wan_stat_method = d->ifd_m.stat;
	d->ifd_m.stat = if_pfe_dl_stat;
	d->ifd_m.devinfo = if_pfe_dl_devinfo;
	if (if_pfe_context *c = if_pfe_ctx(d))
		c->pc_driver = &if_pfe_dl_driver;
	return 0;
}

void
if_pfe_dialer_attach(void *)
{
	(void)dialer_initialize();
}

int
dialer_initialize()
{
	dialer_attach();
	if_pfe_dialer_options_update = dialer_options_update;
	// The engines' link-state requests (connect 1, disconnect 2).
	pfe_dod_link_state_handler = [](uint32_t kind, int caller, uint32_t index) {
		return dflt_link_state_handler(int(kind), caller, index);
	};
	if (ifd_dl_add.ifc_create != nullptr)
		return 0;
	if (int e = ifd_creator_register(&ifd_dl_add, "dl", dl_ifd_add)) {
		kern_log(LOG_ERR, "if_pfe_dialer: the %s prefix is taken\n", "dl");
		return e;
	}
	if_pfe_msg_register(dl_msg_block);
	return 0;
}

int
if_pfe_dialer_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_dialer", event, dialer_initialize);
}

namespace {

moduledata_t if_pfe_dialer_mod = {"if_pfe_dialer", if_pfe_dialer_modevent, nullptr};

} // namespace

} // namespace kernel

DECLARE_MODULE(if_pfe_dialer, ::kernel::if_pfe_dialer_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_dialer, 1);
