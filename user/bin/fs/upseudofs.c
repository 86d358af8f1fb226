/*
 * The process file system, the null layer and devfs rules from user mode.
 * The volume at the root has devfs on /dev, procfs on /proc and a null
 * mount of /lower on /upper. A forked child reports about itself and the
 * parent checks what /proc says about it; a child of another user may not
 * read the parent's memory; files written through /upper appear in
 * /lower; devfs rules hide a node and show it again; the program mounts and
 * unmounts a null view itself through the mount calls. One line per step;
 * the last says how many steps failed.
 */
#include "ulib.h"

#define EPERM 1
#define ENOENT 2
#define EFAULT 14
#define EBUSY 16
#define ENODEV 19
#define EINVAL 22
#define EOPNOTSUPP 45
#define ERPCMISMATCH 73

#define EXPECT_NAME "upseudofs"
#include "uexpect.h"

/* Passes only when r is exactly -1 and errno matches, so callers hand in -2 when an earlier open
   failed: a stale errno then cannot make the step pass. A failed step is counted and the run goes
   on. */
static void
fails(const char *what, int r, int err)
{
	/* The result is settled before printf runs, since output may itself change errno. */
	int ok = r == -1 && errno == err;
	printf("upseudofs: %s -> %d errno %d %s\n", what, r, r == -1 ? errno : 0,
	    ok ? "ok" : "FAILED");
	if (!ok)
		failures++;
}

int pipe(int fds[2]);
static int ioctl(int fd, unsigned long cmd, void *data) { return syscall_raw(54, fd, cmd, data); }
static int setuid(int uid) { return syscall_raw(23, uid); }
static int readlink(const char *p, char *b, int n) { return syscall_raw(58, p, b, n); }

static int nmount(struct uiovec *iov, unsigned int n, int flags) { return syscall_raw(378, iov, n, flags); }
static int omount(const char *type, const char *path, int flags, void *data)
{
	return syscall_raw(21, type, path, flags, data);
}
static int unmount(const char *path, int flags) { return syscall_raw(22, path, flags); }

/* "/proc/<pid>", or "/proc/<pid>/<leaf>", in out (64 bytes). */
static void
fmt_path(char *out, int pid, const char *leaf)
{
	if (leaf != 0)
		snprintf(out, 64, "/proc/%d/%s", pid, leaf);
	else
		snprintf(out, 64, "/proc/%d", pid);
}

/* Reads digits at *sp and leaves *sp on the first character that is not one, so a caller can step
   over a separator and parse the next field. Hex accepts an optional 0x and lowercase digits only:
   "1f " gives 1 * 16 + 15 = 31 and stops at the space. With no digits the result is 0; large
   values wrap, as nothing checks for overflow. */
static unsigned int
parse_uint(const char **sp, unsigned int base)
{
	const char *s = *sp;
	unsigned int v = 0;
	if (base == 16 && s[0] == '0' && s[1] == 'x')
		s += 2;
	for (;;) {
		char c = *s;
		unsigned int d;
		if (c >= '0' && c <= '9')
			d = (unsigned int)(c - '0');
		else if (base == 16 && c >= 'a' && c <= 'f')
			d = (unsigned int)(c - 'a' + 10);
		else
			break;
		v = v * base + d;
		s++;
	}
	*sp = s;
	return v;
}

/* Returns the byte count, or -1 if the open fails, in which case buf is left untouched. At most
   size - 1 bytes are read so that the terminating zero fits. A read error ends the loop like end
   of file, and what came before it is returned. */
static int
read_file(const char *path, char *buf, int size)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	int total = 0, n;
	while (total < size - 1 && (n = read(fd, buf + total, (size_t)(size - 1 - total))) > 0)
		total += n;
	close(fd);
	buf[total] = 0;
	return total;
}

/* Sent through the pipe as raw bytes, which works because both ends are the same program after a
   fork. Addresses are kept as unsigned int, so pointers must fit in 32 bits. */
struct report {
	int pid, ppid;
	unsigned int data_addr, stack_addr, value;
};

/* Volatile because the child's copy is changed from outside through /proc; the child must load it
   from memory again for its second report. */
static volatile unsigned int marker = 0x5eed1234;

static char mapbuf[65536];

static void
check_procfs(void)
{
	char buf[512], path[64], me[16];
	int n;

	n = readlink("/proc/curproc", buf, sizeof(buf) - 1);
	int mypid = getpid();
	fmt_path(path, mypid, 0);
	/* readlink does not terminate its result, so the comma expression adds the zero, and only when
	   n is positive. path + 6 skips "/proc/" and leaves the pid's digits. */
	check("curproc names the caller", n > 0 && (buf[n] = 0, strcmp(buf, path + 6) == 0));
	memcpy(me, path + 6, strlen(path + 6) + 1);
	check("root lists the caller", ulib_dir_lists("/proc", me));

	/* c2p carries reports from child to parent; p2c carries single bytes that let the child go on. */
	int c2p[2], p2c[2];
	if (pipe(c2p) != 0 || pipe(p2c) != 0) {
		check("pipes", 0);
		return;
	}
	pid_t child = fork();
	if (child == 0) {
		/* Gives the child a known address on its stack for the map check, and its value is checked
		   once more at exit. */
		volatile unsigned int on_stack = 7;
		struct report r = {getpid(), getppid(), (unsigned int)&marker,
			(unsigned int)&on_stack, marker};
		write(c2p[1], &r, sizeof(r));
		char c;
		/* Blocks until the parent sends a byte, which keeps the child alive and its marker
		   unchanged while the parent looks at it. */
		read(p2c[0], &c, 1);
		/* Asked again: what the marker holds now. */
		unsigned int v = marker;
		write(c2p[1], &v, sizeof(v));
		/* Second wait: the child must still exist for the regs, ctl and other-user steps. */
		read(p2c[0], &c, 1);
		_exit(on_stack == 7 ? 0 : 1);
	}
	marker = 0;	/* the parent's copy differs from the child's */
	struct report r;
	check("child reports", read(c2p[0], &r, sizeof(r)) == (int)sizeof(r));

	/* status: name, pid, parent, process group, session ... */
	fmt_path(path, child, "status");
	n = read_file(path, buf, sizeof(buf));
	printf("upseudofs: status %s", n > 0 ? buf : "(none)\n");
	const char *s = buf;
	int name_ok = memcmp(buf, "upseudofs ", 10) == 0;
	/* Ten bytes are the name and its space, so parsing starts at the pid; the s++ below skips the
	   single space before the parent's pid. */
	s = buf + 10;
	int spid = (int)parse_uint(&s, 10);
	s++;
	int sppid = (int)parse_uint(&s, 10);
	check("status names the program", n > 0 && name_ok);
	check("status pid matches the child's own", spid == r.pid && spid == child);
	check("status parent matches the child's own", sppid == r.ppid && sppid == mypid);

	/* map: entries cover the child's data and stack. */
	fmt_path(path, child, "map");
	int fd = open(path, O_RDONLY);
	n = fd >= 0 ? read(fd, mapbuf, sizeof(mapbuf) - 1) : -1;
	/* A second read on the same descriptor must give 0, so the map has to be fetched by one read
	   into a large buffer. */
	int again = fd >= 0 ? read(fd, buf, sizeof(buf)) : -1;
	if (fd >= 0)
		close(fd);
	int data_covered = 0, stack_covered = 0, lines = 0;
	if (n > 0) {
		mapbuf[n] = 0;
		/* l marks the start of a line while p parses its first two fields. The end address is
		   exclusive: an entry 0x8049000 to 0x804b000 covers 0x804a000 but not 0x804b000. The last
		   line may lack a newline. */
		for (const char *l = mapbuf; *l;) {
			const char *p = l;
			unsigned int start = parse_uint(&p, 16);
			p++;
			unsigned int end = parse_uint(&p, 16);
			if (r.data_addr >= start && r.data_addr < end)
				data_covered = 1;
			if (r.stack_addr >= start && r.stack_addr < end)
				stack_covered = 1;
			lines++;
			while (*l && *l != '\n')
				l++;
			if (*l)
				l++;
		}
	}
	printf("upseudofs: map has %d lines\n", lines);
	check("map covers the child's data", data_covered);
	check("map covers the child's stack", stack_covered);
	check("map reads whole from the start only", again == 0);
	fd = open(path, O_RDONLY);
	fails("map into a buffer too small for a line", fd >= 0 ? read(fd, buf, 10) : -2, 27);
	if (fd >= 0)
		close(fd);

	fmt_path(path, child, "cmdline");
	n = read_file(path, buf, sizeof(buf));
	/* Nine letters and the terminating zero make 10 bytes, so this holds only when the program is
	   started under that bare name with no arguments. */
	check("cmdline is the argument block", n == 10 && memcmp(buf, "upseudofs", 10) == 0);

	fmt_path(path, child, "rlimit");
	n = read_file(path, buf, sizeof(buf));
	int nl = 0;
	for (int i = 0; i < n; i++)
		nl += buf[i] == '\n';
	check("rlimit has 11 lines", nl == 11 && memcmp(buf, "cpu ", 4) == 0);

	/* mem: the child's marker, read and written; bounded. */
	fmt_path(path, child, "mem");
	fd = open(path, O_RDWR);
	check("mem opens for the super-user", fd >= 0);
	unsigned int v = 0;
	/* The file offset in mem is the address in the child. It is set again before the write because
	   the read moved it on by 4. */
	lseek(fd, r.data_addr, SEEK_SET);
	/* The parent has zeroed its own marker, so reading the parent's memory by mistake would give 0
	   here. */
	check("mem reads the child's marker", read(fd, &v, 4) == 4 && v == 0x5eed1234 &&
	    r.value == 0x5eed1234);
	unsigned int nv = 0xabcd0001;
	lseek(fd, r.data_addr, SEEK_SET);
	check("mem writes the child's marker", write(fd, &nv, 4) == 4);
	lseek(fd, 0x1000, SEEK_SET);
	fails("mem read of an unmapped page", read(fd, &v, 4), EFAULT);
	/* The offset is passed as a 64-bit value; as a signed 32-bit number 0xc0000000 would be
	   negative. */
	lseek_raw(fd, 0, 0xc0000000ll, SEEK_SET);
	fails("mem read of kernel space", read(fd, &v, 4), EFAULT);
	close(fd);
	char go = 'g';
	/* Must follow the write to mem: this byte makes the child load its marker again and send it
	   back. */
	write(p2c[1], &go, 1);
	unsigned int seen = 0;
	read(c2p[0], &seen, sizeof(seen));
	check("the child sees the written marker", seen == 0xabcd0001);

	/* regs: whole register set from the start at every read. */
	fmt_path(path, child, "regs");
	fd = open(path, O_RDWR);
	char regs[76], regs2[76];
	int r1 = fd >= 0 ? read(fd, regs, sizeof(regs)) : -1;
	/* No seek in between: unlike map, regs must give the full set again. */
	int r2 = fd >= 0 ? read(fd, regs2, sizeof(regs2)) : -1;
	check("regs reads 76 bytes twice from the start", r1 == 76 && r2 == 76);
	/* The child is waiting in a read but is not stopped for tracing, so the write must be refused. */
	fails("regs write to a running process", fd >= 0 ? write(fd, regs, sizeof(regs)) : -2,
	    EBUSY);
	if (fd >= 0)
		close(fd);

	fmt_path(path, child, "ctl");
	fd = open(path, O_WRONLY);
	fails("ctl unknown command", fd >= 0 ? write(fd, "bogus", 5) : -2, EOPNOTSUPP);
	check("ctl detach of an untraced process", fd >= 0 && write(fd, "detach\n", 7) == 7);
	if (fd >= 0)
		close(fd);
	fmt_path(path, mypid, "ctl");
	fd = open(path, O_WRONLY);
	/* 22 is EINVAL. An unknown command gives EOPNOTSUPP instead, so this shows that "attach" was
	   recognised, even without a newline. */
	fails("ctl attach to oneself", fd >= 0 ? write(fd, "attach", 6) : -2, 22);
	if (fd >= 0)
		close(fd);

	/* Another user may see the parent but not its memory. */
	pid_t other = fork();
	if (other == 0) {
		char p[64], b[256];
		/* The volume's root is searchable by its owner only: start from
		 * the parent's directory. */
		fmt_path(p, getppid(), 0);
		/* chdir has to come before setuid, while the path can still be searched; afterwards only
		   relative names are used. Exit code 9 has bit 0 set, so a failed setup fails the mem
		   check. */
		if (chdir(p) != 0 || setuid(1001) != 0)
			_exit(9);
		int mfd = open("mem", O_RDONLY);
		int mem_errno = mfd < 0 ? errno : 0;
		/* The refusal is expected as ENOENT, not EPERM. */
		int mem_refused = mfd < 0 && errno == ENOENT;
		int status_read = read_file("status", b, sizeof(b)) > 0;
		printf("upseudofs: as user 1001: mem open errno %d, status %s\n", mem_errno,
		    status_read ? "read" : "unread");
		/* Bit 0 means mem was not refused and bit 1 that status was unreadable, so 0 is full
		   success and 3 means both went wrong. */
		_exit((mem_refused ? 0 : 1) | (status_read ? 0 : 2));
	}
	/* If waitpid fails, -1 stays in st; WIFEXITED is false for it, so the checks below fail. */
	int st = -1;
	waitpid(other, &st, 0);
	printf("upseudofs: other user's status %x\n", st);
	check("another user's read of mem is refused", WIFEXITED(st) && !(WEXITSTATUS(st) & 1));
	check("another user still sees status", WIFEXITED(st) && !(WEXITSTATUS(st) & 2));

	/* Releases the child from its second wait. It must be reaped before the last step, which
	   expects its directory to be gone. */
	write(p2c[1], &go, 1);
	st = -1;
	waitpid(child, &st, 0);
	check("child exits", WIFEXITED(st) && WEXITSTATUS(st) == 0);
	fmt_path(path, child, "status");
	struct stat sb;
	fails("status of a reaped child", stat(path, &sb), ENOENT);
}

#define MNT_ROOTFS 0x4000
#define MNT_BYFSID 0x8000000

static unsigned int
slen(const char *p)
{
	unsigned int n = 0;
	while (p[n] != 0)
		n++;
	return n;
}

/* Name/value pairs for nmount; each string counts its terminating zero. */
static unsigned int
mount_opts(struct uiovec *iov, const char *const *pairs)
{
	unsigned int n = 0;
	for (; pairs[n] != 0; n++) {
		/* Only the pointer is stored, so the strings must outlive iov, and the caller's array
		   needs room for each of them. "nullfs" gets a length of 7. */
		iov[n].base = pairs[n];
		iov[n].len = slen(pairs[n]) + 1;
	}
	return n;
}

static void
check_mount_calls(void)
{
	static const char *const view[] = {"fstype", "nullfs", "fspath", "/mnt", "target", "/lower", 0};
	struct uiovec iov[8];
	unsigned int n = mount_opts(iov, view);
	struct stat sb;
	check("make the mount point", mkdir("/mnt", 0755) == 0);
	/* The options are the valid ones used for the real mount below, so the flag is the only reason
	   to refuse. */
	fails("nmount of a root flag", nmount(iov, n, MNT_ROOTFS), EINVAL);
	fails("nmount of an odd option count", nmount(iov, n - 1, 0), EINVAL);
	fails("nmount of too few options", nmount(iov, 2, 0), EINVAL);
	/* Four strings keep the count even, so the refusal comes from the lacking fstype and not from
	   an odd count. */
	static const char *const notype[] = {"fspath", "/mnt", "target", "/lower", 0};
	struct uiovec bad[8];
	unsigned int nb = mount_opts(bad, notype);
	fails("nmount without a type", nmount(bad, nb, 0), EINVAL);
	fails("mount without data", omount("nullfs", "/mnt", 0, 0), EINVAL);
	/* Gives the next call a non-null data pointer, so that the type is what is wrong and not the
	   data. */
	int data = 0;
	fails("mount of an unknown type", omount("nosuchfs", "/mnt", 0, &data), ENODEV);
	fails("unmount of a directory nothing is mounted on", unmount("/mnt", 0), EINVAL);
	fails("unmount by a malformed id", unmount("FSID:x", MNT_BYFSID), EINVAL);
	fails("unmount by an unknown id", unmount("FSID:12345:678", MNT_BYFSID), ENOENT);
	fails("unmount of the root", unmount("/", 0), EINVAL);

	/* Another user may neither mount nor unmount. */
	int child = fork();
	if (child == 0) {
		if (setuid(1002) != 0)
			_exit(9);
		int m = nmount(iov, n, 0) == -1 && errno == EPERM;
		/* /upper really is mounted, so the refusal is about the user and not about a missing
		   mount. */
		int u = unmount("/upper", 0) == -1 && errno == EPERM;
		_exit((m ? 0 : 1) | (u ? 0 : 2));
	}
	int st = -1;
	waitpid(child, &st, 0);
	check("another user's nmount and unmount give EPERM", st == 0);

	/* Comes after the refusals, which need /mnt to exist with nothing mounted on it. */
	check("nmount a null view on /mnt", nmount(iov, n, 0) == 0);
	check("the view shows the lower file", stat("/mnt/a.txt", &sb) == 0 && sb.st_size > 0);
	check("unmount the view", unmount("/mnt", 0) == 0);
	fails("the view is gone", stat("/mnt/a.txt", &sb), ENOENT);
	/* Leaves the volume as it was; a leftover /mnt would make the mkdir fail on another run. */
	check("remove the mount point", rmdir("/mnt") == 0);
}

static void
check_nullfs(void)
{
	struct stat a, b;
	char buf[128];
	check("lower and upper stat the same file", stat("/lower/a.txt", &a) == 0 &&
	    stat("/upper/a.txt", &b) == 0 && a.st_size == b.st_size && a.st_size > 0);
	int n = read_file("/upper/a.txt", buf, sizeof(buf));
	/* The volume must supply /lower/a.txt with exactly these 12 bytes. */
	check("upper reads the lower file", n == 12 && memcmp(buf, "hello lower\n", 12) == 0);
	check("upper lists the lower file",
	    ulib_dir_lists("/upper", "a.txt") && ulib_dir_lists("/lower", "a.txt"));
	int fd = open("/upper/b.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	check("create through the layer", fd >= 0 && write(fd, "through the layer\n", 18) == 18);
	if (fd >= 0)
		close(fd);
	n = read_file("/lower/b.txt", buf, sizeof(buf));
	check("the lower directory sees the write", n == 18 &&
	    memcmp(buf, "through the layer\n", 18) == 0);
	check("mkdir through the layer", mkdir("/upper/d", 0755) == 0 && stat("/lower/d", &a) == 0 &&
	    (a.st_mode & S_IFMT) == S_IFDIR);
	/* This and the unlink below remove what was made, again through the layer, so /lower ends as
	   it began. */
	check("rmdir through the layer", rmdir("/upper/d") == 0);
	check("unlink through the layer", unlink("/upper/b.txt") == 0);
	fails("the lower file is gone", stat("/lower/b.txt", &a), ENOENT);
}

/* devfs rules. */
struct devfs_rule {
	/* The layout must match the kernel's. The fields add up to 8 + 8 + 200 + 8 + 8 + 4 = 236
	   bytes, or 0xec, the size encoded in the add and apply requests below; a changed field would
	   break that match. */
	unsigned int magic, id;
	int icond, dswflags;
	char pathptrn[200];
	int iacts, bacts;
	unsigned int uid, gid;
	unsigned short mode, incset;
};
#define DEVFS_MAGIC 0xdb0a087a
#define DEVFSRULE_ADD 0xc0ec4400ul
#define DEVFSRULE_DEL 0x80044401ul
#define DEVFSRULE_APPLY 0x80ec4402ul
#define DEVFSSET_USE 0x8002440aul
#define DEVFSSET_APPLY 0x8002440bul

/* Builds a rule that picks nodes by path pattern; bacts 0x1 hides them and 0x2 shows them again.
   Fields not set here are zero. The pattern and its zero must fit in the 200 bytes of pathptrn, as
   the length is not checked. */
static struct devfs_rule
rule(unsigned int id, const char *pattern, int bacts)
{
	struct devfs_rule r;
	memset(&r, 0, sizeof(r));
	r.magic = DEVFS_MAGIC;
	r.id = id;
	r.icond = 0x2;
	memcpy(r.pathptrn, pattern, strlen(pattern) + 1);
	r.iacts = 0x1;
	r.bacts = bacts;
	return r;
}

static void
check_devfs_rules(void)
{
	struct stat sb;
	int fd = open("/dev", O_RDONLY);
	check("devfs shows null", stat("/dev/null", &sb) == 0 && ulib_dir_lists("/dev", "null"));
	struct devfs_rule h = rule(0, "null", 0x1);
	check("apply a hide rule", ioctl(fd, DEVFSRULE_APPLY, &h) == 0);
	fails("hidden node", stat("/dev/null", &sb), ENOENT);
	/* zero must still be listed, which shows that the rule touched only the node it names. */
	check("hidden node is not listed",
	    !ulib_dir_lists("/dev", "null") && ulib_dir_lists("/dev", "zero"));
	struct devfs_rule u = rule(0, "null", 0x2);
	check("apply an unhide rule", ioctl(fd, DEVFSRULE_APPLY, &u) == 0);
	check("unhidden node", stat("/dev/null", &sb) == 0 && ulib_dir_lists("/dev", "null"));
	/* A copy of a rule that was just accepted, so the magic is the only thing wrong with it. */
	struct devfs_rule bad = h;
	bad.magic = 1;
	fails("rule with a wrong magic", ioctl(fd, DEVFSRULE_APPLY, &bad), ERPCMISMATCH);

	/* A stored rule in the mount's set. */
	unsigned short set = 10;
	/* Must come before the add: the rule is stored with id 0 and lands in the set chosen here. */
	check("use set 10", ioctl(fd, DEVFSSET_USE, &set) == 0);
	struct devfs_rule z = rule(0, "zero", 0x1);
	/* The add request writes the id back into z, with the set in the upper 16 bits: 0xa0064 >> 16
	   is 10. */
	check("store a rule", ioctl(fd, DEVFSRULE_ADD, &z) == 0 && z.id >> 16 == 10);
	/* Zero is passed for the set, and the rule stored in set 10 is expected to take effect. */
	unsigned short cur = 0;
	check("apply the set", ioctl(fd, DEVFSSET_APPLY, &cur) == 0);
	fails("hidden by the stored rule", stat("/dev/zero", &sb), ENOENT);
	/* Rule 100 of set 10, or 0xa0064. This expects the set to be empty beforehand, with its first
	   rule numbered 100. */
	unsigned int rid = (10u << 16) | 100;
	check("delete the rule", ioctl(fd, DEVFSRULE_DEL, &rid) == 0);
	/* Deleting the stored rule is not relied on to bring the node back; a direct unhide rule does
	   that, so /dev/zero is visible again for what follows. */
	struct devfs_rule uz = rule(0, "zero", 0x2);
	check("unhide zero", ioctl(fd, DEVFSRULE_APPLY, &uz) == 0 && stat("/dev/zero", &sb) == 0);
	close(fd);
}

int
main(void)
{
	/* Each group runs even if an earlier one failed. The mount checks need /upper still mounted
	   and /lower/a.txt still in place, which the null layer checks leave so. */
	check_procfs();
	check_nullfs();
	check_devfs_rules();
	check_mount_calls();
	printf("upseudofs: done, %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
