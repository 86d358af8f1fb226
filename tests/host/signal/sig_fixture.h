#pragma once
// Signal tests run on the one-processor host kernel. The test thread
// (thread 0 of process 0) gets a fresh action table and empty masks for
// each case; target processes are made from the process zone or started
// as kernel threads with their own action tables.

#include <gtest/gtest.h>

#include <vector>

#include "../proc/proc_fixture.h"
#include "sig_catch.h"
#include "sys/signalvar.h"
#include "machine/frame.h"
#include "machine/host_uaccess.h"

namespace kernel {

class SigTest : public ProcTest {
protected:
	void SetUp() override
	{
		ProcTest::SetUp();
		saved_ps = proc0.p_sigacts;
		proc0.p_sigacts = sigacts_alloc();
		siginit(&proc0);
		reset_thread(&thread0);
		SIGEMPTYSET(proc0.p_siglist);
	}
	void TearDown() override
	{
		reset_thread(&thread0);
		SIGEMPTYSET(proc0.p_siglist);
		proc0.p_flag &= ~P_STATCHILD;
		sigacts_free(proc0.p_sigacts);
		proc0.p_sigacts = saved_ps;
		ProcTest::TearDown();
	}

	static void reset_thread(thread *td)
	{
		SIGEMPTYSET(td->td_sigmask);
		SIGEMPTYSET(td->td_siglist);
		SIGEMPTYSET(td->td_oldsigmask);
		td->td_sigstk = {};
		td->td_pflags &= ~(TDP_ALTSTACK | TDP_OLDMASK);
		td->td_flags &= ~(TDF_NEEDSIGCHK | TDF_ASTPENDING);
	}

	static sigset_t set_of(std::initializer_list<int> sigs)
	{
		sigset_t s;
		SIGEMPTYSET(s);
		for (int sig : sigs)
			SIGADDSET(s, sig);
		return s;
	}

	// Installs handler for sig in the calling thread's process.
	static int act(int sig, uintptr_t handler, int flags = SIGACT_RESTART,
	    thread *td = &thread0)
	{
		sigaction_u a = {};
		a.sa_handler_addr = handler;
		a.sa_flags = flags;
		return kern_sigaction(td, sig, &a, nullptr, 0);
	}

	// A process from the zone with its own action table; its one thread
	// never runs.
	static proc *target(pid_t pid)
	{
		proc *p = make_proc(pid);
		p->p_sigacts = sigacts_alloc();
		siginit(p);
		SIGEMPTYSET(p->p_siglist);
		p->p_flag = 0;
		p->p_xstat = 0;
		for (thread *td = p->p_threads.first(); td; td = p->p_threads.next(td))
			reset_thread(td);
		return p;
	}
	static void drop_target(proc *p)
	{
		sigacts_free(p->p_sigacts);
		p->p_sigacts = nullptr;
		drop_proc(p);
	}

	static void post(proc *p, int sig)
	{
		mtx_lock(&p->p_mtx);
		psignal(p, sig);
		mtx_unlock(&p->p_mtx);
	}

	sigacts *saved_ps = nullptr;
};

constexpr uintptr_t HANDLER = 0x4321;

// The test thread came into the kernel from user mode: its trap frame
// (user code selector, a return address, the stack a case sets) over a
// user window the case can read, put back at the end.
class UserFrameTest : public SigTest {
protected:
	explicit UserFrameTest(size_t window = 0x10000) : mem(window) {}
	void SetUp() override
	{
		SigTest::SetUp();
		host_set_user_window(mem.data(), mem.size());
		saved_frame = thread0.td_frame;
		thread0.td_frame = &f;
		f = {};
		f.tf_eip = 0x1234;
		f.tf_cs = 0x33;
		proc0.p_sigdepth = 0;
	}
	void TearDown() override
	{
		thread0.td_frame = saved_frame;
		host_clear_user_window();
		proc0.p_sigdepth = 0;
		SigTest::TearDown();
	}

	std::vector<uint8_t> mem;
	trapframe f;
	trapframe *saved_frame = nullptr;
};

} // namespace kernel
