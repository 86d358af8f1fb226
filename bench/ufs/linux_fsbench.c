/* The Linux side of the UFS benchmark: the work of our user program
 * ufsbench (a 16 MiB file written in 64 KiB requests and fsynced, read back
 * sequentially, then 1,000 files created and removed) on the file system
 * mounted at argv[1], timed by the guest's monotonic clock and printed in
 * the form ufsbench prints. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static char buf[65536];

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
	const int total = 16 << 20;
	char path[256], name[300];
	if (argc < 2)
		return 2;
	for (int i = 0; i < (int)sizeof(buf); i++)
		buf[i] = (char)(i * 7);
	snprintf(path, sizeof(path), "%s/big.bin", argv[1]);
	int fd = open(path, O_CREAT | O_TRUNC | O_WRONLY, 0644);
	if (fd < 0)
		return 1;
	long long t0 = now_us();
	for (int done = 0; done < total; done += (int)sizeof(buf))
		if (write(fd, buf, sizeof(buf)) != (int)sizeof(buf))
			return 2;
	if (fsync(fd) != 0 || close(fd) != 0)
		return 3;
	long long t1 = now_us();
	fd = open(path, O_RDONLY);
	int got = 0, n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		got += n;
	close(fd);
	long long t2 = now_us();
	if (got != total)
		return 4;
	printf("bench: ufs_write_16MiB %d KB/s\n",
	    (int)((long long)total / 1024 * 1000000 / (t1 - t0 + 1)));
	printf("bench: ufs_read_16MiB %d KB/s\n",
	    (int)((long long)total / 1024 * 1000000 / (t2 - t1 + 1)));
	unlink(path);

	snprintf(path, sizeof(path), "%s/f", argv[1]);
	if (mkdir(path, 0755) != 0)
		return 5;
	long long t3 = now_us();
	for (int i = 0; i < 1000; i++) {
		snprintf(name, sizeof(name), "%s/%04d", path, i);
		fd = open(name, O_CREAT | O_EXCL | O_WRONLY, 0644);
		if (fd < 0 || close(fd) != 0)
			return 6;
	}
	for (int i = 0; i < 1000; i++) {
		snprintf(name, sizeof(name), "%s/%04d", path, i);
		if (unlink(name) != 0)
			return 7;
	}
	long long t4 = now_us();
	rmdir(path);
	printf("bench: ufs_create_remove_1000 %d files/s\n",
	    (int)(1000LL * 1000000 / (t4 - t3 + 1)));
	return 0;
}
