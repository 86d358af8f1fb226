/*
 * A statistics reader of one engine-backed device through the routing
 * socket, one phase per run, each printing one line:
 *   add      the device (media record with MTU 1500) and its unit 0
 *   get      the device's statistics, then the unit's: the error, a few
 *            counters of the answer and the milliseconds it took
 *   lifetime T  sets net.pfe.pfestat_timo_lifetime to T ticks
 *   bench N  N unit statistics requests one after the other: the errors
 *            and the milliseconds they took
 *   mac      the unit's MAC statistics (a get: the error and a few fields
 *            of the record), then a clear of them
 *   sysconf  a system-configuration change that flips the redirect and
 *            transit settings (the others as they are), the settings read
 *            back, then a delete (refused)
 *   sample   a sampling instance added (IDR), added again (TLV: a change),
 *            read, refused in class 3, deleted and read again (not found);
 *            a sampling listener that hears its own messages and an
 *            ifstate-mode reader count what they were told of it
 *   ksync    a synchronisation point written while a kernel-sync listener
 *            and an ifstate-mode reader wait for it to be done, the state
 *            read back, and a delete (refused)
 *   stp      an STP index of NAME, instance 1, added (TLV, add-and-get), then
 *            blocked (IDR change to Discarding with block sequence 5) while
 *            a classic STP listener waits for the engines' acknowledgement
 *            of the block, flushed (action 1), read back, flushed again
 *            while the listener waits for the engines to clear the two
 *            epochs, and deleted
 *   monitor  a monitoring instance of NAME's unit 0 added and changed while
 *            a monitoring listener hears its own messages, read back, its
 *            state asked of the engine (the blocking query waits for the
 *            engine's answer), then deleted, twice
 *   gencfg   a generic-configuration blob added by key (TLV) and index,
 *            added again (refused), changed (IDR) and deleted, twice; a key
 *            of 256 bytes refused; then a blob of major type 10 whose
 *            statistics are read from the engine, cleared and dropped;
 *            last two blobs that stay, one of them not for the engines
 *   opaque   an opaque query (type 79, subtype 5) of the device of index N
 *            that waits for the engines' replies: the error, the answer's
 *            length, total, status and first data word; then one whose
 *            payload is too short to name a device (refused)
 *   delete   the unit, then the device
 * Usage: upfestats NAME PHASE [N]
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "rtsc_sysconf.h"
#include "rtsc_sample.h"
#include "rtsc_ksync.h"
#include "rtsc_stp.h"
#include "rtsc_gencfg.h"
#include "ubytes.h"
#include "rtsc_ifsend.h"
#include "ulib.h"

#define SYS_gettimeofday 116
#define SYS_recvfrom 29
#define SYS_setsockopt 105
#define SYS_nanosleep 240
#define MSG_DONTWAIT 0x80

static unsigned char buf[2048];
static unsigned char rbuf[2048];
static unsigned char tlv[512];
static unsigned char media[92];
static unsigned int seq = 1;

struct tv {
	long sec, usec;
};

static long
now_ms(void)
{
	struct tv t;
	syscall_raw(SYS_gettimeofday, &t, 0);
	return t.sec * 1000 + t.usec / 1000;
}

static int
send_req(int s, int n)
{
	return rtsc_request(s, buf, n);
}

/* The low word of a counter: the test's counters stay below 2^32. */
static unsigned int
u64_at(const unsigned char *p)
{
	return get32(p);
}

/* A plain statistics request of type (15 device, 16 unit) by name: the
 * error, and in *counters the answer's counter block (null without one). */
static int
stats(int s, int type, const char *name, const unsigned char **counters)
{
	int fixlen = type == 15 ? 52 : 64;
	*counters = 0;
	int e = rtsc_request(s, buf, rtsc_named_request(buf, sizeof buf, type == 15 ? 89 : 90,
	    (unsigned char)type, 4 /* get */, seq++, fixlen, type == 15 ? 31 : 41, name));
	if (e != 0)
		return e;
	int n = read(s, rbuf, sizeof rbuf);
	if (n < fixlen)
		return errno ? errno : -1;
	unsigned char blocks = rbuf[type == 15 ? 32 : 42];
	int at = fixlen + ((rbuf[type == 15 ? 31 : 41] + 3) & ~3);
	if (blocks == 140 && at + 140 <= n)
		*counters = rbuf + at;
	return 0;
}

/* A MAC statistics request (type 52) of the unit of index ifl: get (4)
 * or clear (6). The error; a get's record in *rec. */
static int
macstats(int s, int op, const char *name, unsigned int ifl, const unsigned char **rec)
{
	int len = rtsc_named_request(buf, sizeof buf, 91, 52, (unsigned char)op, seq++, 352, 38,
	    name);
	memcpy(buf + 28, &ifl, 4);
	/* The selector word of the record, as a reader asks. */
	unsigned int sel[2] = {0x5e1ec7, 0};
	memcpy(buf + 44, sel, 8);
	*rec = 0;
	int e = rtsc_request(s, buf, len);
	if (e != 0)
		return e;
	if (op != 4)
		return 0;
	int n = read(s, rbuf, sizeof rbuf);
	if (n < 352)
		return errno ? errno : -1;
	*rec = rbuf + 44;
	return 0;
}

static int
sysctl_u32(const char *name, unsigned int *v, const unsigned int *nv)
{
	size_t len = sizeof *v;
	return sysctlbyname(name, v, &len, nv, nv ? sizeof *nv : 0);
}

/* A routing socket with report bit `bit`; in ifstate mode when asked, and
 * hearing its own messages of type own (0: none). */
static int
listener(int bit, int ifstate, int own)
{
	int s = rtsc_open();
	unsigned int v[2] = {bit < 32 ? 1u << bit : 0, bit >= 32 ? 1u << (bit - 32) : 0};
	if (s < 0 || syscall_raw(SYS_setsockopt, s, RTSC_SOL_ROUTE, RTSC_ROUTE_FLAGS, v, 8) != 0)
		return -1;
	if (own) {
		unsigned int m[2] = {own < 32 ? 1u << own : 0, own >= 32 ? 1u << (own - 32) : 0};
		if (syscall_raw(SYS_setsockopt, s, RTSC_SOL_ROUTE, 6, m, 8) != 0)
			return -1;
	}
	unsigned int mode = 0x19;
	if (ifstate && syscall_raw(SYS_setsockopt, s, RTSC_SOL_ROUTE, RTSC_ROUTE_ASYNC_MODE,
	    &mode, 4) != 0)
		return -1;
	return s;
}

static void
nap_ms(int ms)
{
	long ts[2] = {0, ms * 1000000L};
	(void)syscall_raw(SYS_nanosleep, ts, 0);
}

/* The next delivered message of type on s, without waiting: 1 with *m
 * filled, 0 when none is queued. Other types are skipped. */
static int
next_of(int s, int type, struct rtsc_msg *m)
{
	for (;;) {
		int n = syscall_raw(SYS_recvfrom, s, rbuf, sizeof rbuf, MSG_DONTWAIT, 0, 0);
		if (n <= 0)
			return 0;
		if (rtsc_decode(rbuf, n, m) == 0 && m->type == type)
			return 1;
	}
}

/* Counts the type-40 messages of each op (1..3) of instance 1/2 that s
 * holds, waiting up to a second for one of op. */
static void
count_samples(int s, int *ops, int op)
{
	struct rtsc_msg m;
	for (int i = 0; s >= 0 && i < 100; i++) {
		while (next_of(s, 40, &m))
			if (m.op >= 1 && m.op <= 3 && m.sync.flags == 1 && m.sync.seqno == 2)
				ops[m.op]++;
		if (op == 0 || ops[op] != 0)
			return;
		nap_ms(10);
	}
}

static void
ksync_phase(int s)
{
	int lis = listener(RTSC_BIT_KSYNC, 0, 0), ifs = listener(RTSC_BIT_KSYNC, 1, 0);
	struct rtsc_msg m;
	/* The reader's replay: the record as it stands. */
	for (int i = 0; i < 50 && ifs >= 0 && !next_of(ifs, 69, &m); i++)
		nap_ms(20);
	const unsigned int point = 0x51, cookie = 0x77;
	int e = send_req(s, rtsc_ksync_request(RTSC_IDR, 2, seq++, 0, point, cookie, buf,
	    sizeof buf));
	int lis_early = 0, lis_done = 0, ifs_seen = 0, ifs_done = 0;
	unsigned int lis_seqno = 0, lis_cookie = 0, ifs_seqno = 0;
	long t0 = now_ms();
	for (int i = 0; i < 1000 && (!lis_done || !ifs_done); i++) {
		while (lis >= 0 && next_of(lis, 69, &m)) {
			if (!(m.sync.flags & RTSC_KSYNC_SYNC_DONE)) {
				lis_early++;
				continue;
			}
			lis_done++;
			lis_seqno = m.sync.seqno;
			lis_cookie = m.sync.cookie;
		}
		while (ifs >= 0 && next_of(ifs, 69, &m)) {
			ifs_seen++;
			if (m.sync.flags & RTSC_KSYNC_SYNC_DONE) {
				ifs_done++;
				ifs_seqno = m.sync.seqno;
			}
		}
		if (!lis_done || !ifs_done)
			nap_ms(10);
	}
	long ms = now_ms() - t0;
	printf("upfestats: ksync change %d listener done %d early %d seqno 0x%x cookie 0x%x "
	    "ifstate seen %d done %d seqno 0x%x ms %d\n", e, lis_done, lis_early, lis_seqno,
	    lis_cookie, ifs_seen, ifs_done, ifs_seqno, (int)ms);
	/* The state read back: the request's number, the point and the gate. */
	unsigned int q = seq++;
	int n = rtsc_ksync_request(RTSC_IDR, 4, q, 0, 0, 0, buf, sizeof buf);
	int eg = send_req(s, n);
	int r = eg == 0 ? read(s, rbuf, sizeof rbuf) : -1;
	int ok = r > 0 && rtsc_decode(rbuf, r, &m) == 0 && m.type == 69;
	printf("upfestats: ksync get %d echo %d seqno 0x%x flags %u\n", eg, ok && m.seq == q,
	    ok ? m.sync.seqno : 0u, ok ? m.sync.flags : 0u);
	int ed = send_req(s, rtsc_ksync_request(RTSC_TLV, 3, seq++, 0, 0, 0, buf, sizeof buf));
	printf("upfestats: ksync delete %d\n", ed);
}

/* An STP index through its life, the engines' acknowledgements heard by a
 * classic listener. */
static void
stp_phase(int s, const char *name)
{
	int lis = listener(RTSC_BIT_STP, 0, 82 % 64);	/* own messages go by type mod 64 */
	struct rtsc_stp r;
	memset(&r, 0, sizeof r);
	r.name = name;
	r.instance = 1;
	r.state = 2;	/* Forwarding */
	struct rtsc_msg m;
	unsigned int q = seq++;
	int e = send_req(s, rtsc_stp_request(RTSC_TLV, 8, q, &r, buf, sizeof buf));
	int n = e == 0 ? read(s, rbuf, sizeof rbuf) : -1;
	int ok = n > 0 && rtsc_decode(rbuf, n, &m) == 0 && m.type == 82 && m.seq == q;
	unsigned int index = ok ? m.stp.index : 0;
	printf("upfestats: stp add %d index %u op %d inst %u %s\n", e, index, ok ? m.op : -1,
	    ok ? m.stp.instance : 0u, ok ? m.stp.name : "-");
	r.index = (unsigned short)index;
	r.name = 0;
	r.state = 0;	/* Discarding: a block the engines acknowledge */
	r.block_seq = 5;
	e = send_req(s, rtsc_stp_request(RTSC_IDR, 2, seq++, &r, buf, sizeof buf));
	int pending = 0, complete = 0;
	unsigned int cseq = 0;
	long t0 = now_ms();
	for (int i = 0; i < 1500 && lis >= 0 && !complete; i++) {
		while (next_of(lis, 82, &m)) {
			if (m.stp.index != index || m.op != 2)
				continue;
			if (m.stp.block_complete) {
				complete = 1;
				cseq = m.stp.block_seq;
			} else {
				pending++;
			}
		}
		if (!complete)
			nap_ms(10);
	}
	printf("upfestats: stp block %d pending %d complete %d seq %u ms %d\n", e, pending,
	    complete, cseq, (int)(now_ms() - t0));
	r.state = 1;	/* Learning, flushing the MAC entries */
	r.action = 1;
	e = send_req(s, rtsc_stp_request(RTSC_IDR, 2, seq++, &r, buf, sizeof buf));
	printf("upfestats: stp flush %d\n", e);
	r.name = name;
	q = seq++;
	int eg = send_req(s, rtsc_stp_request(RTSC_IDR, 4, q, &r, buf, sizeof buf));
	n = eg == 0 ? read(s, rbuf, sizeof rbuf) : -1;
	ok = n > 0 && rtsc_decode(rbuf, n, &m) == 0 && m.type == 82 && m.seq == q;
	printf("upfestats: stp get %d index %u state %d action %d epoch %d\n", eg,
	    ok ? m.stp.index : 0u, ok ? m.stp.state : -1, ok ? m.stp.action : -1,
	    ok ? m.stp.epoch : -1);
	/* A second flush owes the engine epochs 0 and 1, and an ifstate-mode
	 * socket of ours epoch 1; once the engine cleared its two and the
	 * socket's epoch clear (action 5 naming its descriptor) its one, the
	 * listener hears the latest clear epoch move on. */
	int ifs = listener(RTSC_BIT_STP, 1, 0);
	r.name = 0;
	r.state = 2;
	r.action = 1;
	e = send_req(s, rtsc_stp_request(RTSC_IDR, 2, seq++, &r, buf, sizeof buf));
	struct rtsc_stp c = r;
	c.state = 255;	/* no change */
	c.action = 5;
	c.from_epoch = 1;
	c.epoch = 2;
	c.client_fd = ifs;
	int ec = ifs >= 0 ? send_req(s, rtsc_stp_request(RTSC_IDR, 2, seq++, &c, buf, sizeof buf))
	    : -1;
	int latest = -1, epoch = -1;
	for (int i = 0; i < 1500 && lis >= 0 && latest != 1; i++) {
		while (next_of(lis, 82, &m)) {
			if (m.stp.index == index && m.op == 2) {
				latest = m.stp.latest_clear_epoch;
				epoch = m.stp.epoch;
			}
		}
		if (latest != 1)
			nap_ms(10);
	}
	printf("upfestats: stp epochs %d clear %d epoch %d latest clear %d\n", e, ec, epoch,
	    latest);
	int ed = send_req(s, rtsc_stp_request(RTSC_TLV, 3, seq++, &r, buf, sizeof buf));
	int e9 = send_req(s, rtsc_stp_request(RTSC_TLV, 9, seq++, &r, buf, sizeof buf));
	printf("upfestats: stp delete %d again %d change-and-get %d\n", ed,
	    send_req(s, rtsc_stp_request(RTSC_TLV, 3, seq++, &r, buf, sizeof buf)), e9);
}

/* A monitor request (type 43) of NAME's unit 0, monitor type 1, key 5:
 * one destination 10.0.0.1/32 port 2055, source 192.0.2.0/24, the text
 * "flows", the active timeout given. Its length. */
static int
monitor_msg(int op, const char *name, unsigned short active)
{
	memset(buf, 0, 276);
	buf[4] = 91;
	buf[5] = 43;
	buf[6] = (unsigned char)op;
	unsigned int q = seq++;
	memcpy(buf + 12, &q, 4);
	unsigned short fl = 276;
	memcpy(buf + 20, &fl, 2);
	buf[22] = 1;
	memcpy(buf + 36, &active, 2);
	unsigned short inactive = 15;
	memcpy(buf + 38, &inactive, 2);
	unsigned int rate = 1000, key = 5, count = 1, dplen = 32;
	memcpy(buf + 68, &rate, 4);
	memcpy(buf + 72, &key, 4);
	memcpy(buf + 80, &count, 4);
	unsigned short nlen = (unsigned short)(strlen(name) + 1);
	memcpy(buf + 84, &nlen, 2);
	memcpy(buf + 216, &dplen, 4);
	unsigned short port = 2055, splen = 24, tlen = 6;
	memcpy(buf + 248, &port, 2);
	memcpy(buf + 272, &splen, 2);
	memcpy(buf + 274, &tlen, 2);
	int at = 276;
	memcpy(buf + at, name, nlen);
	at += (nlen + 3) & ~3;
	static const unsigned char dst[4] = {10, 0, 0, 1}, src[4] = {192, 0, 2, 0};
	memcpy(buf + at, dst, 4);
	memcpy(buf + at + 4, src, 4);
	memcpy(buf + at + 8, "flows", 6);
	at += 16;
	memcpy(buf + 8, &at, 4);
	return at;
}

/* A zeroed plain request of len bytes with its header filled in. */
static void
plain_head(int len, int version, int type, int op, int fixlen)
{
	memset(buf, 0, (size_t)len);
	buf[4] = (unsigned char)version;
	buf[5] = (unsigned char)type;
	buf[6] = (unsigned char)op;
	memcpy(buf + 8, &len, 4);
	unsigned int q = seq++;
	memcpy(buf + 12, &q, 4);
	unsigned short fl = (unsigned short)fixlen;
	memcpy(buf + 20, &fl, 2);
}

/* A monitoring-state query (type 44, op 4) of NAME's blocks 0 and 2. */
static int
monitor_state_msg(const char *name)
{
	int nlen = (int)strlen(name) + 1;
	int len = 44 + ((nlen + 3) & ~3);
	plain_head(len, 89, 44, 4, 44);
	unsigned int word = 0x51, mask = 0x5;
	memcpy(buf + 24, &word, 4);
	memcpy(buf + 32, &mask, 4);
	buf[38] = (unsigned char)nlen;
	memcpy(buf + 44, name, (size_t)nlen);
	return len;
}

static void
monitor_phase(int s, const char *name)
{
	int ear = listener(20, 0, 43);
	int ea = send_req(s, monitor_msg(1, name, 60));
	int ec = send_req(s, monitor_msg(2, name, 120));
	int eg = send_req(s, monitor_msg(4, name, 0));
	int n = eg == 0 ? read(s, rbuf, sizeof rbuf) : -1;
	unsigned short at = 0;
	if (n >= 276)
		memcpy(&at, rbuf + 36, 2);
	printf("upfestats: monitor add %d change %d get %d len %d active %u name %s\n", ea, ec,
	    eg, n, at, n >= 276 ? (const char *)rbuf + 276 : "-");
	/* The blocking query waits for the engine; a slow answer is asked
	 * again. */
	int es = -1;
	for (int i = 0; i < 5 && es != 0; i++)
		es = send_req(s, monitor_state_msg(name));
	n = es == 0 ? (int)syscall_raw(SYS_recvfrom, s, rbuf, sizeof rbuf, MSG_DONTWAIT, 0, 0) : -1;
	printf("upfestats: monitor state %d len %d type %d word %x mask %x lens %d %d %d %d %d "
	    "c0 %u\n", es, n, n > 5 ? rbuf[5] : -1, n >= 44 ? get32(rbuf + 24) : 0u,
	    n >= 44 ? get32(rbuf + 32) : 0u, rbuf[39], rbuf[40], rbuf[41], rbuf[42], rbuf[43],
	    n >= 52 ? get32(rbuf + 44) : 0u);
	int ed = send_req(s, monitor_msg(3, name, 0));
	int e2 = send_req(s, monitor_msg(3, name, 0));
	int ops[4] = {0, 0, 0, 0}, k = 0;
	for (int i = 0; i < 16 && ear >= 0; i++) {
		int r = (int)syscall_raw(SYS_recvfrom, ear, rbuf, sizeof rbuf, MSG_DONTWAIT, 0, 0);
		if (r <= 0)
			break;
		if (rbuf[5] == 43 && k < 4)
			ops[k++] = rbuf[6];
	}
	printf("upfestats: monitor delete %d again %d reports %d %d %d %d\n", ed, e2, ops[0],
	    ops[1], ops[2], ops[3]);
}

static void
gencfg_phase(int s)
{
	static unsigned char blob[16], blob2[24];
	static char longkey[257];
	for (int i = 0; i < 16; i++)
		blob[i] = (unsigned char)(0xa0 + i);
	for (int i = 0; i < 24; i++)
		blob2[i] = (unsigned char)(0xc0 + i);
	struct rtsc_gencfg g;
	memset(&g, 0, sizeof g);
	g.major = 2;
	g.minor = 1;
	g.flags = 0x3;
	g.key = "blob-a";
	g.blob = blob;
	g.blob_len = sizeof blob;
	int ea = send_req(s, rtsc_gencfg_request(RTSC_TLV, 1, seq++, &g, buf, sizeof buf));
	int e2 = send_req(s, rtsc_gencfg_request(RTSC_TLV, 1, seq++, &g, buf, sizeof buf));
	g.blob = blob2;
	g.blob_len = sizeof blob2;
	int ec = send_req(s, rtsc_gencfg_request(RTSC_IDR, 2, seq++, &g, buf, sizeof buf));
	g.blob = 0;
	g.blob_len = 0;
	int ed = send_req(s, rtsc_gencfg_request(RTSC_IDR, 3, seq++, &g, buf, sizeof buf));
	int ed2 = send_req(s, rtsc_gencfg_request(RTSC_IDR, 3, seq++, &g, buf, sizeof buf));
	memset(longkey, 'k', 256);
	g.key = longkey;
	int ek = send_req(s, rtsc_gencfg_request(RTSC_IDR, 1, seq++, &g, buf, sizeof buf));
	printf("upfestats: gencfg add %d again %d change %d delete %d again %d long key %d\n", ea,
	    e2, ec, ed, ed2, ek);

	/* Statistics (type 86) of a blob of major type 10. */
	g.major = 10;
	g.minor = 0;
	g.flags = 0x2;
	g.key = "stats-a";
	g.blob = blob;
	g.blob_len = 4;
	int es = send_req(s, rtsc_gencfg_request(RTSC_TLV, 1, seq++, &g, buf, sizeof buf));
	int r[3] = {0, 0, 0}, n = -1;
	static const int ops[3] = {4, 6, 3};
	for (int i = 0; i < 3; i++) {
		memset(buf, 0, 72);
		buf[4] = 91;
		buf[5] = 86;
		buf[6] = (unsigned char)ops[i];
		unsigned int len = 72, q = seq++;
		memcpy(buf + 8, &len, 4);
		memcpy(buf + 12, &q, 4);
		unsigned short w = 64, major = 10, klen = 7, koff = 64;
		memcpy(buf + 20, &w, 2);
		memcpy(buf + 24, &major, 2);
		memcpy(buf + 28, &klen, 2);
		memcpy(buf + 30, &koff, 2);
		unsigned int flags = 2;
		memcpy(buf + 52, &flags, 4);
		memcpy(buf + 64, "stats-a", 7);
		r[i] = send_req(s, 72);
		/* The answer is queued before the write returns; reports of
		 * the blob may wait before it. */
		for (int k = 0; i == 0 && r[i] == 0 && k < 8; k++) {
			n = (int)syscall_raw(SYS_recvfrom, s, rbuf, sizeof rbuf, MSG_DONTWAIT, 0, 0);
			if (n < 8 || rbuf[5] == 86)
				break;
		}
	}
	unsigned int cur_len = n >= 64 ? get32(rbuf + 40) : 0u;
	unsigned short cur_off = 0;
	if (n >= 64)
		memcpy(&cur_off, rbuf + 44, 2);
	printf("upfestats: gencfg stats add %d get %d len %d cur %u c0 %u clear %d drop %d\n", es,
	    r[0], n, cur_len, n >= 64 && cur_off + 4 <= n ? get32(rbuf + cur_off) : 0u, r[1],
	    r[2]);
	g.blob = 0;
	g.blob_len = 0;
	(void)send_req(s, rtsc_gencfg_request(RTSC_IDR, 3, seq++, &g, buf, sizeof buf));

	/* Two blobs stay for an engine that connects later: one for every
	 * peer, one kept from the forwarding engines (flag 0x8). */
	g.major = 2;
	g.minor = 1;
	g.blob = blob;
	g.blob_len = 8;
	g.flags = 0x2;
	g.key = "keep-a";
	int k1 = send_req(s, rtsc_gencfg_request(RTSC_TLV, 1, seq++, &g, buf, sizeof buf));
	g.flags = 0x2 | 0x8;
	g.key = "keep-b";
	int k2 = send_req(s, rtsc_gencfg_request(RTSC_TLV, 1, seq++, &g, buf, sizeof buf));
	printf("upfestats: gencfg kept %d %d\n", k1, k2);
}

/* An opaque query of the device of index ifindex with a payload of plen
 * bytes (the 12-byte head and 4 bytes of data when 16). */
static int
opaque_msg(unsigned int ifindex, unsigned int plen)
{
	int len = 32 + (int)plen;
	plain_head(len, 88, 79, 4, 32);
	buf[23] = 5;
	unsigned int flags = 1;	/* wait for the replies */
	memcpy(buf + 24, &flags, 4);
	memcpy(buf + 28, &plen, 4);
	if (plen >= 16) {
		unsigned short ifd = (unsigned short)ifindex, dlen = 4;
		memcpy(buf + 32, &ifd, 2);
		memcpy(buf + 40, &dlen, 2);
		static const unsigned char data[4] = {0xca, 0xfe, 0x00, 0x01};
		memcpy(buf + 44, data, 4);
	}
	return len;
}

static void
opaque_phase(int s, unsigned int ifindex)
{
	int e = send_req(s, opaque_msg(ifindex, 16));
	int n = e == 0 ? read(s, rbuf, sizeof rbuf) : 0;
	unsigned short total = 0;
	if (n >= 44)
		memcpy(&total, rbuf + 40, 2);
	printf("upfestats: opaque error %d len %d type %d total %u status %u data %08x\n", e, n,
	    n >= 44 ? rbuf[5] : -1, total, n >= 44 ? rbuf[43] : 0u,
	    n >= 48 ? (unsigned)rbuf[44] << 24 | rbuf[45] << 16 | rbuf[46] << 8 | rbuf[47] : 0u);
	printf("upfestats: opaque short %d\n", send_req(s, opaque_msg(ifindex, 0)));
}

int
main(int argc, char **argv)
{
	if (argc < 3) {
		printf("upfestats: usage\n");
		return 2;
	}
	const char *name = argv[1], *phase = argv[2];
	int s = rtsc_open();
	if (s < 0) {
		printf("upfestats: socket error %d\n", errno);
		return 1;
	}
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	if (strcmp(phase, "add") == 0) {
		unsigned int mtu = 1500;
		memcpy(media + 8, &mtu, 4);
		unsigned short trace[] = {1, 0};
		int n = rtsc_tlv_pairs(tlv, 0, sizeof tlv, 3, trace, 1);
		c.media = media;
		c.media_len = sizeof media;
		c.tlv = tlv;
		c.tlv_len = n > 0 ? (unsigned int)n : 0;
		int e = send_req(s, rtsc_ifd_request(1, seq++, &c, buf, sizeof buf));
		c.media = 0;
		c.media_len = 0;
		c.tlv = 0;
		c.tlv_len = 0;
		int e2 = send_req(s, rtsc_ifl_request(1, seq++, &c, buf, sizeof buf));
		printf("upfestats: add %s error %d %d\n", name, e, e2);
	} else if (strcmp(phase, "get") == 0) {
		const unsigned char *k;
		long t0 = now_ms();
		int e = stats(s, 15, name, &k);
		long t1 = now_ms();
		printf("upfestats: device error %d blocks %d c0 %u c2 %u ms %d\n", e, k != 0,
		    k ? u64_at(k) : 0u, k ? u64_at(k + 16) : 0u, (int)(t1 - t0));
		e = stats(s, 16, name, &k);
		long t2 = now_ms();
		printf("upfestats: unit error %d blocks %d c0 %u c2 %u c9 %u ms %d\n", e, k != 0,
		    k ? u64_at(k) : 0u, k ? u64_at(k + 16) : 0u, k ? u64_at(k + 72) : 0u,
		    (int)(t2 - t1));
	} else if (strcmp(phase, "lifetime") == 0) {
		int old = 0, nw = argc > 3 ? leading_decimal(argv[3]) : 1000;
		size_t len = sizeof old;
		int e = sysctlbyname("net.pfe.pfestat_timo_lifetime", &old, &len, &nw, sizeof nw);
		printf("upfestats: lifetime error %d old %d new %d\n", e, old, nw);
	} else if (strcmp(phase, "bench") == 0) {
		int count = argc > 3 ? leading_decimal(argv[3]) : 100, errors = 0;
		const unsigned char *k;
		long t0 = now_ms();
		for (int i = 0; i < count; i++)
			if (stats(s, 16, name, &k) != 0 || k == 0)
				errors++;
		printf("upfestats: bench %d queries errors %d ms %d\n", count, errors,
		    (int)(now_ms() - t0));
	} else if (strcmp(phase, "mac") == 0) {
		const unsigned char *k, *rec;
		int e = stats(s, 16, name, &k);
		unsigned int ifl = e == 0 ? get32(rbuf + 32) : 0;
		e = e ? e : macstats(s, 4, name, ifl, &rec);
		printf("upfestats: mac get error %d f0 %u f12 %u f16 %u f296 %u\n", e,
		    rec ? u64_at(rec) : 0u, rec ? get32(rec + 12) : 0u, rec ? u64_at(rec + 16) : 0u,
		    rec ? u64_at(rec + 296) : 0u);
		e = macstats(s, 6, name, ifl, &rec);
		printf("upfestats: mac clear error %d unit %u\n", e, ifl);
	} else if (strcmp(phase, "sysconf") == 0) {
		struct rtsc_sysconf v;
		memset(&v, 0, sizeof v);
		unsigned int redirect = 0, transit = 0, now_r = 0, now_t = 0;
		size_t mlen = sizeof v.ttp_map;
		int e = sysctl_u32("net.inet.ip.redirect", &redirect, 0);
		e = e ? e : sysctl_u32("net.transit_re", &transit, 0);
		e = e ? e : sysctl_u32("net.route_private_rnh", &v.private_nh, 0);
		e = e ? e : sysctl_u32("net.tnp.ttp.outputmask", &v.outputmask, 0);
		e = e ? e : sysctlbyname("net.pfe.ttp_map", v.ttp_map, &mlen, 0, 0);
		v.redirect = !redirect;
		v.transit = !transit;
		int n = rtsc_sysconf_request(RTSC_IDR, 2, seq++, &v, buf, sizeof buf);
		int e2 = e ? e : send_req(s, n);
		(void)sysctl_u32("net.inet.ip.redirect", &now_r, 0);
		(void)sysctl_u32("net.transit_re", &now_t, 0);
		printf("upfestats: sysconf change error %d redirect %u %u transit %u %u\n", e2,
		    redirect, now_r, transit, now_t);
		n = rtsc_sysconf_request(RTSC_TLV, 3, seq++, &v, buf, sizeof buf);
		int e3 = send_req(s, n);
		printf("upfestats: sysconf delete error %d\n", e3);
	} else if (strcmp(phase, "ksync") == 0) {
		ksync_phase(s);
	} else if (strcmp(phase, "stp") == 0) {
		stp_phase(s, name);
	} else if (strcmp(phase, "sample") == 0) {
		int lis = listener(RTSC_BIT_SAMPLE, 0, 40), ifs = listener(RTSC_BIT_SAMPLE, 1, 0);
		struct rtsc_sample v;
		memset(&v, 0, sizeof v);
		v.sample_class = 1;
		v.proto = 2;
		v.rate = 500;
		v.pps = 70;
		v.clip_size = 128;
		v.nh_id = 7;
		v.run_len = 3;
		v.pkt_cap = 1;
		int lops[4] = {0}, iops[4] = {0};
		/* The reader reads after each step, as a daemon would: an add and
		 * a delete it never read would cancel out. */
		int e1 = send_req(s, rtsc_sample_request(RTSC_IDR, 1, seq++, &v, buf, sizeof buf));
		count_samples(ifs, iops, 1);
		v.rate = 600;
		int e2 = send_req(s, rtsc_sample_request(RTSC_TLV, 1, seq++, &v, buf, sizeof buf));
		count_samples(ifs, iops, 2);
		int e3 = send_req(s, rtsc_sample_request(RTSC_IDR, 4, seq++, &v, buf, sizeof buf));
		v.sample_class = 3;
		int e4 = send_req(s, rtsc_sample_request(RTSC_IDR, 1, seq++, &v, buf, sizeof buf));
		v.sample_class = 1;
		int e5 = send_req(s, rtsc_sample_request(RTSC_TLV, 3, seq++, &v, buf, sizeof buf));
		count_samples(ifs, iops, 3);
		int e6 = send_req(s, rtsc_sample_request(RTSC_IDR, 4, seq++, &v, buf, sizeof buf));
		printf("upfestats: sample add %d change %d get %d class3 %d delete %d get %d\n",
		    e1, e2, e3, e4, e5, e6);
		count_samples(lis, lops, 3);
		printf("upfestats: sample listener %d %d %d ifstate %d %d %d\n", lops[1], lops[2],
		    lops[3], iops[1], iops[2], iops[3]);
	} else if (strcmp(phase, "gencfg") == 0) {
		gencfg_phase(s);
	} else if (strcmp(phase, "monitor") == 0) {
		monitor_phase(s, name);
	} else if (strcmp(phase, "opaque") == 0) {
		opaque_phase(s, argc > 3 ? leading_decimal(argv[3]) : 0);
	} else if (strcmp(phase, "delete") == 0) {
		int e = send_req(s, rtsc_ifl_request(3, seq++, &c, buf, sizeof buf));
		int e2 = send_req(s, rtsc_ifd_request(3, seq++, &c, buf, sizeof buf));
		printf("upfestats: delete %s error %d %d\n", name, e, e2);
	} else {
		printf("upfestats: unknown phase %s\n", phase);
		return 2;
	}
	return 0;
}
