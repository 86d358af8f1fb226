// A whole controller on the register and DMA model: attach by chip,
// start, links coming and going, traffic with checksum offload both
// ways, port reset, hang recovery, restart on a media change and detach.

#include "yk_chip_fixture.h"

#include "sys/errno.h"
#include "sys/mbpool.h"

using namespace kernel;
using namespace yktest;

// A row with an error stops after setup and must leave nothing behind, while a row with error 0
// goes on through initialisation, a refused start, quiesce and teardown. Each row builds its own
// model and context, so nothing left by one chip can hide a failure of the next.
TEST_F(YkChipTest, AttachByChip)
{
	struct Case {
		uint8_t id;
		int ports;
		int error;
		const char *message;
	} cases[] = {
		{0xB4, 2, 0, ""},
		{0xB3, 1, 0, ""},
		{0x0A, 2, ENXIO, "Chip id not supported\n"},
		{0xFF, 2, EIO, "fxp: Common module init 1 failed\n"},
	};
	for (const Case &k : cases) {
		FakeYukon f;
		yk_context x{};
		x.csr_model = &f;
		f.chip(k.id, k.ports, chip_mac);
		host_console_clear();
		ASSERT_EQ(yk_controller_setup(&x), k.error) << int(k.id);
		EXPECT_EQ(console(), k.message);
		if (k.error != 0) {
			// Nothing is left allocated.
			EXPECT_EQ(x.le_tag, nullptr);
			EXPECT_EQ(x.status, nullptr);
			EXPECT_EQ(x.jumbo, nullptr);
			// The LED register may never have been written, when setup fails early, or its last
			// write must be 0, when setup had already lit it.
			EXPECT_TRUE(f.writes[YK_REG_LED].empty() || f.writes[YK_REG_LED].back() == 0);
			continue;
		}
		EXPECT_EQ(x.nports, k.ports);
		EXPECT_EQ(x.dual, k.ports == 2);
		EXPECT_TRUE(x.chip_table);
		EXPECT_EQ(x.init_level, 1);
		EXPECT_EQ(f.writes[YK_REG_LED].back(), 1u);
		EXPECT_EQ(x.max_frame, 1514);
		EXPECT_EQ(x.rx_buf_size, 2048);
		EXPECT_NE(x.jumbo, nullptr);
		// The pool grows by 512 pages a port, so two ports give 1024.
		EXPECT_EQ(x.jumbo->max_pages, k.ports == 2 ? 1024u : 512u);
		// Index ports - 1 is the last port the chip has, so a loop in setup that ended one port
		// short would show here.
		EXPECT_EQ(x.rx[k.ports - 1].size, YK_RING_LES);
		ASSERT_EQ(x.drv_init(&x), 0);
		EXPECT_EQ(x.state & 0x9u, 0x9u);
		// The start refuses a controller without memory or interrupt.
		x.state &= ~YK_STATE_INTR;
		// With the interrupt bit cleared by hand the start must return -1 and leave the started
		// bit clear. The bit goes back right after, so that quiesce and teardown run on the state
		// that attach produced.
		EXPECT_EQ(x.start(&x), -1);
		EXPECT_EQ(x.state & YK_STATE_STARTED, 0u);
		x.state |= YK_STATE_INTR;
		yk_controller_quiesce(&x);
		ASSERT_EQ(yk_controller_teardown(&x), 0);
		EXPECT_EQ(f.writes[YK_REG_LED].back(), 0u);
		EXPECT_EQ(x.le_tag, nullptr);
	}
}

TEST_F(YkChipTest, StartLoadsTheRingsUnmasksAndWaitsForTheLink)
{
	ASSERT_EQ(attach(), 0);
	start();
	EXPECT_EQ(c.state & YK_STATE_STARTED, YK_STATE_STARTED);
	EXPECT_EQ(c.init_level, 2);
	EXPECT_EQ(fake.writes[YK_REG_IMASK].back(), YK2_IMASK);
	EXPECT_EQ(fake.writes[YK_REG_HWE_IMASK].back(), YK2_HWE_IMASK);
	// A start on a running controller returns -1, so a caller must stop the chip before starting
	// it again.
	EXPECT_EQ(c.start(&c), -1);	// started already
	for (int p = 0; p < 2; p++) {
		EXPECT_TRUE(c.rx[p].active && c.tx[p].active);
		// The checksum starts go first, then the buffers.
		EXPECT_EQ(c.rx[p].le[0].opcode, YK_OP_RXCSUM_START);
		// The low half holds the first checksum start, 14, just behind the Ethernet header. The
		// high half holds the second, 14 + 20 = 34, behind an IPv4 header without options.
		EXPECT_EQ(c.rx[p].le[0].addr, 14u | 34u << 16);
		EXPECT_EQ(fake.posted(p), 125);
		// Automatic media: the kit's codes for auto-negotiation.
		EXPECT_EQ(c.media[p].speed, 1);
		EXPECT_EQ(c.media[p].duplex1, 5);
		EXPECT_EQ(c.frame_class[p], 1);
		EXPECT_TRUE(fake.mac(p, YK_GM_GP_CTRL) & (YK_GP_RX_EN | YK_GP_TX_EN));
		// No link yet: output waits in the queue.
		EXPECT_FALSE(c.operational[p]);
		EXPECT_EQ(c.xmit[p], NoXmitFrame);
	}
	// Output still reports success without a link, because the frame has been queued rather than
	// refused. The queue length counts bytes, so one 60-byte frame makes it 60.
	EXPECT_EQ(output(0, frame(station, 60, 1)), 0);
	EXPECT_TRUE(fake.sent.empty());
	EXPECT_EQ(pt[0].ifd.ifd_snd.ifq_len, 60u);
}

TEST_F(YkChipTest, LinkChangesReachTheInterface)
{
	ASSERT_EQ(attach(), 0);
	start();
	// The rows run in order on one controller and build on each other. Losing the link keeps the
	// last speed and duplex: port 1 comes up at code 3, goes down with code 0 and must still show
	// 100000000.
	struct Case {
		int port;
		bool up;
		uint8_t speed, duplex;
		uint64_t ifd_speed;
		uint8_t ifd_duplex;
	} cases[] = {
		{0, true, 4, 5, 1000000000, 2},
		{1, true, 3, 5, 100000000, 2},
		{1, false, 0, 0, 100000000, 2},
		{1, true, 2, 1, 10000000, 1},
		{0, false, 0, 0, 1000000000, 2},
	};
	for (const Case &k : cases) {
		fake.link(k.port, k.up, k.speed, k.duplex);
		// The driver learns of the new link state from the interrupt, so the interface is looked
		// at only after it.
		interrupt();
		em_ifd &i = pt[k.port].ifd;
		EXPECT_EQ(c.operational[k.port], k.up) << k.port;
		EXPECT_EQ(c.xmit[k.port], k.up ? XmitFrame : NoXmitFrame);
		EXPECT_EQ(bool(i.ifd_flags & IFD_LINKDOWN), !k.up);
		EXPECT_EQ(bool(i.ifd_down_reason & IFD_DOWN_LINK), !k.up);
		EXPECT_EQ(i.ifd_speed, k.ifd_speed);
		EXPECT_EQ(i.ifd_duplex, k.ifd_duplex);
	}
	// The other port was not touched by port 1's changes.
	EXPECT_FALSE(c.operational[0]);
	// The fourth row left port 1 up and the fifth took only port 0 down, so the two ports must end
	// in opposite states.
	EXPECT_TRUE(c.operational[1]);
}

TEST_F(YkChipTest, TransmitAsksForTheChecksumsThePacketWants)
{
	ASSERT_EQ(attach(), 0);
	start();
	fake.link(0, true);
	interrupt();
	// The packet gives the checksum field's offset within its transport header, and the chip wants
	// it from the start of the frame. TCP gives 34 + 16 = 50 and UDP 34 + 6 = 40 in the low half,
	// with the transport header's start, 34, in the high half.
	struct Case {
		uint32_t flags;
		uint16_t data;
		bool offload;
		uint32_t element;	// the offsets the frame went with; 0 none
	} cases[] = {
		{0, 0, true, 0},
		{YK_CSUM_TCP, 16, true, 50u | 34u << 16},
		{YK_CSUM_TCP, 16, true, 50u | 34u << 16},
		{YK_CSUM_UDP, 6, true, 40u | 34u << 16},
		{YK_CSUM_TCP, 16, false, 0},
	};
	int elements = 0;
	for (const Case &k : cases) {
		// The last row asks for a TCP checksum with offload switched off, so the frame must leave
		// without offsets and without the checksum control bit.
		c.csum_offload = k.offload;
		auto f = ipv4_frame(k.flags == YK_CSUM_UDP ? 17 : 6, 100);
		size_t before = fake.sent.size();
		ASSERT_EQ(output(0, f, k.flags, k.data), 0);
		ASSERT_EQ(fake.sent.size(), before + 1);
		EXPECT_EQ(fake.sent.back(), f);
		EXPECT_EQ(fake.sent_csum.back(), k.element);
		EXPECT_EQ(fake.sent_ctrl.back()[0], (k.element != 0 ? YK_CTRL_CSUM : 0) | YK_CTRL_EOP);
		// The interrupt lets the driver reap the finished frame, which is what brings the
		// in-flight count back to 0 by the end.
		interrupt();
	}
	// The opcodes pile up over all five frames. Row two loads 50 and 34, row three finds them
	// already loaded, row four loads 40 and 34, and rows one and five need none, which makes two.
	for (uint8_t op : fake.sent_opcodes)
		elements += op == YK_OP_TCPCSUM;
	// The same offsets twice need one element only.
	EXPECT_EQ(elements, 2);
	EXPECT_EQ(pt[0].ifd.ifd_opackets, 5u);
	EXPECT_EQ(c.tx[0].inflight, 0);
}

TEST_F(YkChipTest, ReceiveChecksumsAreCheckedFromTheHardwareSums)
{
	ASSERT_EQ(attach(), 0);
	start();
	fake.link(1, true);
	interrupt();
	auto udp_zero = ipv4_frame(17, 40);
	// The UDP checksum is at offset 6 of its header, here bytes 40 and 41 of the frame. Zero there
	// means that the sender computed none, so there is nothing to verify.
	udp_zero[14 + 20 + 6] = udp_zero[14 + 20 + 7] = 0;
	auto tcp_bad = ipv4_frame(6, 40);
	// Byte 50 is the first byte of the TCP checksum field, so the IP header stays valid and only
	// the transport check can fail.
	tcp_bad[14 + 20 + 16] ^= 0xFF;
	auto ip_bad = ipv4_frame(6, 40);
	// Byte 24 belongs to the IP header checksum. The TCP part is left intact, which shows that a
	// bad IP header alone is enough to withhold the tag.
	ip_bad[14 + 10] ^= 0x01;
	auto not_ip = frame(station, 100, 9);
	// A frame that fails verification is still handed up whole; what it lacks is the checksum tag,
	// and the stack then has to check it in software.
	struct Case {
		const char *what;
		std::vector<uint8_t> f;
		bool verified;
	} cases[] = {
		{"tcp", ipv4_frame(6, 6), true},
		{"udp", ipv4_frame(17, 300), true},
		{"tcp with options", ipv4_frame(6, 50, 3), true},
		{"udp without checksum", udp_zero, false},
		{"tcp corrupted", tcp_bad, false},
		{"ip header corrupted", ip_bad, false},
		{"padded", ipv4_frame(6, 6, 0, 10), false},
		{"not ip", not_ip, false},
	};
	for (const Case &k : cases) {
		handed_up.clear();
		ASSERT_TRUE(fake.receive(1, k.f)) << k.what;
		// What the handed-up packet carries is read before it is freed.
		static yk_csum_info seen;
		// These are static so that the lambda below can use them without a capture, which it needs
		// to be stored as a plain function pointer. Being static they also outlive a round, hence
		// the reset that follows.
		static bool tagged;
		tagged = false;
		c.input = [](yk_context *, int port, mbuf *m) {
			const yk_csum_info *ci = yk_csum_of(m, false);
			tagged = ci != nullptr;
			if (tagged)
				seen = *ci;
			// The bytes are copied out first because the callback owns the mbuf and frees it on
			// the next line.
			handed_up.push_back({port, nictest::chain_bytes(m)});
			m_freem(m);
		};
		interrupt();
		ASSERT_EQ(handed_up.size(), 1u) << k.what;
		EXPECT_EQ(handed_up[0].bytes, k.f);
		EXPECT_EQ(tagged, k.verified) << k.what;
		if (k.verified) {
			EXPECT_EQ(seen.flags, YK_CSUM_RX_ALL);
			// The expected sum starts at byte 34 in each verified row, also the one with options,
			// because the hardware's second start is fixed there. It is byte-swapped to match the
			// order in which the tag carries it.
			uint16_t sum2 = inet_sum(k.f.data() + 34, k.f.size() - 34);
			EXPECT_EQ(seen.data, __builtin_bswap16(sum2)) << k.what;
		}
	}
	EXPECT_EQ(fake.rx_start[1][0], 14);
	EXPECT_EQ(fake.rx_start[1][1], 34);
	// Receive checks off: nothing is verified.
	SkGeCsSetReceiveFlags(&c, 0, 1);
	// The callback installed in the loop is still in place, so this frame is recorded in the same
	// list.
	handed_up.clear();
	ASSERT_TRUE(fake.receive(1, ipv4_frame(6, 6)));
	interrupt();
	ASSERT_EQ(handed_up.size(), 1u);
}

TEST_F(YkChipTest, FramesReachThePortsInterface)
{
	ASSERT_EQ(attach(), 0);
	start();
	// The driver's own input routine replaces the recording one, so the frame passes through the
	// interface counters.
	c.input = yk_port_input;
	fake.link(0, true);
	interrupt();
	auto f = frame(station, 300, 3);
	ASSERT_TRUE(fake.receive(0, f));
	interrupt();
	// Outside the interface model the frame is counted and dropped.
	EXPECT_EQ(pt[0].ifd.ifd_ipackets, 1u);
	EXPECT_EQ(pt[0].ifd.ifd_ibytes, 300u);
	EXPECT_EQ(pt[0].ifd.ifd_iqdrops, 1u);
}

TEST_F(YkChipTest, PortResetKeepsReceiveBuffersAndTrafficResumes)
{
	ASSERT_EQ(attach(), 0);
	start();
	fake.link(0, true);
	interrupt();
	// Completions are held back so that the frame is still in flight when the reset comes.
	fake.auto_tx_done = false;
	ASSERT_EQ(output(0, frame(station, 100, 1)), 0);
	EXPECT_EQ(c.tx[0].inflight, 1);
	int resets = fake.q[YK_Q_R1].resets;
	// Posted and waiting buffers are added up beforehand, because the reset must move the posted
	// ones to the waiting queue without losing any.
	int inflight = c.rx[0].inflight, held = inflight + count(c.rx[0].waiting);
	// Queueing only stores the event; the reset runs inside the dispatcher call.
	SkEventQueue(&c, 1, YK_EV_PORT_RESET, 0, 0);
	SkEventDispatcher(&c);
	EXPECT_GT(fake.q[YK_Q_R1].resets, resets);
	EXPECT_EQ(c.tx[0].inflight, 0);	// the frame in flight is dropped
	EXPECT_EQ(count(c.rx[0].waiting), held);
	EXPECT_EQ(fake.writes[YK_REG_STAT_LEV].back(), 4u);
	// The next interrupt posts the kept buffers again; traffic resumes.
	fake.int_src = 1;
	interrupt();
	EXPECT_EQ(c.rx[0].inflight, inflight);
	fake.auto_tx_done = true;
	auto f = frame(station, 120, 6);
	ASSERT_TRUE(fake.receive(0, f));
	ASSERT_EQ(output(0, frame(station, 90, 2)), 0);
	interrupt();
	ASSERT_EQ(handed_up.size(), 1u);
	EXPECT_EQ(handed_up[0].bytes, f);
	// The model counts the frame dropped at the reset too, since it had been sent and only its
	// completion was missing.
	EXPECT_EQ(fake.sent.size(), 2u);
}

TEST_F(YkChipTest, StuckReceiveFifoIsRecoveredFromTheInterrupt)
{
	ASSERT_EQ(attach(), 0);
	start();
	fake.link(0, true);
	interrupt();
	const uint32_t rx_csr = YK_Q_R1 + YK_Q_CSR;
	// A frame notes the FIFO; then it moves with nothing arriving.
	fake.regs[YK_RXF_WATCH1] = 5;
	fake.regs[YK_RXF_WATCH2] = 8;
	ASSERT_TRUE(fake.receive(0, frame(station, 80)));
	interrupt();
	ASSERT_EQ(handed_up.size(), 1u);
	fake.main_src = 0x1;
	fake.int_src = 1;
	interrupt();	// the special interrupt clears the received flag
	fake.regs[YK_RXF_WATCH2] = 9;
	// The note is moved back by hz ticks, one second, to get past the watchdog's quiet time
	// without waiting in the test.
	c.fifo[0].time = SkOsGetTime() - uint64_t(hz);
	fake.main_src = 0x1;
	fake.int_src = 1;
	interrupt();
	EXPECT_EQ(c.recoveries, 1u);
	// The whole write history of this register is compared, so an extra write fails as well as a
	// start that comes before the reset.
	EXPECT_EQ(fake.writes[rx_csr], (std::vector<uint32_t>{YK_BMU_RESET, YK_BMU_START}));
	EXPECT_TRUE(c.operational[0]);
	EXPECT_GE(c.status_restarts, 1);
	// The port works again.
	fake.int_src = 1;
	interrupt();
	auto f = frame(station, 200, 7);
	ASSERT_TRUE(fake.receive(0, f));
	interrupt();
	ASSERT_EQ(handed_up.size(), 2u);
	EXPECT_EQ(handed_up[1].bytes, f);
}

TEST_F(YkChipTest, MediaChangeRestartsTheChipAndRestoresMulticast)
{
	ASSERT_EQ(attach(), 0);
	start();
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x09};
	int uncovered = 0;
	ASSERT_EQ(i802_filter_add(&ed[0].ed_filter, 48, group, 0, M_NOWAIT, &uncovered, nullptr), 0);
	// Adding the group changes only the software filter; this call carries it into the MAC's hash
	// registers. The hash must be nonzero, or comparing it after the restart would prove nothing.
	ASSERT_EQ(vlx_yk_mfilter(&pt[0].ifd), 0);
	uint64_t hash = fake.mc_hash(0);
	ASSERT_NE(hash, 0u);
	fake.link(0, true);
	interrupt();
	ASSERT_EQ(c.xmit[0], XmitFrame);
	// Clearing the media word turns auto-negotiation off, so the speed and duplex below take
	// effect: 100000000 becomes code 3 and duplex 1 stays code 1.
	pt[0].cfg_media = 0;
	pt[0].cfg_speed = 100000000;
	pt[0].cfg_duplex = 1;
	int resets = fake.q[YK_Q_R1].resets;
	ASSERT_EQ(Yk2IfmediaUpdate(&pt[0]), 0);
	EXPECT_GT(fake.q[YK_Q_R1].resets, resets);
	EXPECT_EQ(c.state & YK_STATE_STARTED, YK_STATE_STARTED);
	EXPECT_EQ(c.media[0].speed, 3);
	EXPECT_EQ(c.media[0].duplex1, 1);
	EXPECT_EQ(fake.mac(0, YK_GM_GP_CTRL) & YK_GP_SPEED, 3u);
	EXPECT_EQ(fake.mc_hash(0), hash);
	// The restart kept the port's address.
	EXPECT_EQ(fake.station(0, YK_GM_SRC_ADDR2), std::vector<uint8_t>(pt[0].ifd.ifd_lladdr,
	    pt[0].ifd.ifd_lladdr + 6));
	// Port B, not concerned, keeps automatic media.
	EXPECT_EQ(c.media[1].speed, 1);
	// The restarted PHY reports its link again and the port transmits.
	EXPECT_EQ(c.xmit[0], NoXmitFrame);
	interrupt();
	EXPECT_EQ(c.xmit[0], XmitFrame);
	EXPECT_EQ(fake.mc_hash(0), hash);
	ASSERT_EQ(output(0, frame(station, 70, 8)), 0);
	EXPECT_EQ(fake.sent.size(), 1u);
}

TEST_F(YkChipTest, DetachWithJumboBuffersOutIsRefused)
{
	ASSERT_EQ(attach(), 0);
	start();
	bus_addr_t pa;
	uint32_t handle;
	// One chunk held outside the driver keeps the pool busy, and teardown must then give up before
	// it releases the rings.
	void *chunk = mbp_alloc(c.jumbo, &pa, &handle);
	ASSERT_NE(chunk, nullptr);
	yk_controller_quiesce(&c);
	EXPECT_EQ(yk_controller_teardown(&c), EBUSY);
	EXPECT_NE(c.le_tag, nullptr);	// nothing more released
	mbp_free(c.jumbo, chunk);
	// TearDown finishes the detach.
}

TEST_F(YkChipTest, ShutdownStopsTheChipAndClearsThePortFlags)
{
	ASSERT_EQ(attach(), 0);
	start();
	// The busy flag is set by hand on both ports so that its clearing by the shutdown can be seen.
	for (int p = 0; p < 2; p++)
		pt[p].ifd.ifd_flags |= IFD_OACTIVE;
	yk_controller_shutdown(&c);
	EXPECT_EQ(c.state & YK_STATE_STARTED, 0u);
	EXPECT_EQ(fake.writes[YK_REG_IMASK].back(), 0u);
	for (int p = 0; p < 2; p++)
		EXPECT_EQ(pt[p].ifd.ifd_flags & YK_DETACH_FLAGS, 0) << p;
}

TEST_F(YkChipTest, SingleNetworkLinkOnTheOtherMacSwitchesToIt)
{
	ASSERT_EQ(attach(), 0);
	start();
	// One network over both MACs: port A's interface serves both.
	c.dual = false;
	c.ports[1] = &pt[0];
	// The address is copied before the link event, because it must turn up on the other MAC after
	// the switch.
	std::vector<uint8_t> net(pt[0].ifd.ifd_lladdr, pt[0].ifd.ifd_lladdr + 6);
	fake.link(1, true, 4, 5);
	interrupt();
	EXPECT_EQ(c.active, 1);
	EXPECT_TRUE(c.port_swap);
	EXPECT_EQ(c.xmit[0], XmitFrame);
	EXPECT_EQ(c.xmit[1], XmitFrame);
	EXPECT_EQ(fake.station(1, YK_GM_SRC_ADDR2), net);
	// Traffic goes through the new MAC.
	ASSERT_EQ(output(0, frame(station, 64, 4)), 0);
	ASSERT_EQ(fake.sent.size(), 1u);
	// The frame was given to port 0 but occupies port 1's ring. No interrupt has reaped it yet, so
	// it still counts as in flight.
	EXPECT_EQ(c.tx[1].inflight, 1);
	EXPECT_EQ(c.tx[0].inflight, 0);
	// The two-network layout is put back so that the fixture tears down each port as it was
	// attached.
	c.ports[1] = &pt[1];
	c.dual = true;
}
