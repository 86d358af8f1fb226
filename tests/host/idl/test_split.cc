// Where the bytes lie must not change what a decode gives: a record read
// from one mbuf and the same bytes split across a chain at every offset, in
// small mbufs of odd sizes, behind a lead-in, or among empty mbufs give the
// same return value and the same record, blocks included, complete or cut
// short at every length.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "idl_test_util.h"
#include "idl/rnh_idl.h"
#include "idl/rt_idl.h"

using namespace kernel;
using namespace idltest;

namespace {

// The decoders' blocks come from one arena, in call order and prefilled,
// so two decodes compare byte for byte once pointers into their arenas are
// read as offsets.
struct arena {
	alignas(8) uint8_t mem[4096];
	uint32_t used = 0;
	uint32_t sizes[64];
	uint32_t calls = 0;

	static void *alloc(uint32_t size, void *cookie)
	{
		auto *a = static_cast<arena *>(cookie);
		if (a->calls == 64)
			return nullptr;
		a->sizes[a->calls++] = size;
		uint32_t at = (a->used + 7) & ~7u;
		if (size > sizeof a->mem - at)
			return nullptr;
		std::memset(a->mem + a->used, 0xa5, at + size - a->used);
		a->used = at + size;
		return a->mem + at;
	}

	// A 4-byte word as it compares: an offset when it points into the arena.
	uint64_t word(const uint8_t *p) const
	{
		uintptr_t v;
		std::memcpy(&v, p, sizeof v);
		if (v >= reinterpret_cast<uintptr_t>(mem) &&
		    v < reinterpret_cast<uintptr_t>(mem) + sizeof mem)
			return (uint64_t(1) << 32) | (v - reinterpret_cast<uintptr_t>(mem));
		return v;
	}
};

// The first byte at which two regions of two decodes differ, pointer
// words relocated; n when none does.
size_t
first_difference(const uint8_t *x, const arena &ax, const uint8_t *y, const arena &ay, size_t n)
{
	size_t i = 0;
	for (; i + sizeof(void *) <= n; i += sizeof(void *))
		if (ax.word(x + i) != ay.word(y + i))
			return i;
	for (; i < n; i++)
		if (x[i] != y[i])
			return i;
	return n;
}

struct outcome {
	int32_t rv;
	arena a;
	alignas(8) uint8_t rec[512];
	size_t size;
};

// Decodes through dec into a record of size n, the record first filled
// with a pattern so what the decode leaves is seen too.
using decoder = std::function<int32_t(void *, mbuf *, uint32_t, int32_t, idl_alloc_t, void *)>;

void
decode(outcome &o, const decoder &dec, size_t size, mbuf *m, uint32_t off, int32_t len)
{
	o.size = size;
	std::memset(o.rec, 0x5a, size);
	o.rv = dec(o.rec, m, off, len, arena::alloc, &o.a);
}

// How y differs from x; empty when it does not.
std::string
difference(const outcome &x, const outcome &y)
{
	if (x.rv != y.rv)
		return "returns " + std::to_string(y.rv) + ", not " + std::to_string(x.rv);
	if (x.a.calls != y.a.calls || x.a.used != y.a.used ||
	    std::memcmp(x.a.sizes, y.a.sizes, x.a.calls * sizeof x.a.sizes[0]) != 0)
		return "allocates otherwise";
	size_t at = first_difference(x.rec, x.a, y.rec, y.a, x.size);
	if (at != x.size)
		return "record differs at byte " + std::to_string(at);
	at = first_difference(x.a.mem, x.a, y.a.mem, y.a, x.a.used);
	if (at != x.a.used)
		return "blocks differ at byte " + std::to_string(at);
	return "";
}

// The chains under test come from one pool, refilled for each decode:
// hundreds of thousands of them are built.
mbuf pool[800];
size_t pool_used;

// A chain whose mbufs hold the given lengths in turn (0: an empty mbuf),
// then the rest in mbufs of at most per.
mbuf *
chain_of(const bytes &b, std::initializer_list<size_t> lens, size_t per = MLEN)
{
	pool_used = 0;
	mbuf *head = nullptr, **tail = &head;
	size_t at = 0;
	auto it = lens.begin();
	size_t piece = 0;	// what the current length still has to take
	do {
		if (piece == 0)
			piece = it != lens.end() ? *it++ : per;
		size_t k = piece < size_t(MLEN) ? piece : size_t(MLEN);
		piece -= k;
		if (k > b.size() - at)
			k = b.size() - at;
		if (pool_used == sizeof pool / sizeof pool[0])
			std::abort();
		mbuf *m = &pool[pool_used++];
		std::memset(m, 0, sizeof *m);
		m->data = m->M_dat.dat;
		if (k != 0)
			std::memcpy(m->data, b.data() + at, k);
		m->len = int32_t(k);
		at += k;
		*tail = m;
		tail = &m->next;
	} while (at < b.size() || piece != 0 || it != lens.end());
	return head;
}

// One mbuf over all the bytes, however many.
struct one_mbuf {
	bytes store;
	mbuf m{};

	explicit one_mbuf(const bytes &b) : store(b)
	{
		m.data = reinterpret_cast<caddr_t>(store.data());
		m.len = int32_t(store.size());
	}
};

// Splits of in against its decode from one mbuf (off 0 and behind a
// 3-byte lead-in): at every offset when every_split, always in small mbufs
// of odd sizes and among empty mbufs.
void
splits_agree(const decoder &dec, size_t size, const bytes &in, int32_t len, bool every_split,
    const std::string &what)
{
	outcome ref;
	one_mbuf flat(in);
	decode(ref, dec, size, &flat.m, 0, len);

	bytes led = cat({bytes{9, 9, 9}, in});
	one_mbuf behind(led);
	auto check = [&](mbuf *c, uint32_t off, const char *how, size_t k) {
		outcome x;
		decode(x, dec, size, c, off, len);
		std::string d = difference(ref, x);
		EXPECT_EQ(d, "") << what << ", " << how << " " << k;
	};
	check(&behind.m, 3, "behind a lead-in of", 3);
	for (size_t k = 0; k <= in.size(); k += every_split ? 1 : 17) {
		check(chain_of(in, {k}), 0, "split at", k);
		check(chain_of(in, {k, 0}), 0, "split with an empty mbuf at", k);
		check(chain_of(led, {k + 3}), 3, "behind a lead-in, split at", k);
	}
	for (size_t per : {1, 2, 3, 5, 7, 13, 31})
		check(chain_of(in, {}, per), 0, "in mbufs of", per);
	check(chain_of(in, {0, 0, 1, 0, 6}), 0, "among empty mbufs, from", 0);
}

// The whole encoding and every truncation of it, both bounded by a length
// over the whole bytes and by the chain itself.
template <typename R>
void
all_agree(const decoder &dec, const bytes &enc, const std::string &what)
{
	for (size_t n = 0; n <= enc.size(); n++) {
		bytes cut(enc.begin(), enc.begin() + n);
		std::string at = what + " cut to " + std::to_string(n);
		splits_agree(dec, sizeof(R), cut, int32_t(n), true, at);
		splits_agree(dec, sizeof(R), cut, -1, false, at + " (chain length)");
		splits_agree(dec, sizeof(R), enc, int32_t(n), false, at + " (length only)");
		if (::testing::Test::HasFailure())
			return;
	}
	// A length beyond the chain is cut short by the chain.
	splits_agree(dec, sizeof(R), enc, int32_t(enc.size() + 8), true, what + " beyond the chain");
}

template <auto Dec, typename R>
decoder
of()
{
	return [](void *rec, mbuf *m, uint32_t off, int32_t len, idl_alloc_t al, void *ck) {
		return Dec(static_cast<R *>(rec), m, off, len, al, ck);
	};
}

// rec's IDR encoding, through all of the above.
template <auto Dec, auto Enc, typename R>
void
encoding_agrees(const R &rec, const std::string &what)
{
	all_agree<R>(of<Dec, R>(), idr_bytes<Enc>(&rec), what);
}

uint8_t gw[8] = {0, 5, 0xdc, 0, 1, 2, 3, 4};
uint8_t addr[4] = {10, 1, 2, 0};
uint8_t odd5[5] = {1, 2, 3, 4, 5};
uint8_t tag3[3] = {7, 8, 9};

// A header with two info items: a counted array of records and bytes.
struct hdr_with_info {
	iftlv_type_id_idx_idl items[2] = {{1, 2, 3}, {4, 5, 6}};
	rts_msg_info tis{}, gen{};
	rts_msg_info *info[2] = {&tis, &gen};
	rts_hdr h{};

	hdr_with_info(uint8_t type, uint8_t version, uint16_t fixlen)
	{
		tis.rmi_kind = 104;
		tis.rmi_u.rmi_tis = {items, 2};
		gen.rmi_kind = 255;
		gen.rmi_u.rmi_generic = {odd5, 5, 0x77};
		h.rtm_version = version;
		h.rtm_type = type;
		h.rtm_op = 3;
		h.rtm_seq = 0x01020304;
		h.rtm_origin = 99;
		h.rtm_fixlen = fixlen;
		h.rtm_aux = 1;
		h.rtm_info = info;
		h.rtm_ninfo = 2;
	}
};

TEST(IdlSplit, HeaderWithInfoItems)
{
	hdr_with_info hi(2, 93, 164);
	encoding_agrees<idr_decode_rts_hdr_0, idr_encode_rts_hdr_0>(hi.h, "header");
	hi.h.rtm_ninfo = 0;
	encoding_agrees<idr_decode_rts_hdr_0, idr_encode_rts_hdr_0>(hi.h, "bare header");
}

TEST(IdlSplit, Route)
{
	hdr_with_info hi(2, 93, 164);
	rt_cos_uinfo_rewrites rw[2] = {{1, 0, 46}, {2, 1, 10}};
	ifl_idx list[3] = {{5}, {6}, {7}};
	rt_msg r{};
	r.rtm_hdr = hi.h;
	r.rtm_handle = 0xdeadbeef;
	r.rtm_table_idx = 3;
	r.rtm_af = 2;
	r.rtm_nh_type = 4;
	r.rtm_ifl = {11};
	r.rtm_nh_idx = {12};
	r.rtm_nh_ifl = {{17}};
	r.rtm_rt_flags = 0x8001;
	r.rtm_prefix = {24, addr, 4};
	r.rtm_nhinfo = odd5;
	r.rtm_nhinfo_len = 5;
	r.rtm_rt_aux3 = 9;
	r.rtm_gateway = gw;
	r.rtm_gateway_len = 8;
	r.rtm_ext_data = tag3;
	r.rtm_ext_data_len = 3;
	r.rtm_cos = {1, 5, 0, rw, 2};
	r.rtm_ifl_list = list;
	r.rtm_ifl_list_count = 3;
	r.rtm_nh_tag = tag3;
	r.rtm_nh_tag_len = 1;
	r.rtm_rt_aux4 = 0xabcdef;
	r.rtm_aux5 = 0x1234;
	encoding_agrees<idr_decode_rt_msg_0, idr_encode_rt_msg_0>(r, "route");

	// The benchmark's shape: a bare header, a host prefix, nothing else.
	rt_msg h{};
	h.rtm_hdr = hi.h;
	h.rtm_hdr.rtm_ninfo = 0;
	h.rtm_prefix = {32, addr, 4};
	encoding_agrees<idr_decode_rt_msg_0, idr_encode_rt_msg_0>(h, "host route");

	// And in its envelope, as requests and published messages travel.
	rts_msg env{2, &r};
	encoding_agrees<idr_decode_rts_msg_0, idr_encode_rts_msg_0>(env, "route message");
}

TEST(IdlSplit, NextHop)
{
	hdr_with_info hi(10, 96, 268);
	rnh_msg n{};
	n.rnhm_hdr = hi.h;
	n.rnhm_handle = 77;
	n.rnhm_nh_idx = {1000};
	n.rnhm_ifl_idx = {3};
	n.rnhm_family = 2;
	n.rnhm_type = 2;
	n.rnhm_gateway = gw;
	n.rnhm_gateway_len = 8;
	n.rnhm_rewrite = odd5;
	n.rnhm_rewrite_len = 5;
	n.rnhm_nh_info = tag3;
	n.rnhm_nh_info_len = 3;
	n.rnhm_table = 4;
	n.rnhm_sample_str = odd5;
	n.rnhm_sample_str_len = 2;
	for (int i = 0; i < 32; i++)
		n.rnhm_members[i].nhx_index = 100 + i;
	n.rnhm_member_count = 32;
	n.rnhm_child_ifl_idx = {8};
	n.rnhm_ack_index = 7;
	encoding_agrees<idr_decode_rnh_msg_0, idr_encode_rnh_msg_0>(n, "next hop");
}

} // namespace
