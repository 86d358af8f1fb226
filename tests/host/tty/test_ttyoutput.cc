// Output processing of single characters and of writes: newline mapping,
// tab expansion, dropped characters and the output column.

#include "tty_fixture.h"

#include "sys/conf.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// Checks output processing one character at a time through ttyoutput, then whole transfers through
// ttwrite and ttread. With no driver behind the terminal, output stays in t_outq until drain()
// empties it, and the table cases also compare the column. In the transfer tests uio_resid shows
// how many bytes were not moved.
struct output_case {
	const char *name;
	tcflag_t oflag;
	int start_column;
	std::string in, out;
	int column;
};

// Tab stops are 8 columns apart: from column 2 a tab becomes 6 spaces and ends at 8. Three
// backspaces from column 2 stop at 0. In the ONOCR case the first return is dropped at column 0,
// but x moves to column 1, so the second is kept.
const std::vector<output_case> output_cases = {
	{"onlcr", OPOST | ONLCR, 3, "\n", "\r\n", 0},
	{"nl_without_onlcr_keeps_column", OPOST, 3, "\n", "\n", 3},
	{"tabs_expanded", OPOST | OXTABS, 2, "\t", "      ", 8},
	{"tab_kept", OPOST, 2, "\t", "\t", 8},
	{"eot_dropped", OPOST | ONOEOT, 0, "a\x04", "a", 1},
	{"cr_to_nl", OPOST | OCRNL, 5, "\r", "\n", 5},
	{"cr_at_column_0_dropped", OPOST | ONOCR, 0, "\rx\r", "x\r", 0},
	{"backspace", OPOST, 2, "\b\b\b", "\b\b\b", 0},
	{"control_keeps_column", OPOST, 1, "\x07", "\x07", 1},
	{"no_opost_passes_all", ONLCR | OXTABS, 0, "\n\t\x04", "\n\t\x04", 0},
};

class TtyOutput : public TtyTest, public ::testing::WithParamInterface<output_case> {};

} // namespace

TEST_P(TtyOutput, Processing)
{
	const output_case &c = GetParam();
	tp->t_oflag = c.oflag;
	tp->t_column = c.start_column;
	// The result is -1 for a dropped character too, such as 0x04 under ONOEOT.
	for (char ch : c.in)
		EXPECT_EQ(ttyoutput(u_char(ch), tp), -1);
	EXPECT_EQ(drain(&tp->t_outq), c.out);
	EXPECT_EQ(tp->t_column, c.column);
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Flags, TtyOutput, ::testing::ValuesIn(output_cases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TtyTest, WriteMapsNewlinesAndStopsAtHighWaterWhenNonBlocking)
{
	tp->t_state |= TS_CONNECTED;
	char text[] = "one\ntwo\n";
	iovec iov = {text, sizeof(text) - 1};
	uio u = {&iov, 1, 0, int(sizeof(text) - 1), UIO_SYSSPACE, UIO_WRITE, &thread0};
	EXPECT_EQ(ttwrite(tp, &u, 0), 0);
	EXPECT_EQ(u.uio_resid, 0);
	EXPECT_EQ(drain(&tp->t_outq), "one\r\ntwo\r\n");

	// Above high water, a non-blocking write that writes nothing: 35.
	while (tp->t_outq.c_cc <= tp->t_ohiwat)
		ASSERT_EQ(putc('.', &tp->t_outq), 0);
	char big[250];
	memset(big, 'b', sizeof(big));
	iovec iov2 = {big, sizeof(big)};
	uio u2 = {&iov2, 1, 0, int(sizeof(big)), UIO_SYSSPACE, UIO_WRITE, &thread0};
	EXPECT_EQ(ttwrite(tp, &u2, IO_NDELAY), EWOULDBLOCK);
	// The queue stands one character past t_ohiwat, so none of the 250 bytes may be taken.
	EXPECT_EQ(u2.uio_resid, 250);
}

TEST_F(TtyTest, ZombieTerminalWritesFailAndReadsEnd)
{
	tp->t_state |= TS_ZOMBIE;
	char buf[4] = "abc";
	iovec iov = {buf, 3};
	uio w = {&iov, 1, 0, 3, UIO_SYSSPACE, UIO_WRITE, &thread0};
	EXPECT_EQ(ttwrite(tp, &w, 0), EIO);
	uio r = {&iov, 1, 0, 3, UIO_SYSSPACE, UIO_READ, &thread0};
	// Success with uio_resid unchanged is how a reader sees end of file.
	EXPECT_EQ(ttread(tp, &r, 0), 0);
	EXPECT_EQ(r.uio_resid, 3);
}

TEST_F(TtyTest, CanonicalReadEndsAtTheLineAndEofAloneReadsNothing)
{
	type(bytes("ab\ncd\n"));
	char buf[16];
	iovec iov = {buf, sizeof(buf)};
	uio r = {&iov, 1, 0, int(sizeof(buf)), UIO_SYSSPACE, UIO_READ, &thread0};
	ASSERT_EQ(ttread(tp, &r, 0), 0);
	EXPECT_EQ(std::string(buf, sizeof(buf) - r.uio_resid), "ab\n");
	// The EOF is typed while "cd" still waits, so it queues behind that line and is met by the
	// third read.
	type({0x04});
	// Copying uses up the iovec, so base and length are set again before the next read.
	iov = {buf, sizeof(buf)};
	r = {&iov, 1, 0, int(sizeof(buf)), UIO_SYSSPACE, UIO_READ, &thread0};
	ASSERT_EQ(ttread(tp, &r, 0), 0);
	EXPECT_EQ(std::string(buf, sizeof(buf) - r.uio_resid), "cd\n");
	iov = {buf, sizeof(buf)};
	r = {&iov, 1, 0, int(sizeof(buf)), UIO_SYSSPACE, UIO_READ, &thread0};
	ASSERT_EQ(ttread(tp, &r, 0), 0);
	EXPECT_EQ(r.uio_resid, int(sizeof(buf)));	// the EOF is not delivered
	// Nothing left: a non-blocking canonical read would block.
	r = {&iov, 1, 0, int(sizeof(buf)), UIO_SYSSPACE, UIO_READ, &thread0};
	EXPECT_EQ(ttread(tp, &r, IO_NDELAY), EWOULDBLOCK);
}

} // namespace kernel
