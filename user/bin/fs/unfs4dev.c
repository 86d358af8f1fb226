/*
 * The rules of the NFS version 4 upcall device, from user mode, as process
 * 1: the node's owner and mode, one open at a time, a fetch with nothing
 * queued, replies that answer no upcall or break the record's bounds, and
 * poll on an idle device. Prints one line a check:
 *   unfs4dev: node E mode M uid U    (the permission bits in hexadecimal)
 *   unfs4dev: open E second E         (0, then EBUSY)
 *   unfs4dev: fetch E                 (EAGAIN)
 *   unfs4dev: reply E long E version E  (EIO, EINVAL, EINVAL)
 *   unfs4dev: poll N                  (revents; 0)
 *   unfs4dev: reopen E
 *   unfs4dev: done, F failed
 */
#include "ulib.h"

#define SYS_ioctl 54
#define EAGAIN 35
#define EBUSY 16
#define EIO 5
#define EINVAL 22
#define POLLIN 0x1
#define POLLOUT 0x4

struct pollfd {
	int fd;
	short events;
	short revents;
};
int poll(struct pollfd *fds, unsigned int nfds, int timeout);

/* The upcall record, 372 bytes. */
struct msg {
	unsigned int vers, type, xid;
	int error;
	unsigned int len;
	unsigned char data[352];
};
_Static_assert(sizeof(struct msg) == 372, "the record is 372 bytes");

static int failed;

static void
expect(int ok, const char *what)
{
	if (!ok) {
		printf("unfs4dev: FAILED %s\n", what);
		failed++;
	}
}

static int
ctl(int fd, unsigned long cmd, struct msg *m)
{
	return syscall_raw(SYS_ioctl, fd, cmd, m) < 0 ? errno : 0;
}

int
main(void)
{
	take_console();
	struct stat sb;
	int e = stat("/dev/nfs4", &sb) < 0 ? errno : 0;
	printf("unfs4dev: node %d mode %x uid %u\n", e, sb.st_mode & 0777, sb.st_uid);
	expect(e == 0 && (sb.st_mode & 0777) == 0600 && sb.st_uid == 0, "root's, mode 0600");

	int fd = open("/dev/nfs4", O_RDWR);
	int e1 = fd < 0 ? errno : 0;
	int fd2 = open("/dev/nfs4", O_RDWR);
	int e2 = fd2 < 0 ? errno : 0;
	printf("unfs4dev: open %d second %d\n", e1, e2);
	expect(e1 == 0 && e2 == EBUSY, "one daemon at a time");

	struct msg m = {0};
	e = ctl(fd, 0x41744300, &m);
	printf("unfs4dev: fetch %d\n", e);
	expect(e == EAGAIN, "nothing to fetch");

	m.vers = 0x30174;
	m.xid = 12345;
	m.len = 4;
	int r1 = ctl(fd, 0x81744301, &m);
	m.len = 351;
	int r2 = ctl(fd, 0x81744301, &m);
	m.len = 4;
	m.vers = 7;
	int r3 = ctl(fd, 0x81744301, &m);
	printf("unfs4dev: reply %d long %d version %d\n", r1, r2, r3);
	expect(r1 == EIO && r2 == EINVAL && r3 == EINVAL, "replies refused");

	struct pollfd p = {fd, POLLIN | POLLOUT, 0};
	int n = poll(&p, 1, 0);
	printf("unfs4dev: poll %d\n", n > 0 ? p.revents : 0);
	expect(n == 0, "an idle device is neither readable nor writable");

	close(fd);
	fd = open("/dev/nfs4", O_RDWR);
	printf("unfs4dev: reopen %d\n", fd < 0 ? errno : 0);
	expect(fd >= 0, "open again after the close");
	printf("unfs4dev: done, %d failed\n", failed);
	ulib_stay();
}
