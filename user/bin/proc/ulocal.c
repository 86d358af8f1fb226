/*
 * What a local user may reach, run as process 1 from a root volume that
 * holds /sbin/uok and a file /etc/wonly of mode 0602 (the program makes
 * the root writable). The acknowledgement region is refused in a space
 * shared with a vfork parent, and a sibling that shares its owner's space
 * loses the pages when the owner execs and exits, or unshares; root in a
 * jail opens no memory or PCI device for writing and commands no memory
 * disk; nobody makes a preload disk; a write-only descriptor gives no
 * readable mapping; kqueue notes need a signal number or the one
 * file-system ident; System V objects are refused to ids that do not fit
 * their 16-bit records. Prints one line per check and "ulocal: done, N
 * failed" at the end.
 */
#include "ulib.h"
#include "ukevent.h"

int pipe(int fds[2]);

#define EPERM 1
#define EACCES 13
#define EINVAL 22
#define EOVERFLOW 84
#define SYS_setuid 23
#define SYS_ioctl 54
#define SYS_munmap 73
#define SYS_setgid 181
#define SYS_mmap 197
#define SYS_jail 338
#define SYS_nmount 378
#define MNT_UPDATE 0x10000
#define RFMEM 0x20
#define PROT_NONE 0x0
#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define PROT_EXEC 0x4
#define MAP_SHARED 0x1
#define MAP_PRIVATE 0x2
#define KUACKMEM_VA 0xbfbef000u
#define MDIOCATTACH 0xc1b46d00u
#define MDIOCLIST 0xc1b46d03u
#define MD_MALLOC 0
#define MD_PRELOAD 1
#define MD_AUTOUNIT 0x1

#define EXPECT_NAME "ulocal"
#include "uexpect.h"

static int
set_kuackmem(void)
{
	int v = 2, old = 0;
	size_t len = sizeof(old);
	return sysctlbyname("vm.kuackmem", &old, &len, &v, sizeof(v));
}

static int
touch_region(void)
{
	return *(volatile int *)KUACKMEM_VA;
}

static int
exit_signal(pid_t pid)
{
	int status = 0;
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? 1000 + WEXITSTATUS(status) : WTERMSIG(status);
}

static char *uok_argv[] = {"/sbin/uok", 0};
static char *no_env[] = {0};

/* A vfork child asks for a region in its parent's space, execs and exits;
 * the parent then touches the region's address. */
static volatile int vf_result, vf_errno;

static void
vfork_parent(void)
{
	pid_t c = vfork();
	if (c == 0) {
		vf_result = set_kuackmem();
		vf_errno = errno;
		execve(uok_argv[0], uok_argv, no_env);
		_exit(127);
	}
	if (c < 0)
		_exit(100);
	int status = 0;
	waitpid(c, &status, 0);
	(void)touch_region();
	_exit(vf_result == -1 && vf_errno == EINVAL ? 0 : 101);
}

/* The owner of a region shares its space with a sibling made by rfork,
 * execs and exits; the sibling, left with the old space, then touches the
 * region's address. The sibling runs on a stack of its own. */
static char sibling_stack[16384] __attribute__((aligned(16)));
char *sibling_sp __attribute__((used)) = sibling_stack + sizeof(sibling_stack) - 16;
void (*sibling_fn)(void) __attribute__((used));
static volatile pid_t owner_pid;
static volatile int sibling_saw;

/* rfork whose child starts sibling_fn on sibling_sp. */
int rfork_sibling(int flags);
__asm__(".text\n"
	".globl rfork_sibling\n"
	"rfork_sibling:\n"
	"	movl $251, %eax\n"
	"	int $0x80\n"
	"	jc 2f\n"
	"	testl %edx, %edx\n"
	"	jz 1f\n"
	"	movl sibling_sp, %esp\n"
	"	call *sibling_fn\n"
	"1:	ret\n"
	"2:	movl $-1, %eax\n"
	"	ret\n");

static void
sibling(void)
{
	(void)touch_region();	/* mapped while the owner shares the space */
	sibling_saw = 1;
	while (getppid() == owner_pid)
		;
	(void)touch_region();
	_exit(0);
}

static void
region_owner(void)
{
	owner_pid = getpid();
	if (set_kuackmem() != 0)
		_exit(100);
	sibling_fn = sibling;
	int s = rfork_sibling(RFPROC | RFMEM);
	if (s < 0)
		_exit(101);
	while (!sibling_saw)
		;
	execve(uok_argv[0], uok_argv, no_env);
	_exit(127);
}

/* The owner shares its space with a sibling, then takes a copy of its own
 * (rfork without a new process): the owner keeps its region, and the
 * sibling, left with the old space, no longer maps it. A pipe tells the
 * sibling when, since the two no longer share memory. */
static int unshare_pipe[2];

static void
unshare_sibling(void)
{
	(void)touch_region();
	sibling_saw = 1;
	char c;
	if (read(unshare_pipe[0], &c, 1) != 1)
		_exit(102);
	(void)touch_region();
	_exit(0);
}

static void
unsharing_owner(void)
{
	if (set_kuackmem() != 0 || pipe(unshare_pipe) != 0)
		_exit(100);
	sibling_saw = 0;
	sibling_fn = unshare_sibling;
	int s = rfork_sibling(RFPROC | RFMEM);
	if (s < 0)
		_exit(101);
	while (!sibling_saw)
		;
	if (rfork_raw(0) != 0)
		_exit(103);
	(void)touch_region();	/* still the owner's, in its own copy */
	write(unshare_pipe[1], "u", 1);
	int status = 0;
	_exit(waitpid(s, &status, 0) == s && !WIFEXITED(status) ? WTERMSIG(status) : 104);
}

static void
region_checks(void)
{
	pid_t p = fork();
	if (p == 0)
		vfork_parent();
	int sig = exit_signal(p);
	printf("ulocal: vfork parent after the child's exec and exit: %d\n", sig);
	check("region refused in a shared space, parent's touch faults", sig == SIGSEGV);

	p = fork();
	if (p == 0)
		region_owner();
	/* The owner exits through uok; the sibling comes to this process. */
	int owner = -1, other = -1;
	for (int i = 0; i < 2; i++) {
		int status = 0;
		pid_t w = wait4(-1, &status, 0, 0);
		int r = WIFEXITED(status) ? 1000 + WEXITSTATUS(status) : WTERMSIG(status);
		if (w == p)
			owner = r;
		else if (w > 0)
			other = r;
	}
	printf("ulocal: owner %d; sibling after the owner's exec and exit: %d\n", owner, other);
	check("sibling's touch faults after the owner leaves", owner == 1000 && other == SIGSEGV);

	p = fork();
	if (p == 0)
		unsharing_owner();
	/* The owner exits with the sibling's signal, unless it faults itself. */
	int r = exit_signal(p);
	int owner_sig = r < 1000 ? r : 0, sib = r >= 1000 ? r - 1000 : -1;
	printf("ulocal: after the owner's unshare: owner's touch %d, sibling's touch %d\n",
	    owner_sig, sib);
	check("the region leaves the space its owner unshares", owner_sig == 0 && sib == SIGSEGV);
}

/* The memory-disk request record: 436 bytes. */
struct md_ioctl {
	unsigned int md_version, md_unit, md_type;
	char *md_file;
	long long md_mediasize;
	unsigned int md_sectorsize, md_options;
	unsigned long long md_base;
	int md_fwheads, md_fwsectors;
	long long md_image_base;
	int md_pad[95];
};
_Static_assert(sizeof(struct md_ioctl) == 436, "md_ioctl");

struct jail_req {
	unsigned int version;
	const char *path;
	const char *hostname;
	unsigned int ip;
};

static int
open_errno(const char *path, int flags)
{
	int fd = open(path, flags);
	if (fd >= 0) {
		close(fd);
		return 0;
	}
	return errno;
}

static int
mdctl_errno(unsigned int cmd, int type)
{
	struct md_ioctl m;
	memset(&m, 0, sizeof(m));
	m.md_type = type;
	m.md_options = MD_AUTOUNIT;
	m.md_mediasize = 65536;
	m.md_base = 0xc0400000u;
	int fd = open("/dev/mdctl", O_RDWR);
	if (fd < 0)
		return 1000 + errno;
	int r = syscall_raw(SYS_ioctl, fd, cmd, &m);
	int e = r < 0 ? errno : 0;
	close(fd);
	return e;
}

static void
jailed_devices(void)
{
	struct jail_req req = {0, "/", "cell", 0x0a000002};
	if (syscall_raw(SYS_jail, &req) < 1)
		_exit(100);
	int mem = open_errno("/dev/mem", O_RDWR);
	int kmem = open_errno("/dev/kmem", O_WRONLY);
	int pci = open_errno("/dev/pci", O_RDWR);
	int list = mdctl_errno(MDIOCLIST, MD_MALLOC);
	int attach = mdctl_errno(MDIOCATTACH, MD_MALLOC);
	printf("ulocal: jailed root: /dev/mem %d /dev/kmem %d /dev/pci %d mdctl list %d attach %d\n",
	    mem, kmem, pci, list, attach);
	_exit(mem == EPERM && kmem == EPERM && pci == EPERM && list == EPERM &&
	    attach == EPERM ? 0 : 1);
}

static void
device_checks(void)
{
	pid_t p = fork();
	if (p == 0)
		jailed_devices();
	check("jailed root refused every kernel-memory device", exit_signal(p) == 1000);
	int preload = mdctl_errno(MDIOCATTACH, MD_PRELOAD);
	int list = mdctl_errno(MDIOCLIST, MD_MALLOC);
	printf("ulocal: host root: preload attach %d list %d\n", preload, list);
	check("no preload disk from user space; host root lists disks", preload == EINVAL && list == 0);
}

static void *
mmap(void *addr, size_t len, int prot, int flags, int fd)
{
	return (void *)syscall_raw(SYS_mmap, addr, len, prot, flags, fd, 0, 0, 0);
}

static int
map_errno(int fd, int prot, int flags)
{
	void *p = mmap(0, 4096, prot, flags, fd);
	if (p == (void *)-1)
		return errno;
	syscall_raw(SYS_munmap, p, 4096);
	return 0;
}

static void
wonly_map(void)
{
	if (syscall_raw(SYS_setgid, 4242) != 0 || syscall_raw(SYS_setuid, 4242) != 0)
		_exit(100);
	int fd = open("/etc/wonly", O_WRONLY);
	if (fd < 0)
		_exit(101);
	int shared_w = map_errno(fd, PROT_WRITE, MAP_SHARED);
	int shared_x = map_errno(fd, PROT_EXEC, MAP_SHARED);
	int private_w = map_errno(fd, PROT_WRITE, MAP_PRIVATE);
	int none = map_errno(fd, PROT_NONE, MAP_SHARED);
	printf("ulocal: write-only descriptor: shared write %d exec %d private write %d none %d\n",
	    shared_w, shared_x, private_w, none);
	_exit(shared_w == EACCES && shared_x == EACCES && private_w == EACCES && none == 0 ? 0 : 1);
}

/* The root is mounted read-only at start-up: a write-only open needs it
 * writable. */
static int
remount_root_rw(void)
{
	struct { const char *base; size_t len; } iov[] = {
		{"fstype", 7}, {"ufs", 4}, {"fspath", 7}, {"/", 2}, {"from", 5}, {"/dev/md0", 9},
	};
	return syscall_raw(SYS_nmount, iov, 6, MNT_UPDATE);
}

static void
mmap_checks(void)
{
	check("root remounted writable", remount_root_rw() == 0);
	pid_t p = fork();
	if (p == 0)
		wonly_map();
	check("a write-only descriptor maps nothing readable", exit_signal(p) == 1000);
	int fd = open("/etc/wonly", O_RDWR);
	int rw = fd >= 0 ? map_errno(fd, PROT_READ | PROT_WRITE, MAP_SHARED) : -1;
	close(fd);
	check("a read-write descriptor still maps shared", rw == 0);
}


static int
add_note(int kq, unsigned int ident, short filter)
{
	struct kevent k = {ident, filter, EV_ADD, 0, 0, 0};
	return syscall_raw(SYS_kevent, kq, &k, 1, 0, 0, 0) < 0 ? errno : 0;
}

static void
kqueue_checks(void)
{
	int kq = syscall_raw(SYS_kqueue);
	int sig_ok = add_note(kq, SIGUSR1, EVFILT_SIGNAL);
	int sig_big = add_note(kq, 1000, EVFILT_SIGNAL);
	int sig_top = add_note(kq, 0xffffffffu, EVFILT_SIGNAL);
	int fs_ok = add_note(kq, 0, EVFILT_FS);
	int fs_other = add_note(kq, 5, EVFILT_FS);
	close(kq);
	printf("ulocal: kqueue signal 30 %d, 1000 %d, 0xffffffff %d; fs 0 %d, 5 %d\n",
	    sig_ok, sig_big, sig_top, fs_ok, fs_other);
	check("kqueue notes only for signals and the file-system list",
	    sig_ok == 0 && sig_big == EINVAL && sig_top == EINVAL && fs_ok == 0 &&
	    fs_other == EINVAL);
}

static int
get_errno(int r)
{
	return r < 0 ? errno : 0;
}

static void
sysv_as(unsigned int uid, unsigned int gid)
{
	if (syscall_raw(SYS_setgid, gid) != 0 || syscall_raw(SYS_setuid, uid) != 0)
		_exit(100);
	int m = msgget(IPC_PRIVATE, 0600);
	int s = semget(IPC_PRIVATE, 1, 0600);
	int h = shmget(IPC_PRIVATE, 4096, 0600);
	int em = get_errno(m), es = get_errno(s), eh = get_errno(h);
	if (m >= 0)
		msgctl(m, IPC_RMID, 0);
	if (s >= 0)
		__semctl(s, 0, IPC_RMID, 0);
	if (h >= 0)
		shmctl(h, IPC_RMID, 0);
	printf("ulocal: System V as uid %u gid %u: msg %d sem %d shm %d\n", uid, gid, em, es, eh);
	/* 0 when all were made, the error when all three gave the same. */
	_exit(em == es && es == eh ? em : 1);
}

static int
sysv_result(unsigned int uid, unsigned int gid)
{
	pid_t p = fork();
	if (p == 0)
		sysv_as(uid, gid);
	return exit_signal(p) - 1000;
}

static void
sysv_checks(void)
{
	check("System V objects for uid 65535", sysv_result(65535, 65535) == 0);
	check("System V objects refused to uid 65536", sysv_result(65536, 20) == EOVERFLOW);
	check("System V objects refused to gid 70000", sysv_result(100, 70000) == EOVERFLOW);
}

int
main(void)
{
	take_console();
	printf("ulocal: start\n");
	region_checks();
	device_checks();
	mmap_checks();
	kqueue_checks();
	sysv_checks();
	printf("ulocal: done, %d failed\n", failures);
	return 0;
}
