/*
 * Mounts a version 4 export, for the NFS version 4 tests:
 * unfs4mnt ADDR PATH SOURCE IDLE [udp] mounts SOURCE ("host:/path", the
 * server at ADDR port 2049, over TCP, or UDP when asked) on PATH as "nfs4",
 * prints
 *   unfs4mnt: mount ERROR
 *   unfs4mnt: statfs ERROR bsize B iosize I blocks N bfree F bavail A type T
 * then holds the mount idle for IDLE seconds (the lease thread renews it
 * meanwhile) and prints
 *   unfs4mnt: idle ERROR              statfs once more
 *   unfs4mnt: unmount ERROR
 * (each call's errno, 0 when it worked).
 * With "work" in place of "udp" the file work runs between the two
 * statfs calls, one line per step ("unfs4mnt: work STEP ERROR [VALUES]"):
 * a directory made, a file created and written and committed, its mode
 * and size changed, a link and a rename, the server's file "srv" read
 * whole (FNV-1a), the server's directory "many" listed whole, removes
 * (one of a file still open, which waits for its last close);
 * the file "keep" stays for the server to check, held open over the idle
 * time and written again after it ("unfs4mnt: work held ERROR").
 * With "bwrite mb=N" the file PATH/big is written (N MiB, then fsync) and
 * with "bread" read whole and removed, each timed by the guest's clock
 * ("unfs4mnt: bench seq_write V KB/s", "unfs4mnt: bench seq_read V KB/s");
 * these mounts ask for the largest transfers a stream mount takes (32 KiB),
 * as the version 3 program's TCP mounts have by default.
 */
#include "nfsbench_io.h"
#include "nfsmnt_args.h"
#include "ulib.h"

#define SYS_unmount 22
#define SYS_nmount 378
#define SYS_nanosleep 240
#define NFSMNT_INT 0x40
#define NFSMNT_SOFT 0x1
#define NFSMNT_TIMEO 0x8
#define NFSMNT_RETRANS 0x10
#define NFSMNT_WSIZE 0x2
#define NFSMNT_RSIZE 0x4
#define SYS_link 9
#define SYS_truncate 200

static void
report(const char *what, const char *path)
{
	static unsigned char sfs[472];
	int r = statfs(path, sfs);
	/* The low words of f_bsize .. f_bavail. */
	unsigned int q[5];
	for (int i = 0; i < 5; i++)
		memcpy(&q[i], sfs + 16 + 8 * i, 4);
	printf("unfs4mnt: %s %d bsize %u iosize %u blocks %u bfree %u bavail %u type %s\n", what,
	    r < 0 ? errno : 0, q[0], q[1], q[2], q[3], q[4], (const char *)sfs + 280);
}


static char path_buf[4][256];

static const char *
at(int slot, const char *dir, const char *name)
{
	char *p = path_buf[slot];
	size_t n = strlen(dir), m = strlen(name);
	memcpy(p, dir, n);
	p[n] = '/';
	memcpy(p + n + 1, name, m + 1);
	return p;
}

static void
step(const char *what, int r)
{
	printf("unfs4mnt: work %s %d\n", what, r < 0 ? errno : 0);
}

/* The pattern of file "keep": byte i is (i * 7 + i / 251) & 0xff. */
static void
pattern(unsigned char *b, int off, int n)
{
	for (int i = 0; i < n; i++)
		b[i] = (unsigned char)(((off + i) * 7 + (off + i) / 251) & 0xff);
}

static unsigned char io_buf[16384];
static char dir_buf[8192];

static int
count_hidden(const struct dirent *d, void *n)
{
	if (d->d_fileno != 0 && memcmp(d->d_name, ".nfs", 4) == 0)
		(*(int *)n)++;
	return 0;
}

/* How many names of dir begin with ".nfs": files removed while open. */
static int
hidden(const char *dir)
{
	int fd = open(dir, O_RDONLY), n = 0;
	if (fd >= 0) {
		ulib_dir_each(fd, dir_buf, sizeof(dir_buf), count_hidden, &n);
		close(fd);
	}
	return n;
}

/* A listing's entries counted and their names' numbers summed, "." and
 * ".." apart. */
struct tally {
	int count, dots;
	unsigned int sum;
};

static int
tally_entry(const struct dirent *d, void *arg)
{
	struct tally *t = arg;
	if (d->d_fileno == 0)
		return 0;
	if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) {
		t->dots++;
		return 0;
	}
	unsigned int v = 0;
	for (const char *p = d->d_name + 1; *p; p++)
		v = v * 10 + (unsigned int)(*p - '0');
	t->sum += v;
	t->count++;
	return 0;
}

static void
work(const char *mnt)
{
	const char *w4 = at(0, mnt, "w4");
	step("mkdir", mkdir(w4, 0755));
	const char *keep = at(1, mnt, "keep");
	int fd = open(keep, O_CREAT | O_RDWR | O_TRUNC, 0644);
	step("create", fd);
	if (fd < 0)
		return;
	int total = 0, r = 0;
	while (total < 100000 && r >= 0) {
		int n = 100000 - total < (int)sizeof(io_buf) ? 100000 - total : (int)sizeof(io_buf);
		pattern(io_buf, total, n);
		r = write(fd, io_buf, (size_t)n);
		if (r > 0)
			total += r;
	}
	step("write", r < 0 ? r : total == 100000 ? 0 : (errno = 5, -1));
	step("fsync", fsync(fd));
	step("close", close(fd));

	/* A second file: opened twice for reading (one OPEN, one CLOSE), its
	 * mode changed, cut by a descriptor not opened for writing, linked,
	 * renamed, removed. */
	const char *a = at(2, w4, "a");
	fd = open(a, O_CREAT | O_WRONLY, 0644);
	r = fd < 0 ? fd : write(fd, "version four\n", 13);
	if (fd >= 0)
		close(fd);
	step("small", r < 0 ? r : r == 13 ? 0 : (errno = 5, -1));
	int fd1 = open(a, O_RDONLY), fd2 = open(a, O_RDONLY);
	step("reopen", fd1 < 0 ? fd1 : fd2);
	r = fd1 < 0 ? fd1 : (int)read(fd1, io_buf, sizeof(io_buf));
	step("reread", r < 0 ? r : r == 13 && memcmp(io_buf, "version four\n", 13) == 0 ? 0 :
	    (errno = 5, -1));
	step("chmod", chmod(a, 0600));
	/* By path while only read descriptors are open: the write state is
	 * opened for the change alone. */
	step("truncate", syscall_raw(SYS_truncate, a, 0, 5, 0));
	if (fd2 >= 0)
		close(fd2);
	if (fd1 >= 0)
		close(fd1);
	struct stat sb;
	r = stat(a, &sb);
	printf("unfs4mnt: work stat %d mode %x size %d\n", r < 0 ? errno : 0,
	    (unsigned int)(sb.st_mode & 07777), (int)sb.st_size);
	const char *b = at(3, w4, "b");
	step("link", syscall_raw(SYS_link, a, b));
	r = stat(a, &sb);
	printf("unfs4mnt: work nlink %d %d\n", r < 0 ? errno : 0, (int)sb.st_nlink);
	const char *c = at(1, w4, "c");
	step("rename", rename(b, c));
	r = stat(b, &sb);
	step("renamed", r == 0 ? (errno = 17, -1) : errno == 2 ? 0 : r);
	step("remove", unlink(c));
	step("remove2", unlink(a));
	/* A file removed while open is renamed out of the way and removed at
	 * its last close. */
	const char *sf = at(2, w4, "s");
	fd = open(sf, O_CREAT | O_RDWR, 0644);
	r = fd < 0 ? fd : write(fd, "still here", 10);
	step("silly", r < 0 ? r : unlink(sf));
	printf("unfs4mnt: work sillyname 0 %d\n", hidden(w4));
	r = fd < 0 ? fd : lseek(fd, 0, SEEK_SET);
	r = r < 0 ? r : (int)read(fd, io_buf, sizeof(io_buf));
	step("sillyread", r < 0 ? r : r == 10 && memcmp(io_buf, "still here", 10) == 0 ? 0 :
	    (errno = 5, -1));
	if (fd >= 0)
		close(fd);
	printf("unfs4mnt: work sillygone 0 %d\n", hidden(w4));
	step("rmdir", rmdir(w4));

	/* The server's file, read whole. */
	fd = open(at(1, mnt, "srv"), O_RDONLY);
	unsigned int h = 2166136261u;
	total = 0;
	r = fd;
	while (fd >= 0 && (r = (int)read(fd, io_buf, sizeof(io_buf))) > 0) {
		for (int i = 0; i < r; i++)
			h = (h ^ io_buf[i]) * 16777619u;
		total += r;
	}
	if (fd >= 0)
		close(fd);
	printf("unfs4mnt: work read %d bytes %d fnv %x\n", r < 0 ? errno : 0, total, h);

	/* The server's directory, listed whole: entries counted and their
	 * names' numbers summed, "." and ".." apart. */
	fd = open(at(1, mnt, "many"), O_RDONLY);
	struct tally t = {0, 0, 0};
	r = fd < 0 ? -1 : ulib_dir_each(fd, dir_buf, sizeof(dir_buf), tally_entry, &t);
	if (fd >= 0)
		close(fd);
	printf("unfs4mnt: work readdir %d entries %d sum %u dots %d\n", r < 0 ? errno : 0, t.count,
	    t.sum, t.dots);
}

int
main(int argc, char **argv)
{
	if (argc < 5) {
		printf("unfs4mnt: usage\n");
		return 2;
	}
	int idle = 0;
	for (const char *c = argv[4]; *c; c++)
		idle = idle * 10 + (*c - '0');
	struct sin4 sin = {16, 2, (unsigned short)((2049 >> 8) | ((2049 & 0xff) << 8)),
		parse_ip(argv[1]), {0}};
	struct nfs_args a = {0};
	a.version = 3;
	a.addr = &sin;
	a.addrlen = sizeof(sin);
	a.sotype = argc > 5 && strcmp(argv[5], "udp") == 0 ? 2 : 1;
	a.flags = NFSMNT_INT | NFSMNT_SOFT | NFSMNT_TIMEO | NFSMNT_RETRANS;
	a.timeo = 10;
	a.retrans = 3;
	a.hostname = argv[3];
	int bench = argc > 5 && (strcmp(argv[5], "bwrite") == 0 || strcmp(argv[5], "bread") == 0);
	if (bench) {
		a.flags |= NFSMNT_WSIZE | NFSMNT_RSIZE;
		a.wsize = a.rsize = 32768;
	}
	struct iov iov[] = {
		{"fstype", 7}, {"nfs4", 5}, {"fspath", 7}, {argv[2], strlen(argv[2]) + 1},
		{"from", 5}, {argv[3], strlen(argv[3]) + 1}, {"nfs_args", 9}, {&a, sizeof(a)},
	};
	int r = syscall_raw(SYS_nmount, iov, 8, 0);
	printf("unfs4mnt: mount %d\n", r < 0 ? errno : 0);
	if (r < 0)
		return 1;
	report("statfs", argv[2]);
	int held = -1;
	if (argc > 5 && strcmp(argv[5], "work") == 0) {
		work(argv[2]);
		/* "keep" stays open over the idle time; its open state must live
		 * through it for the write after. */
		held = open(at(1, argv[2], "keep"), O_RDWR);
		step("hold", held);
	}
	if (argc > 5 && strcmp(argv[5], "bwrite") == 0) {
		const char *size = "64";
		if (argc > 6 && argv[6][0] == 'm' && argv[6][1] == 'b' && argv[6][2] == '=')
			size = argv[6] + 3;
		int mb = 0;
		for (const char *c = size; *c >= '0' && *c <= '9'; c++)
			mb = mb * 10 + (*c - '0');
		(void)nfsbench_write("unfs4mnt", argv[2], mb);
	}
	if (argc > 5 && strcmp(argv[5], "bread") == 0)
		(void)nfsbench_read("unfs4mnt", argv[2]);
	for (int s = 0; s < idle; s++) {
		struct {
			long sec, nsec;
		} ts = {1, 0};
		(void)syscall_raw(SYS_nanosleep, &ts, 0);
	}
	report("idle", argv[2]);
	if (held >= 0) {
		/* The same bytes again, so the server's copy stays as it was. */
		pattern(io_buf, 0, 4096);
		int r = lseek(held, 0, SEEK_SET);
		r = r < 0 ? r : write(held, io_buf, 4096);
		r = r < 0 ? r : r != 4096 ? (errno = 5, -1) : fsync(held);
		step("held", r);
		step("unhold", close(held));
	}
	r = syscall_raw(SYS_unmount, argv[2], 0);
	printf("unfs4mnt: unmount %d\n", r < 0 ? errno : 0);
	return 0;
}
