/* The disk file-system read benchmarks' reader: reads a file sequentially
 * in 64 KiB requests and prints the rate by the guest's monotonic clock
 * under the file system's name (argument 2; "msdosfs" by default). The
 * same source builds against the Linux C library for the comparator guest
 * and against our own user runtime, so both sides read through read(2)
 * with the same requests. Afterwards, untimed, it reads the file again
 * and prints its CRC-32, which the script checks against the file's. */
#include "../guest/bench_ulib.h"
#if __has_include("ulib.h")
#define perror(s) printf("%s: cannot open\n", (s))
#else
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#endif
#include "../guest/bench_prof.h"

/* CRC-32 of IEEE 802.3 (reflected, polynomial 0xedb88320), by table. */
static unsigned crc_table[256];

static void
crc32_init(void)
{
	for (unsigned i = 0; i < 256; i++) {
		unsigned c = i;
		for (int k = 0; k < 8; k++)
			c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
		crc_table[i] = c;
	}
}

static unsigned
crc32_update(unsigned crc, const unsigned char *p, int n)
{
	for (int i = 0; i < n; i++)
		crc = crc_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
	return crc;
}

int
main(int argc, char **argv)
{
	static char buf[65536];
	if (argc < 2)
		return 2;
	int fd = open(argv[1], O_RDONLY);
	if (fd < 0) {
		perror(argv[1]);
		return 1;
	}
	/* Argument 3 "profile": the kernel's profiler over the timed pass. */
	int profile = argc > 3 && strcmp(argv[3], "profile") == 0;
	if (profile)
		profile_start();
	struct timespec t0, t1;
	clock_gettime(CLOCK_MONOTONIC, &t0);
	long long total = 0;
	int n;
	while ((n = (int)read(fd, buf, sizeof(buf))) > 0)
		total += n;
	clock_gettime(CLOCK_MONOTONIC, &t1);
	if (profile)
		profile_dump();
	int failed = n < 0;
	crc32_init();
	unsigned crc = 0xffffffffu;
	if (lseek(fd, 0, SEEK_SET) != 0)
		failed = 1;
	while ((n = (int)read(fd, buf, sizeof(buf))) > 0)
		crc = crc32_update(crc, (const unsigned char *)buf, n);
	failed |= n < 0;
	close(fd);
	long long us = (t1.tv_sec - t0.tv_sec) * 1000000LL + (t1.tv_nsec - t0.tv_nsec) / 1000;
	if (us <= 0)
		us = 1;
	/* Both figures fit 32 bits: our runtime's printf has no long long. */
	printf("bench: %s_seqread %u KB/s (%u bytes)\n", argc > 2 ? argv[2] : "msdosfs",
	    (unsigned)(total * 1000000LL / 1024 / us), (unsigned)total);
	printf("check: %s_seqread crc32 %x\n", argc > 2 ? argv[2] : "msdosfs", ~crc);
	return failed;
}
