// Netisr: packets queued to a registered netisr and run by the
// software-interrupt pass, against the same packets through a plain
// deque in the same run (Reference).
#include <deque>
#include <benchmark/benchmark.h>

#include "net/netisr.h"
#include "sys/mbuf.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

constexpr int BATCH = 256;
ifqueue q;

void
consume(mbuf *m)
{
	m_freem(m);
}

void
Netisr(benchmark::State &state)
{
	static bool up = [] {
		host_kernel_init();
		host_mbuf_boot();
		return true;
	}();
	(void)up;
	ifq_init(&q, "benchq", 1 << 30, BATCH, BATCH);
	netisr_register(NETISR_TAG, consume, &q, 0);
	for (auto _ : state) {
		for (int i = 0; i < BATCH; i++) {
			mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
			m_pkthdr(m).len = 64;
			(void)netisr_queue(NETISR_TAG, m);
		}
		swi_net(nullptr);
	}
	netisr_unregister(NETISR_TAG);
	state.SetItemsProcessed(int64_t(state.iterations()) * BATCH);
}

void
Reference(benchmark::State &state)
{
	static bool up = [] {
		host_kernel_init();
		host_mbuf_boot();
		return true;
	}();
	(void)up;
	std::deque<mbuf *> d;
	for (auto _ : state) {
		for (int i = 0; i < BATCH; i++) {
			mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
			m_pkthdr(m).len = 64;
			d.push_back(m);
		}
		while (!d.empty()) {
			consume(d.front());
			d.pop_front();
		}
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * BATCH);
}

} // namespace

BENCHMARK(Netisr);
BENCHMARK(Reference);

BENCHMARK_MAIN();
