/*
 * The flash-window devices from a user program, run as process 1 on a
 * board whose BIOS window is the emulator's parallel flash: the window
 * read to its end and summed, a byte programmed with the flash's own
 * commands, the lock-register ioctls, the user flash below it, one opener
 * at a time; and the I/O privilege level the open grants: gone at close,
 * not passed to a child, not kept across exec, never given by a refused
 * open. Lines begin "ubios: ".
 */
#include "ulib.h"
#include "uport.h"

#define SYS_setuid 23
#define SYS_ioctl 54

#define LOCK_READ 0xc0086201
#define E_PERM 1
#define E_NXIO 6
#define E_ACCES 13
#define E_BUSY 16

#define WINDOW 0x80000		/* the board's 512 KiB BIOS window */
#define PROGRAM_AT 0x1000	/* an erased byte below the firmware */
#define PROGRAM_VALUE 0x5a

struct lock_req { unsigned int pa; unsigned char value, unused[3]; };

static int failed;
static char *self;

static void
expect(int cond, const char *what)
{
	if (!cond) {
		printf("ubios: FAILED %s\n", what);
		failed++;
	}
}

/* A port read: returns only with port access. */
static int
port_read(void)
{
	(void)inb(0x61);
	return 0;
}

static int
killed(int status)
{
	return status > 0 && WTERMSIG(status) != 0;
}

static int
open_bios(void)
{
	return open("/dev/bios", O_RDWR);
}

/* The opener reads a port, closes, and reads one again: killed there. */
static int
opener_closes(void)
{
	int fd = open_bios();
	if (fd < 0)
		return 10;
	port_read();
	printf("ubios: opener reads a port\n");
	close(fd);
	port_read();
	return 0;
}

/* The opener's child has no port access. */
static int
opener_forks(void)
{
	int fd = open_bios();
	if (fd < 0)
		return 10;
	int status = ulib_in_child(port_read);
	close(fd);
	return killed(status) ? 0 : 1;
}

/* exec drops the level the open gave. */
static int
opener_execs(void)
{
	int fd = open_bios();
	if (fd < 0)
		return 10;
	char *argv[] = {self, "port", 0};
	char *envp[] = {0};
	execve(self, argv, envp);
	return 11;
}

static int
user_opens(void)
{
	if (syscall_raw(SYS_setuid, 1000) != 0)
		return 100;
	int fd = open_bios();
	int e = fd < 0 ? errno : 0;
	printf("ubios: user open %d\n", e);
	port_read();	/* killed: a refused open gives nothing */
	return 0;
}

static int
at(int fd, long off, void *buf, int len, int write_it)
{
	if (lseek(fd, off, 0) < 0)
		return -1;
	return write_it ? write(fd, buf, len) : read(fd, buf, len);
}

static void
window(void)
{
	int fd = open_bios();
	expect(fd >= 0, "open /dev/bios");
	if (fd < 0)
		return;
	int again = open_bios();
	expect(again < 0 && errno == E_BUSY, "a second open is refused");
	int uf = open("/dev/uflash", O_RDWR);
	expect(uf < 0 && errno == E_BUSY, "the user flash is busy too");

	static unsigned char buf[4096];
	unsigned int sum = 0;
	long total = 0;
	for (;;) {
		int n = read(fd, buf, sizeof buf);
		if (n <= 0)
			break;
		for (int i = 0; i < n; i++)
			sum = sum * 31 + buf[i];
		total += n;
	}
	printf("ubios: window %ld bytes sum %08x\n", total, sum);
	printf("ubios: tail %d end %d\n", at(fd, WINDOW - 0x100, buf, 1024, 0),
	    at(fd, WINDOW, buf, 16, 0));

	struct lock_req r = {0xffbc0002, 0, {0}};
	int e = syscall_raw(SYS_ioctl, fd, LOCK_READ, &r) < 0 ? errno : 0;
	r.pa = 0xffc00000;
	int e2 = syscall_raw(SYS_ioctl, fd, LOCK_READ, &r) < 0 ? errno : 0;
	printf("ubios: lock read %d outside %d\n", e, e2);

	/* Program one byte: the program command, the byte, back to reading. */
	unsigned char c = 0x40, v = PROGRAM_VALUE, rd = 0xff, got = 0;
	at(fd, PROGRAM_AT, &c, 1, 1);
	at(fd, PROGRAM_AT, &v, 1, 1);
	at(fd, PROGRAM_AT, &rd, 1, 1);
	at(fd, PROGRAM_AT, &got, 1, 0);
	printf("ubios: programmed %02x\n", got);
	close(fd);

	uf = open("/dev/uflash", O_RDWR);
	expect(uf >= 0, "open /dev/uflash");
	char mark[8] = {0};
	if (uf >= 0) {
		at(uf, 0x10, mark, 7, 0);
		close(uf);
	}
	printf("ubios: uflash mark %s\n", mark);
}

int
main(int argc, char **argv)
{
	self = argv[0];
	if (argc > 1 && strcmp(argv[1], "port") == 0)
		return port_read();
	take_console();

	int status = ulib_in_child(port_read);
	expect(killed(status), "no port access to begin with");
	status = ulib_in_child(user_opens);
	printf("ubios: user status %s\n", killed(status) ? "killed" : "lived");
	window();
	status = ulib_in_child(opener_closes);
	printf("ubios: after close %s\n", killed(status) ? "killed" : "lived");
	status = ulib_in_child(opener_forks);
	printf("ubios: opener's child %s\n", status == 0 ? "killed" : "lived");
	status = ulib_in_child(opener_execs);
	printf("ubios: after exec %s\n", killed(status) ? "killed" : "lived");

	expect(sysctl_set_int("kern.securelevel", 2) == 0, "raise the security level");
	int fd = open_bios();
	printf("ubios: high securelevel open %d\n", fd < 0 ? errno : 0);
	status = ulib_in_child(port_read);
	expect(killed(status), "no port access after the refused open");
	printf("ubios: done, %d failed\n", failed);
	for (;;)
		ulib_nap(1000);
}
