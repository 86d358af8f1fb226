/*
 * UFS speed on the memory disk, by the guest's clock: a 16 MiB file
 * written and read sequentially in 64 KiB requests, and 1,000 files
 * created and removed. Prints one "bench:" line per figure.
 */
#include "ulib.h"

struct timeval_ {
	long tv_sec, tv_usec;
};

/* Microseconds in 64 bits; the cast comes before the multiplication, which would overflow a 32-bit
   long. */
static long long
now_us(void)
{
	struct timeval_ tv;
	syscall_raw(116, &tv, 0);
	return (long long)tv.tv_sec * 1000000 + tv.tv_usec;
}

static char buf[65536];

int
main(void)
{
	const int total = 16 << 20;
	for (int i = 0; i < (int)sizeof(buf); i++)
		buf[i] = (char)(i * 7);
	int fd = open("/big.bin", O_CREAT | O_TRUNC | O_WRONLY, 0644);
	if (fd < 0)
		return 1;
	long long t0 = now_us();
	/* 256 requests; the total is a multiple of the buffer size, so the loop ends exactly on it. */
	for (int done = 0; done < total; done += (int)sizeof(buf))
		if (write(fd, buf, sizeof(buf)) != (int)sizeof(buf))
			return 2;
	/* Flushing falls inside the timed span, so the write figure includes it. */
	if (fsync(fd) != 0 || close(fd) != 0)
		return 3;
	long long t1 = now_us();
	fd = open("/big.bin", O_RDONLY);
	int got = 0, n;
	/* A read error ends the loop like end of file and shows up as a short total below. */
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		got += n;
	close(fd);
	long long t2 = now_us();
	if (got != total)
		return 4;
	/* The added 1 keeps the divisor nonzero: 999999 us gives 16384 KB/s. */
	printf("bench: ufs_write_16MiB %d KB/s\n",
	    (int)((long long)total / 1024 * 1000000 / (t1 - t0 + 1)));
	printf("bench: ufs_read_16MiB %d KB/s\n",
	    (int)((long long)total / 1024 * 1000000 / (t2 - t1 + 1)));
	unlink("/big.bin");

	char name[16];
	/* Eight bytes include the terminating NUL; the loops rewrite only the digits, so 427 becomes
	   "/f/0427". */
	memcpy(name, "/f/0000", 8);
	if (mkdir("/f", 0755) != 0)
		return 5;
	long long t3 = now_us();
	for (int i = 0; i < 1000; i++) {
		name[3] = (char)('0' + i / 1000);
		name[4] = (char)('0' + i / 100 % 10);
		name[5] = (char)('0' + i / 10 % 10);
		name[6] = (char)('0' + i % 10);
		/* O_EXCL makes an existing name fail, so every pass creates a file. */
		fd = open(name, O_CREAT | O_EXCL | O_WRONLY, 0644);
		if (fd < 0 || close(fd) != 0)
			return 6;
	}
	for (int i = 0; i < 1000; i++) {
		name[3] = (char)('0' + i / 1000);
		name[4] = (char)('0' + i / 100 % 10);
		name[5] = (char)('0' + i / 10 % 10);
		name[6] = (char)('0' + i % 10);
		if (unlink(name) != 0)
			return 7;
	}
	long long t4 = now_us();
	rmdir("/f");
	/* The span covers both loops, so one file means a create, a close and an unlink. */
	printf("bench: ufs_create_remove_1000 %d files/s\n",
	    (int)(1000LL * 1000000 / (t4 - t3 + 1)));
	return 0;
}
