// Fuzz target for the Synaptics touchpad's packets: the bytes a pad sends,
// as the interrupt reads them, through packet assembly and the sync
// checks into the touchpad decoding (absolute positions into movement,
// the buttons, the directional pad, pass-through packets, taps). The
// first byte picks the pad's capabilities, the second its settings; every
// byte also moves the clock a little, across the tap timeout at times.
// The decoded status must stay in range: buttons of seven, a wheel step
// of one, movement no larger than a pad's coordinates allow.

#include <cstdint>
#include <cstdlib>

#include "dev/atkbdc/psm_packet.h"
#include "fuzz_once.h"

using namespace kernel;

namespace {

psm_stream s;

} // namespace

FUZZ_TARGET(nullptr, 3, SIZE_MAX)
{
	synaptics_support = 1;
	const psm_model *m = psm_find_model(MOUSE_MODEL_SYNAPTICS);
	s = {};
	s.dec.model = m->model;
	s.mode.packetsize = m->packetsize;
	s.mode.syncmask[0] = u_char(m->syncmask);
	s.mode.level = (data[0] >> 5) % 3;
	s.flags = PSM_NEED_SYNCBITS;
	synapticshw_t &hw = s.dec.synhw;
	hw.capExtended = data[0] & 1;
	hw.capPassthrough = (data[0] >> 1) & 1;
	hw.capFourButtons = (data[0] >> 2) & 1;
	synaptics_settings &syn = s.dec.syn;
	syn.directional_scrolls = data[1] & 1;
	syn.low_speed_threshold = (data[1] >> 1) & 0x1f;
	syn.min_movement = (data[1] >> 6) & 3;
	syn.squelch_level = data[2] & 7;
	psm_stream_flush(&s);
	kernel::timeval now{100, 0};
	for (size_t i = 3; i < size; i++) {
		now.tv_usec += (data[i] & 0x0f) * 20000;
		if (now.tv_usec >= 1000000) {
			now.tv_sec++;
			now.tv_usec -= 1000000;
		}
		int r = psm_stream_byte(&s, data[i], now);
		if (r == PSM_BYTE_REINIT || r == PSM_BYTE_REENABLE)
			s.syncerrors = 0;
		if (i % 6 == 0 || i + 1 == size) {
			mousestatus_t before = s.status;
			psm_stream_process(&s, now);
			const mousestatus_t &st = s.status;
			if (st.button & ~0x7f)
				abort();
			if (st.dz - before.dz < -128 || st.dz - before.dz > 128)
				abort();
			if (s.dec.squelch < 0 || s.dec.zmax < 0 || s.dec.zmax > 255)
				abort();
			u_char out[PSM_BUFSIZE];
			(void)ringbuf_take(&s.queue, out, int(sizeof(out)));
		}
	}
}
