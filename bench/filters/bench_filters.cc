// Packets per second through the packet filters, against libpcap's own
// interpreter in the same run: a compiled BPF program of twenty
// instructions over contiguous frames and over two-mbuf chains, and a
// firewall program of 100 terms whose match is the last term (every test
// runs).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../tests/host/bpf/pcap_oracle.h"
#include "../../tests/host/dfw/dfw_image.h"
#include "net/bpf/bpf.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

const char *const kExpr = "ip and tcp and dst port 80 and src net 10.0.0.0/8 and "
    "tcp[tcpflags] & tcp-syn != 0 and ip[8] > 1 and len > 60";

std::vector<oracle_insn>
program()
{
	std::vector<oracle_insn> p;
	std::string err;
	if (!oracle_compile(kExpr, &p, &err))
		std::abort();
	return p;
}

std::vector<uint8_t>
frame()
{
	std::vector<uint8_t> f(74, 0);
	f[12] = 0x08;	// IPv4
	f[14] = 0x45;
	f[22] = 64;	// TTL
	f[23] = 6;	// TCP
	f[26] = 10;	// from 10.1.2.3
	f[27] = 1;
	f[28] = 2;
	f[29] = 3;
	f[36] = 0;	// to port 80
	f[37] = 80;
	f[46] = 0x50;
	f[47] = 0x02;	// SYN
	return f;
}

void
PcapFilter(benchmark::State &st)
{
	auto p = program();
	auto f = frame();
	uint32_t hits = 0;
	for (auto _ : st)
		hits += oracle_filter(p, f.data(), uint32_t(f.size()), uint32_t(f.size())) != 0;
	st.counters["insns"] = double(p.size());
	st.counters["hit"] = hits == st.iterations();
	st.SetItemsProcessed(int64_t(st.iterations()));
}
BENCHMARK(PcapFilter);

void
BpfFilter(benchmark::State &st)
{
	auto p = program();
	auto f = frame();
	const auto *k = reinterpret_cast<const bpf_insn *>(p.data());
	uint32_t hits = 0;
	for (auto _ : st)
		hits += bpf_filter(k, f.data(), uint32_t(f.size()), uint32_t(f.size())) != 0;
	st.counters["insns"] = double(p.size());
	st.counters["hit"] = hits == st.iterations();
	st.SetItemsProcessed(int64_t(st.iterations()));
}
BENCHMARK(BpfFilter);

void
BpfFilterChain(benchmark::State &st)
{
	auto p = program();
	auto f = frame();
	const auto *k = reinterpret_cast<const bpf_insn *>(p.data());
	mbuf m[2];
	std::memset(m, 0, sizeof m);
	m[0].data = reinterpret_cast<caddr_t>(f.data());
	m[0].len = 35;		// the IP addresses span the two
	m[0].next = &m[1];
	m[1].data = reinterpret_cast<caddr_t>(f.data() + 35);
	m[1].len = int32_t(f.size() - 35);
	uint32_t hits = 0;
	for (auto _ : st)
		hits += bpf_filter(k, reinterpret_cast<const uint8_t *>(&m[0]),
		    uint32_t(f.size()), 0) != 0;
	st.counters["hit"] = hits == st.iterations();
	st.SetItemsProcessed(int64_t(st.iterations()));
}
BENCHMARK(BpfFilterChain);

void
Firewall100Terms(benchmark::State &st)
{
	dfwt::image im;
	for (uint32_t t = 0; t < 100; t++) {
		im.terms.push_back(dfwt::term{DFW_ACCEPT, 0, DFW_TF_COUNT, 0, 0, 0, 0, 2 * t + 1});
		im.text.push_back(dfwt::t1(0, 0, 1, 1, t));	// key byte 1 = t, else next
		im.text.push_back(dfwt::term_end(t));
	}
	im.text.push_back(dfwt::nomatch);
	im.counters = {"all"};
	dfwt::held h(im);
	if (h.sanitize(35) != 0)
		std::abort();
	std::vector<uint8_t> key(35, 0), log(35, 0);
	key[1] = 99;
	log[5] = 60;
	uint8_t cls;
	int sample;
	int matched = 0;
	for (auto _ : st)
		matched += dfw_match(1, h.bytes.data(), 35, key.data(), 35, log.data(), nullptr,
		    nullptr, nullptr, &cls, nullptr, nullptr, 0, &sample) == DFW_ACCEPT;
	st.counters["terms"] = 100;
	st.counters["hit"] = matched == int(st.iterations());
	st.SetItemsProcessed(int64_t(st.iterations()));
}
BENCHMARK(Firewall100Terms);

} // namespace

BENCHMARK_MAIN();
