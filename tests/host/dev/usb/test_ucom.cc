// The modem driver's port as a terminal, over the stand-in's ACM modem on
// a root port: line settings and control lines reach the modem as class
// requests, "AT" is answered "OK" through the bulk pipes, and the carrier
// the modem reports on its notification endpoint reaches the line
// discipline.

#include <gtest/gtest.h>

#include <string>

#include "usb_tree.h"
#include "../../../kernel/usb_standin_modem.h"
#include "dev/usb/ucom.h"
#include "dev/usb/usbcdc.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/proc.h"

using namespace kernel;

namespace {

struct ModemPort : ::testing::Test {
	standin::standin_tree t;
	standin::scripted_device modem;
	standin::modem_script ms;
	tty *tp = nullptr;
	bool opened = false;

	void SetUp() override
	{
		standin::modem_script_init(&modem, &ms, USB_CDC_ACM_HAS_LINE | USB_CDC_ACM_HAS_BREAK,
		    &t.sb);
		ASSERT_TRUE(standin::plug_port(&t.sb, &t.root, 1, &modem));
		ASSERT_TRUE(t.start());
		t.explore();
		device_t ucom = devclass_get_device(devclass_find("ucom"), 0);
		ASSERT_NE(ucom, nullptr) << host_console_text();
		tp = static_cast<ucom_port_state *>(device_get_softc(ucom))->sc_tty;
		ASSERT_NE(tp, nullptr);
		// Without carrier the open must not wait for it.
		ASSERT_EQ(tp->t_mdev->si_devsw->d_open(tp->t_mdev, FREAD | FWRITE | FNONBLOCK, 0,
		    curthread), 0);
		opened = true;
		// Raw: the modem's answers land as they are, nothing echoed.
		tp->t_iflag = 0;
		tp->t_oflag = 0;
		tp->t_lflag = 0;
		ttyldoptim(tp);
		pump();
	}
	void TearDown() override
	{
		if (opened)
			(void)tp->t_mdev->si_devsw->d_close(tp->t_mdev, FREAD | FWRITE, 0, curthread);
		EXPECT_TRUE(t.stop());
	}
	// Runs the bus's waiting transfers and the notification task until quiet.
	void pump()
	{
		for (int i = 0; i < 8; i++) {
			unsigned n = standin::standin_run(&t.sb);
			taskqueue_run(taskqueue_swi_giant);
			if (n == 0)
				break;
		}
	}
	void send(const char *s)
	{
		ASSERT_EQ(b_to_q(s, int(strlen(s)), &tp->t_outq), 0);
		tp->t_oproc(tp);
		pump();
	}
	std::string received()
	{
		char buf[256];
		int n = q_to_b(&tp->t_rawq, buf, sizeof(buf));
		return std::string(buf, size_t(n));
	}
};

TEST_F(ModemPort, LineSettingsBecomeLineCodings)
{
	struct {
		const char *what;
		speed_t speed;
		tcflag_t cflag;
		const char *coding;
	} cases[] = {
		{"115200 8N1", 115200, CS8 | CREAD, "line coding 115200 stop 0 parity 0 bits 8"},
		{"9600 7E1", 9600, CS7 | PARENB | CREAD, "line coding 9600 stop 0 parity 2 bits 7"},
		{"2400 5O2", 2400, CS5 | PARENB | PARODD | CSTOPB | CREAD,
		    "line coding 2400 stop 2 parity 1 bits 5"},
		{"19200 6N2", 19200, CS6 | CSTOPB | CREAD, "line coding 19200 stop 2 parity 0 bits 6"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		host_console_clear();
		termios tt = tp->t_termios;
		tt.c_ispeed = tt.c_ospeed = c.speed;
		tt.c_cflag = c.cflag;
		unsigned before = ms.line_codings;
		EXPECT_EQ(tp->t_param(tp, &tt), 0);
		EXPECT_EQ(ms.line_codings, before + 1);
		EXPECT_EQ(ms.rate, c.speed);
		EXPECT_NE(strstr(host_console_text(), c.coding), nullptr) << host_console_text();
		// The same settings again send nothing.
		EXPECT_EQ(tp->t_param(tp, &tt), 0);
		EXPECT_EQ(ms.line_codings, before + 1);
	}
	// Split speeds are refused before the modem hears of them.
	termios tt = tp->t_termios;
	tt.c_ispeed = 9600;
	tt.c_ospeed = 38400;
	unsigned before = ms.line_codings;
	EXPECT_EQ(tp->t_param(tp, &tt), EINVAL);
	EXPECT_EQ(ms.line_codings, before);
}

TEST_F(ModemPort, ControlLinesBecomeLineStates)
{
	// The open raised both.
	EXPECT_EQ(ms.control_lines, UCDC_LINE_DTR | UCDC_LINE_RTS);
	struct {
		int on, off;
		uint16_t lines;		// what the modem was last told
		int reported;		// what the terminal layer reads back
	} cases[] = {
		{0, SER_RTS, UCDC_LINE_DTR, SER_DTR},
		{SER_RTS, 0, UCDC_LINE_DTR | UCDC_LINE_RTS, SER_DTR | SER_RTS},
		{0, SER_DTR, UCDC_LINE_RTS, SER_RTS},
		{0, SER_DTR | SER_RTS, 0, 0},
		{SER_DTR | SER_RTS, 0, UCDC_LINE_DTR | UCDC_LINE_RTS, SER_DTR | SER_RTS},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "on " << c.on << " off " << c.off);
		(void)tp->t_modem(tp, c.on, c.off);
		EXPECT_EQ(ms.control_lines, c.lines);
		EXPECT_EQ(tp->t_modem(tp, 0, 0) & (SER_DTR | SER_RTS), c.reported);
	}
}

TEST_F(ModemPort, AtIsAnsweredOk)
{
	send("AT\r");
	pump();
	EXPECT_EQ(received(), "\r\nOK\r\n");
	send("XYZ\r");
	pump();
	EXPECT_EQ(received(), "\r\nERROR\r\n");
}

TEST_F(ModemPort, CarrierChangesReachTheLineDiscipline)
{
	EXPECT_FALSE(tp->t_state & TS_CARR_ON);
	struct {
		const char *command;
		const char *answer;
		bool carrier;
	} cases[] = {
		{"ATD5551234\r", "\r\nCONNECT 115200\r\n", true},
		{"ATH\r", "", false},
		{"ATD1\r", "\r\nCONNECT 115200\r\n", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.command);
		send(c.command);
		pump();
		EXPECT_EQ(received(), c.answer);
		EXPECT_EQ((tp->t_state & TS_CARR_ON) != 0, c.carrier);
		// A carrier lost on an open line without CLOCAL hangs it up.
		if (!c.carrier)
			EXPECT_TRUE(tp->t_state & TS_ZOMBIE);
	}
}

} // namespace
