// What a VPLS table and family add to their engine messages, and a family
// TLV changed by a point change, as the engine interface layer reaches
// them through its VPLS procedures.

#include "learn_fixture.h"

#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe_vpls.h"
#include "netvpls/vpls_msg_attr.h"
#include "netvpls/vpls_rtb_tlv.h"
#include "netvpls/vpls_tlv.h"
#include "sys/errno.h"

namespace vplstest {
namespace {

struct MsgAttr : ::testing::Test {
	instance in{1234};
	learning_unit u{"ge-6/0/0", in.index()};
	void SetUp() override { vpls_pfe_procs_install(); }
	void TearDown() override { if_pfe_vpls = nullptr; }
};

TEST_F(MsgAttr, ATableGivesItsLimitFlushCountParametersAndTags)
{
	vpls_rtb_tlv e[3] = {};
	e[0].type = VPLS_RTB_TLV_TABLE_VALUE;
	uint32_t value = 0xabcdef01;
	std::memcpy(e[0].value, &value, 4);
	e[1].type = VPLS_RTB_TLV_FLUSH_COUNT;
	uint16_t flush = 3;
	std::memcpy(e[1].value, &flush, 2);
	e[2].type = VPLS_RTB_TLV_BRIDGE_VTAG;
	const uint16_t tags[4] = {0x8100, 10, 0x88a8, 20};
	std::memcpy(e[2].value, tags, 8);
	ASSERT_EQ(vpls_set_tlv_info(&in.t->vrtb_rtb, e, 3), 3);

	uint32_t max = 1;
	uint16_t fc = 1;
	vpls_rtb_msg_attr_add(&in.t->vrtb_rtb, &max, &fc);
	EXPECT_EQ(max, 1234u);
	EXPECT_EQ(fc, 3);
	rt_pfe_vpls_table_words w{};
	if_pfe_vpls->rtb_msg_words(&in.t->vrtb_rtb, &w);
	EXPECT_EQ(w.attr, 1234u);
	EXPECT_EQ(w.flags, 3);
	EXPECT_EQ(w.params[0], 0xabcdef01u) << "the daemons' value word";
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(w.tags[i], tags[i]) << i;

	// Another family's table, and a VPLS table without its aux, give zeros.
	rtb other = {};
	other.rtb_af = 2;
	other.rtb_index = in.index();
	vpls_rtb_msg_attr_add(&other, &max, &fc);
	EXPECT_EQ(max, 0u);
	EXPECT_EQ(fc, 0);
	rtb bare = {};
	bare.rtb_af = VPLS_AF;
	bare.rtb_index = 4000;
	max = fc = 1;
	vpls_rtb_msg_attr_add(&bare, &max, &fc);
	EXPECT_EQ(max, 0u);
	EXPECT_EQ(fc, 0);
}

TEST_F(MsgAttr, AFamilyGivesItsLimitFlushCountAndStpIndex)
{
	u.aux()->viff_max_learn = 77;
	u.aux()->viff_flush_count = 5;
	u.aux()->viff_stp_index = 9;
	ASSERT_NE(u.dev.ifd_index, 0);
	uint32_t max = 0;
	uint16_t flush = 0, stp = 0;
	if_pfe_vpls->iff_msg_attr_add(&u.fam, &max, &flush, &stp);
	EXPECT_EQ(max, 77u);
	EXPECT_EQ(flush, 5);
	EXPECT_EQ(stp, 9);

	struct row {
		const char *why;
		void (*spoil)(learning_unit &);
	};
	const row rows[] = {
		{"device index 0", [](learning_unit &x) { x.dev.ifd_index = 0; }},
		{"not VPLS", [](learning_unit &x) { x.fam.iff_af = 2; }},
		{"no unit", [](learning_unit &x) { x.fam.iff_ifl = nullptr; }},
	};
	for (const row &r : rows) {
		learning_unit v{"ge-6/0/1", in.index()};
		v.aux()->viff_max_learn = 77;
		r.spoil(v);
		max = 1;
		flush = stp = 1;
		vpls_iff_msg_attr_add(&v.fam, &max, &flush, &stp);
		EXPECT_EQ(max, 0u) << r.why;
		EXPECT_EQ(flush, 0) << r.why;
		EXPECT_EQ(stp, 0) << r.why;
		v.fam.iff_af = VPLS_AF;
		v.fam.iff_ifl = &v.unit;
	}
}

// One TLV as a point change carries it: header, value, padding.
struct point_tlv {
	alignas(4) uint8_t b[12] = {};
	point_tlv(uint16_t type, const void *value, uint16_t vlen)
	{
		iftlv_hdr h = {type, uint16_t(sizeof(iftlv_hdr) + vlen)};
		std::memcpy(b, &h, sizeof h);
		std::memcpy(b + sizeof h, value, vlen);
	}
	const iftlv_hdr *hdr() const { return reinterpret_cast<const iftlv_hdr *>(b); }
};

TEST_F(MsgAttr, APointChangeAppliesOneFamilyTlv)
{
	EXPECT_TRUE(if_pfe_vpls->is_iff_tlv(IFTLV_VPLS_MAX_LEARN));
	EXPECT_FALSE(if_pfe_vpls->is_iff_tlv(147));
	uint32_t max = 40;
	point_tlv t(IFTLV_VPLS_MAX_LEARN, &max, 4);
	bool changed = false;
	EXPECT_EQ(if_pfe_vpls->iff_pointchange_tlv(&u.fam, t.hdr(), &changed), 0);
	EXPECT_TRUE(changed);
	EXPECT_EQ(u.aux()->viff_max_learn, 40u);

	struct row {
		point_tlv t;
		int error;
	};
	uint16_t two = 2;
	const row rows[] = {
		{point_tlv(IFTLV_VPLS_STATUS_DOWN, &two, 2), EINVAL},
		{point_tlv(IFTLV_VPLS_MAX_LEARN, &two, 2), EINVAL},	// short value
		{point_tlv(IFTLV_VPLS_IGNORED, &two, 2), 0},
	};
	for (const row &r : rows) {
		changed = false;
		EXPECT_EQ(vpls_iff_pointchange_tlv(&u.fam, r.t.hdr(), &changed), r.error)
		    << r.t.hdr()->type;
		EXPECT_FALSE(changed);
	}
	EXPECT_EQ(u.aux()->viff_max_learn, 40u) << "refused TLVs change nothing";

	iff inet = u.fam;
	inet.iff_af = 2;
	EXPECT_EQ(vpls_iff_pointchange_tlv(&inet, t.hdr(), &changed), EINVAL);
	learning_unit gone{"ge-6/0/2", in.index()};
	gone.fam.iff_ifl = nullptr;
	EXPECT_EQ(vpls_iff_pointchange_tlv(&gone.fam, t.hdr(), &changed), ENOENT);
	gone.fam.iff_ifl = &gone.unit;
}

} // namespace
} // namespace vplstest
