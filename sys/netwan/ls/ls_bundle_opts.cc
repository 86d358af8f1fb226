// Bundle options of bundle unit requests (ls_bundle_opts.h).

#include "netwan/ls/ls_bundle_opts.h"

#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_bundle_state.h"
#include "netwan/ls/ls_sendmsg.h"
#include "netwan/ls/lsx_bid.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t CHANGE_OPTIONS = 0x2;

} // namespace

int
ls_bundle_sdl_options(const ifd *d, const void *rec, uint32_t len, ml_options *out, bool *given)
{
	*given = false;
	if (rec == nullptr || len == 0)
		return 0;
	const auto *s = static_cast<const uint8_t *>(rec);
	const char *dev = d != nullptr ? d->ifd_name : "";
	if (len < LS_BUNDLE_SDL_HEAD || s[8] != LS_BUNDLE_SDL_TYPE) {
		kern_log(LOG_WARNING, "%s: sdl address length %d is invalid", dev,
		    len > 10 ? int(s[10]) : 0);
		return EINVAL;
	}
	// The block lies behind the name; the record must hold it, and the
	// request the record.
	const uint32_t reclen = s[0], at = LS_BUNDLE_SDL_HEAD + s[9];
	if (reclen < LS_BUNDLE_SDL_MIN || reclen > len || at + sizeof(ml_options) > reclen) {
		kern_log(LOG_WARNING, "%s: sdl address length %d is invalid", dev, int(s[10]));
		return EINVAL;
	}
	memcpy(out, s + at, sizeof(ml_options));
	*given = true;
	return 0;
}

void
ls_bundle_link_mtu(ifl *l, uint32_t rq_mtu)
{
	ml_bundle *b = ls_bundle_area(l);
	if (b == nullptr)
		return;
	const uint32_t mrru = mlppp_getmrru(b);
	if (rq_mtu != 0)
		b->mb_link_mtu = rq_mtu;
	else if (l->ifl_ifd != nullptr && lsx_ifd(l->ifl_ifd))
		b->mb_link_mtu = mrru;
	else
		b->mb_link_mtu = (b->mb_remote_mrru != 0 ? b->mb_remote_mrru : mrru) + 4;
	// The engines and listeners learn of each family the bound lowers.
	uint32_t lowered = 0, bit = 1;
	for (iff *f = l->ifl_families; f != nullptr && bit != 0; f = f->iff_next, bit <<= 1)
		if (f->iff_af != 52 && b->mb_link_mtu > 4 && f->iff_mtu > b->mb_link_mtu - 4)
			lowered |= bit;
	ml_iff_mrru_update(b);
	bit = 1;
	for (iff *f = l->ifl_families; f != nullptr && bit != 0; f = f->iff_next, bit <<= 1)
		if (lowered & bit)
			iff_change(f);
}

int
ls_bundle_options_change(ifl *l, const ml_options *o, uint32_t *change, uint32_t rq_mtu)
{
	*change = 0;
	ml_bundle *b = ls_bundle_area(l);
	if (b == nullptr)
		return 0;
	const uint8_t old_min = b->mb_opts.mo_min_links;
	bool changed = false, links_changed = false;
	if (int e = ml_setoptions(b, o, 2, &changed, &links_changed))
		return e;
	ls_bundle_link_mtu(l, rq_mtu);
	if (changed || links_changed)
		*change |= CHANGE_OPTIONS;
	// A child of a redundant bundle: its parent's change tells the PICs.
	const ls_bundle *lb = ls_bundle_of(l);
	if (lb != nullptr && lb->lb_parent != nullptr)
		return 0;
	if (changed && (l->ifl_encaps == 28 || l->ifl_encaps == 29)) {
		if (int e = if_pfe_ml_sendmsg_bundle(l, ML_BUNDLE_CHANGE)) {
			kern_log(LOG_CRIT, "%s.%d: bundle[%d] change message failed\n",
			    l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "", int(l->ifl_unit),
			    int(ls_bundle_bid(l)));
			return e;
		}
	}
	if (links_changed)
		return 0;
	uint32_t state = 0;
	if (int e = ls_bundle_min_links_change(l, old_min, &state))
		return e;
	*change |= state;
	return 0;
}

} // namespace kernel
