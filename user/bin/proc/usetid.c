/*
 * Set-id exec as process 1 of its own root: each case forks a child that
 * takes an ordinary identity (and perhaps a tracer), then runs a probe
 * that prints the ids it got. The root image holds the probe as
 * /bin/idsuid (set-user-ID, owner 2002), /bin/idsgid (set-group-ID, group
 * 3003) and /bin/idplain; /mnt becomes a nosuid null view of /bin. One
 * line per case; the test reads the probe's lines and these.
 */
#include "ulib.h"

#define SIGTRAP 5
#define SYS_ptrace 26
#define SYS_ktrace 45
#define SYS_setgroups 80
#define SYS_setgid 181
#define SYS_setuid 23
#define SYS_setresuid 311
#define SYS_nanosleep 240
#define PT_TRACE_ME 0
#define PT_CONTINUE 7
#define MNT_NOSUID 0x8
#define MNT_UPDATE 0x10000
#define KTRFAC_CALLS ((1 << 1) | (1 << 2))
#define USER 1001

static int failures;

static void
check(const char *what, int ok)
{
	if (!ok)
		failures++;
	printf("usetid: %s %s\n", ok ? "ok" : "FAILED", what);
}

static void
nap(int ms)
{
	int ts[2] = {0, ms * 1000000};
	(void)syscall_raw(SYS_nanosleep, ts, 0);
}

static int
become_user(int euid)
{
	unsigned int groups[1] = {USER};
	if (syscall_raw(SYS_setgroups, 1, groups) != 0 || syscall_raw(SYS_setgid, USER) != 0)
		return -1;
	if (euid == USER)
		return syscall_raw(SYS_setuid, USER);
	return syscall_raw(SYS_setresuid, USER, euid, USER);
}

enum how { PLAIN, OTHER_EUID, PTRACED, KTRACED_SELF, KTRACED_BY_ROOT };

struct exec_case {
	const char *name;
	const char *path;
	enum how how;
	const char *tracefile;
};

static unsigned char tracebuf[32768];

struct ktr_header {
	int ktr_len;
	unsigned short ktr_type, ktr_pad;
	int ktr_pid;
	char ktr_comm[20];
	int ktr_sec, ktr_usec, ktr_tid;
};

/* Records the trace file holds under the command name comm, once the
 * trace writer has settled (the file stops growing). */
static int
records_of(const char *file, const char *comm)
{
	int n = -1, last = -2;
	for (int tries = 0; tries < 40 && (n <= 0 || n != last); tries++) {
		nap(50);
		last = n;
		int fd = open(file, O_RDONLY);
		n = fd < 0 ? -1 : read(fd, tracebuf, sizeof(tracebuf));
		close(fd);
	}
	int count = 0;
	for (int at = 0; at + (int)sizeof(struct ktr_header) <= n;) {
		struct ktr_header *h = (struct ktr_header *)(tracebuf + at);
		if (strcmp(h->ktr_comm, comm) == 0)
			count++;
		if (h->ktr_len < 0)
			break;
		at += (int)sizeof(struct ktr_header) + h->ktr_len;
	}
	return count;
}

static void
run_case(const struct exec_case *c)
{
	if (c->tracefile != 0) {
		int fd = open(c->tracefile, O_CREAT | O_TRUNC | O_RDWR, 0666);
		close(fd);
		chmod(c->tracefile, 0666);
	}
	pid_t pid = fork();
	if (pid == 0) {
		if (c->how == PTRACED && syscall_raw(SYS_ptrace, PT_TRACE_ME, 0, 0, 0) != 0)
			_exit(20);
		if (c->how == KTRACED_BY_ROOT &&
		    syscall_raw(SYS_ktrace, c->tracefile, 0, KTRFAC_CALLS, getpid()) != 0) {
			printf("usetid: %s ktrace error %d\n", c->name, errno);
			_exit(21);
		}
		if (become_user(c->how == OTHER_EUID ? 2002 : USER) != 0)
			_exit(22);
		if (c->how == KTRACED_SELF &&
		    syscall_raw(SYS_ktrace, c->tracefile, 0, KTRFAC_CALLS, getpid()) != 0) {
			printf("usetid: %s ktrace error %d\n", c->name, errno);
			_exit(23);
		}
		const char *tail = c->path;
		for (const char *p = c->path; *p; p++)
			if (*p == '/')
				tail = p + 1;
		char *argv[] = {(char *)tail, (char *)c->name, 0};
		execve(c->path, argv, 0);
		_exit(24);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	if (c->how == PTRACED) {
		/* The exec stops a traced process with SIGTRAP. */
		int trapped = (st & 0xff) == 0x7f && ((st >> 8) & 0xff) == SIGTRAP;
		printf("usetid: %s stopped by signal %d at exec\n", c->name,
		    (st & 0xff) == 0x7f ? (st >> 8) & 0xff : 0);
		if (trapped)
			(void)syscall_raw(SYS_ptrace, PT_CONTINUE, pid, 1, 0);
		else
			kill(pid, 9);
		waitpid(pid, &st, 0);
	}
	printf("usetid: %s status %d\n", c->name, st);
	if (c->tracefile != 0) {
		const char *tail = c->path;
		for (const char *p = c->path; *p; p++)
			if (*p == '/')
				tail = p + 1;
		printf("usetid: %s traced after exec %s\n", c->name,
		    records_of(c->tracefile, tail) > 0 ? "yes" : "no");
	}
}

int
main(void)
{
	take_console();
	printf("usetid: start\n");
	/* The root is mounted read-only at start-up; the trace files need it
	 * writable. */
	static const char *const root[] = {"fstype", "ufs", "fspath", "/", "from", "/dev/md0", 0};
	check("remount / read-write", ulib_mount(root, MNT_UPDATE) == 0);
	static const char *const view[] = {"fstype", "nullfs", "fspath", "/mnt", "target", "/bin", 0};
	check("mount /bin again on /mnt with nosuid", ulib_mount(view, MNT_NOSUID) == 0);
	static const struct exec_case cases[] = {
		{"suid", "/bin/idsuid", PLAIN, 0},
		{"sgid", "/bin/idsgid", PLAIN, 0},
		{"plain", "/bin/idplain", PLAIN, 0},
		{"plain-other-euid", "/bin/idplain", OTHER_EUID, 0},
		{"suid-own-euid", "/bin/idsuid", OTHER_EUID, 0},
		{"suid-nosuid-mount", "/mnt/idsuid", PLAIN, 0},
		{"sgid-nosuid-mount", "/mnt/idsgid", PLAIN, 0},
		{"suid-ptraced", "/bin/idsuid", PTRACED, 0},
		{"suid-ktraced", "/bin/idsuid", KTRACED_SELF, "/kt-suid.out"},
		{"plain-ktraced", "/bin/idplain", KTRACED_SELF, "/kt-plain.out"},
		{"suid-ktraced-by-root", "/bin/idsuid", KTRACED_BY_ROOT, "/kt-root.out"},
	};
	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		run_case(&cases[i]);
	printf("usetid: done, %d failed\n", failures);
	for (;;)
		nap(1000);
}
