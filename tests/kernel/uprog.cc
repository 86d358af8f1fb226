// Running a user program from a boot self-test.

#include "uprog.h"
#include "devfs_root.h"
#include "selftest.h"

#include "sys/errno.h"
#include "sys/filedesc.h"
#include "sys/kthread.h"
#include "sys/linker.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// Makes one program held in memory the file exec finds, gives it console descriptors and runs it
// to its end. uprog_image has to come before uprog_run: it fills these three variables and
// installs image_lookup, whose source reads from them. uprog_run starts a kernel process that
// forks a child into uprog_exec, and the wait status comes back through a shared run_request.
const char *image_path;
const char *image_data;
size_t image_size;

int
image_read(exec_source *, uint64_t offset, void *dst, size_t len)
{
	// Testing offset first keeps image_size - offset from wrapping. With 100 bytes, offset 90 and
	// len 20, 20 > 10 gives EIO rather than a short read.
	if (offset > image_size || len > image_size - offset)
		return EIO;
	bcopy(image_data + offset, dst, len);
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
	if (image_path == nullptr || strcmp(path, image_path) != 0)
		return ENOENT;
	// M_WAITOK sleeps until there is memory, so no null check follows; image_release frees with
	// the same M_TEMP type.
	auto *src = static_cast<exec_source *>(malloc(sizeof(exec_source), M_TEMP,
	    M_WAITOK | M_ZERO));
	src->size = image_size;
	src->read = image_read;
	src->release = image_release;
	*srcp = src;
	return 0;
}

int
console_write(file *, uio *uio, ucred *, int, thread *)
{
	char buf[128];
	// uiomove lowers uio_resid, which ends the loop: 300 bytes go out as 128, 128 and 44.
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

} // namespace

fileops uprog_console_ops = {console_read, console_write, nullptr, nullptr, nullptr, nullptr,
	console_close, 0};

// Keeps the pointers, not copies, so path and data must stay valid as long as exec may look them
// up. A second call replaces the first image.
void
uprog_image(const char *path, const char *data, size_t size)
{
	image_path = path;
	image_data = data;
	image_size = size;
	exec_source_lookup = image_lookup;
}

void
uprog_console_fds(thread *td)
{
	for (;;) {
		file *fp;
		int fd;
		if (falloc(td, &fp, &fd) != 0)
			break;
		fp->f_flag = FREAD | FWRITE;
		fp->f_type = DTYPE_NONE;
		fp->f_ops = &uprog_console_ops;
		fdrop(fp, td);
		if (fd >= 2)
			break;
	}
}

int
uprog_kernel_args(exec_args *args, const char *path, const char *const *argv,
    const char *const *envv)
{
	bzero(args, sizeof(*args));
	if (int error = exec_alloc_args(args))
		return error;
	args->path_copy = args->buf + ARG_MAX;
	strlcpy(args->path_copy, path, EXEC_PATH_MAX);
	args->args_start = args->strings_end = args->buf;
	args->space_left = ARG_MAX;
	static const char *const none[] = {nullptr};
	// Pass 0 packs argv and pass 1 envv, back to back with their nulls. For argv {"ls", "-l"} and
	// no envv, strings_end and env_start both end at buf + 6, with argc 2 and envc 0.
	for (int pass = 0; pass < 2; pass++) {
		const char *const *vec = pass == 0 ? argv : envv != nullptr ? envv : none;
		for (int i = 0; vec[i] != nullptr; i++) {
			size_t len = strlen(vec[i]) + 1;
			bcopy(vec[i], args->strings_end, len);
			args->strings_end += len;
			args->space_left -= int(len);
			(pass == 0 ? args->argc : args->envc)++;
		}
		if (pass == 0)
			args->env_start = args->strings_end;
	}
	return 0;
}

int
uprog_exec(thread *td, const char *path, const char *const *argv)
{
	uprog_console_fds(td);
	exec_args args;
	int error = uprog_kernel_args(&args, path, argv, nullptr);
	if (error == 0)
		error = kern_execve(td, &args, nullptr);
	exec_free_args(&args);
	return error;
}

bool
uprog_preloaded(const char **data, size_t *size)
{
	caddr_t mod = preload_search_by_type("exec_image");
	auto *addr = mod ? reinterpret_cast<vm_offset_t *>(preload_search_info(mod, MODINFO_ADDR))
			 : nullptr;
	auto *len = mod ? reinterpret_cast<size_t *>(preload_search_info(mod, MODINFO_SIZE))
			: nullptr;
	if (addr == nullptr || len == nullptr)
		return false;
	*data = reinterpret_cast<const char *>(*addr);
	*size = *len;
	return true;
}

namespace {

struct run_request {
	const char *name;
	const char *path;
	const char *const *argv;
	int status;
	bool finished;
};

void
run_child(void *arg, trapframe *)
{
	auto *rq = static_cast<run_request *>(arg);
	thread *td = curthread;
	int error = uprog_exec(td, rq->path, rq->argv);
	// On EJUSTRETURN, returning lets the thread enter the new image. Any other error becomes an
	// exit status: ENOENT, 2, is seen by the parent as 0x200.
	if (error == EJUSTRETURN)
		return;
	printf("selftest: %s exec error %d\n", rq->name, error);
	exit1(td, error << 8);
}

// A kernel process forks the child, so the child has a parent to be
// reaped by that is not the self-test's own thread.
void
run_parent(void *arg)
{
	auto *rq = static_cast<run_request *>(arg);
	thread *td = curthread;
	proc *p2;
	// RFSTOPPED holds the child back until its fork handler is set, so that it starts in
	// run_child.
	if (fork1(td, RFFDG | RFPROC | RFSTOPPED, 0, &p2) == 0) {
		pid_t pid = p2->p_pid;
		thread *td2 = p2->p_threads.first();
		cpu_set_fork_handler(td2, run_child, rq);
		mtx_lock_spin(&sched_lock);
		td2->td_state = TDS_CAN_RUN;
		setrunqueue(td2, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
		int status = -1;
		if (kern_wait(td, pid, &status, 0, nullptr) == 0 && td->td_retval[0] == pid)
			rq->status = status;
	}
	// Set before wakeup, so the sleeper finds it true when it tests again. After a failed fork or
	// wait, status is still the initial -1.
	rq->finished = true;
	wakeup(rq);
	kthread_exit(0);
}

} // namespace

uprog_bytes
uprog_preloaded_or_fail(const char *name)
{
	uprog_bytes b = {};
	if (!uprog_preloaded(&b.data, &b.size)) {
		printf("selftest: %s no preloaded program\n", name);
		selftest_exit(false);
	}
	return b;
}

uprog_bytes
uprog_preloaded_on_devfs_or_fail(const char *name)
{
	uprog_bytes b = {};
	if (!uprog_preloaded(&b.data, &b.size) || selftest_devfs_root(curthread) != 0) {
		printf("selftest: %s no program\n", name);
		selftest_exit(false);
	}
	return b;
}

void
uprog_thread_end(const char *name, int status)
{
	printf("selftest: %s program status %#x\n", name, status);
	kthread_exit(0);
}

void
uprog_selftest_end(const char *name, int status)
{
	printf("selftest: %s program status %#x\n", name, status);
	printf("selftest: %s\n", status == 0 ? "done" : "FAILED");
	selftest_exit(status == 0);
}

int
uprog_run(const char *name, const char *path, const char *const *argv)
{
	run_request rq = {name, path, argv, -1, false};
	proc *p;
	if (kthread_create(run_parent, &rq, &p, 0, 0, "st%s", name) != 0)
		return -1;
	// rq lives on this stack and run_parent writes to it, so returning before finished is set
	// would leave that process a dead pointer.
	while (!rq.finished)
		(void)tsleep(&rq, PVM, "stuprog", 0);
	return rq.status;
}

} // namespace kernel
