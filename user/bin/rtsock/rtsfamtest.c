/*
 * The routing socket's further families from a user program: the
 * acknowledgement region (a route added with an acknowledgement request
 * waits in the region until an ifstate-mode reader has taken it, the
 * acknowledgement filter counts it, and the release sysctl gives the entry
 * back), then the interface families' requests, replies and reports, and
 * the route-class, family-statistics, multicast-group and
 * interface-destination requests.
 * Each step prints one line; the exit status is 0 when every step held.
 */
#include "rtsc_ifdest.h"
#include "rtsc_mgr.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ukevent.h"
#include "ulib.h"

#define SYS_socket 97
#define SYS_setsockopt 105
#define SYS_recvfrom 29
#define SYS___sysctl 202
#define MSG_DONTWAIT 0x80
#define KUACKMEM_VA 0xbfbef000u

struct timespec {
	int tv_sec;
	int tv_nsec;
};

static unsigned char buf[8192];
#define EXPECT_NAME "rtsfamtest"
#define EXPECT_EVERY
#include "uexpect.h"
#include "ursock.h"

static int
recv_nowait(int s, void *b, int len)
{
	return syscall_raw(SYS_recvfrom, s, b, len, MSG_DONTWAIT, 0, 0);
}

/* sysctl by name: the name's numbers first (0.3), then the node. */
static int
sysctl_name(const char *name, void *old, size_t *oldlen, const void *new, size_t newlen)
{
	int q[2] = {0, 3}, mib[12];
	size_t miblen = sizeof mib;
	if (syscall_raw(SYS___sysctl, q, 2, mib, &miblen, name, strlen(name)) != 0)
		return errno;
	if (syscall_raw(SYS___sysctl, mib, miblen / sizeof(int), old, oldlen, new, newlen) != 0)
		return errno;
	return 0;
}

static unsigned int
counter(const char *name)
{
	unsigned int v = 0;
	size_t len = sizeof v;
	return sysctl_name(name, &v, &len, 0, 0) == 0 ? v : 0xffffffffu;
}

static int
acks_ready(int kq)
{
	struct kevent ev;
	struct timespec zero = {0, 0};
	memset(&ev, 0, sizeof ev);
	int n = syscall_raw(SYS_kevent, kq, 0, 0, &ev, 1, &zero);
	return n == 1 && ev.filter == EVFILT_ACK ? ev.data : n == 0 ? 0 : -1;
}

static unsigned char
entry_state(unsigned int index)
{
	volatile unsigned char *e = (volatile unsigned char *)(KUACKMEM_VA + 8 * index);
	return e[0] & 0xf;
}

static void
route_of(struct rtsc_route *r, int i)
{
	memset(r, 0, sizeof *r);
	r->af = 2;
	r->rt_type = 1;
	r->plen = 32;
	r->prefix[0] = 172;
	r->prefix[1] = 16;
	r->prefix[3] = (unsigned char)i;
}

static int
request(int s, int op, unsigned int seq, const struct rtsc_route *r, struct rtsc_msg *reply)
{
	return rtsc_exchange(s, buf, sizeof buf,
	    rtsc_route_request(RTSC_IDR, op, seq, r, buf, sizeof buf), reply);
}

/* Reads what the ifstate reader has queued; the route messages it saw. */
static int
drain(int c, int *marker)
{
	int routes = 0;
	for (int k = 0; k < 200; k++) {
		int n = recv_nowait(c, buf, sizeof buf);
		struct rtsc_msg m;
		if (n <= 0)
			break;
		if (rtsc_decode(buf, n, &m) != 0)
			continue;
		if (m.type == 85 && m.op == 2 && marker != 0)
			*marker = 1;
		if (m.type == 2 && m.obj.af == 2 && m.obj.prefix[0] == 172)
			routes++;
	}
	return routes;
}

static void
ack_memory(void)
{
	/* Before the region exists a release is refused. */
	unsigned int first[1] = {8191};
	expect(sysctl_name("vm.kuackmemrel", 0, 0, first, sizeof first) == 22,
	    "release without a region");
	int two = 2, va = 0;
	size_t len = sizeof va;
	int e = sysctl_name("vm.kuackmem", &va, &len, &two, sizeof two);
	expect(e == 0 && (unsigned int)va == KUACKMEM_VA, "ack region");
	int kq = syscall_raw(SYS_kqueue);
	struct kevent ch;
	memset(&ch, 0, sizeof ch);
	ch.filter = EVFILT_ACK;
	ch.flags = EV_ADD;
	expect(kq >= 0 && syscall_raw(SYS_kevent, kq, &ch, 1, 0, 0, 0) == 0, "ack filter");

	/* The reader: an ifstate-mode socket that has taken its replay. */
	int s = rsock(), c = rsock();
	int marker = 0;
	expect(s >= 0 && c >= 0 && setflags(c, (1u << RTSC_BIT_NH) | (1u << RTSC_BIT_RT) |
	    (1u << RTSC_BIT_RTB), 0) == 0 && setmode(c, 0x19) == 0, "reader");
	for (int k = 0; k < 50 && !marker; k++)
		(void)drain(c, &marker);
	expect(marker, "reader replayed");

	unsigned int acked0 = counter("net.ku_acks_ack");
	struct rtsc_route r;
	struct rtsc_msg m;
	route_of(&r, 1);
	r.hdr_flags = 0x02;
	e = request(s, 8, 41, &r, &m);
	unsigned int idx = m.obj.ack_idx;
	printf("rtsfamtest: ack index %u state %u\n", idx, idx ? entry_state(idx) : 99);
	expect(e == 0 && m.type == 2 && idx == 8191 && entry_state(idx) == 2, "waits for reader");
	expect(acks_ready(kq) == 0, "no event before the reader");

	/* A second acknowledged route; its entry may not be released yet. */
	route_of(&r, 2);
	r.hdr_flags = 0x02;
	e = request(s, 8, 42, &r, &m);
	unsigned int idx2 = m.obj.ack_idx;
	expect(e == 0 && idx2 == 8190, "second entry");
	unsigned int pending[1] = {idx2};
	expect(sysctl_name("vm.kuackmemrel", 0, 0, pending, sizeof pending) == 16,
	    "pending release refused");
	/* An unacknowledged route names no entry. */
	route_of(&r, 3);
	expect(request(s, 8, 43, &r, &m) == 0 && m.obj.ack_idx == 0, "plain add no entry");

	int routes = drain(c, 0);
	int ready = acks_ready(kq);
	printf("rtsfamtest: reader took %d routes, %d acknowledged\n", routes, ready);
	expect(routes == 3 && ready == 2 && entry_state(idx) == 3 && entry_state(idx2) == 3,
	    "reader acknowledges");
	expect(counter("net.ku_acks_ack") == acked0 + 2, "acknowledged counter");

	/* Bad release writes change nothing. */
	static unsigned int big[8193];
	expect(sysctl_name("vm.kuackmemrel", 0, 0, big, sizeof big) == 22, "oversized release");
	unsigned int zero[1] = {0};
	expect(sysctl_name("vm.kuackmemrel", 0, 0, zero, sizeof zero) == 22, "entry 0 release");
	expect(entry_state(idx) == 3, "still acknowledged");

	unsigned int both[2] = {idx, idx2};
	expect(sysctl_name("vm.kuackmemrel", 0, 0, both, sizeof both) == 0 &&
	    entry_state(idx) == 0 && entry_state(idx2) == 0, "released");
	expect(acks_ready(kq) == 0, "no event after release");
	/* The released entry is handed out again first. */
	route_of(&r, 1);
	r.hdr_flags = 0x02;
	expect(request(s, 9, 44, &r, &m) == 0 && m.obj.ack_idx == idx2, "entry reused");
	(void)drain(c, 0);
	for (int i = 1; i <= 3; i++) {
		route_of(&r, i);
		(void)request(s, 3, 50 + i, &r, 0);
	}
	int gone = drain(c, 0);
	expect(gone == 3 && acks_ready(kq) == 1, "deletes seen");
	close(c);
	close(s);
	close(kq);
}

/* A plain statistics request: the header, the fixed part, the name. */
static int
stats_request(int s, int type, int version, int op, unsigned int seq, int fixlen,
    const unsigned char *fixed, const char *name, unsigned char *rbuf, int *rlen)
{
	static unsigned char q[512];
	int nlen = name ? (int)strlen(name) + 1 : 0;
	int len = fixlen + ((nlen + 3) & ~3);
	memset(q, 0, sizeof q);
	memcpy(q + 24, fixed + 24, (size_t)(fixlen - 24));
	q[23] = fixed[23];	/* the creator message's name length */
	q[4] = (unsigned char)version;
	q[5] = (unsigned char)type;
	q[6] = (unsigned char)op;
	*(unsigned int *)(q + 8) = (unsigned int)len;
	*(unsigned int *)(q + 12) = seq;
	*(unsigned short *)(q + 20) = (unsigned short)fixlen;
	if (name)
		memcpy(q + fixlen, name, (size_t)nlen);
	if (write(s, q, (size_t)len) != len)
		return errno ? errno : -1;
	if (rbuf == 0)
		return 0;
	*rlen = read(s, rbuf, 2048);
	return *rlen > 24 ? 0 : -1;
}

static void
interface_stats(void)
{
	int s = rsock();
	unsigned char f[64], *r = buf;
	int rl = 0;
	/* Device statistics of the local device, by name. */
	memset(f, 0, sizeof f);
	f[31] = 8;	/* ".local." and its NUL */
	int e = stats_request(s, 15, 89, 4, 61, 52, f, ".local.", r, &rl);
	printf("rtsfamtest: device stats %d len %d type %u op %u name %s blocks %u %u %u %u\n",
	    e, rl, r[5], r[6], (char *)r + 52, r[32], r[33], r[34], r[36]);
	expect(e == 0 && r[5] == 15 && r[6] == 4 && *(unsigned int *)(r + 12) == 61 &&
	    *(unsigned int *)(r + 8) == (unsigned int)rl && strcmp((char *)r + 52, ".local.") == 0 &&
	    r[31] == 8 && r[32] == 140 && r[33] == 0 && r[34] == 48 && r[36] == 24,
	    "device stats reply");
	unsigned short local_index = *(unsigned short *)(r + 26);
	/* A clear keeps a baseline, which later reads carry. */
	e = stats_request(s, 15, 89, 6, 62, 52, f, ".local.", 0, 0);
	int e2 = stats_request(s, 15, 89, 4, 63, 52, f, ".local.", r, &rl);
	expect(e == 0 && e2 == 0 && rl == 52 + 4 * (2 + 70 + 24 + 12) && r[33] == 140 &&
	    r[35] == 48 && r[37] == 24, "device stats clear and baseline");
	/* By index, and get-next from nothing gives the first device. */
	memset(f, 0, sizeof f);
	*(unsigned short *)(f + 26) = local_index;
	e = stats_request(s, 15, 89, 4, 64, 52, f, 0, r, &rl);
	expect(e == 0 && *(unsigned short *)(r + 26) == local_index, "device stats by index");
	e = stats_request(s, 15, 89, 5, 65, 52, f, 0, r, &rl);
	expect(e == 0 && r[6] == 5 && r[5] == 15, "device stats get-next");
	/* Bad requests. */
	memset(f, 0, sizeof f);
	f[31] = 8;
	f[48] = 2;	/* counted without the masked bit */
	expect(stats_request(s, 15, 89, 4, 66, 52, f, ".local.", 0, 0) == 22, "stats flags refused");
	f[48] = 3;
	f[46] = 0;	/* masked with a count of 0 */
	expect(stats_request(s, 15, 89, 4, 66, 52, f, ".local.", 0, 0) == 22, "stats count refused");
	f[48] = 0;
	expect(stats_request(s, 15, 89, 2, 67, 52, f, ".local.", 0, 0) == 45, "stats change refused");
	f[32] = 200;	/* a block longer than the message */
	expect(stats_request(s, 15, 89, 4, 68, 52, f, ".local.", 0, 0) == 40, "stats length refused");
	f[32] = 0;
	/* A whole message whose fixed part is short of the version's. */
	expect(stats_request(s, 15, 89, 4, 69, 48, f, ".local.", 0, 0) == 22,
	    "stats short fixed part");
	memset(f, 0, sizeof f);
	f[31] = 5;
	expect(stats_request(s, 15, 89, 4, 70, 52, f, "none", 0, 0) == 2, "stats unknown device");

	/* Logical-interface statistics of local unit 1, by ifl index. */
	memset(f, 0, sizeof f);
	*(unsigned int *)(f + 32) = 1;
	e = stats_request(s, 16, 90, 4, 71, 64, f, 0, r, &rl);
	printf("rtsfamtest: unit stats %d len %d type %u ifl %u name %s block %u\n", e, rl, r[5],
	    *(unsigned int *)(r + 32), (char *)r + 64, r[42]);
	expect(e == 0 && r[5] == 16 && *(unsigned int *)(r + 32) == 1 &&
	    strcmp((char *)r + 64, ".local.") == 0 && r[42] == 140 &&
	    *(unsigned int *)(r + 8) == (unsigned int)rl, "unit stats reply");
	e = stats_request(s, 16, 90, 5, 72, 64, f, 0, r, &rl);
	expect(e == 0 && r[5] == 16 && *(unsigned int *)(r + 32) != 1, "unit stats get-next");
	f[38] = 3;	/* nothing of kind 3 to clear */
	expect(stats_request(s, 16, 90, 6, 73, 64, f, 0, 0, 0) == 0, "unit stats clear kind 3");
	f[38] = 2;	/* media counters that no module keeps */
	expect(stats_request(s, 16, 90, 4, 74, 64, f, 0, 0, 0) == 43, "unit media stats refused");

	/* Family statistics read only. */
	memset(f, 0, sizeof f);
	*(unsigned int *)(f + 32) = 1;
	f[41] = 50;
	expect(stats_request(s, 70, 90, 6, 75, 48, f, 0, 0, 0) == 45, "family stats clear refused");
	close(s);
}

/* Alarms, creators, circuits and MAC tables of the local device, whose
 * module keeps none of them: the kernel's answers and the refusals. */
static void
circuits_alarms_mac(void)
{
	int s = rsock();
	unsigned char f[400], *r = buf;
	int rl = 0;

	/* Device alarms: kind 0, no bits, the 92-byte media record. */
	memset(f, 0, sizeof f);
	*(unsigned short *)(f + 36) = 8;
	int e = stats_request(s, 20, 90, 4, 81, 44, f, ".local.", r, &rl);
	printf("rtsfamtest: alarm get %d len %d type %u kind %u bits %u media %u name %s\n", e, rl,
	    r[5], *(unsigned short *)(r + 26), *(unsigned int *)(r + 28),
	    *(unsigned short *)(r + 38), (char *)r + 44);
	expect(e == 0 && rl == 136 + 8 && r[5] == 20 && r[4] == 90 && r[6] == 4 &&
	    *(unsigned int *)(r + 12) == 81 && *(unsigned int *)(r + 8) == (unsigned int)rl &&
	    *(unsigned short *)(r + 20) == 44 && *(unsigned short *)(r + 38) == 92 &&
	    *(unsigned int *)(r + 32) == 0 && strcmp((char *)r + 44, ".local.") == 0,
	    "alarm reply");
	expect(stats_request(s, 20, 90, 6, 82, 44, f, ".local.", 0, 0) == 45, "alarm clear refused");
	*(unsigned short *)(f + 38) = 92;	/* a media block the message lacks */
	expect(stats_request(s, 20, 90, 4, 83, 44, f, ".local.", 0, 0) == 40, "alarm length refused");
	*(unsigned short *)(f + 38) = 0;
	*(unsigned short *)(f + 36) = 5;
	expect(stats_request(s, 20, 90, 4, 84, 44, f, "none", 0, 0) == 2, "alarm unknown device");

	/* Device creators: this kernel registers none. */
	memset(f, 0, sizeof f);
	f[23] = 4;
	expect(stats_request(s, 17, 89, 4, 85, 24, f, "lo0", 0, 0) == 2, "creator unknown");
	expect(stats_request(s, 17, 89, 1, 86, 24, f, "lo0", 0, 0) == 45, "creator add refused");
	f[23] = 9;	/* a name longer than the message */
	expect(stats_request(s, 17, 89, 4, 87, 24, f, "lo0", 0, 0) == 40, "creator length refused");

	/* Circuits of local unit 1: its device keeps none. */
	memset(f, 0, sizeof f);
	*(unsigned int *)(f + 36) = 1;
	*(unsigned int *)(f + 56) = 32;
	expect(stats_request(s, 27, 101, 4, 88, 104, f, 0, 0, 0) == 2, "circuit get none");
	expect(stats_request(s, 27, 101, 1, 89, 104, f, 0, 0, 0) == 0, "circuit add nothing to do");
	expect(stats_request(s, 27, 101, 3, 90, 104, f, 0, 0, 0) == 45, "circuit delete refused");
	expect(stats_request(s, 27, 101, 4, 91, 100, f, 0, 0, 0) == 40, "circuit short message");
	*(unsigned short *)(f + 86) = 8;	/* a further part the message lacks */
	expect(stats_request(s, 27, 101, 4, 92, 104, f, 0, 0, 0) == 40, "circuit length refused");

	/* MAC database and statistics: the local device has no MAC tables. */
	memset(f, 0, sizeof f);
	f[29] = 8;
	expect(stats_request(s, 51, 91, 4, 93, 68, f, ".local.", 0, 0) == 45, "mac db none");
	*(unsigned int *)(f + 48) = 2;
	expect(stats_request(s, 51, 91, 4, 94, 68, f, ".local.", 0, 0) == 22, "mac db flags refused");
	*(unsigned int *)(f + 48) = 0;
	expect(stats_request(s, 51, 91, 2, 95, 68, f, ".local.", 0, 0) == 45, "mac db change refused");
	f[29] = 5;
	expect(stats_request(s, 51, 91, 4, 96, 68, f, "none", 0, 0) == 2, "mac db unknown device");
	memset(f, 0, sizeof f);
	*(unsigned int *)(f + 28) = 1;
	expect(stats_request(s, 52, 91, 4, 97, 352, f, 0, 0, 0) == 45, "mac stats none");
	f[37] = 2;
	expect(stats_request(s, 52, 91, 4, 98, 352, f, 0, 0, 0) == 43, "mac media stats refused");
	expect(stats_request(s, 52, 91, 5, 99, 352, f, 0, 0, 0) == 45, "mac stats get-next refused");
	*(unsigned int *)(f + 28) = 0xfffff;
	expect(stats_request(s, 52, 91, 4, 100, 352, f, 0, 0, 0) == 2, "mac stats unknown unit");
	close(s);
}

/* Interface route-table bindings: the 36-byte record both ways. */
static int
binding_request(int s, int op, int version, int fixlen, unsigned int ifl, unsigned short table,
    unsigned char family, unsigned char *r)
{
	unsigned char q[36];
	memset(q, 0, sizeof q);
	q[4] = (unsigned char)version;
	q[5] = 30;
	q[6] = (unsigned char)op;
	*(unsigned int *)(q + 8) = 36;
	*(unsigned int *)(q + 12) = 900u + (unsigned int)op;
	*(unsigned short *)(q + 20) = (unsigned short)fixlen;
	*(unsigned int *)(q + 24) = ifl;
	*(unsigned short *)(q + 28) = table;
	q[30] = family;
	if (write(s, q, sizeof q) != (int)sizeof q)
		return errno ? errno : -1;
	if (r == 0)
		return 0;
	return read(s, r, 64) == 36 ? 0 : -1;
}

static void
table_bindings(void)
{
	int s = rsock(), l = rsock();
	unsigned char r[64];
	/* Bit 62: hear the changes this process makes itself. */
	expect(l >= 0 && setflags(l, 1u << 14, 1u << 30) == 0, "binding listener");
	expect(binding_request(s, 1, 88, 36, 1, 0, 2, 0) == 0, "binding add");
	memset(r, 0, sizeof r);
	int n = recv_nowait(l, r, sizeof r);
	printf("rtsfamtest: binding report %d type %u op %u ifl %u table %u af %u\n", n, r[5],
	    r[6], *(unsigned int *)(r + 24), *(unsigned short *)(r + 28), r[30]);
	expect(n == 36 && r[5] == 30 && r[6] == 1 &&
	    *(unsigned int *)(r + 24) == 1 && *(unsigned short *)(r + 28) == 0 && r[30] == 2,
	    "binding add reported");
	memset(r, 0, sizeof r);
	int e = binding_request(s, 4, 88, 36, 1, 0, 2, r);
	printf("rtsfamtest: binding get %d type %u version %u fixlen %u ifl %u table %u af %u\n",
	    e, r[5], r[4], *(unsigned short *)(r + 20), *(unsigned int *)(r + 24),
	    *(unsigned short *)(r + 28), r[30]);
	expect(e == 0 && r[5] == 30 && r[4] == 88 && *(unsigned int *)(r + 8) == 36 &&
	    *(unsigned short *)(r + 20) == 36 && *(unsigned int *)(r + 12) == 904 &&
	    *(unsigned int *)(r + 24) == 1 && *(unsigned short *)(r + 28) == 0 && r[30] == 2,
	    "binding reply");
	expect(binding_request(s, 4, 88, 24, 1, 0, 2, 0) == 22, "binding short fixed part");
	expect(binding_request(s, 8, 88, 36, 1, 0, 2, 0) == 45, "binding add-and-get refused");
	expect(binding_request(s, 4, 88, 36, 1, 0, 0, 0) == 42, "binding family refused");
	expect(binding_request(s, 1, 88, 36, 1, 77, 2, 0) == 39, "binding unknown table");
	expect(binding_request(s, 3, 88, 36, 1, 0, 2, 0) == 0, "binding delete");
	memset(r, 0, sizeof r);
	n = recv_nowait(l, r, sizeof r);
	expect(n == 36 && r[5] == 30 && r[6] == 3 && *(unsigned int *)(r + 24) == 1 &&
	    *(unsigned short *)(r + 28) == 0xffff && recv_nowait(l, r, sizeof r) < 0,
	    "binding delete reported");
	expect(binding_request(s, 4, 88, 36, 1, 0, 2, 0) == 2, "binding gone");
	close(l);
	close(s);
}

/* Route-class statistics, family statistics, multicast groups and the
 * interface multicast option: the local unit counts no classes and has no
 * VPLS family, and no family here has group or interface-multicast
 * procedures, so each request meets its refusal. */
static void
classes_groups(void)
{
	int s = rsock();
	unsigned char f[64];
	memset(f, 0, sizeof f);
	*(unsigned int *)(f + 24) = 1;	/* local unit 1 */
	f[36] = 2;			/* IPv4 */
	f[39] = 1;			/* its source classes */
	expect(stats_request(s, 29, 90, 4, 101, 48, f, 0, 0, 0) == 2, "class stats none counted");
	expect(stats_request(s, 29, 90, 1, 102, 48, f, 0, 0, 0) == 45, "class stats add refused");
	*(unsigned short *)(f + 28) = 99;
	expect(stats_request(s, 29, 90, 4, 103, 48, f, 0, 0, 0) == 2, "class stats unknown class");
	*(unsigned short *)(f + 28) = 0;
	*(unsigned int *)(f + 24) = 0;
	expect(stats_request(s, 29, 90, 4, 104, 48, f, 0, 0, 0) == 22, "class stats no interface");
	*(unsigned int *)(f + 24) = 1;
	*(unsigned short *)(f + 40) = 24;	/* statistics the message lacks */
	expect(stats_request(s, 29, 90, 4, 105, 48, f, 0, 0, 0) == 40, "class stats length refused");

	memset(f, 0, sizeof f);
	*(unsigned int *)(f + 32) = 1;
	f[38] = 2;
	f[41] = 50;
	expect(stats_request(s, 70, 90, 4, 106, 48, f, 0, 0, 0) == 2, "family stats no vpls family");
	f[41] = 2;
	expect(stats_request(s, 70, 90, 4, 107, 48, f, 0, 0, 0) == 45, "family stats other family");

	static const unsigned char group[4] = {239, 1, 2, 3};
	int n = rtsc_mgr_request(4, 108, 2, 0, 32, group, buf, sizeof buf);
	expect(n > 0 && write(s, buf, n) < 0 && errno == 2, "group get of an absent group");
	n = rtsc_mgr_request(4, 109, 0, 0, 32, group, buf, sizeof buf);
	expect(n > 0 && write(s, buf, n) < 0 && errno == 42, "group family refused");

	unsigned int opt[2] = {1, 1};	/* join local unit 1 */
	expect(syscall_raw(SYS_setsockopt, s, RTSC_SOL_ROUTE, 2, opt, 8) < 0 && errno == 41,
	    "ifmulti without a family refused");
	int s4 = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 2);
	expect(s4 >= 0 && syscall_raw(SYS_setsockopt, s4, RTSC_SOL_ROUTE, 2, opt, 8) == 0,
	    "ifmulti through the IPv4 procedure");
	close(s4);
	close(s);
}

/* An interface-destination request; 0, or the error the write met. */
static int
ifdest_write(int s, int op, unsigned int seq, unsigned int ifl, const char *name,
    unsigned int af, unsigned int plen, const unsigned char *prefix)
{
	int n = rtsc_ifdest_request(op, seq, ifl, 0, name, 0, af, 0, plen, prefix, buf,
	    sizeof buf);
	return n <= 0 ? -1 : rtsc_request(s, buf, n);
}

/* Interface destinations: the local units hold no addresses, so every
 * request meets its refusal, in the order the request checks them. */
static void
interface_destinations(void)
{
	int s = rsock();
	static const unsigned char net[4] = {10, 0, 0, 0};
	expect(ifdest_write(s, 1, 111, 1, 0, 2, 8, net) == 45, "ifdest add refused");
	expect(ifdest_write(s, 3, 112, 1, 0, 2, 8, net) == 45, "ifdest delete refused");
	expect(ifdest_write(s, 4, 113, 1, 0, 0, 8, net) == 22, "ifdest family 0 refused");
	expect(ifdest_write(s, 4, 114, 1, 0, 59, 8, net) == 22, "ifdest family 59 refused");
	expect(ifdest_write(s, 4, 115, 0, "none", 2, 8, net) == 2, "ifdest unknown device");
	expect(ifdest_write(s, 4, 116, 1, 0, 50, 8, net) == 47, "ifdest unit without the family");
	expect(ifdest_write(s, 4, 117, 1, 0, 2, 0, 0) == 22, "ifdest get without a prefix");
	expect(ifdest_write(s, 5, 118, 1, 0, 2, 0, 0) == 2, "ifdest get-next no address");
	expect(ifdest_write(s, 5, 119, 0, ".local.", 2, 0, 0) == 2,
	    "ifdest get-next by device name");
	expect(ifdest_write(s, 2, 120, 1, 0, 2, 8, net) == 2, "ifdest change no destination");
	close(s);
}

int
main(void)
{
	ack_memory();
	interface_stats();
	circuits_alarms_mac();
	table_bindings();
	classes_groups();
	interface_destinations();
	printf("rtsfamtest: %s\n", failures == 0 ? "passed" : "FAILED");
	return failures == 0 ? 0 : 1;
}
