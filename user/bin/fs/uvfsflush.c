/* Write-back and vnode recycling, from user mode.
 *
 * "uvfsflush write": shortens the syncer's delays, writes a 1 MiB file and
 * 300 small ones without any fsync, and waits until the syncer has written
 * every dirty buffer back by itself (the mount's syncer vnode first fires
 * 16 seconds after the mount).
 *
 * "uvfsflush check" (after the volume was taken out of the machine and
 * mounted afresh): reads every file back, then lowers kern.maxvnodes far
 * below the number of files and touches each of them, so that vnlru must
 * recycle vnodes for the allocations to go on.
 */
#include "ulib.h"

#define SYS_sysctl 202
#define SYS_nanosleep 240
#define NSMALL 300
#define BIGSIZE (1024 * 1024)

static int failures;

struct tspec {
	long sec, nsec;
};

static void
nap(int sec)
{
	struct tspec ts = {sec, 0};
	syscall_raw(SYS_nanosleep, &ts, 0);
}

static int
name_to_oid(const char *name, int *oid)
{
	int q[2] = {0, 3};
	size_t len = 8 * sizeof(int);
	if (syscall_raw(SYS_sysctl, q, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	return (int)(len / sizeof(int));
}

static long
sysctl_long(const char *name, const long *newval)
{
	int oid[8];
	int n = name_to_oid(name, oid);
	long v = -1;
	size_t len = sizeof(v);
	if (n < 0 || syscall_raw(SYS_sysctl, oid, n, &v, &len, newval,
	    newval ? sizeof(*newval) : 0) != 0) {
		printf("uvfsflush: sysctl %s FAILED errno %d\n", name, errno);
		failures++;
		return -1;
	}
	return v;
}

static unsigned char
pat(int seed, long off)
{
	return (unsigned char)(off * 13 + seed * 101 + (off >> 12));
}

static char chunk[65536];

static int
write_file(const char *path, int seed, long size)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return -1;
	for (long off = 0; off < size;) {
		long n = size - off < (long)sizeof(chunk) ? size - off : (long)sizeof(chunk);
		for (long i = 0; i < n; i++)
			chunk[i] = (char)pat(seed, off + i);
		if (write(fd, chunk, (size_t)n) != n) {
			close(fd);
			return -1;
		}
		off += n;
	}
	return close(fd);
}

static int
check_file(const char *path, int seed, long size)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	long off = 0;
	for (;;) {
		int n = read(fd, chunk, sizeof(chunk));
		if (n < 0) {
			close(fd);
			return -2;
		}
		if (n == 0)
			break;
		for (int i = 0; i < n; i++)
			if ((unsigned char)chunk[i] != pat(seed, off + i)) {
				close(fd);
				return -3;
			}
		off += n;
	}
	close(fd);
	return off == size ? 0 : -4;
}

static void
small_name(char *buf, int i)
{
	memcpy(buf, "/many/f000", 11);
	buf[7] = (char)('0' + i / 100);
	buf[8] = (char)('0' + i / 10 % 10);
	buf[9] = (char)('0' + i % 10);
}

static void
do_write(void)
{
	long two = 2;
	sysctl_long("kern.filedelay", &two);
	sysctl_long("kern.dirdelay", &two);
	sysctl_long("kern.metadelay", &two);
	if (mkdir("/flush", 0755) != 0 || mkdir("/many", 0755) != 0) {
		printf("uvfsflush: mkdir FAILED errno %d\n", errno);
		failures++;
		return;
	}
	if (write_file("/flush/big.bin", 1, BIGSIZE) != 0) {
		printf("uvfsflush: big write FAILED errno %d\n", errno);
		failures++;
	}
	char name[16];
	for (int i = 0; i < NSMALL; i++) {
		small_name(name, i);
		if (write_file(name, 10 + i, 100 + i) != 0) {
			printf("uvfsflush: small write %d FAILED errno %d\n", i, errno);
			failures++;
			return;
		}
	}
	long dirty = sysctl_long("vfs.numdirtybuffers", 0);
	printf("uvfsflush: written, dirty buffers %s\n", dirty > 0 ? "some" : "none");
	/* The syncer alone must write it all back: no fsync, no sync. */
	int waited = 0;
	for (; waited < 120; waited++) {
		long d = sysctl_long("vfs.numdirtybuffers", 0);
		long w = sysctl_long("vfs.worklist_len", 0);
		if (waited >= 24 && d == 0 && w == 0)
			break;
		nap(1);
	}
	printf("uvfsflush: flushed by the syncer %s\n", waited < 120 ? "ok" : "FAILED");
	if (waited >= 120)
		failures++;
}

/* vm.vtop: physical addresses of two pages of our own, and EINVAL for a
 * range that is not ours. */
static void
check_vtop(void)
{
	static char page_buf[3 * 4096];
	page_buf[100] = 1;
	page_buf[4096 + 100] = 1;
	unsigned int va = (unsigned int)(page_buf + 100);
	unsigned int pa[2] = {0, 0};
	size_t len = sizeof(pa);
	int oid[8];
	int n = name_to_oid("vm.vtop", oid);
	int r = n < 0 ? -1 : syscall_raw(SYS_sysctl, oid, n, pa, &len, &va, sizeof(va));
	int good = r == 0 && pa[0] != 0 && pa[1] != 0 && (pa[0] & 4095) == (va & 4095) &&
	    (pa[1] & 4095) == (va & 4095);
	unsigned int bad_va = 0xbff00000u;
	len = sizeof(pa);
	int r2 = syscall_raw(SYS_sysctl, oid, n, pa, &len, &bad_va, sizeof(bad_va));
	int refused = r2 != 0 && errno == 22;
	printf("uvfsflush: vtop %s, foreign range %s\n", good ? "ok" : "FAILED",
	    refused ? "refused" : "NOT REFUSED");
	if (!good || !refused)
		failures++;
}

static void
do_check(void)
{
	check_vtop();
	int r = check_file("/flush/big.bin", 1, BIGSIZE);
	printf("uvfsflush: big file %s (%d)\n", r == 0 ? "ok" : "FAILED", r);
	if (r != 0)
		failures++;
	char name[16];
	int bad = 0;
	for (int i = 0; i < NSMALL; i++) {
		small_name(name, i);
		if (check_file(name, 10 + i, 100 + i) != 0)
			bad++;
	}
	printf("uvfsflush: small files %s (%d bad)\n", bad == 0 ? "ok" : "FAILED", bad);
	if (bad)
		failures++;
	/* Far fewer vnodes allowed than files touched. */
	long maxv = 120, minv = 30;
	long before = sysctl_long("kern.maxvnodes", &maxv);
	sysctl_long("kern.minvnodes", &minv);
	long nowhere = sysctl_long("debug.vnlru_nowhere", 0);
	long start = sysctl_long("vfs.numvnodes", 0);
	struct stat sb;
	for (int pass = 0; pass < 2; pass++)
		for (int i = 0; i < NSMALL; i++) {
			small_name(name, i);
			if (stat(name, &sb) != 0 || sb.st_size != 100 + i)
				bad++;
		}
	nap(2);
	long after = sysctl_long("vfs.numvnodes", 0);
	/* Every file had its vnode when the limit fell; vnlru must bring the
	 * population down to 9/10 of the limit while lookups go on. */
	int above = start > maxv;
	int trimmed = after <= maxv * 9 / 10 + 5;
	printf("uvfsflush: vnodes %s the limit, %s by vnlru, stat of %d files %s\n",
	    above ? "above" : "NOT ABOVE", trimmed ? "trimmed" : "NOT TRIMMED", 2 * NSMALL,
	    bad == 0 ? "ok" : "FAILED");
	printf("uvfsflush: maxvnodes was %d, set %d, at start %d, after %d, fruitless rounds %d\n",
	    (int)before, (int)maxv, (int)start, (int)after,
	    (int)(sysctl_long("debug.vnlru_nowhere", 0) - nowhere));
	if (!above || !trimmed || bad)
		failures++;
	sysctl_long("kern.maxvnodes", &before);
}

int
main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "check") == 0)
		do_check();
	else
		do_write();
	printf("uvfsflush: done, %d failed\n", failures);
	return failures ? 1 : 0;
}
