/*
 * Mounts an NFS export over UDP, for the NFS test: unfsmnt ADDR PORT
 * HANDLEHEX PATH [2] mounts ADDR:PORT's root handle on PATH (version 3, or
 * 2 when asked), prints
 *   unfsmnt: mount ERROR
 *   unfsmnt: statfs ERROR bsize B iosize I blocks N bfree F bavail A files X ffree Y type T from S
 *   unfsmnt: unmount ERROR
 * (each call's errno, 0 when it worked).
 */
#include "ulib.h"

#define SYS_unmount 22
#define SYS_nmount 378
#define NFSMNT_NFSV3 0x200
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

static int
hexval(char c)
{
	return c >= 'a' ? c - 'a' + 10 : c - '0';
}

int
main(int argc, char **argv)
{
	if (argc < 5) {
		printf("unfsmnt: usage\n");
		return 2;
	}
	static unsigned char fh[64];
	int fhlen = 0;
	for (const char *h = argv[3]; h[0] && h[1] && fhlen < 64; h += 2)
		fh[fhlen++] = (unsigned char)(hexval(h[0]) << 4 | hexval(h[1]));
	int port = 0;
	for (const char *c = argv[2]; *c; c++)
		port = port * 10 + (*c - '0');
	struct sin4 sin = {16, 2, (unsigned short)((port >> 8) | ((port & 0xff) << 8)),
		parse_ip(argv[1]), {0}};
	static char from[96];
	size_t al = strlen(argv[1]);
	memcpy(from, argv[1], al);
	memcpy(from + al, ":/export", 9);
	struct nfs_args a = {0};
	a.version = 3;
	a.addr = &sin;
	a.addrlen = sizeof(sin);
	a.sotype = 2;
	a.fh = fh;
	a.fhsize = fhlen;
	int v2 = argc > 5 && strcmp(argv[5], "2") == 0;
	a.flags = (v2 ? 0 : NFSMNT_NFSV3) | NFSMNT_SOFT | NFSMNT_TIMEO | NFSMNT_RETRANS;
	a.timeo = 10;
	a.retrans = 3;
	a.hostname = from;
	struct iov iov[] = {
		{"fstype", 7}, {"nfs", 4}, {"fspath", 7}, {argv[4], strlen(argv[4]) + 1},
		{"from", 5}, {from, strlen(from) + 1}, {"nfs_args", 9}, {&a, sizeof(a)},
	};
	int r = syscall_raw(SYS_nmount, iov, 8, 0);
	printf("unfsmnt: mount %d\n", r < 0 ? errno : 0);
	if (r < 0)
		return 1;
	static unsigned char sfs[472];
	r = statfs(argv[4], sfs);
	/* The low words of f_bsize .. f_ffree; the test's figures fit them. */
	unsigned int q[7];
	for (int i = 0; i < 7; i++)
		memcpy(&q[i], sfs + 16 + 8 * i, 4);
	printf("unfsmnt: statfs %d bsize %u iosize %u blocks %u bfree %u bavail %u files %u "
	    "ffree %u type %s from %s\n", r < 0 ? errno : 0, q[0], q[1], q[2], q[3], q[4], q[5],
	    q[6], (const char *)sfs + 280, (const char *)sfs + 296);
	r = syscall_raw(SYS_unmount, argv[4], 0);
	printf("unfsmnt: unmount %d\n", r < 0 ? errno : 0);
	return 0;
}
