/*
 * ATA disk speed, by the guest's clock, on the raw disk named by the first
 * argument: 16 MiB written and then read sequentially in 64 KiB requests
 * from 1 MiB on, and 2,000 reads of 4 KiB at pseudo-random 4 KiB-aligned
 * offsets within the first 64 MiB. The disk device is not cached, as
 * direct I/O is not. Prints one "bench:" line per figure; the data read
 * back, checked after the timed reads, must be what was written.
 */
#include "ulib.h"

enum { CHUNK = 65536, TOTAL = 16 << 20, START = 1 << 20, SPAN = 64 << 20, RANDOM = 2000 };

static unsigned char buf[CHUNK], back[CHUNK];

int
main(int argc, char **argv)
{
	if (argc < 2)
		return 1;
	int fd = open(argv[1], O_RDWR);
	if (fd < 0)
		return 2;
	for (int i = 0; i < CHUNK; i++)
		buf[i] = (unsigned char)(i * 7 + 3);
	if (lseek(fd, START, 0) != START)
		return 3;
	long long t0 = ulib_now_us();
	for (int done = 0; done < TOTAL; done += CHUNK)
		if (write(fd, buf, CHUNK) != CHUNK)
			return 4;
	long long t1 = ulib_now_us();
	if (lseek(fd, START, 0) != START)
		return 3;
	long long t2 = ulib_now_us();
	for (int done = 0; done < TOTAL; done += CHUNK)
		if (read(fd, back, CHUNK) != CHUNK)
			return 5;
	long long t3 = ulib_now_us();
	/* Checked apart from the timed reads, which compare nothing. */
	if (lseek(fd, START, 0) != START)
		return 3;
	for (int done = 0; done < TOTAL; done += CHUNK)
		if (read(fd, back, CHUNK) != CHUNK || memcmp(buf, back, CHUNK) != 0)
			return 6;
	unsigned int x = 12345;
	long long t4 = ulib_now_us();
	for (int i = 0; i < RANDOM; i++) {
		x = x * 1103515245u + 12345u;
		long long off = (long long)((x >> 8) % (SPAN / 4096)) * 4096;
		if (lseek(fd, off, 0) != off || read(fd, back, 4096) != 4096)
			return 7;
	}
	long long t5 = ulib_now_us();
	close(fd);
	printf("bench: ata_seqwrite %d KB/s\n", (int)((long long)TOTAL / 1024 * 1000000 / (t1 - t0 + 1)));
	printf("bench: ata_seqread %d KB/s\n", (int)((long long)TOTAL / 1024 * 1000000 / (t3 - t2 + 1)));
	printf("bench: ata_randread %d reads/s\n", (int)((long long)RANDOM * 1000000 / (t5 - t4 + 1)));
	return 0;
}
