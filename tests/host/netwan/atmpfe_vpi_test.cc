// The first-generation VPI table: bases in configuration order, VC ids,
// the per-port VC limit and what a table change rebuilds.

#include "atmpfe_fixture.h"

#include <vector>

#include "sys/errno.h"

namespace {

using namespace kernel;
using atmpfetest::atm_port;

std::vector<uint8_t>
table_req(uint8_t mode, std::initializer_list<std::pair<uint8_t, uint16_t>> vpis)
{
	std::vector<uint8_t> b(sizeof(atm_vpi_table_req));
	auto *t = reinterpret_cast<atm_vpi_table_req *>(b.data());
	t->vt_op = 3;
	t->vt_mode = mode;
	for (auto [vpi, vcs] : vpis) {
		t->vt_ent[t->vt_count].vpi = vpi;
		t->vt_ent[t->vt_count].vcs = vcs;
		t->vt_count++;
	}
	return b;
}

int
load(atm_port &p, const std::vector<uint8_t> &b)
{
	return if_pfe_atm_ioctl(&p.dev, reinterpret_cast<const atm_vpi_table_req *>(b.data()),
	    uint32_t(b.size()));
}

TEST(AtmPfeVpi, BasesFollowTheTableOrder)
{
	atm_port p("at-1/0/3", ATM_PT_OC3, 1, 0, 3);
	ASSERT_EQ(load(p, table_req(0, {{5, 100}, {7, 50}})), 0);
	atm_pfe_area *a = p.area();
	const uint32_t base = 0x80080 + (3u << 17);
	EXPECT_EQ(a->aa_vpi_base[5].vb_base, base);
	EXPECT_EQ(a->aa_vpi_base[7].vb_base, base + 3200);
	EXPECT_EQ(a->aa_vpi_base[7].vb_avail, 50);
	EXPECT_EQ(a->aa_vpi_count, 2);
	uint16_t id = 0;
	ASSERT_EQ(atm_get_vcid(&p.dev, 5, 2, &id), 0);
	EXPECT_EQ(id, uint16_t((base + 64) | ((base + 64) >> 16)));
	EXPECT_EQ(atm_get_vcid(&p.dev, 6, 2, &id), -1);
	// An OC12 port's bases do not depend on its port number.
	atm_port q("at-1/1/0", ATM_PT_OC12, 1, 1, 2);
	ASSERT_EQ(load(q, table_req(0, {{0, 10}})), 0);
	ASSERT_EQ(atm_get_vcid(&q.dev, 0, 0, &id), 0);
	EXPECT_EQ(id, 0x0088);
}

TEST(AtmPfeVpi, PortLimitsRefuseTheWholeTable)
{
	struct row {
		uint16_t porttype;
		uint16_t first, second;
		int result;
	};
	const row rows[] = {
	    {ATM_PT_OC3, 4000, 90, 0}, {ATM_PT_OC3, 4000, 91, EMLINK},
	    {ATM_PT_T3, 4000, 91, EMLINK}, {ATM_PT_OC12, 16000, 378, 0},
	    {ATM_PT_OC12, 16000, 379, EMLINK}, {ATM_PT_OC48, 65000, 530, 0},
	    {ATM_PT_OC48, 65000, 531, EMLINK},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.porttype << " " << r.second);
		atm_port p("at-1/0/0", r.porttype, 1, 0, 0);
		ASSERT_EQ(load(p, table_req(0, {{1, 8}})), 0);
		EXPECT_EQ(load(p, table_req(3, {{2, r.first}, {3, r.second}})), r.result);
		atm_pfe_area *a = p.area();
		if (r.result != 0) {
			EXPECT_EQ(a->aa_vpi_count, 1);
			EXPECT_EQ(a->aa_vpis[0].ve_vpi, 1);
			EXPECT_EQ(a->aa_vpi_mode, 0) << "a refused table keeps the old mode";
		} else {
			EXPECT_EQ(a->aa_vpi_count, 2);
			EXPECT_EQ(a->aa_vpi_base[1].vb_base, ATM_VPI_UNSET);
			EXPECT_EQ(a->aa_vpi_mode, 3);
		}
	}
}

TEST(AtmPfeVpi, ChangesAndRefusals)
{
	atm_port p("at-1/0/0", ATM_PT_OC3, 1, 0, 0);
	atm_pfe_area *a = p.area();
	ASSERT_EQ(load(p, table_req(0, {{4, 10}, {9, 20}})), 0);
	const uint32_t b9 = a->aa_vpi_base[9].vb_base;
	// The same table again changes nothing; a VPI twice is refused.
	EXPECT_EQ(load(p, table_req(0, {{4, 10}, {9, 20}})), 0);
	EXPECT_EQ(a->aa_vpi_base[9].vb_base, b9);
	EXPECT_EQ(load(p, table_req(0, {{4, 10}, {4, 20}, {6, 1}})), EADDRINUSE);
	EXPECT_EQ(a->aa_vpi_count, 1) << "the VPIs before the failing one stay";
	EXPECT_EQ(a->aa_vpi_base[6].vb_base, ATM_VPI_UNSET);
	// Bad ops and short or overlong tables.
	auto b = table_req(0, {{1, 1}});
	reinterpret_cast<atm_vpi_table_req *>(b.data())->vt_op = 2;
	EXPECT_EQ(load(p, b), EOPNOTSUPP);
	b = table_req(0, {{1, 1}, {2, 2}});
	EXPECT_EQ(if_pfe_atm_ioctl(&p.dev, reinterpret_cast<const atm_vpi_table_req *>(b.data()),
	    offsetof(atm_vpi_table_req, vt_ent) + 4), EINVAL);
	// The second generation has no VPI table.
	reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(&p.dev))->ad_gen = 1;
	EXPECT_EQ(load(p, table_req(0, {{1, 1}})), EINVAL);
	EXPECT_EQ(load(p, table_req(0, {})), 0);
}

TEST(AtmPfeVpi, StoredFormTable)
{
	atm_port p("at-1/0/1", ATM_PT_E3, 1, 0, 1);
	atm_vpi_table t = {};
	t.vt_count = 2;
	t.vt_ent[0] = {8, 0, 30};
	t.vt_ent[1] = {2, 0, 5};
	EXPECT_EQ(if_pfe_atm_handle_option(&p.dev, ATM_TLV_VPI_TABLE, &t), 0);
	const uint32_t base = 0x80080 + (1u << 17);
	EXPECT_EQ(p.area()->aa_vpi_base[8].vb_base, base);
	EXPECT_EQ(p.area()->aa_vpi_base[2].vb_base, base + 960);
	EXPECT_EQ(if_pfe_atm_handle_option(&p.dev, ATM_TLV_VPI_CHANGE, &t), EOPNOTSUPP);
}

} // namespace

namespace {

using namespace kernel;
using atmpfetest::atm_port;

std::vector<uint8_t>
red(std::initializer_list<atm_red_profile> ps)
{
	std::vector<uint8_t> b(atm_red_table_len(uint32_t(ps.size())));
	const uint16_t n = uint16_t(ps.size());
	memcpy(b.data(), &n, 2);
	size_t i = 0;
	for (const atm_red_profile &p : ps)
		memcpy(b.data() + 2 + 8 * i++, &p, 8);
	return b;
}

atm_red_table *
kept(atm_port &p)
{
	return reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(&p.dev))->ad_red;
}

TEST(AtmPfeRed, ProfileIdsFollowThePicModel)
{
	struct row {
		uint16_t pictype;
		uint8_t id;
		int result;
	};
	const row rows[] = {{552, 16, EINVAL}, {554, 15, 0}, {553, 16, 0}, {553, 31, 0},
	    {553, 32, EINVAL}};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.pictype << " id " << int(r.id));
		atm_port p("at-1/0/0", ATM_PT_OC3, 1, 0, 0);
		reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(&p.dev))->ad_gen = 1;
		p.dev.ifd_pictype = r.pictype;
		auto b = red({{1, 1, 100, 2, 3, 4, 5}, {r.id, 1, 200, 6, 7, 8, 9}});
		EXPECT_EQ(if_pfe_atm_lrp(&p.dev, b.data(), uint32_t(b.size())), r.result);
		ASSERT_NE(kept(p), nullptr);
		EXPECT_EQ(kept(p)->rt_count, 2);
		EXPECT_EQ(kept(p)->rt_prof[1].rp_qlen, 200) << "the request is kept whole first";
	}
}

TEST(AtmPfeRed, RefusalsLeaveTheKeptTable)
{
	atm_port p("at-1/0/0", ATM_PT_OC12, 1, 0, 0);
	auto b = red({{1, 0, 100, 2, 3, 4, 5}});
	EXPECT_EQ(if_pfe_atm_lrp(&p.dev, b.data(), uint32_t(b.size())), EINVAL)
	    << "first generation";
	EXPECT_EQ(kept(p), nullptr);
	reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(&p.dev))->ad_gen = 1;
	ASSERT_EQ(if_pfe_atm_lrp(&p.dev, b.data(), uint32_t(b.size())), 0);
	auto two = red({{1, 0, 7, 0, 0, 0, 0}, {2, 0, 8, 0, 0, 0, 0}});
	EXPECT_EQ(if_pfe_atm_lrp(&p.dev, two.data(), uint32_t(two.size())), EINVAL);
	EXPECT_EQ(kept(p)->rt_count, 1);
	EXPECT_EQ(kept(p)->rt_prof[0].rp_qlen, 100);
	std::vector<uint8_t> many(atm_red_table_len(33));
	const uint16_t n = 33;
	memcpy(many.data(), &n, 2);
	EXPECT_EQ(if_pfe_atm_lrp(&p.dev, many.data(), uint32_t(many.size())), EINVAL);
	// A count past the bytes given.
	EXPECT_EQ(if_pfe_atm_lrp(&p.dev, b.data(), 9), EINVAL);
	auto again = red({{3, 0, 300, 0, 0, 0, 0}});
	EXPECT_EQ(if_pfe_atm_lrp(&p.dev, again.data(), uint32_t(again.size())), 0);
	EXPECT_EQ(kept(p)->rt_prof[0].rp_qlen, 300);
}

} // namespace
