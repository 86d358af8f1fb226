// Fuzz target for the ATM input: frames and cells as a card hands them up,
// on every unit encapsulation of both card generations, with the unit's
// state bits and the split of the first buffer taken from the input. The
// OAM, ILMI, PPP, ISO and ARP queues are run after each frame; counters
// never run backwards and what the kernel sends stays within its bounds.

#include "atm_fuzz_world.h"

using namespace kernel;
using namespace atmfuzz;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool booted;
	if (!booted) {
		booted = true;
		world_boot();
	}
	if (size < 3)
		return 0;
	const int g = data[0] & 1;
	const bool cell = data[0] & 2;
	const int i = (data[0] >> 2) % NUNITS;
	ifl &l = D[g].units[i];
	const uint32_t saved = l.ifl_flags;
	l.ifl_flags = data[1] & 0x0b;
	if (mbuf *m = frame(g, i, cell, data + 3, size - 3, data[2]))
		(void)atm_input(&D[g].dev, m);
	run_queues();
	l.ifl_flags = saved;
	check_counters();
	return 0;
}
