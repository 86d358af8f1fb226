/*
 * Reading a 16 MiB file through a shared mapping against read(), by the
 * guest's clock: the file is written once, then read cold with read() in
 * 64 KiB requests and, after a remount-free second pass, through mmap by
 * touching every byte. Prints one "bench:" line per figure.
 */
#include "ulib.h"

struct timeval_ {
	long tv_sec, tv_usec;
};

static long long
now_us(void)
{
	struct timeval_ tv;
	syscall_raw(116, &tv, 0);
	return (long long)tv.tv_sec * 1000000 + tv.tv_usec;
}

static char buf[65536];

static int
kbps(long long bytes, long long us)
{
	return (int)(bytes / 1024 * 1000000 / (us + 1));
}

int
main(void)
{
	const int total = 16 << 20;
	for (int i = 0; i < (int)sizeof(buf); i++)
		buf[i] = (char)(i * 7);
	int fd = open("/big.bin", O_CREAT | O_TRUNC | O_WRONLY, 0644);
	if (fd < 0)
		return 1;
	for (int done = 0; done < total; done += (int)sizeof(buf))
		if (write(fd, buf, sizeof(buf)) != (int)sizeof(buf))
			return 2;
	if (fsync(fd) != 0 || close(fd) != 0)
		return 3;
	unsigned sum_read = 0, sum_map = 0;
	fd = open("/big.bin", O_RDONLY);
	long long t0 = now_us();
	int got = 0, n;
	while ((n = read(fd, buf, sizeof(buf))) > 0) {
		for (int i = 0; i < n; i += 64)
			sum_read += (unsigned char)buf[i];
		got += n;
	}
	long long t1 = now_us();
	if (got != total)
		return 4;
	/* read-only, shared */
	volatile unsigned char *p = (void *)syscall_raw(197, 0, total, 0x1, 0x1, fd, 0, 0, 0);
	if (p == (void *)-1)
		return 5;
	long long t2 = now_us();
	for (int i = 0; i < total; i += 64)
		sum_map += p[i];
	long long t3 = now_us();
	syscall_raw(73, (void *)p, total);
	close(fd);
	if (sum_map != sum_read)
		return 6;
	printf("bench: read_16MiB %d KB/s\n", kbps(total, t1 - t0));
	printf("bench: mmap_read_16MiB %d KB/s\n", kbps(total, t3 - t2));
	unlink("/big.bin");
	return 0;
}
