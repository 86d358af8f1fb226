/*
 * Routes for the forwarding engines: adds N IPv4 host routes 10.x.y.z/32
 * through the routing socket, each over one of the table's built-in next
 * hops (discard or reject, alternating), then changes every third route to
 * the other next hop and deletes every fifth. Each phase prints one line
 * with its error count and the guest time it took; the routes the kernel
 * keeps are then the engines' reference.
 * Usage: upferoutes N
 */
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_socket 97
#define SYS_clock_gettime 232

static unsigned char buf[2048];

static long long
now_us(void)
{
	struct {
		long sec;
		long nsec;
	} ts = {0, 0};
	(void)syscall_raw(SYS_clock_gettime, 4, &ts);
	return (long long)ts.sec * 1000000 + ts.nsec / 1000;
}

static int
atoi_simple(const char *s)
{
	int v = 0;
	while (*s >= '0' && *s <= '9')
		v = v * 10 + (*s++ - '0');
	return v;
}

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
	if (n < 0)
		return -1;
	return write(s, buf, n) == n ? 0 : (errno ? errno : -1);
}

static void
phase(const char *name, int count, int errors, int first_error, long long us)
{
	printf("upferoutes: %s %d errors %d first %d us %u\n", name, count, errors,
	    first_error, (unsigned int)us);
}

int
main(int argc, char **argv)
{
	int n = argc > 1 ? atoi_simple(argv[1]) : 1000;
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("upferoutes: socket error %d\n", errno);
		return 1;
	}
	struct rtsc_route r;
	unsigned int seq = 1;
	int errors = 0, first = 0, count = 0;
	long long t0 = now_us();
	for (int i = 0; i < n; i++) {
		route_of(&r, i, i % 2);
		int e = request(s, 1, seq++, &r);
		if (e != 0 && errors++ == 0)
			first = e;
	}
	phase("add", n, errors, first, now_us() - t0);

	errors = first = count = 0;
	t0 = now_us();
	for (int i = 0; i < n; i += 3, count++) {
		route_of(&r, i, 1 - i % 2);
		int e = request(s, 2, seq++, &r);
		if (e != 0 && errors++ == 0)
			first = e;
	}
	phase("change", count, errors, first, now_us() - t0);

	errors = first = count = 0;
	t0 = now_us();
	for (int i = 0; i < n; i += 5, count++) {
		route_of(&r, i, 0);
		int e = request(s, 3, seq++, &r);
		if (e != 0 && errors++ == 0)
			first = e;
	}
	phase("delete", count, errors, first, now_us() - t0);
	close(s);
	printf("upferoutes: done\n");
	return 0;
}
