// "at-" devices: the port types and card generations, device add with its
// per-medium blocks, configuration change and delete, the units' engine
// level, and the module's registration.

#include "netwan/atmpfe/if_pfe_atm.h"
#include "netwan/atmpfe/if_pfe_dsl.h"

#include "idl/ifdev_idl.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netwan/atm/atm_input.h"
#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_oamcell.h"
#include "netwan/atm/atm_var.h"
#include "netwan/atm/atm_vcinfo.h"
#include "netwan/atm/atm_vp.h"
#include "netwan/if_pppoe.h"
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

// Creates, configures and deletes "at-" devices and registers the driver for that prefix.
// if_pfe_atm_attach installs the circuit, path, PPPoE and multilink hooks and registers
// if_pfe_atm_ifd_add. That function looks the port type up in this table, allocates the context
// and the medium's counters, attaches the circuit layer, fills in the methods, attaches the device
// and sets up its VC indexes. Later requests arrive through if_pfe_atm_ifdconfig. Deletes, and
// adds that fail once the context exists, share atm_dev_free, which finds what to release through
// that context.
const atm_port_type port_types[] = {
	{ATM_PT_OC3, "ATM OC3", 155520000, 37},
	{ATM_PT_OC12, "ATM OC12", 622080000, 37},
	{ATM_PT_E3, "ATM E3", 34368000, 37},
	{ATM_PT_T3, "ATM T3", 44736000, 37},
	{ATM_PT_OC48, "ATM OC48", 2488320000ull, 37},
	{ATM_PT_ADSL, "ATM ADSL", 8000000, 94},
	{ATM_PT_SHDSL2, "ATM SHDSL (2-wire)", 2304000, 169},
	{ATM_PT_SHDSL4, "ATM SHDSL (4-wire)", 4608000, 169},
};

constexpr uint32_t SENDQ_BYTES = 125000, SENDQ_PACKETS = 416;
// Contains the IFD_ADMIN_DOWN bit, 0x2, so a device that takes these flags starts administratively
// down.
constexpr uint32_t FLAGS_NEW = 0x13;
constexpr uint32_t IFD_ADMIN_DOWN = 0x2;
// The first two follow the card generation; HDRLEN_33 replaces either when a configuration change
// asks for ATM_ENCAPS_33.
constexpr uint8_t HDRLEN_GEN1 = 12, HDRLEN_GEN2 = 16, HDRLEN_33 = 28;

// if_pfe_atm_area does the checking: it gives null unless the context belongs to this driver and
// is large enough, so the cast is made only on a context of the right kind.
atm_pfe_device *
dev_of(const ifd *d)
{
	return if_pfe_atm_area(d) != nullptr ? reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(d))
	    : nullptr;
}

void *
zalloc(uint32_t len)
{
	return malloc(len, M_DEVBUF, M_NOWAIT | M_ZERO);
}

void
zfree(void *p)
{
	if (p != nullptr)
		free(p, M_DEVBUF);
}

// The blocks of the port's own medium; false (with none kept) without
// memory.
bool
medium_alloc(uint16_t porttype, atm_pfe_stats *s)
{
	// Blocks that were obtained stay in s even when another one fails. The caller must then
	// release them with medium_free, as if_pfe_atm_ifd_add does through atm_dev_free.
	bool ok = true;
	if (atm_sonet_port(porttype)) {
		s->as_sonet_cur = static_cast<sonet_stats *>(zalloc(sizeof(sonet_stats)));
		s->as_sonet_base = static_cast<sonet_stats *>(zalloc(sizeof(sonet_stats)));
		ok = s->as_sonet_cur && s->as_sonet_base;
	} else if (atm_t3e3_port(porttype)) {
		s->as_t3e3_alarm = static_cast<uint8_t *>(zalloc(ATM_T3E3_ALARM_LEN));
		s->as_t3e3_cur = static_cast<uint8_t *>(zalloc(ATM_T3E3_STATS_LEN));
		s->as_t3e3_base = static_cast<uint8_t *>(zalloc(ATM_T3E3_STATS_LEN));
		ok = s->as_t3e3_alarm && s->as_t3e3_cur && s->as_t3e3_base;
	} else if (porttype == ATM_PT_ADSL) {
		s->as_dsl = static_cast<dsl_info *>(zalloc(sizeof(dsl_info)));
		s->as_dsl_cur = static_cast<dsl_stats *>(zalloc(sizeof(dsl_stats)));
		s->as_dsl_base = static_cast<dsl_stats *>(zalloc(sizeof(dsl_stats)));
		ok = s->as_dsl && s->as_dsl_cur && s->as_dsl_base;
	} else {
		// Only the two SHDSL types get here, because if_pfe_atm_ifd_add refuses a type that is not
		// in port_types.
		s->as_shdsl = static_cast<shdsl_info *>(zalloc(sizeof(shdsl_info)));
		s->as_shdsl_cur = static_cast<shdsl_stats *>(zalloc(sizeof(shdsl_stats)));
		s->as_shdsl_base = static_cast<shdsl_stats *>(zalloc(sizeof(shdsl_stats)));
		ok = s->as_shdsl && s->as_shdsl_cur && s->as_shdsl_base;
	}
	return ok;
}

// Needs no port type: pointers of the other media are null and zfree passes over them. They are
// all nulled afterwards, so a second call frees nothing twice.
void
medium_free(atm_pfe_stats *s)
{
	void *blocks[] = {s->as_sonet_cur, s->as_sonet_base, s->as_t3e3_alarm, s->as_t3e3_cur,
	    s->as_t3e3_base, s->as_dsl, s->as_dsl_cur, s->as_dsl_base, s->as_shdsl,
	    s->as_shdsl_cur, s->as_shdsl_base};
	for (void *b : blocks)
		zfree(b);
	s->as_sonet_cur = s->as_sonet_base = nullptr;
	s->as_t3e3_alarm = s->as_t3e3_cur = s->as_t3e3_base = nullptr;
	s->as_dsl = nullptr;
	s->as_dsl_cur = s->as_dsl_base = nullptr;
	s->as_shdsl = nullptr;
	s->as_shdsl_cur = s->as_shdsl_base = nullptr;
}

// Everything add made, in reverse; the device must be detached.
void
atm_dev_free(ifd *d)
{
	// These releases find their data through the context, so they come before if_pfe_context_free,
	// and d itself goes last.
	if (atm_pfe_device *a = dev_of(d)) {
		if_pfe_atm_free_cookiedb(d);
		if_pfe_atm_free_red(d);
		medium_free(&a->stats);
	}
	atm_ifd_detach(d);
	if_pfe_context_free(d);
	free(d, M_DEVBUF);
}

bool
replica()
{
	return vlx_cap_p->is_state_replica != 0;
}

// A null l starts the walk. The cast from tree node back to unit holds only while ifl_node is the
// first member of ifl.
ifl *
next_unit(ifd *d, ifl *l)
{
	return reinterpret_cast<ifl *>(patricia_find_next(&d->ifd_units,
	    l != nullptr ? &l->ifl_node : nullptr));
}

// The unit-down hook for every unit, down = the device's administrative
// flag.
void
units_down(ifd *d)
{
	aifd *a = atm_ifd(d);
	if (a == nullptr || a->aifd_ifl_down == nullptr)
		return;
	// The hook gets the masked bit, so down is 2 or 0, not 1 or 0.
	const int down = int(d->ifd_ifflags & IFD_ADMIN_DOWN);
	// The next unit is looked up from l after the hook returns, so the hook must not free l.
	for (ifl *l = next_unit(d, nullptr); l != nullptr; l = next_unit(d, l))
		(void)a->aifd_ifl_down(d, l, down);
}

// Adjusts the decoded request, then lets if_pfe_ifdconfig_change apply it. Where the APS check
// holds, the request's down bit is replaced by the device's own: a request of 0x11 on a device at
// 0x13 becomes 0x13.
int
if_pfe_atm_ifdconfig_change(ifd *d, const void *rq)
{
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	// A device whose families follow APS keeps its administrative flag.
	if (!replica() && if_pfe_check_iff_aps_disable(d))
		r.flags = (r.flags & ~IFD_ADMIN_DOWN) | (d->ifd_ifflags & IFD_ADMIN_DOWN);
	// A copy, so that the header length can be changed without writing to the request's record. It
	// is declared at this level because r.media points to it until if_pfe_ifdconfig_change has
	// returned.
	if_pfe_media m;
	if (r.media != nullptr) {
		m = *r.media;
		if (m.pm_link == ATM_ENCAPS_33)
			m.pm_hdrlen = HDRLEN_33;
		r.media = &m;
	}
	// The device's flags are compared before and after, so units are told only of a change that
	// took effect, even if the call returned an error. From 0x13 to 0x11 the difference is 0x02
	// and they are told; from 0x13 to 0x03 it is 0x10, which the mask drops.
	const uint32_t before = d->ifd_ifflags;
	const int error = if_pfe_ifdconfig_change(d, nullptr, &r);
	if ((before ^ d->ifd_ifflags) & IFD_ADMIN_DOWN)
		units_down(d);
	return error;
}

int
if_pfe_atm_ifdconfig_delete(ifd *d)
{
	// Units refer back to their device through ifl_ifd, so the device cannot go while one is left.
	if (d->ifd_units.root != nullptr) {
		if (if_pfe_atm_traced(d, ATM_TR_DEV))
			kern_log(LOG_CRIT, "if_pfe_atm: Delete of %s with IFLs present\n",
			    d->ifd_name);
		return EBUSY;
	}
	ifd_detach(d);
	atm_dev_free(d);
	return 0;
}

// The add request's media record with the ATM defaults.
void
add_media(const if_pfe_media *rq, const atm_port_type *pt, bool gen2, if_pfe_media *m)
{
	*m = *rq;
	if (m->pm_mtu == 0)
		m->pm_mtu = ATM_MTU;
	if (m->pm_class == 0)
		m->pm_class = IFM_ATM;
	// Only ATM_ENCAPS_22 is kept from an add request; another link value becomes ATM_ENCAPS.
	m->pm_link = rq->pm_link == ATM_ENCAPS_22 ? ATM_ENCAPS_22 : ATM_ENCAPS;
	m->pm_linktype = uint8_t(pt->pt_snmp);
	m->pm_hdrlen = gen2 ? HDRLEN_GEN2 : HDRLEN_GEN1;
	m->pm_speed = pt->pt_speed;
}

void
set_methods(ifd *d)
{
	ifd_methods &mt = d->ifd_m;
	mt.output = if_pfe_ttp_output;
	mt.ifdconfig = if_pfe_atm_ifdconfig;
	mt.ifdpointchange = if_pfe_atm_ifdpointchange;
	mt.devinfo = if_pfe_atm_devinfo;
	mt.stat = if_pfe_atm_stat;
	mt.input = atm_input;
	mt.pfe_iflconfig = if_pfe_atm_iflconfig;
	mt.vcstats = if_pfe_atm_vcstats;
	mt.vcinfo = atm_vcinfo;
	mt.iflconfig = atm_iflconfig;
	mt.iffconfig = atm_iffconfig;
	mt.iffinfo = atm_iffinfo;
	mt.linfo = if_pfe_atm_linfo;
	mt.ifdupdate = if_pfe_atm_ifdupdate;
	mt.iflupdate = if_pfe_atm_ifl_update;
	d->ifd_input = atm_input;
}

} // namespace

const atm_port_type *
atm_port_type_find(uint16_t porttype)
{
	for (const atm_port_type &p : port_types)
		if (p.pt_type == porttype)
			return &p;
	return nullptr;
}

bool
atm_sonet_port(uint16_t pt)
{
	return pt == ATM_PT_OC3 || pt == ATM_PT_OC12 || pt == ATM_PT_OC48;
}

bool
atm_t3e3_port(uint16_t pt)
{
	return pt == ATM_PT_E3 || pt == ATM_PT_T3;
}

bool
atm_shdsl_port(uint16_t pt)
{
	return pt == ATM_PT_SHDSL2 || pt == ATM_PT_SHDSL4;
}

// A model that is not listed counts as first generation, which means 12-byte headers and no path
// methods.
bool
atm_pic_gen2(uint16_t pictype)
{
	static const uint16_t models[] = {549, 551, 552, 553, 554, 555, 608, 661, 1550, 1551,
	    1555, 1567, 1568};
	for (uint16_t m : models)
		if (m == pictype)
			return true;
	return false;
}

int
if_pfe_atm_ifdconfig(ifd *d, int op, const void *rq)
{
	switch (op) {
	case 1:
		return EINVAL;
	case 2:
		return if_pfe_atm_ifdconfig_change(d, rq);
	case 3:
		return if_pfe_atm_ifdconfig_delete(d);
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

// Builds the device in stages, and each failure undoes the stages already done: a plain free
// before the context exists, atm_dev_free after that, and ifd_detach first once ifd_attach has
// succeeded. The port type and link address are checked before the device is allocated, so those
// errors need no cleanup. *out is written only on success.
int
if_pfe_atm_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	if_pfe_ifd_config_req r;
	uint32_t fpc = 0, pic = 0, port = 0;
	if (int e = if_pfe_media_add_request(namelen, name, namelen, rq, "if_pfe_atm", 255, &r, &fpc,
	        &pic, &port))
		return e;
	const atm_port_type *pt = atm_port_type_find(r.media->pm_porttype);
	if (pt == nullptr) {
		kern_log(LOG_CRIT, "if_pfe_atm: Add attempted with unknown port type\n");
		return EINVAL;
	}
	auto *msg = static_cast<const ifdev_msg *>(rq);
	const uint8_t *mac = nullptr;
	if (msg->ifdm_lladdr == nullptr || msg->ifdm_lladdr_len == 0) {
		kern_log(LOG_ERR, "%s: no sockaddr_dl\n", "if_pfe_atm_ifd_add");
		return EINVAL;
	}
	if (ether_lladdr_check(msg->ifdm_lladdr, msg->ifdm_lladdr_len, &mac) != 0) {
		kern_log(LOG_ERR, "%s: improper sockaddr_dl\n", "if_pfe_atm_ifd_add");
		return EINVAL;
	}
	const bool gen2 = atm_pic_gen2(r.media->pm_pictype);
	ifd *d = if_pfe_ifd_new(name, namelen, fpc, pic, port, pt->pt_type, r.media->pm_pictype);
	if (d == nullptr)
		return ENOMEM;
	if (int e = if_pfe_context_alloc(d, &if_pfe_atm_driver, sizeof(atm_pfe_device))) {
		free(d, M_DEVBUF);
		return e;
	}
	atm_pfe_device *a = dev_of(d);
	if_pfe_context *c = &a->ctx;
	c->pc_stat_tlv_len = ATM_STAT_BUFFER_LEN;
	c->pc_stat_tlv = malloc(ATM_STAT_BUFFER_LEN, M_PFECTX, M_NOWAIT | M_ZERO);
	if (c->pc_stat_tlv == nullptr || !medium_alloc(pt->pt_type, &a->stats)) {
		atm_dev_free(d);
		return ENOMEM;
	}
	a->ad_gen = gen2 ? 1 : 0;
	c->pc_misc = if_pfe_atm_misc_handler;
	const auto *media = static_cast<const uint8_t *>(msg->ifdm_media);
	// The mode byte and descriptor are taken only from a media record long enough for the whole
	// descriptor; a shorter one is accepted without them.
	if (msg->ifdm_media_len >= ATM_MEDIA_DESC + sizeof(a->ad_desc)) {
		a->ad_picmode = media[ATM_MEDIA_PICMODE];
		memcpy(a->ad_desc, media + ATM_MEDIA_DESC, sizeof(a->ad_desc));
	}
	if (atm_t3e3_port(pt->pt_type))
		a->area.aa_bool1 = a->area.aa_bool2 = 1;

	// The circuit layer's state of the device and the hooks it calls.
	aifd *ad = atm_ifd_attach(d, a->ad_gen);
	if (ad == nullptr) {
		atm_dev_free(d);
		return ENOMEM;
	}
	ad->aifd_porttype = pt->pt_type;
	ad->aifd_portmode = a->ad_picmode;
	ad->aifd_oam_output = if_oam_output;
	ad->aifd_vpci_action = if_pfe_atm_vpci_action;
	ad->aifd_ifl_down = if_pfe_atm_ifl_down;
	ad->aifd_update_cookie = if_pfe_atm_update_cookie;
	ad->aifd_clear_vcindex = [](ifl *l, uint16_t index) {
		return atm_delayed_clear_vcindex(l, index);
	};
	// Only the high four bits count. On a second-generation card a mode of 0x45 masks to 0x40 and
	// gets no ATM_CAP_OAM, while 0x15 masks to 0x10 and gets it.
	const uint8_t mode = a->ad_picmode & 0xf0;
	if (gen2 && mode != 0x40 && mode != 0x80)
		ad->aifd_caps |= ATM_CAP_OAM;

	d->ifd_index = msg->ifdm_index;
	// This record and the link address set below live inside the driver's context, so both
	// pointers die with if_pfe_context_free.
	d->ifd_media_rec = a->ad_media;
	if_pfe_media m;
	add_media(r.media, pt, gen2, &m);
	// From here r.media points to a local, which lasts long enough for the configuration call near
	// the end.
	r.media = &m;
	r.ka = nullptr;
	r.ka_len = 0;
	memcpy(a->ad_media, &m, sizeof(m));
	d->ifd_media[0] = IFM_ATM;
	d->ifd_encaps = m.pm_link;
	auto *sdl = reinterpret_cast<sockaddr_dl *>(a->ad_lladdr);
	ether_sdl_init(sdl, mac);
	d->ifd_lladdr = sdl;
	set_methods(d);
	if (gen2) {
		d->ifd_m.ifvc_update = if_pfe_atm_ifvc_update;
		// Paths are the second generation's own objects, each opened on
		// every engine.
		d->ifd_m.vpinfo = atm_vpinfo;
		d->ifd_m.ifvp_update = if_pfe_atm_ifvp_update;
		d->ifd_m.vpstats = if_pfe_atm_vpstats;
	}
	// A state replica takes over the flags it is sent, cut to the allowed mask; elsewhere the
	// request's flags are not used here.
	d->ifd_ifflags = replica() ? r.flags & if_pfe_ifd_flag_mask() : FLAGS_NEW;
	if (int e = ifd_attach(d)) {
		atm_dev_free(d);
		return e;
	}
	if_pfe_ifd_set_speed(d, pt->pt_speed);
	// The device is already attached, so from here on a failure must detach it before freeing it.
	if (int e = if_pfe_atm_init_cookiedb(d, &a->area)) {
		ifd_detach(d);
		atm_dev_free(d);
		return e;
	}
	ifd_change(d, 8);
	atm_oaminit();
	// Keeps the down bit 0x2 in the request, so that the configuration call does not bring up a
	// device that has just started with FLAGS_NEW.
	if (!replica())
		r.flags |= 0x3;
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r)) {
		ifd_detach(d);
		atm_dev_free(d);
		return e;
	}
	if (if_pfe_atm_traced(d, ATM_TR_DEV))
		kern_log(LOG_DEBUG, "if_pfe_atm: Added nic %d, pic %dport %d, chan %d, type %d(%s)\n",
		    int(fpc), int(pic), int(port), 0, int(pt->pt_type), pt->pt_name);
	*out = d;
	return 0;
}

namespace {

ifd_creator ifd_add_if_pfe_atm;

// The entry with the null name ends the table, so new messages go above it.
const if_pfe_msg_entry if_pfe_atm_msg_block[] = {
	{IF_MSG_ATM_IOCTL, 1, "ATM ioctl"},
	{IF_MSG_ATM_SET_UINT8, 1, "ATM set uint8"},
	{IF_MSG_ATM_SET_BOOLEAN, 1, "ATM set boolean"},
	{IF_MSG_ATM_GET_INFO, 1, "ATM get info"},
	{IF_MSG_ATM_VC_STATS, 2, "ATM get per-VC stats"},
	{IF_MSG_ADSL_SET_BOOLEAN, 1, "ATM ADSL set boolean"},
	{IF_MSG_ADSL_SET_UINT8, 1, "ATM ADSL set uint8"},
	{IF_MSG_ADSL_SET_UINT16, 1, "ATM ADSL set uint16"},
	{IF_MSG_ADSL_GET_INFO, 1, "ATM ADSL get info"},
	{IF_MSG_SHDSL_SET_BOOLEAN, 1, "ATM SHDSL set boolean"},
	{IF_MSG_SHDSL_SET_UINT8, 1, "ATM SHDSL set uint8"},
	{IF_MSG_SHDSL_SET_UINT16, 1, "ATM SHDSL set uint16"},
	{IF_MSG_SHDSL_GET_INFO, 1, "ATM SHDSL get info"},
	{0, 0, nullptr},
};

} // namespace

// Walks the units of pp0 for one that has PPPoE session state, runs over atm_unit and carries this
// session number. The underlying unit is compared too, because the same number can be in use on
// another circuit. Null means that pp0 does not exist or that no unit fits.
ifl *
atm_pppoe_session_unit(ifl *atm_unit, uint16_t session)
{
	ifd *pp = ifd_find("pp0", 3);
	for (ifl *l = pp != nullptr ? next_unit(pp, nullptr) : nullptr; l != nullptr;
	    l = next_unit(pp, l))
		if (pppoe_session_of(l) != nullptr && pppoe_uintf_find_unit(l) == atm_unit &&
		    wan_unit_field(l, &wan_unit::wu_session) == session)
			return l;
	return nullptr;
}

int
if_pfe_atm_attach()
{
	static const char *const prefix = "at-";
	// Second-generation circuits and paths are closed by each engine as
	// their records leave it.
	if_pfe_atm_ifvc_delete_hook = if_pfe_atm_ifvc_delete;
	if_pfe_atm_ifvp_delete_hook = if_pfe_atm_ifvp_delete;
	if_pfe_ifvp_stats_reply_hook = if_pfe_atm_ifvp_stats_reply;
	// A second call stops here instead of registering the creator twice; the hooks above are only
	// set again to the same values.
	if (ifd_add_if_pfe_atm.ifc_create != nullptr)
		return 0;	// registered already
	// PPPoE over the units' bridged circuits: discovery to the daemon's
	// queue, sessions to their pp0 units.
	atm_inputs.pppoe_control = [](ifl *l, mbuf *m) {
		return pppoe_control_input(l, m, ETHER_HDR_LEN);
	};
	atm_inputs.pppoe_session_unit = atm_pppoe_session_unit;
	atm_inputs.pppoe_input = pppoe_input;
	// Multilink member links give their bundles the data they receive.
	atm_inputs.mlppp_member = if_pfe_ls_mlppp_atm_bl_input;
	return if_pfe_media_register(&ifd_add_if_pfe_atm, &prefix, 1, if_pfe_atm_ifd_add,
	    if_pfe_atm_msg_block);
}

// Gives each unit the device's present administrative flag, whether or not it has just changed,
// unlike if_pfe_atm_ifdconfig_change, which first looks for a difference.
int
if_pfe_atm_ifd_iffdown(ifd *d)
{
	units_down(d);
	ifd_change(d, 2);
	return 0;
}

namespace {

int
if_pfe_atm_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_atm", event, if_pfe_atm_attach);
}

moduledata_t if_pfe_atm_mod = {"if_pfe_atm", if_pfe_atm_modevent, nullptr};

} // namespace

} // namespace kernel

// SI_ORDER_ANY puts this after the entries of the same stage that have a lower order.
DECLARE_MODULE(if_pfe_atm, ::kernel::if_pfe_atm_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_atm, 1);
