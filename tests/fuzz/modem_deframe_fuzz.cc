// Fuzz target for the modem's asynchronous PPP deframer: the input is the
// byte stream a modem line delivers, in runs of the lengths a transport
// hands over (the first byte picks the run length). Every packet delivered
// must carry the all-stations address, UI control and an odd second
// protocol byte and fit the largest frame less its FCS; the receive
// buffer is released after each input.

#include "fuzz_once.h"
#include <cstdlib>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "netwan/modem/modem.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

void
boot()
{
	host_kernel_init();
	host_mbuf_boot();
}

void
check(void *, mbuf *m)
{
	const int len = m_pkthdr(m).len;
	if (len < 4 || len > int(MODEM_RX_MAX) - 2 || m->len != len || m->next != nullptr)
		abort();
	const auto *p = mtod<const uint8_t *>(m);
	if (p[0] != 0xff || p[1] != 0x03 || !(p[3] & 1))
		abort();
	m_freem(m);
}

} // namespace

FUZZ_TARGET(boot, 1, 1 << 16)
{
	modem_rx_state st = {};
	modem_rx_drops drops = {};
	const uint32_t run = data[0] == 0 ? 1 : data[0];
	for (size_t at = 1; at < size; at += run) {
		const uint32_t n = size - at < run ? uint32_t(size - at) : run;
		modem_unframe(&st, &drops, "umd0", data + at, n, check, nullptr);
		if (st.count < 0 || st.count > int16_t(MODEM_RX_MAX))
			abort();
	}
	modem_rx_release(&st);
}
