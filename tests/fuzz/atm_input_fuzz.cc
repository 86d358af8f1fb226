// Fuzz target for the ATM input: frames and cells as a card hands them up,
// on every unit encapsulation of both card generations, with the unit's
// state bits and the split of the first buffer taken from the input. The
// OAM, ILMI, PPP, ISO and ARP queues are run after each frame; counters
// never run backwards and what the kernel sends stays within its bounds.
// A bit of the input puts the world on a platform whose cards punt PPPoE
// sessions, whose frames go to a session unit.

#include "atm_fuzz_world.h"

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

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (world_boot()) {
		session.ifl_index = 777;
		atm_inputs.pppoe_session_unit = session_of;
		atm_inputs.pppoe_input = session_in;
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
	if (mbuf *m = frame(g, i, cell, data + 3, size - 3, data[2]))
		(void)atm_input(&D[g].dev, m);
	run_queues();
	l.ifl_flags = saved;
	check_counters();
	return 0;
}
