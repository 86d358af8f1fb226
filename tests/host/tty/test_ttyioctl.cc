// Control operations of the generic discipline, the old terminal
// interface's conversions and the discipline table.

#include "tty_fixture.h"

#include "sys/ioctl_compat.h"

namespace kernel {

// Calls ttioctl, ttcompat and the line discipline table directly, and checks the terminal's fields
// after each request. The terminal comes from the fixture, open at 9600 baud and without a driver.
// The tests of the old interface set modes through ttcompat, then look at the termios fields or
// read the old structures back, so both directions of the conversion are covered. The table test
// needs no terminal, but it changes global slots and has to give them back.
TEST_F(TtyTest, SetModesChecksSpeedAndKeepsExternalProcessing)
{
	termios t = tp->t_termios;
	t.c_ispeed = t.c_ospeed = 0;
	// With the requested and the current output speed both 0 there is no speed to fall back on,
	// hence EINVAL. Once t_ospeed is 9600 the same zero request is accepted.
	tp->t_ospeed = 0;
	EXPECT_EQ(ttioctl(tp, TIOCSETA, &t, 0), EINVAL);
	tp->t_ospeed = 9600;
	t.c_lflag |= EXTPROC;
	ASSERT_EQ(ttioctl(tp, TIOCSETA, &t, 0), 0);
	EXPECT_FALSE(tp->t_lflag & EXTPROC);	// read-only to callers
	EXPECT_EQ(tp->t_ispeed, 9600u);	// input speed 0 takes the output speed
}

TEST_F(TtyTest, RequestErrors)
{
	struct request { u_long cmd; int arg; int error; };
	const request cases[] = {
		{TIOCSETD, MAXLDISC, ENXIO},
		{TIOCSETD, TTYDISC, 0},
		{TIOCGPGRP, 0, ENOTTY},	// not the caller's controlling terminal
		{TIOCSPGRP, 1, ENOTTY},
		{0x2000749F, 0, ENOIOCTL},	// nobody's command
	};
	for (const request &c : cases) {
		// The cases are const and ttioctl takes a writable argument, so each value is copied
		// first.
		int arg = c.arg;
		EXPECT_EQ(ttioctl(tp, c.cmd, &arg, 0), c.error) << std::hex << c.cmd;
	}
}

TEST_F(TtyTest, WindowSizeChangeSignalsTheForegroundGroup)
{
	winsize ws = {24, 80, 0, 0};
	ASSERT_EQ(ttioctl(tp, TIOCSWINSZ, &ws, 0), 0);
	// The fixture blocks this signal and gives it a handler, since an ignored signal would not
	// stay pending to be seen here.
	EXPECT_EQ(pending_signals(), std::vector<int>{SIGNO_WINCH});
	winsize got = {};
	ASSERT_EQ(ttioctl(tp, TIOCGWINSZ, &got, 0), 0);
	EXPECT_EQ(got.ws_col, 80);
}

TEST_F(TtyTest, StopAndStartOutputRequests)
{
	int zero = 0;
	ASSERT_EQ(ttioctl(tp, TIOCSTOP, &zero, 0), 0);
	EXPECT_TRUE(tp->t_state & TS_TTSTOP);
	ASSERT_EQ(ttioctl(tp, TIOCSTART, &zero, 0), 0);
	EXPECT_FALSE(tp->t_state & TS_TTSTOP);
}

TEST_F(TtyTest, OldSpeedCodesRoundTrip)
{
	// 14400 has no old code of its own: it lies between code 13 (9600) and code 14 (19200).
	tp->t_ispeed = tp->t_ospeed = 14400;
	sgttyb sg = {};
	ASSERT_EQ(ttcompat(tp, TIOCGETP, reinterpret_cast<caddr_t>(&sg), 0), 0);
	EXPECT_EQ(sg.sg_ispeed, 13);	// 9600, the largest code not above
	EXPECT_EQ(sg.sg_ospeed, 13);
	EXPECT_EQ(sg.sg_erase, 0x7f);
	ASSERT_EQ(ttcompat(tp, TIOCSETN, reinterpret_cast<caddr_t>(&sg), 0), 0);
	EXPECT_EQ(tp->t_ospeed, 14400u);	// the same code keeps the exact speed
	// Code 14 differs from the 13 that 14400 reads back as, so this request does replace the
	// speed.
	sg.sg_ospeed = 14;
	ASSERT_EQ(ttcompat(tp, TIOCSETN, reinterpret_cast<caddr_t>(&sg), 0), 0);
	EXPECT_EQ(tp->t_ospeed, 19200u);
	sg.sg_ospeed = 18;
	EXPECT_EQ(ttcompat(tp, TIOCSETN, reinterpret_cast<caddr_t>(&sg), 0), EINVAL);
	EXPECT_EQ(tp->t_ospeed, 19200u);
}

TEST_F(TtyTest, OldFlagWordTranslatesBothWays)
{
	// The lflag_on bits must end up set and the lflag_off bits clear. iflag is compared whole, the
	// oflag_off bits must be clear, and back is what TIOCGETP then reports.
	struct flag_case { int flags; tcflag_t lflag_on, lflag_off, iflag, oflag_off; int back; };
	const flag_case cases[] = {
		// Raw leaves the output modes alone, so ONLCR still reads as CRMOD.
		{RAW, 0, ICANON | ISIG | IEXTEN | ECHO, IGNBRK | IXANY, OPOST, RAW | CRMOD},
		{CBREAK | OLD_ECHO | CRMOD, ECHO | ISIG, ICANON,
		    TTYDEF_IFLAG | ISTRIP, 0, CBREAK | OLD_ECHO | CRMOD},
		{0, ICANON, ECHO, (TTYDEF_IFLAG & ~ICRNL) | ISTRIP, 0, 0},
	};
	for (const flag_case &c : cases) {
		// Modes and old flags are both reset, so that no case starts from what the previous one
		// left.
		ttyinitmode(tp, 1, 9600);
		tp->t_flags = 0;
		sgttyb sg = {13, 13, 0x7f, 0x15, uint16_t(c.flags)};
		ASSERT_EQ(ttcompat(tp, TIOCSETN, reinterpret_cast<caddr_t>(&sg), 0), 0);
		// Masking with both sets checks them in one comparison: in the CBREAK case ECHO and ISIG
		// must survive while ICANON is gone.
		EXPECT_EQ(tp->t_lflag & (c.lflag_on | c.lflag_off), c.lflag_on) << c.flags;
		EXPECT_EQ(tp->t_iflag, c.iflag) << c.flags;
		EXPECT_FALSE(tp->t_oflag & c.oflag_off) << c.flags;
		sgttyb back = {};
		ASSERT_EQ(ttcompat(tp, TIOCGETP, reinterpret_cast<caddr_t>(&back), 0), 0);
		EXPECT_EQ(back.sg_flags & (RAW | CBREAK | OLD_ECHO | CRMOD), c.back) << c.flags;
	}
}

// RAW, LITOUT, PASS8 and ANYP choose the character size, stripping and
// output processing alike whichever of the flag words is set last.
TEST_F(TtyTest, OldCharacterSizeAlikeFromEitherFlagWord)
{
	// flags holds both old words in one int: the low 16 bits go into sg_flags, the high 16 are
	// sent with TIOCLSET.
	struct size_case { int flags; tcflag_t csize; bool istrip, opost; };
	const size_case cases[] = {
		{0, CS7 | PARENB, true, true},
		{RAW, CS8, false, false},
		{LITOUT, CS8, true, false},
		{PASS8, CS8, false, true},
		{PASS8 | ANYP, CS8, true, true},
		{LITOUT | PASS8, CS8, false, false},
	};
	for (const size_case &c : cases) {
		for (bool local_last : {false, true}) {
			SCOPED_TRACE(testing::Message() << std::hex << c.flags << " local last "
						       << local_last);
			ttyinitmode(tp, 1, 9600);
			tp->t_flags = 0;
			sgttyb sg = {13, 13, 0x7f, 0x15, uint16_t(c.flags & 0xffff)};
			int local = c.flags >> 16;
			// A failed ASSERT inside a lambda leaves only the lambda, so the expectations below
			// still run.
			auto set_sg = [&] {
				ASSERT_EQ(ttcompat(tp, TIOCSETN, reinterpret_cast<caddr_t>(&sg), 0), 0);
			};
			auto set_local = [&] {
				ASSERT_EQ(ttcompat(tp, TIOCLSET, reinterpret_cast<caddr_t>(&local), 0), 0);
			};
			if (local_last) {
				set_sg();
				set_local();
			} else {
				set_local();
				set_sg();
			}
			EXPECT_EQ(tp->t_cflag & (CSIZE | PARENB), c.csize);
			EXPECT_EQ((tp->t_iflag & ISTRIP) != 0, c.istrip);
			EXPECT_EQ((tp->t_oflag & OPOST) != 0, c.opost);
		}
	}
}

TEST_F(TtyTest, OldCharacterTablesAndDiscipline)
{
	tchars tc = {};
	ASSERT_EQ(ttcompat(tp, TIOCGETC, reinterpret_cast<caddr_t>(&tc), 0), 0);
	EXPECT_EQ(tc.t_intrc, 0x03);
	tc.t_intrc = 0x07;
	tc.t_brkc = char(0xff);
	// A known value goes in first, so that finding VEOL2 disabled afterwards can only be the work
	// of TIOCSETC.
	tp->t_cc[VEOL2] = 'x';
	ASSERT_EQ(ttcompat(tp, TIOCSETC, reinterpret_cast<caddr_t>(&tc), 0), 0);
	EXPECT_EQ(tp->t_cc[VINTR], 0x07);
	EXPECT_EQ(tp->t_cc[VEOL2], TTY_VDISABLE);	// a disabled break disables EOL2 too
	int d = -1;
	ASSERT_EQ(ttcompat(tp, OTIOCGETD, reinterpret_cast<caddr_t>(&d), 0), 0);
	EXPECT_EQ(d, 2);
	d = 2;
	ASSERT_EQ(ttcompat(tp, OTIOCSETD, reinterpret_cast<caddr_t>(&d), 0), 0);
	EXPECT_EQ(tp->t_line, TTYDISC);
	int lbits = CRTERA >> 16;	// local-mode bits travel shifted down
	ASSERT_EQ(ttcompat(tp, TIOCLBIC, reinterpret_cast<caddr_t>(&lbits), 0), 0);
	EXPECT_FALSE(tp->t_lflag & ECHOE);
	ASSERT_EQ(ttcompat(tp, TIOCLBIS, reinterpret_cast<caddr_t>(&lbits), 0), 0);
	EXPECT_TRUE(tp->t_lflag & ECHOE);
	EXPECT_EQ(ttcompat(tp, 0x2000749F, nullptr, 0), ENOIOCTL);
}

TEST(LineDisciplines, LoadableSlotsFillInOrder)
{
	// Asking for slot -1 takes the first free loadable slot, 7 and then 8. With both taken the
	// answer is -1, and slot 9 is refused even when asked for by number.
	linesw mine = termios_disc;
	EXPECT_EQ(ldisc_register(-1, &mine), 7);
	EXPECT_EQ(ldisc_register(-1, &mine), 8);
	EXPECT_EQ(ldisc_register(-1, &mine), -1);
	EXPECT_EQ(ldisc_register(9, &mine), -1);
	ldisc_deregister(7);
	ldisc_deregister(8);
	EXPECT_EQ(linesw_table[7], &nodisc);
	EXPECT_EQ(ldisc_register(-1, &mine), 7);
	// The table outlives the test, and a slot left filled would change what later registrations
	// get.
	ldisc_deregister(7);
}

} // namespace kernel
