// The PPP daemon's point changes (if_uppp_pc.h). The TLVs come from a
// routing socket: iftlv_getnext bounds each against the bytes left, and
// the sub-TLV walks bound what lies inside.

#include "netwan/if_uppp_pc.h"

#include "net/agg/if_agg_linkstate.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netwan/if_sppp_lcp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "sys/errno.h"

namespace kernel {

namespace {

sppp *
ppp_record(const ifl *l)
{
	sppp *sp = l != nullptr ? sppp_of(l->ifl_index) : nullptr;
	return sp != nullptr && !(sp->pp_mode & SPPP_MODE_CISCO) ? sp : nullptr;
}

// The items of a point change through the generic handlers, then its
// TLVs: containers to apply, the others to other.
template <typename Flag, typename Field, typename Mine, typename Other>
int
walk(const ifl *l, const if_pointchange *rq, Flag flag, Field field, Mine mine, Other other)
{
	if (rq == nullptr)
		return 0;
	if (int e = pointchange_walk_items(rq, flag, field))
		return e;
	const uint8_t *cursor = rq->infolen != 0 ? rq->info : nullptr;
	uint32_t remaining = rq->infolen;
	while (const iftlv_hdr *t = iftlv_getnext(nullptr, l, &cursor, &remaining)) {
		iftlv_hdr h;
		__builtin_memcpy(&h, t, sizeof h);
		if (int e = h.type == IFTLV_TYPE_UPPP_T ? mine(t) : other(t))
			return e;
	}
	return 0;
}

} // namespace

int
uppp_ifl_pointchange_tlv(ifl *l, const iftlv_hdr *tlv, uint32_t *mask)
{
	sppp *sp = ppp_record(l);
	if (sp == nullptr)
		return EINVAL;
	iftlv_hdr h;
	__builtin_memcpy(&h, tlv, sizeof h);
	const auto *v = reinterpret_cast<const uint8_t *>(tlv) + sizeof h;
	const int e = uppp_ifl_change_tlvs(l, sp, v, h.len - uint32_t(sizeof h), mask);
	if (e == 0)
		uppp_ka_rule(l, sp);
	if (*mask != 0)
		agg_linkstate_ifl_change(l);
	return e;
}

int
uppp_iff_pointchange_tlv(ifl *l, iff *f, const iftlv_hdr *tlv, uint32_t *mask)
{
	sppp *sp = ppp_record(l);
	if (sp == nullptr || f == nullptr)
		return EINVAL;
	iftlv_hdr h;
	__builtin_memcpy(&h, tlv, sizeof h);
	const auto *v = reinterpret_cast<const uint8_t *>(tlv) + sizeof h;
	return uppp_iff_change_tlvs(l, sp, f, v, h.len - uint32_t(sizeof h), mask);
}

int
sppp_iflpointchange(ifd *, ifl *l, const if_pointchange *rq)
{
	uint32_t mask = 0, ppp = 0;
	const int e = walk(l, rq,
	    [&](uint64_t fl) { mask |= 0x1; return ifd_ifl_pointchange_flag(l, uint32_t(fl)); },
	    [&](uint32_t item) { return ifd_ifl_pointchange_field(l, item); },
	    [&](const iftlv_hdr *t) { return uppp_ifl_pointchange_tlv(l, t, &ppp); },
	    [&](const iftlv_hdr *t) { return ifd_ifl_pointchange_tlv(l, t); });
	if (ppp & UPPP_CH_STATE)
		mask |= 0x1;
	if (e == 0 || (ppp & UPPP_CH_STATE))
		ifl_change(l, mask);
	return e;
}

int
sppp_iffpointchange(ifl *l, iff *f, const if_pointchange *rq)
{
	uint32_t ppp = 0;
	const int e = walk(l, rq,
	    [&](uint64_t fl) { return ifd_iff_pointchange_flag(f, fl); },
	    [&](uint32_t item) { return ifd_iff_pointchange_field(f, item, rq); },
	    [&](const iftlv_hdr *t) { return uppp_iff_pointchange_tlv(l, f, t, &ppp); },
	    [&](const iftlv_hdr *t) { return ifd_iff_pointchange_tlv(f, t); });
	if (e == 0 || ppp != 0)
		iff_change(f);
	if (ppp & UPPP_CH_STATE)
		ifl_change(l, 1);
	return e;
}

} // namespace kernel
