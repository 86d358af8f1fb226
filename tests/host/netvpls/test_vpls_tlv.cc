// The family TLVs the daemons send: each type's effect, the block walk,
// and the limits and status changes they drive.

#include <vector>

#include "learn_fixture.h"

#include "netvpls/vpls_tlv.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace vplstest {
namespace {

// A block of TLVs in host order, each padded to 4.
struct tlvs {
	std::vector<uint8_t> b;
	tlvs &add(uint16_t type, std::vector<uint8_t> value, int len_delta = 0)
	{
		uint16_t len = uint16_t(4 + value.size() + len_delta);
		size_t at = b.size();
		b.resize(at + 4);
		std::memcpy(&b[at], &type, 2);
		std::memcpy(&b[at + 2], &len, 2);
		b.insert(b.end(), value.begin(), value.end());
		while (b.size() % 4)
			b.push_back(0);
		return *this;
	}
	tlvs &u32(uint16_t type, uint32_t v) { return add(type, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
	tlvs &u16(uint16_t type, uint16_t v) { return add(type, {uint8_t(v), uint8_t(v >> 8)}); }
	tlvs &u8(uint16_t type, uint8_t v) { return add(type, {v}); }
	int apply(iff *f, bool *changed, uint8_t kind = 1)
	{
		vpls_tlv_block blk = {b.data(), uint16_t(b.size()), kind};
		return vpls_set_iff_tlv_info(f, &blk, changed);
	}
};

struct FamilyTlvs : ::testing::Test {
	instance in;
	learning_unit u{"ge-3/0/0", in.index()};
	bool changed = false;
	int apply(tlvs t) { changed = false; return t.apply(&u.fam, &changed); }
};

TEST_F(FamilyTlvs, EachTypeAndItsChecks)
{
	struct row {
		tlvs t;
		int error;
		bool changed;
	};
	std::vector<row> rows = {
		{tlvs().u32(IFTLV_VPLS_MAX_LEARN, 7), 0, true},
		{tlvs().u32(IFTLV_VPLS_MAX_LEARN, 7), 0, false},
		{tlvs().u16(IFTLV_VPLS_MAX_LEARN, 7), EINVAL, false},
		{tlvs().u16(IFTLV_VPLS_STATUS_DOWN, 2), EINVAL, false},
		{tlvs().u8(IFTLV_VPLS_STATUS_DOWN, 1), EINVAL, false},
		{tlvs().u8(IFTLV_VPLS_FLAG_0X80000000, 2), EINVAL, false},
		{tlvs().u8(IFTLV_VPLS_FLAG_0X80000000, 1), 0, true},
		{tlvs().u8(IFTLV_VPLS_FLAG_0X80000000, 1), 0, false},
		{tlvs().u8(IFTLV_VPLS_FLAG_0X40000000, 9), 0, true},
		{tlvs().u8(IFTLV_VPLS_FLAGS2_BIT0, 1), 0, true},
		{tlvs().u8(IFTLV_VPLS_FLAG_0X40, 1), 0, true},
		{tlvs().u8(IFTLV_VPLS_FLAG_0X40, 1), 0, false},
		{tlvs().add(IFTLV_VPLS_INTERFACE_NH, std::vector<uint8_t>(8)), 0, false},
		{tlvs().u8(IFTLV_VPLS_IGNORED, 1), 0, false},
		{tlvs().u8(IFTLV_VPLS_FLAGS2_BIT0, 0), 0, true},
	};
	for (size_t i = 0; i < rows.size(); i++) {
		EXPECT_EQ(apply(rows[i].t), rows[i].error) << "row " << i;
		EXPECT_EQ(changed, rows[i].changed) << "row " << i;
	}
	EXPECT_EQ(u.aux()->viff_max_learn, 7u);
	EXPECT_EQ(u.fam.iff_flags & 0xc0000040, 0xc0000040u);
	EXPECT_EQ(u.fam.iff_flags >> 32, 0u);
	EXPECT_EQ(u.aux()->viff_flag163, 0);
	EXPECT_EQ(u.aux()->viff_flag164, 1);
	// Flag 0x80000000 and the first 0x40 each count one flush.
	EXPECT_EQ(u.aux()->viff_flush_count, 2);
}

TEST_F(FamilyTlvs, BlockWalkSkipsUnknownTypesAndRefusesBadLengths)
{
	EXPECT_EQ(apply(tlvs().u32(IFTLV_VPLS_MAX_LEARN, 3).u8(999, 1).u8(IFTLV_VPLS_FLAG_0X40, 1)),
	    0);
	EXPECT_EQ(u.aux()->viff_max_learn, 3u);
	EXPECT_EQ(u.aux()->viff_flag164, 1);
	// Shorter than its header, longer than the block, a stray tail.
	EXPECT_EQ(apply(tlvs().add(IFTLV_VPLS_FLAG_0X40, {1}, -2)), EINVAL);
	EXPECT_EQ(apply(tlvs().add(IFTLV_VPLS_FLAG_0X40, {1}, 8)), EINVAL);
	tlvs tail = tlvs().u8(IFTLV_VPLS_FLAG_0X40, 0);
	tail.b.push_back(0);
	tail.b.push_back(0);
	EXPECT_EQ(apply(tail), EINVAL);
	bool c = false;
	EXPECT_EQ(tlvs().u8(IFTLV_VPLS_FLAG_0X40, 0).apply(&u.fam, &c, 2), EINVAL);
	EXPECT_EQ(vpls_set_iff_tlv_info(&u.fam, nullptr, &c), 0);
	iff inet = u.fam;
	inet.iff_af = 2;
	EXPECT_EQ(tlvs().u8(IFTLV_VPLS_FLAG_0X40, 0).apply(&inet, &c), EINVAL);
	vpls_unit bare("ge-3/0/9", in.index());
	EXPECT_EQ(tlvs().u8(IFTLV_VPLS_FLAG_0X40, 0).apply(&bare.fam, &c), ENOENT);
}

TEST_F(FamilyTlvs, FlushCountAddsOnTheMasterAndIsCopiedOnAReplica)
{
	EXPECT_EQ(apply(tlvs().u16(IFTLV_VPLS_FLUSH_COUNT, 3)), 0);
	EXPECT_EQ(apply(tlvs().u16(IFTLV_VPLS_FLUSH_COUNT, 3)), 0);
	EXPECT_EQ(u.aux()->viff_flush_count, 6);
	EXPECT_EQ(apply(tlvs().u16(IFTLV_VPLS_FLUSH_COUNT, 0)), 0);
	EXPECT_FALSE(changed);
	vlx_kernel_caps caps = {};
	vlx_kernel_caps *saved = vlx_cap_p;
	caps.is_state_replica = 1;
	vlx_cap_p = &caps;
	EXPECT_EQ(apply(tlvs().u16(IFTLV_VPLS_FLUSH_COUNT, 3)), 0);
	EXPECT_TRUE(changed);
	EXPECT_EQ(u.aux()->viff_flush_count, 3);
	EXPECT_EQ(apply(tlvs().u16(IFTLV_VPLS_FLUSH_COUNT, 3)), 0);
	EXPECT_FALSE(changed);
	vlx_cap_p = saved;
}

TEST_F(FamilyTlvs, ALowerLimitAgesTheOldestButKeepsStatics)
{
	rnh *nh = nullptr;
	ASSERT_EQ(u.fam.iff_proc->nh_request(&u.fam, 1, RNH_UNICAST, u.index(), nullptr, nullptr,
	    &nh), 0);
	mac s(100);
	rt *sr = rt_add(&in.t->vrtb_rtb, VPLS_MAC_PLEN, s.b, 0, VPLS_RT_STATIC_SMAC, u.index(),
	    VPLS_RTF_STATIC, nh, nullptr);
	ASSERT_NE(sr, nullptr);
	ASSERT_EQ(learn(u, s, sr), 0);
	for (uint32_t i = 1; i <= 4; i++)
		ASSERT_EQ(learn(u, mac(i)), 0);
	ASSERT_EQ(u.learnt(), 5u);
	EXPECT_EQ(apply(tlvs().u32(IFTLV_VPLS_MAX_LEARN, 2)), 0);
	EXPECT_EQ(u.learnt(), 2u);
	EXPECT_EQ(in.route(s.b), sr);
	EXPECT_EQ(in.route(mac(1).b), nullptr);
	EXPECT_NE(in.route(mac(4).b), nullptr);
	// Below the statics: the addresses go, the static stays, no error.
	EXPECT_EQ(apply(tlvs().u32(IFTLV_VPLS_MAX_LEARN, 1)), 0);
	EXPECT_EQ(u.aux()->viff_max_learn, 1u);
	EXPECT_EQ(in.route(s.b), sr);
}

TEST_F(FamilyTlvs, StatusDownForgetsWhatTheFamilyLearntAndUpRejoins)
{
	vpls_iff_aux_rtb_list_update(u.aux(), 1);
	for (uint32_t i = 1; i <= 3; i++)
		ASSERT_EQ(learn(u, mac(i)), 0);
	EXPECT_EQ(apply(tlvs().u16(IFTLV_VPLS_STATUS_DOWN, 1)), 0);
	EXPECT_TRUE(changed);
	EXPECT_EQ(u.learnt(), 0u);
	EXPECT_EQ(u.aux()->viff_status_down, 1);
	EXPECT_EQ(u.aux()->viff_flush_count, 1);
	EXPECT_EQ(in.t->vrtb_instance_list.head, nullptr);
	EXPECT_EQ(apply(tlvs().u16(IFTLV_VPLS_STATUS_DOWN, 0)), 0);
	EXPECT_EQ(in.t->vrtb_instance_list.head, u.aux());
	vpls_iff_aux_rtb_list_update(u.aux(), 3);
	// Only CE- and core-facing families go down; the block goes on.
	u.aux()->viff_ce_facing = 0;
	EXPECT_EQ(vpls_iff_set_status_down(&u.fam, u.aux(), 1), EOPNOTSUPP);
	EXPECT_EQ(apply(tlvs().u16(IFTLV_VPLS_STATUS_DOWN, 1).u32(IFTLV_VPLS_MAX_LEARN, 9)), 0);
	EXPECT_EQ(u.aux()->viff_status_down, 0);
	EXPECT_EQ(u.aux()->viff_max_learn, 9u);
	u.aux()->viff_ce_facing = 1;
}

} // namespace
} // namespace vplstest
