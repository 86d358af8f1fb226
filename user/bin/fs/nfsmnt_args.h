/*
 * What the programs that mount NFS file systems hand the kernel: the
 * server's IPv4 address, the mount argument record, and the option
 * vector's entries.
 */
#ifndef NFSMNT_ARGS_H
#define NFSMNT_ARGS_H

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

/* A dotted IPv4 address in network order. */
static inline unsigned int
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

#endif
