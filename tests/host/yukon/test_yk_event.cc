// The kit's event queue, the driver's own events and the receive-FIFO
// watchdog on the register model.

#include "yk_fixture.h"

#include "machine/host_console.h"
#include "sys/kernel.h"

using namespace kernel;
using yktest::YkTest;

namespace {

std::vector<std::pair<int, bool>> links;
void
on_link(yk_context *, int port, bool up)
{
	links.push_back({port, up});
}

std::vector<int> rlmt_heard;
std::vector<yk_rlmt_buf *> rlmt_bufs;
void
on_rlmt(yk_context *, int event, uint32_t, uint32_t, yk_rlmt_buf *b)
{
	rlmt_heard.push_back(event);
	if (b != nullptr)
		rlmt_bufs.push_back(b);
}

int
pool_free(const yk_context &c)
{
	int n = 0;
	for (const yk_rlmt_buf *b = c.rlmt_free; b != nullptr; b = b->next)
		n++;
	return n;
}

} // namespace

TEST_F(YkTest, LinkEventsSetTransmitFunctionsSpeedAndInterface)
{
	struct Case {
		bool dual;
		int nports;
		int event;
		uint32_t p0, p1;
		uint8_t speed_code;
		bool op0, op1;
		yk_xmit_fn x0, x1;
		uint64_t speed0, speed1;
		std::vector<std::pair<int, bool>> links;
	} cases[] = {
	    // Dual-network: only the named port changes and its interface hears.
	    {true, 2, YK_EV_LINK_UP, 1, 0, 3, false, true, NoXmitFrame, XmitFrame, 0, 100000000,
		{{1, true}}},
	    {true, 2, YK_EV_LINK_UP, 0, 0, 4, true, true, XmitFrame, XmitFrame, 1000000000, 0,
		{{0, true}}},
	    // Link down names its port in the second word.
	    {true, 2, YK_EV_LINK_DOWN, 0, 1, 4, true, false, XmitFrame, NoXmitFrame, 0, 0,
		{{1, false}}},
	    // Single-network: both transmit functions follow the active port.
	    {false, 1, YK_EV_LINK_UP, 0, 0, 2, true, true, XmitFrame, XmitFrame, 10000000, 0, {}},
	    {false, 1, YK_EV_LINK_DOWN, 7, 0, 2, false, true, NoXmitFrame, NoXmitFrame, 0, 0, {}},
	    // A port the controller lacks changes nothing.
	    {true, 2, YK_EV_LINK_UP, 2, 0, 4, false, true, NoXmitFrame, XmitFrame, 0, 0, {}},
	    {true, 2, YK_EV_LINK_DOWN, 0, 5, 4, true, true, XmitFrame, XmitFrame, 0, 0, {}},
	    // Event 8 stops a port; events below 100 that are not ours do nothing.
	    {true, 2, YK_EV_STOP_PORT, 1, 0, 4, false, false, NoXmitFrame, XmitFrame, 0, 0, {}},
	    {true, 2, 42, 1, 0, 4, false, true, NoXmitFrame, XmitFrame, 0, 0, {}},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(testing::Message() << "event " << k.event << " p0 " << k.p0 << " dual "
		    << k.dual);
		links.clear();
		c.dual = k.dual;
		c.nports = k.nports;
		c.active = 0;
		c.link_change = on_link;
		c.operational[0] = k.event == YK_EV_LINK_DOWN;
		c.operational[1] = true;
		c.xmit[0] = k.event == YK_EV_LINK_DOWN ? XmitFrame : NoXmitFrame;
		c.xmit[1] = XmitFrame;
		c.if_speed[0] = c.if_speed[1] = 0;
		c.link_speed[0] = c.link_speed[1] = k.speed_code;
		SkEventQueue(&c, 1, k.event, k.p0, k.p1);
		SkEventDispatcher(&c);
		EXPECT_EQ(c.operational[0], k.op0);
		EXPECT_EQ(c.operational[1], k.op1);
		EXPECT_EQ(c.xmit[0], k.x0);
		EXPECT_EQ(c.xmit[1], k.x1);
		EXPECT_EQ(c.if_speed[0], k.speed0);
		EXPECT_EQ(c.if_speed[1], k.speed1);
		EXPECT_EQ(links, k.links);
	}
	c.nports = 2;
	c.dual = true;
}

TEST_F(YkTest, EventQueueKeepsOrderRoutesClassesAndDropsWhenFull)
{
	rlmt_heard.clear();
	c.rlmt_event = on_rlmt;
	SkEventQueue(&c, 2, 2001, 0, 0);
	SkEventQueue(&c, 1, YK_EV_MASK_ALL, 0, 0);
	SkEventQueue(&c, 2, 2002, 1, 0);
	SkEventQueue(&c, 3, 1, 0, 0);	// no such class: dropped at dispatch
	SkEventDispatcher(&c);
	EXPECT_EQ(rlmt_heard, (std::vector<int>{2001, 2002}));
	ASSERT_EQ(fake.writes[YK_REG_IMASK].size(), 1u);
	EXPECT_EQ(fake.writes[YK_REG_IMASK][0], 0u);
	EXPECT_EQ(c.ev_n, 0);

	// A full queue drops and counts what comes on top, and loses nothing
	// it already holds.
	rlmt_heard.clear();
	for (int i = 0; i < YK_EVENTS + 3; i++)
		SkEventQueue(&c, 2, 3000 + i, 0, 0);
	EXPECT_EQ(c.ev_dropped, 3u);
	SkEventDispatcher(&c);
	ASSERT_EQ(rlmt_heard.size(), size_t(YK_EVENTS));
	EXPECT_EQ(rlmt_heard.front(), 3000);
	EXPECT_EQ(rlmt_heard.back(), 3000 + YK_EVENTS - 1);
}

TEST_F(YkTest, RecoverEventRestartsThePortsAndWaitsForTheFifo)
{
	// Port 0's FIFO pointers agree; port 1's never do: read ten times.
	fake.regs[YK_RXF_PTR_A] = fake.regs[YK_RXF_PTR_B] = 0x40;
	fake.regs[0x80 + YK_RXF_PTR_A] = 1;
	fake.regs[0x80 + YK_RXF_PTR_B] = 2;
	RequestRecover(&c, 0x21);
	fake.int_src = 1;
	interrupt();
	EXPECT_EQ(c.recoveries, 1u);
	EXPECT_EQ(c.recover_request, 0);
	EXPECT_EQ(fake.reads[YK_RXF_PTR_A], 1);
	EXPECT_EQ(fake.reads[0x80 + YK_RXF_PTR_A], 10);
	EXPECT_TRUE(c.operational[0] && c.operational[1]);
	// The path works after it.
	auto f = yktest::frame(yktest::station, 100, 3);
	ASSERT_TRUE(fake.receive(1, f));
	interrupt();
	ASSERT_EQ(yktest::handed_up.size(), 1u);
	EXPECT_EQ(yktest::handed_up[0].bytes, f);
}

TEST_F(YkTest, ReceiveFifoWatchdogRequestsRecoveryOfAStuckPort)
{
	uint64_t quiet = uint64_t(hz) * 200 / 1000;
	struct Case {
		const char *what;
		uint32_t c70_then, c70_now, c78_then, c78_now;
		uint8_t b1_then, b1_now, b2_then, b2_now;
		uint64_t after;
		bool operational, received_again, pending;
		int want;		// request, 0 none
	} cases[] = {
	    {"pointer moved, first byte stuck, second moving", 5, 6, 0, 0, 3, 3, 1, 2, quiet + 1,
		true, false, false, 0x21},
	    {"nothing noted in the pointer", 0, 0, 0, 0, 3, 3, 1, 2, quiet + 1, true, false, false,
		0x21},
	    {"first byte noted zero", 5, 6, 0, 0, 0, 0, 1, 2, quiet + 1, true, false, false, 0},
	    {"first byte moved", 5, 6, 0, 0, 3, 4, 1, 2, quiet + 1, true, false, false, 0},
	    {"second byte still", 5, 6, 0, 0, 3, 3, 1, 1, quiet + 1, true, false, false, 0},
	    {"pointer still, other pointer moved", 5, 5, 8, 9, 0, 0, 0, 0, quiet + 1, true, false,
		false, 0x21},
	    {"pointer still, other pointer still", 5, 5, 8, 8, 0, 0, 0, 0, quiet + 1, true, false,
		false, 0},
	    {"not long enough", 5, 5, 8, 9, 0, 0, 0, 0, quiet, true, false, false, 0},
	    {"port not operational", 5, 5, 8, 9, 0, 0, 0, 0, quiet + 1, false, false, false, 0},
	    {"received since", 5, 5, 8, 9, 0, 0, 0, 0, quiet + 1, true, true, false, 0},
	    {"a request pending", 5, 5, 8, 9, 0, 0, 0, 0, quiet + 1, true, false, true, 0x10},
	};
	const uint32_t p1 = YK_PORT_STRIDE;
	for (const Case &k : cases) {
		SCOPED_TRACE(k.what);
		c.ev_n = 0;
		c.recover_request = 0;
		c.received[0] = false;
		c.received[1] = true;
		fake.regs[p1 + YK_RXF_WATCH1] = k.c70_then;
		fake.regs[p1 + YK_RXF_WATCH2] = k.c78_then;
		fake.regs[p1 + YK_RXQ_BYTE1] = k.b1_then;
		fake.regs[p1 + YK_RXQ_BYTE2] = k.b2_then;
		PrepareReceiveFifo(&c, 1000);
		EXPECT_EQ(c.fifo[0].time, 0u) << "port 0 received nothing: not noted";
		EXPECT_EQ(c.fifo[1].time, 1000u);
		CheckReceiveFifo(&c, 1000);	// clears the received flag
		fake.regs[p1 + YK_RXF_WATCH1] = k.c70_now;
		fake.regs[p1 + YK_RXF_WATCH2] = k.c78_now;
		fake.regs[p1 + YK_RXQ_BYTE1] = k.b1_now;
		fake.regs[p1 + YK_RXQ_BYTE2] = k.b2_now;
		c.operational[1] = k.operational;
		c.received[1] = k.received_again;
		if (k.pending)
			c.recover_request = 0x10;
		CheckReceiveFifo(&c, 1000 + k.after);
		EXPECT_FALSE(c.received[1]);
		EXPECT_EQ(c.recover_request, k.want);
		bool queued = k.want == 0x21;
		EXPECT_EQ(c.ev_n, queued ? 1 : 0);
		if (queued) {
			EXPECT_EQ(c.events[c.ev_head].cls, 1);
			EXPECT_EQ(c.events[c.ev_head].event, YK_EV_RECOVER);
		}
	}
	c.ev_n = 0;
	c.recover_request = 0;
	c.operational[1] = true;
}

TEST_F(YkTest, SpecialInterruptRunsTheWatchdogAndItsRecovery)
{
	// A frame on port 1 gets it noted at a special interrupt; its FIFO
	// then moves with nothing received for a second.
	const uint32_t p1 = YK_PORT_STRIDE;
	fake.regs[p1 + YK_RXF_WATCH1] = 5;
	fake.regs[p1 + YK_RXF_WATCH2] = 8;
	fake.main_src = 0x1;
	ASSERT_TRUE(fake.receive(1, yktest::frame(yktest::station, 80)));
	interrupt();
	ASSERT_EQ(yktest::handed_up.size(), 1u);
	EXPECT_EQ(c.recoveries, 0u);
	EXPECT_EQ(c.fifo[1].c78, 8u);
	EXPECT_FALSE(c.received[1]);
	fake.regs[p1 + YK_RXF_WATCH2] = 9;
	// The watchdog compares against the clock: make its note a second old.
	c.fifo[1].time = SkOsGetTime() - uint64_t(hz);
	fake.int_src = 1;
	interrupt();
	EXPECT_EQ(c.recoveries, 1u);
	EXPECT_EQ(c.recover_request, 0);
	EXPECT_EQ(c.ev_n, 0);
}

TEST_F(YkTest, LinkManagementFramesReachTheModuleInPooledBuffers)
{
	rlmt_heard.clear();
	rlmt_bufs.clear();
	c.rlmt_event = on_rlmt;
	ASSERT_EQ(pool_free(c), YK_RLMT_BUFS);
	const uint8_t group[6] = {0x01, 0x00, 0x5A, 0x52, 0x4C, 0x4D};
	auto f = yktest::frame(group, 60, 9);
	ASSERT_TRUE(fake.receive(1, f, YK_RX_GOOD | YK_RX_MCAST | 60u << 16));
	interrupt();
	EXPECT_TRUE(yktest::handed_up.empty());
	ASSERT_EQ(rlmt_heard, (std::vector<int>{YK_RLMT_RECEIVED}));
	ASSERT_EQ(rlmt_bufs.size(), 1u);
	yk_rlmt_buf *b = rlmt_bufs[0];
	EXPECT_EQ(b->port, 1);
	EXPECT_EQ(b->len, 60);
	EXPECT_EQ(std::vector<uint8_t>(b->data, b->data + b->len), f);
	EXPECT_EQ(pool_free(c), YK_RLMT_BUFS - 1);

	// The module answers on the same buffer's port: the frame leaves there
	// and the record returns to the pool.
	b->data[0] = 0x02;
	SkEventQueue(&c, 1, YK_EV_RLMT_SEND, 0, 0, b);
	SkEventDispatcher(&c);
	ASSERT_EQ(fake.sent.size(), 1u);
	EXPECT_EQ(fake.sent[0].size(), 60u);
	EXPECT_EQ(fake.sent[0][0], 0x02);
	EXPECT_GT(fake.q[YK_Q_XA2].get, 0);
	EXPECT_EQ(pool_free(c), YK_RLMT_BUFS);
}

TEST_F(YkTest, LinkManagementPoolRunsOutWithItsMessageAndRefills)
{
	host_console_clear();
	std::vector<yk_rlmt_buf *> out;
	for (int i = 0; i < YK_RLMT_BUFS; i++) {
		yk_rlmt_buf *b = SkDrvAllocRlmtMbuf(&c, 64);
		ASSERT_NE(b, nullptr);
		EXPECT_EQ(b->cap, YK_RX_BUF);
		EXPECT_EQ(b->len, 64);
		out.push_back(b);
	}
	EXPECT_EQ(std::string(host_console_text()).find("out of rlmt mbufs"), std::string::npos);
	EXPECT_EQ(SkDrvAllocRlmtMbuf(&c, 64), nullptr);
	EXPECT_NE(std::string(host_console_text()).find("fxp: out of rlmt mbufs\n"),
	    std::string::npos);
	// With the pool empty a received link-management frame is dropped and
	// nothing is queued.
	const uint8_t group[6] = {0x01, 0x00, 0x5A, 0x52, 0x4C, 0x4D};
	ASSERT_TRUE(fake.receive(0, yktest::frame(group, 60), YK_RX_GOOD | YK_RX_MCAST | 60u << 16));
	interrupt();
	EXPECT_EQ(c.ev_n, 0);
	EXPECT_EQ(c.port[0].rlmt, 1u);
	// A frame longer than a buffer is refused without taking a record.
	for (size_t i = 1; i < out.size(); i++)
		out[i - 1]->next = out[i];
	SkDrvFreeRlmtMbuf(&c, out[0]);
	EXPECT_EQ(pool_free(c), YK_RLMT_BUFS);
	EXPECT_EQ(SkDrvAllocRlmtMbuf(&c, YK_RX_BUF + 1), nullptr);
	EXPECT_EQ(pool_free(c), YK_RLMT_BUFS);

	// Events dropped from a full queue give their buffers back.
	for (int i = 0; i < YK_EVENTS; i++)
		SkEventQueue(&c, 2, 3000, 0, 0);
	SkEventQueue(&c, 2, YK_RLMT_RECEIVED, 0, 0, SkDrvAllocRlmtMbuf(&c, 60));
	EXPECT_EQ(pool_free(c), YK_RLMT_BUFS);
	c.ev_n = 0;
}
