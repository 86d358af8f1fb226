// The serial driver's transmit step over a model of a 16550's transmitter
// and its interrupt line: output moves on the transmit interrupt alone, and
// the driver's own register accesses never raise a request and withdraw it
// before the processor takes it (which an 8259 turns into a spurious IRQ 7).

#include <gtest/gtest.h>
#include <cstring>
#include <deque>
#include <string>

#include "dev/sio/siovar.h"
#include "machine/cpufunc.h"

using namespace kernel;

namespace {

constexpr u_int TX_BASE = 0x3f8;

// The transmitter as the 16550 data sheet describes it: a FIFO in front of
// a shift register; the transmit interrupt is pending when the FIFO
// empties, or when it is enabled over an empty FIFO, and a write to the
// FIFO or reading the identification while it is the pending one clears
// it. The line is high while it is enabled and pending.
struct TxUart {
	u_char ier = 0;
	std::deque<u_char> fifo;
	bool shifting = false;
	u_char shift = 0;
	bool pending = false;
	std::string sent;
	bool line = false;
	bool taken = false;	// the processor took the request now on the line
	int rises = 0, withdrawn = 0, overruns = 0;

	void update()
	{
		bool l = (ier & IER_ETXRDY) && pending;
		if (l && !line)
			rises++;
		if (!l && line) {
			if (!taken)
				withdrawn++;
			taken = false;
		}
		line = l;
	}
	void write(u_char c)
	{
		pending = false;
		if (!shifting && fifo.empty()) {
			shifting = true;
			shift = c;
			pending = true;
		} else if (fifo.size() == 16)
			overruns++;
		else
			fifo.push_back(c);
		update();
	}
	// One character time.
	void tick()
	{
		if (!shifting)
			return;
		sent.push_back(char(shift));
		if (fifo.empty())
			shifting = false;
		else {
			shift = fifo.front();
			fifo.pop_front();
			if (fifo.empty())
				pending = true;
		}
		update();
	}
} txu;

u_int
txu_in(u_int port, int)
{
	switch (port - TX_BASE) {
	case com_ier:
		return txu.ier;
	case com_iir:
		if ((txu.ier & IER_ETXRDY) && txu.pending) {
			txu.pending = false;
			txu.update();
			return 0xc0 | IIR_TXRDY;
		}
		return 0xc0 | IIR_NOPEND;
	case com_lsr:
		return (txu.fifo.empty() ? LSR_TXRDY : 0) |
		    (txu.fifo.empty() && !txu.shifting ? LSR_TSRE : 0);
	}
	return 0;
}

void
txu_out(u_int port, u_int data, int)
{
	switch (port - TX_BASE) {
	case com_data:
		txu.write(u_char(data));
		break;
	case com_ier: {
		bool enabling = (data & IER_ETXRDY) && !(txu.ier & IER_ETXRDY);
		txu.ier = u_char(data);
		if (enabling && txu.fifo.empty())
			txu.pending = true;
		txu.update();
		break;
	}
	}
}

const host_port_handler tx_handler = {txu_in, txu_out};

constexpr u_char TX_READY = CS_BUSY | CS_TTGO | CS_ODEVREADY;

class SioTransmit : public ::testing::Test {
protected:
	com_s com{};
	int done = 0;

	void SetUp() override
	{
		txu = TxUart{};
		host_set_port_handler(&tx_handler);
		com.data_port = TX_BASE + com_data;
		com.int_ctl_port = TX_BASE + com_ier;
		com.int_id_port = TX_BASE + com_iir;
		com.line_status_port = TX_BASE + com_lsr;
		com.unit = 0;
		com.obufs[0].l_head = com.obuf1;
		com.obufs[1].l_head = com.obuf2;
	}
	void TearDown() override { host_set_port_handler(nullptr); }

	// The output chain holding text in one or two buffers.
	void queue(const std::string &text)
	{
		size_t first = text.size() < 256 ? text.size() : 256;
		memcpy(com.obuf1, text.data(), first);
		memcpy(com.obuf2, text.data() + first, text.size() - first);
		com.obufs[0].l_tail = com.obuf1 + first;
		com.obufs[0].l_queued = true;
		com.obufs[0].l_next = nullptr;
		if (text.size() > first) {
			com.obufs[1].l_tail = com.obuf2 + (text.size() - first);
			com.obufs[1].l_queued = true;
			com.obufs[1].l_next = nullptr;
			com.obufs[0].l_next = &com.obufs[1];
		}
		com.obufq = {com.obufs[0].l_head, com.obufs[0].l_tail, &com.obufs[0], true};
		com.state = TX_READY;
	}
	// The transmit side of the interrupt service, as the driver runs it:
	// load while the transmitter is ready, until nothing is pending, then
	// arm.
	void service()
	{
		u_char ier = inb(TX_BASE + com_ier);
		for (int i = 0; i < 100; i++) {
			if ((inb(TX_BASE + com_lsr) & LSR_TXRDY) && com.state >= TX_READY &&
			    sio_tx_fill(&com, &ier))
				done++;
			if ((inb(TX_BASE + com_iir) & IIR_IMASK) == IIR_NOPEND)
				break;
		}
		sio_tx_arm(&com, ier);
	}
	// Starts output as the terminal's start routine does, then lets the
	// line run, serving each request the processor takes. The number of
	// interrupts served.
	int run(int max_ticks)
	{
		service();
		int interrupts = 0;
		for (int t = 0; t < max_ticks; t++) {
			txu.tick();
			if (txu.line && !txu.taken) {
				txu.taken = true;
				interrupts++;
				service();
			}
		}
		return interrupts;
	}
};

std::string
text_of(size_t n)
{
	std::string s;
	for (size_t i = 0; i < n; i++)
		s.push_back(char('a' + i % 26));
	return s;
}

} // namespace

TEST_F(SioTransmit, OutputDrainsOnTheTransmitInterruptAlone)
{
	const struct { const char *what; u_char ier; u_int fifo; size_t size; } cases[] = {
		{"16550A, output over both buffers", IER_ERXRDY | IER_ERLS | IER_EMSC, 16, 456},
		{"transmit interrupt still on from a console write", 0x0f, 16, 40},
		{"no FIFO", IER_ERXRDY | IER_ERLS | IER_EMSC, 1, 5},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		done = 0;
		txu.ier = c.ier;
		com.tx_fifo_size = c.fifo;
		std::string text = text_of(c.size);
		queue(text);
		int interrupts = run(int(c.size) + 50);
		EXPECT_EQ(txu.sent, text);
		EXPECT_EQ(txu.overruns, 0);
		EXPECT_EQ(txu.withdrawn, 0) << "a request came and went unserved";
		// Every load after the first came on an interrupt of its own.
		EXPECT_EQ(interrupts, int((c.size + c.fifo - 1) / c.fifo) - 1);
		EXPECT_EQ(done, 1);
		EXPECT_FALSE(com.state & CS_BUSY);
		EXPECT_FALSE(com.obufs[0].l_queued || com.obufs[1].l_queued);
		EXPECT_EQ(txu.ier, IER_ERXRDY | IER_ERLS | IER_EMSC) << "idle with the interrupt on";
		EXPECT_FALSE(txu.line);
	}
}

TEST_F(SioTransmit, ArmingFollowsTheOutputState)
{
	const struct { const char *what; u_char ier, state; bool fifo_empty; u_char want;
	    bool raised; } cases[] = {
		{"output ready, holding register full", 0x0d, TX_READY, false, 0x0f, false},
		{"output ready, holding register empty", 0x0d, TX_READY, true, 0x0f, true},
		{"output stopped", 0x0f, CS_BUSY | CS_ODEVREADY, true, 0x0d, false},
		{"waiting for CTS", 0x0f, CS_BUSY | CS_TTGO, true, 0x0d, false},
		{"nothing to send", 0x0f, CS_TTGO | CS_ODEVREADY, true, 0x0d, false},
		{"port closed", 0x00, TX_READY, true, 0x00, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		txu.ier = c.ier;
		if (!c.fifo_empty) {
			txu.shifting = true;
			txu.fifo.push_back('x');
		}
		com.state = c.state;
		sio_tx_arm(&com, c.ier);
		EXPECT_EQ(txu.ier, c.want);
		// A request raised by arming stays until it is served.
		EXPECT_EQ(txu.line, c.raised);
		EXPECT_EQ(txu.withdrawn, 0);
	}
}
