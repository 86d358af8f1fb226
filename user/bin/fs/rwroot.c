/*
 * The read-write root, run as process 1 from the root volume itself. What
 * the volume holds says which boot this is:
 *  - a fresh volume: writes to the read-only root are refused; the program
 *    then becomes /sbin/init, whose start-up makes the root writable, while
 *    a child waits for that, writes files and halts the system;
 *  - the files are there and /var/tmp/kpanic too: it checks the files,
 *    prints the panic trace file line by line and becomes /sbin/init again.
 * Each file's bytes follow a pattern, so every boot can check them.
 */
#include "ufill.h"
#include "ulib.h"

#define SYS_reboot 55
#define RB_HALT 0x8
#define EROFS 30

#define EXPECT_NAME "rwroot"
#include "uexpect.h"

static unsigned char
pat(int seed, int off)
{
	return (unsigned char)(off * 13 + seed * 7 + (off >> 9));
}

static int
write_file(const char *path, int seed, int len)
{
	return ufill_write(path, pat, seed, len, 0);
}

static int
file_matches(const char *path, int seed, int len)
{
	return ufill_matches(path, pat, seed, len);
}

static struct {
	const char *path;
	int seed, len;
} const files[] = {
	{"/rw/small.txt", 1, 100},
	{"/rw/block.bin", 2, 32768},
	{"/rw/sub/big.bin", 3, 300000},
};

static void
become_init(void)
{
	char *argv[] = {"/sbin/init", "--", 0};
	execve("/sbin/init", argv, environ);
	printf("rwroot: exec /sbin/init: errno %d\n", errno);
	_exit(1);
}

/* The child of the first boot: waits for init to make the root writable. */
static void
writer(void)
{
	int tries = 0;
	while (!ulib_root_writable() && tries++ < 200)
		ulib_nap(50);
	check("root became writable", ulib_root_writable());
	check("mkdir /rw", mkdir("/rw", 0755) == 0 && mkdir("/rw/sub", 0755) == 0);
	for (unsigned i = 0; i < sizeof(files) / sizeof(files[0]); i++)
		check(files[i].path, write_file(files[i].path, files[i].seed, files[i].len));
	check("write then remove", write_file("/rw/gone", 4, 5000) && unlink("/rw/gone") == 0);
	check("rename", write_file("/rw/old", 5, 777) && rename("/rw/old", "/rw/new") == 0);
	printf("rwroot: wrote, %d failed\n", failures);
	printf("rwroot: halting\n");
	syscall_raw(SYS_reboot, RB_HALT);
	printf("rwroot: reboot: errno %d\n", errno);
	_exit(1);
}

static void
show_trace(void)
{
	static char buf[16384];
	int fd = open("/var/tmp/kpanic", O_RDONLY);
	check("open /var/tmp/kpanic", fd >= 0);
	if (fd < 0)
		return;
	int have = 0, n;
	while (have < (int)sizeof(buf) - 1 &&
	    (n = read(fd, buf + have, sizeof(buf) - 1 - have)) > 0)
		have += n;
	close(fd);
	buf[have] = 0;
	char *line = buf;
	for (int i = 0; i < have; i++) {
		if (buf[i] != '\n')
			continue;
		buf[i] = 0;
		printf("rwroot: kpanic: %s\n", line);
		line = buf + i + 1;
	}
	printf("rwroot: kpanic bytes %d\n", have);
}

int
main(void)
{
	take_console();
	int fresh = open("/rw/small.txt", O_RDONLY) < 0;
	if (fresh) {
		int made = mkdir("/early", 0755);
		check("read-only root refuses mkdir", made < 0 && errno == EROFS);
		pid_t pid = fork();
		if (pid == 0)
			writer();
		check("fork", pid > 0);
		become_init();
	}
	for (unsigned i = 0; i < sizeof(files) / sizeof(files[0]); i++)
		check(files[i].path, file_matches(files[i].path, files[i].seed, files[i].len));
	check("/rw/new", file_matches("/rw/new", 5, 777) && open("/rw/old", O_RDONLY) < 0 &&
	    open("/rw/gone", O_RDONLY) < 0);
	show_trace();
	printf("rwroot: checked, %d failed\n", failures);
	become_init();
	return 0;
}
