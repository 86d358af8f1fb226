// Self-test of memory mapping from user mode: a kernel process forks a
// child that executes the preloaded mapping test program, which maps,
// protects, unmaps and shares memory and grows its data segment through
// the system calls, and reports the child's exit status.

#include "selftest.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/imgact.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

const char *image;
size_t image_size;

struct mem_source {
	exec_source src;
};

int
mem_read(exec_source *, uint64_t offset, void *dst, size_t len)
{
	if (offset > image_size || len > image_size - offset)
		return EIO;
	bcopy(image + offset, dst, len);
	return 0;
}

void
mem_release(exec_source *src)
{
	free(src, M_TEMP);
}

int
mem_lookup(const char *path, exec_source **srcp)
{
	if (strcmp(path, "/sbin/ummap") != 0)
		return ENOENT;
	auto *ms = static_cast<mem_source *>(malloc(sizeof(mem_source), M_TEMP,
	    M_WAITOK | M_ZERO));
	ms->src.size = image_size;
	ms->src.read = mem_read;
	ms->src.release = mem_release;
	*srcp = &ms->src;
	return 0;
}

// What the program writes goes to the console.
int
sink_write(file *, uio *uio, ucred *, int, thread *)
{
	char buf[128];
	while (uio->uio_resid > 0) {
		int n = uio->uio_resid < int(sizeof(buf)) ? uio->uio_resid : int(sizeof(buf));
		if (int error = uiomove(buf, n, uio))
			return error;
		printf("%.*s", n, buf);
	}
	return 0;
}

int
sink_read(file *, uio *, ucred *, int, thread *)
{
	return 0;
}

int
sink_close(file *, thread *)
{
	return 0;
}

fileops sink_ops = {sink_read, sink_write, nullptr, nullptr, nullptr, nullptr, sink_close, 0};

void
child_main(void *, trapframe *)
{
	thread *td = curthread;
	for (;;) {
		file *fp;
		int fd;
		if (falloc(td, &fp, &fd) != 0)
			break;
		fp->f_flag = FREAD | FWRITE;
		fp->f_type = DTYPE_NONE;
		fp->f_ops = &sink_ops;
		fdrop(fp, td);
		if (fd >= 2)
			break;
	}
	exec_args args;
	bzero(&args, sizeof(args));
	int error = exec_alloc_args(&args);
	if (error == 0) {
		args.path_copy = args.buf + ARG_MAX;
		strlcpy(args.path_copy, "/sbin/ummap", EXEC_PATH_MAX);
		static const char arg0[] = "ummap";
		bcopy(arg0, args.buf, sizeof(arg0));
		args.args_start = args.buf;
		args.strings_end = args.buf + sizeof(arg0);
		args.env_start = args.strings_end;
		args.space_left = ARG_MAX - int(sizeof(arg0));
		args.argc = 1;
		error = kern_execve(td, &args, nullptr);
	}
	exec_free_args(&args);
	if (error == EJUSTRETURN)
		return;
	printf("selftest: mmap exec error %d\n", error);
	exit1(td, error << 8);
}

bool finished;
int result = -1;

void
mmap_runner(void *)
{
	thread *td = curthread;
	proc *p2;
	if (fork1(td, RFFDG | RFPROC | RFSTOPPED, 0, &p2) == 0) {
		pid_t pid = p2->p_pid;
		thread *td2 = p2->p_threads.first();
		cpu_set_fork_handler(td2, child_main, nullptr);
		mtx_lock_spin(&sched_lock);
		td2->td_state = TDS_CAN_RUN;
		setrunqueue(td2, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
		int status = -1;
		if (kern_wait(td, pid, &status, 0, nullptr) == 0 && td->td_retval[0] == pid)
			result = status;
	}
	finished = true;
	wakeup(&finished);
	kthread_exit(0);
}

void
mmap_selftest(void *)
{
	if (!selftest_enabled("mmap"))
		return;
	caddr_t mod = preload_search_by_type("exec_image");
	auto *addr = mod ? reinterpret_cast<vm_offset_t *>(preload_search_info(mod, MODINFO_ADDR))
			 : nullptr;
	auto *size = mod ? reinterpret_cast<size_t *>(preload_search_info(mod, MODINFO_SIZE))
			 : nullptr;
	if (addr == nullptr || size == nullptr) {
		printf("selftest: mmap no preloaded program\n");
		selftest_exit(false);
	}
	image = reinterpret_cast<const char *>(*addr);
	image_size = *size;
	exec_source_lookup = mem_lookup;
	proc *p;
	if (kthread_create(mmap_runner, nullptr, &p, 0, 0, "stmmap") != 0)
		selftest_exit(false);
	while (!finished)
		(void)tsleep(&finished, PVM, "stmmap", 0);
	printf("selftest: mmap program status %#x %s\n", result, result == 0 ? "ok" : "FAILED");
	if (result != 0)
		selftest_exit(false);
}
SYSINIT(mmap_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, mmap_selftest, nullptr);

} // namespace

} // namespace kernel
