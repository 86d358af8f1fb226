// What the WAN media keep of a device's statistics, for the media
// modules' statistics TLVs: the PPP state record of the device's first
// unit, and the frame-relay device's LMI state and statistics. Read in
// place; a clear zeroes the counters where they are kept.

#include "netwan/if_wan_stats.h"

#include "netwan/fr/fr_var.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"

#include "net/if_var.h"
#include "sys/patricia.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int OP_CLEAR = 6;

} // namespace

bool
wan_ppp_encap_stats(ifd *d, int op, wan_encap_stats *out)
{
	patnode *n = d != nullptr ? patricia_find_next(&d->ifd_units, nullptr) : nullptr;
	sppp *sp = n != nullptr ? sppp_of(reinterpret_cast<ifl *>(n)->ifl_index) : nullptr;
	if (sp == nullptr)
		return false;
	if (op == OP_CLEAR) {
		sp->pp_sent = sp->pp_rcvd = sp->pp_lastsent = sp->pp_lastrcvd = 0;
		return false;
	}
	*out = wan_encap_stats{{sp->pp_lcp, sp->pp_ipcp, sp->pp_auth[0], sp->pp_auth[1],
	    sp->pp_ipv6cp, sp->pp_osinlcp, sp->pp_tagcp, 0}, sp->pp_sent, sp->pp_rcvd,
	    sp->pp_lastsent, sp->pp_lastrcvd};
	return true;
}

bool
wan_fr_encap_stats(ifd *d, int op, wan_encap_stats *out)
{
	fr_ifd_state *s = fr_lmi_state_of(d);
	if (s == nullptr)
		return false;
	if (op == OP_CLEAR) {
		s->sent = s->received = s->sent_at = s->received_at = 0;
		return false;
	}
	*out = wan_encap_stats{{s->flags, s->dte_seq, s->dte_rseq, s->dce_seq,
	    uint8_t(s->dte_hist), uint8_t(s->dte_hist >> 8), uint8_t(s->dce_hist),
	    uint8_t(s->dce_hist >> 8)}, s->sent, s->received, s->sent_at, s->received_at};
	return true;
}

const void *
wan_lmi_stats(ifd *d, int op)
{
	static_assert(sizeof(fr_lmi_stats) == WAN_LMI_STATS_LEN);
	fr_ifd_state *s = fr_lmi_state_of(d);
	if (s == nullptr)
		return nullptr;
	if (op == OP_CLEAR) {
		memset(&s->stats, 0, sizeof(s->stats));
		return nullptr;
	}
	return &s->stats;
}

} // namespace kernel
