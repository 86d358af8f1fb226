/* The Linux side of the ATA benchmark: the requests of our user program
 * uatabench (16 MiB written and read sequentially in 64 KiB requests from
 * 1 MiB on, then 2,000 reads of 4 KiB at the same pseudo-random offsets in
 * the first 64 MiB) on the raw disk argv[1], opened for direct I/O as dd's
 * iflag=direct and oflag=direct do, timed by the guest's monotonic clock
 * and printed in the form uatabench prints; the data is checked after the
 * timed reads, as there. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { CHUNK = 65536, TOTAL = 16 << 20, START = 1 << 20, SPAN = 64 << 20, RANDOM = 2000 };

static long long
now_us(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

int
main(int argc, char **argv)
{
	unsigned char *buf, *back;
	if (argc < 2 || posix_memalign((void **)&buf, 4096, CHUNK) != 0 ||
	    posix_memalign((void **)&back, 4096, CHUNK) != 0)
		return 1;
	int fd = open(argv[1], O_RDWR | O_DIRECT);
	if (fd < 0)
		return 2;
	for (int i = 0; i < CHUNK; i++)
		buf[i] = (unsigned char)(i * 7 + 3);
	if (lseek(fd, START, SEEK_SET) != START)
		return 3;
	long long t0 = now_us();
	for (int done = 0; done < TOTAL; done += CHUNK)
		if (write(fd, buf, CHUNK) != CHUNK)
			return 4;
	long long t1 = now_us();
	if (lseek(fd, START, SEEK_SET) != START)
		return 3;
	long long t2 = now_us();
	for (int done = 0; done < TOTAL; done += CHUNK)
		if (read(fd, back, CHUNK) != CHUNK)
			return 5;
	long long t3 = now_us();
	/* Checked apart from the timed reads, which compare nothing. */
	if (lseek(fd, START, SEEK_SET) != START)
		return 3;
	for (int done = 0; done < TOTAL; done += CHUNK)
		if (read(fd, back, CHUNK) != CHUNK || memcmp(buf, back, CHUNK) != 0)
			return 6;
	unsigned int x = 12345;
	long long t4 = now_us();
	for (int i = 0; i < RANDOM; i++) {
		x = x * 1103515245u + 12345u;
		long long off = (long long)((x >> 8) % (SPAN / 4096)) * 4096;
		if (lseek(fd, off, SEEK_SET) != off || read(fd, back, 4096) != 4096)
			return 7;
	}
	long long t5 = now_us();
	close(fd);
	printf("bench: ata_seqwrite %d KB/s\n", (int)((long long)TOTAL / 1024 * 1000000 / (t1 - t0 + 1)));
	printf("bench: ata_seqread %d KB/s\n", (int)((long long)TOTAL / 1024 * 1000000 / (t3 - t2 + 1)));
	printf("bench: ata_randread %d reads/s\n", (int)((long long)RANDOM * 1000000 / (t5 - t4 + 1)));
	return 0;
}
