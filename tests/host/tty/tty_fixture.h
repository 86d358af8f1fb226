#pragma once
// A terminal without a driver: what the discipline queues for output stays
// in the output queue, so a test reads its echo there. Its foreground
// group holds one process (with this controlling terminal) whose thread
// blocks the job-control signals, so that they stay pending to be seen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../signal/sig_fixture.h"
#include "sys/tty.h"
#include "sys/ttydefaults.h"

namespace kernel {

class TtyTest : public SigTest {
protected:
	void SetUp() override
	{
		SigTest::SetUp();
		clist_init(nullptr);
		tp = ttymalloc(nullptr);
		ttyinitmode(tp, 1, 9600);
		(void)tty_open(nullptr, tp);
		member = target(4100);
		member->p_flag |= P_CONTROLT;
		member->p_threads.first()->td_sigmask =
		    set_of({SIGNO_INT, SIGNO_QUIT, SIGNO_TSTP, SIGNO_INFO, SIGNO_WINCH});
		for (int sig : {SIGNO_INFO, SIGNO_WINCH})	// ignored by default
			(void)act(sig, HANDLER, SIGACT_RESTART, member->p_threads.first());
		tp->t_pgrp = member->p_pgrp;
	}
	void TearDown() override
	{
		tp->t_pgrp = nullptr;
		drop_target(member);
		(void)tty_close(tp);
		(void)ttyrel(tp);	// the reference ttymalloc gave
		SigTest::TearDown();
	}

	static std::string drain(clist *q)
	{
		std::string s;
		int c;
		while ((c = getc(q)) != -1)
			s += char(c);
		return s;
	}
	void type(const std::vector<int> &chars)
	{
		for (int c : chars)
			(void)ttyinput(c, tp);
	}
	static std::vector<int> bytes(const std::string &s)
	{
		std::vector<int> v;
		for (char c : s)
			v.push_back(u_char(c));
		return v;
	}
	std::vector<int> pending_signals()
	{
		std::vector<int> sigs;
		for (int sig : {SIGNO_INT, SIGNO_QUIT, SIGNO_TSTP, SIGNO_INFO, SIGNO_WINCH})
			if (sig_pending(member, sig))
				sigs.push_back(sig);
		return sigs;
	}

	tty *tp = nullptr;
	proc *member = nullptr;
};

} // namespace kernel
