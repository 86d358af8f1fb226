// PPP over frame relay. A unit of encapsulation 12 runs PPP on its DLCI:
// the unit's request may carry, behind the Q.922 address of its
// link-level address record, whether keepalives run and with what
// timing, and which framing the PPP record keeps.

#include "netwan/fr/fr_ppp.h"

#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "netwan/if_uppp_ifl.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The PPP record's flags the options set.
constexpr uint16_t MF_20 = 0x20, MF_40 = 0x40, MF_ACFC = 0x80, MF_100 = 0x100;

void
follow(sppp *sp, uint16_t bit, bool on)
{
	sp->ppp_mflags = on ? uint16_t(sp->ppp_mflags | bit) : uint16_t(sp->ppp_mflags & ~bit);
}

// Frame relay keeps no room for compressed address and control fields.
void
warn_acfc(const ifl *l)
{
	kern_log(LOG_WARNING,
	    "%s.%u address and control field compression is not supported on frame-relay-ppp\n",
	    l->ifl_ifd->ifd_name, unsigned(l->ifl_unit));
}

} // namespace

const fr_ppp_opts *
fr_ppp_sdl_info(const uint8_t *rec, uint32_t len, fr_ppp_opts *out)
{
	if (rec == nullptr) {
		kern_log(LOG_DEBUG, "%s sdl NULL\n", "fr_ppp_sdl_info");
		return nullptr;
	}
	if (len < SDL_HEAD_LEN)
		return nullptr;
	// The record's own length must be held, and must reach past the
	// options (a record without options ends at its address).
	const uint32_t reclen = rec[0];
	const uint32_t at = FR_PPP_OPT_AT + rec[9];
	if (reclen > len || reclen < at + sizeof(fr_ppp_opts))
		return nullptr;
	memcpy(out, rec + at, sizeof *out);
	return out;
}

int
fr_ppp_add(ifl *l, const uint8_t *rec, uint32_t len)
{
	ifd *d = l->ifl_ifd;
	if (int e = sppp_attach(l, false)) {
		kern_log(LOG_ERR, "%s.%u allocates sppp %s\n", d->ifd_name, unsigned(l->ifl_unit),
		    strerror(e));
		return e;
	}
	sppp *sp = sppp_of(l->ifl_index);
	// Link down until PPP comes up.
	l->ifl_flags |= FR_IFL_LINKDOWN;
	fr_ppp_opts o;
	const fr_ppp_opts *p = fr_ppp_sdl_info(rec, len, &o);
	const uppp_ka_opts *ka = nullptr;
	if (p != nullptr) {
		follow(sp, MF_20, p->flags & FR_PPP_OPT_MF20);
		follow(sp, MF_40, p->flags & FR_PPP_OPT_MF40);
		follow(sp, SPPP_MF_NOKEEPALIVE, p->flags & FR_PPP_OPT_NOKA);
		follow(sp, MF_100, p->flags2 & FR_PPP_OPT2_MF100);
		if (p->flags & FR_PPP_OPT_ACFC)
			warn_acfc(l);
		if (p->flags & FR_PPP_OPT_KA)
			ka = &p->ka;
	}
	if (int e = sppp_ifl_add_common(d, l, 0, ka)) {
		sppp_detach(l);
		l->ifl_flags &= ~FR_IFL_LINKDOWN;
		return e;
	}
	return 0;
}

void
fr_ppp_change(ifd *, ifl *l, const uint8_t *rec, uint32_t len)
{
	sppp *sp = sppp_of(l->ifl_index);
	fr_ppp_opts o;
	const fr_ppp_opts *p = fr_ppp_sdl_info(rec, len, &o);
	if (sp == nullptr || p == nullptr)
		return;
	follow(sp, MF_20, p->flags & FR_PPP_OPT_MF20);
	follow(sp, MF_40, p->flags & FR_PPP_OPT_MF40);
	follow(sp, MF_100, p->flags2 & FR_PPP_OPT2_MF100);
	if (p->flags & FR_PPP_OPT_ACFC)
		warn_acfc(l);
	else
		follow(sp, MF_ACFC, false);
	const bool off = (p->flags & FR_PPP_OPT_NOKA) != 0;
	if (off != ((sp->ppp_mflags & SPPP_MF_NOKEEPALIVE) != 0)) {
		(void)uppp_ifl_reset_ka(l, nullptr, off ? UPPP_KA_RESET : UPPP_KA_RESTART);
		follow(sp, SPPP_MF_NOKEEPALIVE, off);
	}
	// The unit's own timing, or the defaults.
	bool interval_changed, count_changed;
	uppp_ifl_keepalive_config(l, (p->flags & FR_PPP_OPT_KA) ? &p->ka : nullptr,
	    &interval_changed, &count_changed);
}

void
fr_ppp_delete(ifl *l)
{
	if (sppp_of(l->ifl_index) == nullptr)
		return;
	sppp_ifl_delete_common(l);
	sppp_detach(l);
}

} // namespace kernel
