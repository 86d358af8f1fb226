/*
 * A file mapped shared by a parent and its child, on a read-write UFS
 * root.
 *
 * "ummapfile share": writes /shared (three pages and a bit, so the last
 * page is partial) with write() and fsyncs it, maps it shared, forks; the
 * child stores through its mapping, then msyncs with MS_SYNC and exits.
 * The parent must see the stores through its own mapping and through
 * read(); a write() by the parent must be seen through the mapping. The
 * parent then changes a byte through the mapping, msyncs again and checks
 * read() once more: one store reaches the file by fsync alone, another by
 * an msync of its page alone. Nothing is synced or unmounted after that.
 *
 * "ummapfile check" (the volume mounted afresh from the image the first
 * boot left): reads /shared and finds every byte the mappings wrote.
 *
 * "ummapfile bench": a 16 MiB file read by read() in 64 KiB requests and
 * through a shared mapping, word by word, after one warming read; prints
 * a "bench:" line per figure, by the guest's clock.
 */
#include "ulib.h"

#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define MAP_SHARED 0x1
#define MS_SYNC 0x0
#define PAGE 4096
#define SIZE (3 * PAGE + 1000)

#define EXPECT_NAME "ummapfile"
#include "uexpect.h"

static void *
mmap(void *addr, size_t len, int prot, int flags, int fd)
{
	return (void *)syscall_raw(197, addr, len, prot, flags, fd, 0, 0, 0);
}

static int munmap(void *a, size_t len) { return syscall_raw(73, a, len); }
static int msync(void *a, size_t len, int flags) { return syscall_raw(65, a, len, flags); }

static unsigned char
pat(long off)
{
	return (unsigned char)(off * 13 + off / 4096 + 3);
}

/* What the file holds at the end, byte by byte. */
static unsigned char
final(long off)
{
	if (off == 3 * PAGE + 10)
		return 0x11;		/* the parent's store, msynced */
	if (off == 20)
		return 0x22;		/* the parent's store, fsynced */
	if (off >= 100 && off < 110)
		return 0xc1;		/* the child's stores, msynced */
	if (off == PAGE + 5)
		return 0xc2;
	if (off == 3 * PAGE + 999)
		return 0xc3;		/* the partial last page */
	if (off >= 2 * PAGE && off < 2 * PAGE + 4)
		return 0x77;		/* the parent's write() */
	return pat(off);
}

static unsigned char buf[SIZE];

/* The first offset where p differs from the file's first (0) or last (1)
 * contents, printed, or -1. */
static int
first_difference(volatile unsigned char *p, int last)
{
	for (long i = 0; i < SIZE; i++) {
		unsigned char want = last ? final(i) : pat(i);
		if (p[i] != want) {
			printf("ummapfile: byte %d is %x, not %x\n", (int)i, p[i], want);
			return (int)i;
		}
	}
	return -1;
}

static int
read_all(int fd)
{
	if (lseek(fd, 0, SEEK_SET) != 0)
		return -1;
	long got = 0;
	while (got < SIZE) {
		long n = read(fd, buf + got, SIZE - got);
		if (n <= 0)
			return -1;
		got += n;
	}
	return 0;
}

static int
share(void)
{
	int fd = open("/shared", O_RDWR | O_CREAT | O_TRUNC, 0644);
	check("create", fd >= 0);
	if (fd < 0)
		return 1;
	for (long i = 0; i < SIZE; i++)
		buf[i] = pat(i);
	check("write", write(fd, buf, SIZE) == SIZE);
	check("fsync", fsync(fd) == 0);
	volatile unsigned char *p = mmap(0, SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd);
	check("map shared", p != (void *)-1);
	if (p == (void *)-1)
		return 1;
	int differ = first_difference(p, 0);
	check("mapping shows the file", differ < 0);
	pid_t pid = fork();
	if (pid == 0) {
		for (int i = 100; i < 110; i++)
			p[i] = 0xc1;
		p[PAGE + 5] = 0xc2;
		p[3 * PAGE + 999] = 0xc3;
		_exit(msync((void *)p, SIZE, MS_SYNC) == 0 ? 0 : 1);
	}
	int status = -1;
	check("child", pid > 0 && waitpid(pid, &status, 0) == pid && status == 0);
	check("parent's mapping sees the child's stores", p[100] == 0xc1 && p[109] == 0xc1 &&
	    p[PAGE + 5] == 0xc2 && p[3 * PAGE + 999] == 0xc3 && p[110] == pat(110));
	check("read sees the child's stores", read_all(fd) == 0 && buf[100] == 0xc1 &&
	    buf[109] == 0xc1 && buf[PAGE + 5] == 0xc2 && buf[3 * PAGE + 999] == 0xc3 &&
	    buf[99] == pat(99));
	unsigned char w[4] = {0x77, 0x77, 0x77, 0x77};
	check("write at page 2", lseek(fd, 2 * PAGE, SEEK_SET) == 2 * PAGE &&
	    write(fd, w, 4) == 4);
	check("mapping sees the write", p[2 * PAGE] == 0x77 && p[2 * PAGE + 3] == 0x77 &&
	    p[2 * PAGE + 4] == pat(2 * PAGE + 4));
	check("fsync after write", fsync(fd) == 0);
	p[20] = 0x22;
	check("fsync of a page written through the mapping", fsync(fd) == 0);
	p[3 * PAGE + 10] = 0x11;
	check("msync", msync((void *)(p + 3 * PAGE), 1000, MS_SYNC) == 0);
	check("read after msync", read_all(fd) == 0 && first_difference(buf, 1) < 0);
	check("unmap", munmap((void *)p, SIZE) == 0);
	close(fd);
	return 0;
}

static int
check_volume(void)
{
	int fd = open("/shared", O_RDONLY);
	check("open on the fresh mount", fd >= 0);
	if (fd < 0)
		return 1;
	int bad = -1;
	if (read_all(fd) == 0) {
		bad = 0;
		for (long i = 0; i < SIZE; i++)
			if (buf[i] != final(i)) {
				if (bad == 0)
					printf("ummapfile: first bad byte at %d: %x\n", (int)i, buf[i]);
				bad++;
			}
	}
	printf("ummapfile: bytes differing %d\n", bad);
	check("the volume holds what the mappings wrote", bad == 0);
	close(fd);
	return 0;
}

static unsigned int chunk[16384];

static int
bench(void)
{
	const int total = 16 << 20;
	for (int i = 0; i < 16384; i++)
		chunk[i] = (unsigned int)i * 2654435761u;
	int fd = open("/big.bin", O_CREAT | O_TRUNC | O_RDWR, 0644);
	check("bench file", fd >= 0);
	if (fd < 0)
		return 1;
	unsigned int want = 0;
	for (int done = 0; done < total; done += (int)sizeof(chunk)) {
		if (write(fd, chunk, sizeof(chunk)) != (int)sizeof(chunk)) {
			check("bench write", 0);
			return 1;
		}
		for (int i = 0; i < 16384; i++)
			want += chunk[i];
	}
	check("bench fsync", fsync(fd) == 0);
	unsigned int sums[3] = {0, 0, 0};
	long long t[4];
	for (int pass = 0; pass < 2; pass++) {
		t[pass] = ulib_now_us();
		lseek(fd, 0, SEEK_SET);
		int n, got = 0;
		while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
			for (int i = 0; i < n / 4; i++)
				sums[pass] += chunk[i];
			got += n;
		}
		if (got != total)
			sums[pass] = 0;
	}
	t[2] = ulib_now_us();
	volatile unsigned int *p = mmap(0, total, PROT_READ, MAP_SHARED, fd);
	check("bench map", p != (void *)-1);
	if (p == (void *)-1)
		return 1;
	for (int i = 0; i < total / 4; i++)
		sums[2] += p[i];
	t[3] = ulib_now_us();
	munmap((void *)p, total);
	close(fd);
	unlink("/big.bin");
	check("bench sums", sums[0] == want && sums[1] == want && sums[2] == want);
	int rd = (int)((long long)total / 1024 * 1000000 / (t[2] - t[1] + 1));
	int mm = (int)((long long)total / 1024 * 1000000 / (t[3] - t[2] + 1));
	printf("bench: read_16MiB %d KB/s\n", rd);
	printf("bench: mmap_read_16MiB %d KB/s\n", mm);
	printf("bench: mmap_to_read_ratio %d.%d%d\n", mm / rd, mm * 10 / rd % 10,
	    mm * 100 / rd % 10);
	return 0;
}

int
main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "share") == 0)
		share();
	else if (argc == 2 && strcmp(argv[1], "check") == 0)
		check_volume();
	else if (argc == 2 && strcmp(argv[1], "bench") == 0)
		bench();
	else
		check("arguments", 0);
	printf("ummapfile: done, %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
