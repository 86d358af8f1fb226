// The router-port side of fxp on the model: the link supervision of the
// tick (first link, auto-negotiation restart, link loss), the
// configuration method's refusals and changes, the output method's
// send-queue limits, and the diagnostics modes with their refusals.

#include "fxp_fixture.h"

#include "machine/host_console.h"
#include "netinet6/in6_src.h"
#include "../support/lladdr_record.h"
#include "sys/conf.h"
#include "sys/errno.h"

using namespace kernel;
using namespace fxptest;

class FxpPort : public FxpAdapter {
protected:
	void tick()
	{
		mtx_lock(&sc->sc_mtx);
		fxp_tick(sc);
		mtx_unlock(&sc->sc_mtx);
	}
	int restarts() const
	{
		int n = 0;
		for (auto &w : fake.phy_writes)
			n += w.first == 0 && w.second == 0x1200;
		return n;
	}
};

TEST_F(FxpPort, TheFifthTickWithoutLinkRestartsAutoNegotiation)
{
	attach(8);
	fake.phy[1] = 0x7809;	// no link
	up();
	int before = restarts();	// the media programming's own
	ASSERT_EQ(sc->link_state, FXP_LINK_WAIT_FIRST);
	for (int i = 1; i <= 4; i++) {
		tick();
		EXPECT_EQ(sc->link_state, FXP_LINK_WAIT_FIRST) << i;
		EXPECT_EQ(restarts(), before) << i;
	}
	tick();
	EXPECT_EQ(restarts(), before + 1);
	EXPECT_EQ(sc->link_state, FXP_LINK_CHECK);
	EXPECT_TRUE(sc->ifd.ifd_flags & IFD_LINKDOWN);
	// The link comes: up at the speed and duplex register 16 shows.
	fake.phy[1] = 0x782d;
	fake.phy[16] = 0x0001;	// 10 Mbit/s, full duplex
	tick();
	EXPECT_FALSE(sc->ifd.ifd_flags & IFD_LINKDOWN);
	EXPECT_FALSE(sc->ifd.ifd_down_reason & IFD_DOWN_LINK);
	EXPECT_EQ(sc->ifd.ifd_speed, 10000000u);
	EXPECT_EQ(sc->ifd.ifd_duplex, 2);
	EXPECT_EQ(sc->link_state, FXP_LINK_STATS_COLLECT);	// a dump was asked for
}

TEST_F(FxpPort, ALinkLossFlushesTheSendQueue)
{
	attach(8);
	up();
	tick();		// the first link
	ASSERT_FALSE(sc->ifd.ifd_flags & IFD_LINKDOWN);
	sc->link_state = FXP_LINK_CHECK;
	// Packets wait while the command unit is busy: none is started.
	sc->need_mcsetup = 1;
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(output(60, uint8_t(i)), 0);
	EXPECT_EQ(sc->ifd.ifd_snd.ifq_packets, 3u);
	sc->need_mcsetup = 0;
	fake.phy[1] = 0x7809;
	fake.phy[16] = 0;
	tick();
	EXPECT_TRUE(sc->ifd.ifd_flags & IFD_LINKDOWN);
	EXPECT_TRUE(sc->ifd.ifd_down_reason & IFD_DOWN_LINK);
	EXPECT_EQ(sc->ifd.ifd_snd.ifq_packets, 0u);
	EXPECT_EQ(sc->ifd.ifd_snd.ifq_head, nullptr);
	EXPECT_EQ(sc->ifd.ifd_speed, 10000000u);
	EXPECT_EQ(sc->ifd.ifd_duplex, 1);
	EXPECT_EQ(sc->link_state, FXP_LINK_CHECK);
}

TEST_F(FxpPort, ConfigurationRefusesWhatAPortCannotDo)
{
	attach(8);
	up();
	struct Case {
		const char *what;
		int op;
		uint64_t speed;
		uint32_t mtu;
		uint8_t mode_a, duplex, mode_b, mode_c;
		bool info;
		int error;
	};
	const Case cases[] = {
		{"operation 3", 3, 0, 0, 0, 0, 0, 0, false, EOPNOTSUPP},
		{"an information list", 2, 0, 0, 0, 0, 0, 0, true, ENOTTY},
		{"a gigabit speed", 2, 1000000000, 0, 0, 0, 0, 0, false, EINVAL},
		{"an MTU of 1500", 2, 0, 1500, 0, 0, 0, 0, false, EINVAL},
		{"mode byte A 4", 2, 0, 0, 4, 0, 0, 0, false, EINVAL},
		{"duplex 3", 2, 0, 0, 0, 3, 0, 0, false, EINVAL},
		{"mode byte B 1", 2, 0, 0, 0, 0, 1, 0, false, EINVAL},
		{"mode byte C 2", 2, 0, 0, 0, 0, 0, 2, false, EINVAL},
		{"a speed without a duplex", 2, 100000000, 0, 0, 0, 0, 0, false, EINVAL},
		{"a duplex without a speed", 2, 0, 0, 0, 1, 0, 0, false, EINVAL},
		{"automatic media", 2, 0, 1514, 3, 0, 3, 1, false, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		ifd_media_req media{};
		media.im_speed = c.speed;
		media.im_mtu = c.mtu;
		media.im_mode_a = c.mode_a;
		media.im_duplex = c.duplex;
		media.im_mode_b = c.mode_b;
		media.im_mode_c = c.mode_c;
		int info = 0;
		ifd_config_req rq{};
		rq.media = &media;
		rq.info = c.info ? &info : nullptr;
		uint32_t word = sc->ifd.ifd_down_reason;
		EXPECT_EQ(fxp_ifdconfig(sc, c.op, &rq), c.error);
		EXPECT_EQ(sc->ifd.ifd_down_reason, word);
		EXPECT_EQ(sc->cfg_speed, 0u);
	}
}

TEST_F(FxpPort, ForcedMediaProgramsThePhy)
{
	attach(8);
	up();
	ifd_media_req media{};
	media.im_speed = 10000000;
	media.im_duplex = 1;
	ifd_config_req rq{};
	rq.media = &media;
	fake.phy_writes.clear();
	ASSERT_EQ(fxp_ifdconfig(sc, 2, &rq), 0);
	EXPECT_EQ(sc->cfg_speed, 10000000u);
	// Advertisement without 100 Mbit/s and full duplex, control forced.
	bool adv = false, ctl = false;
	for (auto &w : fake.phy_writes) {
		adv |= w.first == 4 && w.second == (0x01e1 & ~0x180 & ~0x140);
		ctl |= w.first == 0 && w.second == 0;
	}
	EXPECT_TRUE(adv);
	EXPECT_TRUE(ctl);
	EXPECT_EQ(sc->link_state, FXP_LINK_CHECK);
}

TEST_F(FxpPort, ANewAddressEntersTheFilterAndTheController)
{
	attach(8);
	up();
	const uint8_t mac[6] = {0x02, 0x12, 0x34, 0x56, 0x78, 0x9a};
	lladdr_record rec("fxp0", mac);
	ifd_config_req rq{};
	rq.lladdr = rec.bytes;
	rq.lladdr_len = sizeof(rec.bytes);
	ASSERT_EQ(fxp_ifdconfig(sc, 2, &rq), 0);
	EXPECT_EQ(memcmp(sc->ifd.ifd_lladdr, mac, 6), 0);
	EXPECT_EQ(memcmp(fake.ias, mac, 6), 0);
	i802_filter *f = ifd_i802_filter_list(&sc->ifd_model, nullptr);
	EXPECT_NE(i802_filter_find(f, 48, mac), nullptr);
	EXPECT_EQ(i802_filter_find(f, 48, STATION), nullptr);
	// A record whose length disagrees with its name is refused.
	rec.sdl()->sdl_nlen = 5;
	EXPECT_EQ(fxp_ifdconfig(sc, 2, &rq), EINVAL);
}

TEST_F(FxpPort, OnePacketBeyondALimitIsTakenAndTheNextRefused)
{
	attach(8);
	up();
	sc->need_mcsetup = 1;	// nothing leaves the queue
	sc->ifd.ifd_snd.ifq_maxpackets = 2;
	EXPECT_EQ(output(60, 1), 0);
	EXPECT_EQ(output(60, 2), 0);
	EXPECT_FALSE(sc->ifd.ifd_flags & IFD_OACTIVE);
	EXPECT_EQ(output(60, 3), 0);	// at the limit: taken, output busy
	EXPECT_TRUE(sc->ifd.ifd_flags & IFD_OACTIVE);
	EXPECT_EQ(output(60, 4), ENOBUFS);
	EXPECT_EQ(sc->ifd.ifd_snd.ifq_drops, 1u);
	EXPECT_EQ(sc->ifd.ifd_snd.ifq_packets, 3u);
	// Draining below the limits clears the busy flag.
	sc->need_mcsetup = 0;
	sc->link_state = FXP_LINK_CHECK;
	mtx_lock(&sc->sc_mtx);
	fxp_start_body(&sc->ifd);
	mtx_unlock(&sc->sc_mtx);
	EXPECT_FALSE(sc->ifd.ifd_flags & IFD_OACTIVE);
	EXPECT_EQ(fake.sent.size(), 3u);
}

TEST_F(FxpPort, DiagnosticsModesHoldThePort)
{
	attach(8);
	up();
	cdev dev{};
	dev.si_drv1 = sc;
	int on = 1, off = 0;
	auto ioc = [&](u_long cmd, void *arg) { return fxp_ioctl(&dev, cmd, caddr_t(arg), 0, nullptr); };
	EXPECT_EQ(ioc(FXP_DIAG_LOOPBACK_SET, &on), 0);
	EXPECT_EQ(fake.config[10] >> 6, 1);	// internal loopback configured
	EXPECT_EQ(ioc(FXP_DIAG_PROMISC_SET, &on), EBUSY);
	EXPECT_EQ(output(60, 1), EBUSY);
	ifd_config_req rq{};
	EXPECT_EQ(fxp_ifdconfig(sc, 2, &rq), EINVAL);
	fxp_diag_send_req bad = {0, 0, 45};
	EXPECT_EQ(ioc(FXP_DIAG_LOOPBACK_SEND, &bad), EINVAL);
	bad.len = 524289;
	EXPECT_EQ(ioc(FXP_DIAG_LOOPBACK_SEND, &bad), EINVAL);
	EXPECT_EQ(ioc(FXP_DIAG_PROMISC_SEND, &bad), EINVAL);	// not that mode
	// In a test mode a stranger's frame is dropped, not handed up.
	const uint8_t other[6] = {0x02, 0x55, 0x55, 0x55, 0x55, 0x55};
	ASSERT_TRUE(fake.deliver(frame(other, 60)));
	interrupt();
	EXPECT_TRUE(handed_up.empty());
	EXPECT_EQ(ioc(FXP_DIAG_LOOPBACK_SET, &off), 0);
	EXPECT_EQ(fake.config[10] >> 6, 0);
	EXPECT_EQ(ioc(FXP_DIAG_PROMISC_SET, &on), 0);
	EXPECT_TRUE(sc->ifd.ifd_down_reason & IFD_DOWN_PROMISC);
	EXPECT_TRUE(fake.config[15] & 1);
	EXPECT_EQ(ioc(FXP_DIAG_RESET, nullptr), 0);
	EXPECT_FALSE(sc->ifd.ifd_down_reason & IFD_DOWN_PROMISC);
	EXPECT_FALSE(is_fxp_mode(sc, FXP_DIAG_ANY));
	// Registers: multiples of 4 from 4 to 36, configuration below 256.
	struct {
		u_long cmd;
		uint32_t offset;
		int error;
	} const rw_cases[] = {
		{FXP_DIAG_REG_READ, 0, EINVAL}, {FXP_DIAG_REG_READ, 4, 0},
		{FXP_DIAG_REG_READ, 36, 0}, {FXP_DIAG_REG_READ, 40, EINVAL},
		{FXP_DIAG_REG_READ, 6, EINVAL}, {FXP_DIAG_PCI_READ, 256, EINVAL},
		{FXP_DIAG_PCI_READ, 2, EINVAL}, {fxp_diag_cmd(FXP_IOC_VOID, 0, 13), 0, EOPNOTSUPP},
	};
	for (auto &c : rw_cases) {
		fxp_diag_rw rw = {c.offset, 0};
		EXPECT_EQ(ioc(c.cmd, &rw), c.error) << std::hex << c.cmd << " " << c.offset;
	}
}

TEST_F(FxpPort, TheWatchdogRecoversOrReinitialises)
{
	attach(8);
	up();
	sc->link_state = FXP_LINK_CHECK;
	sc->ifd.ifd_down_reason &= ~IFD_DOWN_LINK;
	ASSERT_EQ(output(60, 1), 0);
	// (A): the first block in use is complete; the interrupt path that
	// was missed reclaims it, nothing is initialised again.
	int resets = fake.resets;
	fxp_watchdog(&sc->ifd_model);
	EXPECT_EQ(sc->tx_queued, 0);
	EXPECT_EQ(fake.resets, resets);
	EXPECT_EQ(sc->ifd.ifd_oerrors, 0u);
	// A block the controller never completed: an output error and a new
	// initialisation.
	ASSERT_EQ(output(60, 2), 0);
	sc->tx_first->tx_cb->cb_status = 0;
	fxp_watchdog(&sc->ifd_model);
	EXPECT_EQ(sc->ifd.ifd_oerrors, 1u);
	EXPECT_GT(fake.resets, resets);
	EXPECT_EQ(sc->tx_queued, 2);	// the new ring's multicast set-up and no-op
	// In a diagnostics mode the watchdog stays quiet.
	sc->fxp_loopback = 1;
	sc->tx_first->tx_cb->cb_status = 0;
	fxp_watchdog(&sc->ifd_model);
	EXPECT_EQ(sc->ifd.ifd_oerrors, 1u);
	sc->fxp_loopback = 0;
}

TEST_F(FxpPort, StatisticsDumpsAddTheControllersErrorCounts)
{
	attach(8);
	up();
	tick();		// first link: the link check asks for a dump
	ASSERT_EQ(sc->link_state, FXP_LINK_STATS_COLLECT);
	fxp_stats *sp = sc->stats;
	sp->rx_crc_errors = 2;
	sp->rx_alignment_errors = 3;
	sp->rx_rnr_errors = 4;
	sp->rx_overrun_errors = 5;
	sp->tx_underruns = 6;
	sp->tx_total_collisions = 7;
	uint32_t ierrors = sc->ifd.ifd_ierrors;
	tick();
	EXPECT_EQ(sc->ifd.ifd_ierrors, ierrors + 14);
	EXPECT_EQ(sc->ifd.ifd_oerrors, 6u);
	EXPECT_EQ(sc->ifd.ifd_collisions, 7u);
	EXPECT_TRUE(sc->link_state == FXP_LINK_STATS_START || sc->link_state == FXP_LINK_CHECK);
	// A controller that has not taken the last command: no dump, its
	// counters zeroed, the dump asked again at the next tick.
	sc->link_state = FXP_LINK_STATS_START;
	fake.hang_commands = true;
	tick();
	EXPECT_EQ(sc->link_state, FXP_LINK_STATS_START);
	EXPECT_EQ(sp->rx_crc_errors, 0u);
	EXPECT_EQ(sp->tx_underruns, 0u);
	fake.hang_commands = false;
	tick();
	EXPECT_EQ(sc->link_state, FXP_LINK_STATS_COLLECT);
}

// Unit 0 is the management port: its address, as text, is left for the
// IPv6 link-local set-up.
TEST_F(FxpPort, TheManagementPortLeavesItsAddressForIpv6)
{
	ipv6_linklocal_hint[0] = '\0';
	attach(8);
	up();
	EXPECT_STREQ(ipv6_linklocal_hint, "");	// not the management port
	TearDown();
	sc = nullptr;
	attach(8);
	host_console_clear();
	// The text comes before the interface model is joined (whose index 1
	// an earlier adapter of the program may still hold).
	mtx_lock(&sc->sc_mtx);
	fxp_late_attach(sc, 0);
	mtx_unlock(&sc->sc_mtx);
	EXPECT_STREQ(ipv6_linklocal_hint, "00:a0:c9:12:34:56");
	EXPECT_NE(std::string(host_console_text())
	    .find("fxp0: Ethernet address 00:a0:c9:12:34:56\n"),
	    std::string::npos);
}
