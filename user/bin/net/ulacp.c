/*
 * Link aggregation and the link-protocol sockets from user mode: the LACP
 * settings (the daemon runs LACP by default; a system MAC address that
 * does not parse keeps the one before); a VLAN unit of ge-0/0/0 made a
 * bundle member through family 45 with the routing socket, refused for a
 * record of the wrong type or too short, accepted for a bundle that is
 * not configured yet, refused a second time, and deleted; the bundle
 * device ae0 made through the routing socket (another port type and a
 * group address refused) and a member still waiting while the bundle has
 * no unit; the raw
 * interface sockets of protocols 5, 8 and 9 and the SNA socket, open to
 * the superuser and refused (13) to anybody else. Each step prints one
 * line; then "ulacp: N failed".
 *
 * With a phase argument it is the interface daemon of a bundle that test
 * engines take (one line a step, then "ulacp: N failed"):
 *   build     ports ge-11/0/0 and ge-11/0/1, the bundle ae0 with link
 *             protection, its unit 0 with 10.9.0.1/24, unit 0 of each port
 *             a member (the first the primary, the second the backup), and
 *             the static neighbour 10.9.0.2 on ae0.0
 *   buildlacp the same bundle with LACP instead of link protection: the
 *             kernel's 802.3ad machines take over from the daemon
 *             (net.link.ether.lacp.enable_userspace 0) and ae0 runs LACP
 *             actively with the fast periodic rate
 *   revert    the link-protection command that makes the primary active
 *   teardown  all of it deleted again
 */
#include "rtsock_client.h"
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsc_ifsend.h"
#include "ulib.h"

#define SYS_socket 97
#define SYS_close 6
#define SYS_setuid 23
#define AF_SNA 11
#define AF_RAWIF 41
#define SOCK_RAW 3
#define EACCES 13
#define EINVAL 22

static unsigned char buf[2048];
static unsigned char tlv[64];
static int tlv_len;
static unsigned char mac_rec[18];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "ulacp"
#define EXPECT_EVERY
#include "uexpect.h"

static int
send_req(int n)
{
	return rtsc_request(s, buf, n);
}

/* The device NAME of port type TYPE (media record MTU 1514, Ethernet)
 * with the address record REC on an add. */
static int
device(int op, const char *name, unsigned short type, const unsigned char *rec)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 1514, 1, type, 0);
	int add = op == 1;
	struct rtsc_ifcfg c = {.name = name, .media = add ? media : 0, .media_len = sizeof media,
		.lladdr = add ? rec : 0, .lladdr_len = sizeof mac_rec,
		.tlv = tlv, .tlv_len = tlv_len > 0 ? (unsigned int)tlv_len : 0};
	int e = rtsc_ifd_send(s, op, seq++, &c);
	tlv_len = 0;
	return e;
}

static int
port(int op)
{
	return device(op, "ge-0/0/0", 50, mac_rec);
}

/* The bundle device NAME of port type TYPE, its address a group address
 * when GROUP is set. */
static int
bundle(int op, const char *name, unsigned short type, int group)
{
	unsigned char rec[sizeof mac_rec];
	memcpy(rec, mac_rec, sizeof rec);
	rec[12] = group ? 0x01 : 0x02;
	rec[17] = 0xae;
	return device(op, name, type, rec);
}

/* Unit U of DEV, on VLAN U unless U is 0 (no record). */
static int
unit_of(const char *dev, unsigned int u, int op)
{
	unsigned char rec[28];
	memset(rec, 0, sizeof rec);
	rec[0] = 28;
	rec[12] = 0;
	rec[13] = (unsigned char)u;
	rec[14] = 0x0f;
	rec[15] = 0xff;
	rec[22] = rec[24] = 0x81;
	rec[27] = 1;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = dev;
	c.unit = u;
	if (op != 3 && u != 0) {
		c.lladdr = rec;
		c.lladdr_len = sizeof rec;
	}
	return rtsc_ifl_send(s, op, seq++, &c);
}

static int
unit(int op)
{
	return unit_of("ge-0/0/0", 10, op);
}

/* Family 45 on unit U of DEV: a member record of LEN bytes and TYPE
 * naming ae0.0 with ROLE (1 primary, 2 backup), LACP port PORT with
 * priority 128 and key 7. */
static int
member_of(const char *dev, unsigned int u, int op, unsigned int len, unsigned int type,
    unsigned char role, unsigned short port_no)
{
	unsigned short opts[3] = {port_no, 128, 7};
	struct rtsc_member rec = {.af = 45, .type = (unsigned char)type, .bundle = "ae0.0",
		.namelen = 5, .role = role, .extra = opts, .extra_len = sizeof opts, .len = len};
	return rtsc_iff_send_member(s, op, seq++, dev, u, &rec);
}

static int
member(int op, unsigned int len, unsigned int type)
{
	return member_of("ge-0/0/0", 10, op, len, type, 1, 3);
}

/* Opens a socket and closes it again: 0, or the error. */
static int
try_socket(int domain, int proto)
{
	int fd = syscall_raw(SYS_socket, domain, SOCK_RAW, proto);
	if (fd < 0)
		return errno;
	syscall_raw(SYS_close, fd);
	return 0;
}

static const char *const ports[2] = {"ge-11/0/0", "ge-11/0/1"};

/* The bundle's periodic option: 2 fast (the short timeout asked of the
 * partner), 3 slow; 1 is the bundle's unset start. */
#define LACP_PERIODIC_FAST 2

/* The bundle's TLVs: 70, the device options with link protection on;
 * 138, the link-protection command CMD; 113, the LACP options (16-bit
 * each, host order: mode 2 active, periodic 2 fast, trace 0, key 7). */
static void
bundle_tlv(unsigned int type, unsigned char cmd)
{
	unsigned char v[20];
	memset(v, 0, sizeof v);
	unsigned int len = 2;
	if (type == 70) {
		v[9] = 1;
		len = 20;
	} else if (type == 113) {
		const unsigned short opts[4] = {2, LACP_PERIODIC_FAST, 0, 7};
		memcpy(v, opts, sizeof opts);
		len = 8;
	} else {
		v[1] = cmd;
	}
	tlv_len = rtsc_tlv_raw(tlv, 0, sizeof tlv, type, v, len);
}

/* IPv4 on ae0.0: the family and 10.9.0.1/24 (op 1), or both deleted
 * (op 3). */
static int
bundle_inet(int op)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = "ae0";
	r.af = 2;
	static const unsigned char local[4] = {10, 9, 0, 1};
	memcpy(r.local, local, sizeof local);
	r.plen = 24;
	if (op == 1) {
		int e = send_req(rtsc_iff_request(op, seq++, &r, buf, sizeof buf));
		return e != 0 ? e : send_req(rtsc_ifa_request(op, seq++, &r, buf, sizeof buf));
	}
	int e = send_req(rtsc_ifa_request(op, seq++, &r, buf, sizeof buf));
	return e != 0 ? e : send_req(rtsc_iff_request(op, seq++, &r, buf, sizeof buf));
}

/* The static neighbour 10.9.0.2 at 02:00:00:00:00:77 on unit IFL (its
 * link-level address: length 20, family 18, type 6, no name, six bytes):
 * a next hop through the bundle. */
static int
bundle_neighbour(int op, unsigned int ifl)
{
	unsigned char sdl[20] = {20, 18, 0, 0, 0, 0, 0, 0, 6, 0, 6, 0, 2, 0, 0, 0, 0, 0x77};
	/* IPv4, a static neighbour: a unicast next hop of a resolving family. */
	struct rtsc_route r = {.af = 2, .rt_type = 9, .nh_type = 2, .nh_flags = 0x40, .plen = 32,
	    .prefix = {10, 9, 0, 2}, .nh_ifl = ifl, .gateway = sdl, .gateway_len = sizeof sdl};
	return send_req(rtsc_route_request(RTSC_IDR, op, seq++, &r, buf, sizeof buf));
}

/* One step of a phase: "ulacp: WHAT error E", counted when E is not 0. */
static void
step(int e, const char *what)
{
	printf("ulacp: %s error %d\n", what, e);
	if (e != 0)
		failures++;
}

static int
engine_phase(const char *phase)
{
	unsigned int agg = 0;
	const int lacp = strcmp(phase, "buildlacp") == 0;
	if (lacp || strcmp(phase, "build") == 0) {
		if (lacp) {
			int off = 0;
			step(sysctlbyname("net.link.ether.lacp.enable_userspace", 0, 0, &off,
			    sizeof off), "kernel LACP machines taken");
			/* The system identifier a partner groups our ports by. */
			step(sysctl_set_text("net.link.ether.lacp.system_mac_address",
			    "02:00:00:00:0a:01"), "LACP system address set");
		}
		for (int i = 0; i < 2; i++) {
			mac_rec[17] = (unsigned char)(0x10 + i);
			step(device(1, ports[i], 100, mac_rec), "engine port added");
		}
		bundle_tlv(lacp ? 113 : 70, 0);
		step(bundle(1, "ae0", 29, 0), lacp ? "LACP bundle ae0 added" : "protected bundle ae0 added");
		step(unit_of("ae0", 0, 1), "bundle unit added");
		step(bundle_inet(1), "bundle unit address added");
		for (int i = 0; i < 2; i++) {
			step(unit_of(ports[i], 0, 1), "port unit added");
			step(member_of(ports[i], 0, 1, 99, 161, (unsigned char)(i + 1),
			    (unsigned short)(i + 1)), "port unit made a member");
		}
		step(rtsc_ifl_index(s, "ae0", 0, seq++, &agg), "bundle unit index read");
		step(bundle_neighbour(1, agg), "neighbour over the bundle added");
		printf("ulacp: bundle unit %u\n", agg);
	} else if (strcmp(phase, "revert") == 0) {
		bundle_tlv(138, 2);
		step(bundle(2, "ae0", 29, 0), "revert to the primary taken");
	} else if (strcmp(phase, "teardown") == 0) {
		step(rtsc_ifl_index(s, "ae0", 0, seq++, &agg), "bundle unit index read");
		step(bundle_neighbour(3, agg), "neighbour deleted");
		for (int i = 0; i < 2; i++) {
			step(member_of(ports[i], 0, 3, 99, 161, 0, 0), "member family deleted");
			step(unit_of(ports[i], 0, 3), "port unit deleted");
		}
		step(bundle_inet(3), "bundle unit address deleted");
		step(unit_of("ae0", 0, 3), "bundle unit deleted");
		step(bundle(3, "ae0", 0, 0), "bundle deleted");
		for (int i = 0; i < 2; i++)
			step(device(3, ports[i], 0, mac_rec), "engine port deleted");
	} else {
		printf("ulacp: unknown phase %s\n", phase);
		return 2;
	}
	printf("ulacp: %s %d failed\n", phase, failures);
	return failures == 0 ? 0 : 1;
}

int
main(int argc, char **argv)
{
	char text[32];
	int v = -1;
	size_t len = sizeof v;
	s = rtsc_open();
	static const unsigned char mac[6] = {0x00, 0x05, 0x85, 0x7f, 0x00, 0x02};
	rtsc_ether_lladdr(mac_rec, mac);
	if (argc > 1)
		return engine_phase(argv[1]);
	expect(sysctlbyname("net.link.ether.lacp.enable_userspace", &v, &len, 0, 0) == 0 && v == 1,
	    "LACP runs in the daemon by default");
	expect(sysctl_set_text("net.link.ether.lacp.system_mac_address", "02:00:00:00:0a:01") == 0 &&
	    sysctl_set_text("net.link.ether.lacp.system_mac_address", "02:zz") == 0,
	    "system MAC address written");
	sysctl_get_text("net.link.ether.lacp.system_mac_address", text, sizeof text);
	printf("ulacp: system MAC text %s\n", text);
	expect(s >= 0, "routing socket open");

	expect(port(1) == 0, "port ge-0/0/0 added");
	expect(unit(1) == 0, "unit 10 added");
	expect(member(1, 99, 6) == EINVAL, "member record of type 6 refused");
	expect(member(1, 86, 161) == EINVAL, "member record of 86 bytes refused");
	expect(member(1, 99, 161) == 0, "member of ae0.0 not configured yet accepted");
	expect(member(1, 99, 161) != 0, "second member family refused");
	expect(member(3, 99, 161) == 0, "member family deleted");
	expect(bundle(1, "ae0", 29, 0) == 0, "bundle ae0 added");
	expect(bundle(1, "ae1", 7, 0) == EINVAL, "bundle of port type 7 refused");
	expect(bundle(1, "ae1", 29, 1) == EINVAL, "bundle with a group address refused");
	expect(member(1, 99, 161) == 0, "member waits for a unit of ae0");
	expect(member(3, 99, 161) == 0, "waiting member deleted");
	expect(bundle(3, "ae0", 0, 0) == 0, "bundle ae0 deleted");
	expect(unit(3) == 0, "unit 10 deleted");
	expect(port(3) == 0, "port deleted");

	static const int protos[] = {0, 1, 2, 3, 4, 5, 6, 8, 9};
	enum { NPROTOS = sizeof protos / sizeof protos[0] };
	for (int i = 0; i < NPROTOS; i++) {
		int e = try_socket(AF_RAWIF, protos[i]);
		printf("ulacp: superuser rawif %d error %d\n", protos[i], e);
		expect(e == 0, "superuser opens a link-protocol socket");
	}
	expect(try_socket(AF_SNA, 0) == 0, "superuser opens the SNA socket");
	expect(syscall_raw(SYS_setuid, 1000) == 0, "setuid 1000");
	for (int i = 0; i < NPROTOS; i++) {
		int e = try_socket(AF_RAWIF, protos[i]);
		printf("ulacp: user rawif %d error %d\n", protos[i], e);
		expect(e == EACCES, "user refused a link-protocol socket");
	}
	expect(try_socket(AF_SNA, 0) == EACCES, "user refused the SNA socket");
	printf("ulacp: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
