// Printing to a process's terminal (uprintf, tprintf, ttyprintf), the
// terminal output helpers it rests on, and the console's copy into the
// log (log_console).

#include <gtest/gtest.h>
#include <string>

#include "../sched/sched_fixture.h"
#include "sys/msgbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "machine/host_reset.h"

namespace kernel {

namespace {

alignas(4) char tprintf_area[MSGBUF_SIZE];

std::string
drain_log()
{
	std::string s;
	char buf[256];
	int n;
	while ((n = msgbuf_getbytes(msgbufp, buf, sizeof(buf))) > 0)
		s.append(buf, n);
	return s;
}

std::string
drain_tty(tty *tp)
{
	std::string s;
	char buf[64];
	int n;
	while ((n = q_to_b(&tp->t_outq, buf, sizeof(buf))) > 0)
		s.append(buf, n);
	return s;
}

int starts;
void count_start(tty *) { starts++; }

// proc0 with a connected terminal as its controlling terminal.
class TtyPrintTest : public SchedTest {
protected:
	void SetUp() override
	{
		SchedTest::SetUp();
		clist_init(nullptr);
		msgbuf_forget_for_test();
		memset(tprintf_area, 0, sizeof(tprintf_area));
		msgbufinit(tprintf_area, sizeof(tprintf_area));
		msglogchar('\n', -1);
		drain_log();
		tp = {};
		tp.t_state = TS_CONNECTED;
		tp.t_ohiwat = 100;
		tp.t_oproc = count_start;
		ASSERT_EQ(clist_alloc_cblocks(&tp.t_outq, 1000, 500), 0);
		starts = 0;
		sess = proc0.p_pgrp->pg_session;
	}
	void TearDown() override
	{
		detach();
		drain_tty(&tp);
		clist_free_cblocks(&tp.t_outq);
		SchedTest::TearDown();
		msgbuf_forget_for_test();
	}
	void attach()
	{
		proc0.p_flag |= P_CONTROLT;
		sess->s_ttyp = &tp;
		sess->s_ttyvp = reinterpret_cast<vnode *>(&tp);	// any non-null node
	}
	void detach()
	{
		proc0.p_flag &= ~P_CONTROLT;
		sess->s_ttyp = nullptr;
		sess->s_ttyvp = nullptr;
	}
	tty tp;
	session *sess;
};

} // namespace

TEST_F(TtyPrintTest, UprintfWithoutATerminalPrintsNothing)
{
	EXPECT_EQ(kernel::uprintf("lost %d\n", 1), 0);
	// A controlling-terminal flag without a terminal in the session.
	proc0.p_flag |= P_CONTROLT;
	EXPECT_EQ(kernel::uprintf("lost %d\n", 2), 0);
	EXPECT_STREQ(host_console_text(), "");
	EXPECT_EQ(drain_log(), "");
	EXPECT_EQ(tp.t_outq.c_cc, 0);
}

TEST_F(TtyPrintTest, UprintfReachesTheControllingTerminalOnly)
{
	attach();
	EXPECT_EQ(kernel::uprintf("to tty %d\n", 7), 9);
	EXPECT_EQ(drain_tty(&tp), "to tty 7\r\n");
	EXPECT_GT(starts, 0);
	EXPECT_STREQ(host_console_text(), "");
	EXPECT_EQ(drain_log(), "");
}

TEST_F(TtyPrintTest, TprintfToLogAndTerminal)
{
	struct {
		bool terminal;
		bool backed_up;
		int pri;
		const char *log;
		const char *tty;
	} cases[] = {
		{true, false, LOG_WARNING, "<4>both\n", "both\r\n"},
		{true, false, -1, "", "both\r\n"},
		// A terminal that cannot take output now is skipped, not waited for.
		{true, true, LOG_WARNING, "<4>both\n", ""},
		{false, false, LOG_WARNING, "<4>both\n", ""},
		{false, false, -1, "", ""},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.terminal << c.backed_up << c.pri);
		if (c.terminal)
			attach();
		else
			detach();
		if (c.backed_up) {
			tp.t_oproc = nullptr;	// nothing drains the queue
			for (int i = 0; i < tp.t_ohiwat + 201; i++)
				ASSERT_EQ(putc('.', &tp.t_outq), 0);
		}
		u_int count = sess->s_count;
		msgbuftrigger = 0;
		kernel::tprintf(&proc0, c.pri, "%s\n", "both");
		EXPECT_EQ(sess->s_count, count);	// the hold is dropped again
		EXPECT_EQ(msgbuftrigger, 1);
		EXPECT_EQ(drain_log(), c.log);
		std::string out = drain_tty(&tp);
		if (c.backed_up)
			out = out.substr(tp.t_ohiwat + 201);
		EXPECT_EQ(out, c.tty);
		tp.t_oproc = count_start;
	}
	kernel::tprintf(nullptr, LOG_ERR, "no process\n");
	EXPECT_EQ(drain_log(), "<3>no process\n");
}

TEST_F(TtyPrintTest, TerminalOutputHelpers)
{
	EXPECT_EQ(kernel::ttyprintf(&tp, "a\nb"), 3);
	EXPECT_EQ(drain_tty(&tp), "a\r\nb");
	tp.t_state = 0;
	EXPECT_EQ(tputchar('x', &tp), -1);	// not connected
	EXPECT_EQ(tp.t_outq.c_cc, 0);
	EXPECT_EQ(ttycheckoutq(&tp, 0), 1);
	// Longer than one block: the queue chains blocks and gives them back.
	std::string big(301, 'q');
	for (char ch : big)
		ASSERT_EQ(putc(ch, &tp.t_outq), 0);
	EXPECT_EQ(tp.t_outq.c_cbcount, 3);
	EXPECT_EQ(ttycheckoutq(&tp, 0), 0);	// above high water + 200
	EXPECT_EQ(getc(&tp.t_outq), 'q');
	EXPECT_EQ(drain_tty(&tp), big.substr(1));
	EXPECT_EQ(tp.t_outq.c_cbcount, 0);
	EXPECT_EQ(getc(&tp.t_outq), -1);
	// The quote flag travels with its character only.
	ASSERT_EQ(putc('a' | TTY_QUOTE, &tp.t_outq), 0);
	ASSERT_EQ(putc('b', &tp.t_outq), 0);
	EXPECT_EQ(getc(&tp.t_outq), 'a' | TTY_QUOTE);
	EXPECT_EQ(getc(&tp.t_outq), 'b');
	// A list without a reservation refuses characters.
	clist bare = {};
	EXPECT_EQ(putc('x', &bare), -1);
}

TEST_F(TtyPrintTest, ConsoleWritesEnterTheLog)
{
	extern int log_console_output;
	struct {
		int enabled;
		const char *data;
		const char *log;
	} cases[] = {
		{1, "login: ", "<118>login: \n"},
		{1, "two\nlines\n", "<118>two\n<118>lines\n"},
		{1, "", ""},
		{0, "quiet\n", ""},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.data);
		log_console_output = c.enabled;
		std::string buf(c.data);
		iovec iov = {buf.data(), buf.size()};
		uio u = {&iov, 1, 0, int(buf.size()), UIO_SYSSPACE, UIO_WRITE, nullptr};
		log_console(&u);
		EXPECT_EQ(u.uio_resid, int(buf.size()));	// the caller's request is intact
		EXPECT_EQ(drain_log(), c.log);
	}
	log_console_output = 1;
}

} // namespace kernel
