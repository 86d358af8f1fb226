// Queue paths and r-paths of lsq PICs: least weight first, lowest id on
// ties, the sysctls bounding the choice, and PICs without paths.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ls_world.h"

#include "machine/host_console.h"
#include "netwan/ls/ls_pathmap.h"
#include "sys/cons.h"
#include "sys/sysctl.h"

namespace {

using namespace kernel;
using lstest::ls_pic;

struct sysctls {
	int q = lsq_qpaths, r = lsq_rpaths;
	sysctls(int nq, int nr)
	{
		lsq_qpaths = nq;
		lsq_rpaths = nr;
	}
	~sysctls()
	{
		lsq_qpaths = q;
		lsq_rpaths = r;
	}
};

std::pair<int, int>
paths(ifl *l)
{
	return {if_pfe_lsq_get_qpath(l), if_pfe_lsq_get_rpath(l)};
}

TEST(LsqPathmap, BundlesSpreadOverThePathsByWeight)
{
	struct row {
		int nq, nr;
		std::vector<std::pair<int, int>> got;	// of bundles 0, 1, ...
	};
	const row rows[] = {
		{7, 20, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {1, 8}, {2, 9}}},
		{2, 1, {{1, 1}, {2, 1}, {1, 1}}},
		{0, 0, {{30, 30}, {30, 30}}},
		{0, 3, {{30, 1}, {30, 2}}},
		// Values past the map stay inside it.
		{100, 40, {{1, 1}, {2, 2}}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.nq << "/" << r.nr);
		ls_pic p("lsq-1/0/0", 1, 0, 64, 678);
		sysctls s(r.nq, r.nr);
		for (size_t i = 0; i < r.got.size(); i++) {
			ifl *l = p.bundle(uint32_t(i));
			ASSERT_NE(l, nullptr);
			EXPECT_EQ(paths(l), r.got[i]) << "bundle " << i;
		}
		bdl_pathmap *pm = if_pfe_lsq_get_pathmap(p.unit(0), false);
		ASSERT_NE(pm, nullptr);
		int qsum = 0;
		for (int w : pm->pm_qweight)
			qsum += w;
		EXPECT_EQ(qsum, int(r.got.size()));
	}
}

TEST(LsqPathmap, AReleasedPathIsTakenAgain)
{
	ls_pic p("lsq-2/0/0", 2, 0, 73, 679);
	sysctls s(7, 20);
	for (uint32_t u = 0; u < 5; u++)
		ASSERT_NE(p.bundle(u), nullptr);
	ASSERT_EQ(paths(p.unit(2)), std::make_pair(3, 3));
	ls_bundle_detach(p.unit(2), true);
	EXPECT_EQ(paths(p.unit(2)), std::make_pair(0, 0));
	bdl_pathmap *pm = if_pfe_lsq_get_pathmap(p.unit(0), false);
	EXPECT_EQ(pm->pm_qweight[3], 0);
	ifl *n = p.bundle(9);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(paths(n), std::make_pair(3, 3));
	EXPECT_EQ(pm->pm_qweight[3], 1);
}

TEST(LsqPathmap, PicsWithoutPathsHaveNoMap)
{
	for (uint16_t pictype : {660, 566, 581}) {
		SCOPED_TRACE(pictype);
		ls_pic p("lsq-3/0/0", 3, 0, 64, pictype);
		ifl *l = p.bundle(0);
		ASSERT_NE(l, nullptr);
		EXPECT_EQ(if_pfe_lsq_get_pathmap(l, true), nullptr);
		EXPECT_EQ(paths(l), std::make_pair(0, 0));
		uint32_t t[3] = {};
		EXPECT_EQ(if_pfe_lsq_get_pathid_info(l, t), 0);
	}
	EXPECT_EQ(if_pfe_lsq_get_qpath(nullptr), 0);
}

TEST(LsqPathmap, TheInformationTripleAndReplicatedPaths)
{
	ls_pic p("lsq-4/1/0", 4, 1, 64, 680);
	ifl *a = p.bundle(0);
	ASSERT_NE(a, nullptr);
	uint32_t t[3] = {};
	ASSERT_EQ(if_pfe_lsq_get_pathid_info(a, t), 1);
	EXPECT_EQ(t[0], 4u);
	EXPECT_EQ(t[1], 10u);
	EXPECT_EQ(t[2], 1u + 256u * 1u);
	// A backup engine takes the master's word: queue path 3, r-path 4.
	ifl *b = p.unit(1);
	b->ifl_encaps = 28;
	ASSERT_EQ(ls_bundle_attach(b), 0);
	if_pfe_lsq_free_pathid(b, 1);
	if_pfe_lsq_alloc_pathid(b, 1, 0x0403);
	EXPECT_EQ(paths(b), std::make_pair(3, 4));
	bdl_pathmap *pm = if_pfe_lsq_get_pathmap(b, false);
	EXPECT_EQ(pm->pm_qweight[3], 1);
	EXPECT_EQ(pm->pm_rweight[4], 1);
}

} // namespace

namespace {

// net.pfe.lsq.pathmap reads 0; writing a PIC index prints that PIC's
// weights and bundle ids, or says why it cannot.
TEST(LsqPathmap, TheSysctlPrintsOnePicsMap)
{
	cninit();
	ls_pic p("lsq-2/1/0", 2, 1, 73, 679);
	sysctls s(7, 20);
	for (uint32_t u = 0; u < 2; u++)
		ASSERT_NE(p.bundle(u), nullptr);
	const uint16_t bid = ls_bundle_bid(p.unit(1));
	struct row {
		int index;
		std::vector<std::string> lines;
	};
	const row rows[] = {
		{2 * 4 + 1, {"Pathmap for PIC 2 1:\n", "\t path 1: qwt 1 rwt 1\n",
		    "\t path 2: qwt 1 rwt 1\n",
		    "\t bid " + std::to_string(bid) + ": qpathid 2 rpathid 2\n"}},
		{3 * 4 + 2, {"if_pfe_lsq_show_pathmap: no pathmap for pic index 14\n"}},
		{-1, {"if_pfe_lsq_show_pathmap: invalid arg -1 max_fpc_slot "}},
		{1 << 20, {"if_pfe_lsq_show_pathmap: invalid arg 1048576 max_fpc_slot "}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.index);
		host_console_clear();
		ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.pfe.lsq.pathmap", nullptr, nullptr,
		    &r.index, sizeof r.index, nullptr, 0), 0);
		const std::string out = host_console_text();
		for (const std::string &l : r.lines)
			EXPECT_NE(out.find(l), std::string::npos) << l << " in " << out;
	}
	int v = -7;
	size_t len = sizeof v;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.pfe.lsq.pathmap", &v, &len, nullptr, 0, nullptr,
	    0), 0);
	EXPECT_EQ(v, 0);
}

} // namespace
