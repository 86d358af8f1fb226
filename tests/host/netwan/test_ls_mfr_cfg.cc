// The link next hops of an MFR bundle unit, by link id.

#include <gtest/gtest.h>

#include "ls_world.h"
#include "netwan/ls/ls_mfr_cfg.h"

namespace {

using namespace kernel;

TEST(LsMfrCfg, TheUnitsLinkNextHopsByLinkId)
{
	lstest::ls_pic p("ls-4/0/0:2", 4, 0, 51, 566);
	ifl *u = p.bundle(0, 48);
	ASSERT_NE(u, nullptr);
	ml_bundle *mb = ls_bundle_area(u);
	ASSERT_NE(mb, nullptr);
	mb->mb_slots[0].mls_nhidx = 70;
	mb->mb_slots[3].mls_nhidx = 71;
	mb->mb_slots[7].mls_nhidx = 72;
	mb->mb_slots[8].mls_nhidx = 99;	// past the eight link ids
	uint32_t out[LS_MFR_LINKS];
	memset(out, 0xff, sizeof out);
	if_pfe_ls_mfr_fill_link_nhs_from_ifl(u, out);
	const uint32_t want[LS_MFR_LINKS] = {70, 0, 0, 71, 0, 0, 0, 72};
	for (uint32_t i = 0; i < LS_MFR_LINKS; i++)
		EXPECT_EQ(out[i], want[i]) << i;
	for (auto &s : mb->mb_slots)
		s.mls_nhidx = 0;
	// A unit without a bundle record holds none.
	ifl *plain = p.unit(1);
	memset(out, 0xff, sizeof out);
	if_pfe_ls_mfr_fill_link_nhs_from_ifl(plain, out);
	for (uint32_t v : out)
		EXPECT_EQ(v, 0u);
}

} // namespace
