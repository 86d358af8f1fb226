// The input state machine: what typed characters leave in the raw and
// canonical queues, what is echoed, and which signals the foreground
// group receives, for the default modes and their variants.

#include "tty_fixture.h"

namespace kernel {

namespace {

struct mode_change {
	tcflag_t iset, iclear, lset, lclear;
};
constexpr mode_change DEFAULTS = {0, 0, 0, 0};
constexpr mode_change RAWMODE = {0, 0, 0, ICANON | ISIG | IEXTEN | ECHO};

constexpr int BRK = TTY_BI;
constexpr int PE = TTY_PE;

struct input_case {
	const char *name;
	mode_change mode;
	std::vector<int> typed;
	std::string canq, rawq, echo;
	std::vector<int> signals;
	bool stopped;
};

std::vector<int>
str(const std::string &s)
{
	std::vector<int> v;
	for (char c : s)
		v.push_back(u_char(c));
	return v;
}

const std::vector<input_case> input_cases = {
	{"line", DEFAULTS, str("ab\n"), "ab\n", "", "ab\r\n", {}, false},
	{"cr_maps_to_nl", DEFAULTS, str("a\r"), "a\n", "", "a\r\n", {}, false},
	{"erase_delete", DEFAULTS, str("abc\x7f\n"), "ab\n", "", "abc\b \b\r\n", {}, false},
	{"backspace_erases_too", DEFAULTS, str("abc\x08"), "", "ab", "abc\b \b", {}, false},
	{"erase_on_empty_line", DEFAULTS, str("\x7f"), "", "", "", {}, false},
	{"kill_rubs_the_line", DEFAULTS, str("abc\x15"), "", "", "abc\b \b\b \b\b \b", {}, false},
	{"kill_echoes_without_echoke", {0, 0, ECHOK, ECHOKE}, str("ab\x15"), "", "",
	    "ab^U\r\n", {}, false},
	{"word_erase", DEFAULTS, str("foo bar\x17"), "", "foo ", "foo bar\b \b\b \b\b \b", {}, false},
	{"word_erase_trailing_blanks", DEFAULTS, str("ab cd  \x17"), "", "ab ",
	    "ab cd  \b \b\b \b\b \b\b \b", {}, false},
	{"reprint", DEFAULTS, str("ab\x12"), "", "ab", "ab^R\r\nab", {}, false},
	{"literal_next_quotes_intr", DEFAULTS, str("\x16\x03"), "", "\x03", "^\b^C", {}, false},
	{"intr_flushes_and_signals", DEFAULTS, str("ab\x03"), "", "", "^C", {SIGNO_INT}, false},
	{"quit", DEFAULTS, str("a\x1c"), "", "", "^\\", {SIGNO_QUIT}, false},
	{"susp_flushes_input_only", DEFAULTS, str("a\x1a"), "", "", "a^Z", {SIGNO_TSTP}, false},
	{"noflsh_keeps_input", {0, 0, NOFLSH, 0}, str("a\x03"), "", "a", "a^C", {SIGNO_INT}, false},
	{"isig_off_intr_is_data", {0, 0, 0, ISIG}, str("a\x03"), "", "a\x03", "a^C", {}, false},
	{"raw_takes_everything", RAWMODE, str("a\x03\x7f\n"), "", "a\x03\x7f\n", "", {}, false},
	{"igncr", {IGNCR, 0, 0, 0}, str("a\rb"), "", "ab", "ab", {}, false},
	{"inlcr", {INLCR, ICRNL, 0, ICANON}, str("\n"), "", "\r", "^M", {}, false},
	{"istrip", {ISTRIP, 0, 0, ICANON | ECHO}, {0xc1}, "", "A", "", {}, false},
	{"echo_off", {0, 0, 0, ECHO}, str("ab"), "", "ab", "", {}, false},
	{"echonl_without_echo", {0, 0, ECHONL, ECHO}, str("a\n"), "a\n", "", "\r\n", {}, false},
	{"eof_alone_is_a_line", DEFAULTS, str("\x04"), "\x04", "", "^D\b\b", {}, false},
	{"stop_consumed", DEFAULTS, str("\x13"), "", "", "", {}, true},
	{"stop_then_start", DEFAULTS, str("\x13\x11"), "", "", "", {}, false},
	{"ixany_restarts", DEFAULTS, str("\x13x"), "", "x", "x", {}, false},
	{"without_ixany_stays_stopped", {0, IXANY, 0, 0}, str("\x13x"), "", "x", "x", {}, true},
	{"ixon_off_stop_is_data", {0, IXON, 0, 0}, str("\x13"), "", "\x13", "^S", {}, false},
	{"break_brkint", DEFAULTS, {'a', BRK}, "", "", "", {SIGNO_INT}, false},
	{"break_ignored", {IGNBRK, 0, 0, 0}, {BRK}, "", "", "", {}, false},
	{"break_as_nul", {0, BRKINT, 0, ICANON | ECHO}, {BRK}, "", std::string(1, '\0'), "", {}, false},
	{"parity_marked", {PARMRK | INPCK, 0, 0, ICANON | ECHO}, {'x' | PE}, "",
	    std::string("\xff\x00x", 3), "", {}, false},
	{"parity_ignored", {IGNPAR | INPCK, 0, 0, ICANON | ECHO}, {'x' | PE}, "", "", "", {}, false},
	{"parity_unchecked", {0, 0, 0, ICANON | ECHO}, {'x' | PE}, "", "x", "", {}, false},
	{"ff_doubled_with_parmrk", {PARMRK, 0, 0, ICANON | ECHO}, {0xff}, "", "\xff\xff", "", {}, false},
	{"status_signals_info", {0, 0, NOKERNINFO, 0}, str("\x14"), "", "", "", {SIGNO_INFO}, false},
};

class TtyInput : public TtyTest, public ::testing::WithParamInterface<input_case> {};

} // namespace

TEST_P(TtyInput, QueuesEchoAndSignals)
{
	const input_case &c = GetParam();
	tp->t_iflag = (tp->t_iflag | c.mode.iset) & ~c.mode.iclear;
	tp->t_lflag = (tp->t_lflag | c.mode.lset) & ~c.mode.lclear;
	type(c.typed);
	EXPECT_EQ(drain(&tp->t_canq), c.canq);
	EXPECT_EQ(drain(&tp->t_rawq), c.rawq);
	EXPECT_EQ(drain(&tp->t_outq), c.echo);
	EXPECT_EQ(pending_signals(), c.signals);
	EXPECT_EQ(bool(tp->t_state & TS_TTSTOP), c.stopped);
}

INSTANTIATE_TEST_SUITE_P(Modes, TtyInput, ::testing::ValuesIn(input_cases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TtyTest, BackspaceErasesOnlyThroughTheEquivalenceFlag)
{
	tp->t_cc[VERASE2] = TTY_VDISABLE;	// erase is 0x7f alone
	type(str("ab\x08"));
	EXPECT_EQ(drain(&tp->t_rawq), "a");
	tp->t_iflag &= ~IBSDEL;
	type(str("ab\x08"));
	EXPECT_EQ(drain(&tp->t_rawq), "ab\x08");
}

TEST_F(TtyTest, QuotedCharactersKeepTheirQuoteInTheQueue)
{
	type(str("\x16\x7f"));
	EXPECT_EQ(getc(&tp->t_rawq), 0x7f | TTY_QUOTE);
}

TEST_F(TtyTest, RawFloodWithoutReaderIsBoundedAndCounted)
{
	tp->t_lflag &= ~(ICANON | ISIG | IEXTEN | ECHO);
	tp->t_iflag &= ~IXON;
	long dropped_before = tk_overflow;
	int blocks_before = clist_total_blocks();
	for (int i = 0; i < 20000; i++)
		(void)ttyinput('a' + i % 26, tp);
	EXPECT_EQ(tp->t_rawq.c_cc, TTYHOG);
	EXPECT_EQ(tk_overflow - dropped_before, 20000 - TTYHOG);
	EXPECT_EQ(clist_total_blocks(), blocks_before);	// nothing allocated on input
}

TEST_F(TtyTest, FullCanonicalLineRingsTheBellAndDrops)
{
	tp->t_lflag &= ~ECHO;
	for (int i = 0; i < TTYHOG; i++)
		(void)ttyinput('x', tp);
	EXPECT_EQ(tp->t_rawq.c_cc, TTYHOG);
	EXPECT_EQ(tp->t_outq.c_cc, 0);
	(void)ttyinput('y', tp);
	EXPECT_EQ(tp->t_rawq.c_cc, TTYHOG);
	EXPECT_EQ(drain(&tp->t_outq), "\x07");
	// A newline cannot end the full line either: it is dropped too.
	(void)ttyinput('\n', tp);
	EXPECT_EQ(tp->t_canq.c_cc, 0);
}

TEST_F(TtyTest, IxoffBlocksInputNearHighWaterWithTheStopCharacter)
{
	tp->t_lflag &= ~(ICANON | ECHO);
	tp->t_iflag |= IXOFF;
	for (int i = 0; i < tp->t_ihiwat; i++)
		(void)ttyinput('z', tp);
	EXPECT_TRUE(tp->t_state & TS_TBLOCK);
	EXPECT_EQ(drain(&tp->t_outq), "\x13");
	ttyflush(tp, 1);
	EXPECT_FALSE(tp->t_state & TS_TBLOCK);
	EXPECT_EQ(drain(&tp->t_outq), "\x11");
}

TEST_F(TtyTest, WaterMarksForTheLegacyInputRate)
{
	EXPECT_EQ(tp->t_ihiwat, 7680);
	EXPECT_EQ(tp->t_ilowat, 6720);
	EXPECT_GE(tp->t_ohiwat, 108);
	EXPECT_EQ(tp->t_ohiwat % 108, 0);
	EXPECT_EQ(tp->t_olowat, 256);	// 960 characters a second, halved, at most 256
}

TEST_F(TtyTest, CanonicalOnReplaysHeldRawInput)
{
	termios t = tp->t_termios;
	t.c_lflag &= ~(ICANON | ECHO);
	ASSERT_EQ(ttioctl(tp, TIOCSETA, &t, 0), 0);
	type(str("ab\x7f" "c\n"));
	t.c_lflag |= ICANON;
	ASSERT_EQ(ttioctl(tp, TIOCSETA, &t, 0), 0);
	EXPECT_TRUE(tp->t_lflag & PENDIN);
	EXPECT_EQ(ttnread(tp), 3);	// the replay erases the b
	EXPECT_EQ(drain(&tp->t_canq), "ac\n");
}

} // namespace kernel
