// Encode and decode of a next-hop, an interface-device and a route message
// in both forms: messages and bytes per second.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "idl/ifdev_idl.h"
#include "idl/rnh_idl.h"
#include "idl/rt_idl.h"

using namespace kernel;

namespace {

void *b_alloc(uint32_t n, void *) { return std::malloc(n ? n : 1); }
void b_free(void *p, void *) { std::free(p); }

uint8_t name[] = "ge-0/0/1", media[92], gw[8] = {8, 2, 0, 0, 10, 0, 0, 1}, pfx[4] = {10, 1, 2, 0};

struct msgs {
	rnh_msg nh{};
	ifdev_msg ifd{};
	rt_msg rt{};
	rts_msg env[3];
	msgs()
	{
		nh.rnhm_hdr.rtm_type = 10;
		nh.rnhm_type = 2;
		nh.rnhm_gateway = gw;
		nh.rnhm_gateway_len = 8;
		for (int i = 0; i < 32; i++)
			nh.rnhm_members[i].nhx_index = i;
		ifd.ifdm_hdr.rtm_type = 5;
		ifd.ifdm_name = name;
		ifd.ifdm_name_len = sizeof name;
		ifd.ifdm_media = media;
		ifd.ifdm_media_len = 92;
		rt.rtm_hdr.rtm_type = 2;
		rt.rtm_prefix = {24, pfx, 4};
		rt.rtm_gateway = gw;
		rt.rtm_gateway_len = 8;
		env[0] = {10, &nh};
		env[1] = {5, &ifd};
		env[2] = {2, &rt};
	}
} m;

mbuf *
storage(size_t n)
{
	mbuf *head = nullptr, **tail = &head;
	do {
		auto *x = static_cast<mbuf *>(std::calloc(1, sizeof(mbuf)));
		x->data = x->M_dat.dat;
		*tail = x;
		tail = &x->next;
		n = n > MLEN ? n - MLEN : 0;
	} while (n);
	return head;
}

void
reset(mbuf *c)
{
	for (; c; c = c->next)
		c->len = 0;
}

void
TlvEncode(benchmark::State &st)
{
	const rts_msg *e = &m.env[st.range(0)];
	int32_t n = tlv_encode_rts_msg_0(e, nullptr, nullptr, 0, 0);
	mbuf *c = storage(n);
	for (auto _ : st) {
		reset(c);
		int32_t s = tlv_encode_rts_msg_0(e, nullptr, nullptr, 0, 0);
		benchmark::DoNotOptimize(tlv_encode_rts_msg_0(e, nullptr, c, 0, s));
	}
	st.SetItemsProcessed(st.iterations());
	st.SetBytesProcessed(st.iterations() * n);
}

void
IdrEncode(benchmark::State &st)
{
	const rts_msg *e = &m.env[st.range(0)];
	int32_t n = idr_encode_rts_msg_0(e, nullptr, 0);
	std::vector<uint8_t> buf(n);
	for (auto _ : st) {
		int32_t s = idr_encode_rts_msg_0(e, nullptr, 0);
		benchmark::DoNotOptimize(idr_encode_rts_msg_0(e, buf.data(), s));
	}
	st.SetItemsProcessed(st.iterations());
	st.SetBytesProcessed(st.iterations() * n);
}

mbuf *
encoded(const rts_msg *e, bool tlv, int32_t &n)
{
	if (tlv) {
		n = tlv_encode_rts_msg_0(e, nullptr, nullptr, 0, 0);
		mbuf *c = storage(n);
		tlv_encode_rts_msg_0(e, nullptr, c, 0, n);
		return c;
	}
	n = idr_encode_rts_msg_0(e, nullptr, 0);
	std::vector<uint8_t> buf(n);
	idr_encode_rts_msg_0(e, buf.data(), n);
	mbuf *c = storage(n);
	size_t at = 0;
	for (mbuf *x = c; x; x = x->next) {
		size_t k = n - at < MLEN ? n - at : MLEN;
		std::memcpy(x->data, buf.data() + at, k);
		x->len = k;
		at += k;
	}
	return c;
}

void
TlvDecode(benchmark::State &st)
{
	int32_t n;
	mbuf *c = encoded(&m.env[st.range(0)], true, n);
	for (auto _ : st) {
		rts_msg back;
		void *slot = nullptr;
		benchmark::DoNotOptimize(tlv_decode_rts_msg_0(&back, &slot, c, 0, n, b_alloc, nullptr));
		tlv_release_rts_msg_0(&back, &slot, b_free, nullptr);
	}
	st.SetItemsProcessed(st.iterations());
	st.SetBytesProcessed(st.iterations() * n);
}

void
IdrDecode(benchmark::State &st)
{
	int32_t n;
	mbuf *c = encoded(&m.env[st.range(0)], false, n);
	for (auto _ : st) {
		rts_msg back;
		benchmark::DoNotOptimize(idr_decode_rts_msg_0(&back, c, 0, n, b_alloc, nullptr));
		idr_release_rts_msg_0(&back, b_free, nullptr);
	}
	st.SetItemsProcessed(st.iterations());
	st.SetBytesProcessed(st.iterations() * n);
}

// Argument: 0 next hop, 1 interface device, 2 route.
BENCHMARK(TlvEncode)->DenseRange(0, 2);
BENCHMARK(IdrEncode)->DenseRange(0, 2);
BENCHMARK(TlvDecode)->DenseRange(0, 2);
BENCHMARK(IdrDecode)->DenseRange(0, 2);

} // namespace

BENCHMARK_MAIN();
