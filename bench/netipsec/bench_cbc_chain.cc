// The CBC processors over a packet chain against the same processors over
// one flat buffer: a 1,408-byte ESP payload (a full-sized packet's) in
// place, laid over five buffers whose edges fall inside blocks, against
// the same bytes in one cluster. The ratio is the chain's cost.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "netipsec/cbc_chain.h"
#include "netipsec/rc5.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

constexpr size_t SKIP = 36;	// IPv4 header, ESP header and IV
constexpr size_t PAYLOAD = 1408;

des_key_schedule des, des3[3];
BF_KEY bf;
cast128_key cast;
uint32_t rc5[2 * RC5_ROUNDS + 2];
const uint8_t IV[8] = {1, 2, 3, 4, 5, 6, 7, 8};

void
schedules()
{
	static bool done;
	if (done)
		return;
	done = true;
	uint8_t key[24];
	for (int i = 0; i < 24; i++)
		key[i] = uint8_t(i * 11 + 5);
	des_set_key(key, &des);
	for (int i = 0; i < 3; i++)
		des_set_key(key + 8 * i, &des3[i]);
	BF_set_key(&bf, key, 16);
	cast128_set_key(&cast, key, 16);
	set_rc5_expandkey(rc5, key, 16, RC5_ROUNDS);
}

int
run(int cipher, mbuf *m)
{
	switch (cipher) {
	case 0: return des_cbc_encrypt(m, SKIP, PAYLOAD, &des, IV, 1);
	case 1: return des_3cbc_process(m, SKIP, PAYLOAD, des3, IV, 1);
	case 2: return BF_cbc_encrypt_m(m, SKIP, PAYLOAD, &bf, IV, 1);
	case 3: return cast128_cbc_process(m, SKIP, PAYLOAD, &cast, IV, 1);
	default: return rc5_cbc_process(m, SKIP, PAYLOAD, rc5, IV, 1);
	}
}

// The packet over buffers of these lengths; one cluster for {}.
mbuf *
packet(const std::vector<int> &lens)
{
	host_mbuf_boot();
	const size_t total = SKIP + PAYLOAD;
	mbuf *top = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	top->len = int32_t(lens.empty() ? total : size_t(lens[0]));
	mbuf *last = top;
	size_t at = size_t(top->len);
	for (size_t i = 1; i < lens.size(); i++) {
		mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, 0);
		m->len = int32_t(i + 1 == lens.size() ? total - at : size_t(lens[i]));
		at += size_t(m->len);
		last->next = m;
		last = m;
	}
	for (mbuf *m = top; m != nullptr; m = m->next)
		memset(m->data, 0x5a, size_t(m->len));
	m_pkthdr(top).len = int32_t(total);
	return top;
}

void
measure(benchmark::State &st, mbuf *m)
{
	schedules();
	const int cipher = int(st.range(0));
	for (auto _ : st)
		if (run(cipher, m) != 0)
			st.SkipWithError("processor refused");
	st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(PAYLOAD));
	m_freem(m);
}

void
Flat(benchmark::State &st)
{
	measure(st, packet({}));
}

void
Chain(benchmark::State &st)
{
	// Header and IV alone, then edges 3, 5 and 1 bytes into blocks.
	measure(st, packet({int(SKIP), 203, 421, 601, 0}));
}

// A packet's key schedule alone, built and cleared as ESP does for each
// packet: against Flat, what it adds to the packet's data.
void
Schedule(benchmark::State &st)
{
	uint8_t key[24];
	for (int i = 0; i < 24; i++)
		key[i] = uint8_t(i * 7 + 3);
	const int cipher = int(st.range(0));
	for (auto _ : st) {
		switch (cipher) {
		case 0: des_set_key(key, &des); break;
		case 1:
			for (int i = 0; i < 3; i++)
				des_set_key(key + 8 * i, &des3[i]);
			break;
		case 2: BF_set_key(&bf, key, 16); break;
		case 3: cast128_set_key(&cast, key, 16); break;
		default: set_rc5_expandkey(rc5, key, 16, RC5_ROUNDS); break;
		}
		benchmark::ClobberMemory();
	}
	st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(PAYLOAD));
}

// 0 DES, 1 3DES, 2 Blowfish, 3 CAST-128, 4 RC5.
BENCHMARK(Flat)->DenseRange(0, 4);
BENCHMARK(Chain)->DenseRange(0, 4);
BENCHMARK(Schedule)->DenseRange(0, 4);

} // namespace

BENCHMARK_MAIN();
