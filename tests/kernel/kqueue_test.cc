// Self-tests of event queues on the real image: kqueue through the 0x80
// gate, kevent through the live table, a timer that the real clock fires,
// a time-out that really sleeps, the stat calls, and the kernel/user
// window's acknowledgement region and time page behind their sysctls.

#include "selftest.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/event_syscalls.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kernel.h"
#include "sys/kuackmem.h"
#include "sys/proc.h"
#include "sys/stat_syscalls.h"
#include "sys/syscall.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vm/pmap.h"
#include "vm/vm_map.h"
#include "machine/param.h"

namespace kernel {

namespace {

int
int80(int code)
{
	int eax;
	__asm__ __volatile__("int $0x80" : "=a"(eax) : "a"(code) : "memory", "cc", "edx");
	return eax;
}

template <typename Args>
int
table_call(int code, Args args)
{
	curthread->td_retval[0] = 0;
	return sysent[code].sy_call(curthread, &args);
}

struct kern_lists {
	struct kevent *in;
	struct kevent *out;
	static int copyin(void *arg, struct kevent *kevp, int count)
	{
		auto *l = static_cast<kern_lists *>(arg);
		for (int i = 0; i < count; i++)
			kevp[i] = *l->in++;
		return 0;
	}
	static int copyout(void *arg, struct kevent *kevp, int count)
	{
		auto *l = static_cast<kern_lists *>(arg);
		for (int i = 0; i < count; i++)
			*l->out++ = kevp[i];
		return 0;
	}
};

int
kev_call(int kq, struct kevent *changes, int nchanges, struct kevent *events, int nevents,
    const timespec *ts)
{
	kern_lists l = {changes, events};
	kevent_copyops ops = {&l, kern_lists::copyout, kern_lists::copyin};
	curthread->td_retval[0] = 0;
	return kern_kevent(curthread, kq, nchanges, nevents, &ops, ts);
}

void
kqueue_selftest(void *)
{
	if (!selftest_enabled("kqueue"))
		return;
	thread *td = curthread;
	proc *p = td->td_proc;
	filedesc *oldfd = p->p_fd;
	p->p_fd = fdinit(nullptr);

	int kq = int80(SYS_kqueue);
	printf("selftest: kq kqueue fd %d\n", kq);
	printf("selftest: kq kevent empty %d\n", table_call(SYS_kevent,
	    kevent_args{kq, nullptr, 0, nullptr, 0, nullptr}));
	printf("selftest: kq kevent bad fd %d\n", table_call(SYS_kevent,
	    kevent_args{55, nullptr, 0, nullptr, 1, nullptr}));
	printf("selftest: kq kevent bad timeout pointer %d\n", table_call(SYS_kevent,
	    kevent_args{kq, nullptr, 0, nullptr, 1, user_ptr<const timespec>::from_addr(0x10)}));

	// A time-out with nothing pending sleeps and ends without error. The
	// sleep is counted in clock ticks: under a loaded emulator the ticks
	// can arrive in bursts, so the time-stamp clock may see less.
	struct kevent ev[4];
	timespec wait = {0, 200 * 1000 * 1000};
	int t0 = ticks;
	int error = kev_call(kq, nullptr, 0, ev, 4, &wait);
	int waited_ticks = ticks - t0;
	printf("selftest: kq timeout %d events %d slept %s\n", error, int(td->td_retval[0]),
	    waited_ticks >= hz * 150 / 1000 ? "yes" : "no");

	// A 50 ms timer, collected after a wait of up to ten seconds: the wait
	// ends as soon as the timer fires, and a host that stalls the guest
	// for a while must not let both come due in the same tick.
	struct kevent ch;
	EV_SET(&ch, 7, EVFILT_TIMER, EV_ADD, 0, 50, nullptr);
	error = kev_call(kq, &ch, 1, nullptr, 0, nullptr);
	timespec ten_seconds = {10, 0};
	int error2 = kev_call(kq, nullptr, 0, ev, 4, &ten_seconds);
	printf("selftest: kq timer add %d wait %d events %d ident %u data>0 %d\n", error, error2,
	    int(td->td_retval[0]), ev[0].ident, ev[0].data > 0);
	EV_SET(&ch, 7, EVFILT_TIMER, EV_DELETE, 0, 0, nullptr);
	error = kev_call(kq, &ch, 1, nullptr, 0, nullptr);
	error2 = kev_call(kq, &ch, 1, nullptr, 0, nullptr);
	printf("selftest: kq timer delete %d again %d\n", error, error2);

	// Process exit interest in a process that is not there.
	EV_SET(&ch, 77777, EVFILT_PROC, EV_ADD, NOTE_EXIT, 0, nullptr);
	error = kev_call(kq, &ch, 1, ev, 1, nullptr);
	printf("selftest: kq proc missing %d records %d flags %#x data %d\n", error,
	    int(td->td_retval[0]), ev[0].flags, int(ev[0].data));

	// The stat calls through the table: a kernel buffer is not user memory.
	printf("selftest: kq fstat kernel buffer %d\n", table_call(SYS_fstat,
	    fstat_args{kq, user_ptr<stat>::from_addr(0x10)}));
	struct stat sb;
	error = kern_fstat(td, kq, &sb);
	printf("selftest: kq kern_fstat %d mode %#x\n", error, sb.st_mode);
	printf("selftest: kq close %d\n", table_call(SYS_close, close_args{kq}));
	fdfree(td);
	p->p_fd = oldfd;

	// The acknowledgement region and the time page, entered into an
	// address space made for the test (the boot process has none).
	vmspace *oldvm = p->p_vmspace;
	p->p_vmspace = vmspace_alloc(0, KUACKMEM_VA);
	pmap *pm = vmspace_pmap(p->p_vmspace);
	int val = 0;
	size_t len = sizeof(val);
	error = kernel_sysctlbyname(td, "vm.kuackmem", &val, &len, nullptr, 0, nullptr, 0);
	printf("selftest: kq kuackmem read %d value %#x\n", error, val);
	int bad = 5, two = 2;
	printf("selftest: kq kuackmem write 5 %d\n", kernel_sysctlbyname(td, "vm.kuackmem",
	    nullptr, nullptr, &bad, sizeof(bad), nullptr, 0));
	len = sizeof(val);
	error = kernel_sysctlbyname(td, "vm.kuackmem", &val, &len, &two, sizeof(two), nullptr, 0);
	printf("selftest: kq kuackmem write 2 %d value %#x\n", error, val);
	auto *e = static_cast<volatile kuackmem_ackentry *>(p->p_ack_base);
	bool same = true;
	for (vm_offset_t off = 0; off < KUACKMEM_SIZE; off += PAGE_SIZE)
		same = same && pmap_extract(pm, KUACKMEM_VA + off) ==
		    pmap_extract(kernel_pmap, vm_offset_t(p->p_ack_base) + off);
	printf("selftest: kq kuackmem mapped %s entry0 %d entry8191 next %#x\n",
	    same ? "yes" : "no", e[0].state, e[8191].next_free);
	printf("selftest: kq kuackmem take %#x\n", kuackmem_ackentry_take(p));
	printf("selftest: kq kuackmem write again %d\n", kernel_sysctlbyname(td, "vm.kuackmem",
	    nullptr, nullptr, &two, sizeof(two), nullptr, 0));
	kuackmem_detach(p);
	len = sizeof(val);
	error = kernel_sysctlbyname(td, "vm.kuackmem", &val, &len, nullptr, 0, nullptr, 0);
	printf("selftest: kq kuackmem after detach %d value %#x\n", error, val);

	int one = 1;
	len = sizeof(val);
	error = kernel_sysctlbyname(td, "vm.kushmem", &val, &len, &one, sizeof(one), nullptr, 0);
	auto *tp = reinterpret_cast<volatile uint8_t *>(ku_shmemp);
	bool shmapped = pmap_extract(pm, KUSHMEM_VA) == pmap_extract(kernel_pmap, ku_shmemp);
	printf("selftest: kq kushmem write 1 %d value %#x mapped %s bytes %02x %02x %02x\n",
	    error, val, shmapped ? "yes" : "no", tp[0], tp[1], tp[2]);
	printf("selftest: kq kushmem write 5 %d\n", kernel_sysctlbyname(td, "vm.kushmem",
	    nullptr, nullptr, &bad, sizeof(bad), nullptr, 0));
	pmap_remove(pm, KUACKMEM_VA, KUSHMEM_VA + PAGE_SIZE);
	vmspace_free(p->p_vmspace);
	p->p_vmspace = oldvm;
	p->p_rflag &= ~P_RFLAG_KUSHMEM;
	printf("selftest: kq done\n");
}
SYSINIT(kqueue_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, kqueue_selftest, nullptr);

} // namespace

} // namespace kernel
