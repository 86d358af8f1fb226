/*
 * UFS speed on the memory disk, by the guest's clock: a 16 MiB file
 * written and read sequentially in 64 KiB requests, and 1,000 files
 * created and removed. Prints one "bench:" line per figure. When the
 * volume holds /ufsbench.kprof, each of the three phases runs under the
 * kernel profiler and its profile is printed after the phase, as ukprof
 * prints it, so that a benchmark can tell the phases apart.
 */
#include "ukprof.h"

static char buf[65536];
static unsigned short kcounts[1 << 21];
static int profiling;

static void
phase_start(void)
{
	if (profiling)
		printf("ukprof: on %d\n", kprof_start());
}

static void
phase_end(void)
{
	if (profiling)
		(void)kprof_dump(kcounts, sizeof(kcounts));
}

static void
set_name(char *name, int i)
{
	name[3] = (char)('0' + i / 1000);
	name[4] = (char)('0' + i / 100 % 10);
	name[5] = (char)('0' + i / 10 % 10);
	name[6] = (char)('0' + i % 10);
}

int
main(void)
{
	const int total = 16 << 20;
	int fd = open("/ufsbench.kprof", O_RDONLY);
	if (fd >= 0) {
		profiling = 1;
		close(fd);
	}
	for (int i = 0; i < (int)sizeof(buf); i++)
		buf[i] = (char)(i * 7);
	fd = open("/big.bin", O_CREAT | O_TRUNC | O_WRONLY, 0644);
	if (fd < 0)
		return 1;
	phase_start();
	long long t0 = ulib_now_us();
	for (int done = 0; done < total; done += (int)sizeof(buf))
		if (write(fd, buf, sizeof(buf)) != (int)sizeof(buf))
			return 2;
	if (fsync(fd) != 0 || close(fd) != 0)
		return 3;
	long long t1 = ulib_now_us();
	phase_end();
	phase_start();
	long long t2 = ulib_now_us();
	fd = open("/big.bin", O_RDONLY);
	int got = 0, n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		got += n;
	close(fd);
	long long t3 = ulib_now_us();
	phase_end();
	if (got != total)
		return 4;
	printf("bench: ufs_write_16MiB %d KB/s\n",
	    (int)((long long)total / 1024 * 1000000 / (t1 - t0 + 1)));
	printf("bench: ufs_read_16MiB %d KB/s\n",
	    (int)((long long)total / 1024 * 1000000 / (t3 - t2 + 1)));
	unlink("/big.bin");

	char name[16];
	memcpy(name, "/f/0000", 8);
	if (mkdir("/f", 0755) != 0)
		return 5;
	phase_start();
	long long t4 = ulib_now_us();
	for (int i = 0; i < 1000; i++) {
		set_name(name, i);
		fd = open(name, O_CREAT | O_EXCL | O_WRONLY, 0644);
		if (fd < 0 || close(fd) != 0)
			return 6;
	}
	for (int i = 0; i < 1000; i++) {
		set_name(name, i);
		if (unlink(name) != 0)
			return 7;
	}
	long long t5 = ulib_now_us();
	phase_end();
	rmdir("/f");
	printf("bench: ufs_create_remove_1000 %d files/s\n",
	    (int)(1000LL * 1000000 / (t5 - t4 + 1)));
	return 0;
}
