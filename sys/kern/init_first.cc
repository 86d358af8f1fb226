// The first user process: process 1 is forked from process 0 early and
// left stopped, put on the run queue once the devices are configured,
// and then mounts the root file system and executes the first program of
// the init path it finds.

#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mountroot.h"
#include "sys/mutex.h"
#include "sys/imgact.h"
#include "sys/param.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/reboot.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"
#include "vm/vm_extern.h"
#include "vm/vm_map.h"
#include "vm/vm_param.h"

namespace kernel {

// Defined only by the boot self-tests that a test image links: true when
// they run in place of the first program. A product image has no
// definition and always starts process 1, whatever the loader passed.
[[gnu::weak]] bool boot_replaces_init();

constexpr size_t INIT_PATH_SIZE = 1024;
char init_path[INIT_PATH_SIZE] =
    "/sbin/preinit:/sbin/preinit.bak:/sbin/init:/sbin/oinit:/sbin/init.bak:/stand/sysinstall";
SYSCTL_STRING(_kern, OID_AUTO, init_path, CTLFLAG_RD, init_path, 0,
    "Path used to search the init process");

namespace {

// The user addresses of one attempt's argument vector and path.
struct init_args {
	uintptr_t argv;
	uintptr_t path;
};

// Writes the argument vector of one attempt downward from the top of the
// user stack: argv[0] = the path element, argv[1] = the option argument
// ("--", or "-" followed by "x" and "s" for the boot flags that ask for
// them). False when a store failed.
bool
write_init_args(uintptr_t top, const char *element, size_t len, init_args *out)
{
	auto put = [&top](int byte) { return subyte(user_ptr<void>::from_addr(--top), byte) == 0; };
	bool ok = put(0);
	bool options = false;
	if (boothowto & RB_SINGLE) {
		ok &= put('s');
		options = true;
	}
	if (boothowto & RB_XFLAG) {
		ok &= put('x');
		options = true;
	}
	if (!options)
		ok &= put('-');
	ok &= put('-');
	uintptr_t option_arg = top;
	ok &= put(0);
	for (size_t i = len; i-- > 0;)
		ok &= put(static_cast<unsigned char>(element[i]));
	uintptr_t path_arg = top;
	top &= ~uintptr_t(3);
	auto put_word = [&top](uintptr_t word) {
		top -= 4;
		return suword32(user_ptr<void>::from_addr(top), int32_t(word)) == 0;
	};
	ok &= put_word(0);
	ok &= put_word(option_arg);
	ok &= put_word(path_arg);
	*out = {top, path_arg};
	return ok;
}

// What process 1 runs when it is first scheduled; it returns to user mode
// only through a successful exec.
void
start_init(void *, trapframe *)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	mtx_lock(&Giant);
	vfs_mountroot();

	// Process 1's address space is its own copy of process 0's, empty.
	sysentvec *sv = p->p_sysent;
	vm_offset_t page = sv->sv_usrstack - PAGE_SIZE;
	if (vm_map_find(&p->p_vmspace->vm_map, nullptr, 0, &page, PAGE_SIZE, false, VM_PROT_ALL,
		VM_PROT_ALL, 0) != KERN_SUCCESS)
		panic("init: couldn't allocate argument space");
	p->p_vmspace->vmspace_stack_pages = 1;

	if (char *var = getenv("init_path"); var != nullptr) {
		strlcpy(init_path, var, sizeof(init_path));
		freeenv(var);
	}
	if (bootverbose)
		printf("Trying... %s\n", init_path);

	const char *path = init_path;
	for (;;) {
		while (*path == ':')
			path++;
		if (*path == '\0')
			break;
		const char *next = path;
		while (*next != '\0' && *next != ':')
			next++;
		int len = int(next - path);
		if (bootverbose)
			printf("start_init: trying %.*s\n", len, path);
		init_args where;
		int error = EFAULT;
		if (write_init_args(sv->sv_usrstack, path, size_t(len), &where)) {
			execve_args args{};
			args.fname = user_ptr<char>::from_addr(where.path);
			args.argv = user_ptr<char *>::from_addr(where.argv);
			error = execve(td, &args);
		}
		if (error == EJUSTRETURN || error == 0) {
			mtx_unlock(&Giant);
			return;
		}
		if (error != ENOENT)
			printf("exec %.*s: error %d\n", len, path, error);
		path = next;
	}
	printf("init: not found in path %s\n", init_path);
	panic("no init");
}

// Process 1, forked from process 0, stopped until kick_init.
void
create_init(void *)
{
	if (boot_replaces_init != nullptr && boot_replaces_init())
		return;
	if (int error = fork1(&thread0, RFFDG | RFPROC | RFSTOPPED, 0, &initproc))
		panic("cannot fork init: %d\n", error);
	ucred *newcred = crget();
	mtx_lock(&initproc->p_mtx);
	initproc->p_flag |= P_SYSTEM;
	ucred *oldcred = initproc->p_ucred;
	crcopy(newcred, oldcred);
	initproc->p_ucred = newcred;
	thread *td = initproc->p_threads.first();
	ucred *oldtdcred = td->td_ucred;
	td->td_ucred = crhold(newcred);
	mtx_unlock(&initproc->p_mtx);
	crfree(oldcred);
	if (oldtdcred != nullptr)
		crfree(oldtdcred);
	mtx_lock_spin(&sched_lock);
	initproc->p_sflag |= PS_INMEM;
	mtx_unlock_spin(&sched_lock);
	cpu_set_fork_handler(td, start_init, nullptr);
}
SYSINIT(init, SI_SUB_CREATE_INIT, SI_ORDER_FIRST, create_init, nullptr);

void
kick_init(void *)
{
	if (initproc != nullptr) {
		thread *td = initproc->p_threads.first();
		mtx_lock_spin(&sched_lock);
		td->td_state = TDS_CAN_RUN;
		setrunqueue(td, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
	}
	(void)suppress_cpu_hog_detection(0);
}
SYSINIT(kickinit, SI_SUB_KTHREAD_INIT, SI_ORDER_FIRST, kick_init, nullptr);

// Once the clocks are settled, every process so far counts as starting
// now, and the kernel's random generator gets a seed.
void
proc0_post(void *)
{
	timeval now;
	microuptime(&now);
	sx_slock(&allproc_lock);
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p)) {
		if (p->p_stats != nullptr) {
			p->p_stats->p_start[0] = uint32_t(now.tv_sec);
			p->p_stats->p_start[1] = uint32_t(now.tv_usec);
		}
		mtx_lock_spin(&sched_lock);
		p->p_rux.rux_runtime = {};
		mtx_unlock_spin(&sched_lock);
	}
	sx_sunlock(&allproc_lock);
	binuptime(PCPU_PTR(switchtime));
	if (cpu_hog_checking_enable)
		update_exec_start_time();
	PCPU_SET(switchticks, ticks);
	timespec ts;
	nanotime(&ts);
	srandom(u_long(ts.tv_sec ^ ts.tv_nsec));
}
SYSINIT(p0post, SI_SUB_INTRINSIC_POST, SI_ORDER_FIRST, proc0_post, nullptr);

} // namespace

} // namespace kernel
