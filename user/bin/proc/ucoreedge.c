/*
 * The edges of core dumping, run as process 1 with the cores in /cores:
 * the numbered slots filling up and the last one reused, a core limit
 * smaller than the dump, a symbolic link at the core name, and set-id
 * processes (dumps refused when disabled; otherwise the file goes to the
 * configured owner with the no-dump flag). One line per check; the test
 * reads them.
 */
#include "ulib.h"

#define SYS_setrlimit 195
#define SYS_symlink 57
#define SYS_readlink 58
#define SYS_setuid 23
#define SYS_nmount 378
#define MNT_UPDATE 0x10000
#define RLIMIT_CORE 4
#define UF_NODUMP 0x1

volatile int *volatile target;

static int
remount_root_rw(void)
{
	struct { const char *base; size_t len; } iov[] = {
		{"fstype", 7}, {"ufs", 4}, {"fspath", 7}, {"/", 2}, {"from", 5}, {"/dev/md0", 9},
	};
	return syscall_raw(SYS_nmount, iov, 6, MNT_UPDATE);
}

static int
set_int(const char *name, int value)
{
	return sysctlbyname(name, 0, 0, &value, sizeof(value));
}

static int
set_corefile(const char *format)
{
	return sysctlbyname("kern.corefile", 0, 0, format, strlen(format) + 1);
}

/* A child that faults with the given core limit (-1: as inherited) and
 * uid (-1: stays root): its wait status. */
static int
crash_child(int core_limit, int uid)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (core_limit >= 0) {
			long long lim[2] = {core_limit, core_limit};
			if (syscall_raw(SYS_setrlimit, RLIMIT_CORE, lim) != 0)
				_exit(9);
		}
		if (uid >= 0 && syscall_raw(SYS_setuid, uid) != 0)
			_exit(10);
		*target = 1;	/* target is null: the store faults */
		_exit(0);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	return status;
}

static int
cored(int status)
{
	return WTERMSIG(status) == 11 && (status & 0x80) != 0;
}

/* The size of path, or -1 when it does not exist. */
static int
size_of(const char *path)
{
	struct stat sb;
	return stat(path, &sb) == 0 ? (int)sb.st_size : -1;
}

static void
slots(void)
{
	char name[] = "/cores/ucoreedge.core.0.gz";
	char *digit = name + 22;
	if (set_corefile("/cores/%N.core.%I") != 0 || set_int("debug.ncores", 5) != 0)
		printf("ucoreedge: FAILED setting the name format\n");
	for (int i = 0; i < 5; i++) {
		int st = crash_child(-1, -1);
		*digit = (char)('0' + i);
		printf("ucoreedge: dump %d core %d, slot %d %s\n", i + 1, cored(st), i,
		    size_of(name) > 0 ? "written" : "missing");
	}
	/* Every slot exists: the next dump goes to the last one again. */
	*digit = '4';
	int fd = open(name, O_RDWR | O_TRUNC);
	close(fd);
	int before = size_of(name);
	int st = crash_child(-1, -1);
	*digit = '5';
	int sixth = size_of(name);
	*digit = '4';
	printf("ucoreedge: dump 6 core %d, slot 4 size %s after %d, slot 5 %s\n", cored(st),
	    size_of(name) > 0 ? "grew" : "stayed", before, sixth < 0 ? "absent" : "present");
}

static void
small_limit(void)
{
	/* Uncompressed, so "empty" means no bytes at all. */
	set_int("kern.compress_user_cores", 0);
	set_corefile("/cores/small.core");
	int st = crash_child(1000, -1);
	printf("ucoreedge: limit 1000 uncompressed: core %d, file size %d\n", cored(st),
	    size_of("/cores/small.core"));
	set_int("kern.compress_user_cores", 1);
	st = crash_child(1000, -1);
	int gz = size_of("/cores/small.core.gz");
	printf("ucoreedge: limit 1000 compressed: core %d, file %s\n", cored(st),
	    gz < 0 ? "missing" : gz < 64 ? "holds no core" : "holds a core");
}

static void
symlink_name(void)
{
	set_corefile("/cores/link.core");
	int made = syscall_raw(SYS_symlink, "/cores/victim", "/cores/link.core.gz");
	int st = crash_child(-1, -1);
	char buf[64];
	int n = syscall_raw(SYS_readlink, "/cores/link.core.gz", buf, (int)sizeof(buf));
	printf("ucoreedge: symlink %s: core %d, victim %s, link %s\n", made == 0 ? "made" : "failed",
	    cored(st), size_of("/cores/victim") < 0 ? "absent" : "written",
	    n == 13 && memcmp(buf, "/cores/victim", 13) == 0 ? "kept" : "changed");
}

static void
setid(void)
{
	set_corefile("/cores/sugid.core");
	set_int("kern.sugid_coredump", 0);
	int st = crash_child(-1, 1001);
	printf("ucoreedge: set-id with sugid_coredump 0: core %d, file %s\n", cored(st),
	    size_of("/cores/sugid.core.gz") < 0 ? "absent" : "present");
	set_int("kern.sugid_coredump", 1);
	set_int("kern.sugid_core_uid", 7);
	set_int("kern.sugid_core_gid", 8);
	set_int("kern.nodump_coredump", 1);
	st = crash_child(-1, 1001);
	struct stat sb;
	int ok = stat("/cores/sugid.core.gz", &sb) == 0;
	printf("ucoreedge: set-id: core %d, owner %u group %u mode 0x%x nodump %d\n", cored(st),
	    ok ? sb.st_uid : 99999, ok ? sb.st_gid : 99999, ok ? sb.st_mode & 07777 : 0,
	    ok && (sb.st_flags & UF_NODUMP) != 0);
	/* Without the flag sysctl an ordinary core carries no flag. */
	set_int("kern.nodump_coredump", 0);
	set_corefile("/cores/plain.core");
	st = crash_child(-1, -1);
	ok = stat("/cores/plain.core.gz", &sb) == 0;
	printf("ucoreedge: plain with nodump_coredump 0: core %d, owner %u, nodump %d\n",
	    cored(st), ok ? sb.st_uid : 99999, ok && (sb.st_flags & UF_NODUMP) != 0);
}

int
main(void)
{
	take_console();
	printf("ucoreedge: start\n");
	if (remount_root_rw() != 0 || mkdir("/cores", 0777) != 0 || chmod("/cores", 0777) != 0)
		printf("ucoreedge: FAILED preparing /cores (errno %d)\n", errno);
	slots();
	small_limit();
	symlink_name();
	setid();
	printf("ucoreedge: done\n");
	for (;;) {
		int ts[2] = {1, 0};
		(void)syscall_raw(240, ts, 0);
	}
}
