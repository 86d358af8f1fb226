// Self-test of pipes from user mode: a kernel process forks a child that
// executes the preloaded pipe test program, which forks again and talks to
// its child over pipes. The program reports on descriptor 1 (the console)
// and exits with 0 when every check held.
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
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

const char *image;
size_t image_size;

struct image_source {
	exec_source src;
};

int
image_read(exec_source *, uint64_t offset, void *dst, size_t len)
{
	if (offset > image_size || len > image_size - offset)
		return EIO;
	bcopy(image + offset, dst, len);
	return 0;
}

void
image_release(exec_source *src)
{
	free(src, M_TEMP);
}

int
image_lookup(const char *path, exec_source **srcp)
{
	if (strcmp(path, "/sbin/upipe") != 0)
		return ENOENT;
	auto *is = static_cast<image_source *>(malloc(sizeof(image_source), M_TEMP,
	    M_WAITOK | M_ZERO));
	is->src.size = image_size;
	is->src.read = image_read;
	is->src.release = image_release;
	*srcp = &is->src;
	return 0;
}

int
console_write(file *, uio *uio, ucred *, int, thread *)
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

int console_read(file *, uio *, ucred *, int, thread *) { return 0; }
int console_close(file *, thread *) { return 0; }

fileops console_ops = {console_read, console_write, nullptr, nullptr, nullptr, nullptr,
	console_close, 0};

const char *const child_argv[] = {"upipe", "all", nullptr};

void
child_main(void *, trapframe *)
{
	thread *td = curthread;
	for (int i = 0; i < 3; i++) {
		file *fp;
		int fd;
		if (falloc(td, &fp, &fd) != 0)
			break;
		fp->f_flag = FREAD | FWRITE;
		fp->f_type = DTYPE_NONE;
		fp->f_ops = &console_ops;
		(void)fdrop(fp, td);
	}
	exec_args args;
	bzero(&args, sizeof(args));
	int error = exec_alloc_args(&args);
	if (error == 0) {
		args.path_copy = args.buf + ARG_MAX;
		strlcpy(args.path_copy, "/sbin/upipe", EXEC_PATH_MAX);
		args.args_start = args.strings_end = args.buf;
		args.space_left = ARG_MAX;
		for (int i = 0; child_argv[i] != nullptr; i++) {
			size_t len = strlen(child_argv[i]) + 1;
			bcopy(child_argv[i], args.strings_end, len);
			args.strings_end += len;
			args.space_left -= int(len);
			args.argc++;
		}
		args.env_start = args.strings_end;
		error = kern_execve(td, &args, nullptr);
	}
	exec_free_args(&args);
	if (error == EJUSTRETURN)
		return;
	printf("selftest: pipe exec error %d\n", error);
	exit1(td, error << 8);
}

bool finished, failed;

void
pipe_runner(void *)
{
	thread *td = curthread;
	proc *p2;
	int status = -1;
	if (fork1(td, RFFDG | RFPROC | RFSTOPPED, 0, &p2) == 0) {
		pid_t pid = p2->p_pid;
		thread *td2 = p2->p_threads.first();
		cpu_set_fork_handler(td2, child_main, nullptr);
		mtx_lock_spin(&sched_lock);
		td2->td_state = TDS_CAN_RUN;
		setrunqueue(td2, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
		if (kern_wait(td, pid, &status, 0, nullptr) != 0)
			status = -1;
	}
	printf("selftest: pipe program status %#x\n", status);
	failed = status != 0;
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
	image = reinterpret_cast<const char *>(*addr);
	image_size = *size;
	exec_source_lookup = image_lookup;
	proc *p;
	if (kthread_create(pipe_runner, nullptr, &p, 0, 0, "stpipe") != 0)
		selftest_exit(false);
	while (!finished)
		(void)tsleep(&finished, PVM, "stpipe", 0);
	if (failed)
		selftest_exit(false);
}
SYSINIT(pipe_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_SECOND, pipe_selftest, nullptr);

} // namespace

} // namespace kernel
