// The boot self-test switch and the end of a self-test boot.

#include "selftest.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"

namespace kernel {

bool
selftest_enabled(const char *name)
{
	const char *list = getenv("selftest");
	if (list == nullptr)
		return false;
	size_t n = strlen(name);
	for (const char *p = list; *p;) {
		const char *end = strchr(p, ',');
		size_t len = end ? size_t(end - p) : strlen(p);
		if (len == n && strncmp(p, name, n) == 0)
			return true;
		if (end == nullptr)
			break;
		p = end + 1;
	}
	return false;
}

// The emulator's debug-exit port: status (value << 1) | 1.
static constexpr u_int DEBUG_EXIT_PORT = 0xf4;

void
selftest_exit(bool passed)
{
	printf("selftest: %s\n", passed ? "done" : "FAILED");
	outb(DEBUG_EXIT_PORT, passed ? 0x10 : 0x11);
	halt_forever();
}

// A boot that selects self-tests runs them in place of the first program:
// they own the root mount, the console and the process table, and orphans
// go to process 0.
bool
boot_replaces_init()
{
	char *var = getenv("selftest");
	if (var == nullptr)
		return false;
	freeenv(var);
	return true;
}

// Last registration before the swapper loop: a self-test boot ends here.
static void
selftest_finish(void *)
{
	if (getenv("selftest") != nullptr)
		selftest_exit(true);
}
SYSINIT(selftest_finish, SI_SUB_RUN_SCHEDULER, SI_ORDER_MIDDLE, selftest_finish, nullptr);

void
selftest_thread(const char *name, void (*fn)(void *), const char *thread)
{
	proc *p;
	if (kthread_create(fn, nullptr, &p, 0, 0, "%s", thread) != 0) {
		printf("selftest: %s no thread\n", name);
		selftest_exit(false);
	}
}

void
selftest_yield()
{
	mtx_lock_spin(&sched_lock);
	mi_switch(SW_VOL, nullptr);
	mtx_unlock_spin(&sched_lock);
}

} // namespace kernel
