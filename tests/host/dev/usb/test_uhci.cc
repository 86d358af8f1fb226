// The UHCI driver over a register file of our own: the TD chains it builds
// (lengths, toggles, short packets), the QHs of interrupt pipes in the
// virtual frames, completion read back from the TDs, the root hub's
// answers and the root port reset.

#include <gtest/gtest.h>

#include <vector>

#include "uhci_model.h"
#include "usb_tree.h"
#include "dev/usb/uhcivar.h"
#include "machine/cpufunc.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"

using namespace kernel;
using namespace uhcitest;

namespace {

// The tests play the controller's part. They start a transfer, mark its TDs finished by hand with
// retire(), then call uhci_softintr() so that the driver reads the results back. No TD finishes
// unless a test retires it.
struct Uhci : ::testing::Test {
	uhci_controller_record sc{};
	usbd_device_record dev{};
	// The descriptors describe endpoint 1 IN and endpoint 2 OUT with 64-byte packets, and endpoint
	// 3 IN with 8-byte packets and an interval of 8. The endpoint records below hold pointers to
	// them, so a test that edits a descriptor changes what an already open pipe sees.
	usb_endpoint_descriptor bulk_in{7, UDESC_ENDPOINT, 0x81, UE_BULK, {64, 0}, 0};
	usb_endpoint_descriptor bulk_out{7, UDESC_ENDPOINT, 0x02, UE_BULK, {64, 0}, 0};
	usb_endpoint_descriptor intr_in{7, UDESC_ENDPOINT, 0x83, UE_INTERRUPT, {8, 0}, 8};
	usbd_endpoint_record ep_in{&bulk_in, 0, 0}, ep_out{&bulk_out, 0, 0};
	usbd_endpoint_record ep_intr{&intr_in, 0, 0};
	std::vector<usbd_pipe_record *> pipes;

	// The order matters: the register file is reset and its port handler installed before
	// uhci_init() touches any register, and the bus must be up before the default pipe is opened.
	// That pipe belongs to a device at address 3 with 8-byte control packets, and both numbers
	// come back in the TD checks.
	void SetUp() override
	{
		(void)standin::tree_top();	// the kernel and its console
		// The register file is shared by all the tests, so whatever an earlier one left in it has
		// to go first.
		regs = FakeRegs{};
		host_set_port_handler(&fake_ports);
		sc.iobase = IOBASE;
		sc.bus.use_polling = 1;		// waits busy-wait
		ASSERT_EQ(uhci_init(&sc), USBD_NORMAL_COMPLETION);
		EXPECT_EQ(regs.intr, UHCI_INTR_ALL);
		EXPECT_TRUE(regs.cmd & UHCI_CMD_RS);
		sc.addr = 1;			// the root hub took address 1
		ASSERT_EQ(open_default(&dev, &sc.bus, 3, 8), USBD_NORMAL_COMPLETION);
	}
	// Teardown runs in reverse: the pipes a test opened, then the default pipe, then the
	// controller they hang on. The port handler goes last, so that the detach still finds the
	// registers.
	void TearDown() override
	{
		for (auto *p : pipes)
			(void)usbd_close_pipe(p);
		(void)usbd_close_pipe(dev.default_pipe);
		(void)uhci_detach(&sc, 0);
		host_set_port_handler(nullptr);
	}
	// Pipes opened here are closed by TearDown(), so a test must not close them itself. On failure
	// the result is null and nothing is recorded, which is why callers assert on it.
	usbd_pipe_record *open(usbd_endpoint_record *ep, int ival = -1)
	{
		usbd_pipe_record *p = nullptr;
		EXPECT_EQ(usbd_setup_pipe(&dev, nullptr, ep, ival, &p), USBD_NORMAL_COMPLETION);
		if (p != nullptr)
			pipes.push_back(p);
		return p;
	}
	// Starts a transfer as an interrupt-driven bus would.
	usbd_xfer_record *start(usbd_xfer_record *xfer)
	{
		// Polling is off only for the call itself, so that it returns with the TDs still active
		// and the test can retire them. Afterwards the flag is back at 1, and later waits
		// busy-wait again.
		sc.bus.use_polling = 0;
		EXPECT_EQ(usbd_transfer(xfer), USBD_IN_PROGRESS);
		sc.bus.use_polling = 1;
		return xfer;
	}
	// Returns the transfer's TDs in order, following the driver's software links and not the
	// hardware ones. These are the driver's own TDs and not copies, so retiring one changes what
	// the next uhci_softintr() reads. Call it after start() and before the transfer completes.
	std::vector<uhci_td_slot *> chain(usbd_xfer_record *xfer)
	{
		std::vector<uhci_td_slot *> v;
		for (uhci_td_slot *s = uhci_xfer_of(xfer)->iinfo.stdstart; s != nullptr;
		    s = s->link.std)
			v.push_back(s);
		return v;
	}
	// The controller's part: the TD done with len bytes, or stalled.
	static void
	retire(uhci_td_slot *td, unsigned len, uint32_t error = 0)
	{
		// The hardware stores a length as one less than its value: 64 bytes are written as 63, and
		// 0 bytes wrap round to 0x7ff under the mask. The active bit and the old length are
		// cleared first, while other status bits such as UHCI_TD_IOC stay.
		td->td.td_status = (td->td.td_status & ~(UHCI_TD_ACTIVE | UHCI_TD_ACTLEN_MASK)) |
		    ((len - 1) & UHCI_TD_ACTLEN_MASK) | error;
	}
};

// The call count tells a callback that never ran from one that ran twice, and the initial status
// cannot be mistaken for a success.
struct done_record {
	int calls = 0;
	usbd_status status = USBD_NOT_STARTED;
	uint32_t actlen = 0;
};

// priv is the done_record given when the transfer was set up, so it must live until the transfer
// completes. The length is copied here because the tests free the transfer afterwards.
void
record_done(usbd_xfer_record *xfer, void *priv, usbd_status status)
{
	auto *d = static_cast<done_record *>(priv);
	d->calls++;
	d->status = status;
	d->actlen = xfer->actlen;
}

// Builds chains directly, without a transfer, and frees each one itself. The pipe's toggle carries
// over from case to case: starting from 0, the four cases use 1, 2, 3 and 1 TDs and leave it at 1,
// 1, 0 and 1.
TEST_F(Uhci, BulkChainsCarryLengthsAndToggles)
{
	usbd_pipe_record *out = open(&ep_out);
	ASSERT_NE(out, nullptr);
	uhci_pipe_state *up = uhci_pipe_of(out);
	// A length that is an exact multiple of the packet size ends in a full packet, and only the
	// force flag adds an empty one after it. 150 bytes split into 64 + 64 + 22 and are short by
	// themselves.
	struct {
		const char *what;
		unsigned len;
		uint16_t flags;
		std::vector<unsigned> lens;	// each TD's maximum length
	} cases[] = {
		{"64 bytes on a 64-byte endpoint", 64, 0, {64}},
		{"64 bytes with a forced short packet", 64, USBD_FORCE_SHORT_XFER, {64, 0}},
		{"150 bytes", 150, 0, {64, 64, 22}},
		{"nothing, forced", 0, USBD_FORCE_SHORT_XFER, {0}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		unsigned tog = up->nexttoggle;
		uhci_td_slot *sp, *ep;
		ASSERT_EQ(uhci_alloc_std_chain(up, &sc, c.len, 0, c.flags, nullptr, &sp, &ep),
		    USBD_NORMAL_COMPLETION);
		std::vector<uhci_td_slot *> tds;
		for (uhci_td_slot *s = sp; s != nullptr; s = s->link.std)
			tds.push_back(s);
		ASSERT_EQ(tds.size(), c.lens.size());
		EXPECT_EQ(tds.back(), ep);
		for (size_t i = 0; i < tds.size(); i++) {
			// The token packs the packet type in bits 0-7, the device address (3) in bits 8-14,
			// the endpoint number (2, from 0x02) in bits 15-18, the toggle in bit 19 and the
			// length less one from bit 21 up. An empty packet therefore reads 0x7ff in the length
			// field.
			uint32_t tok = tds[i]->td.td_token;
			EXPECT_EQ(tok & 0xff, UHCI_PID_OUT);
			EXPECT_EQ((tok >> 8) & 0x7f, 3u);
			EXPECT_EQ((tok >> 15) & 0xf, 2u);
			EXPECT_EQ(uhci_td_toggle(tok), (tog + i) & 1) << "TD " << i;
			EXPECT_EQ(uhci_td_maxlen(tok), c.lens[i]) << "TD " << i;
			if (c.lens[i] == 0)
				EXPECT_EQ(tok >> 21, 0x7ffu);
			EXPECT_EQ(tds[i]->td.td_status & UHCI_TD_ACTIVE, UHCI_TD_ACTIVE);
		}
		EXPECT_EQ(ep->td.td_link, UHCI_PTR_T);
		EXPECT_EQ(up->nexttoggle, (tog + tds.size()) & 1);
		uhci_free_std_chain(&sc, sp, nullptr);
	}
	// An endpoint of packet size 0 gets no chain.
	bulk_out.wMaxPacketSize[0] = 0;
	// The pipe is still open and reaches the edited descriptor through ep_out, so the new size
	// applies without reopening it.
	uhci_td_slot *sp, *ep;
	EXPECT_EQ(uhci_alloc_std_chain(up, &sc, 10, 0, 0, nullptr, &sp, &ep), USBD_INVAL);
}

// Checks the shape of a control transfer on the default pipe, then completes it. With 8-byte
// packets an 18-byte read takes five TDs: setup, data of 8, 8 and 2 bytes, and status. A
// zero-length read takes just setup and status.
TEST_F(Uhci, ControlReadIsSetupDataStatus)
{
	struct {
		uint16_t wlength;
		std::vector<unsigned> data;	// the data TDs' lengths
	} cases[] = {{0, {}}, {18, {8, 8, 2}}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.wlength);
		usb_device_request req;
		usb_request(&req, UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_DEVICE << 8, 0,
		    c.wlength);
		uint8_t buf[18];
		done_record d;
		usbd_xfer_record *xfer = usbd_alloc_xfer(&dev);
		ASSERT_NE(xfer, nullptr);
		usbd_setup_default_xfer(xfer, &dev, &d, USBD_DEFAULT_TIMEOUT, &req, buf,
		    c.wlength, 0, record_done);
		start(xfer);
		auto tds = chain(xfer);
		ASSERT_EQ(tds.size(), c.data.size() + 2);
		EXPECT_EQ(tds[0]->td.td_token & 0xff, UHCI_PID_SETUP);
		EXPECT_EQ(uhci_td_maxlen(tds[0]->td.td_token), 8u);
		EXPECT_EQ(uhci_td_toggle(tds[0]->td.td_token), 0u);
		for (size_t i = 0; i < c.data.size(); i++) {
			uint32_t tok = tds[i + 1]->td.td_token;
			EXPECT_EQ(tok & 0xff, UHCI_PID_IN);
			// Setup uses toggle 0, so the data stage begins at 1 and runs 1, 0, 1 here. The status
			// stage uses 1 whatever the data stage ended on.
			EXPECT_EQ(uhci_td_toggle(tok), (i + 1) & 1) << "data TD " << i;
			EXPECT_EQ(uhci_td_maxlen(tok), c.data[i]);
		}
		uhci_td_slot *stat = tds.back();
		// A read with no data stage ends with an IN status stage.
		EXPECT_EQ(stat->td.td_token & 0xff, c.wlength ? UHCI_PID_OUT : UHCI_PID_IN);
		EXPECT_EQ(uhci_td_toggle(stat->td.td_token), 1u);
		EXPECT_TRUE(stat->td.td_status & UHCI_TD_IOC);
		// The pipe's QH is in the full-speed control list.
		EXPECT_EQ(sc.hsctl_start->hlink, uhci_pipe_of(dev.default_pipe)->u.ctl.sqh);
		// The controller moves the bytes and retires every TD.
		uint8_t *dma = static_cast<uint8_t *>(usbd_xfer_dma_kaddr(xfer));
		// The bytes go into the transfer's DMA memory and not into buf, so finding 0x40 + 17 in
		// buf[17] later shows that completion copied the data out. With no data stage the loop
		// leaves dma untouched.
		for (unsigned i = 0; i < c.wlength; i++)
			dma[i] = uint8_t(0x40 + i);
		// The 8 setup bytes are retired like any others but do not count towards actlen, which
		// must come to 18 and not 26.
		retire(tds[0], 8);
		for (size_t i = 0; i < c.data.size(); i++)
			retire(tds[i + 1], c.data[i]);
		retire(stat, 0);
		uhci_softintr(&sc.bus);
		EXPECT_EQ(d.calls, 1);
		EXPECT_EQ(d.status, USBD_NORMAL_COMPLETION);
		EXPECT_EQ(d.actlen, c.wlength);
		if (c.wlength != 0)
			EXPECT_EQ(buf[17], 0x40 + 17);
		EXPECT_EQ(sc.hsctl_start->hlink, sc.bulk_start);	// taken out again
		EXPECT_EQ(sc.intrhead, nullptr);
		usbd_free_xfer(xfer);
	}
}

// Each case retires a chain of four 64-byte TDs in its own way and checks the status, the byte
// count, and the toggle the pipe goes on with. For example {64, 10, -1, -1} completes with 74
// bytes although two TDs are still active, because a short packet ends the transfer.
TEST_F(Uhci, CompletionReadsTheTds)
{
	usbd_pipe_record *in = open(&ep_in);
	ASSERT_NE(in, nullptr);
	struct {
		const char *what;
		uint16_t flags;
		// TD i: bytes moved, or -1 still active; the error bits of one.
		std::vector<int> moved;
		uint32_t error;
		usbd_status status;
		uint32_t actlen;
		// TD i carries toggle i & 1, so the pipe resumes at 0 when TD 2 is the first left over and
		// at 1 when it is TD 3. It is compared only in cases whose last TD stayed active.
		unsigned nexttoggle;		// from the first TD that never went
	} cases[] = {
		{"all four full", USBD_SHORT_XFER_OK, {64, 64, 64, 64}, 0, USBD_NORMAL_COMPLETION,
		    256, 0},
		{"short second packet", USBD_SHORT_XFER_OK, {64, 10, -1, -1}, 0,
		    USBD_NORMAL_COMPLETION, 74, 0},
		{"short without leave", 0, {64, 10, 64, 64}, 0, USBD_SHORT_XFER, 202, 0},
		{"stall on the third", USBD_SHORT_XFER_OK, {64, 64, 0, -1}, UHCI_TD_STALLED,
		    USBD_STALLED, 128, 1},
		{"CRC error on the last", USBD_SHORT_XFER_OK, {64, 64, 64, 0}, UHCI_TD_CRCTO,
		    USBD_IOERROR, 192, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The expected toggles assume that TD 0 starts at 0, and the case before may have left the
		// pipe at 1.
		uhci_pipe_of(in)->nexttoggle = 0;
		uint8_t buf[256];
		done_record d;
		usbd_xfer_record *xfer = usbd_alloc_xfer(&dev);
		usbd_setup_xfer(xfer, in, &d, buf, sizeof(buf), c.flags, 0, record_done);
		start(xfer);
		auto tds = chain(xfer);
		ASSERT_EQ(tds.size(), 4u);
		EXPECT_EQ(sc.loops, 1u);	// the reclamation loop closed
		// While a bulk transfer is queued, the last QH points back to the full-speed control list,
		// so the controller goes round again within a frame. Once the last such transfer is done,
		// the link must be a terminator again, as checked below.
		EXPECT_EQ(sc.last_qh->qh.qh_hlink, sc.hsctl_start->physaddr | UHCI_PTR_QH);
		for (size_t i = 0; i < tds.size(); i++) {
			if (c.moved[i] < 0)
				continue;
			// The error belongs on the last TD that ran: the end of the chain, or the one before
			// the first -1. In the stall case that is TD 2, since moved[3] is -1. The size test
			// comes first and keeps the index in range.
			bool last_done = i + 1 == tds.size() || c.moved[i + 1] < 0;
			retire(tds[i], unsigned(c.moved[i]), last_done ? c.error : 0);
		}
		uhci_softintr(&sc.bus);
		EXPECT_EQ(d.calls, 1);
		EXPECT_EQ(d.status, c.status);
		EXPECT_EQ(d.actlen, c.actlen);
		if (c.moved.back() < 0)
			EXPECT_EQ(uhci_pipe_of(in)->nexttoggle, c.nexttoggle);
		EXPECT_EQ(sc.loops, 0u);
		EXPECT_EQ(sc.last_qh->qh.qh_hlink, UHCI_PTR_T);
		usbd_free_xfer(xfer);
	}
	// Nothing retired: nothing completes.
	done_record d;
	uint8_t buf[64];
	usbd_xfer_record *xfer = usbd_alloc_xfer(&dev);
	usbd_setup_xfer(xfer, in, &d, buf, sizeof(buf), 0, 0, record_done);
	start(xfer);
	// The scan finds the single TD still active and must leave the transfer queued, so that the
	// second scan, after the TD is retired, reports it exactly once.
	uhci_softintr(&sc.bus);
	EXPECT_EQ(d.calls, 0);
	retire(chain(xfer)[0], 64);
	uhci_softintr(&sc.bus);
	EXPECT_EQ(d.calls, 1);
	usbd_free_xfer(xfer);
}

// A transfer the controller refuses to start (nothing to send on a bulk
// pipe) comes back to its caller off the pipe's queue: the pipe starts
// the next transfer at once, and the refused one may be freed.
TEST_F(Uhci, ARefusedStartLeavesThePipeFree)
{
	usbd_pipe_record *out = open(&ep_out);
	ASSERT_NE(out, nullptr);
	done_record refused;
	usbd_xfer_record *x0 = usbd_alloc_xfer(&dev);
	usbd_setup_xfer(x0, out, &refused, nullptr, 0, 0, 0, record_done);
	// Polling is switched by hand here because start() expects USBD_IN_PROGRESS, and this transfer
	// is refused.
	sc.bus.use_polling = 0;
	// Zero bytes without the force flag give no packet to send. The refusal arrives as the return
	// value alone: the callback does not run, as the count of 0 at the end confirms.
	EXPECT_EQ(usbd_transfer(x0), USBD_INVAL);
	sc.bus.use_polling = 1;
	EXPECT_EQ(out->queue_head, nullptr);
	usbd_free_xfer(x0);
	uint8_t buf[64] = {};
	done_record d;
	usbd_xfer_record *x1 = usbd_alloc_xfer(&dev);
	usbd_setup_xfer(x1, out, &d, buf, sizeof(buf), 0, 0, record_done);
	start(x1);
	auto tds = chain(x1);
	ASSERT_EQ(tds.size(), 1u);
	retire(tds[0], 64);
	uhci_softintr(&sc.bus);
	EXPECT_EQ(d.calls, 1);
	EXPECT_EQ(d.status, USBD_NORMAL_COMPLETION);
	EXPECT_EQ(refused.calls, 0);
	usbd_free_xfer(x1);
}

// An interrupt pipe gets one QH for each poll within the 128 virtual frames: 128 / 8 = 16 for
// interval 8, 128 for interval 1. An interval of 255 is cut to 128 and gets a single QH. The pipes
// stay open through the loop, so each one is placed on top of the load of those before it.
TEST_F(Uhci, InterruptPipesSpreadOverTheVirtualFrames)
{
	struct {
		int ival;
		int npoll;
	} cases[] = {{8, 16}, {8, 16}, {255, 1}, {1, 128}};
	std::vector<unsigned> before(UHCI_VFRAMELIST_COUNT);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.ival);
		// The load has to be noted before the pipe is opened, since opening it adds the pipe's own
		// share.
		for (unsigned i = 0; i < UHCI_VFRAMELIST_COUNT; i++)
			before[i] = sc.vframes[i].bandwidth;
		usbd_pipe_record *p = open(&ep_intr, c.ival);
		ASSERT_NE(p, nullptr);
		auto &in = uhci_pipe_of(p)->u.intr;
		ASSERT_EQ(in.npoll, c.npoll);
		int step = c.ival > 128 ? 128 : c.ival;
		// Evenly spaced from the offset that was least loaded.
		for (int j = 0; j < in.npoll; j++)
			EXPECT_EQ(in.qhs[j]->pos, (in.qhs[0]->pos + step * j) % 128);
		// Repeats the placement search independently. Each offset below the step is charged with
		// the load of all the frames it would use, for interval 8 frames offs, offs + 8, offs + 16
		// and so on. The driver's offset must cost no more than the cheapest, and any one of
		// several equal offsets will do.
		unsigned least = ~0u, chosen = 0;
		for (int offs = 0; offs < step; offs++) {
			unsigned bw = 0;
			for (int j = 0; j < in.npoll; j++)
				bw += before[unsigned(offs + step * j) % 128];
			if (offs == in.qhs[0]->pos)
				chosen = bw;
			least = bw < least ? bw : least;
		}
		EXPECT_EQ(chosen, least);
		// Each QH hangs behind its frame's interrupt head.
		for (int j = 0; j < in.npoll; j++) {
			// A frame can hold QHs of several pipes, since the interval-1 pipe has one in every
			// frame, so the walk passes over the others. It ends on null if the QH is not linked
			// there, and the comparison fails.
			uhci_qh_slot *q = sc.vframes[in.qhs[j]->pos].hqh;
			while (q != nullptr && q != in.qhs[j])
				q = q->hlink;
			EXPECT_EQ(q, in.qhs[j]);
		}
	}
	// The two interval-8 pipes took different offsets.
	EXPECT_NE(uhci_pipe_of(pipes[0])->u.intr.qhs[0]->pos,
	    uhci_pipe_of(pipes[1])->u.intr.qhs[0]->pos);
	// Interval 0 is refused. This calls usbd_setup_pipe() directly because open() expects success.
	usbd_pipe_record *p = nullptr;
	EXPECT_EQ(usbd_setup_pipe(&dev, nullptr, &ep_intr, 0, &p), USBD_INVAL);
}

TEST_F(Uhci, SuspendAndResumeKeepTheSchedule)
{
	uint32_t flbase = regs.flbase;
	regs.frnum = 0x123;
	uhci_power(&sc, 1);
	EXPECT_NE(sc.suspend, 0);
	EXPECT_TRUE(regs.cmd & UHCI_CMD_EGSM);
	EXPECT_FALSE(regs.cmd & UHCI_CMD_RS);
	EXPECT_EQ(regs.intr, 0);
	// An interrupt while suspended is acknowledged and ignored.
	sc.bus.bdev = reinterpret_cast<device_t>(&sc);	// a bus exists
	// The return value of 0 says the interrupt was not taken as the driver's work, yet the status
	// bit must still be cleared.
	regs.sts |= UHCI_STS_USBINT;
	host_console_clear();
	EXPECT_EQ(uhci_intr1(&sc), 0);
	EXPECT_NE(strstr(host_console_text(), "interrupt while not operating ignored"), nullptr);
	EXPECT_FALSE(regs.sts & UHCI_STS_USBINT);
	// Resume: the frame list and frame number back, running again.
	regs.flbase = 0;
	// With both registers wiped, the values found after the resume can only be the ones the driver
	// saved itself.
	regs.frnum = 0;
	uhci_power(&sc, 0);
	// bdev was a made-up pointer, not a real device, so it goes before TearDown() detaches the
	// controller.
	sc.bus.bdev = nullptr;
	EXPECT_EQ(sc.suspend, 0);
	EXPECT_EQ(regs.flbase, flbase);
	EXPECT_EQ(regs.frnum, 0x123);
	// An exact comparison, so that a suspend bit left set would fail it too.
	EXPECT_EQ(regs.cmd, UHCI_CMD_MAXP | UHCI_CMD_RS);
	EXPECT_EQ(regs.intr, UHCI_INTR_ALL);
	EXPECT_EQ(sc.bus.use_polling, 1);		// the test's own, nothing left raised
}

// Requests to the root hub, answered from the port registers.
struct RootHub : Uhci {
	usbd_device_record root{};

	// The base fixture has to run first: it initialises the bus and sets sc.addr, the address this
	// pipe is opened at.
	void SetUp() override
	{
		Uhci::SetUp();
		open_default(&root, &sc.bus, sc.addr, 64);
	}
	// The root hub's pipe is closed while its controller still exists, and only then does the base
	// fixture detach it.
	void TearDown() override
	{
		(void)usbd_close_pipe(root.default_pipe);
		Uhci::TearDown();
	}
	// Sends one control request and waits for its result. Short answers are accepted, so asking
	// for more than there is succeeds, and answer is cut to the bytes that really came. The buffer
	// has at least one byte even for requests without data.
	usbd_status ask(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
	    uint16_t length, std::vector<uint8_t> *answer = nullptr)
	{
		usb_device_request req;
		usb_request(&req, type, request, value, index, length);
		std::vector<uint8_t> buf(length ? length : 1);
		int actlen = 0;
		usbd_status err = usbd_do_request_flags(&root, &req, buf.data(),
		    USBD_SHORT_XFER_OK, &actlen, USBD_DEFAULT_TIMEOUT);
		if (answer != nullptr)
			answer->assign(buf.begin(), buf.begin() + actlen);
		return err;
	}
};

TEST_F(RootHub, AnswersAsAHub)
{
	using B = std::vector<uint8_t>;
	// Lengths inside an answer describe the whole descriptor, even when the request cuts it off.
	// The configuration head says 25 bytes while 9 are returned. The product string says 28, a
	// 2-byte header and 13 two-byte characters, while 8 bytes hold the header and the first three.
	struct {
		const char *what;
		uint8_t type, request;
		uint16_t value, index, length;
		usbd_status status;
		B answer;
	} cases[] = {
		{"configuration head only", UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_CONFIG << 8, 0, 9,
		    USBD_NORMAL_COMPLETION, {9, 2, 25, 0, 1, 1, 0, 0x40, 0}},
		{"device descriptor cut at 8", UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_DEVICE << 8, 0,
		    8, USBD_NORMAL_COMPLETION, {18, 1, 0, 1, 9, 0, 0, 64}},
		{"string 0 is one zero byte", UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_STRING << 8, 0,
		    255, USBD_NORMAL_COMPLETION, {0}},
		{"product string", UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_STRING << 8 | 2, 0, 8,
		    USBD_NORMAL_COMPLETION, {28, 3, 'U', 0, 'H', 0, 'C', 0}},
		{"string with no room", UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_STRING << 8 | 2, 0, 0,
		    USBD_NORMAL_COMPLETION, {}},
		{"other descriptor type", UT_READ_DEVICE, UR_GET_DESCRIPTOR, 6 << 8, 0, 10,
		    USBD_IOERROR, {}},
		{"device status", UT_READ_DEVICE, UR_GET_STATUS, 0, 0, 2, USBD_NORMAL_COMPLETION,
		    {1, 0}},
		{"hub descriptor", UT_READ_CLASS_DEVICE, UR_GET_DESCRIPTOR, 0, 0, 9,
		    USBD_NORMAL_COMPLETION, {9, 0x29, 2, 0x0a, 0, 50, 0, 0, 0}},
		{"hub descriptor of index 1", UT_READ_CLASS_DEVICE, UR_GET_DESCRIPTOR, 1, 0, 9,
		    USBD_IOERROR, {}},
		{"hub status needs 4 bytes", UT_READ_CLASS_DEVICE, UR_GET_STATUS, 0, 0, 2,
		    USBD_IOERROR, {}},
		{"address 128", UT_WRITE_DEVICE, UR_SET_ADDRESS, 128, 0, 0, USBD_IOERROR, {}},
		{"configuration 2", UT_WRITE_DEVICE, UR_SET_CONFIG, 2, 0, 0, USBD_IOERROR, {}},
		{"device feature", UT_WRITE_DEVICE, UR_SET_FEATURE, 1, 0, 0, USBD_IOERROR, {}},
		{"port 3", UT_READ_CLASS_OTHER, UR_GET_STATUS, 0, 3, 4, USBD_IOERROR, {}},
		{"port power", UT_WRITE_CLASS_OTHER, UR_SET_FEATURE, UHF_PORT_POWER, 1, 0,
		    USBD_NORMAL_COMPLETION, {}},
		{"clear port power", UT_WRITE_CLASS_OTHER, UR_CLEAR_FEATURE, UHF_PORT_POWER, 1, 0,
		    USBD_IOERROR, {}},
		{"vendor request", 0xc0, 1, 0, 0, 1, USBD_IOERROR, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		B answer;
		EXPECT_EQ(ask(c.type, c.request, c.value, c.index, c.length, &answer), c.status);
		// After an error the contents of the answer mean nothing, so they are compared only on
		// success.
		if (c.status == USBD_NORMAL_COMPLETION)
			EXPECT_EQ(answer, c.answer);
	}
	B all;
	ASSERT_EQ(ask(UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_CONFIG << 8, 0, 255, &all),
	    USBD_NORMAL_COMPLETION);
	EXPECT_EQ(all.size(), 25u);
	// 127 is the highest address that fits in seven bits, where 128 was refused above. Accepting
	// it moves sc.addr away from the address root was opened at.
	EXPECT_EQ(ask(UT_WRITE_DEVICE, UR_SET_ADDRESS, 127, 0, 0), USBD_NORMAL_COMPLETION);
	EXPECT_EQ(sc.addr, 127);
}

TEST_F(RootHub, PortStatusAndReset)
{
	// Port 1: a low-speed device that enables; port 2: empty.
	regs.device[0] = regs.enables[0] = true;
	regs.portsc[0] = UHCI_PORTSC_CCS | UHCI_PORTSC_CSC | UHCI_PORTSC_LSDA;
	std::vector<uint8_t> st;
	ASSERT_EQ(ask(UT_READ_CLASS_OTHER, UR_GET_STATUS, 0, 1, 4, &st), USBD_NORMAL_COMPLETION);
	// The answer is two little-endian words, status then changes. Status 0x0301 is connected,
	// powered and low speed, and change 0x0001 is the connection change.
	EXPECT_EQ(st, (std::vector<uint8_t>{0x01, 0x03, 0x01, 0x00}));	// connected, low speed
	// If the connection change stayed set, the change word after the reset would read 0x11 and not
	// 0x10.
	EXPECT_EQ(ask(UT_WRITE_CLASS_OTHER, UR_CLEAR_FEATURE, UHF_C_PORT_CONNECTION, 1, 0),
	    USBD_NORMAL_COMPLETION);
	EXPECT_FALSE(regs.portsc[0] & UHCI_PORTSC_CSC);
	EXPECT_EQ(ask(UT_WRITE_CLASS_OTHER, UR_SET_FEATURE, UHF_PORT_RESET, 1, 0),
	    USBD_NORMAL_COMPLETION);
	EXPECT_TRUE(regs.portsc[0] & UHCI_PORTSC_PE);
	ASSERT_EQ(ask(UT_READ_CLASS_OTHER, UR_GET_STATUS, 0, 1, 4, &st), USBD_NORMAL_COMPLETION);
	EXPECT_EQ(st, (std::vector<uint8_t>{0x03, 0x03, 0x10, 0x00}));	// enabled, reset done
	// Acknowledged here so that the reset change read from port 2 below comes from that port's own
	// reset.
	EXPECT_EQ(ask(UT_WRITE_CLASS_OTHER, UR_CLEAR_FEATURE, UHF_C_PORT_RESET, 1, 0),
	    USBD_NORMAL_COMPLETION);
	// An empty port's reset ends at once and still reports the reset.
	EXPECT_EQ(ask(UT_WRITE_CLASS_OTHER, UR_SET_FEATURE, UHF_PORT_RESET, 2, 0),
	    USBD_NORMAL_COMPLETION);
	ASSERT_EQ(ask(UT_READ_CLASS_OTHER, UR_GET_STATUS, 0, 2, 4, &st), USBD_NORMAL_COMPLETION);
	// Status 0x0100 is power alone, with neither connection nor enable, and change 0x0010 is the
	// finished reset.
	EXPECT_EQ(st, (std::vector<uint8_t>{0x00, 0x01, 0x10, 0x00}));
	// A device that never takes the enable bit times the reset out.
	regs.device[1] = true;
	// enables[1] stays false, so the port is connected but never shows the enable bit. That sets
	// it apart from the empty port above, whose reset succeeded.
	regs.portsc[1] = UHCI_PORTSC_CCS;
	EXPECT_EQ(ask(UT_WRITE_CLASS_OTHER, UR_SET_FEATURE, UHF_PORT_RESET, 2, 0),
	    USBD_TIMEOUT);
}

} // namespace

namespace {

// The allocator is tested without a controller. The slice's len reports what was really set aside,
// which can be more than was asked for: 65 bytes yield 4096.
TEST(UsbMem, BlocksAndFragments)
{
	(void)standin::tree_top();
	usbd_dma_slice a, b, c;
	// More than 64 bytes: a whole block of whole pages.
	ASSERT_EQ(usb_allocmem(65, 0, &a), USBD_NORMAL_COMPLETION);
	EXPECT_EQ(a.offs, 0u);
	EXPECT_EQ(a.len, 4096u);
	EXPECT_FALSE(a.block->fragmented);
	EXPECT_NE(usb_dma_paddr(&a), 0u);
	// 64 bytes aligned to 64: a fragment of a shared block.
	ASSERT_EQ(usb_allocmem(64, 64, &b), USBD_NORMAL_COMPLETION);
	EXPECT_EQ(b.len, 64u);
	EXPECT_TRUE(b.block->fragmented);
	// Which fragment of the shared block comes back is not fixed, so only its alignment and its
	// place inside the 4096 bytes are checked.
	EXPECT_EQ(b.offs % 64, 0u);
	EXPECT_LT(b.offs, 4096u);
	EXPECT_EQ(static_cast<char *>(usb_dma_kaddr(&b)),
	    static_cast<char *>(b.block->kaddr) + b.offs);
	// A freed fragment is the next one handed out.
	usb_freemem(&b);
	// 8 bytes take a whole 64-byte fragment, so the one just freed by b fits and is reused at the
	// same offset.
	ASSERT_EQ(usb_allocmem(8, 0, &c), USBD_NORMAL_COMPLETION);
	EXPECT_EQ(c.block, b.block);
	EXPECT_EQ(c.offs, b.offs);
	usb_freemem(&c);
	usb_freemem(&a);
	// A freed 8192-byte block serves 5000 bytes (8192 rounded) but not
	// 3000 (4096: 8192 is not below twice that).
	usbd_dma_slice big, again, small;
	ASSERT_EQ(usb_allocmem(8192, 0, &big), USBD_NORMAL_COMPLETION);
	usb_freemem(&big);
	ASSERT_EQ(usb_allocmem(5000, 0, &again), USBD_NORMAL_COMPLETION);
	EXPECT_EQ(again.block, big.block);
	EXPECT_EQ(again.len, 8192u);
	usb_freemem(&again);
	ASSERT_EQ(usb_allocmem(3000, 0, &small), USBD_NORMAL_COMPLETION);
	// The 8192-byte block has been freed again by now, so it is passed over for its size and not
	// because it is in use.
	EXPECT_NE(small.block, big.block);
	EXPECT_EQ(small.len, 4096u);
	usb_freemem(&small);
}

} // namespace
