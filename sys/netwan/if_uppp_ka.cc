// Keepalive configuration and reset of PPP units (if_uppp_ka.h).

#include "netwan/if_uppp_ka.h"

#include "net/agg/if_agg_linkstate.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netwan/if_sppp_keepalive.h"
#include "netwan/if_sppp_lcp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "netwan/if_mlppp.h"
#include "netpfe/if/if_pfe_ctx.h"

namespace kernel {

namespace {

// Units that negotiate nothing keep no keepalives.
bool
no_negotiation(const ifl *l)
{
	return ((l->ifl_flags | l->ifl_ifd->ifd_ifflags) & UPPP_IFL_NONEG) != 0;
}

// The gate of the PPP-only paths: null for a missing unit or device, for one that negotiates
// nothing, and for Cisco HDLC. Callers take null as nothing to do.
sppp *
ppp_record(const ifl *l)
{
	if (l == nullptr || l->ifl_ifd == nullptr || no_negotiation(l))
		return nullptr;
	sppp *sp = sppp_of(l->ifl_index);
	return sp != nullptr && !(sp->pp_mode & SPPP_MODE_CISCO) ? sp : nullptr;
}

// A keepalive reset's fresh start: loops, misses, sequences received,
// counters and times.
void
zero_counts(sppp *sp)
{
	sp->pp_loops = 0;
	sp->pp_unanswered = 0;
	sp->pp_mismatch = 0;
	sp->pp_alive_down = 0;
	// Only the received sequence is cleared here. pp_myseq stays, and the Cisco HDLC branch of
	// sppp_reset_ka clears it itself.
	sp->pp_yourseq = 0;
	sp->pp_sent = sp->pp_rcvd = 0;
	sp->pp_lastsent = sp->pp_lastrcvd = 0;
}

// Requeues a unit from the current time. It comes off the list first, so that its old place,
// computed from the old interval, is gone before it is added again.
void
relist(sppp *sp)
{
	sppp_delifl_from_list(sp);
	uppp_echo_restart(sp);
	sppp_addifl_to_list(sp, sppp_ka_now());
}

} // namespace

void
uppp_ifl_keepalive_config(ifl *l, const uppp_ka_opts *o, bool *interval_changed,
    bool *count_changed)
{
	*interval_changed = *count_changed = false;
	// Both results are already false here, so a caller can read them even when the unit has no PPP
	// record.
	sppp *sp = ppp_record(l);
	if (sp == nullptr)
		return;
	// Each field falls back on its own: interval 20, up 0, down 5 gives 20, 1 and 5, while
	// interval -1 gives 10.
	const uint16_t interval = o != nullptr && o->interval > 0 ? uint16_t(o->interval) : 10;
	const uint8_t up = o != nullptr && o->up_count != 0 ? o->up_count : 1;
	const uint8_t down = o != nullptr && o->down_count != 0 ? o->down_count : 3;
	*interval_changed = interval != sp->pp_interval;
	*count_changed = o == nullptr || down != sp->pp_downcount;
	// Stored only after the comparisons above, which need the old values.
	sp->pp_interval = interval;
	sp->pp_upcount = up;
	sp->pp_downcount = down;
	// A unit that is not listed just keeps the new interval for when it is added.
	if (*interval_changed && (sp->pp_lflags & PP_ADDED))
		relist(sp);
}

// The result points into the device's saved record and is no copy, so it must not be used after
// that record is replaced or freed.
const uppp_ka_opts *
sppp_saved_ka(const ifd *d)
{
	const if_pfe_context *c = d != nullptr ? if_pfe_ctx(d) : nullptr;
	const uint8_t *r = c != nullptr ? c->pc_ka : nullptr;
	if (r == nullptr)
		return nullptr;
	// Length, family, index, type, name length; the options follow the
	// 12-byte head and the name.
	const uint32_t total = r[0], head = 12u + r[9];
	// With a 4-byte name the options start at 16, so the record must be at least 20 bytes long. A
	// shorter one counts as having no options, and the defaults apply.
	if (r[8] != SPPP_KA_OPTIONS_TYPE || head + sizeof(uppp_ka_opts) > total)
		return nullptr;
	return reinterpret_cast<const uppp_ka_opts *>(r + head);
}

void
sppp_ka_config_value(ifl *l, const uppp_ka_opts *o)
{
	sppp *sp = l != nullptr ? sppp_of(l->ifl_index) : nullptr;
	if (sp == nullptr)
		return;
	const uint16_t interval = o != nullptr && o->interval > 0 ? uint16_t(o->interval) : 10;
	sp->pp_upcount = o != nullptr && o->up_count != 0 ? o->up_count : 1;
	sp->pp_downcount = o != nullptr && o->down_count != 0 ? o->down_count : 3;
	// The counts above take effect even when the interval is unchanged; only a new interval needs
	// the requeue.
	if (interval == sp->pp_interval)
		return;
	sp->pp_interval = interval;
	if (sp->pp_lflags & PP_ADDED)
		relist(sp);
}

int
sppp_ka_config(ifd *d, void *unit, const uint8_t *ka)
{
	ifl *l = static_cast<ifl *>(unit);
	if (l == nullptr && d != nullptr) {
		// A null key asks for the first unit in the tree. The cast needs the tree node to be the
		// first member of ifl.
		patnode *n = patricia_find_next(&d->ifd_units, nullptr);
		l = n != nullptr ? reinterpret_cast<ifl *>(n) : nullptr;
	}
	const sppp *sp = l != nullptr ? sppp_of(l->ifl_index) : nullptr;
	if (sp == nullptr)
		return 0;
	// ka serves only as a yes or no; the options are read from the device's own saved record.
	const uppp_ka_opts *o = ka != nullptr ? sppp_saved_ka(d) : nullptr;
	if (sp->pp_mode & SPPP_MODE_CISCO) {
		sppp_ka_config_value(l, o);
		return 0;
	}
	bool interval_changed, count_changed;
	uppp_ifl_keepalive_config(l, o, &interval_changed, &count_changed);
	// The bundle derives its keepalive from its members, so a change in one member has to reach
	// it. A unit outside a bundle yields null and ends here.
	if (interval_changed || count_changed)
		if (ml_bundle *b = uppp_ifl_get_mlppp_bundle(l))
			ml_update_bundle_ka(b);
	return 0;
}

// Acts only on UPPP_KA_LOOP_CLEAR and needs a device, so callers test d first. The unit leaves the
// keepalive list here and is not put back; sppp_reset_ka runs uppp_ka_rule afterwards for that.
uint32_t
uppp_ifl_handle_ifd_modifications(ifd *d, uint32_t bits, ifl *l)
{
	sppp *sp = ppp_record(l);
	if (sp == nullptr || !(bits & UPPP_KA_LOOP_CLEAR))
		return 0;
	uint32_t result = 0;
	if (d->ifd_ifflags & UPPP_IFL_LINKDOWN) {
		d->ifd_ifflags &= ~UPPP_IFL_LINKDOWN;
		agg_linkstate_ifd_change(d);
		result |= 0x2;
	}
	sppp_delifl_from_list(sp);
	// Kept so that the aggregate and the unit's listeners are told only if a bit was really
	// cleared.
	const uint32_t was = l->ifl_flags;
	l->ifl_flags &= ~(UPPP_IFL_LINKDOWN | UPPP_IFL_LOOPED);
	// For a multilink PPP unit the device's loop mark is left alone.
	if (!is_mp_ppp_ifl(l) && (d->ifd_devflags & UPPP_IFD_LOOPED)) {
		d->ifd_devflags &= uint16_t(~UPPP_IFD_LOOPED);
		ifd_change(d, 2);
	}
	if (l->ifl_flags != was) {
		agg_linkstate_ifl_change(l);
		ifl_change(l, 1);
	}
	return result;
}

uint32_t
uppp_ifl_reset_ka(ifl *l, ifd *d, uint32_t bits)
{
	sppp *sp = ppp_record(l);
	if (sp == nullptr)
		return 0;
	uint32_t result = 0;
	// Reset wins over restart: this branch returns, so with bits 0x11 the restart test below is
	// not reached. With 0x5 the link down bits are cleared and announced here, and the loop
	// clearing then finds only the loop marks left.
	if (bits & UPPP_KA_RESET) {
		sppp_delifl_from_list(sp);
		zero_counts(sp);
		if (l->ifl_flags & UPPP_IFL_LINKDOWN) {
			l->ifl_flags &= ~UPPP_IFL_LINKDOWN;
			ifl_change(l, 1);
			agg_linkstate_ifl_change(l);
		}
		if (d != nullptr && (d->ifd_ifflags & UPPP_IFL_LINKDOWN)) {
			d->ifd_ifflags &= ~UPPP_IFL_LINKDOWN;
			agg_linkstate_ifd_change(d);
			result |= 0x2;
		}
		return d != nullptr ? result | uppp_ifl_handle_ifd_modifications(d, bits, l) : result;
	}
	// Without a device the unit alone restarts, as its own device allows.
	const ifd *up = d != nullptr ? d : l->ifl_ifd;
	// Restarting needs the device free of administrative, hard and plain down, and the unit itself
	// not down.
	if ((bits & UPPP_KA_RESTART) && up != nullptr && !(up->ifd_ifflags & UPPP_IFL_ADMINDOWN) &&
	    !(l->ifl_flags & UPPP_IFL_DOWN) &&
	    !(up->ifd_ifflags & (UPPP_IFL_HARDDOWN | UPPP_IFL_DOWN))) {
		uppp_echo_restart(sp);
		sppp_addifl_to_list(sp, sppp_ka_now());
	}
	return d != nullptr ? result | uppp_ifl_handle_ifd_modifications(d, bits, l) : result;
}

// Works on the device's first unit and needs a device that is not null. PPP goes through
// uppp_ifl_reset_ka; the rest handles Cisco HDLC and also a device without a unit or record, where
// just the device's own bits change.
uint32_t
sppp_reset_ka(ifd *d, uint32_t bits)
{
	patnode *n = patricia_find_next(&d->ifd_units, nullptr);
	ifl *l = n != nullptr ? reinterpret_cast<ifl *>(n) : nullptr;
	sppp *sp = l != nullptr ? sppp_of(l->ifl_index) : nullptr;
	if (sp != nullptr && !(sp->pp_mode & SPPP_MODE_CISCO)) {
		const uint32_t result = uppp_ifl_reset_ka(l, d, bits);
		// The counts start afresh with the keepalives LCP allows.
		if (!no_negotiation(l))
			uppp_ka_rule(l, sp);
		return result;
	}
	uint32_t result = 0;
	if (bits & UPPP_KA_LOOP_CLEAR) {
		d->ifd_ifflags &= ~UPPP_IFL_LINKDOWN;
		result |= 0x2;
		if (l != nullptr && (l->ifl_flags & (UPPP_IFL_HARDDOWN | UPPP_IFL_LINKDOWN))) {
			l->ifl_flags &= ~(UPPP_IFL_HARDDOWN | UPPP_IFL_LINKDOWN);
			ifl_change(l, 1);
		}
		// Hard down is also held per protocol family, so each family is cleared and announced
		// separately.
		for (iff *f = l != nullptr ? l->ifl_families : nullptr; f != nullptr; f = f->iff_next) {
			if (f->iff_flags & UPPP_IFFF_HARDDOWN) {
				f->iff_flags &= ~UPPP_IFFF_HARDDOWN;
				iff_change(f);
			}
		}
	}
	if (bits & UPPP_KA_RESET) {
		if (d->ifd_ifflags & UPPP_IFL_LINKDOWN) {
			d->ifd_ifflags &= ~UPPP_IFL_LINKDOWN;
			agg_linkstate_ifd_change(d);
		}
		result |= 0x2;
		d->ifd_devflags &= uint16_t(~UPPP_IFD_LOOPED);
		if (sp != nullptr) {
			zero_counts(sp);
			// Cisco HDLC starts its own sequence again too, which zero_counts leaves alone.
			sp->pp_myseq = 0;
		}
	}
	if (sp != nullptr)
		sppp_addifl_to_list(sp, sppp_ka_now());
	return result;
}

} // namespace kernel
