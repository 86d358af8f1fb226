/*
 * The NFS server program and a client of it. It mounts the memory disk
 * md1 on /export and exports it (every user keeps its id but root, which
 * becomes 65534), hands a UDP socket and every accepted TCP connection on
 * port 2049 to the kernel with nfssvc, lends it four nfsd threads (child
 * processes), and then calls the server over loopback from a reserved
 * port, one line a check:
 *   unfsd: CHECK ok | FAILED (got ...)
 * and at the end "unfsd: done, N failed". Files made over NFS are checked
 * through the local file system.
 *
 * "unfsd serve" only serves ("unfsd serve rules": the export is for
 * 10.1.0.2 alone, read-only): beside the NFS sockets it answers the MOUNT
 * protocol (versions 1 to 3, UDP port 2050) with the export's root handle,
 * prints "unfsd: serving" and leaves its children running. "unfsd check"
 * then checks through UFS what the Linux workload left in /export/w.
 *
 * After "serve" (or "serve rules") the export's options may follow:
 *   -maproot=UID[:GID...]  root is mapped to this user (default 65534:65533)
 *   -mapall=UID[:GID...]   every user is mapped to this user
 *   -ro                    the export may only be read
 * A user given without a group is its own group; at most 16 groups.
 */
#include "ulib.h"
#include "unet.h"

#define SYS_nmount 378
#define SYS_getfh 161
#define SYS_nfssvc 155
#define SYS_listen 106
#define SYS_accept 30
#define MNT_UPDATE 0x10000
#define MNT_EXPORTED 0x100
#define NFSSVC_NFSD 0x4
#define NFSSVC_ADDSOCK 0x8
/* The exported file system: a memory disk of its own. */
#define EXP "/export"
#define EXPDEV "/dev/md1"
#define NFILES 2000

static int failures;
static unsigned int xid = 0x5000;
static unsigned char reply[40000];
static int rlen;

static void
check(const char *what, int ok, int got)
{
	if (!ok)
		failures++;
	if (ok)
		printf("unfsd: %s ok\n", what);
	else
		printf("unfsd: %s FAILED (got %d)\n", what, got);
}

/* Message building: words in network order. */
struct msg {
	unsigned char b[40000];
	int n;
};

static void
put(struct msg *m, unsigned int w)
{
	unsigned int v = htonl(w);
	memcpy(m->b + m->n, &v, 4);
	m->n += 4;
}

static void
put_bytes(struct msg *m, const void *p, int len)
{
	memcpy(m->b + m->n, p, len);
	m->n += len;
	while (m->n & 3)
		m->b[m->n++] = 0;
}

static void
put_str(struct msg *m, const char *s)
{
	int len = strlen(s);
	put(m, len);
	put_bytes(m, s, len);
}

static unsigned int
word(int off)
{
	unsigned int v;
	memcpy(&v, reply + off, 4);
	return ntohl(v);
}

/* The call header: AUTH_UNIX with uid and gid 20, or AUTH_NULL (uid -1). */
static void
header(struct msg *m, unsigned int x, int vers, int proc, int uid)
{
	m->n = 0;
	put(m, x);
	put(m, 0);
	put(m, 2);
	put(m, 100003);
	put(m, vers);
	put(m, proc);
	if (uid < 0) {
		put(m, 0);
		put(m, 0);
	} else {
		put(m, 1);
		put(m, 20 + 8);
		put(m, 0);
		put(m, 4);
		put_bytes(m, "here", 4);
		put(m, uid);
		put(m, 20);
		put(m, 0);
	}
	put(m, 0);
	put(m, 0);
}

static struct sockaddr_in server;

/* One datagram call; the reply's length, or -1 after the retries. */
static int
udp_call(int s, struct msg *m)
{
	for (int tries = 0; tries < 5; tries++) {
		(void)sendto(s, m->b, m->n, 0, &server, sizeof server);
		for (int w = 0; w < 40; w++) {
			int n = recvfrom(s, reply, sizeof reply, MSG_DONTWAIT, 0, 0);
			if (n >= 8 && memcmp(reply, m->b, 4) == 0)
				return rlen = n;
			ulib_nap(50);
		}
	}
	return rlen = -1;
}

/* The NFS status of an accepted, successful RPC reply, or -1. */
static int
nfs_status(void)
{
	if (rlen < 28 || word(4) != 1 || word(8) != 0 || word(20) != 0)
		return -1;
	return (int)word(24);
}

static unsigned char rootfh[28];

static void
put_fh3(struct msg *m, const unsigned char *fh)
{
	put(m, 28);
	put_bytes(m, fh, 28);
}

/* The post-operation handle of a v3 CREATE/MKDIR/SYMLINK reply. */
static int
created_fh(unsigned char *fh)
{
	if (nfs_status() != 0 || word(28) != 1 || word(32) != 28)
		return 0;
	memcpy(fh, reply + 36, 28);
	return 1;
}

static int udp;

static int
v3_create(const char *name, int uid, int mode, unsigned char *fh)
{
	struct msg m;
	header(&m, ++xid, 3, 8, uid);
	put_fh3(&m, rootfh);
	put_str(&m, name);
	put(&m, 0);	/* unchecked */
	put(&m, 1);
	put(&m, mode);
	put(&m, 0);
	put(&m, 0);
	put(&m, 0);
	put(&m, 0);
	put(&m, 0);
	if (udp_call(udp, &m) < 0)
		return -2;
	return created_fh(fh) ? 0 : nfs_status();
}

static struct sockaddr_in rule_addr, rule_mask;

#define MNT_EXRDONLY 0x80
#define MNT_EXPORTANON 0x400
#define EXPORT_NGROUPS 16

/* The export's options: its flags and the credential root (or, with
 * -mapall, every user) is mapped to. */
struct export_opts {
	unsigned int flags;
	unsigned int uid;
	unsigned short ngroups;
	unsigned int groups[EXPORT_NGROUPS];
	int mapped;	/* -maproot or -mapall given */
};

/* The rest of s after the prefix p, or null. */
static const char *
after(const char *s, const char *p)
{
	while (*p != 0)
		if (*s++ != *p++)
			return 0;
	return s;
}

/* UID[:GID...] into the options' credential; 0 when malformed. */
static int
parse_cred(const char *s, struct export_opts *o)
{
	int n = -1;	/* -1: the user, then the groups */
	o->ngroups = 0;
	for (;;) {
		unsigned long long v = 0;
		const char *start = s;
		while (*s >= '0' && *s <= '9') {
			v = v * 10 + (unsigned)(*s++ - '0');
			if (v > 0xffffffffull)
				return 0;
		}
		if (s == start)
			return 0;
		if (n < 0)
			o->uid = (unsigned int)v;
		else if (n < EXPORT_NGROUPS)
			o->groups[o->ngroups++] = (unsigned int)v;
		else
			return 0;
		n++;
		if (*s == 0)
			break;
		if (*s++ != ':')
			return 0;
	}
	if (o->ngroups == 0)
		o->groups[o->ngroups++] = o->uid;
	return 1;
}

/* The options after "serve" ("rules" among them); 0 on a bad one. */
static int
parse_export_opts(int argc, char **argv, struct export_opts *o, int *rules)
{
	memset(o, 0, sizeof *o);
	o->flags = MNT_EXPORTED;
	o->uid = 65534;
	o->ngroups = 1;
	o->groups[0] = 65533;
	*rules = 0;
	for (int i = 2; i < argc; i++) {
		const char *v;
		if (strcmp(argv[i], "rules") == 0) {
			*rules = 1;
		} else if (strcmp(argv[i], "-ro") == 0) {
			o->flags |= MNT_EXRDONLY;
		} else if ((v = after(argv[i], "-maproot=")) != 0 && !o->mapped &&
		    parse_cred(v, o)) {
			o->mapped = 1;
		} else if ((v = after(argv[i], "-mapall=")) != 0 && !o->mapped &&
		    parse_cred(v, o)) {
			o->mapped = 1;
			o->flags |= MNT_EXPORTANON;
		} else {
			printf("unfsd: bad export option %s (-maproot and -mapall are one "
			    "mapping)\n", argv[i]);
			return 0;
		}
	}
	return 1;
}

/* The export: by default every client, root mapped to 65534; with rules,
 * only 10.1.0.2, and it may only read; then the options given. */
static void
server_side(int rules, const struct export_opts *o)
{
	unsigned char exp[108];
	memset(exp, 0, sizeof exp);
	unsigned int flags = o->flags, anon = o->uid, ngroups = o->ngroups;
	if (rules) {
		flags |= MNT_EXRDONLY;
		rule_addr = sin_make(INADDR(10, 1, 0, 2), 0);
		rule_mask = sin_make(INADDR(255, 255, 255, 255), 0);
		void *a = &rule_addr, *mk = &rule_mask;
		unsigned char len = sizeof rule_addr;
		memcpy(exp + 88, &a, 4);
		memcpy(exp + 92, &len, 1);
		memcpy(exp + 96, &mk, 4);
		memcpy(exp + 100, &len, 1);
	}
	/* ex_flags, ex_root, then ex_anon: version, user, group count, groups */
	memcpy(exp, &flags, 4);
	memcpy(exp + 4, &anon, 4);
	memcpy(exp + 8 + 4, &anon, 4);
	memcpy(exp + 8 + 8, &ngroups, 2);
	memcpy(exp + 8 + 12, o->groups, 4 * ngroups);
	printf("unfsd: export flags 0x%x maps to %u, %u groups\n", flags, anon, ngroups);
	struct uiovec mnt[6] = {
		{"fstype", 7}, {"ufs", 4}, {"fspath", 7}, {EXP, sizeof EXP}, {"from", 5},
		{EXPDEV, sizeof EXPDEV},
	};
	int r = syscall_raw(SYS_nmount, mnt, 6, 0);
	check("mount " EXPDEV, r == 0, r < 0 ? errno : 0);
	struct uiovec iov[8] = {
		{"fstype", 7}, {"ufs", 4}, {"fspath", 7}, {EXP, sizeof EXP}, {"from", 5},
		{EXPDEV, sizeof EXPDEV}, {"export", 7}, {exp, sizeof exp},
	};
	r = syscall_raw(SYS_nmount, iov, 8, MNT_UPDATE);
	check("export", r == 0, r < 0 ? errno : 0);
	check("chmod", chmod(EXP, 0777) == 0, errno);
	r = syscall_raw(SYS_getfh, EXP, rootfh);
	check("getfh", r == 0, r < 0 ? errno : 0);

	int us = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in any = sin_make(0, 2049);
	check("udp bind", bind(us, &any, sizeof any) == 0, errno);
	struct { int sock; void *name; int namelen; } arg = {us, 0, 0};
	r = syscall_raw(SYS_nfssvc, NFSSVC_ADDSOCK, &arg);
	check("addsock udp", r == 0, r < 0 ? errno : 0);
	r = syscall_raw(SYS_nfssvc, 0, 0);
	check("nfssvc without a flag ENXIO", r < 0 && errno == 6, errno);

	int ts = socket(AF_INET, SOCK_STREAM, 0);
	int one = 1;
	(void)setsockopt(ts, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	check("tcp bind", bind(ts, &any, sizeof any) == 0, errno);
	check("listen", syscall_raw(SYS_listen, ts, 5) == 0, errno);
	if (fork() == 0) {
		for (;;) {
			/* The peer's address goes with the connection, for the
			 * export rules of its requests. */
			static struct sockaddr_in peer;
			socklen_t plen = sizeof peer;
			int c = syscall_raw(SYS_accept, ts, &peer, &plen);
			if (c < 0) {
				ulib_nap(10);
				continue;
			}
			struct { int sock; void *name; int namelen; } a = {c, &peer, (int)plen};
			if (syscall_raw(SYS_nfssvc, NFSSVC_ADDSOCK, &a) != 0)
				printf("unfsd: addsock tcp errno %d\n", errno);
			close(c);
		}
	}
	for (int i = 0; i < 4; i++) {
		if (fork() == 0) {
			int e = syscall_raw(SYS_nfssvc, NFSSVC_NFSD, 0);
			printf("unfsd: nfsd ended %d\n", e);
			_exit(0);
		}
	}
	close(us);
}

/* The MOUNT service: MNT answers every path with the export's root. */
static void
mountd(void)
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in any = sin_make(0, 2050), from;
	if (bind(s, &any, sizeof any) != 0)
		printf("unfsd: mountd bind errno %d\n", errno);
	static unsigned char in[2048];
	for (;;) {
		socklen_t flen = sizeof from;
		int n = recvfrom(s, in, sizeof in, 0, &from, &flen);
		if (n < 40)
			continue;
		unsigned int w[10];
		memcpy(w, in, sizeof w);
		for (int i = 0; i < 10; i++)
			w[i] = ntohl(w[i]);
		if (w[1] != 0 || w[3] != 100005)
			continue;
		struct msg m;
		m.n = 0;
		put(&m, w[0]);
		put(&m, 1);
		put(&m, 0);
		put(&m, 0);
		put(&m, 0);
		put(&m, 0);	/* SUCCESS */
		if (w[5] == 1) {	/* MNT */
			put(&m, 0);
			if (w[4] == 3) {
				put_fh3(&m, rootfh);
				put(&m, 1);
				put(&m, 1);	/* AUTH_UNIX */
			} else {
				put_bytes(&m, rootfh, 28);
				put(&m, 0);
			}
			printf("unfsd: mount version %u\n", w[4]);
		}
		(void)sendto(s, m.b, m.n, 0, &from, flen);
	}
}

static int
bound_socket(int type, int port)
{
	int s = socket(AF_INET, type, 0);
	struct sockaddr_in me = sin_make(INADDR(127, 0, 0, 1), port);
	int one = 1;
	(void)setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	if (bind(s, &me, sizeof me) != 0)
		printf("unfsd: bind %d errno %d\n", port, errno);
	return s;
}

static void
rpc_checks(void)
{
	struct msg m;
	udp = bound_socket(SOCK_DGRAM, 700);

	header(&m, ++xid, 3, 0, 0);
	udp_call(udp, &m);
	check("null", rlen == 24 && word(20) == 0, rlen);

	header(&m, ++xid, 3, 1, 1001);
	put_fh3(&m, rootfh);
	udp_call(udp, &m);
	check("getattr root is a directory", nfs_status() == 0 && word(28) == 2, nfs_status());

	/* The privileged-port rule, and NULL allowed from anywhere. */
	int high = bound_socket(SOCK_DGRAM, 2000);
	header(&m, ++xid, 3, 1, 1001);
	put_fh3(&m, rootfh);
	udp_call(high, &m);
	check("unprivileged port gets AUTH_TOOWEAK", rlen == 20 && word(8) == 1 &&
	    word(12) == 1 && word(16) == 5, rlen);
	header(&m, ++xid, 3, 0, 1001);
	udp_call(high, &m);
	check("null from an unprivileged port", rlen == 24 && word(20) == 0, rlen);
	close(high);

	header(&m, ++xid, 4, 1, 1001);
	udp_call(udp, &m);
	check("version 4 gets PROG_MISMATCH 2 3", rlen == 32 && word(20) == 2 &&
	    word(24) == 2 && word(28) == 3, rlen);
	header(&m, ++xid, 3, 1, -1);
	put_fh3(&m, rootfh);
	udp_call(udp, &m);
	check("AUTH_NULL gets AUTH_REJECTEDCRED", rlen == 20 && word(12) == 1 && word(16) == 2,
	    rlen);
	header(&m, ++xid, 3, 1, 1001);
	put(&m, 32);
	put_bytes(&m, rootfh, 28);
	put(&m, 0);
	udp_call(udp, &m);
	check("handle of 32 bytes is GARBAGE_ARGS", rlen == 24 && word(20) == 4, rlen);
	header(&m, ++xid, 2, 3, 1001);
	put_bytes(&m, rootfh, 28);
	put(&m, 0);
	udp_call(udp, &m);
	check("version 2 ROOT gets PROC_UNAVAIL", rlen == 24 && word(20) == 3, rlen);

	/* CREATE, WRITE, READ, COMMIT on the file, checked locally. */
	unsigned char fh[28];
	int st = v3_create("f1", 1001, 0644, fh);
	struct stat sb;
	check("create f1", st == 0 && stat(EXP "/f1", &sb) == 0 && sb.st_uid == 1001 &&
	    (sb.st_mode & 0777) == 0644, st);
	static unsigned char data[8192];
	for (int i = 0; i < (int)sizeof data; i++)
		data[i] = (unsigned char)(i * 7 + 3);
	header(&m, ++xid, 3, 7, 1001);
	put_fh3(&m, fh);
	put(&m, 0);
	put(&m, 0);
	put(&m, 5000);
	put(&m, 2);	/* file sync */
	put(&m, 5000);
	put_bytes(&m, data, 5000);
	udp_call(udp, &m);
	/* status, wcc (1+6, 1+21 words), count, committed, verifier */
	check("write 5000 file-sync", nfs_status() == 0 && word(28 + 29 * 4) == 5000 &&
	    word(28 + 30 * 4) == 2, nfs_status());
	unsigned char verf[8];
	memcpy(verf, reply + 28 + 31 * 4, 8);
	header(&m, ++xid, 3, 7, 1001);
	put_fh3(&m, fh);
	put(&m, 0);
	put(&m, 5000);
	put(&m, 3000);
	put(&m, 0);	/* unstable */
	put(&m, 3000);
	put_bytes(&m, data + 5000, 3000);
	udp_call(udp, &m);
	check("write unstable replies unstable", nfs_status() == 0 && word(28 + 30 * 4) == 0,
	    nfs_status());
	header(&m, ++xid, 3, 21, 1001);
	put_fh3(&m, fh);
	put(&m, 0);
	put(&m, 0);
	put(&m, 0);
	udp_call(udp, &m);
	check("commit with the same verifier", nfs_status() == 0 &&
	    memcmp(reply + 28 + 29 * 4, verf, 8) == 0, nfs_status());
	{
		static unsigned char back[8192];
		int fd = open(EXP "/f1", O_RDONLY);
		int n = read(fd, back, sizeof back);
		close(fd);
		check("the file holds the written bytes", n == 8000 && memcmp(back, data, 8000) == 0,
		    n);
	}
	header(&m, ++xid, 3, 6, 1001);
	put_fh3(&m, fh);
	put(&m, 0);
	put(&m, 7000);
	put(&m, 4096);
	udp_call(udp, &m);
	/* status, post-op attributes (22 words), count, eof, length, data */
	check("read past the end gives 1000 bytes and eof", nfs_status() == 0 &&
	    word(28 + 22 * 4) == 1000 && word(32 + 22 * 4) == 1 && word(36 + 22 * 4) == 1000 &&
	    memcmp(reply + 40 + 22 * 4, data + 7000, 1000) == 0, nfs_status());
	header(&m, ++xid, 3, 6, 1001);
	put_fh3(&m, fh);
	put(&m, 0);
	put(&m, 0);
	put(&m, 16385);
	udp_call(udp, &m);
	check("read of 16385 over UDP is GARBAGE_ARGS", rlen == 24 && word(20) == 4, rlen);

	/* LOOKUP: the same handle; a name of 256 bytes is too long. */
	header(&m, ++xid, 3, 3, 1001);
	put_fh3(&m, rootfh);
	put_str(&m, "f1");
	udp_call(udp, &m);
	check("lookup f1", nfs_status() == 0 && word(28) == 28 && memcmp(reply + 32, fh, 28) == 0,
	    nfs_status());
	{
		char longname[257];
		memset(longname, 'n', 256);
		longname[256] = 0;
		header(&m, ++xid, 3, 3, 1001);
		put_fh3(&m, rootfh);
		put_str(&m, longname);
		udp_call(udp, &m);
		check("lookup of 256 bytes is NAMETOOLONG", nfs_status() == 63, nfs_status());
	}

	/* Names: mkdir, symlink and readlink, link, rename, remove twice. */
	unsigned char dfh[28];
	header(&m, ++xid, 3, 9, 1001);
	put_fh3(&m, rootfh);
	put_str(&m, "d1");
	put(&m, 1);
	put(&m, 0755);
	for (int i = 0; i < 5; i++)
		put(&m, 0);
	udp_call(udp, &m);
	check("mkdir d1", created_fh(dfh) && stat(EXP "/d1", &sb) == 0 && (sb.st_mode & S_IFDIR),
	    nfs_status());
	header(&m, ++xid, 3, 10, 1001);
	put_fh3(&m, rootfh);
	put_str(&m, "s1");
	for (int i = 0; i < 6; i++)
		put(&m, 0);
	put_str(&m, "f1");
	udp_call(udp, &m);
	unsigned char sfh[28];
	check("symlink s1", created_fh(sfh), nfs_status());
	header(&m, ++xid, 3, 5, 1001);
	put_fh3(&m, sfh);
	udp_call(udp, &m);
	check("readlink s1", nfs_status() == 0 && word(28 + 22 * 4) == 2 &&
	    memcmp(reply + 32 + 22 * 4, "f1\0\0", 4) == 0, nfs_status());
	header(&m, ++xid, 3, 5, 1001);
	put_fh3(&m, fh);
	udp_call(udp, &m);
	check("readlink of a file is EINVAL", nfs_status() == 22, nfs_status());
	header(&m, ++xid, 3, 15, 1001);
	put_fh3(&m, fh);
	put_fh3(&m, rootfh);
	put_str(&m, "l1");
	udp_call(udp, &m);
	check("link l1", nfs_status() == 0 && stat(EXP "/f1", &sb) == 0 && sb.st_nlink == 2,
	    nfs_status());
	header(&m, ++xid, 3, 14, 1001);
	put_fh3(&m, rootfh);
	put_str(&m, "l1");
	put_fh3(&m, rootfh);
	put_str(&m, "l2");
	udp_call(udp, &m);
	check("rename l1 to l2", nfs_status() == 0 && stat(EXP "/l2", &sb) == 0 &&
	    stat(EXP "/l1", &sb) != 0, nfs_status());
	header(&m, ++xid, 3, 12, 1001);
	put_fh3(&m, rootfh);
	put_str(&m, "l2");
	udp_call(udp, &m);
	static unsigned char first[512];
	int firstlen = rlen;
	memcpy(first, reply, rlen > 0 && rlen < 512 ? rlen : 0);
	check("remove l2", nfs_status() == 0 && stat(EXP "/l2", &sb) != 0, nfs_status());
	udp_call(udp, &m);	/* the same identifier again */
	check("retransmitted remove is answered from the cache", rlen == firstlen &&
	    memcmp(reply, first, rlen) == 0, rlen);
	header(&m, ++xid, 3, 12, 1001);
	put_fh3(&m, rootfh);
	put_str(&m, "d1");
	udp_call(udp, &m);
	check("remove of a directory is NOENT", nfs_status() == 2, nfs_status());
	header(&m, ++xid, 3, 13, 1001);
	put_fh3(&m, rootfh);
	put_str(&m, "d1");
	udp_call(udp, &m);
	check("rmdir d1", nfs_status() == 0 && stat(EXP "/d1", &sb) != 0, nfs_status());

	/* Root is mapped to the anonymous user. */
	unsigned char rfh[28];
	st = v3_create("r1", 0, 0600, rfh);
	check("root's create is owned by 65534", st == 0 && stat(EXP "/r1", &sb) == 0 &&
	    sb.st_uid == 65534, st == 0 ? (int)sb.st_uid : st);

	/* Version 2: GETATTR and LOOKUP. */
	header(&m, ++xid, 2, 1, 1001);
	put_bytes(&m, rootfh, 28);
	put(&m, 0);
	udp_call(udp, &m);
	check("v2 getattr root", nfs_status() == 0 && word(28) == 2, nfs_status());
	header(&m, ++xid, 2, 4, 1001);
	put_bytes(&m, rootfh, 28);
	put(&m, 0);
	put_str(&m, "f1");
	udp_call(udp, &m);
	check("v2 lookup f1", nfs_status() == 0 && memcmp(reply + 28, fh, 28) == 0 &&
	    word(28 + 32 + 20) == 8000, nfs_status());

	/* READDIR: 300 files listed through the cookies. */
	for (int i = 0; i < NFILES; i++) {
		char name[32] = EXP "/e0000";
		int b = sizeof(EXP) + 1;
		name[b] = (char)('0' + i / 1000);
		name[b + 1] = (char)('0' + i / 100 % 10);
		name[b + 2] = (char)('0' + i / 10 % 10);
		name[b + 3] = (char)('0' + i % 10);
		int fd = open(name, O_WRONLY | O_CREAT, 0644);
		close(fd);
	}
	int entries = 0, rounds = 0, eof = 0;
	unsigned int cookie = 0;
	while (!eof && rounds < 2000) {
		header(&m, ++xid, 3, 16, 1001);
		put_fh3(&m, rootfh);
		put(&m, 0);
		put(&m, cookie);
		put(&m, 0);
		put(&m, 0);
		put(&m, 1024);
		udp_call(udp, &m);
		rounds++;
		if (nfs_status() != 0)
			break;
		int off = 28 + 22 * 4 + 8;
		while (word(off) == 1) {
			int nlen = (int)word(off + 12);
			if (reply[off + 16] == 'e')
				entries++;
			off += 16 + ((nlen + 3) & ~3);
			cookie = word(off + 4);
			off += 8;
		}
		eof = (int)word(off + 4);
	}
	check("readdir lists every file in rounds", eof && entries == NFILES && rounds > 3,
	    entries);

	/* TCP: a record in two fragments, then a fragment of length 0. */
	int t = bound_socket(SOCK_STREAM, 701);
	check("tcp connect", connect(t, &server, sizeof server) == 0, errno);
	header(&m, ++xid, 3, 19, 1001);
	put_fh3(&m, rootfh);
	{
		static unsigned char rec[256];
		int half = 20;
		unsigned int mark1 = htonl((unsigned)half), mark2 = htonl(0x80000000u |
		    (unsigned)(m.n - half));
		memcpy(rec, &mark1, 4);
		memcpy(rec + 4, m.b, half);
		memcpy(rec + 4 + half, &mark2, 4);
		memcpy(rec + 8 + half, m.b + half, m.n - half);
		(void)write(t, rec, m.n + 8);
		int got = 0;
		for (int w = 0; w < 100 && got < 4; w++) {
			int n = recvfrom(t, reply + got, sizeof reply - got, MSG_DONTWAIT, 0, 0);
			if (n > 0)
				got += n;
			else
				ulib_nap(50);
		}
		unsigned int mark = word(0);
		int want = (int)(mark & 0x7fffffff) + 4;
		for (int w = 0; w < 100 && got < want; w++) {
			int n = recvfrom(t, reply + got, sizeof reply - got, MSG_DONTWAIT, 0, 0);
			if (n > 0)
				got += n;
			else
				ulib_nap(50);
		}
		/* FSINFO over TCP advertises 32768 (rtmax after the attributes). */
		check("fsinfo in two fragments over tcp", (mark & 0x80000000u) && got == want &&
		    word(4 + 24) == 0 && word(4 + 28 + 22 * 4) == 32768, got);
		unsigned int zero = htonl(0x80000000u);
		(void)write(t, &zero, 4);
		int closed = 0;
		for (int w = 0; w < 100 && !closed; w++) {
			int n = recvfrom(t, reply, sizeof reply, MSG_DONTWAIT, 0, 0);
			if (n == 0)
				closed = 1;
			else
				ulib_nap(50);
		}
		check("a fragment of length 0 closes the connection", closed, 0);
	}
	close(t);
	header(&m, ++xid, 3, 19, 1001);
	put_fh3(&m, rootfh);
	udp_call(udp, &m);
	check("fsinfo over udp advertises 16384", nfs_status() == 0 &&
	    word(28 + 22 * 4) == 16384, nfs_status());
}

static void
expect_stat(const char *path, long long size, int mode, int nlink)
{
	struct stat sb;
	int r = stat(path, &sb);
	int ok = r == 0 && (size < 0 || sb.st_size == size) &&
	    (mode < 0 || (sb.st_mode & 07777) == mode) && (nlink < 0 || sb.st_nlink == nlink);
	printf("unfsd: %s size %d mode %x links %d\n", path, r == 0 ? (int)sb.st_size : -1,
	    r == 0 ? (unsigned)(sb.st_mode & 07777) : 0u, r == 0 ? (int)sb.st_nlink : 0);
	check(path, ok, r == 0 ? (int)sb.st_size : errno);
}

/* What the Linux workload leaves: see tests/system/peers/linux_nfswork.c. */
/* Counts the files of the workload's directory: names beginning "f". */
static int
count_files(const struct dirent *d, void *n)
{
	if (d->d_fileno != 0 && d->d_name[0] == 'f')
		(*(int *)n)++;
	return 0;
}

static void
check_work(void)
{
	expect_stat(EXP "/w/b", 1000, 0600, 2);
	expect_stat(EXP "/w/c", 1000, 0600, 2);
	expect_stat(EXP "/w/e", 0, -1, 1);
	struct stat sb;
	check("a was renamed away", stat(EXP "/w/a", &sb) != 0, 0);
	static unsigned char buf[1000];
	int fd = open(EXP "/w/b", O_RDONLY);
	int n = read(fd, buf, sizeof buf);
	close(fd);
	int same = n == 1000;
	for (int i = 0; i < n && same; i++)
		same = buf[i] == (unsigned char)(i * 31 + 7);
	check("b holds the workload's bytes", same, n);
	static unsigned char whole[100000];
	fd = open(EXP "/w/whole", O_RDONLY);
	n = 0;
	for (int r2; n < (int)sizeof whole && (r2 = read(fd, whole + n, sizeof whole - n)) > 0;)
		n += r2;
	close(fd);
	same = n == (int)sizeof whole;
	for (int i = 0; i < n && same; i++)
		same = whole[i] == (unsigned char)(i * 31 + 7);
	check("whole holds the 100000 bytes written", same, n);
	int dfd = open(EXP "/w/many", O_RDONLY);
	static char dbuf[4096];
	int entries = 0;
	ulib_dir_each(dfd, dbuf, sizeof dbuf, count_files, &entries);
	close(dfd);
	printf("unfsd: many holds %d files\n", entries);
	check("the removals left half of the files", entries == 2500, entries);
	unsigned int st[30];
	size_t len = sizeof st;
	if (sysctlbyname("vfs.nfsrv.nfsrvstats", st, &len, 0, 0) == 0)
		printf("unfsd: writes served %u file-system writes %u cache misses %u\n", st[7 + 7],
		    st[6], st[5]);
}

int
main(int argc, char **argv)
{
	take_console();
	printf("unfsd: start\n");
	server = sin_make(INADDR(127, 0, 0, 1), 2049);
	if (argc > 1 && strcmp(argv[1], "check") == 0) {
		check_work();
		printf("unfsd: checked, %d failed\n", failures);
		return 0;
	}
	struct export_opts opts;
	int rules;
	if (!parse_export_opts(argc, argv, &opts, &rules))
		return 1;
	server_side(rules, &opts);
	if (argc > 1 && strcmp(argv[1], "serve") == 0) {
		if (fork() == 0)
			mountd();
		char hex[57];
		for (int i = 0; i < 28; i++) {
			hex[2 * i] = "0123456789abcdef"[rootfh[i] >> 4];
			hex[2 * i + 1] = "0123456789abcdef"[rootfh[i] & 15];
		}
		hex[56] = 0;
		printf("unfsd: root %s\n", hex);
		printf("unfsd: serving, %d failed\n", failures);
		return 0;
	}
	rpc_checks();
	printf("unfsd: done, %d failed\n", failures);
	for (;;)
		ulib_nap(1000);
}
