// Bulk device lists: flat buffers, big-endian words.
#include <gtest/gtest.h>

#include "idl_test_util.h"
#include "idl/bulk_idl.h"

using namespace kernel;
using namespace idltest;

namespace {

// Builds expected bytes with the most significant byte of each word first, the opposite of words()
// and put32(): be({5, 2}) gives 0 0 0 5 0 0 0 2.
bytes
be(std::initializer_list<uint32_t> w)
{
	bytes b;
	for (uint32_t v : w)
		for (int i = 3; i >= 0; i--)
			b.push_back(static_cast<uint8_t>(v >> (8 * i)));
	return b;
}

TEST(IdlBulk, EntryVectors)
{
	if_msg_ifd_mup_down e{5, 2};
	bytes idr(8), tlvb(24);
	EXPECT_EQ(idr_encode_if_msg_ifd_mup_down_0(&e, idr.data(), 8), 8);
	EXPECT_EQ(idr, be({5, 2}));
	EXPECT_EQ(tlv_encode_if_msg_ifd_mup_down_0(&e, nullptr, tlvb.data(), 24), 24);
	// Each field is a type word, a length word and the value, so two 4-byte fields take 2 * (8 +
	// 4) = 24 bytes.
	EXPECT_EQ(tlvb, be({0, 4, 5, 1, 4, 2}));
	if_msg_ifd_alarm_cmd a{};
	EXPECT_EQ(tlv_encode_if_msg_ifd_alarm_cmd_0(&a, nullptr, nullptr, 0), 64);
	EXPECT_EQ(idr_encode_if_msg_ifd_alarm_cmd_0(&a, nullptr, 0), 40);
	// Field 1 carries 3 bytes plus one of padding. The length may be shorter than the array: the
	// return of 12 counts the padding, and the elements not sent read as zero.
	bytes kinds = cat({be({1, 3}), {4, 5, 6, 0}});
	EXPECT_EQ(tlv_decode_if_msg_ifd_alarm_cmd_0(&a, nullptr, kinds.data(), kinds.size()), 12);
	EXPECT_EQ(0, memcmp(a.ialm_kinds, "\4\5\6\0\0\0\0", 7));
	// A length of 10 holds two whole words and 2 odd bytes. The decode still succeeds and consumes
	// 8 + 12 bytes, the value being padded to 12.
	bytes words10 = cat({be({2, 10, 7, 8}), {0, 0, 0, 0}});
	EXPECT_EQ(tlv_decode_if_msg_ifd_alarm_cmd_0(&a, nullptr, words10.data(), words10.size()), 20);
	EXPECT_EQ(a.ialm_values[0], 7u);
	EXPECT_EQ(a.ialm_values[1], 8u);
	EXPECT_EQ(a.ialm_values[2], 0u);
	// A scalar is stricter than the arrays above: 2 bytes for a 4-byte word fail the decode.
	bytes short_flags = cat({be({1, 2}), {0, 1, 0, 0}});
	EXPECT_EQ(tlv_decode_if_msg_ifd_mup_down_0(&e, nullptr, short_flags.data(), 12), -1);
}

TEST(IdlBulk, ListsInBothForms)
{
	if_msg_ifd_mup_down e[3] = {{1, 1}, {2, 2}, {3, 3}};
	if_msg_ifd_bulk_mup_down l{e, 3};
	// The IDR list is a count word and bare entries, 4 + 3 * 8 = 28. The TLV list has no count and
	// gives each entry its own 8-byte head, 3 * (8 + 24) = 96.
	EXPECT_EQ(idr_encode_if_msg_ifd_bulk_mup_down_0(&l, nullptr, 0), 28);
	EXPECT_EQ(tlv_encode_if_msg_ifd_bulk_mup_down_0(&l, nullptr, nullptr, 0), 96);
	if_msg_ifd_alarm_cmd al[3] = {};
	if_msg_ifd_bulk_alarm_cmd la{al, 3};
	EXPECT_EQ(idr_encode_if_msg_ifd_bulk_alarm_cmd_0(&la, nullptr, 0), 124);
	EXPECT_EQ(tlv_encode_if_msg_ifd_bulk_alarm_cmd_0(&la, nullptr, nullptr, 0), 216);

	bytes t(96, 0xee);
	// A short buffer still returns the full size. Its 40 bytes take the whole first entry (32) and
	// the head of the second (8), and byte 40 keeps its fill.
	EXPECT_EQ(tlv_encode_if_msg_ifd_bulk_mup_down_0(&l, nullptr, t.data(), 40), 96);
	EXPECT_EQ(bytes(t.begin(), t.begin() + 40), cat({be({0, 24, 0, 4, 1, 1, 4, 1}), be({0, 24})}));
	EXPECT_EQ(t[40], 0xee);
	// The decodes below read t, so it must be encoded again in full after the cut-off call.
	tlv_encode_if_msg_ifd_bulk_mup_down_0(&l, nullptr, t.data(), 96);

	for (bool with_map : {false, true}) {
		counting_alloc a;
		if_msg_ifd_bulk_mup_down back;
		uint8_t map[8];
		EXPECT_EQ(tlv_decode_if_msg_ifd_bulk_mup_down_0(&back, with_map ? map : nullptr, t.data(), 96,
		    counting_alloc::alloc, &a), 96);
		ASSERT_EQ(back.ibmud_count, 3u);
		EXPECT_EQ(back.ibmud_entries[2].imud_flags, 3u);
		// Release gets the same map choice as the decode it undoes.
		tlv_release_if_msg_ifd_bulk_mup_down_0(&back, with_map ? map : nullptr, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
	}
	// Truncated at every length: never a crash, always released whole.
	bytes idr(28);
	idr_encode_if_msg_ifd_bulk_mup_down_0(&l, idr.data(), 28);
	for (size_t n = 0; n < 28; n++) {
		counting_alloc a;
		if_msg_ifd_bulk_mup_down back;
		EXPECT_EQ(idr_decode_if_msg_ifd_bulk_mup_down_0(&back, idr.data(), n, counting_alloc::alloc, &a), -1);
		// Release also follows a failed decode, and back has no initialiser, so the decoder has to
		// leave it releasable on every path.
		idr_release_if_msg_ifd_bulk_mup_down_0(&back, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
	}
	for (size_t n = 0; n < 96; n++) {
		counting_alloc a;
		if_msg_ifd_bulk_mup_down back;
		uint8_t map[8];
		int32_t r = tlv_decode_if_msg_ifd_bulk_mup_down_0(&back, map, t.data(), n, counting_alloc::alloc, &a);
		// No fixed result is expected here: without a count, a cut at 32 bytes is exactly the
		// encoding of a one-entry list.
		EXPECT_LT(r, 96);
		tlv_release_if_msg_ifd_bulk_mup_down_0(&back, map, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
	}
}

TEST(IdlBulk, EmptyListsCountsAndRuns)
{
	if_msg_ifd_bulk_mup_down l{nullptr, 0}, back;
	// The 0xff fill shows that the encoder really writes the zero count word.
	bytes four(4, 0xff);
	EXPECT_EQ(tlv_encode_if_msg_ifd_bulk_mup_down_0(&l, nullptr, nullptr, 0), 0);
	EXPECT_EQ(idr_encode_if_msg_ifd_bulk_mup_down_0(&l, four.data(), 4), 4);
	EXPECT_EQ(four, bytes(4, 0));
	counting_alloc a;
	EXPECT_EQ(idr_decode_if_msg_ifd_bulk_mup_down_0(&back, four.data(), 4, counting_alloc::alloc, &a), 4);
	EXPECT_EQ(back.ibmud_entries, nullptr);
	EXPECT_EQ(tlv_decode_if_msg_ifd_bulk_mup_down_0(&back, nullptr, four.data(), 0, counting_alloc::alloc, &a), 0);
	// Count 4 with three entries; a count that cannot fit allocates nothing.
	for (uint32_t count : {4u, 0x20000000u, 0xffffffffu}) {
		// With 8-byte entries, 0x20000000 * 8 wraps to 0 in 32 bits, so a size check done in 32
		// bits would let that count through.
		bytes b = cat({be({count}), be({1, 1, 2, 2, 3, 3})});
		a = counting_alloc{};
		EXPECT_EQ(idr_decode_if_msg_ifd_bulk_mup_down_0(&back, b.data(), b.size(), counting_alloc::alloc, &a), -1);
		EXPECT_EQ(a.calls, 0);
	}
	// Two runs split by another type: -1 without a map, skipped with one.
	bytes entry = cat({be({0, 12}), be({0, 4, 9})});
	bytes runs = cat({entry, be({5, 0}), entry});
	a = counting_alloc{};
	EXPECT_EQ(tlv_decode_if_msg_ifd_bulk_mup_down_0(&back, nullptr, runs.data(), runs.size(), counting_alloc::alloc, &a), -1);
	tlv_release_if_msg_ifd_bulk_mup_down_0(&back, nullptr, counting_alloc::release, &a);
	uint8_t map[8];
	EXPECT_EQ(tlv_decode_if_msg_ifd_bulk_mup_down_0(&back, map, runs.data(), runs.size(), counting_alloc::alloc, &a),
	    (int32_t)runs.size());
	// The list holds the first run only; the second is passed over, not appended, though the
	// return covers all 48 bytes.
	EXPECT_EQ(back.ibmud_count, 1u);
	tlv_release_if_msg_ifd_bulk_mup_down_0(&back, map, counting_alloc::release, &a);
	// One counter spans the failed and the successful decode, so this balances both releases.
	EXPECT_EQ(a.live, 0);
}

} // namespace
