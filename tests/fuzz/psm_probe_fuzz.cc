// Fuzz target for the PS/2 mouse's identification: a mouse whose every
// answer comes from the input (acknowledgements, identifiers, status
// bytes, refusals), behind the model of the i8042. The first byte
// picks one model probe, the button query, or the whole ordered
// identification; what is left of the input then arrives as mouse data.
// The probes must end within their waits in a model of the table, and
// the controller's queues must stay in bounds. Once the input is used up
// the mouse refuses every command (0xfc), and a mouse that says nothing
// an acknowledgement wait accepts gives up with 0xfc after a short
// silence: a full bounded wait costs too much per run, and the host tests
// cover the waits (an absent mouse, a busy controller).

#include <cstdint>
#include <cstdlib>

#include "../host/atkbdc/fake_i8042.h"
#include "dev/atkbdc/psm_model.h"
#include "fuzz_once.h"

using namespace kernel;

namespace {

constexpr int N_PROBES = 11;

} // namespace

FUZZ_TARGET(nullptr, 1, SIZE_MAX)
{
	if (size > 512)
		size = 512;
	fake_i8042::Model model;
	fake_i8042::Installed installed(&model);
	size_t pos = 1;
	model.garbage = [&]() -> int { return pos < size ? data[pos++] : 0xfc; };
	model.give_up_after = 64;
	atkbdc_handle h{};
	if (atkbdc_setup(&h, 0x60, 0x64) != 0)
		abort();
	mousehw_t hw{};
	int config = 0;
	psm_decoder dec{};
	// The touchpad's probe only runs with its support asked for.
	synaptics_support = (data[0] & 0x80) != 0;
	int pick = data[0] % (N_PROBES + 2);
	if (pick < N_PROBES) {
		psm_probe_info pi{&hw, &config, &dec};
		int r = vendortype[pick].probefunc(&h, &pi);
		if (r != 0 && r != 1)
			abort();
	} else if (pick == N_PROBES) {
		if (get_mouse_buttons(&h) < 0)
			abort();
	} else {
		const psm_model *m = psm_identify(&h, 0, &hw, &config, &dec);
		if (psm_find_model(m->model) != m || hw.model != m->model)
			abort();
	}
	if (dec.synhw.infoMajor < 0 || dec.synhw.infoMajor > 15 || hw.buttons < 0 || hw.buttons > 18)
		abort();
	if (h.kbd.head < 0 || h.kbd.head >= KBDQ_BUFSIZE || h.aux.tail < 0 ||
	    h.aux.tail >= KBDQ_BUFSIZE)
		abort();
	while (pos < size)
		model.put(data[pos++], true);
	for (int i = 0; i < 64 && read_aux_data_no_wait(&h) != -1; i++)
		;
}
