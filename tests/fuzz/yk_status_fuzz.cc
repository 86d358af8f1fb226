// Fuzz target for the Yukon-2 status ring and receive path as the
// controller's writes land: each input is a run of status elements the
// device writes (any kind, port and length), frames it writes into the
// posted buffers (their checksums checked), packets sent, and special
// interrupts with the PHYs' link states, against a two-port context on the
// register and DMA model. Whatever the device writes, a frame handed up
// fits one buffer and the frame limits, and every ring keeps its
// records accounted for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../host/yukon/fake_yukon.h"
#include "fuzz_once.h"
#include "machine/host_console.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "sys/cons.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

FakeYukon *fake;
yk_context *c;

void
check_input(yk_context *, int port, mbuf *m)
{
	int len = m->M_dat.mh.hdr.len;
	if (port < 0 || port > 1 || len < YK_MIN_FRAME || len > YK_MAX_FRAME + 4 ||
	    m->next != nullptr || m->len != len)
		abort();
	m_freem(m);
}

void
build()
{
	host_kernel_init();
	host_mbuf_boot();
	cninit();
	fake = new FakeYukon();
	c = new yk_context{};
	c->csr_model = fake;
	c->nports = 2;
	c->dual = true;
	c->input = check_input;
	if (AllocDmaTags(c) != 0 || BoardInitMem(c) != 0)
		abort();
	SetChipSpecific(c);
	c->csum_offload = true;
	PortStartStatus(c);
	for (int p = 0; p < 2; p++) {
		PortInitBmu(c, p);
		c->operational[p] = true;
		// The receive checksums are checked: the frames' IP and transport
		// headers are parsed too.
		SkGeCsSetReceiveFlags(c, 1, p);
		c->refill[p](c, p);
	}
}

int
count(const yk_queue &q)
{
	int n = 0;
	for (yk_rec *r = q.head; r != nullptr; r = r->next)
		if (++n > YK_RING_LES)
			abort();
	return n;
}

void
check_ring(const yk_ring &r, int limit)
{
	int w = count(r.working);
	if (w != r.inflight || w > limit || w + count(r.waiting) + count(r.free) != YK_RING_LES)
		abort();
	for (yk_rec *p = r.working.head; p != nullptr; p = p->next)
		if (p->m == nullptr)
			abort();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_once(build);
	host_console_clear();	// what earlier inputs printed
	// What the model records of earlier inputs is not needed.
	fake->writes.clear();
	fake->sent.clear();
	fake->sent_ctrl.clear();
	fake->sent_opcodes.clear();
	size_t off = 0;
	while (off + 9 <= size) {
		uint8_t what = data[off];
		yk_st e;
		memcpy(&e, data + off + 1, 8);
		off += 9;
		switch (what & 3) {
		case 0:	// a raw status element
			fake->status(e.word, e.len, e.link, e.opcode & 0x7F);
			break;
		case 1: {	// a frame into the posted buffers, with its length and word
			size_t n = e.len % 3100;
			std::vector<uint8_t> f(n);
			for (size_t k = 0; k < n; k++)
				f[k] = off + k < size ? data[off + k] : uint8_t(k);
			off += n < 64 ? n : 64;
			fake->receive(e.link & 1, f, e.word, (what & 4) ? int(e.len) : -1);
			break;
		}
		case 2: {	// a packet sent
			mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
			if (m == nullptr)
				abort();
			m->len = m->M_dat.mh.hdr.len = 14 + e.len % 1500;
			fake->auto_tx_done = what & 4;
			if (XmitFrame(c, e.link & 1, m) == 0)
				m_freem(m);
			break;
		}
		default:	// a special interrupt, with what the port's PHY shows
			fake->main_src = e.word;
			fake->regs[yk_gmac(e.link & 1, YK_GM_GP_STAT)] = e.len;
			break;
		}
		fake->int_src = 1;
		Yk2IntServiceRoutine(c);
		fake->int_src = 0;
		fake->main_src = 0;
		for (int p = 0; p < 2; p++) {
			check_ring(c->rx[p], YK_RX_MAX_INFLIGHT);
			check_ring(c->tx[p], YK_TX_MAX_INFLIGHT);
		}
	}
	return 0;
}
