// Fuzz target for PPPoE discovery input: frames land on an Ethernet unit
// through the Ethernet input (or, as the first byte says, straight at the
// discovery input, as a tagged frame would), then the PPPoE netisr runs
// until the queue is empty. The second byte says where the frame is cut
// into two buffers. Every frame ends exactly once, the queue never holds
// more than its bound, and no buffer outlives the input.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "netwan/if_pppoe.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

ifd dev;
ifl unit;

void
build()
{
	host_kernel_init();
	ifinit(nullptr);
	host_mbuf_boot();
	strcpy(dev.ifd_name, "ge-0/0/9");
	const uint8_t mac[6] = {0x52, 0x54, 0, 0, 0, 0x09};
	if (ether_ifattach(&dev, mac, nullptr) != 0 || ifl_attach(&dev, &unit, 0) != 0)
		abort();
	dev.ifd_m.output = [](ifd *, mbuf *m) {
		m_freem(m);
		return 0;
	};
	pppoe_init();
}

} // namespace

FUZZ_TARGET(build, 2, 2 + MHLEN + MLEN)
{
	const u_int mbufs = mbstat.m_mbufs;
	if (mbuf *m = fuzz_packet(data + 2, size - 2, data[1])) {
		if (data[0] & 1)
			(void)pppoe_control_input(&unit, m, 18);
		else
			(void)ether_input(&dev, m);
	}
	if (pppoe_intrq.ifq_count > PPPOE_Q_MAXLEN)
		abort();
	while (pppoe_intrq.ifq_count != 0)
		pppoeintr(nullptr);
	netisr = 0;
	if (mbstat.m_mbufs != mbufs)
		abort();	// a frame kept or freed twice
}
