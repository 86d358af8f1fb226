// Fuzz target for the packets member-link devices hand up
// (if_pfe_ls_mlppp_bl_input on a PPP member device, if_pfe_ls_mlfr_bl_input
// on a frame-relay member device): the address and control bytes, the PPP
// protocol field or the frame-relay address, and the hand-over to the
// bundle's framing step or to the link's own input. The input is a
// selector byte (bit 0: the frame-relay member device; bits 1-2: the
// receiving unit, 0 the member joined to its bundle, 1 the member not
// joined, 2 and 3 an index no unit has) and a cut byte, then the packet,
// its first buffer holding the cut bytes. Checks: the packet ends exactly
// once (no buffer left once the queues it may reach are drained), and a
// packet queued for ISO names the bundle unit only when the member was
// joined.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/netwan/fr_world.h"
#include "net/ml/if_mlops.h"
#include "net/ml/if_mlsubr.h"
#include "net/netisr.h"
#include "netiso/esis.h"
#include "netwan/fr/mlfr_link.h"
#include "netwan/if_uppp.h"
#include "netwan/ls/ls_input.h"

using namespace kernel;

namespace {

ifd *ppp_member_dev, *fr_member_dev;
ifl *ppp_link, *fr_link, *ppp_bundle, *fr_bundle;
ml_bundle ppp_area, fr_area;
ml_bundle_name ppp_name;
iff ppp_iso, fr_iso;

ml_bundle *
area_of(const ifl *l)
{
	return l == ppp_bundle ? &ppp_area : l == fr_bundle ? &fr_area : nullptr;
}

ifl *
bundle_unit(ifd *ls, uint32_t unit, ml_bundle *a, uint8_t kind, iff *iso)
{
	ifl *b = nullptr;
	if (frworld::make_unit(ls, unit, {}, 0, 0, &b) != 0 || b == nullptr ||
	    ml_bundle_init(a, b, 51) != 0)
		abort();
	a->mb_kind = kind;
	iso->iff_af = 7;
	iso->iff_ifl = b;
	b->ifl_families = iso;
	return b;
}

void
build()
{
	frworld::boot();
	if (netisrs[NETISR_ISO].queue == nullptr)
		esis_init();
	ml_bundle_of = area_of;
	ifd *ls = frworld::make_dev("ls-7/0/0", 0, 1500, WAN_IFE_MLFR, LS_PT_LS);
	ppp_member_dev = frworld::make_dev("so-7/1/0", 0, 1500, WAN_IFE_MLPPP);
	fr_member_dev = frworld::make_dev("so-7/2/0", 0, 1500, WAN_IFE_MLFR_LINK);
	if (ls == nullptr || ppp_member_dev == nullptr || fr_member_dev == nullptr)
		abort();
	ppp_bundle = bundle_unit(ls, 1, &ppp_area, 15, &ppp_iso);
	fr_bundle = bundle_unit(ls, 2, &fr_area, MLFR_BUNDLE_KIND, &fr_iso);
	if (frworld::make_unit(ppp_member_dev, 0, {}, 0, 0, &ppp_link) != 0 ||
	    frworld::make_unit(fr_member_dev, 0, frworld::q922(100), 0x10, 0, &fr_link) != 0)
		abort();
	// The PPP member names its bundle; the frame-relay member's unit
	// record names its own.
	memcpy(ppp_name.mbn_name, "ls-7/0/0.1", 10);
	ppp_name.mbn_len = 10;
	sppp *sp = sppp_of(ppp_link->ifl_index);
	fr_unit *fu = fr_unit_of(fr_link);
	if (sp == nullptr || fu == nullptr)
		abort();
	sp->pp_bundle_name = &ppp_name;
	memcpy(fu->fu_bundle, "ls-7/0/0.2", 10);
	fu->fu_bundle[15] = 10;
}

void
drain(ifqueue *q)
{
	while (mbuf *m = ifq_dequeue(q))
		m_freem(m);
}

} // namespace

FUZZ_TARGET(build, 2, 4096)
{
	const uint8_t sel = data[0];
	const size_t cut = data[1];
	const bool fr = (sel & 1) != 0;
	const int who = (sel >> 1) & 3;
	ifd *d = fr ? fr_member_dev : ppp_member_dev;
	ifl *link = fr ? fr_link : ppp_link;
	ifl *bundle = fr ? fr_bundle : ppp_bundle;
	const bool joined = who == 0;
	if (fr) {
		fr_unit *fu = fr_unit_of(link);
		fu->fu_lflags = joined ? uint8_t(fu->fu_lflags | MLFR_JOINED) :
		    uint8_t(fu->fu_lflags & ~MLFR_JOINED);
	} else {
		sppp *sp = sppp_of(link->ifl_index);
		sp->pp_lflags = joined ? (sp->pp_lflags | PP_BUNDLED) : (sp->pp_lflags & ~PP_BUNDLED);
	}
	const u_int mbufs = mbstat.m_mbufs;
	mbuf *m = fuzz_packet(data + 2, size - 2, cut);
	if (m == nullptr)
		return;
	m_pkthdr(m).rcv_ifl_index = who < 2 ? link->ifl_index : 0x3ffe;
	(void)(fr ? if_pfe_ls_mlfr_bl_input(d, m) : if_pfe_ls_mlppp_bl_input(d, m));
	for (mbuf *q = netisrs[NETISR_ISO].queue->ifq_head; q != nullptr; q = q->nextpkt)
		if (m_pkthdr(q).rcv_ifl_index == bundle->ifl_index && !joined)
			abort();
	drain(netisrs[NETISR_ISO].queue);
	drain(netisrs[NETISR_PPP].queue);
	drain(&fr_lmi_q);
	if (mbstat.m_mbufs != mbufs)
		abort();
}
