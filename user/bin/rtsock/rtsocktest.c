/*
 * The routing-socket test program: adds a route table and a next hop, and
 * in that table routes through that next hop in IDR and TLV form; reads
 * them back, changes them and deletes them; a listening socket hears the reports; two
 * ifstate-mode sockets, one after the other, see the route table, the next
 * hops and the routes in dependency order and then the end-of-replay
 * marker, twice the same; a third one, for the interface types, sees every
 * device before its logical interfaces, families and addresses; an
 * unprivileged process may read but not write. Route statistics come back
 * for one route, and net.routetable dumps the routes and the tables. The
 * file-association device takes an application policy on a file, reads it
 * back and clears it, and refuses what it cannot use. Name tables take
 * entries, answer for them, tell a route-class listener, and hold a
 * deleted entry's index until an ifstate-mode reader has seen the delete.
 * Each step prints one line; the exit status is 0 when every step held.
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "rtsc_nh.h"
#include "ulib.h"
#include "rtsc_filter.h"

#define SYS_socket 97
#define SYS_setsockopt 105
#define SYS_recvfrom 29
#define SYS_setuid 23
#define SYS_ioctl 54
#define MSG_DONTWAIT 0x80
#define NROUTES 1000
#define LOOPBACK_HI (1u << 30)	/* bit 62 of the report flags */

static unsigned char buf[8192];
#define EXPECT_NAME "rtsocktest"
#define EXPECT_EVERY
#include "uexpect.h"
#include "ursock.h"

/* A listener of route reports whose program takes only 10.0.0.3; a
 * program naming an unknown field is refused. */
static struct rtsc_filter prefix3, badprog;

static int
set_route_filter(int s, struct rtsc_filter *f)
{
	static const unsigned char three[4] = {10, 0, 0, 3};
	rtsc_filter_init(f);
	rtsc_filter_load(f, f == &badprog ? "rt_colour" : "rt_prefix");
	rtsc_filter_item(f, RTSC_FI_ADDR4, three, 4, 0);
	rtsc_filter_op(f, RTSC_FOP_IPV4_EQ, 1);
	struct rtsc_filter_opt o;
	memset(&o, 0, sizeof o);
	o.flags = (1ull << RTSC_BIT_RT) | (1ull << 62);
	o.progs = 1ull << RTSC_BIT_RT;
	o.addr[RTSC_BIT_RT] = (unsigned int)f->buf;
	return syscall_raw(SYS_setsockopt, s, RTSC_SOL_ROUTE, RTSC_ROUTE_FILTERS, &o, sizeof o);
}

static int
recv_nowait(int s, void *b, int len)
{
	return syscall_raw(SYS_recvfrom, s, b, len, MSG_DONTWAIT, 0, 0);
}

/* The table and the unicast next hop the program adds. */
static unsigned short table_idx;
static unsigned int nh_idx;

#define RNH_UNICAST 2
#define RTF_NH_BY_INDEX 0x8000
#define RTF_STATS 0x8	/* the route keeps statistics */

/* Route i: 10.i/32 in the program's table through its next hop. */
static void
route_of(struct rtsc_route *r, int i)
{
	memset(r, 0, sizeof *r);
	r->table = table_idx;
	r->af = 2;
	r->rt_type = 1;
	r->nh_type = RNH_UNICAST;
	r->nh_idx = nh_idx;
	/* Route 5 keeps statistics, for the statistics request below. */
	r->rt_flags = RTF_NH_BY_INDEX | (i == 5 ? RTF_STATS : 0);
	r->plen = 32;
	r->prefix[0] = 10;
	r->prefix[1] = (unsigned char)(i >> 16);
	r->prefix[2] = (unsigned char)(i >> 8);
	r->prefix[3] = (unsigned char)i;
}

static unsigned char dumpbuf[1 << 20];

/* One net.routetable request {0, family, request, flags, more...}: the
 * bytes it gave, or -1; *routes counts routes in 10/8, *tables tables. */
static int
dump(const int *words, int nwords, int *routes, int *tables)
{
	int query[2] = {0, 3};
	int oid[16];
	size_t len = sizeof(oid);
	const char *name = "net.routetable";
	if (syscall_raw(202, query, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	int n = (int)(len / sizeof(int));
	for (int i = 0; i < nwords; i++)
		oid[n + i] = words[i];
	size_t need = 0;
	if (syscall_raw(202, oid, n + nwords, 0, &need, 0, 0) != 0 || need > sizeof dumpbuf)
		return -1;
	size_t got = sizeof dumpbuf;
	if (syscall_raw(202, oid, n + nwords, dumpbuf, &got, 0, 0) != 0 || got != need)
		return -1;
	*routes = *tables = 0;
	for (size_t off = 0; off < got;) {
		int rl = rtsc_record_len(dumpbuf + off, (int)(got - off));
		struct rtsc_msg m;
		if (rl < 0 || rtsc_decode(dumpbuf + off, rl, &m) != 0)
			return -1;
		if (m.type == 2 && m.obj.prefix[0] == 10)
			(*routes)++;
		*tables += m.type == 1;
		off += (size_t)rl;
	}
	return (int)got;
}

/* A route-statistics request (plain type 4) for 10.0.0.i/32 in table 0. */
static int
route_stats(int s, int i, unsigned int seq, unsigned char *reply, int len)
{
	unsigned char f[52];
	memset(f, 0, sizeof f);
	unsigned int w;
	w = 1;  memcpy(f, &w, 4);		/* a request */
	f[4] = 91; f[5] = 4; f[6] = 4;		/* version, type, get */
	w = sizeof f; memcpy(f + 8, &w, 4);
	memcpy(f + 12, &seq, 4);
	f[20] = 48;				/* the fixed part */
	memcpy(f + 26, &table_idx, 2);
	f[28] = 2; f[29] = 1; f[34] = 32;	/* family, daemon route, /32 */
	f[48] = 10; f[50] = (unsigned char)(i >> 8); f[51] = (unsigned char)i;
	if (write(s, f, sizeof f) != (int)sizeof f)
		return -1;
	return recv_nowait(s, reply, len);
}

/* Sends the n bytes of buf (n < 0: the request did not fit) and, for
 * reads, decodes the reply: 0, the write's error, or -1. */
static int
exchange(int s, int n, struct rtsc_msg *reply)
{
	return rtsc_exchange(s, buf, sizeof buf, n, reply);
}

/* One route request and, for reads, its reply. */
static int
request(int s, unsigned int form, int op, unsigned int seq, const struct rtsc_route *r,
    struct rtsc_msg *reply)
{
	return exchange(s, rtsc_route_request(form, op, seq, r, buf, sizeof buf), reply);
}

/* Several requests in one write, on a socket of their own: a run of adds,
 * a run of gets answered in order, a run of deletes that stops at its
 * refused request, and the rest. */
#define NBATCH 64
static unsigned char runbuf[(NBATCH + 1) * 512];

static int
batch_run(int s, int op, unsigned int seq0, int from, int to, int repeat)
{
	struct rtsc_batch b;
	struct rtsc_route r;
	rtsc_batch_init(&b, runbuf, sizeof runbuf);
	for (int i = from; i < to; i++) {
		route_of(&r, 2000 + i);
		if (rtsc_batch_route(&b, (i & 1) ? RTSC_TLV : RTSC_IDR, op, seq0 + i, &r) != 0)
			return -1;
		if (i == repeat && rtsc_batch_route(&b, RTSC_IDR, op, seq0 + i, &r) != 0)
			return -1;
	}
	return rtsc_request(s, b.buf, b.len);
}

static int
batch_has(int s, int i)
{
	struct rtsc_route r;
	struct rtsc_msg m;
	route_of(&r, 2000 + i);
	return request(s, RTSC_IDR, 4, 1, &r, &m) == 0;
}

static void
batch_steps(void)
{
	int s = rsock();
	expect(s >= 0 && batch_run(s, 1, 0, 0, NBATCH, -1) == 0 && batch_has(s, 0) &&
	    batch_has(s, NBATCH - 1), "batch of adds");
	int inorder = 0;
	if (batch_run(s, 4, 100, 0, NBATCH, -1) == 0)
		for (int i = 0; i < NBATCH; i++) {
			struct rtsc_msg m;
			int n = read(s, buf, sizeof buf);
			inorder += n > 0 && rtsc_decode(buf, n, &m) == 0 && m.op == 4 &&
			    m.seq == 100u + i && m.obj.prefix[2] == ((2000 + i) >> 8 & 0xff) &&
			    m.obj.prefix[3] == ((2000 + i) & 0xff);
		}
	expect(inorder == NBATCH, "batch of gets answered in order");
	/* Route 31 is deleted twice: the second delete is refused. */
	int e = batch_run(s, 3, 200, 0, NBATCH, 31);
	expect(e > 0 && !batch_has(s, 31) && batch_has(s, 32) && batch_has(s, NBATCH - 1),
	    "batch stops at its refused delete");
	expect(batch_run(s, 3, 300, 32, NBATCH, -1) == 0 && !batch_has(s, 32) &&
	    !batch_has(s, NBATCH - 1), "batch of the remaining deletes");
	close(s);
}

/* A route-table or next-hop request and, for reads, its reply. */
static int
table_request(int s, unsigned int form, int op, unsigned int seq, const struct rtsc_route *r,
    struct rtsc_msg *reply)
{
	return exchange(s, rtsc_table_request(form, op, seq, r, "rtsocktest", buf, sizeof buf),
	    reply);
}

static int
nh_request(int s, unsigned int form, int op, unsigned int seq, const struct rtsc_route *r,
    struct rtsc_msg *reply)
{
	struct rtsc_nh nh = {0};
	nh.af = r->af;
	nh.type = r->nh_type;
	nh.flags = r->nh_flags;
	nh.hdr_flags = r->hdr_flags;
	nh.ifl = r->nh_ifl;
	nh.index = r->nh_idx;
	return exchange(s, rtsc_nh_request(form, op, seq, &nh, buf, sizeof buf), reply);
}

static int
route_index(const struct rtsc_route *o)
{
	if (o->af != 2 || o->plen != 32 || o->prefix[0] != 10)
		return -1;
	return (o->prefix[1] << 16) | (o->prefix[2] << 8) | o->prefix[3];
}

/* Reads one replay to its end marker: checks the order and returns a
 * fingerprint of the sequence, or 0 on a fault. */
static unsigned int
replay(const char *name, int *routes_seen)
{
	int s = rsock();
	int ok = s >= 0 && setflags(s, (1u << RTSC_BIT_NH) | (1u << RTSC_BIT_RT) |
	    (1u << RTSC_BIT_RTB), 0) == 0 && setmode(s, 0x19) == 0;
	static unsigned int seen_nh[4096];
	int nseen = 0, table_seen = 0, nh_seen = 0, order_ok = 1, marker = 0, count = 0;
	unsigned int fp = 2166136261u;
	*routes_seen = 0;
	while (ok && !marker && count < 20000) {
		int n = read(s, buf, sizeof buf);
		struct rtsc_msg m;
		if (n <= 0 || rtsc_decode(buf, n, &m) != 0) {
			ok = 0;
			break;
		}
		count++;
		fp = (fp ^ m.type) * 16777619u;
		fp = (fp ^ m.op) * 16777619u;
		if (m.type == 85) {
			marker = m.op == 2 && m.value == 0;
		} else if (m.type == 1) {
			fp = (fp ^ m.obj.table) * 16777619u;
			if (m.obj.table == table_idx && m.obj.af == 2)
				table_seen = 1;
		} else if (m.type == 10) {
			fp = (fp ^ m.obj.nh_idx) * 16777619u;
			if (m.obj.nh_idx == nh_idx) {
				nh_seen = 1;
				order_ok &= table_seen;
			}
			if (nseen < 4096)
				seen_nh[nseen++] = m.obj.nh_idx;
		} else if (m.type == 2 && route_index(&m.obj) >= 0) {
			fp = (fp ^ (unsigned int)route_index(&m.obj)) * 16777619u;
			int found = 0;
			for (int i = nseen - 1; i >= 0 && !found; i--)
				found = seen_nh[i] == m.obj.nh_idx;
			if (!table_seen || !nh_seen || !found || m.obj.table != table_idx)
				order_ok = 0;
			(*routes_seen)++;
		}
	}
	printf("rtsocktest: %s records %d routes %d marker %d in order %d\n", name, count,
	    *routes_seen, marker, order_ok);
	if (s >= 0)
		close(s);
	return ok && marker && order_ok ? fp : 0;
}

/* Reads the interface types' replay to its end marker: every unit, family
 * and address comes after the device it names. The number of devices, or
 * -1 on a fault. */
static int
if_replay(void)
{
	int s = rsock();
	/* With the device alarm (12), circuit (18) and path (22) types. */
	int ok = s >= 0 && setflags(s, (1u << RTSC_BIT_IFD) | (1u << RTSC_BIT_IFL) |
	    (1u << RTSC_BIT_IFF) | (1u << RTSC_BIT_IFA) | (1u << 12) | (1u << 18) | (1u << 22),
	    0) == 0 && setmode(s, 0x19) == 0;
	static unsigned short devs[256];
	int ndev = 0, others = 0, order_ok = 1, marker = 0, named = 1, atm = 0;
	for (int count = 0; ok && !marker && count < 4096; count++) {
		int n = read(s, buf, sizeof buf);
		struct rtsc_msg m;
		if (n <= 0 || rtsc_decode(buf, n, &m) != 0) {
			ok = 0;
			break;
		}
		if (m.type == 85) {
			marker = m.op == 2 && m.value == 0;
		} else if (m.type == 5) {
			if (ndev < 256)
				devs[ndev++] = m.ifc.devindex;
			named &= m.ifc.name[0] != 0;
		} else if (m.type >= 6 && m.type <= 8) {
			int found = 0;
			for (int i = 0; i < ndev && !found; i++)
				found = devs[i] == m.ifc.devindex;
			order_ok &= found;
			others++;
		} else if (m.type == 20 || m.type == 27 || m.type == 46) {
			atm++;
		}
	}
	printf("rtsocktest: interface replay devices %d others %d alarms/circuits/paths %d "
	    "marker %d in order %d\n", ndev, others, atm, marker, order_ok);
	if (s >= 0)
		close(s);
	return ok && marker && order_ok && named ? ndev : -1;
}

/* The interface dump of units (0x2) with their circuits (0x40000): only
 * unit and circuit messages, each whole. The number of units, or -1. */
static int
if_dump_circuits(void)
{
	int query[2] = {0, 3};
	int oid[16];
	size_t len = sizeof(oid);
	const char *name = "net.routetable";
	if (syscall_raw(202, query, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	int n = (int)(len / sizeof(int));
	oid[n] = 0;
	oid[n + 1] = 0;
	oid[n + 2] = 3;
	oid[n + 3] = 0x40002;
	size_t got = sizeof dumpbuf;
	if (syscall_raw(202, oid, n + 4, dumpbuf, &got, 0, 0) != 0)
		return -1;
	int units = 0, circuits = 0, bad = 0;
	for (size_t off = 0; off < got;) {
		int rl = rtsc_record_len(dumpbuf + off, (int)(got - off));
		struct rtsc_msg m;
		if (rl < 0 || rtsc_decode(dumpbuf + off, rl, &m) != 0)
			return -1;
		units += m.type == 6;
		circuits += m.type == 27;
		bad += m.type != 6 && m.type != 27;
		off += (size_t)rl;
	}
	printf("rtsocktest: interface dump units %d circuits %d others %d\n", units, circuits,
	    bad);
	return bad == 0 ? units : -1;
}

static int
ntbl(int s, unsigned int form, int op, unsigned int table, unsigned int index,
    const char *name, struct rtsc_msg *reply)
{
	int n = rtsc_ntbl_request(form, op, 31, table, index, name, "cu", 2, buf, sizeof buf);
	return rtsc_exchange(s, buf, sizeof buf, n, reply);
}

/* The name-table messages the socket has to read now, as a count; *last
 * keeps the last of them. */
static int
ntbl_heard(int s, struct rtsc_msg *last)
{
	int count = 0;
	struct rtsc_msg m;
	for (int k = 0; k < 64; k++) {
		int n = recv_nowait(s, buf, sizeof buf);
		if (n <= 0)
			break;
		if (rtsc_decode(buf, n, &m) == 0 && m.type == 28) {
			*last = m;
			count++;
		}
	}
	return count;
}

static void
ntbl_steps(int s)
{
	struct rtsc_msg m, heard;
	int l = rsock();
	int e = setflags(l, 1u << RTSC_BIT_RTCLASS, LOOPBACK_HI);
	e |= ntbl(s, RTSC_TLV, 8, 1, 0, "copper", &m);
	expect(e == 0 && m.type == 28 && m.op == 4 && m.seq == 31 && m.ntbl.index == 129 &&
	    m.ntbl.table == 1 && m.ntbl.data_len == 2, "name table add");
	expect(ntbl_heard(l, &heard) == 1 && heard.op == 1 && heard.ntbl.index == 129,
	    "name table listener add");
	expect(ntbl(s, RTSC_IDR, 1, 1, 0, "copper", 0) == 17, "name table duplicate refused");
	expect(ntbl(s, RTSC_IDR, 1, 5, 0, "tin", 0) == 22, "name table 5 refused");
	e = ntbl(s, RTSC_IDR, 4, 1, 0, "copper", &m);
	expect(e == 0 && m.ntbl.index == 129 && strcmp(m.ntbl.name, "copper") == 0 &&
	    m.ntbl.data[0] == 'c', "name table get");
	expect(ntbl(s, RTSC_IDR, 5, 1, 129, 0, &m) == 2, "name table get-next past the last");
	/* A reader in ifstate mode; the index stays taken until it read the delete. */
	int a = rsock();
	e = setflags(a, 1u << RTSC_BIT_RTCLASS, 0) | setmode(a, 0x19);
	struct rtsc_msg first;
	expect(e == 0 && ntbl_heard(a, &first) == 1 && first.ntbl.index == 129,
	    "name table ifstate replay");
	e = ntbl(s, RTSC_IDR, 3, 1, 0, "copper", 0);
	expect(e == 0 && ntbl_heard(l, &heard) == 1 && heard.op == 3, "name table delete");
	e = ntbl(s, RTSC_IDR, 8, 1, 0, "nickel", &m);
	expect(e == 0 && m.ntbl.index == 130, "name table index held");
	int n = ntbl_heard(a, &heard);
	e = ntbl(s, RTSC_IDR, 8, 1, 0, "zinc", &m);
	expect(n == 2 && e == 0 && m.ntbl.index == 129, "name table index given back");
	e = ntbl(s, RTSC_IDR, 3, 1, 130, 0, 0) | ntbl(s, RTSC_IDR, 3, 1, 129, 0, 0);
	expect(e == 0, "name table cleanup");
	close(a);
	close(l);
}

/* The file-association device's requests. */
struct fa_req {
	char path[1024];
	char hook[256];
	unsigned int length;
	unsigned char data[2048];
};
struct fa_table_req {
	unsigned int buckets;
	char path[1024];
};
#define FA_SET 0x8d045301u
#define FA_GET 0xcd045302u
#define FA_DEBUG_ON 0xc0045303u
#define FA_SET_UNGATED 0x8d045305u
#define FA_TABLE_ADD 0x84045306u
#define EEXIST 17
#define ENODEV 19
#define EINVAL 22
#define ENOENT 2

/* An application policy: the message types with a program, then one
 * program address per type (87 of them). */
struct policy_set {
	unsigned char bits[24];
	unsigned int addr[87];
};
static struct fa_req fareq;
static struct policy_set pset;

static int
fa_ioctl(int fd, unsigned int cmd, void *data)
{
	return syscall_raw(SYS_ioctl, fd, cmd, data) < 0 ? errno : 0;
}

static int
fa_hook(int fd, unsigned int cmd, const char *path, const char *hook, const void *data,
    unsigned int len)
{
	memset(&fareq, 0, sizeof fareq);
	memcpy(fareq.path, path, strlen(path) + 1);
	memcpy(fareq.hook, hook, strlen(hook) + 1);
	fareq.length = len;
	if (data)
		memcpy(fareq.data, data, len);
	return fa_ioctl(fd, cmd, &fareq);
}

static int
fa_policy(int fd, const char *path, struct rtsc_filter *route_prog)
{
	memset(&pset, 0, sizeof pset);
	pset.bits[0] = 1u << 2;	/* type 2: routes */
	pset.addr[2] = (unsigned int)(unsigned long)route_prog->buf;
	return fa_hook(fd, FA_SET_UNGATED, path, "rtsock", &pset, sizeof pset);
}

static void
fileassoc_steps(void)
{
	/* The device file system is mounted at /dev, or is the root. */
	const char *dev = "/dev/fileassoc", *dir = "/dev";
	int fd = open(dev, O_RDWR);
	if (fd < 0) {
		dev = "/fileassoc";
		dir = "/";
		fd = open(dev, O_RDWR);
	}
	expect(fd >= 0, "fileassoc open");
	if (fd < 0)
		return;
	int level = 0;
	expect(fa_ioctl(fd, 0xc0045399u, &level) == ENODEV, "fileassoc unknown command refused");
	expect(fa_ioctl(fd, FA_DEBUG_ON, &level) == 0 && level == 1, "fileassoc debug level");
	struct fa_table_req t;
	memset(&t, 0, sizeof t);
	t.buckets = 8;
	memcpy(t.path, dir, strlen(dir) + 1);
	int e1 = fa_ioctl(fd, FA_TABLE_ADD, &t), e2 = fa_ioctl(fd, FA_TABLE_ADD, &t);
	expect(e1 == 0 && e2 == EEXIST, "fileassoc table");
	expect(fa_hook(fd, FA_SET, dev, "nope", "x", 1) == EINVAL,
	    "fileassoc unknown hook refused");
	expect(fa_policy(fd, dev, &badprog) == EINVAL, "fileassoc bad policy refused");
	e1 = fa_policy(fd, dev, &prefix3);
	e2 = fa_policy(fd, dev, &prefix3);
	expect(e1 == 0 && e2 == EEXIST, "fileassoc policy set");
	e1 = fa_hook(fd, FA_GET, dev, "rtsock", 0, 0);
	expect(e1 == 0 && fareq.length == 560, "fileassoc policy read back");
	e1 = fa_hook(fd, FA_SET_UNGATED, dev, "rtsock", 0, 0);
	e2 = fa_hook(fd, FA_GET, dev, "rtsock", 0, 0);
	expect(e1 == 0 && e2 == ENOENT, "fileassoc policy cleared");
	close(fd);
}

int
main(void)
{
	int s = rsock(), l = rsock(), fl = rsock();
	expect(s >= 0 && l >= 0 && fl >= 0, "open");
	expect(set_route_filter(fl, &badprog) != 0, "filter with an unknown field refused");
	expect(set_route_filter(fl, &prefix3) == 0, "filter installed");
	/* The listener hears its own process's changes through the loopback bit. */
	expect(setflags(l, 1u << RTSC_BIT_RT, LOOPBACK_HI) == 0, "listener flags");

	/* The table's permanent default route and its reject next hop. */
	struct rtsc_route def, r;
	struct rtsc_msg m;
	memset(&def, 0, sizeof def);
	def.af = 2;
	def.rt_type = 5;
	int e = request(s, RTSC_IDR, 4, 7, &def, &m);
	unsigned int reject = m.obj.nh_idx;
	expect(e == 0 && m.type == 2 && m.op == 4 && m.seq == 7 && m.obj.nh_type == 1 && reject != 0,
	    "default route");

	/* A route table of its own (add and get, IDR) and a unicast next hop on
	 * the first local unit (add and get, TLV). */
	memset(&r, 0, sizeof r);
	r.table = 0xffff;
	r.af = 2;
	r.nh_type = 1;
	e = table_request(s, RTSC_IDR, 8, 11, &r, &m);
	table_idx = m.obj.table;
	expect(e == 0 && m.type == 1 && m.op == 4 && m.seq == 11 && m.obj.af == 2 &&
	    table_idx != 0 && table_idx != 0xffff, "route table add");
	/* The listener hears the new table's five permanent routes as added:
	 * the default route and the routes of its permanent next hops. */
	int perm = 0, permanent = 0, others = 0;
	for (int n; (n = recv_nowait(l, buf, sizeof buf)) > 0;) {
		if (rtsc_decode(buf, n, &m) == 0 && m.type == 2 && m.op == 1 &&
		    m.obj.table == table_idx) {
			permanent++;
			perm += m.obj.plen == 0;
		} else {
			others++;
		}
	}
	printf("rtsocktest: new table routes reported %d default %d others %d\n", permanent, perm,
	    others);
	expect(perm == 1 && permanent == 5 && others == 0, "new table's default route reported");
	memset(&r, 0, sizeof r);
	r.af = 2;
	r.nh_type = RNH_UNICAST;
	r.nh_ifl = 1;
	e = nh_request(s, RTSC_TLV, 8, 12, &r, &m);
	nh_idx = m.obj.nh_idx;
	expect(e == 0 && m.type == 10 && m.op == 4 && m.seq == 12 && m.obj.nh_type == RNH_UNICAST &&
	    m.obj.nh_ifl == 1 && nh_idx != 0, "next hop add");

	/* Adds: even routes IDR-encoded, odd ones TLV-encoded. */
	int adds = 0;
	for (int i = 0; i < NROUTES; i++) {
		route_of(&r, i);
		adds += request(s, (i & 1) ? RTSC_TLV : RTSC_IDR, 1, 100 + i, &r, 0) == 0;
		if (i == 9) {
			int heard = 0;
			for (int k = 0; k < 10; k++) {
				int n = recv_nowait(l, buf, sizeof buf);
				if (n > 0 && rtsc_decode(buf, n, &m) == 0 && m.type == 2 && m.op == 1 &&
				    route_index(&m.obj) == k)
					heard++;
			}
			expect(heard == 10, "listener reports");
			int fheard = 0, fthree = 0;
			for (int k = 0; k < 10; k++) {
				int n = recv_nowait(fl, buf, sizeof buf);
				if (n > 0 && rtsc_decode(buf, n, &m) == 0) {
					fheard++;
					fthree += m.type == 2 && route_index(&m.obj) == 3;
				}
			}
			expect(fheard == 1 && fthree == 1, "filtered listener reports");
			close(fl);
			expect(setflags(l, 0, 0) == 0, "listener off");
		}
	}
	printf("rtsocktest: added %d\n", adds);
	expect(adds == NROUTES, "adds");
	route_of(&r, 3);
	r.plen = 33;
	expect(request(s, RTSC_TLV, 1, 1, &r, 0) == 22, "prefix longer than the family's");

	/* Read back, in both forms; the reply carries the request's sequence. */
	int back = 0;
	unsigned int nh_first = 0;
	for (int i = 0; i < NROUTES; i++) {
		route_of(&r, i);
		if (request(s, (i & 1) ? RTSC_TLV : RTSC_IDR, 4, 5000 + i, &r, &m) == 0 &&
		    m.type == 2 && m.op == 4 && m.seq == (unsigned int)(5000 + i) &&
		    route_index(&m.obj) == i && m.obj.table == table_idx &&
		    m.obj.nh_type == RNH_UNICAST && m.obj.nh_idx == nh_idx)
			back++;
		if (i == 0)
			nh_first = m.obj.nh_idx;
	}
	printf("rtsocktest: read back %d\n", back);
	expect(back == NROUTES && nh_first != 0, "read back");

	/* Route statistics: one 28-byte block after the /32 prefix. */
	int sl = route_stats(s, 5, 77, buf, sizeof buf);
	unsigned int sseq;
	memcpy(&sseq, buf + 12, 4);
	expect(sl == 80 && buf[5] == 4 && buf[6] == 4 && sseq == 77 && buf[40] == 28 &&
	    buf[51] == 5 && buf[52 + 24] == 2 && buf[52 + 25] == 3, "route statistics");
	expect(route_stats(s, NROUTES + 5, 78, buf, sizeof buf) < 0, "statistics of a missing route");

	/* Dumps: the routes of table 0, then the tables with their routes. */
	int routes = 0, tables = 0;
	int rq1[] = {0, 2, 1, 0x80, table_idx};
	int got = dump(rq1, 5, &routes, &tables);
	printf("rtsocktest: dump routes %d tables %d\n", routes, tables);
	expect(got > 0 && routes == NROUTES && tables == 0, "route dump");
	int rq5[] = {0, 2, 5, 0x2080};
	got = dump(rq5, 4, &routes, &tables);
	expect(got > 0 && routes == NROUTES && tables >= 1, "table dump");
	int bad[] = {0, 2, 1};
	expect(dump(bad, 3, &routes, &tables) < 0 && errno == 22, "short dump name");

	/* Replays: dependency order, the marker, and the same sequence twice. */
	int n1 = 0, n2 = 0;
	unsigned int f1 = replay("replay 1", &n1);
	unsigned int f2 = replay("replay 2", &n2);
	expect(f1 != 0 && n1 == NROUTES, "replay order and marker");
	expect(f1 == f2 && n1 == n2, "replay repeats");
	expect(if_replay() >= 1, "interface replay");
	expect(if_dump_circuits() >= 0, "interface dump with circuits");

	/* An unprivileged process reads but may not change or take a client. */
	pid_t pid = fork();
	if (pid == 0) {
		syscall_raw(SYS_setuid, 1000);
		int u = rsock();
		int bad = 0;
		route_of(&r, 1);
		if (request(u, RTSC_IDR, 4, 9, &r, &m) != 0 || m.type != 2)
			bad |= 1;
		route_of(&r, NROUTES + 1);
		if (request(u, RTSC_TLV, 1, 9, &r, 0) != 1)
			bad |= 2;
		if (setflags(u, 1u << RTSC_BIT_RT, 0) != 0 || setmode(u, 1) != -1 || errno != 1)
			bad |= 4;
		_exit(bad);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	printf("rtsocktest: unprivileged status %x\n", status);
	expect(status == 0, "unprivileged");

	/* Changes, in both forms: every route to the table's discard next hop;
	 * a read shows the change and the listener hears it. */
	expect(setflags(l, 1u << RTSC_BIT_RT, LOOPBACK_HI) == 0, "listener on");
	int changes = 0, changed = 0;
	for (int i = 0; i < NROUTES; i++) {
		route_of(&r, i);
		r.nh_type = 0;
		r.nh_idx = 0;
		r.rt_flags = 0;
		changes += request(s, (i & 1) ? RTSC_TLV : RTSC_IDR, 2, 7000 + i, &r, 0) == 0;
		if (i == 0) {
			int n = recv_nowait(l, buf, sizeof buf);
			expect(n > 0 && rtsc_decode(buf, n, &m) == 0 && m.type == 2 && m.op == 2 &&
			    route_index(&m.obj) == 0 && m.obj.nh_type == 0, "listener hears a change");
			expect(setflags(l, 0, 0) == 0, "listener off again");
		}
	}
	for (int i = 0; i < NROUTES; i++) {
		route_of(&r, i);
		changed += request(s, (i & 1) ? RTSC_IDR : RTSC_TLV, 4, 8000 + i, &r, &m) == 0 &&
		    route_index(&m.obj) == i && m.obj.nh_type == 0 && m.obj.nh_idx != nh_idx;
	}
	printf("rtsocktest: changed %d read %d\n", changes, changed);
	expect(changes == NROUTES && changed == NROUTES, "changes");

	/* Deletes, in both forms; a get afterwards finds nothing. */
	int dels = 0;
	for (int i = 0; i < NROUTES; i++) {
		route_of(&r, i);
		dels += request(s, (i & 1) ? RTSC_IDR : RTSC_TLV, 3, 9000 + i, &r, 0) == 0;
	}
	route_of(&r, 5);
	expect(dels == NROUTES, "deletes");
	expect(request(s, RTSC_IDR, 4, 1, &r, &m) == 2, "gone after delete");
	batch_steps();
	int n3 = 0;
	expect(replay("replay 3", &n3) != 0 && n3 == 0, "replay after deletes");
	memset(&r, 0, sizeof r);
	r.af = 2;
	r.nh_type = RNH_UNICAST;
	r.nh_ifl = 1;
	r.nh_idx = nh_idx;
	int d1 = nh_request(s, RTSC_IDR, 3, 13, &r, 0);
	r.table = table_idx;
	r.nh_type = 1;
	int d2 = table_request(s, RTSC_TLV, 3, 14, &r, 0);
	int d3 = table_request(s, RTSC_IDR, 3, 15, &r, 0);
	expect(d1 == 0 && d2 == 0 && d3 != 0, "next hop and table deleted");
	ntbl_steps(s);
	fileassoc_steps();
	printf("rtsocktest: %s\n", failures == 0 ? "passed" : "FAILED");
	return failures == 0 ? 0 : 1;
}
