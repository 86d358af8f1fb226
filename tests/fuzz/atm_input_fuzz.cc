// Fuzz target for the ATM input: frames and cells as a card hands them up,
// on every unit encapsulation of both card generations, with the unit's
// state bits and the split of the first buffer taken from the input. The
// OAM, ILMI, PPP, ISO and ARP queues are run after each frame; counters
// never run backwards and what the kernel sends stays within its bounds.
// A bit of the input puts the world on a platform whose cards punt PPPoE
// sessions, whose frames go to a session unit. The multilink PPP units
// name a bundle; two bits open their LCP and join them to it, so that
// their data is received on the bundle unit.

#include "atm_fuzz_world.h"

#include "net/ml/if_mlsubr.h"
#include "netwan/if_uppp.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

using namespace kernel;
using namespace atmfuzz;

namespace {

ifl session;

ifl *
session_of(ifl *, uint16_t)
{
	return &session;
}

int
session_in(ifd *, mbuf *m)
{
	if (m_pkthdr(m).len < 36 || m_pkthdr(m).rcv_ifl_index != session.ifl_index)
		fault("a session frame handed on short or for another unit");
	m_freem(m);
	return 0;
}

// The MLPPP bundle ml-0/0/3.1 with IPv4, IPv6 and ISO families.
ifd mldev;
ifl bundle;
iff bundle_fams[3];
ml_bundle mlb;
ml_bundle_name mlname;

ml_bundle *
bundle_of(const ifl *l)
{
	return l == &bundle ? &mlb : nullptr;
}

void
bundle_boot()
{
	strcpy(mldev.ifd_name, "ml-0/0/3");
	bundle.ifl_unit = 1;
	if (ifd_attach(&mldev) != 0 || ifl_attach(&mldev, &bundle, 0) != 0 ||
	    ml_bundle_init(&mlb, &bundle, 23) != 0)
		fault("no bundle");
	mlb.mb_kind = 15;
	static const int afs[3] = {2, 28, 7};
	for (int f = 0; f < 3; f++) {
		bundle_fams[f].iff_af = uint8_t(afs[f]);
		bundle_fams[f].iff_ifl = &bundle;
		bundle_fams[f].iff_next = bundle.ifl_families;
		bundle.ifl_families = &bundle_fams[f];
	}
	memcpy(mlname.mbn_name, "ml-0/0/3.1", 10);
	mlname.mbn_len = 10;
	ml_bundle_of = bundle_of;
	atm_inputs.mlppp_member = if_pfe_ls_mlppp_atm_bl_input;
	for (int g = 0; g < 2; g++)
		for (ifl &l : D[g].units) {
			if (l.ifl_encaps != ATMU_PPP_MLLLC)
				continue;
			if (sppp_attach(&l, false) != 0)
				fault("no PPP record");
			sppp_of(l.ifl_index)->pp_bundle_name = &mlname;
		}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (world_boot()) {
		session.ifl_index = 777;
		atm_inputs.pppoe_session_unit = session_of;
		atm_inputs.pppoe_input = session_in;
		bundle_boot();
	}
	if (size < 3)
		return 0;
	const int g = data[0] & 1;
	const bool cell = data[0] & 2;
	const int i = (data[0] >> 2) % NUNITS;
	ifl &l = D[g].units[i];
	const uint32_t saved = l.ifl_flags;
	l.ifl_flags = data[1] & 0x0b;
	vlx_product_type = (data[1] & 0x80) ? 7 : 0;
	if (sppp *sp = sppp_of(l.ifl_index)) {
		sp->pp_lcp = (data[1] & 0x10) ? UPPP_ST_OPEN : UPPP_ST_INITIAL;
		sp->pp_lflags = uint8_t((data[1] & 0x20) ? sp->pp_lflags | PP_BUNDLED
		    : sp->pp_lflags & ~PP_BUNDLED);
	}
	if (mbuf *m = frame(g, i, cell, data + 3, size - 3, data[2]))
		(void)atm_input(&D[g].dev, m);
	run_queues();
	l.ifl_flags = saved;
	check_counters();
	return 0;
}
