/*
 * The machine's raw-access devices from a user program, run as process 1:
 * the memory-range attributes read and changed through the /dev/mem
 * ioctls (fixed and variable ranges, their refusals), /dev/io refused to
 * an ordinary user and granting the superuser IN and OUT (the century
 * byte of the CMOS clock), the "kern.ttys" listing, and a module file
 * loaded from /boot/kernel and unloaded again. Prints one line
 * per check and "umemdev: done, N failed" at the end.
 */
#include "ulib.h"
#include "uport.h"

#define SYS_ioctl 54
#define SYS_setuid 23
#define SYS_sysctl 202
#define SYS_sigsuspend 341
#define SYS_vlrnsys 159
#define SYS_kldload 304
#define SYS_kldunload 305
#define SYS_kldfind 306
#define ENOEXEC 8
#define EEXIST 17
#define EPERM 1
#define ENOENT 2
#define EACCES 13
#define EINVAL 22

/* The size field of both request codes is 0x0c, the 12 bytes of struct mem_range_op with its
   4-byte pointer; changing that struct means changing the codes. */
#define MEMRANGE_GET 0xc00c6d32u
#define MEMRANGE_SET 0x800c6d33u
#define MDF_UNCACHEABLE 0x1
#define MDF_WRITECOMBINE 0x2
#define MDF_WRITETHROUGH 0x4
#define MDF_WRITEBACK 0x8
#define MDF_ATTRMASK 0x00ffffff
#define MDF_FIXBASE 0x01000000
#define MDF_FIXLEN 0x02000000
#define MDF_ACTIVE 0x08000000
#define MDF_FIXACTIVE 0x20000000

/* Packed to 28 bytes (8 + 8 + 4 + 8), since the kernel reads and writes arrays of these and tail
   padding would shift each later entry. */
struct mem_range_desc {
	unsigned long long base, len;
	int flags;
	char owner[8];
} __attribute__((packed));
struct mem_range_op {
	struct mem_range_desc *desc;
	/* For a get, arg[0] carries the table's capacity in and the descriptor count out; for a set,
	   arg[0] is 0 to set a range and 1 to remove it. */
	int arg[2];
};

/* One "kern.ttys" record: the fields this program looks at. */
struct xtty {
	int size, rawcc, cancc, outcc, line;
	unsigned int dev;
	int state, flags, timeout, pgid, sid;
	unsigned int iflag, oflag, cflag, lflag;
	unsigned char cc[20];
	unsigned int ispeed, ospeed;
	unsigned short ws[4];
	/* Fills the record up to 136 bytes: the fields above take 96 and these ten ints 40.
	   terminals() divides by 136, so the total must stay. */
	int rest[10];
};

#define EXPECT_NAME "umemdev"
#include "uexpect.h"

static int
name_to_oid(const char *name, int *oid)
{
	/* The kernel's own OID {0, 3} translates a name, passed as the new value, into its numeric
	   OID. The caller's array must hold 8 ints. */
	int q[2] = {0, 3};
	size_t len = 8 * sizeof(int);
	if (syscall_raw(SYS_sysctl, q, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	/* The kernel returns a length in bytes, so 8 bytes mean an OID of two components. */
	return (int)(len / sizeof(int));
}

/* Reads with new null and newlen 0, or writes with old and len null. An unknown name gives -1 with
   errno left by the lookup. */
static int
sysctl_name(const char *name, void *old, size_t *len, const void *new, size_t newlen)
{
	int oid[8];
	int n = name_to_oid(name, oid);
	if (n < 0)
		return -1;
	return syscall_raw(SYS_sysctl, oid, n, old, len, new, newlen);
}

/* 0 or the errno of one set ioctl. */
static int
range_set(int fd, unsigned long long base, unsigned long long len, int flags,
    const char *owner, int cmd)
{
	struct mem_range_desc d;
	memset(&d, 0, sizeof(d));
	d.base = base;
	d.len = len;
	d.flags = flags;
	/* A name of eight bytes or more fills the field without a terminating NUL, which the
	   truncation check relies on; a shorter one ends in the zeros of the memset. */
	memcpy(d.owner, owner, strlen(owner) < 8 ? strlen(owner) : 8);
	struct mem_range_op op = {&d, {cmd, 0}};
	return syscall_raw(SYS_ioctl, fd, MEMRANGE_SET, &op) == 0 ? 0 : errno;
}

/* Shared by the checks below and overwritten by each range_get(), so a value needed for a later
   comparison has to be saved before the next get. */
static struct mem_range_desc table[256];

static int
range_get(int fd)
{
	/* The capacity must equal the size of table. A failure comes back as a negative errno, which
	   makes loops bounded by the result run zero times. */
	struct mem_range_op op = {table, {256, 0}};
	if (syscall_raw(SYS_ioctl, fd, MEMRANGE_GET, &op) != 0)
		return -errno;
	return op.arg[0];
}

/* Matches base and length exactly and skips inactive slots. The result points into table, so its
   contents change with the next range_get(). */
static struct mem_range_desc *
find_active(int n, unsigned long long base, unsigned long long len)
{
	for (int i = 0; i < n; i++)
		if (table[i].base == base && table[i].len == len && (table[i].flags & MDF_ACTIVE))
			return &table[i];
	return 0;
}

static void
memory_ranges(void)
{
	int fd = open("/dev/mem", O_RDONLY);
	check("/dev/mem opens for the superuser", fd >= 0);
	if (fd < 0)
		return;
	/* With no buffer and a capacity of 0 the kernel copies nothing and just reports how many
	   descriptors it has. */
	struct mem_range_op count = {0, {0, 0}};
	int r = syscall_raw(SYS_ioctl, fd, MEMRANGE_GET, &count);
	int n = count.arg[0];
	printf("umemdev: %d range descriptors\n", n);
	/* The x86 fixed ranges take the first 88 slots: 8 of 64 KiB, 16 of 16 KiB and 64 of 4 KiB.
	   Variable ranges follow, so a usable count is above 88 and fits table. */
	check("a get for none reports the descriptor count", r == 0 && n > 88 && n <= 256);
	int got = range_get(fd);
	check("a get copies every descriptor", got == n);
	int variable = 0;
	for (int i = 88; i < got; i++)
		if (table[i].flags & MDF_ACTIVE) {
			variable++;
			/* The 64-bit values are printed as two 32-bit halves, because %x takes an unsigned
			   int. */
			printf("umemdev: variable %x:%x/%x:%x flags %x owner %s\n",
			    (unsigned)(table[i].base >> 32), (unsigned)table[i].base,
			    (unsigned)(table[i].len >> 32), (unsigned)table[i].len,
			    (unsigned)table[i].flags, table[i].owner);
		}
	check("the first fixed range is the firmware's 64 KiB at 0",
	    table[0].base == 0 && table[0].len == 0x10000 &&
	    (table[0].flags & (MDF_FIXBASE | MDF_FIXLEN | MDF_FIXACTIVE | MDF_ACTIVE)) ==
		(MDF_FIXBASE | MDF_FIXLEN | MDF_FIXACTIVE | MDF_ACTIVE) &&
	    strcmp(table[0].owner, "BIOS") == 0);

	/* Fixed ranges: four 4 KiB descriptors from 0xd0000 (40 to 43). */
	int before39 = table[39].flags & MDF_ATTRMASK, before44 = table[44].flags & MDF_ATTRMASK;
	r = range_set(fd, 0xd0000, 0x4000, MDF_WRITECOMBINE, "utest", 0);
	got = range_get(fd);
	int four = 1;
	/* The 4 KiB ranges start at slot 24 for 0xc0000, so 0xd0000 is slot 24 + 16 = 40, and 0x4000
	   bytes cover slots 40 to 43. Slots 39 and 44 are the neighbours that must not change. */
	for (int i = 40; i < 44; i++)
		four &= table[i].base == 0xd0000ull + (unsigned)(i - 40) * 0x1000 &&
		    (table[i].flags & MDF_ATTRMASK) == MDF_WRITECOMBINE &&
		    strcmp(table[i].owner, "utest") == 0;
	check("write-combining at 0xd0000 changes exactly four fixed ranges",
	    r == 0 && four && (table[39].flags & MDF_ATTRMASK) == before39 &&
	    (table[44].flags & MDF_ATTRMASK) == before44 && strcmp(table[44].owner, "BIOS") == 0);
	r = range_set(fd, 0x80000, 0x4000, MDF_WRITETHROUGH, "utest", 0);
	got = range_get(fd);
	/* Eight 64 KiB ranges end at 0x80000, so slot 8 is the first 16 KiB range and one descriptor
	   covers the whole request. */
	check("write-through at 0x80000 changes the 16 KiB range there",
	    r == 0 && table[8].base == 0x80000 && table[8].len == 0x4000 &&
	    (table[8].flags & MDF_ATTRMASK) == MDF_WRITETHROUGH &&
	    (table[9].flags & MDF_ATTRMASK) != MDF_WRITETHROUGH);
	(void)range_set(fd, 0x80000, 0x4000, MDF_WRITEBACK, "BIOS", 0);

	/* A variable range is matched by an address mask, so its length has to be a power of two. */
	check("a length of 0x3000 is invalid",
	    range_set(fd, 0x4000000, 0x3000, MDF_WRITEBACK, "utest", 0) == EINVAL);
	check("a base that is no multiple of the length is invalid",
	    range_set(fd, 0x1000, 0x2000, MDF_WRITEBACK, "utest", 0) == EINVAL);
	/* Base and length name slot 40 exactly, so the refusal is about its being fixed and not about
	   a failed lookup. */
	check("a fixed range cannot be removed",
	    range_set(fd, 0xd0000, 0x1000, 0, "", 1) == EPERM);
	check("removing a range that does not exist gives ENOENT",
	    range_set(fd, 0x5000000, 0x100000, 0, "", 1) == ENOENT);

	/* Variable ranges, with an owner of eight bytes. */
	r = range_set(fd, 0x4000000, 0x1000000, MDF_WRITETHROUGH, "ABCDEFGH", 0);
	got = range_get(fd);
	struct mem_range_desc *v = find_active(got, 0x4000000, 0x1000000);
	/* Comparing eight bytes takes in the NUL of the literal, so this proves both the cut and the
	   termination. */
	check("a write-through variable range is set, its owner cut to seven bytes",
	    r == 0 && v != 0 && (v->flags & MDF_ATTRMASK) == MDF_WRITETHROUGH &&
	    memcmp(v->owner, "ABCDEFG", 8) == 0);
	/* 0x4800000 to 0x5000000 is the upper half of the range just set. Its length is a power of two
	   and its base a multiple of it, so the overlap with another type is what gets refused. */
	check("a write-combining range over it conflicts",
	    range_set(fd, 0x4800000, 0x800000, MDF_WRITECOMBINE, "utest", 0) == EINVAL);
	r = range_set(fd, 0x4000000, 0x1000000, 0, "", 1);
	got = range_get(fd);
	check("the variable range is removed", r == 0 && find_active(got, 0x4000000, 0x1000000) == 0);
	int after = 0;
	/* Counted as before the test range was added, so an equal number shows that the removal freed
	   that one alone. */
	for (int i = 88; i < got; i++)
		after += (table[i].flags & MDF_ACTIVE) != 0;
	check("the firmware's variable ranges stay", after == variable);
	close(fd);

	/* Root is given up in a child, because this process needs it for the checks that follow. */
	pid_t pid = fork();
	if (pid == 0) {
		/* Exit code 100 keeps a failed setuid apart from a wrong result of the open. */
		if (syscall_raw(SYS_setuid, 1000) != 0)
			_exit(100);
		int f = open("/dev/mem", O_RDONLY);
		_exit(f < 0 && errno == EACCES ? 0 : 1);
	}
	int status = -1;
	check("an ordinary user cannot open /dev/mem",
	    pid > 0 && waitpid(pid, &status, 0) == pid && status == 0);
}

/* The CMOS clock's century byte, with interrupts off so that the clock's
 * own handler cannot move the index register between the two. */
static int
cmos_century(void)
{
	/* In user mode cli itself needs I/O privilege, so a process without it dies here, before it
	   touches a port. */
	__asm__ __volatile__("cli");
	outb(0x70, 0x32);
	unsigned char v = inb(0x71);
	__asm__ __volatile__("sti");
	return v;
}

static int
port_read_child(void)
{
	/* The clock byte is BCD, so 0x20 is the century of the years 20xx. A child without port access
	   gets no further than the call. */
	return cmos_century() == 0x20 ? 0 : 1;
}

static int
user_open_io(void)
{
	if (syscall_raw(SYS_setuid, 1000) != 0)
		return 100;
	int fd = open("/dev/io", O_RDWR);
	/* The errno becomes the child's exit status, with 0 for an open that succeeded and 100 for a
	   failed setuid. */
	return fd < 0 ? errno : 0;
}

static void
io_ports(void)
{
	/* The port read runs in a child because the expected signal would otherwise kill process 1. */
	int status = ulib_in_child(port_read_child);
	printf("umemdev: port read without /dev/io: status %x\n", status);
	check("IN without /dev/io kills the program", status > 0 && WTERMSIG(status) != 0);

	int fd = open("/dev/io", O_RDWR);
	check("/dev/io opens for the superuser", fd >= 0);
	/* The read is skipped when the open failed, since cli would then end this process; -1 makes
	   the check below fail instead. */
	int century = fd >= 0 ? cmos_century() : -1;
	printf("umemdev: CMOS century byte %x\n", century);
	check("the superuser reads the CMOS clock through IN and OUT", century == 0x20);
	if (fd >= 0)
		close(fd);
	status = ulib_in_child(port_read_child);
	check("the close takes the port access back", status > 0 && WTERMSIG(status) != 0);

	status = ulib_in_child(user_open_io);
	printf("umemdev: ordinary user's open: status %x\n", status);
	check("an ordinary user cannot open /dev/io", WIFEXITED(status) &&
	    WEXITSTATUS(status) == EACCES);
	/* With mode 0666 the file permissions no longer refuse, so the errno changes from EACCES to
	   EPERM, from a check behind the node's mode. */
	if (chmod("/dev/io", 0666) == 0) {
		status = ulib_in_child(user_open_io);
		check("nor with the node open to all, by the superuser check",
		    WIFEXITED(status) && WEXITSTATUS(status) == EPERM);
		(void)chmod("/dev/io", 0600);
	} else {
		printf("umemdev: chmod /dev/io errno %d\n", errno);
	}
}

static void
terminals(void)
{
	/* A null buffer asks for the size alone; the second call passes that length in as the buffer's
	   size. */
	size_t len = 0;
	int r = sysctl_name("kern.ttys", 0, &len, 0, 0);
	static struct xtty ttys[64];
	check("kern.ttys reports its size in whole records",
	    r == 0 && len > 0 && len % 136 == 0 && len <= sizeof(ttys));
	/* The next read may write len bytes, so a listing larger than the 64 records (8704 bytes) must
	   stop here. */
	if (r != 0 || len > sizeof(ttys))
		return;
	r = sysctl_name("kern.ttys", ttys, &len, 0, 0);
	int n = (int)(len / 136), sized = 1, ours = 0;
	for (int i = 0; i < n; i++) {
		/* One record whose own size field differs from 136 clears the flag, which would mean the
		   layout of struct xtty no longer fits. */
		sized &= ttys[i].size == 136;
		if (ttys[i].ispeed != 0 && ttys[i].dev != 0)
			ours++;
		printf("umemdev: tty %d dev %x speed %d line %d sid %d\n", i, ttys[i].dev,
		    ttys[i].ospeed, ttys[i].line, ttys[i].sid);
	}
	printf("umemdev: %d terminals\n", n);
	check("kern.ttys lists every terminal with its record size", r == 0 && n >= 1 && sized);
	check("the opened terminals carry their device and speed", ours >= 1);
}

struct fips_report {
	int code, len;
	const char *msg;
};

static int
fips_report_child(void)
{
	struct fips_report r = {42, 0, 0};
	syscall_raw(SYS_vlrnsys, 6, &r);
	return 0;	/* not reached: the report ends the process */
}

/* The router's system call: the FIPS level, a FIPS error ending the
 * reporter by SIGABRT, an unknown command. */
static void
router_call(void)
{
	int level = syscall_raw(SYS_vlrnsys, 8, 0);
	check("the FIPS level reads 0", level == 0);
	check("raising it without enforced verified execution is refused",
	    syscall_raw(SYS_vlrnsys, 7, 1) == -1 && errno == EPERM);
	/* The reporter has to be a child, as SIGABRT would otherwise end process 1. */
	int status = ulib_in_child(fips_report_child);
	printf("umemdev: FIPS reporter status %x\n", status);
	check("a FIPS error report ends the reporter by SIGABRT", WTERMSIG(status) == 6);
	check("an unknown router command gives ENOENT",
	    syscall_raw(SYS_vlrnsys, 10, 0) == -1 && errno == ENOENT);
}

/* A module file from the root file system: loaded by name through the
 * search path, its sysctl registered, refused twice and unloaded. */
static void
module_files(void)
{
	/* The file id is needed by the kldfind and kldunload checks below, and their order matters:
	   EEXIST needs the module loaded, ENOENT needs it unloaded. */
	int fid = syscall_raw(SYS_kldload, "kldtest_a");
	printf("umemdev: kldload kldtest_a file id %d\n", fid);
	check("kldload finds the module in /boot/kernel", fid > 0);
	int v = 0;
	size_t len = sizeof(v);
	check("the loaded module's sysctl reads 42",
	    sysctl_name("debug.kldtest_a", &v, &len, 0, 0) == 0 && v == 42);
	check("kldfind names the loaded file", syscall_raw(SYS_kldfind, "kldtest_a.ko") == fid);
	check("loading it again gives EEXIST",
	    syscall_raw(SYS_kldload, "kldtest_a") == -1 && errno == EEXIST);
	check("kldunload of the file succeeds", syscall_raw(SYS_kldunload, fid) == 0);
	check("then kldfind no longer finds it",
	    syscall_raw(SYS_kldfind, "kldtest_a.ko") == -1 && errno == ENOENT);
	check("a module no directory holds gives ENOENT",
	    syscall_raw(SYS_kldload, "kldtest_nowhere") == -1 && errno == ENOENT);
	/* The path names an existing file, so the loader gets past the lookup and refuses the
	   contents. */
	check("a program file is no module: ENOEXEC",
	    syscall_raw(SYS_kldload, "/sbin/umemdev") == -1 && errno == ENOEXEC);
}

/* Has to run last: the security level can be raised but not lowered while the system runs, and
   /dev/io stays closed from then on. */
static void
secure_level(void)
{
	int level = 1;
	int r = sysctl_name("kern.securelevel", 0, 0, &level, sizeof(level));
	int fd = open("/dev/io", O_RDWR);
	check("above security level 0 even the superuser cannot open /dev/io",
	    r == 0 && fd < 0 && errno == EPERM);
}

int
main(void)
{
	take_console();
	printf("umemdev: start\n");
	memory_ranges();
	io_ports();
	terminals();
	router_call();
	module_files();
	secure_level();
	printf("umemdev: done, %d failed\n", failures);
	/* The empty mask blocks no signal. sigsuspend returns after each handled one, so the loop
	   waits again; process 1 must not exit, or the kernel panics. */
	sigset_t none = {{0}};
	for (;;)
		syscall_raw(SYS_sigsuspend, &none);
}
