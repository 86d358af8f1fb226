// Self-test of user mode and program execution: a kernel process forks
// children that execute the user test program the loader preloaded (and
// damaged copies of it, and scripts), in user mode, and waits for each;
// the user program forks and executes again through the system calls.
// Files come from a table in memory, the stand-in for a root file system.

#include "kprof_capture.h"
#include "selftest.h"
#include "uprog.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/imgact.h"
#include "sys/imgact_elf.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/signal.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// A file of the memory table.
struct mem_file {
	const char *path;
	const char *data;
	size_t size;
};

constexpr int MAX_FILES = 24;
mem_file files[MAX_FILES];
int nfiles;

void
add_file(const char *path, const char *data, size_t size)
{
	if (nfiles < MAX_FILES)
		files[nfiles++] = {path, data, size};
}

struct mem_source {
	exec_source src;
	const mem_file *file;
};

int
mem_read(exec_source *src, uint64_t offset, void *dst, size_t len)
{
	auto *ms = reinterpret_cast<mem_source *>(src);
	if (offset > ms->file->size || len > ms->file->size - offset)
		return EIO;
	bcopy(ms->file->data + offset, dst, len);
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
	for (int i = 0; i < nfiles; i++) {
		if (strcmp(files[i].path, path) != 0)
			continue;
		auto *ms = static_cast<mem_source *>(malloc(sizeof(mem_source), M_TEMP,
		    M_WAITOK | M_ZERO));
		ms->src.size = files[i].size;
		ms->src.read = mem_read;
		ms->src.release = mem_release;
		ms->file = &files[i];
		*srcp = &ms->src;
		return 0;
	}
	return ENOENT;
}

struct exec_case {
	const char *name;
	const char *path;
	const char *argv[5];
	const char *envv[3];
	int fallback;	// kern.elf32.fallback_brand for the case
	int expect;	// the status wait reports
};

const exec_case cases[] = {
	{"hello", "/sbin/uexec", {"uexec", "hello", "a b"}, {"HOME=/", "TERM=dumb"}, 9, 42 << 8},
	{"forkexec", "/sbin/uexec", {"uexec", "forkexec"}, {}, 9, 7 << 8},
	{"vfork", "/sbin/uexec", {"uexec", "vfork"}, {}, 9, 8 << 8},
	{"many", "/sbin/uexec", {"uexec", "many"}, {}, 9, 9 << 8},
	{"edges", "/sbin/uexec", {"uexec", "edges"}, {}, 9, 11 << 8},
	{"sigterm", "/sbin/uexec", {"uexec", "sigterm"}, {}, 9, SIGNO_TERM},
	{"sigcaught", "/sbin/uexec", {"uexec", "sigcaught"}, {}, 9, 12 << 8},
	{"sigstop", "/sbin/uexec", {"uexec", "sigstop"}, {}, 9, 13 << 8},
	{"sigsegv", "/sbin/uexec", {"uexec", "sigsegv"}, {}, 9, 15 << 8},
	{"sigsegv-default", "/sbin/uexec", {"uexec", "sigsegv-default"}, {}, 9, SIGNO_SEGV},
	{"sigshare", "/sbin/uexec", {"uexec", "sigshare"}, {}, 9, 16 << 8},
	{"sigexec", "/sbin/uexec", {"uexec", "sigexec"}, {}, 9, 17 << 8},
	{"sigresume", "/sbin/uexec", {"uexec", "sigresume"}, {}, 9, 18 << 8},
	{"sigwait", "/sbin/uexec", {"uexec", "sigwait"}, {}, 9, 19 << 8},
	{"e2big", "/sbin/uexec", {"uexec", "e2big"}, {}, 9, E2BIG << 8},
	{"efault", "/sbin/uexec", {"uexec", "efault"}, {}, 9, EFAULT << 8},
	{"script-arg", "/scripts/witharg", {"witharg", "one"}, {}, 9, 4 << 8},
	{"script-noarg", "/scripts/noarg", {"noarg"}, {}, 9, 2 << 8},
	{"script-nested", "/scripts/nested", {"nested"}, {}, 9, ENOEXEC << 8},
	{"interp-missing", "/scripts/missing", {"missing"}, {}, 9, ENOENT << 8},
	{"truncated", "/bad/truncated", {"truncated", "hello"}, {}, 9, ENOEXEC << 8},
	{"machine", "/bad/machine", {"machine", "hello"}, {}, 9, ENOEXEC << 8},
	{"osabi-fallback", "/bad/osabi", {"osabi", "hello"}, {}, 9, 42 << 8},
	{"osabi-refused", "/bad/osabi", {"osabi", "hello"}, {}, -1, ENOEXEC << 8},
	{"kernel-space", "/bad/kernelseg", {"kernelseg", "hello"}, {}, 9, ENOEXEC << 8},
	{"wrap", "/bad/wrap", {"wrap", "hello"}, {}, 9, ENOEXEC << 8},
	{"empty", "/bad/empty", {"empty"}, {}, 9, ENOEXEC << 8},
	{"text", "/bad/text", {"text"}, {}, 9, ENOEXEC << 8},
	{"absent", "/no/such/file", {"absent"}, {}, 9, ENOENT << 8},
};

// First code of a test child: standard descriptors, then the exec. On
// success it returns into the new image through the frame exec built.
void
child_main(void *arg, trapframe *)
{
	auto *c = static_cast<const exec_case *>(arg);
	thread *td = curthread;
	uprog_console_fds(td);
	exec_args args;
	int error = uprog_kernel_args(&args, c->path, c->argv, c->envv);
	if (error == 0)
		error = kern_execve(td, &args, nullptr);
	exec_free_args(&args);
	if (error == EJUSTRETURN)
		return;
	printf("selftest: exec %s error %d\n", c->name, error);
	exit1(td, error << 8);
}

bool failed;
bool finished;

char *
patched_copy(const char *image, size_t size)
{
	char *copy = static_cast<char *>(malloc(size, M_TEMP, M_WAITOK));
	bcopy(image, copy, size);
	return copy;
}

// The first load header of an image copy.
Elf32_Phdr *
first_load(char *image)
{
	auto *eh = reinterpret_cast<Elf32_Ehdr *>(image);
	auto *ph = reinterpret_cast<Elf32_Phdr *>(image + eh->e_phoff);
	for (int i = 0; i < eh->e_phnum; i++)
		if (ph[i].p_type == PT_LOAD)
			return &ph[i];
	return nullptr;
}

void
make_files(const char *image, size_t size)
{
	add_file("/sbin/uexec", image, size);
	static const char witharg[] = "#!/sbin/uexec  -x -e \t\nrest of the script\n";
	static const char noarg[] = "#!/sbin/uexec\n";
	static const char nested[] = "#!/scripts/noarg\n";
	static const char missing[] = "#! /no/such/shell\n";
	static const char text[] = "just some words\n";
	add_file("/scripts/witharg", witharg, sizeof(witharg) - 1);
	add_file("/scripts/noarg", noarg, sizeof(noarg) - 1);
	add_file("/scripts/nested", nested, sizeof(nested) - 1);
	add_file("/scripts/missing", missing, sizeof(missing) - 1);
	add_file("/bad/text", text, sizeof(text) - 1);
	add_file("/bad/empty", text, 0);
	// The file ends inside its code segment.
	add_file("/bad/truncated", image, 0x1100);
	char *machine = patched_copy(image, size);
	reinterpret_cast<Elf32_Ehdr *>(machine)->e_machine = 62;
	add_file("/bad/machine", machine, size);
	char *osabi = patched_copy(image, size);
	reinterpret_cast<Elf32_Ehdr *>(osabi)->e_ident[7] = 3;
	add_file("/bad/osabi", osabi, size);
	char *kseg = patched_copy(image, size);
	if (Elf32_Phdr *ph = first_load(kseg))
		ph->p_vaddr = 0xc0000000;
	add_file("/bad/kernelseg", kseg, size);
	char *wrap = patched_copy(image, size);
	if (Elf32_Phdr *ph = first_load(wrap))
		ph->p_memsz = 0xfffff000;
	add_file("/bad/wrap", wrap, size);
}

// Runs one case in a child of the calling kernel process; the status
// wait reported, or -1.
int
run_case(thread *td, const exec_case &c)
{
	proc *p2;
	if (fork1(td, RFFDG | RFPROC | RFSTOPPED, 0, &p2) != 0)
		return -1;
	pid_t pid = p2->p_pid;
	thread *td2 = p2->p_threads.first();
	cpu_set_fork_handler(td2, child_main, const_cast<exec_case *>(&c));
	mtx_lock_spin(&sched_lock);
	td2->td_state = TDS_CAN_RUN;
	setrunqueue(td2, SRQ_BORING);
	mtx_unlock_spin(&sched_lock);
	int status = -1;
	if (kern_wait(td, pid, &status, 0, nullptr) != 0 || td->td_retval[0] != pid)
		return -1;
	return status;
}

int64_t
uptime_ns()
{
	timespec ts;
	nanouptime(&ts);
	return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The benchmark: each loop's time less that of the same program doing no
// iterations, per iteration, by the kernel's clock.
void
bench_runner()
{
	thread *td = curthread;
	constexpr int FORKS = 300, EXECS = 100, CALLS = 100000;
	static const exec_case runs[] = {
		{"base", "/sbin/uexec", {"uexec", "bench", "fork", "0"}, {}, 9, 0},
		{"fork", "/sbin/uexec", {"uexec", "bench", "fork", "300"}, {}, 9, 0},
		{"getpid", "/sbin/uexec", {"uexec", "bench", "getpid", "100000"}, {}, 9, 0},
		{"forkexec", "/sbin/uexec", {"uexec", "bench", "forkexec", "100"}, {}, 9, 0},
		{"getpid80", "/sbin/uexec", {"uexec", "bench", "getpid80", "100000"}, {}, 9, 0},
	};
	int64_t ns[5];
	for (int i = 0; i < 5; i++) {
		int64_t t0 = uptime_ns();
		int status = run_case(td, runs[i]);
		ns[i] = uptime_ns() - t0;
		failed |= status != 0;
	}
	printf("bench: fork_exit_wait %d us\n", int((ns[1] - ns[0]) / FORKS / 1000));
	printf("bench: null_syscall %d ns\n", int((ns[2] - ns[0]) / CALLS));
	printf("bench: fork_exec_exit_wait %d us\n", int((ns[3] - ns[0]) / EXECS / 1000));
	// The stub's loop and the inline int $0x80 loop enter the same way here;
	// on Linux the first goes through the vDSO, the second matches ours.
	printf("bench: null_syscall_int80 %d ns\n", int((ns[4] - ns[0]) / CALLS));
}

bool benchmark;

// "selftest=uprog": one run of the preloaded program with the arguments
// of "uprog.args" (separated by commas); it passes when the program exits
// with status 0.
bool one_program;
char uprog_args[256];
exec_case uprog_case = {"uprog", "/sbin/uexec", {"uexec"}, {}, 9, 0};

void
parse_uprog_args()
{
	(void)getenv_string("uprog.args", uprog_args, sizeof(uprog_args));
	int n = 1;
	char *cp = uprog_args;
	while (*cp != '\0' && n < 4) {
		uprog_case.argv[n++] = cp;
		while (*cp != '\0' && *cp != ',')
			cp++;
		if (*cp == ',')
			*cp++ = '\0';
	}
}

void
uprog_runner()
{
	// With "kprof" too, the kernel profiler runs over the program.
	bool profiling = selftest_enabled("kprof") && kprof_capture_start();
	int status = run_case(curthread, uprog_case);
	if (profiling)
		kprof_capture_dump();
	printf("selftest: uprog status %#x\n", status);
	failed |= status != 0;
}

void
exec_runner(void *)
{
	thread *td = curthread;
	if (benchmark || one_program) {
		if (one_program)
			uprog_runner();
		else
			bench_runner();
		finished = true;
		wakeup(&finished);
		kthread_exit(0);
	}
	int base = nprocs;
	for (const exec_case &c : cases) {
		elf32_fallback_brand = c.fallback;
		int status = run_case(td, c);
		bool ok = status == c.expect;
		printf("selftest: exec %s status %#x %s\n", c.name, status, ok ? "ok" : "FAILED");
		failed |= !ok;
	}
	elf32_fallback_brand = ELFOSABI_QUILMAR;
	int status;
	int none = kern_wait(td, -1, &status, 0, nullptr);
	// The orphan of the "edges" case belongs to process 0 now and may still
	// be running on a loaded machine: give it time to end and be reaped.
	for (int tries = 0; nprocs != base && tries < 300; tries++)
		(void)tsleep(&base, 0, "exsettle", hz / 10 + 1);
	printf("selftest: exec no children %d procs left %d\n", none, nprocs - base);
	failed |= none != ECHILD || nprocs != base;
	finished = true;
	wakeup(&finished);
	kthread_exit(0);
}

void
exec_selftest(void *)
{
	benchmark = selftest_enabled("execbench");
	one_program = selftest_enabled("uprog");
	if (!selftest_enabled("exec") && !benchmark && !one_program)
		return;
	if (one_program)
		parse_uprog_args();
	caddr_t mod = preload_search_by_type("exec_image");
	auto *addr = mod ? reinterpret_cast<vm_offset_t *>(preload_search_info(mod, MODINFO_ADDR))
			 : nullptr;
	auto *size = mod ? reinterpret_cast<size_t *>(preload_search_info(mod, MODINFO_SIZE))
			 : nullptr;
	if (addr == nullptr || size == nullptr) {
		printf("selftest: exec no preloaded program\n");
		selftest_exit(false);
	}
	make_files(reinterpret_cast<const char *>(*addr), *size);
	exec_source_lookup = mem_lookup;
	proc *p;
	if (kthread_create(exec_runner, nullptr, &p, 0, 0, "stexec") != 0)
		selftest_exit(false);
	while (!finished)
		(void)tsleep(&finished, PVM, "stexec", 0);
	printf("selftest: exec finished\n");
	if (failed)
		selftest_exit(false);
}
SYSINIT(exec_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_SECOND, exec_selftest, nullptr);

} // namespace

} // namespace kernel
