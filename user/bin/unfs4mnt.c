/*
 * Mounts a version 4 export, for the NFS version 4 tests:
 * unfs4mnt ADDR PATH SOURCE IDLE [udp] mounts SOURCE ("host:/path", the
 * server at ADDR port 2049, over TCP, or UDP when asked) on PATH as "nfs4",
 * prints
 *   unfs4mnt: mount ERROR
 *   unfs4mnt: statfs ERROR bsize B iosize I blocks N bfree F bavail A type T
 * then holds the mount idle for IDLE seconds (the lease thread renews it
 * meanwhile) and prints
 *   unfs4mnt: idle ERROR              statfs once more
 *   unfs4mnt: unmount ERROR
 * (each call's errno, 0 when it worked).
 */
#include "ulib.h"

#define SYS_unmount 22
#define SYS_nmount 378
#define SYS_nanosleep 240
#define NFSMNT_INT 0x40
#define NFSMNT_SOFT 0x1
#define NFSMNT_TIMEO 0x8
#define NFSMNT_RETRANS 0x10

struct sin4 {
	unsigned char len, family;
	unsigned short port;
	unsigned int addr;
	unsigned char zero[8];
};

/* The mount argument record, version 3 (92 bytes). */
struct nfs_args {
	int version;
	const void *addr;
	int addrlen, sotype, proto;
	const void *fh;
	int fhsize, flags, wsize, rsize, readdirsize, timeo, retrans, maxgrouplist, readahead,
	    wcommitsize, deadthresh;
	const char *hostname;
	int acregmin, acregmax, acdirmin, acdirmax, rtblidx;
};
_Static_assert(sizeof(struct nfs_args) == 92, "the record is 92 bytes");

struct iov {
	const void *base;
	unsigned long len;
};

static unsigned int
parse_ip(const char *s)
{
	unsigned int v = 0, part = 0;
	int shift = 0;
	for (;; s++) {
		if (*s == '.' || *s == 0) {
			v |= part << shift;
			shift += 8;
			part = 0;
			if (*s == 0)
				break;
		} else {
			part = part * 10 + (unsigned int)(*s - '0');
		}
	}
	return v;
}

static void
report(const char *what, const char *path)
{
	static unsigned char sfs[472];
	int r = statfs(path, sfs);
	/* The low words of f_bsize .. f_bavail. */
	unsigned int q[5];
	for (int i = 0; i < 5; i++)
		memcpy(&q[i], sfs + 16 + 8 * i, 4);
	printf("unfs4mnt: %s %d bsize %u iosize %u blocks %u bfree %u bavail %u type %s\n", what,
	    r < 0 ? errno : 0, q[0], q[1], q[2], q[3], q[4], (const char *)sfs + 280);
}

int
main(int argc, char **argv)
{
	if (argc < 5) {
		printf("unfs4mnt: usage\n");
		return 2;
	}
	int idle = 0;
	for (const char *c = argv[4]; *c; c++)
		idle = idle * 10 + (*c - '0');
	struct sin4 sin = {16, 2, (unsigned short)((2049 >> 8) | ((2049 & 0xff) << 8)),
		parse_ip(argv[1]), {0}};
	struct nfs_args a = {0};
	a.version = 3;
	a.addr = &sin;
	a.addrlen = sizeof(sin);
	a.sotype = argc > 5 && strcmp(argv[5], "udp") == 0 ? 2 : 1;
	a.flags = NFSMNT_INT | NFSMNT_SOFT | NFSMNT_TIMEO | NFSMNT_RETRANS;
	a.timeo = 10;
	a.retrans = 3;
	a.hostname = argv[3];
	struct iov iov[] = {
		{"fstype", 7}, {"nfs4", 5}, {"fspath", 7}, {argv[2], strlen(argv[2]) + 1},
		{"from", 5}, {argv[3], strlen(argv[3]) + 1}, {"nfs_args", 9}, {&a, sizeof(a)},
	};
	int r = syscall_raw(SYS_nmount, iov, 8, 0);
	printf("unfs4mnt: mount %d\n", r < 0 ? errno : 0);
	if (r < 0)
		return 1;
	report("statfs", argv[2]);
	for (int s = 0; s < idle; s++) {
		struct {
			long sec, nsec;
		} ts = {1, 0};
		(void)syscall_raw(SYS_nanosleep, &ts, 0);
	}
	report("idle", argv[2]);
	r = syscall_raw(SYS_unmount, argv[2], 0);
	printf("unfs4mnt: unmount %d\n", r < 0 ? errno : 0);
	return 0;
}
