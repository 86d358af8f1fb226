/*
 * Routes through the routing socket, timed by the guest's own clock: for
 * each count N of /etc/urtsbench.conf (default 100000), N IPv4 host routes
 * to the main table's discard next hop are added in batches of 1,024
 * IDR-encoded requests a write, the table is dumped through net.routetable, and
 * the routes are deleted again in batches. A child process in ifstate mode
 * reads every change as it is published; a marker route after the adds
 * and after the deletes tells it where each run ends, so it counts what it
 * lost. The adds and deletes are then run once more with no reader, and a
 * null system call is timed, so that the writer's own path, the reader's
 * share and the cost of entering the kernel can be told apart. Prints
 * "bench: NAME FIGURE UNIT" lines; linux_rtnl.c does the same work through
 * netlink in the Linux comparator. A word "dump", "delete", "unread" (the
 * deletes once the reader is gone) or "add" (the adds, until the reader has
 * read them) in the file has the kernel profiler count over that step of
 * each run and print its histogram as "ukprof: pc ADDR N" lines
 * (tools/kprof_map.py reads them).
 */
#include "../guest/bench_ulib.h"
#include "rtsock_client.h"
#include "ukprof.h"

#define SYS_socket 97
#define SYS_setsockopt 105
#define SYS_socketpair 135
#define SYS_mmap 197
#define SYS_sysctl 202
#define AF_UNIX 1
#define SOCK_STREAM 1
#define BATCH 1024
#define RUN_REQ 384		/* room for one IDR route request */
#define SOL_SOCKET 0xffff
#define SO_SNDBUF 0x1001

static unsigned char rbuf[4096];

/* The step the kernel profiler counts over: 0 none, 1 dump, 2 delete, 3
 * the deletes without a reader, 4 the adds with the reader's reading. */
enum { PROF_NONE, PROF_DUMP, PROF_DELETE, PROF_DELETE_UNREAD, PROF_ADD };
static int prof_step;
static unsigned short kcounts[1 << 21];

static void
prof_on(int step)
{
	int on = 0;
	if (prof_step == step && kern_prof(0, 0, 0, &on, sizeof on) != 0)
		printf("rtsbench: cannot start the profiler\n");
}

static void
prof_dump(int step)
{
	if (prof_step != step)
		return;
	int off = 3, uninit = 5;
	struct gmonparam g;
	size_t len = sizeof g;
	if (kern_prof(0, 0, 0, &off, sizeof off) != 0 || kern_prof(4, &g, &len, 0, 0) != 0)
		return;
	len = sizeof kcounts;
	if (g.kcountsize <= sizeof kcounts && kern_prof(1, kcounts, &len, 0, 0) == 0) {
		unsigned int n = (unsigned int)len / 2, total = 0;
		unsigned int stride = n > 0 ? g.textsize / n : 0;
		for (unsigned int i = 0; i < n; i++) {
			if (kcounts[i] != 0) {
				printf("ukprof: pc %x %u\n", g.lowpc + i * stride, kcounts[i]);
				total += kcounts[i];
			}
		}
		printf("ukprof: total %u rate %d\n", total, g.profrate);
	}
	(void)kern_prof(0, 0, 0, &uninit, sizeof uninit);
}

static int
rsock(void)
{
	return syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
}

static unsigned int
free_pages(void)
{
	unsigned int v = 0;
	size_t len = sizeof v;
	return sysctlbyname("vm.stats.vm.v_free_count", &v, &len, 0, 0) == 0 ? v : 0;
}

/* Where the memory of the adds went: the zone table (vm.zone) printed
 * before and after, each line behind "rtszones: WHEN N ", for the driver
 * to subtract. */
static char snap[65536];

static void
snapshot(const char *name, const char *when, unsigned int n)
{
	size_t len = sizeof snap - 1;
	if (sysctlbyname(name, snap, &len, 0, 0) != 0)
		return;
	snap[len < sizeof snap ? len : sizeof snap - 1] = 0;
	for (char *l = snap; *l;) {
		char *e = l;
		while (*e && *e != '\n')
			e++;
		char c = *e;
		*e = 0;
		if (e > l)
			printf("rtszones: %s %u %s\n", when, n, l);
		if (!c)
			break;
		l = e + 1;
	}
}

/* Route i of a run: 10.i/32 for i < 2^24, the marker 11.0.0.0/32. */
static void
route_of(struct rtsc_route *r, unsigned int i, int marker)
{
	memset(r, 0, sizeof *r);
	r->af = 2;
	r->rt_type = 1;
	r->nh_type = 0;
	r->plen = 32;
	r->prefix[0] = marker ? 11 : 10;
	r->prefix[1] = (unsigned char)(i >> 16);
	r->prefix[2] = (unsigned char)(i >> 8);
	r->prefix[3] = (unsigned char)i;
}

/* A batch of requests, written at once; the send buffer is raised to
 * hold it. */
static unsigned char run_buf[(BATCH + 1) * RUN_REQ];

static int
raise_sndbuf(int s)
{
	int v = sizeof run_buf;
	return syscall_raw(SYS_setsockopt, s, SOL_SOCKET, SO_SNDBUF, &v, sizeof v);
}

/* The ifstate-mode reader: after the replay it says it is ready, then
 * counts route adds to the add marker and deletes to the delete marker,
 * sending each count and the time it saw the marker. */
static void
reader(int ctl)
{
	int s = rsock();
	unsigned int v[2] = {1u << RTSC_BIT_RT, 0}, mode = 0x19;
	if (s < 0 || syscall_raw(SYS_setsockopt, s, RTSC_SOL_ROUTE, RTSC_ROUTE_FLAGS, v, 8) != 0 ||
	    syscall_raw(SYS_setsockopt, s, RTSC_SOL_ROUTE, RTSC_ROUTE_ASYNC_MODE, &mode, 4) != 0)
		_exit(1);
	struct rtsc_msg m;
	for (;;) {
		int n = read(s, rbuf, sizeof rbuf);
		if (n <= 0 || rtsc_decode(rbuf, n, &m) != 0)
			_exit(2);
		if (m.type == 85 && m.op == 2 && m.value == 0)
			break;
	}
	char c = 'r';
	write(ctl, &c, 1);
	for (int want = 1; want <= 3; want += 2) {
		unsigned int seen = 0;
		for (;;) {
			int n = read(s, rbuf, sizeof rbuf);
			if (n <= 0 || rtsc_decode(rbuf, n, &m) != 0)
				_exit(3);
			if (m.type != 2 || m.op != want)
				continue;
			if (m.obj.prefix[0] == 11)
				break;
			seen += m.obj.prefix[0] == 10;
		}
		long long t = now_ns();
		write(ctl, &seen, sizeof seen);
		write(ctl, &t, sizeof t);
	}
	_exit(0);
}

/* Adds or deletes routes 0..n-1 and then the marker (in the last batch),
 * in batches of BATCH requests a write; the number of requests of refused
 * writes. */
static unsigned int
batches(int s, int op, unsigned int n)
{
	unsigned int errors = 0;
	struct rtsc_batch b;
	struct rtsc_route r;
	for (unsigned int at = 0;; at += BATCH) {
		rtsc_batch_init(&b, run_buf, sizeof run_buf);
		for (unsigned int i = at; i < n && i < at + BATCH; i++) {
			route_of(&r, i, 0);
			if (rtsc_batch_route(&b, RTSC_IDR, op, i, &r) != 0)
				return errors + n;
		}
		if (at + BATCH >= n) {
			route_of(&r, 0, 1);
			if (rtsc_batch_route(&b, RTSC_IDR, op, n, &r) != 0)
				return errors + 1;
		}
		if (write(s, b.buf, b.len) != b.len)
			errors += b.count;
		if (at + BATCH >= n)
			return errors;
	}
}

static unsigned int
rate(unsigned int n, long long ns)
{
	if (ns <= 0)
		ns = 1;
	return (unsigned int)((long long)n * 1000000000LL / ns);
}

/* Where a dump's time went: the size probe, the copy, the reading. */
static long long dump_ns[3];

/* The routes of 10/8 in a net.routetable dump of the main table. */
static int
dump(unsigned int n, unsigned int *routes)
{
	long long t0 = now_ns();
	int query[2] = {0, 3}, oid[16];
	size_t len = sizeof oid;
	const char *name = "net.routetable";
	if (syscall_raw(SYS_sysctl, query, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	int k = (int)(len / sizeof(int));
	int words[] = {0, 2, 1, 0x80, 0};
	for (int i = 0; i < 5; i++)
		oid[k + i] = words[i];
	size_t need = 0;
	if (syscall_raw(SYS_sysctl, oid, k + 5, 0, &need, 0, 0) != 0)
		return -1;
	long long t1 = now_ns();
	need += need / 8;
	unsigned char *b = (unsigned char *)syscall_raw(SYS_mmap, 0, need, 3, 0x1002, -1, 0, 0, 0);
	if ((long)b == -1)
		return -1;
	size_t got = need;
	if (syscall_raw(SYS_sysctl, oid, k + 5, b, &got, 0, 0) != 0)
		return -1;
	long long t2 = now_ns();
	*routes = 0;
	for (size_t off = 0; off < got;) {
		int rl = rtsc_record_len(b + off, (int)(got - off));
		if (rl < 0)
			return -1;
		/* The key's first byte: 10 for the routes of the run. It is read
		 * in place, as Linux's reader reads its destination attribute;
		 * a record whose key is not in place is decoded. */
		int key0, type = rtsc_peek_route(b + off, rl, &key0);
		struct rtsc_msg m;
		if (type == 2 && key0 < 0 && rtsc_decode(b + off, rl, &m) == 0)
			key0 = m.obj.prefix[0];
		if (type == 2 && key0 == 10)
			(*routes)++;
		off += (size_t)rl;
	}
	(void)n;
	syscall_raw(73, b, need);	/* munmap */
	dump_ns[0] = t1 - t0;
	dump_ns[1] = t2 - t1;
	dump_ns[2] = now_ns() - t2;
	return 0;
}

/* The cost of entering and leaving the kernel: ns per getpid. */
static unsigned int
null_syscall_ns(void)
{
	enum { CALLS = 100000 };
	long long t0 = now_ns();
	for (int i = 0; i < CALLS; i++)
		getpid();
	return (unsigned int)((now_ns() - t0) / CALLS);
}

static void
run(unsigned int n)
{
	int sv[2];
	if (syscall_raw(SYS_socketpair, AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
		printf("bench: socketpair failed\n");
		return;
	}
	int pid = fork();
	if (pid == 0) {
		close(sv[0]);
		reader(sv[1]);
	}
	close(sv[1]);
	char c;
	int s = rsock();
	if (s < 0 || raise_sndbuf(s) != 0 || read(sv[0], &c, 1) != 1) {
		printf("bench: reader did not start\n");
		return;
	}
	snapshot("vm.zone", "before", n);
	prof_on(PROF_ADD);
	unsigned int free0 = free_pages();
	long long t0 = now_ns();
	unsigned int add_err = batches(s, 1, n);
	long long t1 = now_ns();
	unsigned int seen_add = 0, seen_del = 0;
	long long tp_add = 0, tp_del = 0;
	int ok = read_full(sv[0], &seen_add, sizeof seen_add) == 0 &&
	    read_full(sv[0], &tp_add, sizeof tp_add) == 0;
	unsigned int free1 = free_pages();
	prof_dump(PROF_ADD);
	snapshot("vm.zone", "after", n);
	unsigned int dumped = 0;
	prof_on(PROF_DUMP);
	long long t2 = now_ns();
	int dok = dump(n, &dumped);
	long long t3 = now_ns();
	prof_dump(PROF_DUMP);
	prof_on(PROF_DELETE);
	long long t4 = now_ns();
	unsigned int del_err = batches(s, 3, n);
	long long t5 = now_ns();
	ok = ok && read_full(sv[0], &seen_del, sizeof seen_del) == 0 &&
	    read_full(sv[0], &tp_del, sizeof tp_del) == 0;
	prof_dump(PROF_DELETE);
	int status = -1;
	waitpid(pid, &status, 0);
	/* Again with the reader gone: the writer's path by itself. */
	long long t6 = now_ns();
	unsigned int add2_err = batches(s, 1, n);
	prof_on(PROF_DELETE_UNREAD);
	long long t7 = now_ns();
	unsigned int del2_err = batches(s, 3, n);
	long long t8 = now_ns();
	prof_dump(PROF_DELETE_UNREAD);
	close(sv[0]);
	close(s);
	printf("bench: rt_install_%u %u routes/s\n", n, rate(n, t1 - t0));
	printf("bench: rt_publish_add_%u %u routes/s\n", n, rate(seen_add, tp_add - t0));
	printf("bench: rt_dump_%u %u routes/s\n", n, dok == 0 ? rate(dumped, t3 - t2) : 0);
	printf("bench: rt_delete_%u %u routes/s\n", n, rate(n, t5 - t4));
	printf("bench: rt_publish_delete_%u %u routes/s\n", n, rate(seen_del, tp_del - t4));
	printf("bench: rt_install_unread_%u %u routes/s\n", n, add2_err ? 0 : rate(n, t7 - t6));
	printf("bench: rt_delete_unread_%u %u routes/s\n", n, del2_err ? 0 : rate(n, t8 - t7));
	printf("bench: rt_memory_%u %u bytes/route\n", n,
	    free0 > free1 ? (unsigned int)((long long)(free0 - free1) * 4096 / n) : 0);
	printf("bench: rt_lost_%u %u routes\n", n, (n - seen_add) + (n - seen_del));
	printf("rtsbench: %u routes: add errors %u delete errors %u dumped %u published %u/%u "
	    "reader %d status %x\n", n, add_err, del_err, dumped, seen_add, seen_del, ok, status);
	printf("rtsbench: %u routes unread: add errors %u delete errors %u\n", n, add2_err,
	    del2_err);
	printf("rtsbench: %u routes: dump probe %u ms, copy %u ms, reading %u ms\n", n,
	    (unsigned int)(dump_ns[0] / 1000000), (unsigned int)(dump_ns[1] / 1000000),
	    (unsigned int)(dump_ns[2] / 1000000));
}

int
main(void)
{
	console();
	/* A reader may hold back this many deleted records before it is
	 * dropped; a run of 10^6 deletes written at full speed needs more,
	 * as Linux's reader needs its larger receive buffer. */
	int held = 1 << 22;
	if (sysctlbyname("net.rts_ifstate_client_max_held", 0, 0, &held, sizeof held) != 0)
		printf("rtsbench: cannot raise net.rts_ifstate_client_max_held\n");
	static char conf[128];
	int fd = open("/etc/urtsbench.conf", O_RDONLY);
	int len = fd >= 0 ? read(fd, conf, sizeof conf - 1) : 0;
	if (fd >= 0)
		close(fd);
	for (int i = 0; i + 4 <= len; i++) {
		if (memcmp(conf + i, "dump", 4) == 0)
			prof_step = PROF_DUMP;
		else if (i + 6 <= len && memcmp(conf + i, "unread", 6) == 0)
			prof_step = PROF_DELETE_UNREAD;
		else if (i + 6 <= len && memcmp(conf + i, "delete", 6) == 0)
			prof_step = PROF_DELETE;
		else if (memcmp(conf + i, "add ", 4) == 0 || memcmp(conf + i, "add\n", 4) == 0)
			prof_step = PROF_ADD;
	}
	unsigned int n = 0, any = 0;
	for (int i = 0; i <= len; i++) {
		char ch = i < len ? conf[i] : ' ';
		if (ch >= '0' && ch <= '9') {
			n = n * 10 + (unsigned int)(ch - '0');
		} else if (n) {
			run(n);
			any = 1;
			n = 0;
		}
	}
	if (!any)
		run(100000);
	printf("bench: null_syscall %u ns\n", null_syscall_ns());
	printf("bench: rtsock_routes done\n");
	return 0;
}
