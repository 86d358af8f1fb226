// The STP index message (type 82) in both forms: what the TLV decoder
// keeps, skips and refuses, the nested interface instance, and the IDR
// form's fixed length.
#include <gtest/gtest.h>

#include "idl_round_trip.h"
#include "idl/stp_idl.h"

using namespace kernel;
using namespace idltest;

namespace {

int32_t
decode(const bytes &enc, stp_msg *out)
{
	mbuf *m = chain(enc);
	*out = {};
	map_stp_msg map;
	int32_t r = tlv_decode_stp_msg_0(out, &map, m, 0, uint32_t(enc.size()), nullptr, nullptr);
	drop(m);
	return r;
}

TEST(IdlStpMsg, SizesAndVersion)
{
	EXPECT_EQ(tlv_rtti_sizeof_stp_msg_0, 80u);
	EXPECT_EQ(idr_rtti_sizeof_stp_if_inst_0, 20u);
	EXPECT_EQ(rts_msg_version(82), 88);
	// Without info items the IDR form is the header's 28 bytes and 48.
	stp_msg m{};
	m.stm_hdr = msg_hdr(82, 88, 80);
	EXPECT_EQ(idr_encode_rts_hdr_0(&m.stm_hdr, nullptr, 0), 28);
	EXPECT_EQ(idr_encode_stp_msg_0(&m, nullptr, 0), 28 + 48);
	// The interface instance is always there, zero when the message has none.
	bytes enc = idr_bytes<idr_encode_stp_msg_0>(&m);
	ASSERT_EQ(enc.size(), 76u);
	EXPECT_EQ(bytes(enc.begin() + 28 + 28, enc.end()), bytes(20, 0));
}

TEST(IdlStpMsg, TlvDecodeCases)
{
	const bytes index7 = tlv(3, {7, 0}), index9 = tlv(3, {9, 0});
	stp_msg back;
	// The first STP index wins; an undefined tag 16 is skipped.
	ASSERT_GT(decode(cat({index7, tlv(16, {1, 2, 3, 4}), index9}), &back), 0);
	EXPECT_EQ(back.stm_index, 7);
	// A port state of length 0 is malformed; of length 4, its first byte.
	EXPECT_EQ(decode(tlv(5, {}), &back), -1);
	ASSERT_GT(decode(tlv(5, {2, 9, 9, 9}), &back), 0);
	EXPECT_EQ(back.stm_state, 2);
	// A 5-byte name inside the interface instance, zeros after it.
	bytes inst = cat({tlv(0, {'g', 'e', '-', '0', '/'}), tlv(1, {3}), tlv(2, {1})});
	ASSERT_GT(decode(tlv(15, inst), &back), 0);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(back.stm_if_inst.sii_name)), "ge-0/");
	for (int i = 5; i < 16; i++)
		EXPECT_EQ(back.stm_if_inst.sii_name[i], 0) << i;
	EXPECT_EQ(back.stm_if_inst.sii_instance, 3);
	EXPECT_EQ(back.stm_if_inst.sii_is_ifl, 1);
	// A nested field whose own TLV runs past it is malformed.
	bytes over = cat({tlv(0, {'g', 'e'}), words({1, 8})});
	EXPECT_EQ(decode(tlv(15, over), &back), -1);
}

TEST(IdlStpMsg, RoundTripsInBothForms)
{
	stp_msg m{};
	m.stm_hdr = msg_hdr(82, 88, 80);
	m.stm_index = 4094;
	m.stm_ifinst_len = 18;
	m.stm_state = 1;
	m.stm_action = 2;
	m.stm_epoch = 63;
	m.stm_block_complete = 1;
	m.stm_block_seq = 0xdeadbeef;
	memcpy(m.stm_if_inst.sii_name, "xe-1/2/3.100", 12);
	m.stm_if_inst.sii_instance = 255;
	bytes t = tlv_bytes<tlv_encode_stp_msg_0>(&m, nullptr);
	stp_msg back;
	ASSERT_EQ(decode(t, &back), int32_t(t.size()));
	EXPECT_EQ(back.stm_index, 4094);
	EXPECT_EQ(back.stm_block_seq, 0xdeadbeefu);
	EXPECT_EQ(memcmp(&back.stm_if_inst, &m.stm_if_inst, sizeof(m.stm_if_inst)), 0);
	bytes i = idr_bytes<idr_encode_stp_msg_0>(&m);
	mbuf *c = chain(i);
	stp_msg idr{};
	ASSERT_EQ(idr_decode_stp_msg_0(&idr, c, 0, uint32_t(i.size()), nullptr, nullptr),
	    int32_t(i.size()));
	EXPECT_EQ(idr.stm_epoch, 63);
	EXPECT_EQ(memcmp(&idr.stm_if_inst, &m.stm_if_inst, sizeof(m.stm_if_inst)), 0);
	// Cut before the end of the interface instance: malformed.
	EXPECT_EQ(idr_decode_stp_msg_0(&idr, c, 0, uint32_t(i.size() - 1), nullptr, nullptr), -1);
	drop(c);
}

} // namespace
