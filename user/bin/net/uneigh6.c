/*
 * IPv6 neighbours configured through the routing socket, as a router's
 * configuration makes them, for the test bench. One mode per run:
 *   add ADDR MAC KIND VIA   a host route to ADDR through the link address
 *                           MAC (aa:bb:cc:dd:ee:ff); KIND "static" (flag
 *                           0x40), "proxy" (a discard next hop with the
 *                           static and publish flags: we answer for ADDR)
 *                           or "learnt" (no flags); the unit is the one
 *                           of VIA's neighbour entry: "uneigh6: add ADDR
 *                           error E"
 *   del ADDR KIND VIA       the delete of that route: "uneigh6: del ADDR
 *                           error E"
 *   show ADDR               ADDR's entry in the neighbour dump:
 *                           "uneigh6: ADDR unit U state S expire E" or
 *                           "uneigh6: ADDR none"
 *   watch ADDR TENTHS UNTIL ADDR's entry sampled every tenth of a second,
 *                           one line at each change ("uneigh6: ADDR state
 *                           S probes P" or "uneigh6: ADDR none"), until
 *                           the state is UNTIL (a number, or "none") or
 *                           TENTHS samples were taken: "uneigh6: watch
 *                           ADDR end"
 *   reach VIA MS            the base reachable time of VIA's unit in ms:
 *                           "uneigh6: reach old O error E"
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_socket 97
#define SYS_nanosleep 240
#define AF_INET6 28

/* One record of net.inet6.nd6_nbrinfo. */
struct nbrinfo {
	unsigned int nhidx;
	unsigned int iflidx;
	unsigned char sin6[28];	/* the address at 8 */
	unsigned int probes;
	unsigned int expire;
	short state;
	unsigned char isrouter;
	unsigned char pad;
};
_Static_assert(sizeof(struct nbrinfo) == 48, "nbrinfo");

static struct nbrinfo dump[1024];
static unsigned char msg[1024];

/* ADDR's record in the dump, or null. */
static const struct nbrinfo *
find(const unsigned char *addr)
{
	size_t len = sizeof dump;
	if (sysctlbyname("net.inet6.nd6_nbrinfo", dump, &len, 0, 0) != 0)
		return 0;
	for (size_t i = 0; i < len / sizeof dump[0]; i++)
		if (memcmp(dump[i].sin6 + 8, addr, 16) == 0)
			return &dump[i];
	return 0;
}

static int
parse_mac(const char *s, unsigned char *mac)
{
	for (int i = 0; i < 6; i++) {
		int hi = ulib_hexdigit(s[0]), lo = hi < 0 ? -1 : ulib_hexdigit(s[1]);
		if (lo < 0 || (i < 5 && s[2] != ':') || (i == 5 && s[2] != 0))
			return -1;
		mac[i] = (unsigned char)(hi << 4 | lo);
		s += 3;
	}
	return 0;
}

/* A route request for ADDR/128; its error, or the dump's when VIA has
 * no entry (2). */
static int
request(int op, const unsigned char *addr, const unsigned char *mac, const char *kind,
    const unsigned char *via)
{
	const struct nbrinfo *v = find(via);
	if (v == 0)
		return 2;
	struct rtsc_route r;
	memset(&r, 0, sizeof r);
	r.af = AF_INET6;
	r.rt_type = 9;
	r.nh_type = 2;
	if (strcmp(kind, "static") == 0) {
		r.nh_flags = 0x40;
	} else if (strcmp(kind, "proxy") == 0) {
		r.nh_type = 0;
		r.nh_flags = 0x60;
	} else if (strcmp(kind, "learnt") != 0) {
		return 22;
	}
	r.plen = 128;
	memcpy(r.prefix, addr, 16);
	r.nh_ifl = v->iflidx;
	/* A link-level address: length, family 18, type 6 (Ethernet), no
	 * name, six bytes of address. */
	unsigned char sdl[20] = {20, 18, 0, 0, 0, 0, 0, 0, 6, 0, 6, 0};
	if (mac != 0) {
		memcpy(sdl + 12, mac, 6);
		r.gateway = sdl;
		r.gateway_len = sizeof sdl;
	}
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0)
		return errno;
	int n = rtsc_route_request(RTSC_IDR, op, 1, &r, msg, sizeof msg);
	int error = rtsc_request(s, msg, n);
	close(s);
	return error;
}

/* Prints each state ADDR's entry passes through; the state as a number,
 * -100 for no entry. */
static void
watch(const char *text, const unsigned char *addr, unsigned tenths, const char *until)
{
	int last = -200;
	unsigned last_probes = ~0u;
	int stop = strcmp(until, "none") == 0 ? -100 :
	    until[0] == '-' ? -(int)leading_decimal(until + 1) : (int)leading_decimal(until);
	for (unsigned i = 0; i < tenths; i++) {
		const struct nbrinfo *e = find(addr);
		int state = e != 0 ? e->state : -100;
		unsigned probes = e != 0 ? e->probes : 0;
		if (state != last || probes != last_probes) {
			if (e == 0)
				printf("uneigh6: %s none\n", text);
			else
				printf("uneigh6: %s state %d probes %u\n", text, state, probes);
			last = state;
			last_probes = probes;
		}
		if (state == stop)
			break;
		long ts[2] = {0, 100000000};
		(void)syscall_raw(SYS_nanosleep, ts, 0);
	}
	printf("uneigh6: watch %s end\n", text);
}

/* The base reachable time of VIA's unit: the old value, or -1. */
static int
reach(const unsigned char *via, unsigned ms, unsigned *old)
{
	const struct nbrinfo *v = find(via);
	if (v == 0)
		return 2;
	unsigned rec[2] = {v->iflidx, ms}, prev[2] = {0, 0};
	size_t len = sizeof prev;
	if (sysctlbyname("net.inet6.nd6_basereachable", prev, &len, rec, sizeof rec) != 0)
		return errno;
	*old = prev[1];
	return 0;
}

int
main(int argc, char **argv)
{
	const char *m = argc > 1 ? argv[1] : "";
	unsigned char addr[16], via[16], mac[6];
	if (strcmp(m, "add") == 0 && argc == 6 && inet6_parse(argv[2], addr) == 0 &&
	    parse_mac(argv[3], mac) == 0 && inet6_parse(argv[5], via) == 0) {
		printf("uneigh6: add %s error %d\n", argv[2], request(1, addr, mac, argv[4], via));
	} else if (strcmp(m, "del") == 0 && argc == 5 && inet6_parse(argv[2], addr) == 0 &&
	    inet6_parse(argv[4], via) == 0) {
		printf("uneigh6: del %s error %d\n", argv[2], request(3, addr, 0, argv[3], via));
	} else if (strcmp(m, "show") == 0 && argc == 3 && inet6_parse(argv[2], addr) == 0) {
		const struct nbrinfo *e = find(addr);
		if (e == 0)
			printf("uneigh6: %s none\n", argv[2]);
		else
			printf("uneigh6: %s unit %u state %d expire %u\n", argv[2], e->iflidx,
			    e->state, e->expire);
	} else if (strcmp(m, "watch") == 0 && argc == 5 && inet6_parse(argv[2], addr) == 0) {
		watch(argv[2], addr, leading_decimal(argv[3]), argv[4]);
	} else if (strcmp(m, "reach") == 0 && argc == 4 && inet6_parse(argv[2], via) == 0) {
		unsigned old = 0;
		int error = reach(via, leading_decimal(argv[3]), &old);
		printf("uneigh6: reach old %u error %d\n", old, error);
	} else {
		printf("uneigh6: refused mode \"%s\"\n", m);
		return 2;
	}
	return 0;
}
