// A frame-relay unit taken down and brought up again by its
// configuration: where no user-side LMI reports its DLCI, the DLCI and
// the unit come back with the configuration; where one does, the DLCI
// waits for the report.

#include <gtest/gtest.h>

#include "fr_world.h"

using namespace frworld;

namespace {

struct role_case {
	const char *what;
	uint16_t linkflags;
	bool back_up;		// the DLCI active again once the unit is up
	size_t status_sent;	// asynchronous PVC status messages sent
};

TEST(FrUnitUpDown, TheDlciComesBackWhereNoLmiReportsIt)
{
	boot();
	const role_case cases[] = {
	    {"network side alone", FR_LF_DCE | FR_LF_NOKA, true, 2},
	    {"user side without keepalives", FR_LF_NOKA, true, 0},
	    {"user side with keepalives", 0, false, 2},
	    {"both sides", FR_LF_DCE, false, 2},
	};
	int k = 0;
	for (const role_case &c : cases) {
		const std::string name = "so-3/0/" + std::to_string(k++);
		ifd *d = make_dev(name.c_str(), c.linkflags);
		ASSERT_NE(d, nullptr) << c.what;
		ifl *l = nullptr;
		ASSERT_EQ(make_unit(d, 0, q922(100), FR_IFL_P2P, 0, &l), 0) << c.what;
		fr_dlci *n = find_dlci(d, 100);
		ASSERT_NE(n, nullptr) << c.what;
		fr_set_dlci_flag_status(n, true);	// as LMI or configuration had it
		sent.clear();
		ASSERT_EQ(change_unit(l, {}, FR_IFL_P2P | FR_IFL_DOWN), 0) << c.what;
		EXPECT_FALSE(n->dn_flags & FR_DLCI_ACTIVE) << c.what;
		EXPECT_TRUE(l->ifl_flags & FR_IFL_HARDDOWN) << c.what;
		ASSERT_EQ(change_unit(l, {}, FR_IFL_P2P), 0) << c.what;
		EXPECT_EQ((n->dn_flags & FR_DLCI_ACTIVE) != 0, c.back_up) << c.what;
		EXPECT_EQ((l->ifl_flags & FR_IFL_HARDDOWN) == 0, c.back_up) << c.what;
		EXPECT_EQ(sent.size(), c.status_sent) << c.what;
		if (c.status_sent == 2) {
			EXPECT_EQ(sent[0].back(), 0x80) << c.what;
			EXPECT_EQ(sent[1].back(), 0x82) << c.what;
		}
		delete_dev(d);
	}
}

TEST(FrUnitUpDown, ANetworkSideWhoseLmiIsDownKeepsTheDlciDown)
{
	boot();
	ifd *d = make_dev("so-3/1/0", FR_LF_DCE | FR_LF_NOKA);
	ASSERT_NE(d, nullptr);
	ifl *l = nullptr;
	ASSERT_EQ(make_unit(d, 0, q922(100), FR_IFL_P2P, 0, &l), 0);
	fr_dlci *n = find_dlci(d, 100);
	ASSERT_NE(n, nullptr);
	ASSERT_EQ(change_unit(l, {}, FR_IFL_P2P | FR_IFL_DOWN), 0);
	d->ifd_ifflags |= FR_IFD_LMIDOWN;
	ASSERT_EQ(change_unit(l, {}, FR_IFL_P2P), 0);
	EXPECT_FALSE(n->dn_flags & FR_DLCI_ACTIVE);
	d->ifd_ifflags &= ~FR_IFD_LMIDOWN;
	delete_dev(d);
}

} // namespace
