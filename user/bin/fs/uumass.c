/*
 * USB sticks as their users meet them, run as process 1 from a read-only
 * memory-disk root that holds the mount points /u and /f: devfs goes on /dev; the program waits for the disks the sticks
 * became (da0 UFS2, da1 FAT, both made on the host); the UFS2 volume is
 * mounted read-write, a file the host wrote is read, a new file of a known
 * pattern is written and synced, the volume is unmounted, mounted again
 * read-only and the file read back; the FAT volume is mounted and its
 * file read. With uumass.mode=hold in the kernel environment the
 * program then keeps a file open on da0 and reads it until the disk goes
 * away, reporting the errors the reads get. With uumass.mode=pass it runs
 * the user CCBs of ucampass.c on da0. With uumass.mode=read it runs the
 * disk read benchmark's reader (/sbin/ufatread) over the whole of da0.
 * Lines begin "uumass: ".
 */
#include "ulib.h"

int ucampass(void);

#define SYS_nanosleep 240
#define SYS_kenv 390
#define KENV_GET 0
#define MNT_RDONLY 0x1
#define WRITTEN_SIZE (192 * 1024 + 123)

static int failures;

static void
check(const char *what, int ok)
{
	if (!ok)
		failures++;
	printf("uumass: %s %s\n", what, ok ? "ok" : "FAILED");
}

static int
unmount_(const char *path)
{
	return syscall_raw(22, path, 0) == 0 ? 0 : errno;
}

static void
pause_ms(int ms)
{
	long ts[2] = {ms / 1000, (long)(ms % 1000) * 1000000};
	(void)syscall_raw(SYS_nanosleep, ts, 0);
}

/* Waits for a device node: the disks appear when their capacity is read. */
static int
wait_for(const char *path, int seconds)
{
	struct stat sb;
	for (int i = 0; i < seconds * 10; i++) {
		if (stat(path, &sb) == 0)
			return 1;
		pause_ms(100);
	}
	return 0;
}

static unsigned char
pat(int off)
{
	return (unsigned char)(off * 7 + (off >> 9) + 3);
}

static unsigned char buf[WRITTEN_SIZE];

static int
read_all(const char *path, unsigned char *to, int max)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	int total = 0, n;
	while (total < max && (n = read(fd, to + total, (size_t)(max - total))) > 0)
		total += n;
	close(fd);
	return total;
}

static void
ufs_round(void)
{
	int error = ulib_mount((const char *const[]){"fstype", "ufs", "fspath", "/u", "from",
	    "/dev/da0", 0}, 0);
	printf("uumass: mount ufs rw %d\n", error);
	if (error != 0) {
		failures++;
		return;
	}
	int n = read_all("/u/hello.txt", buf, 64);
	buf[n > 0 ? n : 0] = 0;
	printf("uumass: ufs read %d %s", n, (char *)buf);
	for (int i = 0; i < WRITTEN_SIZE; i++)
		buf[i] = pat(i);
	int fd = open("/u/written.bin", O_RDWR | O_CREAT | O_TRUNC, 0644);
	int w = fd >= 0 ? write(fd, buf, WRITTEN_SIZE) : -1;
	check("ufs write", w == WRITTEN_SIZE);
	check("ufs fsync", fd >= 0 && fsync(fd) == 0);
	if (fd >= 0)
		close(fd);
	printf("uumass: unmount ufs %d\n", unmount_("/u"));
	error = ulib_mount((const char *const[]){"fstype", "ufs", "fspath", "/u", "from",
	    "/dev/da0", 0}, MNT_RDONLY);
	printf("uumass: mount ufs ro %d\n", error);
	memset(buf, 0, sizeof(buf));
	n = read_all("/u/written.bin", buf, WRITTEN_SIZE);
	int same = n == WRITTEN_SIZE;
	for (int i = 0; same && i < WRITTEN_SIZE; i++)
		same = buf[i] == pat(i);
	check("ufs read back", same);
	printf("uumass: unmount ufs %d\n", unmount_("/u"));
}

static void
fat_round(void)
{
	int error = ulib_mount((const char *const[]){"fstype", "msdosfs", "fspath", "/f", "from",
	    "/dev/da1", 0}, 0);
	printf("uumass: mount msdosfs %d\n", error);
	if (error != 0) {
		failures++;
		return;
	}
	int n = read_all("/f/HELLO.TXT", buf, 64);
	buf[n > 0 ? n : 0] = 0;
	printf("uumass: fat read %d %s", n, (char *)buf);
	int fd = open("/f/KERNEL.TXT", O_RDWR | O_CREAT | O_TRUNC, 0644);
	static const char text[] = "written through usb\n";
	check("fat write", fd >= 0 && write(fd, text, sizeof(text) - 1) == (int)sizeof(text) - 1);
	if (fd >= 0)
		close(fd);
	printf("uumass: unmount msdosfs %d\n", unmount_("/f"));
}

/* Keeps a file of da0 open and reads it while the stick is pulled. */
static void
hold_round(void)
{
	int error = ulib_mount((const char *const[]){"fstype", "ufs", "fspath", "/u", "from",
	    "/dev/da0", 0}, MNT_RDONLY);
	printf("uumass: mount ufs ro %d\n", error);
	int fd = open("/u/hello.txt", O_RDONLY);
	int fd2 = open("/dev/da0", O_RDONLY);
	printf("uumass: holding %d %d\n", fd >= 0, fd2 >= 0);
	printf("uumass: ready for removal\n");
	for (int i = 0; i < 600; i++) {
		long long off = 0;
		(void)lseek_raw(fd2, 0, off, 0);
		int n = read(fd2, buf, 4096);
		if (n < 0) {
			printf("uumass: read after removal errno %d\n", errno);
			break;
		}
		pause_ms(100);
	}
	struct stat sb;
	printf("uumass: da0 node gone %d\n", stat("/dev/da0", &sb) != 0);
	close(fd2);
	close(fd);
	printf("uumass: unmount after removal %d\n", unmount_("/u"));
}

/* The benchmark's reader over the raw disk, as a child process. */
static void
read_round(void)
{
	char *const argv[] = {"ufatread", "/dev/da0", "da0", 0};
	pid_t pid = fork();
	if (pid == 0) {
		execve("/sbin/ufatread", argv, 0);
		_exit(127);
	}
	int status = -1;
	check("reader ran", pid > 0 && waitpid(pid, &status, 0) == pid && status == 0);
}

int
main(void)
{
	take_console();
	(void)mkdir("/dev", 0755);
	int error = ulib_mount((const char *const[]){"fstype", "devfs", "fspath", "/dev", 0}, 0);
	printf("uumass: devfs %d\n", error);
	char mode[16];
	memset(mode, 0, sizeof(mode));
	(void)syscall_raw(SYS_kenv, KENV_GET, "uumass.mode", mode, (int)sizeof(mode) - 1);
	if (strcmp(mode, "pass") == 0) {
		check("da0 appeared", wait_for("/dev/da0", 120));
		failures += ucampass();
	} else if (strcmp(mode, "read") == 0) {
		check("da0 appeared", wait_for("/dev/da0", 120));
		read_round();
	} else if (strcmp(mode, "hold") == 0) {
		check("da0 appeared", wait_for("/dev/da0", 120));
		hold_round();
	} else {
		check("da0 appeared", wait_for("/dev/da0", 120));
		check("da1 appeared", wait_for("/dev/da1", 120));
		ufs_round();
		fat_round();
	}
	printf("uumass: done, %d failed\n", failures);
	for (;;)
		pause_ms(1000);
}
