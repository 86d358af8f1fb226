/*
 * The metadata benchmark of soft updates, one source for both sides: 10,000
 * empty files created in one directory, the same 10,000 removed, and an
 * archive of 2,000 files (ustar, made by the driver) unpacked, each phase
 * timed by the guest's clock and ended by a sync, so that a volume with
 * soft updates and one without are timed to the same point. Prints
 * "bench: sd_<phase> <files/s> files/s".
 *
 * Built hosted it is the Linux side. On our kernel it runs as process 1 (init_path=/sbin/sdbench) on the root
 * volume, becomes /sbin/init in the parent and works in a child once the
 * root is writable, then halts; on the Linux guest it works on the file
 * system mounted at argv[1], the archive at argv[2].
 */
#if __STDC_HOSTED__
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long long
now_us(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

static void
sync_all(void)
{
	sync();
}
#else
#include "ulib.h"

#define SYS_sync 36
#define SYS_gettimeofday 116
#define SYS_reboot 55
#define RB_HALT 0x8

static long long
now_us(void)
{
	long tv[2];
	syscall_raw(SYS_gettimeofday, tv, 0);
	return (long long)tv[0] * 1000000 + tv[1];
}

static void
sync_all(void)
{
	(void)syscall_raw(SYS_sync);
}
#endif

#define NCREATE 10000

static char buf[65536];

static void
num_name(char *out, const char *dir, int i)
{
	size_t n = strlen(dir);
	memcpy(out, dir, n);
	out[n++] = '/';
	for (int d = 10000; d > 0; d /= 10)
		out[n++] = (char)('0' + i / d % 10);
	out[n] = 0;
}

static void
figure(const char *name, int files, long long us)
{
	printf("bench: sd_%s %d files/s\n", name, (int)((long long)files * 1000000 / (us + 1)));
}

/* An octal field of a ustar header; -1 when it is not one. */
static long
octal(const char *p, int len)
{
	long v = 0;
	int i = 0;
	while (i < len && p[i] == ' ')
		i++;
	for (; i < len && p[i] >= '0' && p[i] <= '7'; i++) {
		if (v > (1L << 26))
			return -1;
		v = v * 8 + (p[i] - '0');
	}
	return v;
}

/* Unpacks the archive under dir; the number of files made, or -1. */
static int
untar(const char *archive, const char *dir)
{
	int in = open(archive, O_RDONLY);
	if (in < 0)
		return -1;
	char hdr[512], path[512];
	int files = 0;
	for (;;) {
		if (read(in, hdr, 512) != 512)
			break;
		if (hdr[0] == 0)
			break;
		long size = octal(hdr + 124, 12);
		size_t namelen = 0;
		while (namelen < 100 && hdr[namelen] != 0)
			namelen++;
		size_t dlen = strlen(dir);
		if (size < 0 || namelen == 0 || dlen + namelen + 2 > sizeof(path))
			return -1;
		memcpy(path, dir, dlen);
		path[dlen] = '/';
		memcpy(path + dlen + 1, hdr, namelen);
		path[dlen + 1 + namelen] = 0;
		if (path[dlen + namelen] == '/')
			path[dlen + namelen] = 0;
		if (hdr[156] == '5') {
			if (mkdir(path, 0755) != 0)
				return -1;
			continue;
		}
		if (hdr[156] != '0' && hdr[156] != 0)
			return -1;
		int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (out < 0)
			return -1;
		long left = size;
		while (left > 0) {
			long chunk = (left + 511) / 512 * 512;
			if (chunk > (long)sizeof(buf))
				chunk = sizeof(buf);
			if (read(in, buf, (size_t)chunk) != chunk)
				return -1;
			long n = left < chunk ? left : chunk;
			if (write(out, buf, (size_t)n) != n)
				return -1;
			left -= n;
		}
		close(out);
		files++;
	}
	close(in);
	return files;
}

static int
run(const char *top, const char *archive)
{
	char dir[256], name[300];
	size_t n = strlen(top);
	memcpy(dir, top, n);
	memcpy(dir + n, "/c", 3);
	if (mkdir(dir, 0755) != 0)
		return 1;
	sync_all();
	long long t0 = now_us();
	for (int i = 0; i < NCREATE; i++) {
		num_name(name, dir, i);
		int fd = open(name, O_CREAT | O_EXCL | O_WRONLY, 0644);
		if (fd < 0 || close(fd) != 0)
			return 2;
	}
	sync_all();
	long long t1 = now_us();
	for (int i = 0; i < NCREATE; i++) {
		num_name(name, dir, i);
		if (unlink(name) != 0)
			return 3;
	}
	sync_all();
	long long t2 = now_us();
	figure("create_10000", NCREATE, t1 - t0);
	figure("remove_10000", NCREATE, t2 - t1);
	memcpy(dir + n, "/x", 3);
	if (mkdir(dir, 0755) != 0)
		return 4;
	sync_all();
	long long t3 = now_us();
	int files = untar(archive, dir);
	sync_all();
	long long t4 = now_us();
	if (files != 2000) {
		printf("sdbench: the archive gave %d files\n", files);
		return 5;
	}
	figure("untar_2000", files, t4 - t3);
	return 0;
}

#if __STDC_HOSTED__
int
main(int argc, char **argv)
{
	if (argc < 3)
		return 9;
	return run(argv[1], argv[2]);
}
#else
static void
work(void)
{
	for (int tries = 0; tries < 400; tries++) {
		if (ulib_root_writable())
			break;
		ulib_nap(50);
	}
	int status = run("", "/bench.tar");
	printf("sdbench: done %d\n", status);
	syscall_raw(SYS_reboot, RB_HALT);
	_exit(1);
}

int
main(void)
{
	take_console();
	pid_t pid = fork();
	if (pid == 0)
		work();
	char *argv[] = {"/sbin/init", "--", 0};
	execve("/sbin/init", argv, environ);
	printf("sdbench: exec /sbin/init: errno %d\n", errno);
	return 1;
}
#endif
