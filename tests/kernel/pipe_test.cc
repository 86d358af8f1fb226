// Self-test of pipes from user mode: a kernel process forks a child that
// executes the preloaded pipe test program, which forks again and talks to
// its child over pipes. The program reports on descriptor 1 (the console)
// and exits with 0 when every check held.
#include "selftest.h"
#include "uprog.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/imgact.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/priv.h"
#include "fs/devfs/devfs.h"

namespace kernel {

// Runs a preloaded user program twice, in its "all" and "devices" modes, and checks some memory
// and random device nodes from the kernel between and after the runs. The boot thread mounts
// devfs, registers the image, starts a runner process and sleeps until that sets the finished
// flag. For each mode the runner forks a child, which executes the program, and waits for its exit
// status. Failures gather in one flag that the boot thread reads only after the runner is done.
int devnodes_mount_root(thread *td);
int devnodes_open(thread *td, const char *path, int fmode, vnode **vpp, cdev **devp);
int devnodes_close(thread *td, vnode *vp, int fmode);
int devfs_selftest_read(vnode *vp, cdev *dev, char *buf, int len, int *done);

namespace {

// The device nodes the "devices" case gets as descriptors 3 and up.
struct node_fd {
	const char *path;
	u_int flags;
};
// The order fixes the numbers: with 0 to 2 taken by the console, falloc gives the lowest free
// descriptor, so /null is 3, /zero 4, /fido 5 and /random 6.
const node_fd device_fds[] = {
	{"/null", FREAD | FWRITE}, {"/zero", FREAD}, {"/fido", FREAD | FWRITE},
	{"/random", FREAD | FWRITE},
};

void
give_device_fds(thread *td)
{
	for (const node_fd &n : device_fds) {
		vnode *vp;
		cdev *dev;
		int error = devnodes_open(td, n.path, int(n.flags), &vp, &dev);
		file *fp;
		int fd;
		if (error == 0)
			error = falloc(td, &fp, &fd);
		if (error != 0) {
			printf("selftest: pipe open %s error %d\n", n.path, error);
			return;
		}
		fp->f_flag = n.flags;
		fp->f_vnode = vp;
		fp->f_data = dev;
		fp->f_type = DTYPE_VNODE;
		// Set last, so that the devfs operations find the vnode and device already filled in. The
		// fdrop then gives up falloc's extra reference; the descriptor table keeps its own.
		fp->f_ops = &devfs_ops_f;
		(void)fdrop(fp, td);
	}
}

void
child_main(void *arg, trapframe *)
{
	auto *mode = static_cast<const char *>(arg);
	const char *const child_argv[] = {"upipe", mode, nullptr};
	thread *td = curthread;
	uprog_console_fds(td);
	if (strcmp(mode, "devices") == 0)
		give_device_fds(td);
	exec_args args;
	int error = uprog_kernel_args(&args, "/sbin/upipe", child_argv, nullptr);
	if (error == 0)
		error = kern_execve(td, &args, nullptr);
	exec_free_args(&args);
	// The exec succeeded: returning from the fork handler enters the new program. Otherwise the
	// child exits with the error as its exit code, so ENOENT (2) gives status 0x200 and counts as
	// a failure.
	if (error == EJUSTRETURN)
		return;
	printf("selftest: pipe exec error %d\n", error);
	exit1(td, error << 8);
}

bool finished, failed;

int
run_program(thread *td, const char *mode)
{
	proc *p2;
	int status = -1;
	// RFSTOPPED keeps the child off the run queue until its fork handler is set, and RFFDG gives
	// it its own descriptor table. If the fork or the wait fails, status stays -1, which callers
	// take as failure.
	if (fork1(td, RFFDG | RFPROC | RFSTOPPED, 0, &p2) == 0) {
		pid_t pid = p2->p_pid;
		thread *td2 = p2->p_threads.first();
		cpu_set_fork_handler(td2, child_main, const_cast<char *>(mode));
		mtx_lock_spin(&sched_lock);
		td2->td_state = TDS_CAN_RUN;
		setrunqueue(td2, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
		if (kern_wait(td, pid, &status, 0, nullptr) != 0)
			status = -1;
	}
	printf("selftest: pipe program %s status %#x\n", mode, status);
	return status;
}

void
pipe_runner(void *)
{
	thread *td = curthread;
	failed = run_program(td, "all") != 0;
	// The memory devices refuse writers above security level 0.
	int saved = securelevel;
	// This is the kernel-wide level, so it is put back right after the two opens.
	securelevel = 1;
	vnode *vp;
	cdev *dev;
	int mem_w = devnodes_open(td, "/mem", FREAD | FWRITE, &vp, &dev);
	int kmem_w = devnodes_open(td, "/kmem", FREAD | FWRITE, &vp, &dev);
	securelevel = saved;
	printf("selftest: pipe mem write-open at level 1: %d kmem %d\n", mem_w, kmem_w);
	failed |= mem_w != EPERM || kmem_w != EPERM;
	failed |= run_program(td, "devices") != 0;
	// Seeded by the program's close: the other node gives bytes now.
	char rnd[64] = {};
	int got = 0, zeros = 0;
	int error = devnodes_open(td, "/urandom", FREAD, &vp, &dev);
	if (error == 0) {
		error = devfs_selftest_read(vp, dev, rnd, sizeof(rnd), &got);
		(void)devnodes_close(td, vp, FREAD);
	}
	// Bytes a short read left unfilled stay zero and count here; 64 random bytes hold a zero only
	// about once in four reads.
	for (char c : rnd)
		zeros += c == 0;
	printf("selftest: pipe urandom after the reseed: error %d bytes %d zeros %s\n", error,
	    got, zeros < 8 ? "few" : "many");
	failed |= error != 0 || got != 64 || zeros >= 8;
	finished = true;
	wakeup(&finished);
	kthread_exit(0);
}

void
pipe_selftest(void *)
{
	if (!selftest_enabled("pipe"))
		return;
	caddr_t mod = preload_search_by_type("exec_image");
	auto *addr = mod ? reinterpret_cast<vm_offset_t *>(preload_search_info(mod, MODINFO_ADDR))
			 : nullptr;
	auto *size = mod ? reinterpret_cast<size_t *>(preload_search_info(mod, MODINFO_SIZE))
			 : nullptr;
	if (addr == nullptr || size == nullptr) {
		printf("selftest: pipe no preloaded program\n");
		selftest_exit(false);
	}
	if (int error = devnodes_mount_root(curthread)) {
		printf("selftest: pipe devfs mount %d\n", error);
		selftest_exit(false);
	}
	uprog_image("/sbin/upipe", reinterpret_cast<const char *>(*addr), *size);
	proc *p;
	if (kthread_create(pipe_runner, nullptr, &p, 0, 0, "stpipe") != 0)
		selftest_exit(false);
	// No timeout: the boot waits here for as long as the programs run.
	while (!finished)
		(void)tsleep(&finished, PVM, "stpipe", 0);
	if (failed)
		selftest_exit(false);
}
SYSINIT(pipe_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_SECOND, pipe_selftest, nullptr);

} // namespace

} // namespace kernel
