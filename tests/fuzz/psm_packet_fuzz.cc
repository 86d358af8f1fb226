// Fuzz target for the PS/2 mouse's byte stream: the bytes a mouse sends,
// as the interrupt reads them, through packet assembly, the sync checks,
// the decoding of the model and the re-encoding for the reader's level.
// The first byte picks the model, the level, the configuration and the
// acceleration; every byte also moves the clock a little, sometimes past
// the deadlines. The stream's counters and rings must stay in bounds and
// every packet a reader gets must be as long as its level says.

#include <cstdint>
#include <cstdlib>

#include "dev/atkbdc/psm_packet.h"
#include "fuzz_once.h"

using namespace kernel;

namespace {

psm_stream s;

void
check_stream(const psm_stream &st)
{
	if (st.queue.count < 0 || st.queue.count >= PSM_BUFSIZE || st.queue.head < 0 ||
	    st.queue.head >= PSM_BUFSIZE || st.queue.tail < 0 || st.queue.tail >= PSM_BUFSIZE)
		abort();
	if (st.pqueue_start < 0 || st.pqueue_start >= PSM_PACKETQUEUE || st.pqueue_end < 0 ||
	    st.pqueue_end >= PSM_PACKETQUEUE)
		abort();
	int ib = st.pqueue[st.pqueue_end].inputbytes;
	if (ib < 0 || ib >= MOUSE_PS2_MAXPACKETSIZE)
		abort();
}

} // namespace

FUZZ_TARGET(nullptr, 2, SIZE_MAX)
{
	const psm_model &m = vendortype[data[0] % 12];
	s = {};
	s.dec.model = m.model;
	s.config = (data[1] & 1) ? PSM_CONFIG_FORCETAP : 0;
	s.mode.packetsize = m.packetsize;
	s.mode.syncmask[0] = u_char(m.syncmask);
	s.mode.level = (data[0] >> 4) % 3;
	s.mode.accelfactor = (data[1] >> 4) & 0x0f;
	s.flags = PSM_NEED_SYNCBITS;
	// The touchpad decodes its own packets only with its support on.
	synaptics_support = (data[1] & 2) != 0;
	s.dec.synhw.capExtended = (data[1] >> 2) & 1;
	s.dec.synhw.capPassthrough = (data[1] >> 3) & 1;
	psm_stream_flush(&s);
	kernel::timeval now{1000, 0};
	for (size_t i = 2; i < size; i++) {
		now.tv_usec += 700 * (data[i] & 7);
		if ((data[i] & 0xf8) == 0xf8)
			now.tv_sec += 3;
		if (now.tv_usec >= 1000000) {
			now.tv_sec++;
			now.tv_usec -= 1000000;
		}
		int r = psm_stream_byte(&s, data[i], now);
		if (r < PSM_BYTE_NONE || r > PSM_BYTE_REINIT)
			abort();
		if (r == PSM_BYTE_REINIT || r == PSM_BYTE_REENABLE)
			s.syncerrors = 0;	// what the driver's recovery leaves
		check_stream(s);
		if (i % 5 == 0) {
			psm_stream_process(&s, now);
			check_stream(s);
			int per = s.mode.level == 0 ? 3 : s.mode.level == 1 ? 8 : m.packetsize;
			if (s.queue.count % per != 0)
				abort();
			u_char out[PSM_BUFSIZE];
			(void)ringbuf_take(&s.queue, out, per * (data[i] % 4));
		}
	}
	psm_stream_process(&s, now);
	check_stream(s);
}
