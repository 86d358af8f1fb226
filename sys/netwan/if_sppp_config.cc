// The unit configuration of PPP and Cisco HDLC devices: the one unit of
// such a device with its PPP record, what each PPP-carrying unit does as
// it is made, changed and deleted, and the refresh of its next hops when
// the negotiated framing changes their rewrites.

#include "netwan/if_spppsubr.h"

#include "idl/ifl_idl.h"
#include "net/agg/if_agg_linkstate.h"
#include "net/ml/if_mlops.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_mlppp.h"
#include "netwan/if_sppp_keepalive.h"
#include "netwan/if_sppp_lcp.h"
#include "netwan/if_uppp_ifl.h"
#include "netwan/if_uppp_ka.h"
#include "netwan/if_wan.h"
#include "nettag/tag_nh.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Unit flags a request may set.
constexpr uint32_t SPPP_IFL_FLAGS = 0x191CACD6;
constexpr uint32_t SPPP_IFL_FOLLOW = 0x8000;

bool
is_cisco(const sppp *sp)
{
	return (sp->pp_mode & SPPP_MODE_CISCO) != 0;
}

// The unit encapsulation of a device's link type: Cisco HDLC, the two
// cross-connect forms, else PPP.
uint8_t
unit_encaps(uint32_t link)
{
	switch (link) {
	case 6:
		return UPPP_ENC_CHDLC;
	case 27:
		return UPPP_ENC_TCC;
	case 29:
		return UPPP_ENC_CHDLC_TCC;
	default:
		return UPPP_ENC_SERIAL;
	}
}

void
change_rnh(rnh *nh)
{
	rnh_change(nh);
}

} // namespace

uint32_t
sppp_add_flags(const ifd *d, uint32_t requested, bool cisco)
{
	uint32_t f = requested | 0x10;
	// A backup engine's unit follows its master's session, which is open
	// unless the request keeps it down.
	const bool backup_up = sppp_is_backup() && !(requested & (UPPP_IFL_HARDDOWN | UPPP_IFL_DOWN));
	if (!cisco && !backup_up && !((requested | d->ifd_ifflags) & UPPP_IFL_NONEG))
		f |= UPPP_IFL_HARDDOWN;
	return f;
}

int
sppp_ifl_add_common(ifd *d, ifl *l, uint32_t add_flags, const uppp_ka_opts *ka)
{
	sppp *sp = sppp_of(l->ifl_index);
	if (sp == nullptr)
		return EINVAL;
	if (!is_cisco(sp)) {
		uppp_ifl_add(l, sp, add_flags, ka);
		return 0;
	}
	if (!(add_flags & UPPP_IFL_DOWN))
		sppp_up(l, SPPP_R_HARD);
	sppp_ka_config_value(l, ka);
	sppp_addifl_to_list(sp, sppp_ka_now());
	return 0;
}

int
sppp_ifl_start(ifd *d, ifl *l, bool cisco, const if_pfe_ifl_config_req &r, uint32_t add_flags,
    const uppp_ka_opts *ka)
{
	int e = sppp_attach(l, cisco);
	if (e == 0 && !cisco)
		e = uppp_ifl_add_handle_tlvs(l, r);
	if (e == 0)
		e = sppp_ifl_add_common(d, l, add_flags, ka);
	if (e != 0)
		sppp_detach(l);
	return e;
}

int
sppp_ifl_change_common(ifl *l, uint32_t flags, uint32_t *mask)
{
	sppp *sp = sppp_of(l->ifl_index);
	if (sp == nullptr)
		return EINVAL;
	if (!is_cisco(sp))
		return uppp_ifl_change_flags(l, sp, flags, mask);
	if ((l->ifl_flags ^ flags) & UPPP_IFL_ADMINDOWN) {
		l->ifl_flags ^= UPPP_IFL_ADMINDOWN;
		*mask |= 0x1;
	}
	// sppp_up and sppp_down report on their own.
	auto follow = [&](uint32_t bit, int reason) {
		if (!((l->ifl_flags ^ flags) & bit))
			return;
		if (flags & bit)
			sppp_down(l, reason);
		else
			sppp_up(l, reason);
	};
	follow(UPPP_IFL_DOWN, SPPP_R_DOWN);
	if (sppp_is_backup())
		follow(UPPP_IFL_HARDDOWN, SPPP_R_HARD);
	sppp_addifl_to_list(sp, sppp_ka_now());
	return 0;
}

void
sppp_ifl_delete_common(ifl *l)
{
	sppp *sp = sppp_of(l->ifl_index);
	if (sp == nullptr)
		return;
	if (!is_cisco(sp)) {
		uppp_ifl_delete(l, sp);
		return;
	}
	sppp_delifl_from_list(sp);
	sppp_send_ooseq(l, sp);
	sppp_down(l, SPPP_R_HARD);
	if (sp->pp_lflags & PP_BUNDLED)
		(void)uppp_link_op(l, ML_OP_DELETE);
}

int
sppp_ifl_change_request(ifd *d, ifl *l, const ifl_msg *msg)
{
	if_pfe_ifl_config_req r;
	if (msg == nullptr || l == nullptr)
		return EINVAL;
	if (int e = if_pfe_ifl_config_req_decode(msg, &r))
		return e;
	sppp *sp = sppp_of(l->ifl_index);
	if (sp == nullptr)
		return EINVAL;
	if (int e = wan_ifl_medium(d, l, msg))
		return e;
	uint32_t mask = 0;
	if (!is_cisco(sp) && r.has_tlv)
		if (int e = uppp_ifl_change(l, sp, r.tlv.tb_format, r.tlv.tb_data, r.tlv.tb_len,
		    &mask))
			return e;
	if ((l->ifl_flags ^ msg->iflm_flags) & SPPP_IFL_FOLLOW) {
		l->ifl_flags ^= SPPP_IFL_FOLLOW;
		mask |= 0x1;
	}
	bool refresh = false;
	// A backup's MLPPP member takes the master's link index and next hop.
	if (uppp_ifl_get_mlppp_bundle(l) != nullptr)
		ml_replica_join(l, &sp->pp_linkidx, &sp->pp_linknh);
	if (sppp_is_backup()) {
		// The master's negotiated framing.
		constexpr uint32_t FRAMING = UPPP_IFL_ACFC | UPPP_IFL_PFC;
		if ((l->ifl_flags ^ msg->iflm_flags) & FRAMING) {
			l->ifl_flags = (l->ifl_flags & ~FRAMING) | (msg->iflm_flags & FRAMING);
			mask |= 0x1;
			refresh = true;
		}
	}
	(void)sppp_ifl_change_common(l, msg->iflm_flags, &mask);
	if (mask & UPPP_CH_STATE)
		agg_linkstate_ifl_change(l);
	ifl_change(l, mask & ~uint32_t(UPPP_CH_STORED));
	if (refresh)
		sppp_update_rnh(l);
	return if_pfe_iflconfig_change(d, l, &r);
}

int
sppp_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	const uint8_t encaps = unit_encaps(d->ifd_encaps);
	const bool cisco = encaps == UPPP_ENC_CHDLC || encaps == UPPP_ENC_CHDLC_TCC;
	if (ppp_debug)
		kern_log(LOG_DEBUG, "%s: ifl config: op: %d; sub: %d; flags: 0x%04x, curr: 0x%04x.\n",
		    d->ifd_name, op, msg != nullptr ? int(msg->iflm_unit) : 0,
		    msg != nullptr ? unsigned(msg->iflm_flags) : 0u,
		    l != nullptr ? unsigned(l->ifl_flags) : 0xdeadu);
	if_pfe_ifl_config_req r;
	switch (op) {
	case 1: {
		if (msg == nullptr)
			return EINVAL;
		if (int e = if_pfe_ifl_config_req_decode(msg, &r))
			return e;
		// The device has its one unit 0.
		if (msg->iflm_unit != 0)
			return EINVAL;
		if (patricia_find_next(&d->ifd_units, nullptr) != nullptr)
			return EEXIST;
		ifl *n = nullptr;
		const uint32_t add = msg->iflm_flags & SPPP_IFL_FLAGS;
		if (int e = wan_ifl_make(d, msg, sppp_add_flags(d, add, cisco),
		    encaps, r, &n))
			return e;
		if (int e = sppp_ifl_start(d, n, cisco, r, add, sppp_saved_ka(d))) {
			wan_ifl_unmake(n);
			return e;
		}
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2:
		return sppp_ifl_change_request(d, l, msg);
	case 3: {
		if (int e = wan_ifl_delete_check(l))
			return e;
		d->ifd_devflags &= uint16_t(~UPPP_IFD_LOOPED);
		(void)ml_handle_delete_from_link(l);
		sppp_ifl_delete_common(l);
		if (d->ifd_ifflags & UPPP_IFL_LINKDOWN) {
			d->ifd_ifflags &= ~UPPP_IFL_LINKDOWN;
			if (!(d->ifd_ifflags & (UPPP_IFL_HARDDOWN | UPPP_IFL_DOWN)))
				ifd_change(d, 2);
		}
		sppp_detach(l);
		wan_ifl_unmake(l);
		return 0;
	}
	}
	return 0;
}

void
sppp_iff_update_rnh(iff *f)
{
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		if (a->ifa_remote_nh == nullptr)
			continue;
		rnh_change(a->ifa_remote_nh);
		tag_rnh_walker(a->ifa_remote_nh->rnh_index, change_rnh, 0);
	}
}

void
sppp_update_rnh(ifl *l)
{
	if (l->ifl_encaps == UPPP_ENC_PPPOE)
		return;
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next)
		sppp_iff_update_rnh(f);
}

} // namespace kernel
