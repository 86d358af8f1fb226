// A Yukon-2 port's interface hooks on the register model: set-up, the
// output method's refusals and queue limits, and what a routing-socket
// device change may do: refusals that change nothing, the promiscuous
// switch, forced media, a new address, and the one initialisation that
// starts the chip and is never undone by configuration.

#include "../support/lladdr_record.h"
#include "yk_fixture.h"

#include "dev/yukon/port/if_yk_port.h"
#include "net/ether/if_ether.h"
#include "sys/errno.h"

using namespace kernel;
using yktest::YkTest;

namespace {

// The hooks are plain function pointers and cannot carry state of their own, so the counts live at
// file scope and SetUp clears them for each test.
int starts, stops;
// Takes the place of the chip's start. It must raise init_level to 2 as the real one does, since
// the configuration code would otherwise take the chip for stopped.
int
count_start(yk_context *c)
{
	starts++;
	c->init_level = 2;
	return 0;
}
void
count_stop(yk_context *c)
{
	stops++;
	c->init_level = 1;
}

// Puts two ports with interfaces and address filters on top of the base fixture's controller. The
// chip counts as attached but not started, and start and stop are only counted.
class YkIfdTest : public YkTest {
protected:
	yk_port pt[2]{};
	ether_ifd ed[2]{};

	void SetUp() override
	{
		YkTest::SetUp();
		starts = stops = 0;
		c.start = count_start;
		c.stop = count_stop;
		c.init_level = 1;
		for (int p = 0; p < 2; p++) {
			pt[p].index = p;
			pt[p].unit = uint8_t(p);
			pt[p].ctx = &c;
			pt[p].media_type = 3;
			pt[p].cfg_media = 4;
			vlx_yk_setup_interface(&pt[p]);
			bcopy(yktest::station, pt[p].ifd.ifd_lladdr, 6);
			// The last byte is the port number, which keeps the two station addresses different.
			pt[p].ifd.ifd_lladdr[5] = uint8_t(p);
			pt[p].ifd_model.ifd_ether = &ed[p];
			// The filter is built from the interface's address, so the address has to be complete
			// by now.
			ASSERT_EQ(i802_filter_init(&ed[p].ed_filter, pt[p].ifd.ifd_lladdr, M_NOWAIT), 0);
			c.ports[p] = &pt[p];
		}
	}
	void TearDown() override
	{
		yk_free_mc_tables(&c);
		for (int p = 0; p < 2; p++) {
			// Packets still queued must be freed before the queue's mutex is destroyed, and the
			// base fixture goes last because the ports use its controller.
			ifd_sndq_flush(&pt[p].ifd.ifd_snd);
			mtx_destroy(&pt[p].ifd.ifd_snd.ifq_mtx);
			i802_filter_free(&ed[p].ed_filter);
		}
		YkTest::TearDown();
	}
	// Sends one device change to a port. The down argument is the complete wanted state, not a
	// change to it, so 0 brings the port up and also switches off promiscuous and all-multicast
	// reception.
	int config(int port, uint32_t down, const ifd_media_req *media = nullptr, int op = 2)
	{
		ifd_config_req rq{};
		rq.media = media;
		rq.down_reason = down;
		return vlx_yk_ifdconfig(&pt[port], op, &rq);
	}
	uint16_t rx_ctrl(int port) { return uint16_t(fake.mac(port, YK_GM_RX_CTRL)); }
};

} // namespace

TEST_F(YkIfdTest, SetUpLeavesThePortDownWithItsLimitsAndIndex)
{
	const em_ifd &i = pt[1].ifd;
	EXPECT_EQ(i.ifd_flags, IFD_UP | IFD_LINKDOWN);
	EXPECT_EQ(i.ifd_down_reason, 3u);
	EXPECT_EQ(i.ifd_snd.ifq_maxlen, 12500000u);
	// The packet limit is a quarter of the system's mbufs, capped at 41666. With 100000 mbufs it
	// is 25000; with 200000 the quarter of 50000 is cut to 41666.
	int32_t quarter = int32_t(nmbufs) / 4;
	EXPECT_EQ(i.ifd_snd.ifq_maxpackets, uint32_t(quarter > 41666 ? 41666 : quarter));
	EXPECT_EQ(i.ifd_fpc_slot, 255);
	EXPECT_EQ(i.ifd_index, 2);
	// The index is the unit plus one up to unit 2, and unit 3 gets 0.
	struct { uint8_t unit; uint16_t index; } units[] = {{0, 1}, {2, 3}, {3, 0}};
	for (auto &k : units) {
		yk_port q{};
		q.unit = k.unit;
		vlx_yk_setup_interface(&q);
		EXPECT_EQ(q.ifd.ifd_index, k.index) << int(k.unit);
		// Set-up initialised this mutex, and the port goes out of scope at the end of the round.
		mtx_destroy(&q.ifd.ifd_snd.ifq_mtx);
	}
}

TEST_F(YkIfdTest, OutputRefusesAPortNotRunningOrDown)
{
	em_ifd &i = pt[0].ifd;
	EXPECT_EQ(vlx_yk_devoutput(&i, packet({60})), ENXIO);	// not running
	i.ifd_flags |= IFD_RUNNING;
	EXPECT_EQ(vlx_yk_devoutput(&i, packet({60})), ENXIO);	// administratively down
	// Neither refused packet may have reached the queue, or it would go out ahead of the first
	// accepted one.
	EXPECT_EQ(i.ifd_snd.ifq_packets, 0u);
	EXPECT_TRUE(fake.sent.empty());
	i.ifd_down_reason = 0;
	EXPECT_EQ(vlx_yk_devoutput(&i, packet({60}, 5)), 0);
	ASSERT_EQ(fake.sent.size(), 1u);
	EXPECT_EQ(fake.sent[0][0], 5);
	EXPECT_EQ(i.ifd_opackets, 1u);
}

TEST_F(YkIfdTest, OnePacketBeyondALimitIsQueuedAndTheNextDropped)
{
	em_ifd &i = pt[0].ifd;
	i.ifd_flags |= IFD_RUNNING;
	i.ifd_down_reason = 0;
	c.operational[0] = false;	// no link: the packets stay queued
	// With a limit of 1 the first packet fits. The second makes the count 2, is still queued and
	// sets the busy flag. The third finds the queue over its limit and is dropped, leaving 2
	// queued and 1 drop.
	i.ifd_snd.ifq_maxpackets = 1;
	EXPECT_EQ(vlx_yk_devoutput(&i, packet({60})), 0);
	EXPECT_FALSE(i.ifd_flags & IFD_OACTIVE);
	EXPECT_EQ(vlx_yk_devoutput(&i, packet({60})), 0);
	EXPECT_TRUE(i.ifd_flags & IFD_OACTIVE);
	EXPECT_EQ(vlx_yk_devoutput(&i, packet({60})), ENOBUFS);
	EXPECT_EQ(i.ifd_snd.ifq_packets, 2u);
	EXPECT_EQ(i.ifd_snd.ifq_drops, 1u);
}

TEST_F(YkIfdTest, RefusedRequestsChangeNothing)
{
	auto media = [](uint64_t speed, uint32_t mtu, uint8_t a, uint8_t duplex, uint8_t b,
	    uint8_t cc, uint16_t flags = 0) {
		ifd_media_req m{};
		m.im_speed = speed;
		m.im_mtu = mtu;
		m.im_mode_a = a;
		m.im_duplex = duplex;
		m.im_mode_b = b;
		m.im_mode_c = cc;
		m.im_flags = flags;
		return m;
	};
	struct Case {
		ifd_media_req m;
		int op, error;
	} cases[] = {
	    {media(0, 0, 0, 0, 0, 0), 3, EOPNOTSUPP},
	    {media(12345, 0, 0, 0, 0, 0), 2, EINVAL},
	    {media(0, 9000, 0, 0, 0, 0), 2, EINVAL},
	    {media(0, 0, 4, 0, 0, 0), 2, EINVAL},
	    {media(0, 0, 0, 3, 0, 0), 2, EINVAL},
	    {media(0, 0, 0, 0, 1, 0), 2, EINVAL},
	    {media(0, 0, 0, 0, 0, 2), 2, EINVAL},
	    {media(100000000, 1514, 0, 0, 3, 1), 2, EINVAL},	// a speed without a duplex
	    {media(0, 0, 0, 2, 0, 0), 2, EINVAL},		// a duplex without a speed
	};
	// All rows go to the same port, so a refused request that stored part of its media would also
	// upset the checks of later rows.
	for (const Case &k : cases) {
		SCOPED_TRACE(testing::Message() << k.m.im_speed << "/" << int(k.m.im_duplex));
		EXPECT_EQ(config(0, 0, &k.m, k.op), k.error);
		EXPECT_EQ(pt[0].ifd.ifd_down_reason, 3u);
		EXPECT_EQ(pt[0].cfg_speed, 0u);
		EXPECT_FALSE(pt[0].initialised);
	}
	ifd_config_req rq{};
	// The pointer only has to be non-null for the request to be refused, so the request's own
	// address will do.
	rq.info = &rq;
	EXPECT_EQ(vlx_yk_ifdconfig(&pt[0], 2, &rq), ENOTTY);
	EXPECT_EQ(starts, 0);
}

TEST_F(YkIfdTest, FirstRequestStartsTheChipOnceAndConfigurationNeverStopsIt)
{
	EXPECT_EQ(config(0, IFD_DOWN_ADMIN | IFD_DOWN_LINK), 0);	// still down: initialised anyway
	EXPECT_EQ(starts, 1);
	EXPECT_TRUE(pt[0].initialised);
	EXPECT_TRUE(pt[0].ifd.ifd_flags & IFD_RUNNING);
	EXPECT_FALSE(c.operational[0]);				// until the link comes up
	EXPECT_EQ(fake.writes[YK_REG_IMOD_CTRL], std::vector<uint32_t>{2});
	EXPECT_EQ(config(0, 0), 0);					// up
	EXPECT_EQ(pt[0].ifd.ifd_down_reason & IFD_DOWN_ADMIN, 0u);
	EXPECT_EQ(config(0, IFD_DOWN_ADMIN), 0);			// down again: keeps running
	EXPECT_TRUE(pt[0].ifd.ifd_flags & IFD_RUNNING);
	// Port B of a dual-network controller joins the running chip.
	EXPECT_EQ(config(1, 0), 0);
	EXPECT_TRUE(pt[1].ifd.ifd_flags & IFD_RUNNING);
	EXPECT_EQ(starts, 1);
	EXPECT_EQ(stops, 0);
}

TEST_F(YkIfdTest, PromiscuousAndAllMulticastRequestsSwitchTheMac)
{
	// The MAC bits enable filtering, so a request to receive more clears them: all-multicast drops
	// the multicast filter and promiscuous drops both. Each step starts from the state the one
	// before left.
	struct Step {
		uint32_t down;
		uint16_t rx;
	} steps[] = {
	    {IFD_DOWN_ALLMULTI, YK_GM_RXCR_UCF},
	    {0, YK_GM_RXCR_UCF | YK_GM_RXCR_MCF},
	    {IFD_DOWN_PROMISC | IFD_DOWN_ALLMULTI, 0},
	    {IFD_DOWN_PROMISC, 0},		// on while on: unchanged
	    {0, YK_GM_RXCR_UCF | YK_GM_RXCR_MCF},
	};
	for (const Step &k : steps) {
		EXPECT_EQ(config(0, k.down), 0);
		EXPECT_EQ(rx_ctrl(0), k.rx) << std::hex << k.down;
		// The mask 0x300 covers just the promiscuous and all-multicast bits, so the other down
		// reasons do not disturb the comparison.
		EXPECT_EQ(pt[0].ifd.ifd_down_reason & 0x300, k.down);
	}
	EXPECT_EQ(rx_ctrl(1), 0);	// the other port's MAC was not touched
}

TEST_F(YkIfdTest, ForcedMediaReachTheKitAndRestartARunningChip)
{
	ifd_media_req m{};
	m.im_speed = 100000000;
	m.im_duplex = 2;
	// The media is applied before this first request initialises the port, so it needs no restart
	// and the start count below is 1.
	EXPECT_EQ(config(0, IFD_DOWN_ADMIN, &m), 0);
	EXPECT_EQ(pt[0].cfg_speed, 100000000u);
	EXPECT_EQ(pt[0].ifd.ifd_speed, 100000000u);
	// Chip stopped when the media came: the kit's codes for the port.
	EXPECT_EQ(c.media[0].speed, 3);
	EXPECT_EQ(c.media[0].duplex1, 2);
	EXPECT_EQ(starts, 1);		// the first request's initialisation
	// Forced to forced, auto-negotiation off both times: still applied,
	// now by restarting the running chip, which keeps its groups.
	const uint8_t g[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	int uncovered = 0;
	ASSERT_EQ(i802_filter_add(&ed[0].ed_filter, 48, g, 0, M_NOWAIT, &uncovered, nullptr), 0);
	m.im_speed = 10000000;
	m.im_duplex = 1;
	EXPECT_EQ(config(0, IFD_DOWN_ADMIN, &m), 0);
	EXPECT_EQ(pt[0].cfg_duplex, 1);
	EXPECT_EQ(stops, 1);
	EXPECT_EQ(starts, 2);
	// The one group added above hashes to bit 27. Finding that bit alone shows that the restart
	// loaded the filter again.
	EXPECT_EQ(fake.mc_hash(0), uint64_t(1) << 27);
	// The same media again: nothing to do.
	EXPECT_EQ(config(0, IFD_DOWN_ADMIN, &m), 0);
	EXPECT_EQ(stops, 1);
}

TEST_F(YkIfdTest, NewAddressReplacesTheStationInFilterAndMac)
{
	const uint8_t mac[6] = {0x02, 0x12, 0x34, 0x56, 0x78, 0x9a};
	lladdr_record rec("fxp1", mac);
	ifd_config_req rq{};
	rq.lladdr = rec.bytes;
	rq.lladdr_len = sizeof(rec.bytes);
	rq.down_reason = 3;
	uint8_t old[6];
	// The old address is saved because the request overwrites it, and it is needed to show that it
	// has left the filter.
	bcopy(pt[1].ifd.ifd_lladdr, old, 6);
	ASSERT_EQ(vlx_yk_ifdconfig(&pt[1], 2, &rq), 0);
	EXPECT_EQ(memcmp(pt[1].ifd.ifd_lladdr, mac, 6), 0);
	EXPECT_EQ(fake.station(1, YK_GM_SRC_ADDR2), std::vector<uint8_t>(mac, mac + 6));
	EXPECT_NE(i802_filter_find(&ed[1].ed_filter, 48, mac), nullptr);
	EXPECT_EQ(i802_filter_find(&ed[1].ed_filter, 48, old), nullptr);
	// A record whose length disagrees with its name is refused.
	rec.sdl()->sdl_nlen = 5;
	// The name fxp1 has four letters, so a name length of 5 no longer fits the record.
	EXPECT_EQ(vlx_yk_ifdconfig(&pt[1], 2, &rq), EINVAL);
}

TEST(YkPortAttach, PortsTakeTheirSlotsNamesAndMediaInAttachOrder)
{
	kernel::host_kernel_init();
	for (bool dual : {true, false}) {
		for (uint8_t chip : {uint8_t(0xB6), uint8_t(0x0A)}) {
			SCOPED_TRACE(testing::Message() << dual << " chip " << int(chip));
			yk_context c{};
			c.dual = dual;
			c.chip_id = chip;
			mtx_init(&c.lock, "interrupt service routine", nullptr, MTX_DEF);
			yk_port pt[2]{};
			// The port list is global and would keep pointing at the last round's local ports, so
			// it is emptied here and again at the end of the round.
			yk_port_list = nullptr;
			yk_port_attach(&pt[0], &c, 0, 0);
			EXPECT_EQ(c.ports[0], &pt[0]);
			// With one network the single interface fills both slots at once. With two networks
			// the second slot stays empty until the second port attaches.
			EXPECT_EQ(c.ports[1], dual ? nullptr : &pt[0]);
			EXPECT_STREQ(pt[0].ifd.ifd_name, "fxp0");
			EXPECT_EQ(pt[0].ifd.ifd_softc, &pt[0]);
			EXPECT_EQ(pt[0].ifd.ifd_snd.ifq_maxlen, 50u);
			EXPECT_EQ(pt[0].media_type, 3);
			EXPECT_EQ(pt[0].cfg_media, 4);
			EXPECT_EQ(c.csum_offload, chip != 0x0A);
			if (dual) {
				yk_port_attach(&pt[1], &c, 1, 1);
				EXPECT_EQ(c.ports[1], &pt[1]);
				EXPECT_STREQ(pt[1].ifd.ifd_name, "fxp1");
				ASSERT_EQ(yk_port_list, &pt[0]);
				// A new port goes to the tail, which keeps the list in attach order.
				EXPECT_EQ(yk_port_list->next, &pt[1]);
			}
			yk_port_list = nullptr;
			mtx_destroy(&c.lock);
		}
	}
}

TEST(YkRlmtMode, OnlyTwoMacsBehindOneInterfaceQueueTheModeEvents)
{
	// In these rows 0x1000 raises the mode from 1 to 3, 0x2000 raises it to 7 but only along with
	// 0x1000, and 0x4000 makes port 1 the preferred one. Thus 0x5000 gives mode 3 and port 1.
	struct Case {
		int nports;
		bool dual;
		uint32_t word;
		int events;
		uint32_t mode, preferred;
	} cases[] = {
	    {2, false, 0, 2, 1, 0},
	    {2, false, 0x1000, 2, 3, 0},
	    {2, false, 0x3000, 2, 7, 0},
	    {2, false, 0x2000, 2, 1, 0},	// segment checks without switching: none
	    {2, false, 0x5000, 2, 3, 1},
	    {2, true, 0x1000, 0, 0, 0},
	    {1, false, 0x1000, 0, 0, 0},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(testing::Message() << k.nports << k.dual << std::hex << k.word);
		yk_context c{};
		yk_port pt{};
		pt.ifd.ifd_down_reason = k.word;
		c.nports = k.nports;
		c.dual = k.dual;
		c.ports[0] = c.ports[1] = &pt;
		SetRlmtMode(&c);
		ASSERT_EQ(c.ev_n, k.events);
		if (k.events == 0)
			continue;
		// The mode event must be queued ahead of the preferred port, as the dispatcher handles
		// events in the order they were queued.
		EXPECT_EQ(c.events[0].cls, 2);
		EXPECT_EQ(c.events[0].event, 2007);
		EXPECT_EQ(c.events[0].p0, k.mode);
		EXPECT_EQ(c.events[1].event, 2006);
		EXPECT_EQ(c.events[1].p0, k.preferred);
	}
}
