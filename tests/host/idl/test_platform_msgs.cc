// The firewall-filter, generic-configuration and CoS queue-statistics
// messages: their sizes in both forms, the values each decoder accepts or
// refuses, counts that would overflow the allocation, round trips of
// random records and every prefix of a message through the envelope.
#include <gtest/gtest.h>

#include <random>

#include "idl_round_trip.h"
#include "idl/cosfq_idl.h"
#include "idl/dfw_idl.h"
#include "idl/gencfg_idl.h"
#include "idl/peerrcv_idl.h"

using namespace kernel;
using namespace idltest;

namespace {

// Rounds a length up to the next multiple of 4, as both forms pad their byte strings: 0 stays 0, 1
// becomes 4, 4 stays 4 and 7 becomes 8.
uint32_t
r4(uint32_t n)
{
	return (n + 3) & ~3u;
}

// The header TLV of a record with no map: 8 and the header's own TLVs.
template <typename R>
uint32_t
hdr_tlv(const R &rec)
{
	return 8 + tlv_encode_rts_hdr_0(&rec.hdr, nullptr, nullptr, 0, 0);
}

template <typename R>
uint32_t
hdr_idr(const R &rec)
{
	return idr_encode_rts_hdr_0(&rec.hdr, nullptr, 0);
}

TEST(IdlPlatformMsgs, SizeConstants)
{
	EXPECT_EQ(tlv_rtti_sizeof_dfw_msg_0, 60u);
	EXPECT_EQ(idr_rtti_sizeof_dfw_msg_0, 60u);
	EXPECT_EQ(tlv_rtti_sizeof_map_dfw_msg_0, 16u);
	EXPECT_EQ(tlv_rtti_sizeof_gencfg_msg_0, 80u);
	EXPECT_EQ(tlv_rtti_sizeof_map_gencfg_msg_0, 20u);
	EXPECT_EQ(idr_rtti_sizeof_gencfg_depinfo_0, 20u);
	EXPECT_EQ(tlv_rtti_sizeof_map_gencfg_depinfo_0, 4u);
	EXPECT_EQ(idr_rtti_sizeof_rt_cos_fqstats_msg_0, 48u);
	EXPECT_EQ(tlv_rtti_sizeof_map_rt_cos_fqstats_msg_0, 20u);
	EXPECT_EQ(tlv_rtti_sizeof_cos_fqstats_0, 192u);
	EXPECT_EQ(tlv_rtti_sizeof_map_cos_fqstats_0, 4u);
	EXPECT_EQ(rts_msg_version(14), 89);
	EXPECT_EQ(rts_msg_version(33), 89);
	EXPECT_EQ(rts_msg_version(72), 91);
}

TEST(IdlPlatformMsgs, FilterPieceSizes)
{
	uint8_t prog[7] = {1, 2, 3, 4, 5, 6, 7};
	// The fixed 80 bytes already hold the 8-byte head of the program TLV, and the 24 of the IDR
	// form hold its count, so an empty program still costs those. Seven bytes add r4(7) = 8 to
	// either.
	for (uint32_t n : {0u, 1u, 4u, 7u}) {
		dfw_msg d{};
		d.hdr = msg_hdr(14, 89, 60);
		d.dfw_program = n ? prog : nullptr;
		d.dfw_program_len = n;
		EXPECT_EQ(uint32_t(tlv_encode_dfw_msg_0(&d, nullptr, nullptr, 0, 0)), hdr_tlv(d) + 80 + r4(n)) << n;
		EXPECT_EQ(uint32_t(idr_encode_dfw_msg_0(&d, nullptr, 0)), hdr_idr(d) + 24 + r4(n)) << n;
	}
}

TEST(IdlPlatformMsgs, EmptyPieceIsATlvOfLengthZero)
{
	dfw_msg d{};
	d.hdr = msg_hdr(14, 89, 60);
	d.dfw_total_len = 344;
	uint8_t map[16] = {};
	// The record's own bits start at byte 12, where bit n stands for type n + 1, so bit 6 is type
	// 7. The other bits stay clear, which keeps the header and the total length out of the
	// encoding although both are set.
	map[12] = 1 << 6;	// the program only
	bytes enc = tlv_bytes<tlv_encode_dfw_msg_0>(&d, map);
	EXPECT_EQ(enc, words({7, 0}));
	counting_alloc a;
	mbuf *m = chain(enc);
	dfw_msg back{};
	uint8_t bmap[16];
	EXPECT_EQ(tlv_decode_dfw_msg_0(&back, bmap, m, 0, enc.size(), counting_alloc::alloc, &a), 8);
	EXPECT_EQ(back.dfw_program, nullptr);
	EXPECT_EQ(back.dfw_program_len, 0u);
	EXPECT_EQ(a.calls, 0);
	// The presence bit is what tells an empty program from an absent one, since both leave a null
	// pointer and length 0.
	EXPECT_EQ(bmap[12], 1 << 6);
	drop(m);
}

// Fixed fields shorter than their least value are malformed; longer ones
// are taken from their first bytes.
TEST(IdlPlatformMsgs, ShortestValuesOfTheFixedFields)
{
	// A result of 12 is the 8-byte head plus the value padded to 4. The table shows one byte to be
	// enough for types 1 and 6, while type 5 needs two and three bytes are too few for type 2. len
	// must be at least 1, because the loop writes v[0].
	const struct {
		uint32_t type, len;
		int32_t want;
	} rows[] = {
		{6, 4, 12}, {6, 1, 12}, {5, 1, -1}, {5, 2, 12}, {2, 3, -1}, {3, 4, 12}, {1, 1, 12},
	};
	for (auto &row : rows) {
		bytes v(row.len, 0);
		v[0] = 0x5a;
		bytes enc = tlv(row.type, v);
		mbuf *m = chain(enc);
		dfw_msg back{};
		int32_t r = tlv_decode_dfw_msg_0(&back, nullptr, m, 0, enc.size(), nullptr, nullptr);
		EXPECT_EQ(r, row.want) << row.type << "/" << row.len;
		if (row.type == 6 && r > 0)
			EXPECT_EQ(back.dfw_whole_program, 0x5a);
		drop(m);
	}
	// relay_id of the queue statistics takes its first two bytes of four.
	bytes enc = tlv(4, {0x34, 0x12, 0x99, 0x99});
	mbuf *m = chain(enc);
	rt_cos_fqstats_msg q{};
	EXPECT_EQ(tlv_decode_rt_cos_fqstats_msg_0(&q, nullptr, m, 0, enc.size(), nullptr, nullptr), 12);
	EXPECT_EQ(q.relay_id, 0x1234);
	drop(m);
}

TEST(IdlPlatformMsgs, IdrPieceCutInsideTheProgram)
{
	uint8_t prog[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
	dfw_msg d{};
	d.hdr = msg_hdr(14, 89, 60);
	d.dfw_program = prog;
	d.dfw_program_len = 9;
	bytes enc = idr_bytes<idr_encode_dfw_msg_0>(&d);
	// Nine program bytes are padded to 12. One byte less cuts the fill, four less lose the ninth
	// program byte and eight less leave only four of them, and each must fail.
	for (size_t cut : {enc.size() - 1, enc.size() - 4, enc.size() - 8}) {
		counting_alloc a;
		mbuf *m = chain(enc);
		dfw_msg back{};
		EXPECT_EQ(idr_decode_dfw_msg_0(&back, m, 0, cut, counting_alloc::alloc, &a), -1) << cut;
		idr_release_dfw_msg_0(&back, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
		drop(m);
	}
}

TEST(IdlPlatformMsgs, ConfigurationSizes)
{
	// None of these lengths is a multiple of 4, so each size below includes fill: the blob's 5
	// becomes 8, the key's 3 becomes 4, and the dependency keys' 6 and 1 become 8 and 4.
	uint8_t blob[5] = {1, 2, 3, 4, 5}, key[3] = {7, 7, 7}, k1[6] = {1}, k2[1] = {2};
	gencfg_depinfo deps[2]{};
	deps[0].depkey = k1;
	deps[0].depkey_len = 6;
	deps[1].depkey = k2;
	deps[1].depkey_len = 1;
	gencfg_msg g{};
	g.hdr = msg_hdr(72, 91, 80);
	g.gencfg_blob = blob;
	g.gencfg_blob_len = 5;
	g.gencfg_key = key;
	g.gencfg_key_len = 3;
	// No dependencies: no type-11 TLV, but the IDR count 0.
	EXPECT_EQ(uint32_t(tlv_encode_gencfg_msg_0(&g, nullptr, nullptr, 0, 0)), hdr_tlv(g) + 112 + 8 + 4);
	EXPECT_EQ(uint32_t(idr_encode_gencfg_msg_0(&g, nullptr, 0)), hdr_idr(g) + 36 + 8 + 4);
	// Pointer and count are set together. In TLV form the two dependencies add 84 and 80 bytes,
	// each with its own type-11 head; in IDR form they add 24 and 20, since the count was already
	// there when it was 0.
	g.gencfg_deps = deps;
	g.gencfg_dep_count = 2;
	EXPECT_EQ(uint32_t(tlv_encode_gencfg_msg_0(&g, nullptr, nullptr, 0, 0)),
	    hdr_tlv(g) + 112 + 8 + 4 + (76 + 8) + (76 + 4));
	EXPECT_EQ(uint32_t(idr_encode_gencfg_msg_0(&g, nullptr, 0)),
	    hdr_idr(g) + 36 + 8 + 4 + (16 + 8) + (16 + 4));
	ROUND_TRIP(gencfg_msg, g);
}

// The dependency TLVs: a run ended by another type, a second run (skipped
// with a map, malformed without), a dependency shorter than its TLV.
TEST(IdlPlatformMsgs, DependencyRuns)
{
	bytes dep = tlv(11, cat({tlv(0, {1}), tlv(4, {1, 0, 0, 0})}));
	bytes blob = tlv(9, {0xaa});
	// Two type-11 TLVs of 32 bytes next to each other make one array of two elements; the type-9
	// TLV behind them ends the run.
	bytes msg = cat({dep, dep, blob});
	counting_alloc a;
	mbuf *m = chain(msg, 5);
	gencfg_msg g{};
	uint8_t map[20];
	EXPECT_EQ(tlv_decode_gencfg_msg_0(&g, map, m, 0, msg.size(), counting_alloc::alloc, &a),
	    int32_t(msg.size()));
	EXPECT_EQ(g.gencfg_dep_count, 2u);
	EXPECT_EQ(g.gencfg_deps[1].dep_ref, 1u);
	EXPECT_EQ(g.gencfg_blob_len, 1u);
	tlv_release_gencfg_msg_0(&g, map, counting_alloc::release, &a);
	EXPECT_EQ(a.live, 0);
	drop(m);

	bytes twice = cat({dep, blob, dep});
	// g, map and a serve both passes, so each result has to be released before the next decode
	// overwrites its pointers, also after the refusal. The release gets the map argument its
	// decode had.
	for (bool with_map : {true, false}) {
		m = chain(twice);
		int32_t r = tlv_decode_gencfg_msg_0(&g, with_map ? map : nullptr, m, 0, twice.size(),
		    counting_alloc::alloc, &a);
		EXPECT_EQ(r, with_map ? int32_t(twice.size()) : -1) << with_map;
		if (with_map)
			EXPECT_EQ(g.gencfg_dep_count, 1u);
		tlv_release_gencfg_msg_0(&g, with_map ? map : nullptr, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
		drop(m);
	}

	// The inner TLV takes 12 bytes but the outer head announces 16. The 4 left over cannot hold
	// another 8-byte head, and a dependency has to fill its TLV exactly, so the whole message is
	// refused.
	bytes inner = tlv(0, {1});
	bytes loose = cat({words({11, uint32_t(inner.size() + 4)}), inner, words({0})});
	m = chain(loose);
	EXPECT_EQ(tlv_decode_gencfg_msg_0(&g, nullptr, m, 0, loose.size(), counting_alloc::alloc, &a), -1);
	tlv_release_gencfg_msg_0(&g, nullptr, counting_alloc::release, &a);
	EXPECT_EQ(a.live, 0);
	drop(m);
}

// An IDR count whose blocks would overflow the allocation is refused
// before anything is allocated.
TEST(IdlPlatformMsgs, IdrCountsThatOverflowAreRefused)
{
	// In 32 bits 0x0ccccccd dependencies of 20 bytes multiply to just 4, and 0x01555556 blocks of
	// 192 bytes to 128; 0x80000000 gives 0 for both. A decoder that relied on such a product would
	// allocate too little and write past it.
	for (uint32_t n : {0xffffffffu, 0x0ccccccdu, 0x01555556u, 0x80000000u}) {
		gencfg_msg g{};
		g.hdr = msg_hdr(72, 91, 80);
		bytes enc = idr_bytes<idr_encode_gencfg_msg_0>(&g);
		memcpy(&enc[enc.size() - 4], &n, 4);	// the dependency count
		// With no dependencies the count is the last word of the encoding. The zero bytes added
		// here give the decoder something to read as elements, so the chain does not simply end at
		// the count.
		enc.resize(enc.size() + 64, 0);
		counting_alloc a;
		mbuf *m = chain(enc);
		gencfg_msg back{};
		EXPECT_EQ(idr_decode_gencfg_msg_0(&back, m, 0, enc.size(), counting_alloc::alloc, &a), -1) << n;
		idr_release_gencfg_msg_0(&back, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
		drop(m);

		rt_cos_fqstats_msg q{};
		q.hdr = msg_hdr(33, 89, 48);
		enc = idr_bytes<idr_encode_rt_cos_fqstats_msg_0>(&q);
		memcpy(&enc[enc.size() - 4], &n, 4);	// the block count
		enc.resize(enc.size() + 192, 0);
		m = chain(enc);
		rt_cos_fqstats_msg qb{};
		EXPECT_EQ(idr_decode_rt_cos_fqstats_msg_0(&qb, m, 0, enc.size(), counting_alloc::alloc, &a), -1) << n;
		idr_release_rt_cos_fqstats_msg_0(&qb, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
		drop(m);
	}
}

TEST(IdlPlatformMsgs, QueueStatisticsReplyAndRequest)
{
	cos_fqstats block{};
	// Counter i holds i in its upper and lower half, for example 0x1700000017 for 23, so a counter
	// cut to 32 bits would show.
	for (int i = 0; i < 24; i++)
		block.fq_counter[i] = 0x100000000ull * i + i;
	rt_cos_fqstats_msg q{};
	q.hdr = msg_hdr(33, 89, 48);
	q.fq_fpc_a = 1;
	q.fq_fpc_b = 2;
	q.fq_pfe = 3;
	q.relay_id = 0x77;
	q.cflags = 2;
	EXPECT_EQ(uint32_t(tlv_encode_rt_cos_fqstats_msg_0(&q, nullptr, nullptr, 0, 0)), hdr_tlv(q) + 60);
	EXPECT_EQ(uint32_t(idr_encode_rt_cos_fqstats_msg_0(&q, nullptr, 0)), hdr_idr(q) + 12);
	q.fq_stats = &block;
	q.fq_stats_count = 1;
	// A request without a block has no block TLV at all. One block adds 392 bytes: its own 8-byte
	// head and 24 counters of 8 + 8. In IDR form it adds the bare 192 bytes, as the count is
	// already among the 12.
	EXPECT_EQ(uint32_t(tlv_encode_rt_cos_fqstats_msg_0(&q, nullptr, nullptr, 0, 0)), hdr_tlv(q) + 60 + 392);
	bytes idr = idr_bytes<idr_encode_rt_cos_fqstats_msg_0>(&q);
	ASSERT_EQ(idr.size(), hdr_idr(q) + 12 + 192);
	uint64_t c23;
	memcpy(&c23, &idr[hdr_idr(q) + 12 + 8 * 23], 8);
	EXPECT_EQ(c23, block.fq_counter[23]);
	ROUND_TRIP(rt_cos_fqstats_msg, q);
}

TEST(IdlPlatformMsgs, ABlockMapOfOneCounter)
{
	cos_fqstats block{};
	for (int i = 0; i < 24; i++)
		block.fq_counter[i] = i + 1;
	// This record has no header in front, so the bit number is the TLV type itself: bit 23 is the
	// last counter, 8 bytes of head and 8 of value.
	uint32_t only23 = 1u << 23;
	bytes enc = tlv_bytes<tlv_encode_cos_fqstats_0>(&block, &only23);
	ASSERT_EQ(enc.size(), 16u);
	mbuf *m = chain(enc);
	cos_fqstats back{};
	uint32_t map;
	EXPECT_EQ(tlv_decode_cos_fqstats_0(&back, &map, m, 0, enc.size(), nullptr, nullptr), 16);
	EXPECT_EQ(map, only23);
	for (int i = 0; i < 23; i++)
		EXPECT_EQ(back.fq_counter[i], 0u) << i;
	EXPECT_EQ(back.fq_counter[23], 24u);
	drop(m);
	bytes short_counter = cat({words({5, 4}), words({9})});
	m = chain(short_counter);
	EXPECT_EQ(tlv_decode_cos_fqstats_0(&back, nullptr, m, 0, short_counter.size(), nullptr, nullptr), -1);
	drop(m);
}

// Encodes a record with IE, then decodes each proper prefix with ID, the empty one included, and
// releases with IR. Chain and length are cut to the same n, so the decoder has to notice the
// shortage by itself, and whatever it had allocated by then must be freed by the release.
template <typename R, auto IE, auto ID, auto IR>
void
idr_prefixes_fail(const R &rec)
{
	bytes enc = idr_bytes<IE>(&rec);
	for (size_t n = 0; n < enc.size(); n++) {
		bytes cut(enc.begin(), enc.begin() + n);
		counting_alloc a;
		mbuf *m = chain(cut, 3);
		R back{};
		EXPECT_EQ(ID(&back, m, 0, int32_t(n), counting_alloc::alloc, &a), -1) << n;
		IR(&back, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
		drop(m);
	}
}

// Random records of each member round-trip through the envelope in both
// forms, and no proper prefix of either encoding decodes: the member
// decoders fail (-1) and the envelope finds the message incomplete (0),
// reading nothing past the bytes they were given.
TEST(IdlPlatformMsgs, RandomMessagesAndEveryPrefix)
{
	std::mt19937 rng(80);
	auto any = [&](uint32_t n) { return uint32_t(rng() % n); };
	// store owns the bytes the records point to. Growing it moves the inner vectors but not their
	// buffers, so pointers given out earlier stay valid until the test ends.
	std::vector<std::vector<uint8_t>> store;
	auto some = [&](uint32_t n) {
		store.emplace_back(n);
		for (auto &b : store.back())
			b = uint8_t(rng());
		return n ? store.back().data() : nullptr;
	};
	for (int round = 0; round < 12; round++) {
		dfw_msg d{};
		d.hdr = msg_hdr(14, 89, 60);
		d.dfw_af = uint8_t(rng());
		d.dfw_total_len = rng();
		d.dfw_offset = rng();
		d.dfw_filter_index = uint16_t(rng());
		d.dfw_whole_program = uint8_t(rng());
		d.dfw_program_len = any(40);
		d.dfw_program = some(d.dfw_program_len);
		gencfg_depinfo deps[3]{};
		gencfg_msg g{};
		g.hdr = msg_hdr(72, 91, 80);
		g.gencfg_major_type = uint16_t(rng());
		g.gencfg_flags = rng();
		g.gencfg_blob_len = any(30);
		g.gencfg_blob = some(g.gencfg_blob_len);
		g.gencfg_key_len = any(9);
		g.gencfg_key = some(g.gencfg_key_len);
		// any(4) gives 0 to 3, which fits deps[3], as any(3) further down fits blocks[2]. All
		// three dependencies are filled in whatever the count; the pointer is null when the count
		// is 0.
		g.gencfg_dep_count = any(4);
		g.gencfg_deps = g.gencfg_dep_count ? deps : nullptr;
		for (auto &dp : deps) {
			dp.dep_flags = uint8_t(rng());
			dp.dep_major_type = uint16_t(rng());
			dp.dep_ref = rng();
			dp.depkey_len = any(6);
			dp.depkey = some(dp.depkey_len);
		}
		cos_fqstats blocks[2]{};
		for (auto &b : blocks)
			for (auto &c : b.fq_counter)
				c = (uint64_t(rng()) << 32) | rng();
		rt_cos_fqstats_msg q{};
		q.hdr = msg_hdr(33, 89, 48);
		q.fq_fpc_a = uint8_t(rng());
		q.cflags = uint16_t(rng());
		q.fq_stats_count = any(3);
		q.fq_stats = q.fq_stats_count ? blocks : nullptr;

		// Each member's IDR decoder, given any shorter length, fails.
		idr_prefixes_fail<dfw_msg, idr_encode_dfw_msg_0, idr_decode_dfw_msg_0, idr_release_dfw_msg_0>(d);
		idr_prefixes_fail<gencfg_msg, idr_encode_gencfg_msg_0, idr_decode_gencfg_msg_0,
		    idr_release_gencfg_msg_0>(g);
		idr_prefixes_fail<rt_cos_fqstats_msg, idr_encode_rt_cos_fqstats_msg_0,
		    idr_decode_rt_cos_fqstats_msg_0, idr_release_rt_cos_fqstats_msg_0>(q);

		const rts_msg msgs[] = {{14, &d}, {72, &g}, {33, &q}};
		for (const rts_msg &msg : msgs) {
			bytes forms[2] = {idr_bytes<idr_encode_rts_msg_0>(&msg),
			    tlv_bytes<tlv_encode_rts_msg_0>(&msg, nullptr)};
			for (int form = 0; form < 2; form++) {
				const bytes &enc = forms[form];
				for (size_t n = 0; n <= enc.size(); n++) {
					bytes cut(enc.begin(), enc.begin() + n);
					counting_alloc a;
					mbuf *m = chain(cut, 1 + any(9));
					rts_msg back{};
					void *slot = nullptr;
					int32_t r = form
					    ? tlv_decode_rts_msg_0(&back, &slot, m, 0, -1, counting_alloc::alloc, &a)
					    : idr_decode_rts_msg_0(&back, m, 0, -1, counting_alloc::alloc, &a);
					if (n == enc.size()) {
						ASSERT_EQ(r, int32_t(n)) << msg.rmsg_type << " form " << form;
						// Encoding the decoded record again compares its contents as bytes, with
						// no need to follow the pointers of each record type.
						bytes again = form ? tlv_bytes<tlv_encode_rts_msg_0>(&back, nullptr)
						    : idr_bytes<idr_encode_rts_msg_0>(&back);
						EXPECT_EQ(again, enc) << msg.rmsg_type << " form " << form;
					} else {
						// An envelope whose body is not all there is
						// incomplete, whatever the member holds.
						EXPECT_EQ(r, 0) << msg.rmsg_type << " form " << form << " at " << n;
					}
					tlv_release_rts_msg_0(&back, form ? &slot : nullptr, counting_alloc::release, &a);
					EXPECT_EQ(a.live, 0);
					drop(m);
				}
			}
		}
	}
}

// A peer's receive information: sizes of both forms, the 33 rows as one
// run of type-2 TLVs, short mode tables taken as far as they go.
TEST(IdlPlatformMsgs, PeerReceiveInformation)
{
	EXPECT_EQ(tlv_rtti_sizeof_pfe_peer_ipc_stype_arr_0, 41u);
	EXPECT_EQ(idr_rtti_sizeof_pfe_peer_rcv_info_0, 1544u);
	EXPECT_EQ(tlv_rtti_sizeof_map_pfe_peer_rcv_info_0, 140u);
	pfe_peer_rcv_info ri{};
	ri.rcv_ifstate_mask = 0x00000fff0000f00full;
	ri.rcv_slot_mask = 0x80000001u;
	for (int t = 0; t < 33; t++)
		for (int s = 0; s < 41; s++)
			ri.rcv_ipc_stypes[t].stype_mode[s] = uint8_t((t + s) % 5);
	for (int s = 0; s < 176; s++)
		ri.rcv_if_stypes[s] = uint8_t(s % 5);
	// The TLV size is 16 for the 64-bit mask, 12 for the slot mask, 33 rows of 60 (two nested
	// heads and 41 bytes padded to 44) and 184 for the interface table. The IDR size is 12 for the
	// masks, 33 rows of 44 and 176.
	EXPECT_EQ(tlv_encode_pfe_peer_rcv_info_0(&ri, nullptr, nullptr, 0, 0), 2192);
	EXPECT_EQ(idr_encode_pfe_peer_rcv_info_0(&ri, nullptr, 0), 1640);
	bytes idr = idr_bytes<idr_encode_pfe_peer_rcv_info_0>(&ri);
	EXPECT_EQ(idr[12 + 44 * 2 + 3], ri.rcv_ipc_stypes[2].stype_mode[3]);
	EXPECT_EQ(idr[12 + 44 * 2 + 41], 0);
	EXPECT_EQ(idr[1464 + 7], ri.rcv_if_stypes[7]);
	ROUND_TRIP(pfe_peer_rcv_info, ri);

	// 32 rows are not a run of 33.
	bytes row = tlv(2, tlv(0, bytes(41, 1)));
	bytes rows;
	for (int t = 0; t < 32; t++)
		rows.insert(rows.end(), row.begin(), row.end());
	for (int n : {32, 33}) {
		bytes enc = rows;
		if (n == 33)
			enc.insert(enc.end(), row.begin(), row.end());
		mbuf *m = chain(enc, 9);
		pfe_peer_rcv_info back;
		uint8_t map[140];
		int32_t r = tlv_decode_pfe_peer_rcv_info_0(&back, map, m, 0, enc.size(), nullptr, nullptr);
		EXPECT_EQ(r, n == 33 ? int32_t(enc.size()) : -1) << n;
		drop(m);
	}

	// Short mode tables: the rest stays 0; short masks are malformed.
	bytes enc = cat({tlv(3, {4, 4}), tlv(1, {1, 2, 3, 4})});
	mbuf *m = chain(enc);
	pfe_peer_rcv_info back;
	EXPECT_EQ(tlv_decode_pfe_peer_rcv_info_0(&back, nullptr, m, 0, enc.size(), nullptr, nullptr),
	    int32_t(enc.size()));
	EXPECT_EQ(back.rcv_if_stypes[1], 4);
	EXPECT_EQ(back.rcv_if_stypes[2], 0);
	EXPECT_EQ(back.rcv_slot_mask, 0x04030201u);
	drop(m);
	for (bytes bad : {tlv(0, {1, 2, 3, 4}), tlv(1, {1, 2})}) {
		m = chain(bad);
		EXPECT_EQ(tlv_decode_pfe_peer_rcv_info_0(&back, nullptr, m, 0, bad.size(), nullptr, nullptr), -1);
		drop(m);
	}
}

} // namespace
