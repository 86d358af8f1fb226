/*
 * Deleted routes piling up behind a forwarding engine that has stopped
 * reading: "add" adds N IPv4 host routes 10.x.y.z/32 through the routing
 * socket over the table's discard next hop; "delete" deletes all but every
 * tenth of them. Each phase prints one line with its error count. A delete
 * leaves its record in the ifstate queue until every engine that had the
 * route has passed it; the releases of next hops that wait with them are
 * not limited meanwhile, so that the writes are never vetoed.
 * Usage: upfestall N add|delete
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_socket 97

static unsigned char buf[2048];

static int
request(int s, int op, unsigned int seq, int i)
{
	struct rtsc_route r;
	memset(&r, 0, sizeof r);
	r.af = 2;
	r.rt_type = 1;
	r.plen = 32;
	r.prefix[0] = 10;
	r.prefix[1] = (unsigned char)(i >> 16);
	r.prefix[2] = (unsigned char)(i >> 8);
	r.prefix[3] = (unsigned char)i;
	int n = rtsc_route_request(RTSC_IDR, op, seq, &r, buf, sizeof buf);
	return rtsc_request(s, buf, n);
}

int
main(int argc, char **argv)
{
	int n = argc > 1 ? leading_decimal(argv[1]) : 1000;
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("upfestall: socket error %d\n", errno);
		return 1;
	}
	unsigned int seq = 1;
	int errors = 0, first = 0, count = 0;
	if (argc > 2 && strcmp(argv[2], "add") == 0) {
		for (int i = 0; i < n; i++) {
			int e = request(s, 1, seq++, i);
			if (e != 0 && errors++ == 0)
				first = e;
		}
		printf("upfestall: add %d errors %d first %d\n", n, errors, first);
		close(s);
		return 0;
	}
	unsigned int unlimited = 0, limit = 10000;
	int e = sysctlbyname("net.rt_nh_max_delayed_unrefs", 0, 0, &unlimited, sizeof unlimited);
	printf("upfestall: release limit off %d\n", e);
	for (int i = 0; i < n; i++) {
		if (i % 10 == 0)
			continue;
		count++;
		int e = request(s, 3, seq++, i);
		if (e != 0 && errors++ == 0)
			first = e;
	}
	printf("upfestall: delete %d errors %d first %d\n", count, errors, first);
	(void)sysctlbyname("net.rt_nh_max_delayed_unrefs", 0, 0, &limit, sizeof limit);
	close(s);
	return 0;
}
