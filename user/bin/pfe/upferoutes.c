/*
 * Routes for the forwarding engines: adds N IPv4 host routes 10.x.y.z/32
 * through the routing socket, each over one of the table's built-in next
 * hops (discard or reject, alternating), then changes every third route to
 * the other next hop and deletes every fifth. Each phase prints one line
 * with its error count and the guest time it took; the routes the kernel
 * keeps are then the engines' reference.
 * With a second argument "veto", the pending next-hop releases the
 * routing socket tolerates are then lowered to 20 and routes changed over
 * and over while the engines stop reading, until a write is refused with
 * ENOBUFS; the refused write is retried until the engines have caught up
 * and it is accepted.
 * With "uni=IFL" (IFL non-zero), 200 routes 11.0.0.i/32 are added after
 * the deletes, each over a unicast next hop of its own leaving through the
 * logical interface IFL, and the odd ones deleted again.
 * With "stats NH" in place of N, the program asks for statistics instead:
 * it adds 12.0.0.1/32 with statistics, gives the engines time to take it,
 * and reads that route's counters (message type 4) and the counters of the
 * next hop with index NH (type 21), from the kernel and the engines both;
 * each answer is printed with its counters.
 * With "batch", routes of both families go in runs of requests, each run
 * one write (the phases are described in upferoutes_batch.c).
 * Usage: upferoutes N [uni=IFL] [veto] | upferoutes stats NH |
 *        upferoutes batch add|del N4 N6 | upferoutes batch dump |
 *        upferoutes batch listen N4 N6 | upferoutes batch memory
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ubytes.h"
#include "ulib.h"
#include "upferoutes_batch.h"

#define SYS_socket 97
#define SYS_nanosleep 240
#define ENOBUFS 55

static unsigned char buf[2048];

static void
route_of(struct rtsc_route *r, int i, int nh_type)
{
	memset(r, 0, sizeof *r);
	r->table = 0;
	r->af = 2;
	r->rt_type = 1;
	r->nh_type = (unsigned char)nh_type;
	r->plen = 32;
	r->prefix[0] = 10;
	r->prefix[1] = (unsigned char)(i >> 16);
	r->prefix[2] = (unsigned char)(i >> 8);
	r->prefix[3] = (unsigned char)i;
}

static int
request(int s, int op, unsigned int seq, const struct rtsc_route *r)
{
	int n = rtsc_route_request(RTSC_IDR, op, seq, r, buf, sizeof buf);
	return rtsc_request(s, buf, n);
}

static void
phase(const char *name, int count, int errors, int first_error, long long us)
{
	printf("upferoutes: %s %d errors %d first %d us %u\n", name, count, errors,
	    first_error, (unsigned int)us);
}

static void
pause_ms(int ms)
{
	struct {
		long sec;
		long nsec;
	} ts = {ms / 1000, (ms % 1000) * 1000000L};
	(void)syscall_raw(SYS_nanosleep, &ts, 0);
}

static int
set_release_limit(unsigned int v)
{
	return sysctlbyname("net.rt_nh_max_delayed_unrefs", 0, 0, &v, sizeof v);
}

/* Changes routes that still exist (those not a multiple of 5) until the
 * kernel refuses one, then retries that one until it is accepted. */
static void
veto(int s, int n, unsigned int *seq)
{
	struct rtsc_route r;
	int e = set_release_limit(20);
	printf("upferoutes: veto armed %d\n", e);
	int writes = 0, refused = 0, i = 1, turn = 0;
	for (; writes < 50000; writes++) {
		if (i % 5 == 0)
			i++;
		route_of(&r, i, (i + turn) % 2);
		e = request(s, 2, (*seq)++, &r);
		if (e == ENOBUFS) {
			refused = 1;
			break;
		}
		if (++i >= n) {
			i = 1;
			turn++;
		}
	}
	printf("upferoutes: veto refused %d after %d writes error %d\n", refused, writes, e);
	int retries = 0;
	while (refused && retries < 600) {
		pause_ms(100);
		retries++;
		e = request(s, 2, (*seq)++, &r);
		if (e == 0)
			break;
	}
	printf("upferoutes: veto lifted %d after %d retries\n", e == 0, retries);
	(void)set_release_limit(10000);
}

#define UNICAST_ROUTES 200

/* Adds UNICAST_ROUTES routes over unicast next hops through ifl, deletes
 * the odd ones. */
static void
unicast_routes(int s, unsigned int ifl, unsigned int *seq)
{
	struct rtsc_route r;
	int errors = 0, first = 0;
	for (int i = 0; i < UNICAST_ROUTES; i++) {
		route_of(&r, i, 2);
		r.prefix[0] = 11;
		r.nh_ifl = ifl;
		int e = request(s, 1, (*seq)++, &r);
		if (e != 0 && errors++ == 0)
			first = e;
	}
	/* Long enough for the engines to be sent the next hops, so that
	 * their deletes reach them too. */
	pause_ms(2000);
	for (int i = 1; i < UNICAST_ROUTES; i += 2) {
		route_of(&r, i, 2);
		r.prefix[0] = 11;
		r.nh_ifl = ifl;
		int e = request(s, 3, (*seq)++, &r);
		if (e != 0 && errors++ == 0)
			first = e;
	}
	printf("upferoutes: unicast %d errors %d first %d\n", UNICAST_ROUTES * 3 / 2, errors,
	    first);
}

/* The plain message head: version 91, the type, op 4, length, sequence,
 * header length. */
static void
plain_head(unsigned char *m, int type, unsigned int len, unsigned int seq, unsigned short fixlen)
{
	memset(m, 0, len);
	set32(m, 1);
	m[4] = 91;
	m[5] = (unsigned char)type;
	m[6] = 4;
	set32(m + 8, len);
	set32(m + 12, seq);
	set16(m + 20, fixlen);
}

/* Writes the request and reads until the reply of its type and sequence;
 * the reply's length, or minus the error. */
static int
ask(int s, unsigned char *m, unsigned int len, unsigned int seq)
{
	if (write(s, m, len) != (int)len)
		return -(errno ? errno : 1);
	for (int tries = 0; tries < 64; tries++) {
		int got = read(s, buf, sizeof buf);
		if (got < 0)
			return -(errno ? errno : 1);
		unsigned int rseq;
		memcpy(&rseq, buf + 12, 4);
		if (got >= 24 && buf[5] == m[5] && rseq == seq)
			return got;
	}
	return -1;
}

static void
stats(int s, unsigned int nh)
{
	struct rtsc_route r;
	unsigned int seq = 1;
	route_of(&r, 1, 0);
	r.prefix[0] = 12;
	r.rt_flags = 0x8;	/* the route keeps statistics */
	int e = request(s, 1, seq++, &r);
	printf("upferoutes: stats route add %d\n", e);
	pause_ms(3000);
	unsigned char m[68];
	/* Route statistics: table 0 of IPv4, 12.0.0.1/32, selector 3 (the
	 * kernel's counters and the engines'). */
	plain_head(m, 4, 52, seq, 48);
	m[23] = 3;
	m[28] = 2;
	m[29] = 1;
	set16(m + 34, 32);
	m[48] = 12;
	m[51] = 1;
	int got = ask(s, m, 52, seq++);
	if (got < 0)
		printf("upferoutes: rtstats error %d\n", -got);
	else
		printf("upferoutes: rtstats len %d blocks %d first %u second %u\n", got,
		    buf[40] / 28, (unsigned int)get64(buf + 52), (unsigned int)get64(buf + 60));
	/* Next-hop statistics of one next hop from both sources. */
	plain_head(m, 21, 68, seq, 68);
	set32(m + 24, nh);
	m[50] = 3;
	m[51] = 2;
	got = ask(s, m, 68, seq++);
	if (got < 0)
		printf("upferoutes: nhstats error %d\n", -got);
	else
		printf("upferoutes: nhstats len %d index %u bytes %u packets %u\n", got,
		    *(unsigned int *)(buf + 24), (unsigned int)get64(buf + 32),
		    (unsigned int)get64(buf + 40));
}

int
main(int argc, char **argv)
{
	int n = argc > 1 ? leading_decimal(argv[1]) : 1000;
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("upferoutes: socket error %d\n", errno);
		return 1;
	}
	if (argc > 2 && strcmp(argv[1], "batch") == 0)
		return batch_main(s, argc - 2, argv + 2);
	if (argc > 2 && strcmp(argv[1], "stats") == 0) {
		stats(s, leading_decimal(argv[2]));
		close(s);
		printf("upferoutes: done\n");
		return 0;
	}
	struct rtsc_route r;
	unsigned int seq = 1;
	int errors = 0, first = 0, count = 0;
	long long t0 = ulib_mono_us();
	for (int i = 0; i < n; i++) {
		route_of(&r, i, i % 2);
		int e = request(s, 1, seq++, &r);
		if (e != 0 && errors++ == 0)
			first = e;
	}
	phase("add", n, errors, first, ulib_mono_us() - t0);

	errors = first = count = 0;
	t0 = ulib_mono_us();
	for (int i = 0; i < n; i += 3, count++) {
		route_of(&r, i, 1 - i % 2);
		int e = request(s, 2, seq++, &r);
		if (e != 0 && errors++ == 0)
			first = e;
	}
	phase("change", count, errors, first, ulib_mono_us() - t0);

	errors = first = count = 0;
	t0 = ulib_mono_us();
	for (int i = 0; i < n; i += 5, count++) {
		route_of(&r, i, 0);
		int e = request(s, 3, seq++, &r);
		if (e != 0 && errors++ == 0)
			first = e;
	}
	phase("delete", count, errors, first, ulib_mono_us() - t0);
	int do_veto = 0;
	for (int a = 2; a < argc; a++) {
		if (memcmp(argv[a], "uni=", 4) == 0 && leading_decimal(argv[a] + 4) != 0)
			unicast_routes(s, leading_decimal(argv[a] + 4), &seq);
		else if (strcmp(argv[a], "veto") == 0)
			do_veto = 1;
	}
	if (do_veto)
		veto(s, n, &seq);
	close(s);
	printf("upferoutes: done\n");
	return 0;
}
