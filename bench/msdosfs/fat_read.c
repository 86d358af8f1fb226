/* The Linux side of the disk file-system read benchmarks: reads a file
 * sequentially in 64 KiB requests and prints the rate by the guest's
 * monotonic clock, in the form our kernel's self-test prints, under the
 * file system's name (argument 2; "msdosfs" by default). */
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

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
	struct timespec t0, t1;
	clock_gettime(CLOCK_MONOTONIC, &t0);
	long long total = 0;
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		total += n;
	clock_gettime(CLOCK_MONOTONIC, &t1);
	close(fd);
	long long us = (t1.tv_sec - t0.tv_sec) * 1000000LL + (t1.tv_nsec - t0.tv_nsec) / 1000;
	if (us <= 0)
		us = 1;
	printf("bench: %s_seqread %lld KB/s (%lld bytes)\n", argc > 2 ? argv[2] : "msdosfs",
	    total * 1000000LL / 1024 / us, total);
	return n < 0;
}
