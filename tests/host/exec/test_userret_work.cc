// The platform work of the return to user mode and the profiling ticks
// charged to a process's sample buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../vfs/vfs_fixture.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/gmon.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/userret_work.h"
#include "machine/frame.h"
#include "machine/host_uaccess.h"

namespace kernel {

// The trap and system-call exits call it by its plain name.
extern "C" void ast(trapframe *framep);

namespace {

TEST(ProfilIndex, Table)
{
	struct {
		uint32_t off, scale, size, pc;
		long index;
	} cases[] = {
		{0x1000, 65536, 64, 0x1000 + 10, 10},	// one counter per 2 bytes
		{0x1000, 65536, 64, 0x1000 + 11, 10},	// rounded down to even
		{0x1000, 65536, 64, 0x0fff, -1},	// below the offset
		{0x1000, 65536, 64, 0x1000 + 64, -1},	// past the buffer
		{0x1000, 32768, 64, 0x1000 + 40, 20},	// half scale
		{0, 65536, 0x10000, 0xffffffff, -1},	// the product needs 64 bits
	};
	for (auto &c : cases) {
		uprof pr{0, c.size, c.off, c.scale};
		EXPECT_EQ(profil_counter_index(pr, c.pc), c.index) << std::hex << c.pc;
	}
}

class UserretWork : public VfsTest {};

TEST_F(UserretWork, TicksGoToTheCounterAndABadBufferEndsProfiling)
{
	proc *p = td->td_proc;
	alignas(2) static uint16_t samples[16];
	memset(samples, 0, sizeof(samples));
	profil_args on{host_user_ptr(samples), sizeof(samples), 0x2000, 65536};
	ASSERT_EQ(profil(td, &on), 0);
	addupc_task(td, 0x2000 + 6, 3);
	addupc_task(td, 0x2000 + 6, 2);
	addupc_task(td, 0x2000 + 6, 0);
	EXPECT_EQ(samples[3], 5);
	addupc_task(td, 0x2000 + 100, 1);	// outside the buffer: nothing
	EXPECT_EQ(std::count(samples, samples + 16, 0), 15);
	EXPECT_NE(p->p_flag & P_PROFIL, 0);
	p->p_stats->p_prof.pr_base = 0;	// the null page faults
	addupc_task(td, 0x2000 + 6, 1);
	EXPECT_EQ(p->p_flag & P_PROFIL, 0);
	addupc_task(td, 0x2000 + 6, 1);	// no longer profiling
	EXPECT_EQ(samples[3], 5);
	p->p_stats->p_prof = {};
}

TEST_F(UserretWork, MastershipRequestsRunInOrderAndClearThemselves)
{
	static bool console;
	if (!console)
		cninit();
	console = true;
	host_console_clear();
	vlx_timo_master_refresh = 1;
	vlx_timo_master_relinquish = 1;
	vlx_timo_master_relinquish_reason = 1;
	userret_platform_work(td);
	EXPECT_EQ(vlx_timo_master_refresh, 0);
	EXPECT_EQ(vlx_timo_master_relinquish, 0);
	EXPECT_EQ(vlx_timo_master_relinquish_reason, 0);
	// The request's reason is not handed on: the return to user mode gives
	// mastership up without one.
	EXPECT_NE(strstr(host_console_text(),
	    "mastership: routing engine 0 relinquishing as master: unknown reason"),
	    nullptr) << host_console_text();
	host_console_clear();
	userret_platform_work(td);	// nothing requested: nothing done
	EXPECT_STREQ(host_console_text(), "");
}

// The system-call path skips userret when the inline test is false, so
// every condition userret acts on must make it true, and a process with
// none of them must not pay for the call.
TEST_F(UserretWork, PendingTestCoversEveryStepOfUserret)
{
	proc *p = td->td_proc;
	int saved = p->p_flag;
	u_char saved_pri = td->td_priority, saved_user = td->td_ksegrp->kg_user_pri;
	td->td_ksegrp->kg_user_pri = 180;
	td->td_priority = 180;
	p->p_flag &= ~(P_STOPPED | P_TRACED | P_PROFIL | P_SA);
	EXPECT_FALSE(userret_pending(td));
	// The steps that depend on more than a flag word.
	struct {
		const char *what;
		void (*set)(thread *, bool);
	} states[] = {
		{"kernel priority left by a sleep",
		    [](thread *t, bool on) { t->td_priority = on ? u_char(PSOCK) : t->td_ksegrp->kg_user_pri; }},
		{"CPU-hog checking on", [](thread *, bool on) { cpu_hog_checking_enable = on; }},
		{"stale CPU-hog stamp", [](thread *, bool on) { PCPU_SET(cpuhog_start.usec, on ? 5 : 0); }},
		{"storage events posted",
		    [](thread *t, bool on) { t->td_pflags = on ? t->td_pflags | TDP_GEOM : t->td_pflags & ~TDP_GEOM; }},
	};
	for (auto &c : states) {
		c.set(td, true);
		EXPECT_TRUE(userret_pending(td)) << c.what;
		c.set(td, false);
		EXPECT_FALSE(userret_pending(td)) << c.what;
	}
	struct {
		const char *what;
		int flag;
		volatile int *word;
	} cases[] = {
		{"stop signal", P_STOPPED_SIG, nullptr},
		{"trace stop", P_STOPPED_TRACE, nullptr},
		{"single-threading", P_STOPPED_SINGLE, nullptr},
		{"traced (debugger suspend)", P_TRACED, nullptr},
		{"profiled", P_PROFIL, nullptr},
		{"upcall threads", P_SA, nullptr},
		{"mastership refresh", 0, &vlx_timo_master_refresh},
		{"mastership relinquish", 0, &vlx_timo_master_relinquish},
		{"reboot on disk failure", 0, &vlx_reboot_on_disk_failure},
	};
	for (auto &c : cases) {
		int base = p->p_flag;
		p->p_flag |= c.flag;
		if (c.word != nullptr)
			*c.word = 1;
		EXPECT_TRUE(userret_pending(td)) << c.what;
		p->p_flag = base;
		if (c.word != nullptr)
			*c.word = 0;
		EXPECT_FALSE(userret_pending(td)) << c.what;
	}
	p->p_flag = saved;
	td->td_priority = saved_pri;
	td->td_ksegrp->kg_user_pri = saved_user;
}

// A thread woken from a sleep in the kernel runs at the sleep's priority;
// it goes back to user mode at its group's user priority, and with CPU-hog
// checking off a start stamp left from before is cleared.
TEST_F(UserretWork, ReturnsAtTheUserPriorityAndClearsAStaleHogStamp)
{
	ksegrp *kg = td->td_ksegrp;
	u_char saved_pri = td->td_priority, saved_base = td->td_base_pri, saved_user = kg->kg_user_pri;
	struct {
		u_char pri;
		int32_t sec, usec;
	} cases[] = {
		{u_char(PSOCK), 3, 7},	// woken from a socket sleep, a stale stamp
		{u_char(PWAIT), 0, 0},
		{180, 0, 9},		// already at the user priority
	};
	for (auto &c : cases) {
		kg->kg_user_pri = 180;
		td->td_priority = td->td_base_pri = c.pri;
		PCPU_SET(cpuhog_start.sec, c.sec);
		PCPU_SET(cpuhog_start.usec, c.usec);
		EXPECT_TRUE(userret_pending(td)) << int(c.pri);
		userret(td, nullptr, td->td_sticks);
		EXPECT_EQ(td->td_priority, 180) << int(c.pri);
		EXPECT_EQ(td->td_base_pri, 180) << int(c.pri);
		EXPECT_EQ(PCPU_GET(cpuhog_start.sec), 0) << int(c.pri);
		EXPECT_EQ(PCPU_GET(cpuhog_start.usec), 0) << int(c.pri);
		EXPECT_FALSE(userret_pending(td)) << int(c.pri);
	}
	td->td_priority = saved_pri;
	td->td_base_pri = saved_base;
	kg->kg_user_pri = saved_user;
}

// Every asynchronous trap counts once in this processor's statistics,
// with work to do or none, and hands its requests over cleared.
TEST_F(UserretWork, AstCountsEachTrapAndClearsItsRequests)
{
	trapframe frame{};
	trapframe *saved_frame = td->td_frame;
	struct {
		const char *what;
		int flags;
	} cases[] = {
		{"nothing flagged", TDF_ASTPENDING},
		{"interrupted", TDF_ASTPENDING | TDF_INTERRUPT},
		{"signal check with none pending", TDF_ASTPENDING | TDF_NEEDSIGCHK},
	};
	for (auto &c : cases) {
		u_int before = PCPU_PTR(cnt)->v_trap;
		mtx_lock_spin(&sched_lock);
		td->td_flags |= c.flags;
		mtx_unlock_spin(&sched_lock);
		ast(&frame);
		EXPECT_EQ(PCPU_PTR(cnt)->v_trap, before + 1) << c.what;
		EXPECT_EQ(td->td_flags & c.flags, 0) << c.what;
		EXPECT_EQ(td->td_frame, &frame) << c.what;
	}
	td->td_frame = saved_frame;
}

} // namespace
} // namespace kernel
