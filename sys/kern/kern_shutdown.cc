// The shutdown sequence, panics and the reboot system call.
//
// Pieces of the sequence that belong to subsystems this kernel does not
// have yet (disk sync and buffers, the hardware watchdog, CPU-hog
// detection, routing-engine mastership, the debugger) are left out; each
// step says where it goes.

#include "sys/shutdown.h"
#include "sys/buf.h"
#include "sys/fs_syscalls.h"
#include "sys/lockmgr.h"
#include "sys/mount.h"
#include "sys/callout.h"
#include "sys/clock.h"
#include "sys/cons.h"
#include "sys/eventhandler.h"
#include "sys/kdb.h"
#include "sys/kenv.h"
#include "sys/kerneldump.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/proc_trap.h"
#include "sys/reboot.h"
#include "sys/stack.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "machine/cpufunc.h"
#include "machine/md_shutdown.h"
#include "vlx/vlx_board.h"
#include "vlx/vlx_mastership.h"

namespace kernel {

const char *panicstr;
int kdb_active;

int rebooting;
int shutdown_howto;
int waittime = -1;
int shutdown_pre_sync_done;

int debugger_on_panic = 1;
TUNABLE_INT("debug.debugger_on_panic", &debugger_on_panic);
SYSCTL_INT(_debug, OID_AUTO, debugger_on_panic, CTLFLAG_RW, &debugger_on_panic, 0,
    "Run debugger on kernel panic");
int trace_on_panic = 1;
SYSCTL_INT(_debug, OID_AUTO, trace_on_panic, CTLFLAG_RW, &trace_on_panic, 0,
    "Print stack trace on kernel panic");
int sync_on_panic;
SYSCTL_INT(_kern, OID_AUTO, sync_on_panic, CTLFLAG_RW, &sync_on_panic, 0,
    "Do a sync before rebooting from a panic");
int log_panic_trace;
SYSCTL_INT(_debug, OID_AUTO, log_panic_trace, CTLFLAG_RW, &log_panic_trace, 0,
    "Log the panic stack trace to /var/tmp/kpanic");

SYSCTL_NODE(_kern, OID_AUTO, shutdown, CTLFLAG_RW, nullptr, "Shutdown environment");
int poweroff_delay = 5000;
SYSCTL_INT(_kern_shutdown, OID_AUTO, poweroff_delay, CTLFLAG_RW, &poweroff_delay, 0, "");
int kproc_shutdown_wait = 60;
SYSCTL_INT(_kern_shutdown, OID_AUTO, kproc_shutdown_wait, CTLFLAG_RW,
    &kproc_shutdown_wait, 0, "");

static char panic_buf[256];
static int kdb_entered_by_panic;	// never cleared
static int first_buffer_printed = 1;

static void
shutdown_delay_ms(unsigned ms)
{
	cpu_spinwait_us(ms * 1000);
}

void
print_uptime(long s)
{
	bool f = false;
	printf("Uptime: ");
	if (s >= 86400) {
		printf("%ldd", s / 86400);
		s %= 86400;
		f = true;
	}
	if (f || s >= 3600) {
		printf("%ldh", s / 3600);
		s %= 3600;
		f = true;
	}
	if (f || s >= 60) {
		printf("%ldm", s / 60);
		s %= 60;
	}
	printf("%lds\n", s);
}

// From the uptime clock: a signed tick count wraps after some 24 days at
// hz 1000.
static long
uptime_seconds()
{
	return time_uptime;
}

static void
run_pre_sync(int howto)
{
	if (!shutdown_pre_sync_done) {
		EVENTHANDLER_INVOKE(shutdown_pre_sync, howto);
		shutdown_pre_sync_done = 1;
	}
}

// A buffer still to be written: locked by a writer, or delayed-write.
// After a panic locks are no longer taken, so a buffer with a write in
// flight counts instead.
static bool
isbufbusy(buf *bp)
{
	if ((bp->b_flags & (B_INVAL | B_PERSISTENT)) == 0) {
		if (panicstr == nullptr ? lockstatus(&bp->b_lock, nullptr) != 0
		                        : bp->b_runningbufspace != 0)
			return true;
	}
	return (bp->b_flags & (B_INVAL | B_DELWRI)) == B_DELWRI;
}

static int
count_busy_buffers()
{
	int busy = 0;
	if (buf_hdrs == nullptr)
		return 0;
	for (int i = nbuf - 1; i >= 0; i--)
		if (isbufbusy(&buf_hdrs[i]))
			busy++;
	// Clustered writes run in buffers of their own, outside the array.
	if (busy == 0 && panicstr != nullptr && runningbufspace != 0)
		busy = 1;
	return busy;
}

void
boot_sync_disk(int howto)
{
	run_pre_sync(howto);
	printf("\nsyncing disks... ");
	sync_args none{};
	(void)sync(&thread0, &none);
	int last = 0;
	for (int round = 0; round < 20; round++) {
		int busy = count_busy_buffers();
		if (busy == 0) {
			if (first_buffer_printed)
				printf("All buffers synced.");
			break;
		}
		if (first_buffer_printed) {
			printf("Syncing disks, buffers remaining... ");
			first_buffer_printed = 0;
		}
		printf("%d ", busy);
		if (busy < last)
			round = 0;
		last = busy;
		(void)sync(&thread0, &none);
		// Let the writes finish: the disk threads need the processor
		// and Giant.
		int depth = 0;
		while (mtx_owned(&Giant)) {
			mtx_unlock(&Giant);
			depth++;
		}
		for (int i = 0; i < 50 * round; i++) {
			uio_yield();
			shutdown_delay_ms(1);
		}
		while (depth-- > 0)
			mtx_lock(&Giant);
	}
	printf("\n");
	int busy = count_busy_buffers();
	if (busy != 0) {
		printf("Giving up on %d buffers\n", busy);
		shutdown_delay_ms(5000);
	} else {
		if (!first_buffer_printed)
			printf("Final sync complete\n");
		if (panicstr == nullptr)
			vfs_unmountall();
	}
	shutdown_delay_ms(100);
}

void
boot(int howto)
{
	rebooting = 1;
	(void)suppress_cpu_hog_detection(1);
	howto |= shutdown_howto;
	kdb_active = 0;

	// Output the terminals still hold (a program's last lines) leaves the
	// line first, so that the shutdown lines follow it whole on the console.
	if (panicstr == nullptr)
		EVENTHANDLER_INVOKE(shutdown_drain, howto);
	run_pre_sync(howto);
	// The watchdog would be re-armed here and after the sync.
	if (!cold && !(howto & RB_NOSYNC) && waittime < 0) {
		waittime = 0;
		boot_sync_disk(howto);
	}
	print_uptime(uptime_seconds());

	EVENTHANDLER_INVOKE(shutdown_post_sync, howto);

	if ((howto & (RB_HALT | RB_DUMP)) == RB_DUMP && !cold && dumping == 0)
		doadump(&dumper, 0);
	if (!(howto & RB_DUMP))
		mark_shutdown(&dumper);

	EVENTHANDLER_INVOKE(shutdown_final, howto);
	for (;;)
		cpu_halt();
}

static void
panic_backtrace()
{
	stack st;
	stack_save(&st);
	stack_print(&st);
}

void
vpanic(const char *fmt, va_list ap)
{
	int bootopt = RB_DUMP;
	bool first = panicstr == nullptr;
	// A hog already running is still reported, but nothing after it.
	if (curthread != nullptr) {
		set_cpu_hog_panic(0);
		if (cpu_hog_checking_enable)
			check_kernel_exec_time();
		else
			clear_exec_start_time();
	}
	(void)suppress_cpu_hog_detection(1);
	if (!first) {
		// A nested panic keeps the first message and never syncs.
		bootopt |= RB_NOSYNC;
		printf("panic: ");
		vprintf(fmt, ap);
		printf("\n");
	} else {
		vsnprintf(panic_buf, sizeof(panic_buf), fmt, ap);
		panicstr = panic_buf;
		printf("panic: %s\n", panic_buf);
	}
	cpu_panic_printed(panicstr);
	// The other routing engine takes over while this one goes down.
	if (first)
		boot_mastership_relinquish();

	if (do_db_log_stack_trace_cmd != nullptr && !kdb_entered_by_panic) {
		register_t eflags = read_eflags();
		enable_intr();
		int logged = do_db_log_stack_trace_cmd(panicstr);
		write_eflags(eflags);
		if (logged && debugger_on_panic && !(bootopt & RB_NOSYNC)) {
			dogreset(-1);
			boot_sync_disk(bootopt);
			dogreset(-1);
			bootopt |= RB_NOSYNC;
		}
	} else if (first && trace_on_panic) {
		if (kdb_dbbe != nullptr && kdb_dbbe->dbbe_trace != nullptr)
			kdb_backtrace();
		else
			panic_backtrace();
	}
	if (debugger_on_panic) {
		kdb_entered_by_panic = 1;
		kdb_enter("panic");
	}
	if (curthread != nullptr) {
		mtx_lock_spin(&sched_lock);
		curthread->td_flags |= TDF_INPANIC;
		mtx_unlock_spin(&sched_lock);
	}
	if (!sync_on_panic)
		bootopt |= RB_NOSYNC;
	boot(bootopt);
}

void
panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vpanic(fmt, ap);
}

void
__assert_fail_kernel(const char *exp, const char *file, int line)
{
	panic("Assertion %s (file %s, line %d) failed!", exp, file, line);
}

void
shutdown_nice(int howto)
{
	shutdown_howto = howto;
	// Ask init to shut down, when it runs.
	for (proc *p = allproc.first(); p; p = allproc.next(p)) {
		if (p->p_pid == 1 && strcmp(p->p_comm, "init") == 0) {
			mtx_lock(&p->p_mtx);
			psignal(p, SIGNO_INT);
			mtx_unlock(&p->p_mtx);
			wakeup(p);
			return;
		}
	}
	boot(RB_NOSYNC);
}

int
reboot(thread *td, reboot_args *uap)
{
	int error = suser(td);
	if (error)
		return error;
	mtx_lock(&Giant);
	boot(uap->opt);
}

// Final shutdown handlers.

static void
poweroff_wait(void *, int howto)
{
	if (!(howto & RB_POWEROFF) || poweroff_delay <= 0)
		return;
	shutdown_delay_ms(unsigned(poweroff_delay));
}

static void
shutdown_halt(void *, int howto)
{
	if (!(howto & RB_HALT))
		return;
	printf("\n");
	printf("The operating system has halted.\n");
	printf("Please press any key to reboot.\n\n");
	if (cngetc() == -1)
		cpu_halt();
}

static void
shutdown_panic(void *, int howto)
{
	if (!(howto & RB_DUMP))
		return;
	int loop = 150;
	printf("Automatic reboot in %d seconds - press a key on the console to abort\n",
	    15);
	for (; loop > 0; loop--) {
		shutdown_delay_ms(100);
		if (cncheckc() != -1)
			break;
	}
	if (loop > 0) {
		printf("--> Press a key on the console to reboot,\n");
		printf("--> or switch off the system now.\n");
		(void)cngetc();
	}
}

// The last steps of a scrubbing reboot, on the boot-time stack.
[[noreturn]] static void
scrub_and_reset()
{
	dogreset(-1);
	fips_clear_memory();
	dogreset(-1);
	cpu_reset();
}

static void
shutdown_reset(void *, int howto)
{
	if (howto & RB_SCRUB) {
		vlhost_nextboot_current();
		printf("Rebooting after scrubbing memory ...\n");
		shutdown_delay_ms(1000);
		disable_intr();
		cpu_on_boot_stack(scrub_and_reset);
	}
	printf("Rebooting...\n");
	shutdown_delay_ms(1000);
	cpu_reset();
}

static void
shutdown_conf(void *)
{
	EVENTHANDLER_REGISTER(shutdown_final, poweroff_wait, static_cast<void *>(nullptr),
	    SHUTDOWN_PRI_FIRST);
	EVENTHANDLER_REGISTER(shutdown_final, shutdown_halt, static_cast<void *>(nullptr),
	    SHUTDOWN_PRI_LAST + 100);
	EVENTHANDLER_REGISTER(shutdown_final, shutdown_panic, static_cast<void *>(nullptr),
	    SHUTDOWN_PRI_LAST + 100);
	EVENTHANDLER_REGISTER(shutdown_final, shutdown_reset, static_cast<void *>(nullptr),
	    SHUTDOWN_PRI_LAST + 200);
}
SYSINIT(shutdown_conf, SI_SUB_INTRINSIC, SI_ORDER_ANY, shutdown_conf, nullptr);

void
kproc_shutdown(void *arg, int)
{
	if (panicstr)
		return;
	auto *p = static_cast<proc *>(arg);
	printf("Waiting (max %d seconds) for system process `%.19s' to stop...",
	    kproc_shutdown_wait, p->p_comm);
	int error = kthread_suspend(p, kproc_shutdown_wait * hz);
	if (error == EWOULDBLOCK)
		printf("timed out\n");
	else
		printf("done\n");
}

} // namespace kernel
