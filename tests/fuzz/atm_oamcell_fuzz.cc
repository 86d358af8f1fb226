// Fuzz target for OAM cells: the cell decoder on the raw bytes, then the
// cells as received on an OAM circuit of either card generation through
// the OAM queue, with the clock and the list callout moved by the input.
// The three OAM lists stay in expiry order with their blocks' list marks,
// and a unit counts no more circuits up than it has.

#include "fuzz_once.h"
#include "atm_fuzz_world.h"

using namespace kernel;
using namespace atmfuzz;

namespace {

void
check_lists()
{
	for (int q = OAM_Q_LOOP; q <= OAM_Q_AIS; q++) {
		uint32_t last = 0;
		int n = 0;
		for (vpci_node *v = atm_oam_first(q); v != nullptr; v = v->oam->next) {
			if (v->oam->on_q != q)
				fault("a block on a list it is not marked for");
			if (v->oam->expire < last)
				fault("an OAM list out of expiry order");
			last = v->oam->expire;
			if (++n > 2 * NUNITS)
				fault("an OAM list that loops");
		}
	}
	for (auto &w : D)
		for (int i = 0; i < NUNITS; i++)
			if (atm_ifl(&w.units[i])->al_upvcs > 1)
				fault("a unit counts more circuits up than it has");
}

} // namespace

FUZZ_TARGET([] { (void)world_boot(); }, 2, SIZE_MAX)
{
	atm_oam_cellinfo ci;
	(void)atm_oam_decode(data + 2, uint32_t(size - 2), data[0] & 1, &ci);
	const int g = data[0] & 1;
	const int i = (data[0] >> 1) % NUNITS;
	if (mbuf *m = frame(g, i, true, data + 2, size - 2, 64))
		(void)atm_input(&D[g].dev, m);
	run_queues();
	fake_now += data[1];
	if (data[1] & 1)
		atm_oamexpire_timer(nullptr);
	run_queues();
	check_lists();
	check_counters();
}
