// Socket power and card reset on a model bridge: the socket registers,
// the ExCA registers at 0x800 and the bridge control register.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dev/pccbb/pccbb_power.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "../support/console_test.h"
#include "model_socket.h"

namespace kernel {
// Drives the power and reset code against a ModelSocket and checks the registers left behind, the
// console text and the time waited. cbb_power turns a voltage code into a control value and waits
// for the power cycle, cbb_do_power chooses the voltage from the socket state, and the enable and
// disable calls combine these with a card reset. Delays add up in this counter, in microseconds,
// so the tests compare differences rather than totals.
extern long host_delay_total_us;
}

using namespace kernel;
using cbb_model::ModelSocket;

namespace {

using CbbPower = ConsoleTest;

} // namespace

TEST_F(CbbPower, VoltageCodes)
{
	// The code goes into both the Vcc and the Vpp field while other bits stay: 5 V turns 0x100
	// into 0x122, and off turns 0x133 back into 0x100. Codes 4 and 6 are refused with 0 and change
	// nothing.
	struct Case {
		int code;
		uint32_t control_before, control_after;
		int result;
		bool writes;
	} cases[] = {
	    {CARD_VCC_5V, 0x100, 0x122, 1, true},
	    {CARD_VCC_3V, 0x000, 0x033, 1, true},
	    {CARD_VCC_XV, 0x000, 0x044, 1, true},
	    {CARD_VCC_YV, 0x000, 0x055, 1, true},
	    {CARD_OFF, 0x133, 0x100, 1, true},
	    {CARD_VCC_3V, 0x033, 0x033, 1, false},	// already so
	    {0x13, 0x000, 0x033, 1, true},		// only the low 4 bits count
	    {4, 0x022, 0x022, 0, false},
	    {6, 0x022, 0x022, 0, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.code);
		ModelSocket s;
		s.control = c.control_before;
		EXPECT_EQ(cbb_power(&s.sc, c.code), c.result);
		EXPECT_EQ(s.control, c.control_after);
		// The event register is acknowledged at the end of a real change, so finding the model's
		// initial marker still there means the call returned early.
		EXPECT_EQ(s.event_written != 0xdeadbeef, c.writes);
	}
}

TEST_F(CbbPower, PowerCycleWait)
{
	// The wait is 400 ms plus 20 ms for each poll before the event shows: three polls give 460.
	// With -1 it never shows, and the call gives up at 800 ms but still returns 1.
	struct Case {
		int power_after;
		long waited_ms;
		uint32_t written;
	} cases[] = {{0, 400, 0x0e}, {3, 460, 0x0e}, {-1, 800, 0x06}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.power_after);
		ModelSocket s;
		s.event = 0x06;
		s.power_after = c.power_after;
		long t0 = host_delay_total_us;
		EXPECT_EQ(cbb_power(&s.sc, CARD_VCC_3V), 1);
		EXPECT_EQ(host_delay_total_us - t0, c.waited_ms * 1000);
		// The seeded 0x06 joined by the power bit 0x08 gives 0x0e; without that bit only 0x06 is
		// acknowledged.
		EXPECT_EQ(s.event_written, c.written);	// the last event read, acknowledged
	}
}

TEST_F(CbbPower, BadVccRequest)
{
	ModelSocket s;
	s.state = CBB_STATE_BAD_VCC_REQ;
	// The control value 0x22 was already written when the bridge objected, so the refusal shows in
	// the status and the return value.
	EXPECT_EQ(cbb_power(&s.sc, CARD_VCC_5V), 0);
	EXPECT_NE(console().find("bad Vcc request. ctrl=0x22, status=0x200\n"), std::string::npos);
	EXPECT_NE(console().find("cbb_power: 5V\n"), std::string::npos);
}

TEST_F(CbbPower, O2MicroRoutesAnInterruptDuringTheChange)
{
	ModelSocket s;
	s.sc.chipset = CB_O2MICRO;
	s.exca[EXCA_INTR] = 0x5b;
	EXPECT_EQ(cbb_power(&s.sc, CARD_VCC_3V), 1);
	// The low four bits are replaced by 1 during the change and the old value is put back: 0x5b,
	// 0x51, 0x5b.
	EXPECT_EQ(s.intr_writes, (std::vector<uint8_t>{0x51, 0x5b}));
	// Emptied so the check after power-off sees only that call's writes; switching off needs no
	// such routing.
	s.intr_writes.clear();
	EXPECT_EQ(cbb_power(&s.sc, CARD_OFF), 1);
	EXPECT_TRUE(s.intr_writes.empty());
}

TEST_F(CbbPower, VoltageChoice)
{
	// A voltage counts only when card and socket both offer it. Among those, Y.Y V goes before 3.3
	// V, and 3.3 V before 5 V.
	struct Case {
		const char *name;
		uint32_t state;
		int result;
		uint32_t vcc;
	} cases[] = {
	    {"both 3.3 and 5 V: 3.3 V", CBB_STATE_3VCARD | CBB_STATE_5VCARD | CBB_STATE_3VSOCK |
		CBB_STATE_5VSOCK, 0, 0x30},
	    {"a 5 V card in a 3.3 V and 5 V socket", CBB_STATE_5VCARD | CBB_STATE_3VSOCK |
		CBB_STATE_5VSOCK, 0, 0x20},
	    {"Y.Y V first", CBB_STATE_YVCARD | CBB_STATE_3VCARD | CBB_STATE_YVSOCK |
		CBB_STATE_3VSOCK, 0, 0x50},
	    {"X.X V", CBB_STATE_XVCARD | CBB_STATE_XVSOCK, 0, 0x40},
	    {"nothing shared", CBB_STATE_3VCARD | CBB_STATE_5VSOCK, ENXIO, 0x00},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		host_console_clear();
		ModelSocket s;
		s.state = c.state;
		// Starting from 5 V shows that a card with no shared voltage has the socket switched off,
		// not left as it was.
		s.control = 0x22;
		s.exca[EXCA_PWRCTL] = 0x90;
		EXPECT_EQ(cbb_do_power(&s.sc), c.result);
		EXPECT_EQ(s.control & CBB_SOCKET_CTRL_VCCMASK, c.vcc);
		// Bit 0x80, the output enable, is dropped in every case, including the failing one, and
		// the rest is kept.
		EXPECT_EQ(s.exca[EXCA_PWRCTL], 0x10);
		EXPECT_EQ(console().find("Unsupported card voltage\n") != std::string::npos,
		    c.result != 0);
	}
}

TEST_F(CbbPower, CardbusReset)
{
	// With a card the wait comes twice, during reset and after its release: 20 + 20 ms, or 400 +
	// 400 on the Ricoh bridge. Without one the call stops after the first 20 and leaves bit 0x40,
	// the bus reset, set.
	struct Case {
		const char *name;
		int chipset;
		uint32_t state;
		long waited_ms;
		bool held;
	} cases[] = {
	    {"a card present", CB_TI12XX, 0, 40, false},
	    {"a Ricoh bridge waits longer", CB_RF5C47X, 0, 800, false},
	    {"no card: kept in reset", CB_TI12XX, CBB_STATE_CD, 20, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		ModelSocket s;
		s.sc.chipset = c.chipset;
		s.state = c.state;
		s.cfg[0x3e] = 0x03;
		long t0 = host_delay_total_us;
		cbb_cardbus_reset(&s.sc);
		EXPECT_EQ(host_delay_total_us - t0, c.waited_ms * 1000);
		EXPECT_EQ(s.bridgectl(), c.held ? 0x43 : 0x03);
	}
}

TEST_F(CbbPower, SocketEnableAndDisable)
{
	const uint32_t volts = CBB_STATE_3VCARD | CBB_STATE_3VSOCK;
	{
		SCOPED_TRACE("CardBus card absent");
		ModelSocket s;
		s.state = volts | CBB_STATE_CD;
		EXPECT_EQ(cbb_power_enable_socket(&s.sc), ENODEV);
		EXPECT_EQ(s.control, 0u);
	}
	{
		SCOPED_TRACE("CardBus card");
		ModelSocket s;
		// The state names no card kind; the path is chosen by CBB_16BIT_CARD in the flags, which
		// is clear here.
		s.state = volts;
		EXPECT_EQ(cbb_power_enable_socket(&s.sc), 0);
		EXPECT_EQ(s.control, 0x33u);
		cbb_power_disable_socket(&s.sc);
		EXPECT_EQ(s.control, 0u);
	}
	{
		SCOPED_TRACE("16-bit card");
		ModelSocket s;
		s.sc.flags = CBB_16BIT_CARD;
		s.state = volts;
		// The model reports ready from the start, so a wait on that bit can end at once.
		s.exca[EXCA_IF_STATUS] = EXCA_IF_STATUS_READY;
		EXPECT_EQ(cbb_power_enable_socket(&s.sc), 0);
		EXPECT_EQ(s.control, 0x33u);
		// The card came out of the ExCA reset as an I/O card, output on.
		EXPECT_EQ(s.exca[EXCA_INTR], 0x70);
		EXPECT_EQ(s.exca[EXCA_PWRCTL], 0x80);
		long t0 = host_delay_total_us;
		cbb_power_disable_socket(&s.sc);
		// Bit 0x40 is active low, so losing it from 0x70 puts the card back into reset, while the
		// I/O card bit 0x20 stays.
		EXPECT_EQ(s.exca[EXCA_INTR], 0x30);
		EXPECT_EQ(s.exca[EXCA_PWRCTL], 0x00);
		EXPECT_EQ(s.control, 0u);
		// The middle 400 ms is the power-cycle wait of cbb_power; the others belong to the disable
		// path.
		EXPECT_EQ(host_delay_total_us - t0, (2 + 400 + 300) * 1000L);
	}
	{
		SCOPED_TRACE("16-bit card, no shared voltage");
		ModelSocket s;
		s.sc.flags = CBB_16BIT_CARD;
		s.state = CBB_STATE_5VCARD | CBB_STATE_3VSOCK;
		EXPECT_EQ(cbb_power_enable_socket(&s.sc), ENXIO);
		// Power is settled before the reset, so a voltage failure must end the call with the
		// interrupt register never written.
		EXPECT_TRUE(s.intr_writes.empty());	// no reset
	}
}
