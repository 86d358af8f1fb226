// The WAN media devices and their units: made by name through the
// routing socket as the interface daemon names the engines' ports
// ("so-F/P/N" serial ports whose encapsulation picks PPP, Cisco HDLC or
// frame relay; "at-F/P/N" ATM ports, the port type picking the card
// generation; "pp0" PPPoE sessions; "ls-", "lsq-" and "ml-" bundles;
// "vp-" devices). Frames leave through TTP to the engine that holds the
// port; the generic device and unit configuration of engine-backed
// devices does the rest.

#include "netwan/if_wan.h"
#include "vlx/vlx_caps.h"

#include "netccc/ccc_ppp.h"
#include "netwan/atm/atm_var.h"
#include "netwan/dialer/dialer_dev.h"
#include "netwan/fr/fr_ppp.h"
#include "netwan/fr/fr_unit.h"
#include "netwan/fr/fr_var.h"
#include "netwan/fr/mfr_link.h"
#include "netwan/fr/mlfr_link.h"
#include "netinet/media/in_ml_member.h"
#include "netwan/if_mlppp.h"
#include "netwan/if_pfe_sonet.h"
#include "netwan/if_pppoe.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp_ifl.h"
#include "netwan/if_uppp_ka.h"
#include "netwan/if_pfe_vp.h"
#include "netwan/if_uppp_pc.h"
#include "netwan/if_wan_stats.h"
#include "netwan/if_pfe_pos.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_bundle_opts.h"
#include "netwan/ls/ls_cookie.h"
#include "netwan/ls/ls_ifd.h"
#include "netwan/ls/ls_input.h"
#include "netwan/ls/ls_ioctl_req.h"
#include "netwan/ls/ls_mfr_ifd.h"
#include "netwan/ls/ls_mfr_mb.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netwan/ls/ls_trigger.h"
#include "netwan/ls/ls_sendmsg.h"

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/agg/if_agg_ae.h"
#include "net/if_fr_dlci.h"
#include "net/if_link_params.h"
#include "net/if_stats.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "net/net_request.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

struct wan_dev {
	if_pfe_context ctx;
	// Marks the context as this layer's whatever device configuration
	// method a media module installs over it.
	const void *marker;
	uint8_t media[IF_PFE_MEDIA_REC_LEN];
	uint8_t kind;
	fr_dev *fr;		// frame relay: the DLCI tree and LMI
	uint32_t stat_time;	// uptime tenths of the last statistics round
	int16_t vp_value;	// vp- devices: the value point changes set
	pos_device *pos;	// POS ports: their options, SONET records and counters
};

// Unit flags a request may set, as the pseudo devices take them.
constexpr uint32_t WAN_IFL_FLAGS = 0x191CACD6;
constexpr uint32_t WAN_MTU_DEFAULT = 4474;
constexpr uint32_t WAN_STAT_BUFFER_LEN = 10172;
constexpr uint16_t TLV_ADDR = 5;

// ATM ports of the second card generation; the others are first.
constexpr bool
atm_second_generation(uint16_t porttype)
{
	return porttype == 63 || porttype == 75 || porttype == 76 || porttype == 87;
}

int wan_ifdconfig(ifd *d, int op, const void *rq);

const char wan_dev_marker = 0;

// Devices this layer made, by the mark in their context: the media
// modules (VP, POS, link services, dialer) may put methods of their own
// over this layer's.
wan_dev *
wan_of(const ifd *d)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr || c->pc_size != sizeof(wan_dev))
		return nullptr;
	auto *w = reinterpret_cast<wan_dev *>(c);
	return w->marker == &wan_dev_marker ? w : nullptr;
}

bool
starts(const char *name, int len, const char *prefix)
{
	int n = int(strlen(prefix));
	return len >= n && memcmp(name, prefix, size_t(n)) == 0;
}

wan_kind
kind_for(const char *name, int len, const if_pfe_media *m)
{
	if (starts(name, len, "vp-"))
		return WAN_VP;
	if (starts(name, len, "pp0"))
		return WAN_PPPOE;
	if (starts(name, len, "ls-") || starts(name, len, "lsq-") ||
	    if_pfe_ls_is_rlsq_name(name, len))
		return WAN_LS;
	// A multilink dialer is a link-services device: its units are bundles.
	if (starts(name, len, "dl") && m != nullptr && m->pm_porttype == LS_PT_LS)
		return WAN_LS;
	if (starts(name, len, "ml-"))
		return WAN_ML;
	if (starts(name, len, "at-"))
		return m != nullptr && atm_second_generation(m->pm_porttype) ? WAN_ATM2 : WAN_ATM1;
	switch (m != nullptr ? m->pm_link : 0) {
	case WAN_IFE_FR:
	case WAN_IFE_MLFR_LINK:	// frame relay whose units are MLFR member links
		return WAN_FR;
	case WAN_IFE_CHDLC:
		return WAN_CHDLC;
	case WAN_IFE_MLFR:
		return WAN_NONE;	// an MFR member: no unit of these media
	default:
		return WAN_PPP;
	}
}

// "x-F/P/N": the FPC, PIC and port; names without them are slot 0.
void
parse_slots(const char *name, int len, ifd *d)
{
	const char *p = name;
	while (p < name + len && *p != '-')
		p++;
	uint32_t v[3] = {}, i = 0;
	if (p == name + len)
		return;
	for (++p; p < name + len && i < 3; p++) {
		if (*p == '/')
			i++;
		else if (*p >= '0' && *p <= '9' && v[i] < 100000)
			v[i] = v[i] * 10 + uint32_t(*p - '0');
		else
			break;
	}
	d->ifd_fpc = uint8_t(v[0] > 255 ? 255 : v[0]);
	d->ifd_picslot = uint8_t(v[1] > 255 ? 255 : v[1]);
	d->ifd_port = uint16_t(v[2] > 0xffff ? 0xffff : v[2]);
}

// The ATM layer's devices are ATM of their card's generation; their units
// keep the same unit record as this layer's.
wan_kind
dev_kind(const ifd *d)
{
	if (const aifd *a = atm_ifd(d))
		return a->aifd_gen ? WAN_ATM2 : WAN_ATM1;
	const wan_dev *w = wan_of(d);
	return w != nullptr ? wan_kind(w->kind) : WAN_NONE;
}

wan_unit *
dev_unit(const ifl *l)
{
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	return x != nullptr && dev_kind(l->ifl_ifd) != WAN_NONE ?
	    static_cast<wan_unit *>(x->pe_media) : nullptr;
}

// The DLCIs the families' bindings add for their destinations.
int
dlci_add(ifl *l, uint32_t addr)
{
	fr_dlci *n = nullptr;
	if (int e = fr_dlci_add(l, &n, addr))
		return e;
	if (n != nullptr)
		ifvc_attached(&n->dn_vc);
	return 0;
}

void
dlci_delete(ifl *l, uint32_t addr)
{
	fr_dlci_delete_node(l, addr);
}

uint32_t
dlci_chan(ifd *d, uint32_t addr)
{
	return fr_dlci_get_chan_key(d, fr_dlci_key(addr));
}

// What the engines' DLCI messages ask of the tree (keys).
uint32_t
service_chan(ifd *d, uint32_t key)
{
	return fr_dlci_get_chan_key(d, key);
}

const fr_dlci_ops fr_service = {service_chan, fr_dlci_resync, fr_unit_dlci_key,
    fr_ifvc_get_from_channel, fr_ifvc_chan};

// VCs of the ATM layer's units live in their device's circuit tree; this
// layer's own ATM units keep none, a VC's cookie being the first word of
// the header its VC word names.
int
atm_vc_add(ifl *l, uint32_t vc, uint32_t *cookie, const uint8_t *params, ifvc **out)
{
	if (atm_ifd(l->ifl_ifd) != nullptr) {
		vpci_node *n = nullptr;
		if (int e = atm_vpci_add(l, &n, __builtin_bswap32(vc), cookie, params))
			return e;
		if (out != nullptr && n != nullptr)
			*out = &n->vn_vc;
		return 0;
	}
	const wan_kind k = dev_kind(l->ifl_ifd);
	if (k != WAN_ATM1 && k != WAN_ATM2)
		return ENXIO;
	uint8_t hdr[8];
	if (wan_atm_header(k, vc, hdr) < 4)
		return EINVAL;
	memcpy(cookie, hdr, 4);
	return 0;
}

void
atm_vc_delete(ifl *l, uint32_t cookie)
{
	if (atm_ifd(l->ifl_ifd) != nullptr)
		atm_vpci_delete(l, cookie);
}

bool
atm_vc_find(ifd *d, uint32_t cookie)
{
	if (atm_ifd(d) != nullptr)
		return atm_vpci_find(d, cookie, nullptr, nullptr, 1) != nullptr;
	const wan_kind k = dev_kind(d);
	return k == WAN_ATM1 || k == WAN_ATM2;
}

const wan_media_ops wan_ops = {dev_kind, dev_unit, ls_add_cookie_header, lsq_add_cookie_header,
    ml_add_cookie_header, dlci_add, dlci_delete, dlci_chan, if_pfe_mpt_send_msg,
    fr_incr_local_output_stats,
    atm_incr_local_output_stats, wan_ppp_encap_stats, wan_fr_encap_stats, wan_lmi_stats,
    atm_vc_add, atm_vc_delete, atm_vc_find};

void
wan_free(ifd *d)
{
	if (wan_dev *w = wan_of(d); w != nullptr && w->pos != nullptr)
		free(w->pos, M_DEVBUF);
	fr_free_ifd_state(d);
	ls_mfr_mb_free(d);
	(void)if_pfe_free_ifc(d);
	if_pfe_context_free(d);
	free(d, M_DEVBUF);
}

// A request with a media record sets the keepalives of a PPP or Cisco
// HDLC device from its keepalive record (none: the defaults).
int
wan_keepalives(ifd *d, const if_pfe_ifd_config_req &r)
{
	const wan_kind k = wan_kind_of(d);
	if (r.media == nullptr)
		return 0;
	if (k == WAN_FR) {
		// The 8 bytes of LMI data lie after the record's head and name.
		if (r.ka != nullptr && (r.ka_len < 10 || 12u + r.ka[9] + 8 > r.ka[0] ||
		    r.ka[0] > r.ka_len))
			return EINVAL;
		return if_pfe_set_ka_func(d, r.ka, r.ka_len, fr_ka_config, 20);
	}
	if (k != WAN_PPP && k != WAN_CHDLC)
		return 0;
	// A changed keepalive configuration starts the counts afresh.
	const uppp_ka_opts *was = sppp_saved_ka(d);
	const uppp_ka_opts before = was != nullptr ? *was : uppp_ka_opts{};
	const bool had = was != nullptr;
	if (int e = if_pfe_set_ka_func(d, r.ka, r.ka_len, sppp_ka_config, 4))
		return e;
	const uppp_ka_opts *now = sppp_saved_ka(d);
	if (had != (now != nullptr) || (now != nullptr && memcmp(&before, now, sizeof before) != 0)) {
		// A cross-connect device's unit runs no PPP of its own.
		if (!ccc_ppp_device(d->ifd_encaps))
			(void)sppp_reset_ka(d, UPPP_KA_RESET);
		else if (ccc_reset_ka(d, UPPP_KA_RESET) & 0x2)
			ifd_change(d, 2);
	}
	return 0;
}

int
wan_ifdconfig(ifd *d, int op, const void *rq)
{
	switch (op) {
	case 2: {
		if_pfe_ifd_config_req r;
		if (int e = if_pfe_ifd_config_req_decode(rq, &r))
			return e;
		if (wan_bundle_pic(d))
			if (int e = if_pfe_ls_porttype_check(d, r.media))
				return e;
		// A PPP device going down tells its peer first.
		if (patnode *n = wan_kind_of(d) == WAN_PPP ? patricia_find_next(&d->ifd_units, nullptr) :
		    nullptr)
			uppp_ifl_change_callback(reinterpret_cast<ifl *>(n), 0x2,
			    r.flags & if_pfe_ifd_flag_mask(), true);
		const uint32_t was = d->ifd_ifflags;
		if (int e = if_pfe_ifdconfig_change(d, nullptr, &r))
			return e;
		if (wan_bundle_pic(d) && r.media != nullptr)
			ls_ifd_disabled_change(d, was, r.flags);
		// A frame-relay device's keepalives start again from a changed
		// state.
		if (const uint32_t mods = (was ^ d->ifd_ifflags) & (FR_KA_MOD_HARDDOWN | FR_KA_MOD_DOWN);
		    mods != 0 && (fr_reset_ka(d, mods) & FR_KA_RESULT_CHANGED))
			ifd_change(d, 2);
		// A member link follows its device's flags in its bundle.
		if (d->ifd_m.iflconfig == mfr_bl_iflconfig)
			if_pfe_ls_mfr_link_ifd_change(d, r.flags, was);
		return wan_keepalives(d, r);
	}
	case 3: {
		// The frame-relay record lives in the context the delete frees:
		// taken out first, put back when the delete fails.
		fr_dev *fd = fr_dev_of(d);
		if (fd != nullptr && fd->fd_tree != nullptr)
			return EBUSY;
		// An MFR bundle's members leave it first.
		if (int e = mfr_mb_ifdconfig_delete(d))
			return e;
		const bool listed = fd != nullptr && fd->fd_listed;
		fr_remove_ifd_from_list(d);
		if (fd != nullptr)
			*wan_fr_slot(d) = nullptr;
		// So is the POS part.
		pos_device *pos = if_pfe_pos_of(d);
		if (int e = if_pfe_ifdconfig_delete(d)) {
			if (fd != nullptr)
				*wan_fr_slot(d) = fd;
			if (listed)
				fr_add_ifd_to_list(d);
			return e;
		}
		if (fd != nullptr)
			free(fd, M_DEVBUF);
		if (pos != nullptr)
			free(pos, M_DEVBUF);
		if_pfe_ls_ifd_owner(d, false);
		ls_rlsq_detach(d);
		ls_trigger_forget(d);
		ls_mfr_mb_free(d);
		free(d, M_DEVBUF);
		return 0;
	}
	}
	return EOPNOTSUPP;
}

// The device's statistics: the engines' counters asked afresh (its
// queues, then the device), then its counter blocks with the
// encapsulation and LMI statistics and queues, and its address record.
int
wan_ifdstat(ifd *d, int op, int, if_stats_desc *desc)
{
	wan_dev *w = wan_of(d);
	if (w == nullptr || w->ctx.pc_stat_tlv == nullptr)
		return -1;
	if_pfe_context *c = &w->ctx;
	if (op != RTM_CLEAR) {
		if (int e = ifd_pfestat_refresh_device(d, &w->stat_time, "wan_ifdstat: timed out\n"))
			return e;
	}
	return stat_tlvs_op(d, "wan_ifdstat", c, op, desc,
	    [d, c] {
		    if_pfe_copy_counters(d, &c->pc_cur, &c->pc_saved);
		    if_pfe_clear_encap_stats(d);
	    },
	    [d, c](tlv_writer &t, uint32_t *stats) {
		    if (!put_device_counters(t, d, c))
			    return false;
		    *stats = t.len;
		    t.put(TLV_ADDR, c->pc_addr, sizeof(c->pc_addr));
		    return true;
	    });
}

int
wan_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	return if_pfe_media_stat(d, op, l, kind, desc, wan_ifdstat);
}

uint8_t
request_encaps(const ifd *d, const ifl_msg *msg)
{
	ifl_link_params p;
	(void)ifl_link_params_get(msg, &p);
	const uint8_t e = p.lp_type2;
	if (e != 0 && wan_kind_of(d) != WAN_FR)
		return e;
	switch (wan_kind_of(d)) {
	case WAN_FR:
		return fr_unit_encaps(e);
	case WAN_PPPOE:
		return WAN_IFLE_PPPOE;
	case WAN_LS:
	case WAN_ML:
		return d->ifd_encaps == WAN_IFE_MLFR ? WAN_IFLE_MLFR : WAN_IFLE_MLPPP;
	default:
		return uint8_t(d->ifd_encaps);
	}
}

// The MTU a unit request gives, 0 for none.
uint32_t
request_mtu(const ifl_msg *msg)
{
	ifl_link_params p;
	return ifl_link_params_get(msg, &p) != 0 ? p.lp_mtu : 0;
}

// A multilink PPP or frame-relay bundle unit of a link-services or
// multilink PIC.
bool
multilink_bundle(const ifd *d, uint8_t encaps)
{
	return wan_bundle_pic(d) && (encaps == WAN_IFLE_MLPPP || encaps == WAN_IFLE_MLFR);
}

// An MFR bundle unit: a frame-relay unit of its bundle device, whose
// address is its DLCI.
constexpr uint8_t WAN_IFLE_MFR = 48;
bool
mfr_unit(const ifd *d, uint8_t encaps)
{
	return wan_bundle_pic(d) && encaps == WAN_IFLE_MFR;
}

// The options a multilink bundle unit's request carries in its address
// (*given false for none or another unit): 0, or 22 for an address that
// carries none.
int
bundle_options(const ifd *d, uint8_t encaps, const ifl_msg *msg, ml_options *o, bool *given)
{
	*given = false;
	return multilink_bundle(d, encaps) ?
	    ls_bundle_sdl_options(d, msg->iflm_lladdr, msg->iflm_lladdr_len, o, given) : 0;
}

// The unit's medium from its request: 22 for a malformed or foreign
// link address, which leaves u as it was.
int
unit_medium(ifd *d, ifl *l, const ifl_msg *msg, uint8_t encaps, wan_unit *u)
{
	const wan_kind k = wan_kind_of(d);
	wan_unit n = *u;
	// A multilink bundle's address carries its options, which the bundle
	// takes (bundle_options).
	if (msg->iflm_lladdr != nullptr && msg->iflm_lladdr_len != 0 && !multilink_bundle(d, encaps)) {
		wan_lladdr a;
		if (int e = wan_lladdr_parse(mfr_unit(d, encaps) ? WAN_FR : k, msg->iflm_lladdr,
		    msg->iflm_lladdr_len, &a))
			return e;
		n.wu_addr = a.addr;
		n.wu_session = a.session;
		memcpy(n.wu_peer, a.peer, sizeof n.wu_peer);
		if (k == WAN_PPPOE) {
			ifl *under = ifunit(a.name, a.namelen);
			if (under == nullptr)
				return EINVAL;
			n.wu_under = under->ifl_index;
		}
	}
	if (k == WAN_ATM1 || k == WAN_ATM2)
		n.wu_hdrlen = uint8_t(wan_atm_header(k, n.wu_addr, n.wu_hdr));
	n.wu_bundle = k == WAN_LS || k == WAN_ML ? (encaps == WAN_IFLE_MLFR ? 16 : 15) : 0;
	*u = n;
	l->ifl_encaps = encaps;
	return 0;
}

// A frame-relay unit request's DLCI: whether it names one (a record that
// does not parse names none; the medium's parse refuses it).
bool
request_dlci(ifd *d, const ifl_msg *msg, uint32_t *addr)
{
	wan_lladdr a;
	if (wan_kind_of(d) != WAN_FR || msg->iflm_lladdr == nullptr || msg->iflm_lladdr_len == 0 ||
	    wan_lladdr_parse(WAN_FR, msg->iflm_lladdr, msg->iflm_lladdr_len, &a) != 0)
		return false;
	*addr = a.addr;
	return true;
}

void
unit_free(ifl *l)
{
	// No PIC has heard of the bundle: its id is free at once.
	ls_bundle_detach(l, false);
	if (if_pfe_ifl_ext *x = if_pfe_ext(l); x != nullptr && x->pe_media != nullptr) {
		free(x->pe_media, M_IFLOGICAL);
		x->pe_media = nullptr;
	}
	(void)if_pfe_iflconfig_delete(l);
	free(l->ifl_counters, M_IFSTAT);
	free(l, M_IFLOGICAL);
}

} // namespace

// A frame-relay unit carrying PPP: its PPP record comes and goes with it.
constexpr uint8_t FR_ENC_PPP = 12;
bool
ppp_over_fr(const ifl *l)
{
	return wan_kind_of(l->ifl_ifd) == WAN_FR && l->ifl_encaps == FR_ENC_PPP;
}

int
wan_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	if_pfe_ifl_config_req r;
	switch (op) {
	case 1: {
		if (int e = wan_ifl_add_request(d, msg, &r))
			return e;
		if (int e = wan_bundle_pic(d) ? if_pfe_ls_unit_check(d, msg->iflm_unit) : 0)
			return e;
		uint32_t dlci = 0;
		const bool has_addr = request_dlci(d, msg, &dlci);
		if (int e = fr_unit_check(d, msg->iflm_flags & WAN_IFL_FLAGS, has_addr, dlci))
			return e;
		if (wan_kind_of(d) == WAN_FR && request_encaps(d, msg) == 0)
			return EINVAL;	// an encapsulation frame relay does not carry
		ifl *n = nullptr;
		if (int e = wan_ifl_make(d, msg, msg->iflm_flags & WAN_IFL_FLAGS, 0, r, &n))
			return e;
		if (int e4 = fr_unit_added(n)) {
			wan_ifl_unmake(n);
			return e4;
		}
		if (ppp_over_fr(n)) {
			if (int e = fr_ppp_add(n, msg->iflm_lladdr, msg->iflm_lladdr_len)) {
				fr_unit_deleting(n);
				wan_ifl_unmake(n);
				fr_unit_deleted(d);
				return e;
			}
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
		wan_unit *u = wan_unit_of(l);
		if (u == nullptr)
			return EINVAL;
		uint32_t dlci = 0;
		const bool has_addr = request_dlci(d, msg, &dlci);
		const uint32_t old_flags = l->ifl_flags, old_dlci = u->wu_addr;
		ml_options opts;
		bool has_opts = false;
		if (int e = bundle_options(d, l->ifl_encaps, msg, &opts, &has_opts))
			return e;
		if (int e = fr_unit_changing(l, msg->iflm_flags & WAN_IFL_FLAGS, has_addr, dlci))
			return e;
		if (int e = unit_medium(d, l, msg, l->ifl_encaps, u))
			return e;
		const uint32_t want = msg->iflm_flags & WAN_IFL_FLAGS;
		if ((l->ifl_flags & WAN_IFL_FLAGS) != want) {
			l->ifl_flags = (l->ifl_flags & ~WAN_IFL_FLAGS) | want;
			if (if_reports != nullptr && if_reports->ifl != nullptr)
				if_reports->ifl(2, l);
		}
		if (int e = fr_unit_changed(l, old_flags, old_dlci, has_addr)) {
			u->wu_addr = old_dlci;
			return e;
		}
		// A replica takes the master's cross-connect state of a
		// frame-relay cross-connect from the change, once it stands.
		if (wan_kind_of(d) == WAN_FR && vlx_cap_p != nullptr && vlx_cap_p->is_state_replica &&
		    fr_ifl_is_ccc_tcc(l))
			fr_ifl_ccc_status_change(l, (msg->iflm_flags & FR_IFL_CCCDOWN) != 0);
		if (ppp_over_fr(l))
			fr_ppp_change(d, l, msg->iflm_lladdr, msg->iflm_lladdr_len);
		if (int e = if_pfe_iflconfig_change(d, l, &r))
			return e;
		if (!multilink_bundle(d, l->ifl_encaps))
			return 0;
		uint32_t change = 0;
		const int e = ls_bundle_options_change(l, has_opts ? &opts : nullptr, &change,
		    request_mtu(msg));
		if (change != 0)
			ifl_change(l, change);
		return e;
	}
	case 3:
		if (l == nullptr)
			return ENOENT;
		if (l->ifl_families != nullptr)
			return wan_kind_of(d) == WAN_FR ? EISCONN : EBUSY;
		fr_unit_deleting(l);
		if ((wan_kind_of(d) == WAN_ATM1 || wan_kind_of(d) == WAN_ATM2) &&
		    wan_pppoe_carrier_deleted != nullptr)
			wan_pppoe_carrier_deleted(l);
		if (wan_bundle_pic(d))
			ls_bundle_retire(l);
		if (ppp_over_fr(l))
			fr_ppp_delete(l);
		wan_ifl_unmake(l);
		fr_unit_deleted(d);
		return 0;
	}
	return EOPNOTSUPP;
}

int
wan_ifl_make(ifd *d, const ifl_msg *msg, uint32_t flags, uint8_t encaps,
    const if_pfe_ifl_config_req &r, ifl **out)
{
	ml_options opts;
	bool has_opts = false;
	if (int e = bundle_options(d, encaps != 0 ? encaps : request_encaps(d, msg), msg, &opts,
	    &has_opts))
		return e;
	auto *n = static_cast<ifl *>(malloc(sizeof(ifl), M_IFLOGICAL, M_WAITOK | M_ZERO));
	if (n == nullptr)
		return ENOMEM;
	n->ifl_unit = msg->iflm_unit;
	n->ifl_flags = flags;
	n->ifl_counters = malloc(IFSTAT_BASE_LEN, M_IFSTAT, M_NOWAIT | M_ZERO);
	int e = n->ifl_counters != nullptr ? if_pfe_ifl_add(n) : ENOMEM;
	auto *u = e == 0 ? static_cast<wan_unit *>(malloc(sizeof(wan_unit), M_IFLOGICAL,
	    M_NOWAIT | M_ZERO)) : nullptr;
	if (e == 0 && u == nullptr)
		e = ENOMEM;
	if (e == 0) {
		if_pfe_ext(n)->pe_media = u;
		e = unit_medium(d, n, msg, encaps != 0 ? encaps : request_encaps(d, msg), u);
	}
	if (e == 0)
		e = ifl_attach(d, n, msg->iflm_index.iflx_index);
	// A bundle of a link-services PIC is numbered on its PIC.
	if (e == 0 && wan_bundle_pic(d) && (e = ls_bundle_attach(n)) != 0)
		ifl_detach(n);
	if (e != 0) {
		unit_free(n);
		return e;
	}
	if (int e2 = if_pfe_iflconfig_change(d, n, &r)) {
		wan_ifl_unmake(n);
		return e2;
	}
	if (int e3 = wan_bundle_pic(d) ? ls_bundle_add(n, has_opts ? &opts : nullptr,
	    request_mtu(msg)) : 0) {
		wan_ifl_unmake(n);
		return e3;
	}
	*out = n;
	return 0;
}

int
wan_ifl_add_request(ifd *d, const ifl_msg *msg, if_pfe_ifl_config_req *r)
{
	if (msg == nullptr)
		return EINVAL;
	if (int e = if_pfe_ifl_config_req_decode(msg, r))
		return e;
	return ifl_find(d, msg->iflm_unit) != nullptr ? EEXIST : 0;
}

int
wan_ifl_delete_check(const ifl *l)
{
	if (l == nullptr)
		return ENOENT;
	return l->ifl_families != nullptr ? EISCONN : 0;
}

void
wan_ifl_unmake(ifl *l)
{
	ifl_detach(l);
	unit_free(l);
}

int
wan_ifl_medium(ifd *d, ifl *l, const ifl_msg *msg)
{
	wan_unit *u = wan_unit_of(l);
	return u != nullptr ? unit_medium(d, l, msg, l->ifl_encaps, u) : EINVAL;
}

int
if_wan_ifdconfig(ifd *d, int op, const void *rq)
{
	return wan_ifdconfig(d, op, rq);
}

int
if_wan_media_ifdconfig(ifd *d, int op, const void *rq, wan_ifd_change_fn change,
    wan_ifd_delete_fn del)
{
	switch (op) {
	case 1:
		return EINVAL;
	case 2:
		return change != nullptr ? change(d, op, rq) : wan_ifdconfig(d, op, rq);
	case 3:
		return del != nullptr ? del(d) : wan_ifdconfig(d, op, rq);
	case 4:
		return 0;
	}
	return EOPNOTSUPP;
}

int
if_wan_ifd_delete_idle(ifd *d, int prio, uint32_t flag, const char *msg)
{
	if (d->ifd_units.root == nullptr)
		return wan_ifdconfig(d, 3, nullptr);
	if (flag == 0 || if_pfe_traced(d, flag))
		kern_log(prio, msg, d->ifd_name);
	return EBUSY;
}

int
if_wan_ifd_add(ifd *, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	if (op != 1 || namelen <= 0 || namelen >= IFNAMSIZ_IFD || rq == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	auto *d = static_cast<ifd *>(malloc(sizeof(ifd), M_DEVBUF, M_WAITOK | M_ZERO));
	if (d == nullptr)
		return ENOMEM;
	memcpy(d->ifd_name, name, size_t(namelen));
	d->ifd_name[namelen] = 0;
	parse_slots(name, namelen, d);
	d->ifd_index = static_cast<const ifdev_msg *>(rq)->ifdm_index;
	d->ifd_hwstate = IFD_HW_PRESENT;
	const wan_kind kind = kind_for(name, namelen, r.media);
	// A redundant lsq device is a pseudo device: the pseudo FPC slot.
	const bool rlsq = kind == WAN_LS && if_pfe_ls_is_rlsq_name(name, namelen) &&
	    !(r.media != nullptr && ls_porttype_lsq(r.media->pm_porttype));
	if (rlsq)
		d->ifd_fpc = LS_PSEUDO_FPC;
	if (int e = kind == WAN_VP ? if_pfe_vp_check(r.media) :
	    kind == WAN_LS || kind == WAN_ML ? if_pfe_ls_ifd_add_check(d, r.media) : 0) {
		free(d, M_DEVBUF);
		return e;
	}
	// "so-" ports of the POS port types carry the POS part.
	const bool pos = starts(name, namelen, "so-") && r.media != nullptr &&
	    if_pfe_pos_speed(r.media->pm_porttype) != 0;
	const if_pfe_driver *drv = kind == WAN_VP ? &if_pfe_vp_driver :
	    pos ? &if_pfe_pos_driver : rlsq ? &if_pfe_rlsq_driver :
	    kind == WAN_LS ? if_pfe_ls_get_driver_desc() :
	    kind == WAN_ML ? &if_pfe_ml_driver : nullptr;
	if (int e = if_pfe_context_alloc(d, drv, sizeof(wan_dev))) {
		free(d, M_DEVBUF);
		return e;
	}
	auto *w = reinterpret_cast<wan_dev *>(if_pfe_ctx(d));
	w->marker = &wan_dev_marker;
	w->kind = kind;
	if (w->kind == WAN_VP)
		d->ifd_type = WAN_PT_VP;
	else if (r.media != nullptr)
		d->ifd_type = r.media->pm_porttype;
	if (r.media != nullptr) {
		d->ifd_encaps = r.media->pm_link;
		d->ifd_pictype = r.media->pm_pictype;
	}
	d->ifd_media_rec = w->media;
	memcpy(w->media + 8, &WAN_MTU_DEFAULT, 4);
	w->ctx.pc_stat_tlv_len = pos ? if_pfe_pos_stat_buffer_len(d->ifd_type) : WAN_STAT_BUFFER_LEN;
	w->ctx.pc_stat_tlv = malloc(w->ctx.pc_stat_tlv_len, M_PFECTX, M_NOWAIT | M_ZERO);
	if (pos)
		w->pos = static_cast<pos_device *>(malloc(sizeof(pos_device), M_DEVBUF,
		    M_NOWAIT | M_ZERO));
	if (w->ctx.pc_stat_tlv == nullptr || (pos && w->pos == nullptr)) {
		wan_free(d);
		return ENOMEM;
	}
	if_pfe_ttp_params *tp = if_pfe_ttp_params_of(&w->ctx);
	tp->tp_destmask = 0x0003;
	tp->tp_rewrite_len = 0;
	d->ifd_m.output = if_pfe_ttp_output;
	d->ifd_m.ifdconfig = wan_ifdconfig;
	const bool ppp = w->kind == WAN_PPP || w->kind == WAN_CHDLC || w->kind == WAN_PPPOE;
	d->ifd_m.iflconfig = w->kind == WAN_PPPOE ? pppoe_iflconfig : ppp ? sppp_iflconfig :
	    wan_iflconfig;
	d->ifd_m.iffconfig = wan_iffconfig;
	if (w->kind == WAN_LS || w->kind == WAN_ML) {
		d->ifd_m.pfe_iflconfig = if_pfe_ml_iflconfig;
		d->ifd_m.devinfo = if_pfe_ml_devinfo;
		d->ifd_m.iflupdate = if_pfe_ml_ifl_update;
		d->ifd_m.ifdupdate = w->kind == WAN_ML ? if_pfe_ml_ifdupdate :
		    if_pfe_ls_mlppp_ifdupdate;
	}
	if (w->kind == WAN_ML)
		d->ifd_m.ifdconfig = if_pfe_ml_ifdconfig;
	const bool mfr_bundle = w->kind == WAN_LS && if_pfe_ls_is_mfr_ifd(name, namelen);
	// Member links' devices hand their joined links' packets to the bundles.
	const bool member_dev = d->ifd_encaps == WAN_IFE_MLPPP || d->ifd_encaps == WAN_IFE_MLFR_LINK;
	d->ifd_input = w->kind == WAN_FR ? (member_dev ? if_pfe_ls_mlfr_bl_input : fr_input) :
	    mfr_bundle ? if_pfe_ls_mfr_bifl_input : w->kind == WAN_LS ? if_pfe_ls_input :
	    w->kind == WAN_ML ? if_pfe_ml_input : w->kind == WAN_PPPOE ? pppoe_input :
	    w->kind == WAN_PPP && member_dev ? if_pfe_ls_mlppp_bl_input : wan_input;
	d->ifd_m.linfo = sppp_linfo;
	d->ifd_m.stat = wan_stat;
	// A cross-connect PPP or Cisco HDLC device: its one unit joins a
	// circuit and runs no PPP of its own.
	if (w->kind == WAN_PPP && ccc_ppp_device(d->ifd_encaps)) {
		d->ifd_m.iflconfig = ccc_ppp_iflconfig;
		d->ifd_input = ccc_ppp_input;
	} else if (ppp) {
		// The PPP daemon reports its state in point changes.
		d->ifd_m.iflpointchange = sppp_iflpointchange;
		d->ifd_m.iffpointchange = sppp_iffpointchange;
		d->ifd_m.iffinfo = sppp_iffinfo;
	}
	if (w->kind == WAN_NONE)
		mfr_bl_install(d);
	if (w->kind == WAN_VP)
		if_pfe_vp_setup(d);	// the VP module's methods
	if (int e = mfr_bundle ? ls_mfr_mb_create(d) : 0) {
		wan_free(d);
		return e;
	}
	if (pos)
		if (int e = if_pfe_pos_setup(d, static_cast<const ifdev_msg *>(rq)->ifdm_ctlr_index)) {
			wan_free(d);
			return e;
		}
	d->ifd_ifflags = r.flags & if_pfe_ifd_flag_mask();
	if_pfe_media fixed_media;
	if (w->kind == WAN_VP)
		if_pfe_vp_add_defaults(d, &r, &fixed_media);
	else if (pos)
		if_pfe_pos_add_defaults(d, &r, &fixed_media);
	if (w->kind == WAN_FR) {
		d->ifd_m.iflpointchange = fr_iflpointchange;
		d->ifd_m.iffpointchange = fr_iffpointchange;
		d->ifd_m.vcinfo = fr_dlciinfo;
		d->ifd_m.vcstats = if_pfe_fr_dlcistats;
		if (int e = fr_alloc_ifd_state(d)) {
			wan_free(d);
			return e;
		}
	}
	if (int e = ifd_attach(d)) {
		wan_free(d);
		return e;
	}
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r); e != 0 || (e = wan_keepalives(d, r)) != 0) {
		ifd_detach(d);
		wan_free(d);
		return e;
	}
	if (pos)
		if_pfe_pos_added(d);
	if_pfe_ls_ifd_owner(d, true);
	*out = d;
	return 0;
}

namespace {

// "at-" devices are the ATM media module's; "ls", "lsq", "ml-", "vp-"
// and "so-" those of the link-services, multilink, VP and POS modules,
// which hand them here.
ifd_creator wan_creators[1];
const char *const wan_prefixes[1] = {"pp0"};

} // namespace

namespace {

// The member view the multilink layer takes of a unit: an MLFR member's
// frame-relay record, else the PPP record.
bool
wan_member_of(uint32_t link, ml_member *out)
{
	return mlfr_member_of(link, out) || mlppp_member_of(link, out);
}

} // namespace

void
if_wan_attach(void *)
{
	wan_media = &wan_ops;
	ml_member_of = wan_member_of;
	ls_bundle_hooks_attach();
	ls_mfr_mb_attach();
	ml_switch_mlfr = &mlfr_switch_ops;
	ml_mfr_fill_iftlv_obj = mfr_fill_link_iftlv_obj;
	ml_mlfr_sympathetic_change = [](ifl *l, void *activate) {
		mlfr_sympathetic_change(l, activate != nullptr);
	};
	ml_fr_member_hook = mlfr_member_family;
	ml_ppp_member_hook = mlppp_member_family;
	fr_dlci_service = &fr_service;
	(void)if_pfe_vp_attach();
	(void)if_pfe_pos_attach();
	if_pfe_fr_ka_onoff_on_aps_pointchange = fr_ka_onoff_on_aps;
	if_pfe_mfr_link_iffdown = if_pfe_ls_mfr_link_ifd_change;
	for (int i = 0; i < 1; i++) {
		ifd_creator *c = &wan_creators[i];
		if (c->ifc_create != nullptr)
			continue;	// registered already
		strlcpy(c->ifc_name, wan_prefixes[i], sizeof c->ifc_name);
		c->ifc_create = if_wan_ifd_add;
		if (ifd_add_register(c) != 0)
			kern_log(LOG_ERR, "if_wan: the %s prefix is taken\n", wan_prefixes[i]);
	}
}


pos_device *
if_pfe_pos_of(const ifd *d)
{
	wan_dev *w = wan_of(d);
	return w != nullptr ? w->pos : nullptr;
}

int16_t *
if_pfe_vp_value(const ifd *d)
{
	wan_dev *w = wan_of(d);
	return w != nullptr && w->kind == WAN_VP ? &w->vp_value : nullptr;
}

uint32_t *
if_pfe_vp_stat_stamp(const ifd *d)
{
	wan_dev *w = wan_of(d);
	return w != nullptr && w->kind == WAN_VP ? &w->stat_time : nullptr;
}

fr_dev **
wan_fr_slot(const ifd *d)
{
	wan_dev *w = wan_of(d);
	return w != nullptr && w->kind == WAN_FR ? &w->fr : nullptr;
}

uint8_t
wan_link_of(const ifl *l)
{
	switch (l != nullptr ? wan_kind_of(l->ifl_ifd) : WAN_NONE) {
	case WAN_FR:
		return IFF_LINK_FRAME;
	case WAN_ATM1:
	case WAN_ATM2:
		return IFF_LINK_ATM;
	case WAN_PPP:
	case WAN_CHDLC:
		return IFF_LINK_PPP;
	case WAN_PPPOE:
		return IFF_LINK_PPPOE;
	case WAN_LS:
	case WAN_ML:
		return l->ifl_encaps == WAN_IFLE_MLFR ? IFF_LINK_MFR : IFF_LINK_MLPPP;
	case WAN_VP:
		return IFF_LINK_VP;
	default:
		// A SONET bundle's unit runs PPP or Cisco HDLC over the bundle:
		// its families are the PPP bindings, as on a member link.
		return l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_type == AGG_TYPE_AS ?
		    IFF_LINK_PPP : 0;
	}
}


int
wan_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	return iff_config_dispatch(wan_link_of(l), l, f, op, rq, out, filter);
}

SYSINIT(if_wan_attach, SI_SUB_PSEUDO, SI_ORDER_ANY, if_wan_attach, nullptr);

} // namespace kernel
