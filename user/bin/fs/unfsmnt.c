/*
 * Mounts an NFS export, for the NFS tests: unfsmnt ADDR PORT HANDLEHEX PATH
 * [2] [tcp] [plus] [io] [hostile] [outage [hard|intr] [leave]] mounts ADDR:PORT's
 * root handle on PATH (version 3, or 2 when asked; over UDP, or TCP when asked;
 * reading directories with READDIRPLUS when asked with plus), prints
 *   unfsmnt: mount ERROR
 *   unfsmnt: statfs ERROR bsize B iosize I blocks N bfree F bavail A files X ffree Y type T from S
 *   unfsmnt: unmount ERROR
 * (each call's errno, 0 when it worked). With io it works on files under
 * PATH before the unmount, one line a step:
 *   unfsmnt: write ERROR bytes N       PATH/hello made, 20000 bytes written, fsync, close
 *   unfsmnt: stat ERROR size S mode M     (the mode in hexadecimal)
 *   unfsmnt: read ERROR bytes N same 1 its bytes read back
 *   unfsmnt: append ERROR size S       100 more bytes with O_APPEND
 *   unfsmnt: mkdir ERROR
 *   unfsmnt: symlink ERROR readlink ERROR same S unlink ERROR
 *                                      PATH/link made to "sub/moved", read
 *                                      back (S 1 when it names that), removed
 *   unfsmnt: rename ERROR              PATH/hello to PATH/sub/moved
 *   unfsmnt: mmap ERROR same S         PATH/sub/moved mapped shared: S 1 when it shows
 *                                      the bytes written; bytes 5 and 20099 are then
 *                                      changed through the mapping, unmapped, closed
 *   unfsmnt: list ERROR names A,B,...  PATH/sub's entries as getdirentries gives them
 *   unfsmnt: remove ERROR rmdir ERROR  PATH/sub/moved, then PATH/sub
 *   unfsmnt: gone ERROR                stat of the removed file (ENOENT)
 *   unfsmnt: silly ERROR gone E read N PATH/open made with 10 bytes and removed
 *                                      while open: stat gives E, the open
 *                                      descriptor still reads N bytes; closed
 *   unfsmnt: iod min N max M over ERROR  the I/O daemons' bounds, and setting
 *                                      the minimum above the maximum
 *   unfsmnt: direct ERROR size S same 1  with vfs.nfs.nfs_directio_enable 1,
 *                                      PATH/direct made with O_DIRECT: 30000
 *                                      bytes written queued for the daemons,
 *                                      5000 more with O_SYNC; read back with
 *                                      O_DIRECT until the bytes are there (or
 *                                      50 tries), removed; the setting reset
 *   unfsmnt: dirahead ERROR first K    PATH/many made with 250 files; one
 *                                      getdirentries of 4096 bytes gives K
 *                                      entries; the files and PATH/many removed
 *   unfsmnt: outage ready              (outage mode) PATH/out made, 1000 bytes
 *                                      written and fsynced; the test then stops
 *                                      the server or cuts the wire
 *   unfsmnt: outage soft E at K        a soft mount: names never seen stat'ed
 *                                      every 100 ms until one fails otherwise
 *                                      than ENOENT, with E (K pieces written)
 *   unfsmnt: outage intr E at K        an interruptible hard mount (with intr):
 *                                      a child writes and fsyncs pieces 100 ms
 *                                      apart until one fails with E (K written)
 *   unfsmnt: outage signalled after S  its parent sent it SIGINT once the log
 *                                      said "not responding" (S 1), or after
 *                                      300 s without (S 0)
 *   unfsmnt: outage back E             (soft, intr) one more piece tried every
 *                                      500 ms until it is written and fsynced
 *   unfsmnt: outage seen down S        (hard) a child read the kernel's log
 *                                      until it said "not responding" (S 1), or
 *                                      for 300 s without (S 0); the test ends
 *                                      the outage then
 *   unfsmnt: outage hard E bytes N down D alive A  a hard mount (with hard): 30
 *                                      pieces written and fsynced 500 ms apart,
 *                                      through the outage, the last once the
 *                                      child is done; D and A the times the
 *                                      kernel's log said "not responding" and
 *                                      "is alive again" since the mount
 *   unfsmnt: outage read E bytes N same S  PATH/out read back, then removed
 *                                      (left in place with leave)
 *   unfsmnt: keep ERROR bytes N        (keep mode) PATH/kept made with the io
 *                                      mode's 20100 bytes, fsynced and left
 *   unfsmnt: fetch ERROR bytes N fnv X   (fetch mode) PATH/fromserver read
 *                                      whole; X its 32-bit FNV-1a hash in hex
 *   unfsmnt: count ERROR entries N     (count mode) the entries of PATH/big
 *                                      but . and .., read 4096 bytes a call
 *   unfsmnt: excl E1 E2 mode M size S  (excl mode) PATH/excl made with
 *                                      O_CREAT|O_EXCL and mode 0640 (E1), again
 *                                      (E2, EEXIST), its mode and size; removed
 *   unfsmnt: hostile longfh E badtype E bigread E badnames E alive E
 *                                      stat of PATH/longfh and PATH/badtype, a
 *                                      read of PATH/bigread, a listing of
 *                                      PATH/badnames, then stat of PATH
 *   unfsmnt: swap on E bytes N pageouts-off D  (swap=MB) PATH/swapfile made
 *                                      of MB MiB of zeros, fsynced and given to
 *                                      swapon (E); vm.disable_swapspace_pageouts
 *                                      set to 0 (D as read back)
 *   unfsmnt: swap pages P out O in I bad B  P pages of anonymous memory (the
 *                                      free pages and half the file) written
 *                                      with a pattern and checked: O pages
 *                                      went out to swap, I came in, B words
 *                                      were wrong
 *   unfsmnt: swap off E in I bad B     the area's second half unmapped,
 *                                      swapoff of the file (E) brings I pages
 *                                      in; the first half checked again
 *   unfsmnt: swap remove E             the file removed (left with leave)
 * The bench modes time their work by the guest's clock (mb=N and files=N
 * set the sizes, 64 and 1000 when not given):
 *   unfsmnt: bench seq_write V KB/s    (bwrite) PATH/big written from the
 *                                      start in 64 KiB writes, then fsynced
 *   unfsmnt: bench seq_read V KB/s     (bread) PATH/big read whole; a fresh
 *                                      mount, so nothing comes from the cache
 *   unfsmnt: bench creates V files/s   (bfiles) the files made in PATH/c,
 *   unfsmnt: bench stats V files/s     then each stat'ed, then removed
 *   unfsmnt: bench FAILED STEP ERROR   when a step fails
 */
#include "nfsbench_io.h"
#include "unet.h"
#include "nfsmnt_args.h"
#include "ulib.h"

#define SYS_unmount 22
#define SYS_nmount 378
#define SYS_munmap 73
#define SYS_mmap 197
#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define MAP_SHARED 0x1
#define SYS_nanosleep 240
#define SYS_swapon 85
#define SYS_swapoff 424
#define SYS_symlink 57
#define SYS_readlink 58
#define O_FSYNC 0x80
#define O_DIRECT 0x10000
#define ENOENT 2
#define NFSMNT_NFSV3 0x200
#define NFSMNT_SOFT 0x1
#define NFSMNT_INT 0x40
#define NFSMNT_TIMEO 0x8
#define NFSMNT_RETRANS 0x10
#define NFSMNT_RDIRPLUS 0x10000

static int
hexval(char c)
{
	return c >= 'a' ? c - 'a' + 10 : c - '0';
}

static char pathbuf[256];

static const char *
under(const char *dir, const char *name)
{
	size_t dl = strlen(dir), nl = strlen(name);
	memcpy(pathbuf, dir, dl);
	pathbuf[dl] = '/';
	memcpy(pathbuf + dl + 1, name, nl + 1);
	return pathbuf;
}

static unsigned char data[20100], back[20100];

static int
err(int r)
{
	return r < 0 ? errno : 0;
}

/* The file steps of the io mode. */
/* Adds an entry's name to the comma-separated list of names (512 bytes). */
static int
add_name(const struct dirent *d, void *arg)
{
	char *names = arg;
	size_t nl = strlen(names);
	if (d->d_fileno != 0 && nl + d->d_namlen + 2 < 512) {
		if (nl)
			names[nl++] = ',';
		memcpy(names + nl, d->d_name, d->d_namlen);
		names[nl + d->d_namlen] = 0;
	}
	return 0;
}

/* Makes path with the first len bytes of the pattern, written in pieces
 * of at most piece bytes, then fsync and close: the first errno (5 for a
 * write that took nothing), the count written in *n. */
static int
write_new(const char *path, int len, int piece, int *n)
{
	for (int i = 0; i < (int)sizeof(data); i++)
		data[i] = (unsigned char)(i * 7 + 3);
	int fd = open(path, O_CREAT | O_WRONLY | O_TRUNC, 0644);
	int e = err(fd);
	*n = 0;
	if (fd >= 0) {
		while (*n < len && e == 0) {
			int w = write(fd, data + *n, (size_t)(len - *n < piece ? len - *n : piece));
			if (w <= 0)
				e = w < 0 ? errno : 5;
			else
				*n += w;
		}
		if (e == 0)
			e = err(fsync(fd));
		if (close(fd) < 0 && e == 0)
			e = errno;
	}
	return e;
}

/* Reads path whole into b (size bytes at most): the first errno, the
 * count read in *n. */
static int
read_whole(const char *path, unsigned char *b, size_t size, int *n)
{
	int fd = open(path, O_RDONLY);
	int e = err(fd);
	*n = 0;
	if (fd >= 0) {
		for (;;) {
			int got = read(fd, b + *n, size - (size_t)*n);
			if (got < 0)
				e = errno;
			if (got <= 0)
				break;
			*n += got;
		}
		close(fd);
	}
	return e;
}

static void
files(const char *dir)
{
	int n;
	int e = write_new(under(dir, "hello"), 20000, 3000, &n);
	printf("unfsmnt: write %d bytes %d\n", e, n);
	struct stat sb;
	e = err(stat(under(dir, "hello"), &sb));
	printf("unfsmnt: stat %d size %u mode %x\n", e, e ? 0u : (unsigned)sb.st_size,
	    e ? 0u : (unsigned)sb.st_mode);
	e = read_whole(under(dir, "hello"), back, sizeof(back), &n);
	printf("unfsmnt: read %d bytes %d same %d\n", e, n, n == 20000 && memcmp(data, back, 20000) == 0);
	int fd = open(under(dir, "hello"), O_WRONLY | O_APPEND);
	e = err(fd);
	if (fd >= 0) {
		if (write(fd, data + 20000, 100) != 100)
			e = errno ? errno : 5;
		close(fd);
	}
	unsigned size = 0;
	if (e == 0 && (e = err(stat(under(dir, "hello"), &sb))) == 0)
		size = (unsigned)sb.st_size;
	printf("unfsmnt: append %d size %u\n", e, size);
	printf("unfsmnt: mkdir %d\n", err(mkdir(under(dir, "sub"), 0755)));
	static const char target[] = "sub/moved";
	char link[sizeof(target) + 8];
	int se = err(syscall_raw(SYS_symlink, target, under(dir, "link")));
	int ln = se == 0 ? syscall_raw(SYS_readlink, under(dir, "link"), link, sizeof(link)) : -1;
	int rle = se == 0 ? err(ln) : se;
	int lsame = ln == (int)sizeof(target) - 1 && memcmp(link, target, sizeof(target) - 1) == 0;
	printf("unfsmnt: symlink %d readlink %d same %d unlink %d\n", se, rle, lsame,
	    err(unlink(under(dir, "link"))));
	static char from[256];
	const char *src = under(dir, "hello");
	memcpy(from, src, strlen(src) + 1);
	printf("unfsmnt: rename %d\n", err(rename(from, under(dir, "sub/moved"))));
	fd = open(under(dir, "sub/moved"), O_RDWR);
	e = err(fd);
	int same = 0;
	if (fd >= 0) {
		unsigned char *p = (unsigned char *)syscall_raw(SYS_mmap, 0, 20100,
		    PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0, 0, 0);
		if (p == (unsigned char *)-1) {
			e = errno;
		} else {
			same = memcmp(p, data, 20100) == 0;
			p[5] = 0xee;
			p[20099] ^= 0xff;
			syscall_raw(SYS_munmap, p, 20100);
		}
		close(fd);
	}
	printf("unfsmnt: mmap %d same %d\n", e, same);
	fd = open(under(dir, "sub"), O_RDONLY);
	e = err(fd);
	static char names[512];
	names[0] = 0;
	if (fd >= 0) {
		static char dbuf[4096];
		if (ulib_dir_each(fd, dbuf, sizeof(dbuf), add_name, names) < 0)
			e = errno;
		close(fd);
	}
	printf("unfsmnt: list %d names %s\n", e, names);
	int re = err(unlink(under(dir, "sub/moved")));
	printf("unfsmnt: remove %d rmdir %d\n", re, err(rmdir(under(dir, "sub"))));
	printf("unfsmnt: gone %d\n", err(stat(under(dir, "sub/moved"), &sb)));
	fd = open(under(dir, "open"), O_CREAT | O_RDWR | O_TRUNC, 0644);
	e = err(fd);
	int gone = 0, got = 0;
	if (fd >= 0) {
		if (write(fd, data, 10) != 10 || fsync(fd) < 0)
			e = errno;
		if (e == 0)
			e = err(unlink(under(dir, "open")));
		gone = err(stat(under(dir, "open"), &sb));
		if (lseek_raw(fd, 0, 0, SEEK_SET) < 0 || (got = read(fd, back, sizeof(back))) < 0)
			got = -errno;
		close(fd);
	}
	printf("unfsmnt: silly %d gone %d read %d\n", e, gone, got);
	unsigned int lo = 0, hi = 0, over;
	size_t len = sizeof(lo);
	int le = err(sysctlbyname("vfs.nfs.iodmin", &lo, &len, 0, 0));
	len = sizeof(hi);
	if (le == 0)
		le = err(sysctlbyname("vfs.nfs.iodmax", &hi, &len, 0, 0));
	over = hi + 1;
	int oe = err(sysctlbyname("vfs.nfs.iodmin", 0, 0, &over, sizeof(over)));
	printf("unfsmnt: iod %d min %u max %u over %d\n", le, lo, hi, oe);
}

static unsigned char big[35000], bigback[35000];

static void
nap(long ns)
{
	struct {
		long sec, nsec;
	} ts = {0, ns};
	(void)syscall_raw(SYS_nanosleep, &ts, 0);
}

/* Writes around the cache: queued for the daemons, then synchronous. */
static void
direct(const char *dir)
{
	for (int i = 0; i < (int)sizeof(big); i++)
		big[i] = (unsigned char)(i * 13 + 5);
	int on = 1, off = 0;
	int e = err(sysctlbyname("vfs.nfs.nfs_directio_enable", 0, 0, &on, sizeof(on)));
	int fd = e ? -1 : open(under(dir, "direct"), O_CREAT | O_RDWR | O_TRUNC | O_DIRECT, 0644);
	if (e == 0)
		e = err(fd);
	if (fd >= 0) {
		if (write(fd, big, 30000) != 30000)
			e = errno ? errno : 5;
		close(fd);
	}
	if (e == 0) {
		fd = open(under(dir, "direct"), O_WRONLY | O_DIRECT | O_FSYNC);
		e = err(fd);
		if (fd >= 0) {
			if (lseek_raw(fd, 0, 30000, SEEK_SET) < 0 || write(fd, big + 30000, 5000) != 5000)
				e = errno ? errno : 5;
			close(fd);
		}
	}
	unsigned size = 0;
	int same = 0;
	for (int tries = 0; e == 0 && !same && tries < 50; tries++) {
		if (tries > 0)
			nap(100000000);
		fd = open(under(dir, "direct"), O_RDONLY | O_DIRECT);
		if ((e = err(fd)) != 0)
			break;
		int n = 0;
		for (;;) {
			int got = read(fd, bigback + n, sizeof(bigback) - (size_t)n);
			if (got < 0)
				e = errno;
			if (got <= 0)
				break;
			n += got;
		}
		close(fd);
		size = (unsigned)n;
		same = n == (int)sizeof(big) && memcmp(big, bigback, sizeof(big)) == 0;
	}
	if (unlink(under(dir, "direct")) < 0 && e == 0)
		e = errno;
	if (sysctlbyname("vfs.nfs.nfs_directio_enable", 0, 0, &off, sizeof(off)) < 0 && e == 0)
		e = errno;
	printf("unfsmnt: direct %d size %u same %d\n", e, size, same);
}

static unsigned char obuf[40000], oback[40000];

/* How many times word occurs in the len bytes of text (which may hold
 * NULs: the log's unwritten part reads as zeros). */
static int
count_of(const char *text, size_t len, const char *word)
{
	int n = 0;
	size_t wl = strlen(word);
	for (size_t i = 0; i + wl <= len; i++)
		if (memcmp(text + i, word, wl) == 0)
			n++;
	return n;
}

/* One piece of the outage file, written and flushed: 0 or the error. */
static int
piece(int fd, int k)
{
	if (write(fd, obuf + 1000 * k, 1000) != 1000)
		return errno ? errno : 5;
	return err(fsync(fd));
}

/* The kernel's log is a ring: lines written before an outage scroll out
 * while the outage's come in, so counting every line of the log would
 * count the ones that left against the ones that came. The log's last
 * bytes at the start mark where the lines of interest begin. */
static char msgs[65536], mark[256];
static size_t marklen, markat;

static size_t
read_msgs(void)
{
	size_t ml = sizeof(msgs);
	if (sysctlbyname("kern.msgbuf", msgs, &ml, 0, 0) != 0)
		return 0;
	if (ml > sizeof(msgs))
		ml = sizeof(msgs);
	while (ml > 0 && msgs[ml - 1] == 0)
		ml--;
	return ml;
}

/* Marks the log's present end: later counts start after it. */
static void
mark_msgs(void)
{
	size_t ml = read_msgs();
	marklen = ml < sizeof(mark) ? ml : sizeof(mark);
	markat = ml - marklen;
	memcpy(mark, msgs + ml - marklen, marklen);
}

/* How often the kernel's log says, after the mark, that a server is not
 * responding and that it is alive again (-1 each when the log cannot be
 * read). A mark scrolled out of the ring counts the whole log. */
static void
server_msgs(int *down, int *alive)
{
	*down = *alive = -1;
	size_t ml = read_msgs();
	if (ml == 0)
		return;
	size_t from = 0;
	/* The server's lines repeat from one outage to the next, so the
	 * mark's bytes come again after it: the search starts where the mark
	 * stood, since the ring only moves what it keeps towards its start. */
	size_t last = markat < ml - marklen ? markat : ml - marklen;
	if (marklen > 0 && marklen <= ml)
		for (size_t i = last + 1; i-- > 0;)
			if (memcmp(msgs + i, mark, marklen) == 0) {
				from = i + marklen;
				break;
			}
	*down = count_of(msgs + from, ml - from, ": not responding");
	*alive = count_of(msgs + from, ml - from, ": is alive again");
}

/* Reads the kernel's log 200 ms apart, for at most 300 s, until it says
 * a server is not responding: 1 when it did. */
static int
wait_not_responding(void)
{
	int down = 0, alive, waited = 0;
	while (down <= 0 && waited < 1500) {
		nap(200000000);
		waited++;
		server_msgs(&down, &alive);
	}
	return down > 0;
}

static void
on_signal(int sig, void *info, void *ctx)
{
	(void)sig;
	(void)info;
	(void)ctx;
}

/* On an interruptible mount: a child writes pieces until a call fails,
 * while this process waits for the kernel to say the server is not
 * responding and then sends the child SIGINT. The child's error and the
 * pieces it wrote are printed; k becomes their number. */
static void
outage_intr(int fd, int *kp)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_signal;	/* no SA_RESTART: the call returns */
	(void)sigaction(2 /* SIGINT */, &sa, 0);
	int k = *kp;
	pid_t child = fork();
	if (child == 0) {
		int ce = 0;
		while (ce == 0 && k < 35) {
			nap(100000000);
			ce = piece(fd, k);
			if (ce == 0)
				k++;
		}
		printf("unfsmnt: outage intr %d at %d\n", ce, k);
		_exit(k);
	}
	int down = wait_not_responding();
	(void)kill(child, 2);
	int st = 0;
	(void)waitpid(child, &st, 0);
	printf("unfsmnt: outage signalled after %d\n", down);
	/* The interrupted piece went no further than the cache: it is
	 * written again where it belongs. */
	*kp = (st >> 8) & 0xff;
	(void)lseek(fd, 1000 * *kp, 0);
}

/* File work through a server stop or a cut wire (the outage mode). */
static void
outage(const char *dir, int hard, int intr, int leave)
{
	for (int i = 0; i < (int)sizeof(obuf); i++)
		obuf[i] = (unsigned char)(i * 11 + 1);
	mark_msgs();
	int fd = open(under(dir, "out"), O_CREAT | O_RDWR | O_TRUNC, 0644);
	int e = err(fd), k = 0;
	if (e == 0)
		e = piece(fd, k++);
	printf("unfsmnt: outage ready\n");
	if (e == 0 && hard && !intr) {
		/* A child says when the kernel has logged the server not
		 * responding: the test ends the outage on that line, not after
		 * a time of its own, which a loaded host's slow retransmits can
		 * outlast. The last piece waits for the child, so that the
		 * pieces straddle the outage however late the test began it. */
		int st;
		pid_t watcher = fork();
		if (watcher == 0) {
			printf("unfsmnt: outage seen down %d\n", wait_not_responding());
			_exit(0);
		}
		/* Half a second apart, so that the outage, begun by the test
		 * once it reads "ready", falls inside the 30 pieces. */
		while (k < 30 && e == 0) {
			if (k == 29 && watcher > 0) {
				(void)waitpid(watcher, &st, 0);
				watcher = 0;
			}
			nap(500000000);
			e = piece(fd, k++);
		}
		if (watcher > 0) {
			(void)kill(watcher, 9);
			(void)waitpid(watcher, &st, 0);
		}
		/* What the kernel logged of the server's state meanwhile. */
		int down, alive;
		server_msgs(&down, &alive);
		printf("unfsmnt: outage hard %d bytes %d down %d alive %d\n", e, 1000 * k,
		    down, alive);
	} else if (e == 0) {
		int se = ENOENT;
		if (intr) {
			outage_intr(fd, &k);
		} else {
			/* Names never asked before, so that each stat is a call. */
			static char name[16];
			struct stat sb;
			int tries = 0;
			memcpy(name, "absent-", 7);
			for (; tries < 300 && se == ENOENT; tries++) {
				nap(100000000);
				for (int d = 3, v = tries; d >= 0; d--, v /= 10)
					name[7 + d] = (char)('0' + v % 10);
				name[11] = 0;
				se = err(stat(under(dir, name), &sb));
			}
			printf("unfsmnt: outage soft %d at %d\n", se, k);
		}
		int b = 1;
		for (int t = 0; t < 120 && b != 0; t++) {
			nap(500000000);
			b = piece(fd, k);
			if (b == 0)
				k++;
			else
				(void)lseek(fd, 1000 * k, 0);
		}
		printf("unfsmnt: outage back %d\n", b);
	}
	if (fd >= 0)
		close(fd);
	int n;
	int re = read_whole(under(dir, "out"), oback, sizeof(oback), &n);
	printf("unfsmnt: outage read %d bytes %d same %d\n", re, n,
	    n == 1000 * k && memcmp(obuf, oback, (size_t)n) == 0);
	if (!leave)
		(void)unlink(under(dir, "out"));
}

/* A whole-number setting, or -1. */
static int
int_setting(const char *name)
{
	int v = -1;
	size_t l = sizeof(v);
	return sysctlbyname(name, &v, &l, 0, 0) == 0 ? v : -1;
}

static unsigned int
swap_pattern(unsigned int word)
{
	return (word * 2654435761u) ^ 0x5a17c3e9u;
}

/* Words of the area that do not hold their pattern. */
static unsigned int
swap_bad(const unsigned int *area, unsigned int words)
{
	unsigned int bad = 0;
	for (unsigned int w = 0; w < words; w++)
		if (area[w] != swap_pattern(w))
			bad++;
	return bad;
}

/* Swap on a file of the mount (the swap mode). */
static void
swap_file(const char *dir, int mb, int leave)
{
	static char zero[65536];
	const char *path = under(dir, "swapfile");
	int fd = open(path, O_CREAT | O_RDWR | O_TRUNC, 0600);
	int e = err(fd);
	for (int i = 0; e == 0 && i < mb * 16; i++)
		if (write(fd, zero, sizeof(zero)) != (int)sizeof(zero))
			e = errno ? errno : 5;
	if (e == 0)
		e = err(fsync(fd));
	if (fd >= 0)
		close(fd);
	int on = e != 0 ? e : err(syscall_raw(SYS_swapon, path));
	int allow = 0;
	int pageouts = sysctlbyname("vm.disable_swapspace_pageouts", 0, 0, &allow,
	    sizeof(allow)) == 0 ? int_setting("vm.disable_swapspace_pageouts") : -1;
	printf("unfsmnt: swap on %d bytes %d pageouts-off %d\n", on, mb << 20, pageouts);
	if (on != 0) {
		(void)unlink(path);
		return;
	}
	/* Free memory and half the file again: pages must go out. */
	int free_pages = int_setting("vm.stats.vm.v_free_count");
	unsigned int pages = (unsigned int)free_pages + (unsigned int)(mb << 20) / 8192;
	unsigned int words = pages * 1024;
	int out0 = int_setting("vm.stats.vm.v_swappgsout");
	int in0 = int_setting("vm.stats.vm.v_swappgsin");
	unsigned int *area = (unsigned int *)syscall_raw(SYS_mmap, 0, (size_t)pages * 4096,
	    PROT_READ | PROT_WRITE, 0x1000 /* MAP_ANON */ | 0x2 /* MAP_PRIVATE */, -1, 0, 0, 0);
	if (area == (unsigned int *)-1) {
		printf("unfsmnt: swap area %d\n", errno);
		(void)syscall_raw(SYS_swapoff, path);
		(void)unlink(path);
		return;
	}
	for (unsigned int w = 0; w < words; w++)
		area[w] = swap_pattern(w);
	unsigned int bad = swap_bad(area, words);
	printf("unfsmnt: swap pages %u out %d in %d bad %u\n", pages,
	    int_setting("vm.stats.vm.v_swappgsout") - out0,
	    int_setting("vm.stats.vm.v_swappgsin") - in0, bad);
	/* Taking the file away brings every page on it back in, which needs
	 * room: the second half of the area goes first. */
	unsigned int kept = pages / 2;
	(void)syscall_raw(SYS_munmap, area + kept * 1024, (size_t)(pages - kept) * 4096);
	int in1 = int_setting("vm.stats.vm.v_swappgsin");
	int off = err(syscall_raw(SYS_swapoff, path));
	int in2 = int_setting("vm.stats.vm.v_swappgsin");
	bad = swap_bad(area, kept * 1024);
	printf("unfsmnt: swap off %d in %d bad %u\n", off, in2 - in1, bad);
	(void)syscall_raw(SYS_munmap, area, (size_t)kept * 4096);
	printf("unfsmnt: swap remove %d\n", leave ? 0 : err(unlink(path)));
}

/* "many/entry-NNNN". */
static void
entry_name(char *name, int i)
{
	memcpy(name, "many/entry-", 11);
	for (int k = 3; k >= 0; k--, i /= 10)
		name[11 + k] = (char)('0' + i % 10);
	name[15] = 0;
}

/* A directory of several blocks of which only the first is asked for. */
static void
dirahead(const char *dir)
{
	static char name[64];
	int e = err(mkdir(under(dir, "many"), 0755));
	for (int i = 0; i < 250 && e == 0; i++) {
		entry_name(name, i);
		int fd = open(under(dir, name), O_CREAT | O_WRONLY, 0644);
		if ((e = err(fd)) == 0)
			close(fd);
	}
	int first = 0;
	if (e == 0) {
		int fd = open(under(dir, "many"), O_RDONLY);
		e = err(fd);
		if (fd >= 0) {
			static char dbuf[4096];
			long base = 0;
			int got = getdirentries(fd, dbuf, sizeof(dbuf), &base);
			if (got < 0)
				e = errno;
			for (int o = 0; o < got;) {
				struct dirent *d = (struct dirent *)(dbuf + o);
				if (d->d_reclen == 0)
					break;
				first++;
				o += d->d_reclen;
			}
			close(fd);
		}
	}
	for (int i = 0; i < 250; i++) {
		entry_name(name, i);
		if (unlink(under(dir, name)) < 0 && e == 0)
			e = errno;
	}
	if (rmdir(under(dir, "many")) < 0 && e == 0)
		e = errno;
	printf("unfsmnt: dirahead %d first %d\n", e, first);
}

static int
decimal(const char *s)
{
	int v = 0;
	for (; *s >= '0' && *s <= '9'; s++)
		v = v * 10 + (*s - '0');
	return v;
}

/* The decimal after prefix in s, or -1 when s does not start with it. */
static int
after(const char *s, const char *prefix)
{
	for (; *prefix; prefix++, s++)
		if (*s != *prefix)
			return -1;
	return decimal(s);
}

static int
bench_files(const char *dir, int n)
{
	static char name[64];
	if (mkdir(under(dir, "c"), 0755) < 0)
		return nfsbench_failed("unfsmnt", "mkdir");
	double t0 = nfsbench_seconds();
	for (int i = 0; i < n; i++) {
		snprintf(name, sizeof(name), "c/f%d", i);
		int fd = open(under(dir, name), O_WRONLY | O_CREAT | O_EXCL, 0644);
		if (fd < 0 || close(fd) < 0)
			return nfsbench_failed("unfsmnt", "create");
	}
	printf("unfsmnt: bench creates %u files/s\n",
	    nfsbench_per_second(n, nfsbench_seconds() - t0));
	struct stat sb;
	t0 = nfsbench_seconds();
	for (int i = 0; i < n; i++) {
		snprintf(name, sizeof(name), "c/f%d", i);
		if (stat(under(dir, name), &sb) < 0)
			return nfsbench_failed("unfsmnt", "stat");
	}
	printf("unfsmnt: bench stats %u files/s\n",
	    nfsbench_per_second(n, nfsbench_seconds() - t0));
	for (int i = 0; i < n; i++) {
		snprintf(name, sizeof(name), "c/f%d", i);
		if (unlink(under(dir, name)) < 0)
			return nfsbench_failed("unfsmnt", "unlink");
	}
	return rmdir(under(dir, "c")) < 0 ? nfsbench_failed("unfsmnt", "rmdir") : 0;
}

/* A file left for the server's side to check (the keep mode). */
static void
keep(const char *dir)
{
	int n;
	int e = write_new(under(dir, "kept"), (int)sizeof(data), 4096, &n);
	printf("unfsmnt: keep %d bytes %d\n", e, n);
}

/* A file the server's side made (the fetch mode). */
static void
fetch(const char *dir)
{
	int fd = open(under(dir, "fromserver"), O_RDONLY);
	int e = err(fd), n = 0;
	unsigned int h = 2166136261u;
	if (fd >= 0) {
		for (;;) {
			int got = read(fd, back, sizeof(back));
			if (got < 0)
				e = errno;
			if (got <= 0)
				break;
			for (int i = 0; i < got; i++)
				h = (h ^ back[i]) * 16777619u;
			n += got;
		}
		close(fd);
	}
	printf("unfsmnt: fetch %d bytes %d fnv %x\n", e, n, h);
}

static int
count_entry(const struct dirent *d, void *n)
{
	if (d->d_fileno != 0 && strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
		(*(int *)n)++;
	return 0;
}

static int
skip_entry(const struct dirent *d, void *arg)
{
	(void)d;
	(void)arg;
	return 0;
}

/* The entries of a big directory the server's side made (the count mode). */
static void
count(const char *dir)
{
	int fd = open(under(dir, "big"), O_RDONLY);
	int e = err(fd), n = 0;
	if (fd >= 0) {
		static char dbuf[4096];
		if (ulib_dir_each(fd, dbuf, sizeof(dbuf), count_entry, &n) < 0)
			e = errno;
		close(fd);
	}
	printf("unfsmnt: count %d entries %d\n", e, n);
}

/* An exclusive create, twice (the excl mode). */
static void
excl(const char *dir)
{
	int fd = open(under(dir, "excl"), O_CREAT | O_EXCL | O_WRONLY, 0640);
	int e1 = err(fd);
	if (fd >= 0) {
		if (write(fd, "abc", 3) != 3 && e1 == 0)
			e1 = errno ? errno : 5;
		close(fd);
	}
	fd = open(under(dir, "excl"), O_CREAT | O_EXCL | O_WRONLY, 0640);
	int e2 = err(fd);
	if (fd >= 0)
		close(fd);
	struct stat sb;
	int es = err(stat(under(dir, "excl"), &sb));
	printf("unfsmnt: excl %d %d mode %x size %u\n", e1, e2, es ? 0u : (unsigned)sb.st_mode,
	    es ? 0u : (unsigned)sb.st_size);
	(void)unlink(under(dir, "excl"));
}

/* The names a hostile server lies about (the hostile mode). */
static void
hostile(const char *dir)
{
	struct stat sb;
	int longfh = err(stat(under(dir, "longfh"), &sb));
	int badtype = err(stat(under(dir, "badtype"), &sb));
	int bigread = 0, badnames = 0;
	int fd = open(under(dir, "bigread"), O_RDONLY);
	if (fd < 0) {
		bigread = errno;
	} else {
		if (read(fd, back, 100) < 0)
			bigread = errno;
		close(fd);
	}
	fd = open(under(dir, "badnames"), O_RDONLY);
	if (fd < 0) {
		badnames = errno;
	} else {
		static char dbuf[4096];
		if (ulib_dir_each(fd, dbuf, sizeof(dbuf), skip_entry, 0) < 0)
			badnames = errno;
		close(fd);
	}
	printf("unfsmnt: hostile longfh %d badtype %d bigread %d badnames %d alive %d\n", longfh,
	    badtype, bigread, badnames, err(stat(dir, &sb)));
}

int
main(int argc, char **argv)
{
	if (argc < 5) {
		printf("unfsmnt: usage\n");
		return 2;
	}
	static unsigned char fh[64];
	int fhlen = 0;
	for (const char *h = argv[3]; h[0] && h[1] && fhlen < 64; h += 2)
		fh[fhlen++] = (unsigned char)(hexval(h[0]) << 4 | hexval(h[1]));
	int port = 0;
	for (const char *c = argv[2]; *c; c++)
		port = port * 10 + (*c - '0');
	struct sin4 sin = {16, 2, (unsigned short)((port >> 8) | ((port & 0xff) << 8)),
		parse_ip(argv[1]), {0}};
	static char from[96];
	size_t al = strlen(argv[1]);
	memcpy(from, argv[1], al);
	memcpy(from + al, ":/export", 9);
	struct nfs_args a = {0};
	a.version = 3;
	a.addr = &sin;
	a.addrlen = sizeof(sin);
	a.sotype = 2;	/* changed below for TCP */
	a.fh = fh;
	a.fhsize = fhlen;
	int v2 = 0, tcp = 0, io = 0, bad = 0, plus = 0, out = 0, hard = 0, intr = 0, leave = 0;
	int swapmb = 0;
	int kp = 0, fe = 0, cn = 0, ex = 0;
	int bw = 0, br = 0, bf = 0, mb = 64, nfiles = 1000;
	for (int i = 5; i < argc; i++) {
		if (strcmp(argv[i], "2") == 0)
			v2 = 1;
		else if (strcmp(argv[i], "tcp") == 0)
			tcp = 1;
		else if (strcmp(argv[i], "io") == 0)
			io = 1;
		else if (strcmp(argv[i], "hostile") == 0)
			bad = 1;
		else if (strcmp(argv[i], "plus") == 0)
			plus = 1;
		else if (strcmp(argv[i], "outage") == 0)
			out = 1;
		else if (strcmp(argv[i], "hard") == 0)
			hard = 1;
		else if (strcmp(argv[i], "intr") == 0)
			intr = 1;
		else if (strcmp(argv[i], "leave") == 0)
			leave = 1;
		else if (after(argv[i], "swap=") >= 0)
			swapmb = after(argv[i], "swap=");
		else if (strcmp(argv[i], "keep") == 0)
			kp = 1;
		else if (strcmp(argv[i], "fetch") == 0)
			fe = 1;
		else if (strcmp(argv[i], "count") == 0)
			cn = 1;
		else if (strcmp(argv[i], "excl") == 0)
			ex = 1;
		else if (strcmp(argv[i], "bwrite") == 0)
			bw = 1;
		else if (strcmp(argv[i], "bread") == 0)
			br = 1;
		else if (strcmp(argv[i], "bfiles") == 0)
			bf = 1;
		else if (after(argv[i], "mb=") >= 0)
			mb = after(argv[i], "mb=");
		else if (after(argv[i], "files=") >= 0)
			nfiles = after(argv[i], "files=");
	}
	a.flags = (v2 ? 0 : NFSMNT_NFSV3) | (hard || intr ? 0 : NFSMNT_SOFT) |
	    (intr ? NFSMNT_INT : 0) | NFSMNT_TIMEO | NFSMNT_RETRANS;
	if (tcp)
		a.sotype = 1;
	if (plus)
		a.flags |= NFSMNT_RDIRPLUS;
	a.timeo = 10;
	a.retrans = 3;
	a.hostname = from;
	struct iov iov[] = {
		{"fstype", 7}, {"nfs", 4}, {"fspath", 7}, {argv[4], strlen(argv[4]) + 1},
		{"from", 5}, {from, strlen(from) + 1}, {"nfs_args", 9}, {&a, sizeof(a)},
	};
	int r = syscall_raw(SYS_nmount, iov, 8, 0);
	printf("unfsmnt: mount %d\n", r < 0 ? errno : 0);
	if (r < 0)
		return 1;
	static unsigned char sfs[472];
	r = statfs(argv[4], sfs);
	/* The low words of f_bsize .. f_ffree; the test's figures fit them. */
	unsigned int q[7];
	for (int i = 0; i < 7; i++)
		memcpy(&q[i], sfs + 16 + 8 * i, 4);
	printf("unfsmnt: statfs %d bsize %u iosize %u blocks %u bfree %u bavail %u files %u "
	    "ffree %u type %s from %s\n", r < 0 ? errno : 0, q[0], q[1], q[2], q[3], q[4], q[5],
	    q[6], (const char *)sfs + 280, (const char *)sfs + 296);
	if (io) {
		files(argv[4]);
		direct(argv[4]);
		dirahead(argv[4]);
	}
	if (kp)
		keep(argv[4]);
	if (fe)
		fetch(argv[4]);
	if (cn)
		count(argv[4]);
	if (ex)
		excl(argv[4]);
	if (out)
		outage(argv[4], hard || intr, intr, leave);
	if (bad)
		hostile(argv[4]);
	if (swapmb > 0)
		swap_file(argv[4], swapmb, leave);
	if (bw)
		(void)nfsbench_write("unfsmnt", argv[4], mb);
	if (br)
		(void)nfsbench_read("unfsmnt", argv[4]);
	if (bf)
		(void)bench_files(argv[4], nfiles);
	r = syscall_raw(SYS_unmount, argv[4], 0);
	printf("unfsmnt: unmount %d\n", r < 0 ? errno : 0);
	return 0;
}
