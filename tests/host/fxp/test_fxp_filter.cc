// The destination filter on the controller: the device's 802 filter
// becomes the multicast list (and the multiple-individual-address mode
// for extra station addresses) while it fits, all-multicast or
// promiscuous with the software filter when it does not; the receive
// path then keeps out what the filter does not hold.

#include "fxp_fixture.h"

#include <algorithm>

#include "sys/malloc.h"

using namespace kernel;
using namespace fxptest;

class FxpFilter : public FxpAdapter {
protected:
	i802_filter *filter() { return ifd_i802_filter_list(&sc->ifd_model, nullptr); }
	void join(const uint8_t *addr, int len = 48, uint8_t claim = 0)
	{
		int uncovered = 0;
		ASSERT_EQ(i802_filter_add(filter(), len, addr, claim, M_NOWAIT, &uncovered, nullptr), 0);
	}
	static std::vector<uint8_t> group(int i)
	{
		return {0x01, 0x00, 0x5e, 0x00, uint8_t(i >> 8), uint8_t(i)};
	}
};

TEST_F(FxpFilter, GroupsFitTheListUntilItIsFull)
{
	attach(8);
	up();
	// The station, the broadcast entry and 79 groups: 1 + 80 - 1 = 80 fit.
	for (int i = 0; i < 79; i++)
		join(group(i).data());
	size_t loads = fake.mcs_lists.size();
	ASSERT_EQ(fxp_mfilter(&sc->ifd), 0);
	// Blocks are queued: the list waits for the ring to drain, which
	// the interrupt of the no-op queued behind them reports.
	EXPECT_EQ(sc->need_mcsetup, 1);
	EXPECT_EQ(fake.mcs_lists.size(), loads);
	interrupt();
	EXPECT_EQ(sc->need_mcsetup, 0);
	ASSERT_EQ(fake.mcs_lists.size(), loads + 1);
	EXPECT_EQ(sc->mcsp->mc_cnt, 79 * 6);
	EXPECT_FALSE(sc->ifd.ifd_flags & (IFD_ALLMULTI_NEEDED | IFD_PROMISC_NEEDED));
	const std::vector<uint8_t> &list = fake.mcs_lists.back();
	ASSERT_EQ(list.size(), size_t(79 * 6));
	for (int i : {0, 40, 78}) {
		std::vector<uint8_t> g = group(i);
		EXPECT_NE(std::search(list.begin(), list.end(), g.begin(), g.end()), list.end()) << i;
	}
	EXPECT_FALSE(filter()->flags & I802F_SOFTWARE);
	// One more does not fit: all multicast, an empty list, and the
	// receive path filters by the 802 filter.
	join(group(79).data());
	ASSERT_EQ(fxp_mfilter(&sc->ifd), 0);
	EXPECT_EQ(sc->allmulti_by_filter, 1);
	EXPECT_TRUE(sc->ifd.ifd_flags & IFD_ALLMULTI_NEEDED);
	EXPECT_EQ(sc->mcsp->mc_cnt, 0);
	EXPECT_TRUE(filter()->flags & I802F_SOFTWARE);
	// The re-initialisation it took left the port running.
	EXPECT_TRUE(sc->ifd.ifd_flags & IFD_RUNNING);
}

TEST_F(FxpFilter, ASecondStationAddressUsesMultipleIndividualAddresses)
{
	attach(8);
	up();
	const uint8_t other[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	join(other, 48, I802FF_DEVICE);
	ASSERT_EQ(fxp_mfilter(&sc->ifd), 0);
	EXPECT_EQ(sc->multi_ia, 1);
	ASSERT_EQ(sc->mcsp->mc_cnt, 6);
	EXPECT_EQ(memcmp(sc->mcsp->mc_addr[0], other, 6), 0);
	// The configure command the re-initialisation sent carries the mode.
	ASSERT_GT(fake.config.size(), 20u);
	EXPECT_TRUE(fake.config[20] & 0x40);
}

TEST_F(FxpFilter, PartialPrefixesAndRequestsChooseTheModes)
{
	struct Case {
		const char *what;
		uint32_t down;
		int ulen;		// a partial unicast prefix of this length, 0: none
		int glen;		// a partial group prefix, 0: none
		int promisc, allmulti;
		bool software;
	};
	const Case cases[] = {
		{"nothing asked", 0, 0, 0, 0, 0, false},
		{"promiscuous asked", IFD_DOWN_PROMISC, 0, 0, 1, 0, true},
		{"all-multicast asked", IFD_DOWN_ALLMULTI, 0, 0, 0, 1, true},
		{"a partial unicast prefix", 0, 24, 0, 1, 0, true},
		{"a partial group prefix", 0, 0, 24, 0, 1, true},
		{"the all-group prefix covers the groups", 0, 0, 1, 0, 1, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		attach(8);
		up();
		sc->ifd.ifd_down_reason |= c.down;
		const uint8_t uprefix[6] = {0x02, 0xaa, 0xbb, 0, 0, 0};
		const uint8_t gprefix[6] = {0x01, 0x00, 0x5e, 0, 0, 0};
		if (c.ulen)
			join(uprefix, c.ulen);
		if (c.glen)
			join(gprefix, c.glen);
		mtx_lock(&sc->sc_mtx);
		fxp_addr_filter(sc, FXP_MAXMCS);
		mtx_unlock(&sc->sc_mtx);
		EXPECT_EQ(sc->promisc_by_filter, c.promisc);
		EXPECT_EQ(sc->allmulti_by_filter, c.allmulti);
		EXPECT_EQ((sc->ifd.ifd_flags & IFD_PROMISC_NEEDED) != 0, c.promisc != 0);
		EXPECT_EQ((sc->ifd.ifd_flags & IFD_ALLMULTI_NEEDED) != 0, c.allmulti != 0);
		EXPECT_EQ((filter()->flags & I802F_SOFTWARE) != 0, c.software);
		TearDown();
		sc = nullptr;
		fake = FakeFxp{6, STATION};
	}
}

TEST_F(FxpFilter, TheSoftwareFilterKeepsOutWhatTheFilterDoesNotHold)
{
	attach(8);
	up();
	const uint8_t gprefix[6] = {0x01, 0x00, 0x5e, 0, 0, 0};
	join(gprefix, 24);
	ASSERT_EQ(fxp_mfilter(&sc->ifd), 0);
	ASSERT_TRUE(filter()->flags & I802F_SOFTWARE);
	const uint8_t stranger[6] = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
	const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	const uint8_t in_group[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
	const uint8_t other_group[6] = {0x01, 0x00, 0x5f, 0x01, 0x02, 0x03};
	for (const uint8_t *dst : {stranger, bcast, STATION, in_group, other_group})
		ASSERT_TRUE(fake.deliver(frame(dst, 60)));
	interrupt();
	ASSERT_EQ(handed_up.size(), 3u);
	EXPECT_EQ(memcmp(handed_up[0].data(), bcast, 6), 0);
	EXPECT_EQ(memcmp(handed_up[1].data(), STATION, 6), 0);
	EXPECT_EQ(memcmp(handed_up[2].data(), in_group, 6), 0);
}
