// MFR options of bundle devices on link-services PICs (ls_mfr_opts.h).

#include "netwan/ls/ls_mfr_opts.h"

#include "net/ml/if_mlsubr.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netwan/fr/fr_var.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_mfr_mb.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t MTU_FAMILY_OVERHEAD = 8;

// The settings a change of them tells the bundle about; the
// differential-delay action is compared only when a record brings it.
bool
settings_differ(const mfr_mb_options &a, const mfr_mb_options &b, bool with_action)
{
	return a.frag_thresh != b.frag_thresh || a.min_links != b.min_links ||
	    a.drop_timeout != b.drop_timeout || a.yellow_dd != b.yellow_dd ||
	    a.max_dd != b.max_dd || a.link_overhead != b.link_overhead ||
	    (with_action && a.dd_action != b.dd_action);
}

// The LMI parameters (the first 8 option bytes) for the device's
// frame-relay state, when it keeps one.
void
lmi_to_fr_state(const ifd *d, const mfr_mb_options &o)
{
	fr_ifd_state *s = fr_lmi_state_of(d);
	if (s == nullptr)
		return;
	s->dce_n392 = o.n392dce;
	s->dce_n393 = o.n393dce;
	s->t392 = o.t392dce;
	s->n391 = o.n391dte;
	s->dte_n392 = o.n392dte;
	s->dte_n393 = o.n393dte;
	s->t391 = o.t391dte;
	s->type = o.lmi;
}

void
set_ifd_mtu(ifd *d, uint32_t mtu)
{
	if (d->ifd_media_rec != nullptr)
		memcpy(static_cast<uint8_t *>(d->ifd_media_rec) + 8, &mtu, sizeof mtu);
}

} // namespace

int
mfr_opt_record_parse(const uint8_t *rec, uint32_t n, mfr_mb_options *out)
{
	if (rec == nullptr || n < MFR_OPT_REC_HEAD)
		return EINVAL;
	const uint32_t total = rec[0];
	if (total > n || total < MFR_OPT_REC_HEAD || rec[1] != MFR_OPT_REC_FAMILY ||
	    rec[8] != MFR_OPT_REC_TYPE)
		return EINVAL;
	const uint32_t at = MFR_OPT_REC_HEAD + rec[9];
	if (at + sizeof(mfr_mb_options) > total)
		return EINVAL;
	memcpy(out, rec + at, sizeof *out);
	return 0;
}

mfr_mb_options
ls_mfr_default_options(uint16_t porttype)
{
	mfr_mb mb;
	mfr_mb_init(&mb, nullptr, nullptr);
	if (ls_porttype_lsq(porttype)) {
		mb.opt.yellow_dd = 72;
		mb.opt.max_dd = 120;
		mb.opt.drop_timeout = -1;
	}
	return mb.opt;
}

void
if_pfe_ls_mfr_copy_options_to_ifl(ifd *d, ifl *l)
{
	const mfr_mb *mb = ls_mfr_mb_of(d);
	if (mb == nullptr || l == nullptr)
		return;
	const mfr_mb_options &o = mb->opt;
	l->ifl_mtu = o.mrru;
	set_ifd_mtu(d, o.mrru);
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next) {
		f->iff_mtu = o.mrru > MTU_FAMILY_OVERHEAD ? o.mrru - MTU_FAMILY_OVERHEAD : 0;
		iff_change(f);
	}
	ml_bundle *b = ls_bundle_area(l);
	if (b == nullptr)
		return;
	b->mb_opts = {};
	b->mb_opts.mo_frag_threshold = o.frag_thresh;
	b->mb_opts.mo_mrru = o.mrru;
	b->mb_opts.mo_opt6 = int16_t(ls_porttype_lsq(d->ifd_type) ? -1 : 0);
	b->mb_opts.mo_min_links = o.min_links;
	b->mb_opts.mo_opt30 = o.link_overhead;
}

int
if_pfe_ls_mfr_set_options(ifd *d, const uint8_t *rec, uint32_t n, int op, bool *changed)
{
	mfr_mb *mb = d != nullptr ? ls_mfr_mb_of(d) : nullptr;
	ls_mfr_saved *sv = d != nullptr ? ls_mfr_saved_of(d) : nullptr;
	if (mb == nullptr || sv == nullptr)
		return ENXIO;
	const bool had_copy = sv->rec != nullptr;
	// Everything that can fail comes first: the record whole, then the
	// room for its copy.
	mfr_mb_options next;
	uint32_t len = MFR_OPT_REC_DEFAULT_LEN;
	if (rec != nullptr) {
		if (int e = mfr_opt_record_parse(rec, n, &next)) {
			if (if_pfe_traced(d))
				kern_log(LOG_DEBUG, "%s: %s: options record refused (%u bytes)\n",
				    "if_pfe_ls_mfr_set_options", d->ifd_name, unsigned(n));
			return e;
		}
		len = rec[0];
	} else {
		next = had_copy ? mb->opt : ls_mfr_default_options(d->ifd_type);
	}
	// A record longer than the copy so far gets a copy of its own size.
	if (!had_copy || sv->len < len) {
		const uint32_t room = had_copy || rec != nullptr ? len : MFR_OPT_COPY_DEFAULT_LEN;
		auto *copy = static_cast<uint8_t *>(malloc(room, M_IFDEVICE, M_NOWAIT | M_ZERO));
		if (copy == nullptr)
			return ENOMEM;
		if (had_copy)
			free(sv->rec, M_IFDEVICE);
		sv->rec = copy;
		sv->len = room;
	}

	bool chg = false;
	if (rec != nullptr) {
		if (op == MFR_OPT_CHANGE && settings_differ(mb->opt, next, true)) {
			// Its bundle messages' failures are logged there; the options
			// are taken all the same.
			(void)mfr_mb_ifdconfig_change(mb, next.min_links, next.max_dd, d->ifd_ifflags);
			chg = true;
		}
		mb->opt = next;
	} else if (!had_copy) {
		chg = settings_differ(mb->opt, next, false);
		mb->opt = next;
	}
	lmi_to_fr_state(d, mb->opt);
	memset(sv->rec, 0, sv->len);
	if (rec != nullptr) {
		memcpy(sv->rec, rec, len);
	} else {
		sv->rec[0] = uint8_t(MFR_OPT_REC_DEFAULT_LEN);
		sv->rec[1] = MFR_OPT_REC_FAMILY;
		sv->rec[8] = MFR_OPT_REC_TYPE;
		memcpy(sv->rec + MFR_OPT_REC_HEAD, &mb->opt, sizeof mb->opt);
	}
	set_ifd_mtu(d, mb->opt.mrru);
	for (ifl *l = ifl_findnext(d, nullptr); l != nullptr; l = ifl_findnext(d, l))
		if_pfe_ls_mfr_copy_options_to_ifl(d, l);
	const mfr_mb_options &o = mb->opt;
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s %s op=%d chg=%d sdl=%x ifd_linkflags=%x lmi=%d min_links=%d "
		    "frag_thresh=%d drop_timeout=%d link_overhead=%d max_dd=%d hello=%d n393dce=%d "
		    "n392dte=%d n393dte=%d\n", "if_pfe_ls_mfr_set_options", d->ifd_name, op, int(chg),
		    unsigned(rec != nullptr ? rec[8] : 0), unsigned(d->ifd_linkflags), int(o.lmi),
		    int(o.min_links), int(o.frag_thresh), int(o.drop_timeout), int(o.link_overhead),
		    int(o.max_dd), int(o.hello), int(o.n393dce), int(o.n392dte), int(o.n393dte));
	if (mfr_mb_min_links_up(mb))
		mb->flags &= ~MFR_MB_DOWN;
	else
		mb->flags |= MFR_MB_DOWN;
	if (ifl_findnext(d, nullptr) != nullptr && mb->env != nullptr &&
	    mb->env->bundle_op(mb, ML_BUNDLE_CHANGE) != 0)
		kern_log(LOG_CRIT, "%s: bundle change message failed\n", d->ifd_name);
	if (changed != nullptr)
		*changed = chg;
	return 0;
}

} // namespace kernel
