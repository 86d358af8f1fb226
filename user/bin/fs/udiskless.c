/*
 * The first program of a diskless boot, run as /sbin/init from the NFS
 * root. It reports what the boot record gave the system and works on the
 * root, one line a step:
 *   udiskless: hostname NAME              the host name now
 *   udiskless: time SECONDS               the clock now
 *   udiskless: root TYPE FROM ro N        the root's statistics
 *   udiskless: record VALID PATH A.B.C.D PORT   vfs.nfs.diskless_*
 *   udiskless: motd same|differs          a file of the root read
 *   udiskless: readonly ERRNO             a create before the remount
 *   udiskless: remount ERRNO              the root made writable (over TCP
 *                                         with the loader variable
 *                                         udiskless.tcp=1)
 *   udiskless: wrote ERRNO bytes N same S a file written, synced, read back
 *   udiskless: done
 * and then waits: process 1 does not end.
 */
#include "nfsmnt_args.h"
#include "ulib.h"

#define SYS_gettimeofday 116
#define SYS_kenv 390
#define KENV_GET 0
#define SYS_nmount 378
#define SYS_nanosleep 240
#define MNT_RDONLY 0x1
#define MNT_UPDATE 0x10000
#define NFSMNT_NFSV3 0x200
#define WRITTEN 40000

static const char motd[] = "This file is read, never run.\n";

static unsigned char
pattern(int i)
{
	return (unsigned char)(i * 7 + 3);
}

static void
report_record(void)
{
	int valid = -1;
	size_t len = sizeof(valid);
	if (sysctlbyname("vfs.nfs.diskless_valid", &valid, &len, 0, 0) != 0)
		valid = -1;
	static char path[128];
	len = sizeof(path) - 1;
	if (sysctlbyname("vfs.nfs.diskless_rootpath", path, &len, 0, 0) != 0)
		memcpy(path, "?", 2);
	unsigned char sin[16];
	memset(sin, 0, sizeof(sin));
	len = sizeof(sin);
	(void)sysctlbyname("vfs.nfs.diskless_rootaddr", sin, &len, 0, 0);
	printf("udiskless: record %d %s %u.%u.%u.%u %u\n", valid, path, sin[4], sin[5], sin[6],
	    sin[7], (unsigned)(sin[2] << 8 | sin[3]));
}

static int
read_motd(void)
{
	static char buf[256];
	int fd = open("/etc/motd", O_RDONLY);
	if (fd < 0)
		return 0;
	int n = read(fd, buf, sizeof(buf));
	close(fd);
	return n == (int)sizeof(motd) - 1 && memcmp(buf, motd, sizeof(motd) - 1) == 0;
}

/* The root read-write: an update of "/" with the arguments it was mounted
 * with: version 3, over the transport the loader variable udiskless.tcp
 * names (UDP without it), since an update takes the socket type it is
 * given; the rest is the mount's own. */
static int
remount(void)
{
	struct nfs_args a;
	memset(&a, 0, sizeof(a));
	a.version = 3;
	char tcp[8] = {0};
	a.sotype = syscall_raw(SYS_kenv, KENV_GET, "udiskless.tcp", tcp, (int)sizeof tcp - 1) >= 0 &&
	    tcp[0] == '1' ? 1 : 2;
	a.flags = NFSMNT_NFSV3;
	struct iov iov[] = {
		{"fstype", 7}, {"nfs", 4}, {"fspath", 7}, {"/", 2}, {"nfs_args", 9}, {&a, sizeof(a)},
	};
	return syscall_raw(SYS_nmount, iov, 6, MNT_UPDATE) < 0 ? errno : 0;
}

static void
write_file(void)
{
	static unsigned char buf[WRITTEN];
	for (int i = 0; i < WRITTEN; i++)
		buf[i] = pattern(i);
	int error = 0, same = 0, n = 0;
	int fd = open("/var/tmp/written", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0 || write(fd, buf, WRITTEN) != WRITTEN || fsync(fd) != 0)
		error = errno;
	if (fd >= 0)
		close(fd);
	if (error == 0) {
		memset(buf, 0, sizeof(buf));
		fd = open("/var/tmp/written", O_RDONLY);
		int got;
		while (fd >= 0 && n < WRITTEN && (got = read(fd, buf + n, WRITTEN - n)) > 0)
			n += got;
		if (fd < 0)
			error = errno;
		else
			close(fd);
		same = n == WRITTEN;
		for (int i = 0; i < n && same; i++)
			same = buf[i] == pattern(i);
	}
	printf("udiskless: wrote %d bytes %d same %d\n", error, n, same);
}

int
main(void)
{
	take_console();
	static char host[256];
	size_t len = sizeof(host) - 1;
	if (sysctlbyname("kern.hostname", host, &len, 0, 0) != 0)
		memcpy(host, "?", 2);
	printf("udiskless: hostname %s\n", host);
	long tv[2] = {0, 0};
	(void)syscall_raw(SYS_gettimeofday, tv, 0);
	printf("udiskless: time %u\n", (unsigned)tv[0]);
	static unsigned char sfs[472];
	int r = statfs("/", sfs);
	printf("udiskless: root %s %s ro %d\n", r == 0 ? (const char *)sfs + 280 : "?",
	    r == 0 ? (const char *)sfs + 296 : "?", r == 0 ? sfs[8] & MNT_RDONLY : -1);
	report_record();
	printf("udiskless: motd %s\n", read_motd() ? "same" : "differs");
	int fd = open("/var/tmp/early", O_WRONLY | O_CREAT, 0644);
	printf("udiskless: readonly %d\n", fd < 0 ? errno : 0);
	if (fd >= 0)
		close(fd);
	printf("udiskless: remount %d\n", remount());
	write_file();
	printf("udiskless: done\n");
	for (;;) {
		int ts[2] = {60, 0};
		(void)syscall_raw(SYS_nanosleep, ts, 0);
	}
}
