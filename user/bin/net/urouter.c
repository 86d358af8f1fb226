/*
 * The router's start-up: gives each port the address that a loader
 * variable urouter.0, urouter.1 ... (or each argument) names, as
 * "em0,0,10.0.1.1/24", through the routing socket as the interface daemon
 * would (a port that names a unit named before, "em0,0,2001:db8::1/64",
 * adds its family and address to that unit), waits a while for their
 * links to come up, adds the static routes that urouter.route.0 ... name
 * ("0.0.0.0/0,10.0.1.2": destination, gateway), and then shows what the
 * system holds, read back from its dumps:
 *   urouter: em0.0 10.0.1.1/24 device 0 unit 0 family 0 address 0
 *   urouter: route 0.0.0.0/0 via 10.0.1.2 error 0
 *   urouter: interfaces
 *   Interface        State  Addresses
 *   em0              up
 *   em0.0            up     inet 10.0.1.1/24
 *   urouter: routes
 *   Destination         Gateway          Interface
 *   default             10.0.1.2         em0.0
 *   10.0.1.0/24         resolve          em0.0
 *   urouter: ready 2 of 2 ports, 1 of 1 routes
 * and ends, with status 0 when every port and route named was set up (1
 * when one was refused, 2 when no port was named). The kernel answers on the ports
 * from then on.
 */
#include "rtsc_dump.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_kenv 390
#define SYS_socket 97
#define SYS_setsockopt 105
#define KENV_GET 0
#define MAX_PORTS 8
#define MAX_ROUTES 8
#define MAX_IFL 128
#define MAX_ROW_ADDRS 32

/* Device flags: administratively down, and down with no link. */
#define IFD_HARDDOWN 0x8
#define IFD_DOWN 0x1000
/* Unit and device state bits that hold it down. */
#define IFF_DOWN_BITS 0x3

#define RT_DAEMON 1
#define ROUTE_ADD 1
#define AF_INET 2
#define AF_ISO 7
#define AF_INET6 28

/* A unit as the interface dump shows it, for its addresses and for the
 * routes' interface column. */
struct unit {
	unsigned int index;
	char name[72];
};

static struct unit units[MAX_IFL];
static int nunits;

/* The interface dump in order: devices, then each unit, family and address
 * below it; a unit's row waits for its addresses. */
struct row {
	char name[72];
	int down;
	char addrs[MAX_ROW_ADDRS][64];
	int naddrs;
	int open;
};

static struct row pending;

static const char *
family_name(int af)
{
	switch (af) {
	case AF_INET: return "inet";
	case AF_INET6: return "inet6";
	case AF_ISO: return "iso";
	case 38: return "tnp";
	case 31: return "mpls";
	default: return "family";
	}
}

/* An IPv6 address with its longest run of zero groups as "::" (RFC 5952). */
static void
inet6_text(const unsigned char *a, char *out, size_t size)
{
	int best = -1, bestlen = 1;
	for (int i = 0; i < 8;) {
		int j = i;
		while (j < 8 && a[2 * j] == 0 && a[2 * j + 1] == 0)
			j++;
		if (j - i > bestlen) {
			best = i;
			bestlen = j - i;
		}
		i = j > i ? j : i + 1;
	}
	size_t at = 0;
	for (int i = 0; i < 8 && at + 6 < size; i++) {
		if (i == best) {
			/* The group before it ends without its colon. */
			at += (size_t)snprintf(out + at, size - at, "::");
			i += bestlen - 1;
			continue;
		}
		at += (size_t)snprintf(out + at, size - at, "%x%s", a[2 * i] << 8 | a[2 * i + 1],
		    i < 7 && i + 1 != best ? ":" : "");
	}
	out[at < size ? at : size - 1] = 0;
}

static void
address_text(const struct rtsc_iface *f, char *out, size_t size)
{
	char a[48];
	if (f->af == AF_INET)
		snprintf(a, sizeof a, "%u.%u.%u.%u", f->addr[0], f->addr[1], f->addr[2], f->addr[3]);
	else if (f->af == AF_INET6)
		inet6_text(f->addr, a, sizeof a);
	else
		snprintf(a, sizeof a, "(%u bits)", f->plen);
	if (f->af == AF_INET || f->af == AF_INET6)
		snprintf(out, size, "%s %s/%u", family_name(f->af), a, f->plen);
	else
		snprintf(out, size, "%s %s", family_name(f->af), a);
}

static void
row_flush(void)
{
	if (!pending.open)
		return;
	if (pending.naddrs == 0)
		printf("%-16s %s\n", pending.name, pending.down ? "down" : "up");
	else
		printf("%-16s %-6s %s\n", pending.name, pending.down ? "down" : "up",
		    pending.addrs[0]);
	for (int i = 1; i < pending.naddrs; i++)
		printf("%-16s %-6s %s\n", "", "", pending.addrs[i]);
	pending.open = 0;
}

static void
row_start(const char *name, int down)
{
	row_flush();
	memset(&pending, 0, sizeof pending);
	snprintf(pending.name, sizeof pending.name, "%s", name);
	pending.down = down;
	pending.open = 1;
}

static void
row_address(const char *text)
{
	if (pending.open && pending.naddrs < (int)(sizeof pending.addrs / sizeof pending.addrs[0]))
		snprintf(pending.addrs[pending.naddrs++], sizeof pending.addrs[0], "%s", text);
}

static void
interface_record(const struct rtsc_msg *m, void *arg)
{
	(void)arg;
	const struct rtsc_iface *f = &m->ifc;
	char text[72];
	if (m->type == 5) {
		/* A device: administratively down, or held down, or no link. */
		int down = (f->flags & (IFD_DOWN | IFD_HARDDOWN)) || (f->state & IFF_DOWN_BITS);
		row_start(f->name, down);
	} else if (m->type == 6) {
		snprintf(text, sizeof text, "%s.%u", f->name, f->unit);
		row_start(text, (f->flags & IFF_DOWN_BITS) != 0);
		if (nunits < MAX_IFL) {
			units[nunits].index = f->index;
			snprintf(units[nunits].name, sizeof units[nunits].name, "%s", text);
			nunits++;
		}
	} else if (m->type == 8) {
		address_text(f, text, sizeof text);
		row_address(text);
	}
}

static const char *
unit_name(unsigned int index)
{
	for (int i = 0; i < nunits; i++)
		if (units[i].index == index)
			return units[i].name;
	return "-";
}

/* The next-hop types, for routes whose next hop is not a gateway. */
#define RNH_UNICAST 2
#define RNH_HOLD 6
static const char *const nh_names[] = {
	"discard", "reject", "unicast", "unilist", "indexed", "indirect", "hold", "resolve",
	"local", "receive", "multirt", "bcast", "mcast", "mgroup", "mdiscard", "table",
	"prohibit", "type17", "crypto", "iflist", "sample", "flood", "service", "mchild",
	"composite",
};

static void
route_record(const struct rtsc_msg *m, void *arg)
{
	(void)arg;
	if (m->type != 2)
		return;
	const struct rtsc_route *r = &m->obj;
	const unsigned char *p = r->prefix;
	char dest[40], gw[40];
	if (r->plen == 0)
		snprintf(dest, sizeof dest, "default");
	else
		snprintf(dest, sizeof dest, "%u.%u.%u.%u/%u", p[0], p[1], p[2], p[3], r->plen);
	const unsigned char *sa = r->gw_sa;
	/* A gateway not resolved yet holds its packets in a hold next hop. */
	if ((r->nh_type == RNH_UNICAST || r->nh_type == RNH_HOLD) && sa[0] >= 8 &&
	    sa[1] == AF_INET)
		snprintf(gw, sizeof gw, "%u.%u.%u.%u", sa[4], sa[5], sa[6], sa[7]);
	else if (r->nh_type < sizeof nh_names / sizeof nh_names[0])
		snprintf(gw, sizeof gw, "%s", nh_names[r->nh_type]);
	else
		snprintf(gw, sizeof gw, "type%u", r->nh_type);
	printf("%-19s %-16s %s\n", dest, gw, unit_name(r->nh_ifl ? r->nh_ifl : r->ifl));
}

/* The ports to set up: the arguments that are no options, else the
 * loader variables urouter.0 ... */
static char specs[MAX_PORTS][96];
static int nspecs;

static void
ports_named(int argc, char **argv)
{
	for (int i = 1; i < argc && nspecs < MAX_PORTS; i++)
		if (argv[i][0] != '-')
			snprintf(specs[nspecs++], sizeof specs[0], "%s", argv[i]);
	if (nspecs != 0)
		return;
	for (int i = 0; i < MAX_PORTS; i++) {
		char name[16];
		snprintf(name, sizeof name, "urouter.%d", i);
		memset(specs[nspecs], 0, sizeof specs[0]);
		if (syscall_raw(SYS_kenv, KENV_GET, name, specs[nspecs], (int)sizeof specs[0] - 1) >= 0)
			nspecs++;
	}
}

/* A dotted IPv4 address at s into out: its end, or 0 when it is not one. */
static const char *
inet4_parse(const char *s, unsigned char out[4])
{
	unsigned int v;
	for (int i = 0; i < 4; i++) {
		if (!(s = rtsc_number(s, &v)) || v > 255 || (i < 3 && *s++ != '.'))
			return 0;
		out[i] = (unsigned char)v;
	}
	return s;
}

/*
 * The static routes the loader variables urouter.route.0 ... name, as
 * "0.0.0.0/0,10.0.1.2" (destination, then the gateway, a neighbour on a
 * port's subnet), each added to the IPv4 table 0 through routing socket
 * s as a routing daemon would, its next hop found by the gateway:
 *   urouter: route 0.0.0.0/0 via 10.0.1.2 error 0
 * How many were added; *named counts the variables.
 */
static int
routes_add(int s, unsigned int *seq, int *named)
{
	int added = 0;
	*named = 0;
	for (int i = 0; i < MAX_ROUTES; i++) {
		char name[24], spec[96];
		snprintf(name, sizeof name, "urouter.route.%d", i);
		memset(spec, 0, sizeof spec);
		if (syscall_raw(SYS_kenv, KENV_GET, name, spec, (int)sizeof spec - 1) < 0)
			continue;
		(*named)++;
		struct rtsc_route r;
		memset(&r, 0, sizeof r);
		/* The gateway's socket address: length 16, family, port 0, address. */
		unsigned char sin[16] = {16, AF_INET};
		unsigned int plen;
		const char *at = inet4_parse(spec, r.prefix);
		if (!at || *at++ != '/' || !(at = rtsc_number(at, &plen)) || plen > 32 ||
		    *at++ != ',' || !(at = inet4_parse(at, sin + 4)) || *at) {
			printf("urouter: refused route \"%s\"\n", spec);
			continue;
		}
		r.af = AF_INET;
		r.rt_type = RT_DAEMON;
		r.nh_type = RNH_UNICAST;
		r.plen = (unsigned short)plen;
		r.gateway = sin;
		r.gateway_len = sizeof sin;
		static unsigned char req[1024];
		int e = rtsc_request(s, req, rtsc_route_request(RTSC_IDR, ROUTE_ADD, (*seq)++, &r,
		    req, sizeof req));
		printf("urouter: route %u.%u.%u.%u/%u via %u.%u.%u.%u error %d\n", r.prefix[0],
		    r.prefix[1], r.prefix[2], r.prefix[3], plen, sin[4], sin[5], sin[6], sin[7], e);
		added += e == 0;
	}
	return added;
}

/* The length of "DEV,UNIT," at the front of a port, 0 without one. */
static int
unit_key_len(const char *spec)
{
	int commas = 0, n = 0;
	while (spec[n] && commas < 2)
		commas += spec[n++] == ',';
	return commas == 2 ? n : 0;
}

/* Whether an earlier port names the same unit: this one adds a family to it. */
static int
unit_named_before(int i)
{
	int n = unit_key_len(specs[i]);
	for (int j = 0; n && j < i; j++)
		if (unit_key_len(specs[j]) == n && memcmp(specs[i], specs[j], (size_t)n) == 0)
			return 1;
	return 0;
}

/*
 * Waits, at most LINK_WAIT_MS, for the link of each port's device to come
 * up (the driver reports it a moment after the device is brought up), so
 * that the table shows the ports as they run.
 */
#define LINK_WAIT_MS 10000
#define IFF_LINK_DOWN 0x1

static void
links_wait(int s, unsigned int *seq)
{
	for (int i = 0; i < nspecs; i++) {
		char dev[60];
		int n = 0;
		while (specs[i][n] && specs[i][n] != ',' && n < (int)sizeof dev - 1) {
			dev[n] = specs[i][n];
			n++;
		}
		dev[n] = 0;
		for (int waited = 0; waited < LINK_WAIT_MS; waited += 100) {
			struct rtsc_iface d;
			if (rtsc_ifd_get(s, dev, (*seq)++, &d) != 0 || !(d.state & IFF_LINK_DOWN))
				break;
			ulib_nap(100);
		}
	}
}

int
main(int argc, char **argv)
{
	/* Standalone as process 1, it opens the console itself. */
	if (getpid() == 1)
		take_console();
	ports_named(argc, argv);
	if (nspecs == 0) {
		printf("urouter: no port named (urouter.0=em0,0,10.0.1.1/24 ...)\n");
		return 2;
	}
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("urouter: no routing socket, error %d\n", errno);
		return 1;
	}
	/* Its requests come from the interface daemon's identifier, whose
	 * device and unit changes the kernel expects. */
	const unsigned char ifd_daemon = 4;
	if (syscall_raw(SYS_setsockopt, s, RTSC_SOL_ROUTE, RTSC_ROUTE_RTM_ID, &ifd_daemon, 1) != 0)
		printf("urouter: sender identifier not set, error %d\n", errno);
	unsigned int seq = 1;
	int ready = 0;
	for (int i = 0; i < nspecs; i++, seq += 4)
		ready += unit_named_before(i) ? rtsc_family_setup(s, specs[i], seq, "urouter")
		    : rtsc_port_setup(s, specs[i], seq, "urouter");
	links_wait(s, &seq);
	int routes_named;
	int routes = routes_add(s, &seq, &routes_named);
	close(s);

	printf("urouter: interfaces\n");
	printf("%-16s %-6s %s\n", "Interface", "State", "Addresses");
	const int iflist[] = {0, 0, RTSC_DUMP_IFLIST, 0};
	if (rtsc_dump(iflist, 4, interface_record, 0) < 0)
		printf("urouter: interface dump: errno %d\n", errno);
	row_flush();

	printf("urouter: routes\n");
	printf("%-19s %-16s %s\n", "Destination", "Gateway", "Interface");
	const int table0[] = {0, AF_INET, RTSC_DUMP_ROUTES, 0, 0};
	if (rtsc_dump(table0, 5, route_record, 0) < 0)
		printf("urouter: route dump: errno %d\n", errno);

	printf("urouter: ready %d of %d ports, %d of %d routes\n", ready, nspecs, routes,
	    routes_named);
	return ready == nspecs && routes == routes_named ? 0 : 1;
}
