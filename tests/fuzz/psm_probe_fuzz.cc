// Fuzz target for the PS/2 mouse's identification: a mouse whose every
// answer comes from the input (acknowledgements, identifiers, status
// bytes, or nothing at all), behind the model of the i8042, runs through
// the button query and the ordered model probes, then sends a packet
// stream. The probes must end, within their waits, in a model of the
// table, and the controller's queues must stay in bounds.

#include <cstdint>
#include <cstdlib>

#include "../host/atkbdc/fake_i8042.h"
#include "dev/atkbdc/psm_model.h"

using namespace kernel;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fake_i8042::Model model;
	fake_i8042::Installed installed(&model);
	size_t pos = 0;
	// 0xff in the input: the mouse stays silent for that reply.
	model.garbage = [&]() -> int {
		if (pos >= size)
			return -1;
		uint8_t b = data[pos++];
		return b == 0xff ? -1 : b;
	};
	atkbdc_handle h{};
	if (atkbdc_setup(&h, 0x60, 0x64) != 0)
		abort();
	mousehw_t hw{};
	int config = 0;
	hw.buttons = get_mouse_buttons(&h);
	const psm_model *m = psm_identify(&h, 0, &hw, &config);
	if (psm_find_model(m->model) != m || hw.model != m->model)
		abort();
	if (h.kbd.head < 0 || h.kbd.head >= KBDQ_BUFSIZE || h.aux.tail < 0 ||
	    h.aux.tail >= KBDQ_BUFSIZE)
		abort();
	// What is left of the input arrives as mouse data.
	while (pos < size)
		model.put(data[pos++], true);
	for (int i = 0; i < 64 && read_aux_data_no_wait(&h) != -1; i++)
		;
	return 0;
}
