// The table entries the daemons send with a VPLS table, and what a family
// reads back: its TLVs, attributes and statistics words.

#include <vector>

#include "learn_fixture.h"

#include "net/if_gen.h"
#include "netvpls/vpls_rtb_tlv.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_token.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace vplstest {
namespace {

vpls_rtb_tlv
entry(uint32_t type, uint32_t value)
{
	vpls_rtb_tlv e = {};
	e.type = type;
	std::memcpy(e.value, &value, 4);
	return e;
}

uint32_t
value_of(const vpls_rtb_tlv &e)
{
	uint32_t v;
	std::memcpy(&v, e.value, 4);
	return v;
}

// Runs the body as a replicated engine would.
template <typename F>
void
as_replica(F body)
{
	vlx_kernel_caps caps = vlx_cap_p != nullptr ? *vlx_cap_p : vlx_kernel_caps{};
	vlx_kernel_caps *saved = vlx_cap_p;
	caps.is_state_replica = 1;
	vlx_cap_p = &caps;
	body();
	vlx_cap_p = saved;
}

struct TableTlvs : ::testing::Test {
	instance in;
	rtb *t() { return &in.t->vrtb_rtb; }
	int apply(std::vector<vpls_rtb_tlv> v)
	{
		return vpls_tlv_info(1, t(), v.data(), int(v.size()));
	}
	std::vector<vpls_rtb_tlv> read()
	{
		std::vector<vpls_rtb_tlv> v(VPLS_RTB_TLV_COUNT);
		EXPECT_EQ(vpls_tlv_info(255, t(), v.data(), 0), VPLS_RTB_TLV_COUNT);
		return v;
	}
};

TEST_F(TableTlvs, EachTypeAppliedAndReadBack)
{
	struct row {
		uint32_t type, value;
		uint16_t flag;		// table flag the entry sets, 0 for none
		uint32_t read;		// the value read back
	};
	const row rows[] = {
		{1, 77, 0, 77},
		{3, 0xdeadbeef, 0, 0xdeadbeef},
		{5, 1, 0x200, 1},
		{6, 4, 0x40, 4},
		{7, 9, 0x80, 1},
		{8, 3, 0x100, 1},
	};
	for (const row &r : rows) {
		EXPECT_EQ(apply({entry(r.type, r.value)}), 1) << r.type;
		if (r.flag != 0)
			EXPECT_TRUE(t()->rtb_options & r.flag) << r.type;
		EXPECT_EQ(value_of(read()[r.type - 1]), r.read) << r.type;
		EXPECT_EQ(read()[r.type - 1].type, r.type);
	}
	// Zero clears each flag again.
	for (uint32_t type : {5u, 6u, 7u, 8u})
		EXPECT_EQ(apply({entry(type, 0)}), 1);
	EXPECT_EQ(t()->rtb_options & 0x3c0, 0);
	EXPECT_EQ(in.aux()->vra_flag5, 0);
	EXPECT_EQ(in.aux()->vra_flag6, 0);
}

TEST_F(TableTlvs, BridgeTagAndUnknownTypes)
{
	vpls_rtb_tlv tag = {};
	tag.type = 2;
	for (int i = 0; i < 8; i++)
		tag.value[i] = uint8_t(0x10 + i);
	// The unknown type between known ones is skipped, the others applied.
	EXPECT_EQ(apply({entry(1, 12), entry(99, 5), tag}), 3);
	EXPECT_EQ(std::memcmp(in.t->vrtb_bridge_vtag, tag.value, 8), 0);
	EXPECT_EQ(in.aux()->vra_max_learnt, 12);
	EXPECT_EQ(std::memcmp(read()[1].value, tag.value, 8), 0);
}

TEST_F(TableTlvs, FlushCountsOnMasterAndReplica)
{
	// Master: the count adds up; flag 6 counts its first setting only,
	// flag 7 each change.
	EXPECT_EQ(apply({entry(4, 3), entry(4, 3)}), 2);
	EXPECT_EQ(in.aux()->vra_flush_count, 6);
	EXPECT_EQ(apply({entry(6, 1), entry(6, 2), entry(7, 1), entry(7, 1), entry(7, 0)}), 5);
	EXPECT_EQ(in.aux()->vra_flush_count, 9);
	// Replica: the master's count is taken as it is, flags count nothing.
	as_replica([&] {
		EXPECT_EQ(apply({entry(4, 3), entry(6, 0), entry(6, 1), entry(7, 1)}), 4);
	});
	EXPECT_EQ(in.aux()->vra_flush_count, 3);
}

TEST_F(TableTlvs, LowerLimitAgesOutTheExcess)
{
	learning_unit u{"ge-3/0/1", in.index()};
	for (uint32_t i = 1; i <= 6; i++)
		ASSERT_EQ(learn(u, mac(i)), 0);
	ASSERT_EQ(in.aux()->vra_num_learnt, 6);
	EXPECT_EQ(apply({entry(1, 4)}), 1);
	EXPECT_EQ(in.aux()->vra_num_learnt, 4);
	EXPECT_EQ(u.learnt(), 4u);
	// A replica leaves what it learnt to its master.
	as_replica([&] { EXPECT_EQ(apply({entry(1, 1)}), 1); });
	EXPECT_EQ(in.aux()->vra_num_learnt, 4);
}

TEST_F(TableTlvs, RefusedTablesAndOps)
{
	EXPECT_EQ(vpls_tlv_info(0, t(), nullptr, 0), 0);
	EXPECT_EQ(vpls_tlv_info(2, t(), nullptr, 0), -1);
	EXPECT_EQ(apply({}), 0);
	EXPECT_EQ(vpls_get_tlv_info(t(), nullptr), VPLS_RTB_TLV_COUNT);
	rtb other = {};
	other.rtb_af = 2;
	vpls_rtb_tlv e = entry(1, 1);
	EXPECT_EQ(vpls_set_tlv_info(&other, &e, 1), 0);
	EXPECT_EQ(vpls_get_tlv_info(&other, nullptr), -1);
	// A VPLS table without aux.
	rtb bare = {};
	bare.rtb_af = VPLS_AF;
	bare.rtb_index = 0xfff0;
	EXPECT_EQ(vpls_set_tlv_info(&bare, &e, 1), 0);
	EXPECT_EQ(vpls_get_tlv_info(&bare, nullptr), 0);
}

struct FamilyRead : ::testing::Test {
	instance in;
	learning_unit u{"ge-3/0/2", in.index()};
};

TEST_F(FamilyRead, TlvsCountedThenWritten)
{
	u.aux()->viff_max_learn = 9;
	u.aux()->viff_flush_count = 4;
	u.aux()->viff_flag164 = 1;
	u.fam.iff_flags |= VPLS_IFF_FLAG_0X80000000;
	// No interface next hop: eight TLVs, type 190 left out.
	uint32_t need = vpls_iff_get_tlvs(&u.fam, nullptr, 0, nullptr, nullptr);
	EXPECT_EQ(need, 8u * 4 + 4 + 4 * 7);
	std::vector<uint8_t> buf(2 + need, 0xee);
	if_info blk = {buf.data(), 0, IFINFO_EMPTY};
	EXPECT_EQ(vpls_iff_get_tlvs(&u.fam, &blk, 2, nullptr, nullptr), need);
	EXPECT_EQ(blk.state, IFINFO_TLVS);
	EXPECT_EQ(blk.len, 2 + need);
	// Walk them back: types in their order and the values stored.
	std::vector<uint16_t> types;
	for (size_t at = 2; at < buf.size();) {
		uint16_t type, len;
		std::memcpy(&type, &buf[at], 2);
		std::memcpy(&len, &buf[at + 2], 2);
		types.push_back(type);
		if (type == IFTLV_VPLS_MAX_LEARN) {	// the value follows the 4-byte head
			uint32_t v;
			std::memcpy(&v, &buf[at + offsetof(vpls_rtb_tlv, value)], 4);
			EXPECT_EQ(v, 9u);
		}
		if (type == IFTLV_VPLS_FLAG_0X80000000 || type == IFTLV_VPLS_FLAG_0X40)
			EXPECT_EQ(buf[at + 4], 1);
		if (type == IFTLV_VPLS_FLAG_0X40000000)
			EXPECT_EQ(buf[at + 4], 0);
		at += 4 + ((len - 4 + 3) & ~3);
	}
	EXPECT_EQ(types, (std::vector<uint16_t>{161, 162, 165, 166, 193, 194, 163, 164}));
}

TEST_F(FamilyRead, AttributesAndStatistics)
{
	vpls_iff_attr attrs[VPLS_IFF_ATTR_MAX];
	int n = -1;
	(void)vpls_iff_get_tlvs(&u.fam, nullptr, 0, attrs, &n);
	EXPECT_EQ(n, 0);
	u.fam.iff_flags |= VPLS_IFF_TOKEN;
	u.aux()->viff_token = 321;
	(void)vpls_iff_get_tlvs(&u.fam, nullptr, 0, attrs, &n);
	ASSERT_EQ(n, 1);
	EXPECT_EQ(attrs[0].kind, VPLS_ATTR_KIND);
	EXPECT_EQ(attrs[0].id, VPLS_ATTR_TOKEN);
	EXPECT_EQ(attrs[0].value, 321u);
	u.fam.iff_flags &= ~VPLS_IFF_TOKEN;

	ASSERT_EQ(learn(u, mac(1)), 0);
	u.aux()->viff_max_learn = 5;
	u.aux()->viff_flush_count = 2;
	u.aux()->viff_user_learnt = 7;
	vpls_iff_stats_ext s = {};
	EXPECT_EQ(vpls_iff_aux_stats_get(&u.fam, &s), 0);
	EXPECT_EQ(s.len, 16);
	EXPECT_EQ(s.max_learn, 5u);
	EXPECT_EQ(s.learnt, 1u);
	EXPECT_EQ(s.flush_count, 2u);
	vpls_user_learning_on = 1;
	EXPECT_EQ(vpls_iff_aux_stats_get(&u.fam, &s), 0);
	vpls_user_learning_on = 0;
	EXPECT_EQ(s.learnt, 7u);
	iff inet = {};
	inet.iff_af = 2;
	EXPECT_EQ(vpls_iff_aux_stats_get(&inet, &s), 0);
	iff orphan = {};
	orphan.iff_af = VPLS_AF;
	EXPECT_EQ(vpls_iff_aux_stats_get(&orphan, &s), ENOENT);
	EXPECT_EQ(vpls_iff_get_tlvs(&orphan, nullptr, 0, nullptr, nullptr), 0u);
}

} // namespace
} // namespace vplstest
