/*
 * The backup routing engine's state daemon, process 1 of a routing
 * engine of the test bench. On the backup it opens the slave-peer
 * connection to the master (an RDP connection to TNP port 1020, peer type
 * 7, class RE, record-by-record acknowledgements), asks for a resync, and
 * applies every record the master sends through this kernel's own routing
 * socket: route tables and the routes over a table's built-in next hops
 * (discard, reject), routes in runs of one write each. Each record is
 * acknowledged by its cookie once it is applied, or once it is known not
 * to apply here (interface state of the master's own ports, next hops the
 * routes here do not use, class of service): those are counted and the
 * first few logged. What the master sends is read ahead of its
 * application, so that the connection never overflows. A message the
 * codecs refuse is counted
 * as malformed; its record cannot be acknowledged. When the connection
 * goes the daemon connects again and resynchronises: routes it holds that
 * the master's resync did not bring are deleted at its end (when the
 * resync brought no more than 131072 routes; past that none are deleted,
 * and it says so). On the master
 * the same program gives the test its routes to churn and the dump to
 * compare.
 *
 * Loader variables:
 *   ubackupre.role=backup|master   (backup) connect to the master or not
 *   ubackupre.port=em0             the internal port: unit 0 gets the TNP
 *                                  family with address 4 + hw.re.slotid
 *   ubackupre.master=N             the master's TNP address (1, the
 *                                  chassis server address)
 *   ubackupre.batch=N              route requests a write in the churn
 *                                  (64, at most 64)
 *   ubackupre.ukvrd=1              start /sbin/ukvrd beside it (its own
 *                                  loader variables set its ports); the
 *                                  TNP family is added once ukvrd is ready
 * Lines it prints (each whole):
 *   ubackupre: tnp em0.0 address A device E unit E family E address E
 *   ubackupre: ready ROLE
 *   ubackupre: connected N         (the Nth connection to the master)
 *   ubackupre: lost connection error E
 *   ubackupre: synced N            (the resync's end: N routes applied in it)
 *   ubackupre: applied N failed F skipped S malformed M acked A
 *                                  (totals, whenever a burst of records ends)
 *   ubackupre: cannot apply type T/ST rts R op O error E   (the first 16)
 *   ubackupre: skipped type T/ST rts R op O kind K nh N  (the first few not
 *                                  for here, and of them the first routes)
 * Commands, one a console line:
 *   routes        "ubackupre: routes inet N fp 0xF", the same for inet6
 *                 (the user routes of table 0: count and the sum of each
 *                 route's FNV-1a hash over family, length, key bytes and
 *                 next-hop type), then "ubackupre: routes end"
 *   status        the applied line above, and "ubackupre: state S connects C"
 *   add|change|delete FIRST COUNT STEP
 *                 routes i = FIRST, FIRST + STEP ... below FIRST + COUNT,
 *                 each 10.i/32 (i as three bytes) and 2001:db8::i/128,
 *                 both over next-hop type i % 2 (a change: the other one),
 *                 in batches: "ubackupre: OP FIRST COUNT STEP errors E" (E the
 *                 requests refused: a delete of a route already gone is one)
 *   mastership N  writes hw.re.mastership: "ubackupre: mastership N error E
 *                 master M"
 *   get NAME      an integer sysctl: "ubackupre: get NAME V error E"
 * Any other line goes to ukvrd when it runs, else "ubackupre: refused ...".
 */
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_ipc.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "unet.h"

#define SYS_fcntl 92
#define SYS_dup2 90
#define SYS_select 93
#define SYS_mmap 197
#define SYS_sysctl 202
#define SYS_kenv 390
#define KENV_GET 0
#define F_SETFL 4
#define O_NONBLOCK 4
#define AF_TNP 38
#define SOCK_SEQPACKET 5
#define TNPPROTO_RDP 3
#define PFE_PORT 1020
#define EEXIST 17
#define ENOENT 2
#define EAGAIN 35
#define EINPROGRESS 36
#define EALREADY 37
#define EISCONN 56
#define PEER_TYPE_RE 7
#define PEER_CLASS_RE 1

/* PFE IPC: a unit (type 1) of messages, each an 8-byte big-endian
 * header; a routing engine's message from the master carries the frame
 * shim before its routing-socket record (rtsc_ipc.h takes them apart). */
#define IPC_HDR 8
#define IPC_MARKER 0xa1
#define IPC_PFEMAN 10
#define PFEMAN_PEER_INFO 1
#define PFEMAN_RESYNC 9
#define PFEMAN_RESYNC_ACK 10
#define IPC_RE 20
#define RE_SLAVE_ACK 3
#define RE_RTS_VERSION 4
#define RE_IPC_VERSION 5
#define RE_KSYNC 8
#define IPC_ROUTE 9
#define IPC_COS 15
#define COS_COOKIE_AT 24
#define ROUTE_MGR 19
#define PEER_INFO_LEN 1592
#define RCV_AT 48

struct sockaddr_tnp {
	unsigned char len, family;
	unsigned short port;	/* network order */
	unsigned int addr;
};

struct tv {
	long sec, usec;
};

static int rts = -1, conn = -1;
static unsigned int seq = 1;
static int backup = 1;
static unsigned int master_addr = 1;
static char port[16] = "em0";
/* Connection state: 0 none, 1 connecting, 2 resync, 3 online. */
static int state;
static unsigned int connects;
static unsigned int applied, failed, skipped, malformed, acked, logged, sync_applied;
static int burst;
static unsigned char req[1024];

static void
pause_ms(int ms)
{
	struct tv t = {ms / 1000, (ms % 1000) * 1000};
	syscall_raw(SYS_select, 0, 0, 0, 0, &t);
}

static int
kenv(const char *name, char *out, int len)
{
	memset(out, 0, (size_t)len);
	return syscall_raw(SYS_kenv, KENV_GET, name, out, len - 1) < 0 ? -1 : 0;
}

static int
get_int(const char *name)
{
	int v = -1;
	size_t len = sizeof v;
	return sysctlbyname(name, &v, &len, 0, 0) == 0 ? v : -1;
}

static const char *
number(const char *s, unsigned int *out)
{
	unsigned int n = 0;
	int digits = 0;
	while (*s >= '0' && *s <= '9' && digits < 10) {
		n = n * 10 + (unsigned)(*s++ - '0');
		digits++;
	}
	*out = n;
	return digits ? s : 0;
}

static int
send_req(int n)
{
	return rtsc_request(rts, req, n);
}

/* ----- the internal port's TNP family */

static void
setup_tnp(void)
{
	unsigned int addr = 4 + (unsigned)get_int("hw.re.slotid");
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = port;
	int ed = send_req(rtsc_ifd_request(RTSC_IF_CHANGE, seq++, &c, req, sizeof req));
	int el = send_req(rtsc_ifl_request(RTSC_IF_ADD, seq++, &c, req, sizeof req));
	if (el == EEXIST)
		el = 0;		/* ukvrd made the unit for its address */
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = port;
	r.af = AF_TNP;
	r.plen = 32;
	r.local[3] = (unsigned char)addr;
	int ef = send_req(rtsc_iff_request(RTSC_IF_ADD, seq++, &r, req, sizeof req));
	int ea = send_req(rtsc_ifa_request(RTSC_IF_ADD, seq++, &r, req, sizeof req));
	printf("ubackupre: tnp %s.0 address %u device %d unit %d family %d address %d\n", port,
	    addr, ed, el, ef, ea);
}

/* ----- routes: the set the resync brought, the dump */

/* One route as this program keeps it. */
struct key {
	unsigned char af, plen, used, pad;
	unsigned short table;
	unsigned char prefix[16];
};

#define SEEN_SLOTS (1u << 18)
static struct key *seen;
static unsigned int seen_count;
/* More routes came than the set holds: which are stale is not known. */
static int seen_overflow;

static unsigned int
fnv(const unsigned char *p, unsigned int n, unsigned int h)
{
	for (unsigned int i = 0; i < n; i++) {
		h ^= p[i];
		h *= 16777619u;
	}
	return h;
}

static unsigned int
key_bytes(unsigned int plen)
{
	return plen > 128 ? 16 : (plen + 7) / 8;
}

static void
key_of(struct key *k, const struct rtsc_route *r)
{
	memset(k, 0, sizeof *k);
	k->af = r->af;
	k->plen = (unsigned char)r->plen;
	k->table = r->table;
	memcpy(k->prefix, r->prefix, key_bytes(r->plen));
	k->used = 1;
}

static struct key *
seen_slot(const struct key *k)
{
	unsigned int h = fnv((const unsigned char *)k, sizeof *k, 2166136261u);
	for (unsigned int i = 0; i < SEEN_SLOTS; i++) {
		struct key *s = &seen[(h + i) & (SEEN_SLOTS - 1)];
		if (!s->used || memcmp(s, k, sizeof *k) == 0)
			return s;
	}
	return 0;
}

static void
seen_add(const struct rtsc_route *r)
{
	struct key k;
	key_of(&k, r);
	struct key *s = seen != 0 && seen_count < SEEN_SLOTS / 2 ? seen_slot(&k) : 0;
	if (s == 0)
		seen_overflow = 1;
	else if (!s->used) {
		*s = k;
		seen_count++;
	}
}

static int
seen_has(const struct rtsc_route *r)
{
	struct key k;
	key_of(&k, r);
	struct key *s = seen != 0 ? seen_slot(&k) : 0;
	return s != 0 && s->used;
}

static void
seen_clear(void)
{
	if (seen != 0)
		memset(seen, 0, SEEN_SLOTS * sizeof *seen);
	seen_count = 0;
	seen_overflow = seen == 0;
}

/* The dump of a table of one family (net.routetable): calls fn on each
 * route; its count, or -1. */
static unsigned char *dump_buf;
static size_t dump_size;

static int
dump_routes(int af, int table, void (*fn)(const struct rtsc_route *, void *), void *arg)
{
	int query[2] = {0, 3}, oid[16];
	size_t len = sizeof oid;
	const char *name = "net.routetable";
	if (syscall_raw(SYS_sysctl, query, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	int k = (int)(len / sizeof(int));
	int words[] = {0, af, 1, 0x80, table};
	for (int i = 0; i < 5; i++)
		oid[k + i] = words[i];
	size_t need = 0;
	if (syscall_raw(SYS_sysctl, oid, k + 5, 0, &need, 0, 0) != 0)
		return -1;
	need += need / 4 + 4096;
	if (need > dump_size) {
		if (dump_buf != 0)
			syscall_raw(73, dump_buf, dump_size);
		dump_buf = (unsigned char *)syscall_raw(SYS_mmap, 0, need, 3, 0x1002, -1, 0, 0, 0);
		if ((long)dump_buf == -1) {
			dump_buf = 0;
			dump_size = 0;
			return -1;
		}
		dump_size = need;
	}
	size_t got = dump_size;
	if (syscall_raw(SYS_sysctl, oid, k + 5, dump_buf, &got, 0, 0) != 0)
		return -1;
	int n = 0;
	for (size_t off = 0; off < got;) {
		int rl = rtsc_record_len(dump_buf + off, (int)(got - off));
		if (rl < 0)
			return -1;
		struct rtsc_msg m;
		if (rtsc_decode(dump_buf + off, rl, &m) == 0 && m.type == 2 && m.obj.rt_type == 1) {
			fn(&m.obj, arg);
			n++;
		}
		off += (size_t)rl;
	}
	return n;
}

static void
fingerprint(const struct rtsc_route *r, void *arg)
{
	unsigned char b[19];
	b[0] = r->af;
	b[1] = (unsigned char)r->plen;
	unsigned int n = key_bytes(r->plen);
	memcpy(b + 2, r->prefix, n);
	b[2 + n] = r->nh_type;
	*(unsigned int *)arg += fnv(b, 3 + n, 2166136261u);
}

static void
routes(void)
{
	static const struct {
		int af;
		const char *name;
	} fams[] = {{2, "inet"}, {28, "inet6"}};
	for (int i = 0; i < 2; i++) {
		unsigned int fp = 0;
		int n = dump_routes(fams[i].af, 0, fingerprint, &fp);
		printf("ubackupre: routes %s %d fp 0x%x\n", fams[i].name, n, fp);
	}
	printf("ubackupre: routes end\n");
}

/* ----- applying what the master sends */

static void
cannot(int type, int subtype, int rtype, int op, int error)
{
	if (logged++ < 16)
		printf("ubackupre: cannot apply type %d/%d rts %d op %d error %d\n", type, subtype,
		    rtype, op, error);
}

static int
route_write(int op, const struct rtsc_route *r)
{
	return send_req(rtsc_route_request(RTSC_IDR, op, seq++, r, req, sizeof req));
}

/* This kernel's next hops of the types every table has of itself
 * (discard 0, reject 1), by index, from its next-hop dump. */
#define OWN_NH 128
static struct {
	unsigned int index;
	unsigned char type, af;
} own_nh[OWN_NH];
static int own_nh_count;

static int
own_nh_load(void)
{
	int query[2] = {0, 3}, oid[16];
	size_t len = sizeof oid;
	const char *name = "net.routetable";
	if (syscall_raw(SYS_sysctl, query, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	int k = (int)(len / sizeof(int));
	int words[] = {0, 2, 6, 0, 0, 0};
	for (int i = 0; i < 6; i++)
		oid[k + i] = words[i];
	static unsigned char b[65536];
	size_t got = sizeof b;
	if (syscall_raw(SYS_sysctl, oid, k + 6, b, &got, 0, 0) != 0)
		return -1;
	own_nh_count = 0;
	for (size_t off = 0; off < got && own_nh_count < OWN_NH;) {
		int rl = rtsc_record_len(b + off, (int)(got - off));
		if (rl < 0)
			break;
		struct rtsc_msg m;
		if (rtsc_decode(b + off, rl, &m) == 0 && m.type == 10 && m.obj.nh_type <= 1) {
			own_nh[own_nh_count].index = m.obj.nh_idx;
			own_nh[own_nh_count].type = m.obj.nh_type;
			own_nh[own_nh_count].af = m.obj.af;
			own_nh_count++;
		}
		off += (size_t)rl;
	}
	return 0;
}

/* The type of this kernel's discard or reject next hop of that index, or
 * -1 when it has none there. */
static int
own_nh_type(unsigned int index)
{
	if (own_nh_count == 0)
		(void)own_nh_load();
	for (int i = 0; i < own_nh_count; i++)
		if (own_nh[i].index == index)
			return own_nh[i].type;
	return -1;
}

/* A route record: the route over this kernel's next hop of its type. The
 * master's index spaces are not ours in general, so only the next hops
 * every table has of itself (discard 0, reject 1) apply here. The master
 * reports those of a table bound to an interface as unicast; both
 * engines run one build, so the table's own next hop has the same index
 * here, and this kernel's next hop of that index tells its type. */
static int
route_here(int op, const struct rtsc_msg *m, struct rtsc_route *r)
{
	memset(r, 0, sizeof *r);
	r->table = m->obj.table;
	r->af = m->obj.af;
	r->rt_type = m->obj.rt_type;
	r->nh_type = m->obj.nh_type;
	r->plen = m->obj.plen;
	memcpy(r->prefix, m->obj.prefix, sizeof r->prefix);
	if (op == 3)
		return 0;
	if (r->nh_type > 1 && m->obj.nh_idx != 0) {
		int t = own_nh_type(m->obj.nh_idx);
		if (t >= 0)
			r->nh_type = (unsigned char)t;
	}
	return r->nh_type > 1 || r->rt_type != 1 ? -2 : 0;
}

/* One route as a request of its own: an add of a route already here is a
 * change, a change of one not here an add, and a delete of one gone
 * stands. */
static int
route_apply(int op, const struct rtsc_route *r)
{
	if (op == 3) {
		int e = route_write(3, r);
		return e == ENOENT ? 0 : e;
	}
	int e = route_write(op, r);
	if (e == EEXIST || e == ENOENT)
		e = route_write(e == EEXIST ? 2 : 1, r);
	return e;
}

static int
apply_table(int op, const struct rtsc_msg *m)
{
	if (m->obj.table == 0)
		return 0;	/* every family's main table exists of itself */
	struct rtsc_route r;
	memset(&r, 0, sizeof r);
	r.table = m->obj.table;
	r.af = m->obj.af;
	int e = send_req(rtsc_table_request(RTSC_IDR, op == 3 ? 3 : 1, seq++, &r,
	    m->rtb_name[0] ? m->rtb_name : 0, req, sizeof req));
	return (op != 3 && e == EEXIST) || (op == 3 && e == ENOENT) ? 0 : e;
}

/* Applies one record other than a route: 0 applied, -2 not for this
 * engine, else the error. */
static int
apply(int type, int subtype, const struct rtsc_msg *m)
{
	if (m->type == 1 && m->op >= 1 && m->op <= 3)
		return apply_table(m->op, m);
	(void)type;
	(void)subtype;
	return -2;
}

/* Acknowledgements waiting to go out in one unit. */
static unsigned char acks[IPC_HDR + 64 * 16];
static int nacks;

static void
put16(unsigned char *p, unsigned int v)
{
	p[0] = (unsigned char)(v >> 8);
	p[1] = (unsigned char)v;
}

static void
msg_hdr(unsigned char *p, unsigned int type, unsigned int subtype, unsigned int len)
{
	put16(p, type);
	put16(p + 2, subtype);
	put16(p + 4, len);
	p[6] = IPC_MARKER;
	p[7] = 0;
}

static void
flush_acks(void)
{
	if (nacks == 0 || conn < 0)
		return;
	unsigned int len = (unsigned)nacks * 16;
	put16(acks, 1);
	put16(acks + 2, 0);
	put16(acks + 4, len);
	acks[6] = acks[7] = 0;
	if (sendto(conn, acks, IPC_HDR + len, 0, 0, 0) == (int)(IPC_HDR + len))
		acked += (unsigned)nacks;
	nacks = 0;
}

static void
ack(unsigned int cookie)
{
	unsigned char *p = acks + IPC_HDR + nacks * 16;
	msg_hdr(p, IPC_RE, RE_SLAVE_ACK, 8);
	unsigned int flags = 0;
	memcpy(p + 8, &cookie, 4);	/* host order, as both engines share it */
	memcpy(p + 12, &flags, 4);
	if (++nacks == 64)
		flush_acks();
}

/* Units read ahead of their application: the kernel acknowledges a
 * record as soon as it lies in the socket's buffer, so a reader slower
 * than the wire fills that buffer, and every record dropped then waits for
 * the master's repair, which starts only on its retransmission tick. So
 * the socket is emptied into this queue between any two units applied. */
#define UNIT_MAX 65536
#define AHEAD_BYTES (24u << 20)
static struct rtsc_ipc_queue ahead;

/* Routing-socket records over fragments: the reassembly of one message. */
static struct rtsc_ipc_frags frags;

static void delete_unseen(void);

/* What a record's outcome is counted and acknowledged by. */
struct done {
	int type, subtype, rtype, op;
	unsigned int kind, nh;
	int cookie;
	unsigned int handle;
};

static void
record_done(int e, const struct done *d)
{
	if (e == 0)
		applied++;
	else if (e == -2) {
		static unsigned int routes_skipped;
		if (skipped++ < 8 || (d->rtype == 2 && routes_skipped++ < 8))
			printf("ubackupre: skipped type %d/%d rts %d op %d kind %u nh %u\n", d->type,
			    d->subtype, d->rtype, d->op, d->kind, d->nh);
	} else {
		failed++;
		cannot(d->type, d->subtype, d->rtype, d->op, e);
	}
	if (d->cookie)
		ack(d->handle);
}

/* Routes applied in runs of one write each, as the master's own daemons
 * write them: a request a write cannot keep up with a resync of the
 * master's whole table. A run the kernel refuses in part is applied again
 * a route at a time, which the requests that stood bear (see
 * route_apply). A record's acknowledgement waits for its run, and any
 * other record for the run before it, so that acknowledgements keep the
 * records' order. */
#define RUN_MAX 64
static unsigned char run_buf[RUN_MAX * 384];
static struct rtsc_batch run;
static struct {
	struct rtsc_route r;
	int op;
	struct done d;
} run_of[RUN_MAX];

/* A route's outcome: an add or change that stood joins the routes this
 * resync brought. */
static void
route_done(int e, int op, const struct rtsc_route *r, const struct done *d)
{
	if (e == 0 && op != 3) {
		seen_add(r);
		sync_applied++;
	}
	record_done(e, d);
}

static void
run_flush(void)
{
	if (run.count == 0)
		return;
	int whole = write(rts, run.buf, (size_t)run.len) == run.len;
	for (unsigned int i = 0; i < run.count; i++)
		route_done(whole ? 0 : route_apply(run_of[i].op, &run_of[i].r), run_of[i].op,
		    &run_of[i].r, &run_of[i].d);
	rtsc_batch_init(&run, run_buf, sizeof run_buf);
}

static void
run_add(int op, const struct rtsc_route *r, const struct done *d)
{
	if (run.buf == 0)
		rtsc_batch_init(&run, run_buf, sizeof run_buf);
	if (run.count >= RUN_MAX || run.len + 384 > run.size)
		run_flush();
	if (rtsc_batch_route(&run, RTSC_IDR, op, seq++, r) != 0) {
		/* No room even in an empty run: the route alone. */
		run_flush();
		route_done(route_apply(op, r), op, r, d);
		return;
	}
	unsigned int i = run.count - 1;
	run_of[i].r = *r;
	run_of[i].op = op;
	run_of[i].d = *d;
}

static void
message(void *arg, unsigned int type, unsigned int subtype, const unsigned char *pl,
    unsigned int len)
{
	(void)arg;
	if (type == IPC_PFEMAN && subtype == PFEMAN_RESYNC_ACK) {
		run_flush();
		delete_unseen();
		state = 3;
		printf("ubackupre: synced %u\n", sync_applied);
		return;
	}
	if (type == IPC_RE && (subtype == RE_RTS_VERSION || subtype == RE_IPC_VERSION))
		return;
	const unsigned char *rec;
	unsigned int rlen;
	int r = rtsc_ipc_record(&frags, pl, len, &rec, &rlen);
	if (r < 0)
		malformed++;
	if (r <= 0)
		return;
	if (type == IPC_COS) {
		/* Class of service: the plain routing-socket message, its cookie
		 * in the first word after its 24-byte header. This daemon keeps
		 * routes only: skipped, and acknowledged, as the engines behind
		 * the backup wait for it. */
		unsigned int cookie;
		run_flush();
		if (rlen < COS_COOKIE_AT + 4) {
			malformed++;
			return;
		}
		memcpy(&cookie, rec + COS_COOKIE_AT, 4);
		skipped++;
		ack(cookie);
		return;
	}
	struct rtsc_msg m;
	if (rtsc_decode(rec, (int)rlen, &m) != 0) {
		malformed++;
		if (logged++ < 16)
			printf("ubackupre: malformed type %u/%u length %u\n", type, subtype, rlen);
		return;
	}
	/* Multicast-group routes and kernel-sync points carry no cookie. */
	struct done d = {(int)type, (int)subtype, m.type, m.op, m.obj.rt_type, m.obj.nh_type,
		!(type == IPC_ROUTE && subtype == ROUTE_MGR) && !(type == IPC_RE && subtype == RE_KSYNC),
		m.handle};
	if (m.type == 2 && m.op >= 1 && m.op <= 3) {
		struct rtsc_route r;
		if (route_here(m.op, &m, &r) == 0) {
			run_add(m.op, &r, &d);
			return;
		}
		run_flush();
		record_done(-2, &d);
		return;
	}
	run_flush();
	record_done(apply((int)type, (int)subtype, &m), &d);
}

static void
unit(const unsigned char *b, int n)
{
	if (rtsc_ipc_unit(b, n, message, 0) != 0)
		malformed++;
}

/* The routes of the tables the master keeps that its resync left out. */
static unsigned int stale;

static void
delete_stale(const struct rtsc_route *r, void *arg)
{
	(void)arg;
	if (seen_has(r))
		return;
	struct rtsc_route d;
	memset(&d, 0, sizeof d);
	d.table = r->table;
	d.af = r->af;
	d.plen = r->plen;
	memcpy(d.prefix, r->prefix, sizeof d.prefix);
	if (route_write(3, &d) == 0)
		stale++;
}

static void
delete_unseen(void)
{
	if (seen_overflow) {
		printf("ubackupre: too many routes to find the stale ones; none deleted\n");
		return;
	}
	stale = 0;
	(void)dump_routes(2, 0, delete_stale, 0);
	(void)dump_routes(28, 0, delete_stale, 0);
	if (stale != 0)
		printf("ubackupre: deleted %u routes the master no longer holds\n", stale);
}

/* ----- the connection to the master */

static void
peer_info(unsigned char *p)
{
	memset(p, 0, PEER_INFO_LEN);
	unsigned int w[] = {0, 0, PEER_TYPE_RE, 0, (unsigned)get_int("hw.re.slotid"),
		PEER_CLASS_RE, 1, 0, 0};
	p[7] = 100;	/* uptime (ms), low byte of the big-endian 64-bit word */
	for (int i = 0; i < 9; i++) {
		unsigned int v = htonl(w[i]);
		memcpy(p + 8 + 4 * i, &v, 4);
	}
	/* The interest record: every ifstate type, every slot, and rule 4
	 * (always) on the subtypes of the kinds a backup takes. */
	unsigned char *rcv = p + RCV_AT;
	memset(rcv, 0xff, 8);
	memset(rcv + 8, 0xff, 4);
	static const int kinds[] = {3, 6, 9, 13, 20, 26};
	for (int k = 0; k < 6; k++)
		for (int st = 1; st <= 40; st++)
			rcv[12 + kinds[k] * 41 + st] = 4;
	for (int st = 0; st < 176; st++)
		rcv[1365 + st] = 4;
}

static void
send_msg(unsigned int type, unsigned int subtype, const unsigned char *pl, unsigned int len)
{
	static unsigned char b[IPC_HDR * 2 + PEER_INFO_LEN];
	put16(b, 1);
	put16(b + 2, 0);
	put16(b + 4, IPC_HDR + len);
	b[6] = b[7] = 0;
	msg_hdr(b + IPC_HDR, type, subtype, len);
	memcpy(b + 2 * IPC_HDR, pl, len);
	(void)sendto(conn, b, 2 * IPC_HDR + len, 0, 0, 0);
}

static void
hello_master(void)
{
	static unsigned char info[PEER_INFO_LEN];
	if (frags.buf == 0) {
		/* Without it a segmented record counts as malformed. */
		frags.buf = (unsigned char *)syscall_raw(SYS_mmap, 0, RTSC_IPC_FRAME_MAX, 3, 0x1002,
		    -1, 0, 0, 0);
		if ((long)frags.buf == -1)
			frags.buf = 0;
	}
	if (ahead.buf == 0) {
		void *q = (void *)syscall_raw(SYS_mmap, 0, AHEAD_BYTES, 3, 0x1002, -1, 0, 0, 0);
		if ((long)q != -1)
			rtsc_ipc_queue_init(&ahead, q, AHEAD_BYTES, UNIT_MAX);
	}
	peer_info(info);
	send_msg(IPC_PFEMAN, PFEMAN_PEER_INFO, info, PEER_INFO_LEN);
	unsigned int rs[2] = {htonl(PEER_TYPE_RE), 0};
	send_msg(IPC_PFEMAN, PFEMAN_RESYNC, (unsigned char *)rs, 8);
	seen_clear();
	sync_applied = 0;
	state = 2;
	connects++;
	printf("ubackupre: connected %u\n", connects);
}

static int
writable(int s, int ms)
{
	unsigned int set[2] = {0, 0};
	set[s / 32] |= 1u << (s % 32);
	struct tv t = {ms / 1000, (ms % 1000) * 1000};
	return syscall_raw(SYS_select, s + 1, 0, set, 0, &t) > 0;
}

static long long last_try;
static int last_error = -1;

static long long
now_ms(void)
{
	struct timeval_u t;
	gettimeofday(&t, 0);
	return (long long)t.tv_sec * 1000 + t.tv_usec / 1000;
}

static void
lost(int e)
{
	printf("ubackupre: lost connection error %d\n", e);
	close(conn);
	conn = -1;
	state = 0;
	nacks = 0;
	frags.have = 0;
	rtsc_ipc_queue_clear(&ahead);
	rtsc_batch_init(&run, run_buf, sizeof run_buf);
}

static void
connect_turn(void)
{
	if (state == 1) {
		/* Connecting: done once the socket is writable and connected. */
		if (!writable(conn, 0)) {
			if (now_ms() - last_try > 20000)
				lost(60);
			return;
		}
		struct sockaddr_tnp to = {8, AF_TNP, htons(PFE_PORT), master_addr};
		int r = connect(conn, &to, sizeof to);
		if (r == 0 || errno == EISCONN)
			hello_master();
		else if (errno != EINPROGRESS && errno != EALREADY)
			lost(errno);
		return;
	}
	if (now_ms() - last_try < 1000)
		return;
	last_try = now_ms();
	/* A backup that took mastership is the master now: nothing to follow. */
	if (get_int("hw.re.mastership") == 1)
		return;
	conn = socket(AF_TNP, SOCK_SEQPACKET, TNPPROTO_RDP);
	if (conn < 0) {
		if (errno != last_error)
			printf("ubackupre: socket error %d\n", errno);
		last_error = errno;
		return;
	}
	(void)syscall_raw(SYS_fcntl, conn, F_SETFL, O_NONBLOCK);
	struct sockaddr_tnp to = {8, AF_TNP, htons(PFE_PORT), master_addr};
	int r = connect(conn, &to, sizeof to);
	if (r == 0) {
		hello_master();
	} else if (errno == EINPROGRESS) {
		state = 1;
	} else {
		if (errno != last_error)
			printf("ubackupre: connect error %d\n", errno);
		last_error = errno;
		close(conn);
		conn = -1;
	}
}

/* Reads every unit the socket holds into the queue, while it has room. */
static int
ahead_fill(void)
{
	int got = 0;
	unsigned char *p;
	while (conn >= 0 && (p = rtsc_ipc_queue_room(&ahead)) != 0) {
		int n = recvfrom(conn, p, UNIT_MAX, MSG_DONTWAIT, 0, 0);
		if (n <= 0) {
			if (n == 0 || errno != EAGAIN)
				lost(n == 0 ? 0 : errno);
			break;
		}
		rtsc_ipc_queue_put(&ahead, (unsigned int)n);
		got = 1;
	}
	return got;
}

static int
read_turn(void)
{
	static unsigned char b[UNIT_MAX];
	int got = 0;
	for (int turns = 0; turns < 64 && conn >= 0; turns++) {
		if (ahead.buf == 0) {
			int n = recvfrom(conn, b, sizeof b, MSG_DONTWAIT, 0, 0);
			if (n > 0) {
				unit(b, n);
				got = 1;
				continue;
			}
			if (n == 0 || errno != EAGAIN)
				lost(n == 0 ? 0 : errno);
			break;
		}
		got |= ahead_fill();
		unsigned int n;
		const unsigned char *u = rtsc_ipc_queue_take(&ahead, &n);
		if (u == 0)
			break;
		unit(u, (int)n);
		got = 1;
	}
	run_flush();
	flush_acks();
	return got;
}

static void
totals(void)
{
	printf("ubackupre: applied %u failed %u skipped %u malformed %u acked %u\n", applied,
	    failed, skipped, malformed, acked);
}

/* ----- the routes the test churns on the master */

static void
route_of(struct rtsc_route *r, unsigned int i, int af, int nh)
{
	memset(r, 0, sizeof *r);
	r->af = (unsigned char)af;
	r->rt_type = 1;
	r->nh_type = (unsigned char)nh;
	if (af == 2) {
		r->plen = 32;
		r->prefix[0] = 10;
		r->prefix[1] = (unsigned char)(i >> 16);
		r->prefix[2] = (unsigned char)(i >> 8);
		r->prefix[3] = (unsigned char)i;
	} else {
		static const unsigned char net[] = {0x20, 0x01, 0x0d, 0xb8};
		r->plen = 128;
		memcpy(r->prefix, net, 4);
		r->prefix[13] = (unsigned char)(i >> 16);
		r->prefix[14] = (unsigned char)(i >> 8);
		r->prefix[15] = (unsigned char)i;
	}
}

static unsigned char batch_buf[32768];

/* Writes a run; a refused run (the kernel stops at its first refused
 * request) is written again one request at a time, so that a route
 * already gone or already there costs only itself: the number of
 * requests refused. */
static unsigned int
write_run(struct rtsc_batch *b)
{
	if (b->len == 0 || write(rts, b->buf, (size_t)b->len) == b->len)
		return 0;
	unsigned int refused = 0;
	for (int off = 0; off < b->len;) {
		int n = rtsc_record_len(b->buf + off, b->len - off);
		if (n < 0)
			return refused + 1;
		if (write(rts, b->buf + off, (size_t)n) != n)
			refused++;
		off += n;
	}
	return refused;
}
/* Requests a write (ubackupre.batch). */
static int batch = 64;

static void
churn(const char *op, char *rest)
{
	unsigned int first, count, step;
	if (!number(next_word(&rest), &first) || !number(next_word(&rest), &count) ||
	    !number(next_word(&rest), &step) || step == 0) {
		printf("ubackupre: refused \"%s\"\n", op);
		return;
	}
	int code = op[0] == 'a' ? 1 : op[0] == 'c' ? 2 : 3;
	unsigned int errors = 0;
	struct rtsc_batch b;
	rtsc_batch_init(&b, batch_buf, sizeof batch_buf);
	for (unsigned int i = first; i < first + count; i += step) {
		for (int f = 0; f < 2; f++) {
			struct rtsc_route r;
			route_of(&r, i, f == 0 ? 2 : 28, code == 2 ? (int)(i + 1) % 2 : (int)i % 2);
			if ((int)b.count >= batch || b.len + 384 > b.size ||
			    rtsc_batch_route(&b, RTSC_IDR, code, seq, &r) != 0) {
				errors += write_run(&b);
				rtsc_batch_init(&b, batch_buf, sizeof batch_buf);
				(void)rtsc_batch_route(&b, RTSC_IDR, code, seq, &r);
			}
			seq++;
		}
	}
	errors += write_run(&b);
	printf("ubackupre: %s %u %u %u errors %u\n", op, first, count, step, errors);
}

/* ----- ukvrd beside it */

static int kvr_in = -1, kvr_out = -1, kvr_ready;
int pipe(int fds[2]);

static void
start_ukvrd(void)
{
	int in[2], out[2];
	if (pipe(in) != 0 || pipe(out) != 0) {
		printf("ubackupre: no pipes for ukvrd, error %d\n", errno);
		return;
	}
	int pid = fork();
	if (pid == 0) {
		syscall_raw(SYS_dup2, in[0], 0);
		syscall_raw(SYS_dup2, out[1], 1);
		syscall_raw(SYS_dup2, out[1], 2);
		close(in[0]);
		close(in[1]);
		close(out[0]);
		close(out[1]);
		char *argv[] = {"ukvrd", 0};
		execve("/sbin/ukvrd", argv, environ);
		_exit(127);
	}
	close(in[0]);
	close(out[1]);
	if (pid < 0) {
		printf("ubackupre: ukvrd not started, error %d\n", errno);
		close(in[1]);
		close(out[0]);
		return;
	}
	kvr_in = in[1];
	kvr_out = out[0];
	(void)syscall_raw(SYS_fcntl, kvr_out, F_SETFL, O_NONBLOCK);
}

/* Passes ukvrd's output to the console a whole line at a time. */
static void
relay_ukvrd(void)
{
	static char line[512];
	static int used;
	char b[512];
	for (int turns = 0; kvr_out >= 0 && turns < 16; turns++) {
		int n = read(kvr_out, b, sizeof b);
		if (n <= 0) {
			if (n == 0) {
				printf("ubackupre: ukvrd ended\n");
				close(kvr_out);
				kvr_out = -1;
			}
			return;
		}
		for (int i = 0; i < n; i++) {
			if (used < (int)sizeof line - 1)
				line[used++] = b[i];
			if (b[i] == '\n') {
				(void)write(1, line, (size_t)used);
				line[used] = 0;
				if (memcmp(line, "ukvrd: ready", 12) == 0)
					kvr_ready = 1;
				used = 0;
			}
		}
	}
}

/* ----- console commands */

static void
command(char *line)
{
	static char copy[160];
	memcpy(copy, line, sizeof copy);
	copy[sizeof copy - 1] = 0;
	char *rest = line;
	char *cmd = next_word(&rest);
	if (strcmp(cmd, "routes") == 0) {
		routes();
	} else if (strcmp(cmd, "status") == 0) {
		totals();
		printf("ubackupre: state %d connects %u\n", state, connects);
	} else if (strcmp(cmd, "add") == 0 || strcmp(cmd, "change") == 0 ||
	    strcmp(cmd, "delete") == 0) {
		churn(cmd, rest);
	} else if (strcmp(cmd, "mastership") == 0) {
		unsigned int n;
		int e = -1;
		if (number(next_word(&rest), &n)) {
			int v = (int)n;
			e = sysctlbyname("hw.re.mastership", 0, 0, &v, sizeof v) == 0 ? 0 : errno;
		}
		printf("ubackupre: mastership %u error %d master %d\n", n, e,
		    get_int("hw.re.mastership"));
	} else if (strcmp(cmd, "get") == 0 && *rest) {
		char *name = next_word(&rest);
		int v = -1;
		size_t len = sizeof v;
		int e = sysctlbyname(name, &v, &len, 0, 0) == 0 ? 0 : errno;
		printf("ubackupre: get %s %d error %d\n", name, v, e);
	} else if (kvr_in >= 0) {
		size_t n = strlen(copy);
		copy[n] = '\n';
		(void)write(kvr_in, copy, n + 1);
	} else if (*cmd) {
		printf("ubackupre: refused \"%s\"\n", copy);
	}
}

int
main(void)
{
	take_console();
	(void)syscall_raw(SYS_fcntl, 0, F_SETFL, O_NONBLOCK);
	char v[32];
	if (kenv("ubackupre.role", v, sizeof v) == 0 && strcmp(v, "master") == 0)
		backup = 0;
	if (kenv("ubackupre.port", v, sizeof v) == 0 && v[0] && strlen(v) < sizeof port)
		memcpy(port, v, strlen(v) + 1);
	unsigned int a;
	if (kenv("ubackupre.master", v, sizeof v) == 0 && number(v, &a))
		master_addr = a;
	if (kenv("ubackupre.batch", v, sizeof v) == 0 && number(v, &a) && a >= 1 && a <= 64)
		batch = (int)a;
	int with_ukvrd = kenv("ubackupre.ukvrd", v, sizeof v) == 0 && v[0] == '1';
	rts = socket(RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (rts < 0)
		printf("ubackupre: no routing socket, error %d\n", errno);
	seen = (struct key *)syscall_raw(SYS_mmap, 0, SEEN_SLOTS * sizeof(struct key), 3, 0x1002,
	    -1, 0, 0, 0);
	if ((long)seen == -1)
		seen = 0;
	if (with_ukvrd)
		start_ukvrd();
	int tnp_done = 0;
	char line[160];
	int used = 0;
	long long idle_since = 0;
	for (;;) {
		relay_ukvrd();
		if (!tnp_done && (!with_ukvrd || kvr_ready || kvr_out < 0)) {
			setup_tnp();
			tnp_done = 1;
			printf("ubackupre: ready %s\n", backup ? "backup" : "master");
		}
		int n = read(0, line + used, (int)sizeof line - 1 - used);
		if (n > 0)
			used += n;
		/* Each whole line is a command; an overlong one is cut. */
		for (int i = 0; i < used; i++) {
			if (line[i] != '\n' && line[i] != '\r' && i < (int)sizeof line - 2)
				continue;
			line[i] = 0;
			command(line);
			used -= i + 1;
			for (int j = 0; j < used; j++)
				line[j] = line[i + 1 + j];
			i = -1;
		}
		int busy = 0;
		if (tnp_done && backup) {
			if (state < 2)
				connect_turn();
			else
				busy = read_turn();
		}
		/* A burst of records ends after half a second without any. */
		if (busy) {
			burst = 1;
			idle_since = now_ms();
		} else if (burst && now_ms() - idle_since > 500) {
			burst = 0;
			totals();
		}
		pause_ms(busy ? 1 : 10);
	}
}
