// A Yukon-2 port's addresses on the register model: the kit's station
// addresses and multicast hash in each MAC, its promiscuous switches,
// the port's multicast table rebuilt from the interface's 802 filter,
// the platform's MAC setter and the once-a-second counter poll.

#include "yk_fixture.h"

#include "dev/yukon/port/if_yk_port.h"
#include "net/ether/if_ether.h"
#include "sys/errno.h"
#include "vlx/vlx_yk_mgmt.h"

using namespace kernel;
using yktest::YkTest;

namespace {

using Addr = std::vector<uint8_t>;
const Addr g1 = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
const Addr g2 = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x02};
const Addr g3 = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};

uint64_t
bit(int b)
{
	return uint64_t(1) << b;
}

class YkAddrTest : public YkTest {
protected:
	yk_port pt[2]{};
	ether_ifd ed[2]{};

	void SetUp() override
	{
		YkTest::SetUp();
		for (int p = 0; p < 2; p++) {
			pt[p].index = p;
			pt[p].ctx = &c;
			pt[p].ifd.ifd_softc = &pt[p];
			pt[p].ifd.ifd_index = uint16_t(p + 1);
			bcopy(yktest::station, pt[p].ifd.ifd_lladdr, 6);
			pt[p].ifd.ifd_lladdr[5] = uint8_t(p);
			pt[p].ifd_model.ifd_ether = &ed[p];
			ASSERT_EQ(i802_filter_init(&ed[p].ed_filter, pt[p].ifd.ifd_lladdr, M_NOWAIT), 0);
			c.ports[p] = &pt[p];
		}
		yk_port_list = nullptr;
	}
	void TearDown() override
	{
		yk_port_list = nullptr;
		yk_free_mc_tables(&c);
		for (auto &e : ed)
			i802_filter_free(&e.ed_filter);
		YkTest::TearDown();
	}
	void join(int port, const Addr &a, int len = 48)
	{
		int uncovered = 0;
		ASSERT_EQ(i802_filter_add(&ed[port].ed_filter, len, a.data(), 0, M_NOWAIT, &uncovered,
		    nullptr), 0);
	}
	void leave(int port, const Addr &a)
	{
		int uncovered = 0;
		int16_t hw;
		uint32_t cookie;
		ASSERT_EQ(i802_filter_remove(&ed[port].ed_filter, 48, a.data(), 0, &uncovered, &hw,
		    &cookie), 0);
	}
	std::vector<Addr> table(int port)
	{
		std::vector<Addr> t;
		for (int i = 0; i < c.mc_count[port]; i++)
			t.emplace_back(c.mc_table[port] + 6 * i, c.mc_table[port] + 6 * i + 6);
		return t;
	}
	uint16_t rx_ctrl(int port) { return uint16_t(fake.mac(port, YK_GM_RX_CTRL)); }
};

} // namespace

// The hash bits are the low six bits of the MSB-first Ethernet CRC-32,
// here worked out independently from the reflected CRC-32 of zlib.
TEST(YkAddrHash, GroupAddressesHashByTheEthernetCrc)
{
	struct Case {
		Addr a;
		int bit;
	} cases[] = {
	    {{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, 27}, {{0x01, 0x00, 0x5e, 0x7f, 0xff, 0xfa}, 60},
	    {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, 58}, {{0x01, 0x80, 0xc2, 0x00, 0x00, 0x02}, 32},
	    {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 61},
	};
	for (const Case &k : cases)
		EXPECT_EQ(yk_mc_hash_bit(k.a.data()), k.bit) << int(k.a[5]);
}

TEST_F(YkAddrTest, PermanentAddressesBecomeBothStationAddresses)
{
	const Addr perm[2] = {{0x00, 0x00, 0x5a, 0x01, 0x02, 0x03}, {0x00, 0x00, 0x5a, 0x01, 0x02, 0x04}};
	for (int p = 0; p < 2; p++)
		for (int i = 0; i < 6; i++)
			fake.regs[YK_REG_MAC_ADDR + uint32_t(p) * 8 + uint32_t(i)] = perm[p][size_t(i)];
	SkAddrInit(&c, 0);
	SkAddrInit(&c, 1);
	for (int p = 0; p < 2; p++) {
		EXPECT_EQ(fake.station(p, YK_GM_SRC_ADDR1), perm[p]);
		EXPECT_EQ(fake.station(p, YK_GM_SRC_ADDR2), perm[p]);
		EXPECT_EQ(Addr(c.logical_addr[p], c.logical_addr[p] + 6), perm[p]);
	}
	// An override changes only the address of its kind.
	const Addr set = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	EXPECT_EQ(SkAddrOverride(&c, 1, set.data(), YK_ADDR_LOGICAL), 0);
	EXPECT_EQ(fake.station(1, YK_GM_SRC_ADDR2), set);
	EXPECT_EQ(fake.station(1, YK_GM_SRC_ADDR1), perm[1]);
	EXPECT_EQ(SkAddrOverride(&c, 1, set.data(), YK_ADDR_PHYSICAL), 0);
	EXPECT_EQ(fake.station(1, YK_GM_SRC_ADDR1), set);
	// A group address, a kind not listed and a port the chip lacks are
	// refused and change nothing.
	size_t before = fake.writes[yk_gmac(0, YK_GM_SRC_ADDR2)].size();
	EXPECT_EQ(SkAddrOverride(&c, 0, g1.data(), YK_ADDR_LOGICAL), EINVAL);
	EXPECT_EQ(SkAddrOverride(&c, 0, set.data(), 2), EINVAL);
	EXPECT_EQ(SkAddrOverride(&c, 2, set.data(), YK_ADDR_LOGICAL), EINVAL);
	EXPECT_EQ(fake.writes[yk_gmac(0, YK_GM_SRC_ADDR2)].size(), before);
	EXPECT_EQ(fake.station(0, YK_GM_SRC_ADDR2), perm[0]);
}

TEST_F(YkAddrTest, PromiscuousModesOpenTheMacFilters)
{
	struct Case {
		uint8_t mode;
		int error;
		uint16_t rx;
	} cases[] = {
	    {0, 0, YK_GM_RXCR_UCF | YK_GM_RXCR_MCF},
	    {YK_PROMISC_MULTI, 0, YK_GM_RXCR_UCF},
	    {YK_PROMISC_ALL, 0, 0},
	    {YK_PROMISC_ALL | YK_PROMISC_MULTI, 0, 0},
	    {4, EINVAL, 0},	// not a mode: the last one stays
	    {0, 0, YK_GM_RXCR_UCF | YK_GM_RXCR_MCF},
	};
	fake.regs[yk_gmac(0, YK_GM_RX_CTRL)] = 0x0123;	// bits the filters leave alone
	for (const Case &k : cases) {
		EXPECT_EQ(SkAddrPromiscuousChange(&c, 0, k.mode), k.error) << int(k.mode);
		EXPECT_EQ(rx_ctrl(0), 0x0123 | k.rx) << int(k.mode);
	}
	EXPECT_EQ(rx_ctrl(1), 0);	// the other MAC untouched
}

TEST_F(YkAddrTest, FilterMethodLoadsThePortsGroupsIntoItsMac)
{
	join(0, g1);
	join(0, g2);
	join(0, {0x00, 0x00, 0x5a, 0x99, 0x99, 0x99});	// a second station: not a group
	join(0, {0x01, 0x00, 0x5e}, 24);		// a group prefix: no table entry
	join(1, g3);
	EXPECT_EQ(vlx_yk_mfilter(&pt[0].ifd), 0);
	EXPECT_EQ(table(0), (std::vector<Addr>{g1, g2}));
	EXPECT_EQ(fake.mc_hash(0), bit(27) | bit(32));
	EXPECT_EQ(rx_ctrl(0), YK_GM_RXCR_UCF | YK_GM_RXCR_MCF);
	EXPECT_EQ(fake.mc_hash(1), 0u);		// port B's filter is its own
	EXPECT_EQ(vlx_yk_mfilter(&pt[1].ifd), 0);
	EXPECT_EQ(fake.mc_hash(1), bit(58));
	// A group that leaves leaves the hash too.
	leave(0, g1);
	EXPECT_EQ(vlx_yk_mfilter(&pt[0].ifd), 0);
	EXPECT_EQ(table(0), (std::vector<Addr>{g2}));
	EXPECT_EQ(fake.mc_hash(0), bit(32));
	leave(0, g2);
	EXPECT_EQ(vlx_yk_mfilter(&pt[0].ifd), 0);
	EXPECT_EQ(c.mc_count[0], 0);
	EXPECT_EQ(fake.mc_hash(0), 0u);
}

TEST_F(YkAddrTest, SingleNetworkModeLoadsTheSwappedMac)
{
	c.dual = false;
	c.ports[1] = &pt[0];
	c.port_swap = true;
	join(0, g3);
	EXPECT_EQ(vlx_yk_mfilter(&pt[0].ifd), 0);
	EXPECT_EQ(fake.mc_hash(1), bit(58));
	EXPECT_EQ(fake.mc_hash(0), 0u);
}

TEST_F(YkAddrTest, PromiscuousSwitchCoversThePortOrTheController)
{
	struct Case {
		bool dual;
		uint8_t mode;
		uint16_t rx[2];
	} cases[] = {
	    {true, YK_PROMISC_ALL, {0, YK_GM_RXCR_UCF | YK_GM_RXCR_MCF}},
	    {true, YK_PROMISC_MULTI, {YK_GM_RXCR_UCF, YK_GM_RXCR_UCF | YK_GM_RXCR_MCF}},
	    {false, YK_PROMISC_ALL, {0, 0}},
	    {false, YK_PROMISC_ALL | YK_PROMISC_MULTI, {0, 0}},
	};
	const uint16_t closed = YK_GM_RXCR_UCF | YK_GM_RXCR_MCF;
	for (const Case &k : cases) {
		SCOPED_TRACE(testing::Message() << k.dual << " mode " << int(k.mode));
		c.dual = k.dual;
		for (int p = 0; p < 2; p++)
			ASSERT_EQ(SkAddrPromiscuousChange(&c, p, 0), 0);
		c.promisc_on[0] = c.promisc_on[1] = false;
		SetPromisc(&pt[0], true, k.mode);
		EXPECT_TRUE(c.promisc_on[0]);
		EXPECT_EQ(rx_ctrl(0), k.rx[0]);
		EXPECT_EQ(rx_ctrl(1), k.rx[1]);
		// On while on changes nothing, even with another mode.
		size_t writes = fake.writes[yk_gmac(0, YK_GM_RX_CTRL)].size();
		SetPromisc(&pt[0], true, YK_PROMISC_MULTI);
		EXPECT_EQ(fake.writes[yk_gmac(0, YK_GM_RX_CTRL)].size(), writes);
		SetPromisc(&pt[0], false, 0);
		EXPECT_FALSE(c.promisc_on[0]);
		EXPECT_EQ(rx_ctrl(0), closed);
		EXPECT_EQ(rx_ctrl(1), closed);
	}
}

TEST_F(YkAddrTest, PlatformSetsTheManagementPortsAddress)
{
	vlx_fxp_mac_req rq{2, {0x00, 0x00, 0x5a, 0xaa, 0xbb, 0xcc}};
	const Addr want(rq.addr, rq.addr + 6);
	EXPECT_EQ(vlx_set_yukon_fxp_mac_addr(&rq), ENXIO);	// no port attached
	yk_port_list_append(&pt[0]);
	yk_port_list_append(&pt[1]);
	EXPECT_EQ(yk_port_list->next, &pt[1]);
	// A device index no port has changes nothing.
	rq.index = 7;
	EXPECT_EQ(vlx_set_yukon_fxp_mac_addr(&rq), EINVAL);
	for (int p = 0; p < 2; p++) {
		EXPECT_NE(Addr(pt[p].ifd.ifd_lladdr, pt[p].ifd.ifd_lladdr + 6), want);
		EXPECT_EQ(i802_filter_find(&ed[p].ed_filter, 48, rq.addr), nullptr);
	}
	EXPECT_EQ(fake.writes.count(yk_gmac(1, YK_GM_SRC_ADDR1)), 0u);
	rq.index = 2;
	EXPECT_EQ(vlx_set_yukon_fxp_mac_addr(&rq), 0);
	EXPECT_EQ(Addr(pt[1].ifd.ifd_lladdr, pt[1].ifd.ifd_lladdr + 6), want);
	EXPECT_EQ(Addr(pt[1].ifd.ifd_hwaddr, pt[1].ifd.ifd_hwaddr + 6), want);
	EXPECT_EQ(fake.station(1, YK_GM_SRC_ADDR1), want);
	EXPECT_EQ(fake.station(1, YK_GM_SRC_ADDR2), want);
	const i802_entry *e = i802_filter_find(&ed[1].ed_filter, 48, rq.addr);
	ASSERT_NE(e, nullptr);
	EXPECT_TRUE(e->flags & I802FF_DEVICE);
	EXPECT_EQ(fake.station(0, YK_GM_SRC_ADDR1), Addr(6, 0));	// port A untouched
	// The same address again: the filter already holds the claim.
	EXPECT_EQ(vlx_set_yukon_fxp_mac_addr(&rq), EEXIST);
}

TEST_F(YkAddrTest, CounterPollAddsErrorsOfPortsNotAdministrativelyDown)
{
	auto counters = [&](int port, uint32_t coll, uint32_t tx, uint32_t fcs, uint32_t shrt,
	    uint32_t lng) {
		fake.regs[yk_gmac(port, YK_CNT_COLLISIONS)] = coll;
		fake.regs[yk_gmac(port, YK_CNT_TX_ERRORS)] = tx;
		fake.regs[yk_gmac(port, YK_CNT_RX_FCS)] = fcs;
		fake.regs[yk_gmac(port, YK_CNT_RX_SHORT)] = shrt;
		fake.regs[yk_gmac(port, YK_CNT_RX_LONG)] = lng;
	};
	counters(0, 3, 4, 5, 6, 7);
	counters(1, 9, 9, 9, 9, 9);
	pt[1].ifd.ifd_down_reason = IFD_DOWN_ADMIN;
	vlx_yk_stats_update(&c);
	EXPECT_EQ(pt[0].ifd.ifd_collisions, 3u);
	EXPECT_EQ(pt[0].ifd.ifd_oerrors, 4u);
	EXPECT_EQ(pt[0].ifd.ifd_ierrors, 18u);
	EXPECT_EQ(pt[1].ifd.ifd_ierrors + pt[1].ifd.ifd_oerrors + pt[1].ifd.ifd_collisions, 0u);
	// The polled MAC's counters were cleared; the skipped one's kept.
	EXPECT_EQ(fake.mac(0, YK_CNT_RX_FCS), 0u);
	EXPECT_EQ(fake.mac(1, YK_CNT_RX_FCS), 9u);
	counters(0, 1, 0, 0, 2, 0);
	vlx_yk_stats_update(&c);
	EXPECT_EQ(pt[0].ifd.ifd_collisions, 4u);
	EXPECT_EQ(pt[0].ifd.ifd_ierrors, 20u);
}

TEST_F(YkAddrTest, ASwitchExchangesTheLogicalAddressesOnly)
{
	const Addr perm[2] = {{0x00, 0x00, 0x5a, 0x01, 0x02, 0x03}, {0x00, 0x00, 0x5a, 0x01, 0x02, 0x04}};
	const Addr net = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	struct Case {
		int from, to;
		int expect;
	} cases[] = {{0, 1, 0}, {1, 0, 0}, {0, 0, EINVAL}, {-1, 1, EINVAL}, {0, 2, EINVAL}};
	for (const Case &k : cases) {
		SCOPED_TRACE(testing::Message() << k.from << "->" << k.to);
		for (int p = 0; p < 2; p++)
			for (int i = 0; i < 6; i++)
				fake.regs[YK_REG_MAC_ADDR + uint32_t(p) * 8 + uint32_t(i)] = perm[p][size_t(i)];
		SkAddrInit(&c, 0);
		SkAddrInit(&c, 1);
		ASSERT_EQ(SkAddrOverride(&c, 0, net.data(), YK_ADDR_LOGICAL), 0);
		EXPECT_EQ(SkAddrSwap(&c, k.from, k.to), k.expect);
		bool swapped = k.expect == 0;
		EXPECT_EQ(fake.station(0, YK_GM_SRC_ADDR2), swapped ? perm[1] : net);
		EXPECT_EQ(fake.station(1, YK_GM_SRC_ADDR2), swapped ? net : perm[1]);
		EXPECT_EQ(Addr(c.logical_addr[1], c.logical_addr[1] + 6), swapped ? net : perm[1]);
		for (int p = 0; p < 2; p++) {
			EXPECT_EQ(fake.station(p, YK_GM_SRC_ADDR1), perm[p]);
			EXPECT_EQ(Addr(c.phys_addr[p], c.phys_addr[p] + 6), perm[p]);
		}
	}
}
