/* The Linux guest client's share of the NFS server benchmark, on the
 * mounted export given, timed by the guest's monotonic clock:
 *   write DIR MB    DIR/big written from the start in 1 MiB writes, then
 *                   fsync'd (the server has it on its disk when it ends)
 *   read DIR        DIR/big read back whole in 1 MiB reads
 *   creates DIR N   N empty files made in DIR/c (each opened with O_EXCL
 *                   and closed), then each stat'ed, then removed untimed
 * Each prints "nfsbench: FIGURE VALUE UNIT" (seq_write and seq_read in
 * KB/s, creates and stats in files/s); a failed
 * step prints "nfsbench: FAILED what errno" and exits 1. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define CHUNK (1 << 20)

static char buf[CHUNK];

static double
now(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int
fail(const char *what)
{
	printf("nfsbench: FAILED %s %d\n", what, errno);
	return 1;
}

static int
do_write(const char *dir, long mb)
{
	char path[512];
	snprintf(path, sizeof(path), "%s/big", dir);
	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = (char)(i * 7 + 3);
	double t0 = now();
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return fail("open");
	for (long i = 0; i < mb; i++)
		if (write(fd, buf, CHUNK) != CHUNK)
			return fail("write");
	if (fsync(fd) != 0 || close(fd) != 0)
		return fail("fsync");
	double t = now() - t0;
	printf("nfsbench: seq_write %.0f KB/s\n", mb * 1024.0 / t);
	return 0;
}

static int
do_read(const char *dir)
{
	char path[512];
	snprintf(path, sizeof(path), "%s/big", dir);
	double t0 = now();
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return fail("open");
	long long total = 0;
	ssize_t n;
	while ((n = read(fd, buf, CHUNK)) > 0)
		total += n;
	if (n < 0 || close(fd) != 0)
		return fail("read");
	double t = now() - t0;
	printf("nfsbench: seq_read %.0f KB/s\n", total / 1024.0 / t);
	return 0;
}

static int
do_creates(const char *dir, long n)
{
	char path[512];
	snprintf(path, sizeof(path), "%s/c", dir);
	if (mkdir(path, 0755) != 0 && errno != EEXIST)
		return fail("mkdir");
	double t0 = now();
	for (long i = 0; i < n; i++) {
		snprintf(path, sizeof(path), "%s/c/f%ld", dir, i);
		int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
		if (fd < 0 || close(fd) != 0)
			return fail("create");
	}
	double t = now() - t0;
	printf("nfsbench: creates %.0f files/s\n", n / t);
	struct stat sb;
	t0 = now();
	for (long i = 0; i < n; i++) {
		snprintf(path, sizeof(path), "%s/c/f%ld", dir, i);
		if (stat(path, &sb) != 0)
			return fail("stat");
	}
	printf("nfsbench: stats %.0f files/s\n", n / (now() - t0));
	for (long i = 0; i < n; i++) {
		snprintf(path, sizeof(path), "%s/c/f%ld", dir, i);
		if (unlink(path) != 0)
			return fail("unlink");
	}
	snprintf(path, sizeof(path), "%s/c", dir);
	return rmdir(path) == 0 ? 0 : fail("rmdir");
}

int
main(int argc, char **argv)
{
	int status = 2;
	if (argc == 4 && strcmp(argv[1], "write") == 0)
		status = do_write(argv[2], atol(argv[3]));
	else if (argc == 3 && strcmp(argv[1], "read") == 0)
		status = do_read(argv[2]);
	else if (argc == 4 && strcmp(argv[1], "creates") == 0)
		status = do_creates(argv[2], atol(argv[3]));
	else
		fprintf(stderr, "usage: linux_nfsbench write DIR MB | read DIR | creates DIR N\n");
	fflush(stdout);
	return status;
}
