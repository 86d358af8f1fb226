// Bundle units of an ls- device made by the link-services module: the
// unit bound of the PIC, and a unit with families kept.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fr_world.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_module.h"

namespace {

using namespace kernel;

TEST(LsMlpppUnit, TheModulesDevicesBoundTheirUnitsAndKeepUnitsWithFamilies)
{
	frworld::boot();
	wantest::dev_rq rq("ls-3/1/0", LS_PT_LS, 40);
	ifd *d = nullptr;
	ASSERT_EQ(if_pfe_ls_ifd_add(nullptr, 1, int(strlen(rq.name)), rq.name, &rq.msg, &d), 0);
	ifl *u = nullptr;
	cninit();	// kern_log reaches the console while no one reads the log
	host_console_clear();
	EXPECT_EQ(wantest::unit_rq(1024, 28).add(d, &u), ENXIO) << "units 0 to 1023";
	EXPECT_NE(std::string(host_console_text()).find(
	    "ls-3/1/0: unit number can't exceed 1023 for this PIC"), std::string::npos)
	    << host_console_text();
	EXPECT_EQ(u, nullptr);
	ASSERT_EQ(wantest::unit_rq(1023, 28).add(d, &u), 0);
	ASSERT_NE(u, nullptr);
	EXPECT_NE(ls_bundle_bid(u), LS_BID_NONE);
	iff f{};
	u->ifl_families = &f;
	EXPECT_EQ(d->ifd_m.iflconfig(d, u, 3, nullptr, nullptr), EISCONN);
	EXPECT_EQ(ifl_find(d, 1023), u) << "kept";
	u->ifl_families = nullptr;
	EXPECT_EQ(d->ifd_m.iflconfig(d, u, 7, nullptr, nullptr), 0) << "an op it does not take";
	ASSERT_EQ(d->ifd_m.iflconfig(d, u, 3, nullptr, nullptr), 0);
	EXPECT_EQ(ifl_find(d, 1023), nullptr);
	ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
}

} // namespace
