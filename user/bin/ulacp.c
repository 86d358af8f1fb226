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
 */
#include "rtsock_client.h"
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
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
static unsigned char media[92];
static unsigned char mac_rec[18];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "ulacp"
#define EXPECT_EVERY
#include "uexpect.h"

static int
send_req(int n)
{
	if (n < 0)
		return -1;
	return write(s, buf, n) == n ? 0 : (errno ? errno : -1);
}

/* The device NAME of port type TYPE (media record MTU 1514, Ethernet)
 * with the address record REC on an add. */
static int
device(int op, const char *name, unsigned short type, const unsigned char *rec)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	memset(media, 0, sizeof media);
	c.name = name;
	unsigned int mtu = 1514;
	memcpy(media + 8, &mtu, 4);
	media[17] = 1;
	memcpy(media + 22, &type, 2);
	if (op == 1) {
		c.media = media;
		c.media_len = sizeof media;
		c.lladdr = rec;
		c.lladdr_len = sizeof mac_rec;
	}
	return send_req(rtsc_ifd_request(op, seq++, &c, buf, sizeof buf));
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

/* Unit 10 on VLAN 10. */
static int
unit(int op)
{
	unsigned char rec[28];
	memset(rec, 0, sizeof rec);
	rec[0] = 28;
	rec[12] = 0;
	rec[13] = 10;
	rec[14] = 0x0f;
	rec[15] = 0xff;
	rec[22] = rec[24] = 0x81;
	rec[27] = 1;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = "ge-0/0/0";
	c.unit = 10;
	if (op != 3) {
		c.lladdr = rec;
		c.lladdr_len = sizeof rec;
	}
	return send_req(rtsc_ifl_request(op, seq++, &c, buf, sizeof buf));
}

/* Family 45 on unit 10: a member record of LEN bytes and TYPE naming
 * ae0.0 as its primary link, LACP port 3 with key 7. */
static int
member(int op, unsigned int len, unsigned int type)
{
	unsigned char rec[128];
	memset(rec, 0, sizeof rec);
	rec[0] = (unsigned char)len;
	rec[8] = (unsigned char)type;
	memcpy(rec + 12, "ae0.0", 5);
	rec[12 + 13] = 5;
	rec[12 + 14] = 1;
	unsigned short opts[3] = {3, 128, 7};
	memcpy(rec + 27, opts, sizeof opts);
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = "ge-0/0/0";
	r.unit = 10;
	r.af = 45;
	r.sockaddr = rec;
	r.sockaddr_len = len;
	return send_req(rtsc_iff_request(op, seq++, &r, buf, sizeof buf));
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

int
main(void)
{
	char text[32];
	int v = -1;
	size_t len = sizeof v;
	expect(sysctlbyname("net.link.ether.lacp.enable_userspace", &v, &len, 0, 0) == 0 && v == 1,
	    "LACP runs in the daemon by default");
	expect(sysctl_set_text("net.link.ether.lacp.system_mac_address", "02:00:00:00:0a:01") == 0 &&
	    sysctl_set_text("net.link.ether.lacp.system_mac_address", "02:zz") == 0,
	    "system MAC address written");
	sysctl_get_text("net.link.ether.lacp.system_mac_address", text, sizeof text);
	printf("ulacp: system MAC text %s\n", text);

	s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	expect(s >= 0, "routing socket open");
	mac_rec[0] = 18;
	mac_rec[1] = 18;
	mac_rec[8] = 6;
	mac_rec[10] = 6;
	static const unsigned char mac[6] = {0x00, 0x05, 0x85, 0x7f, 0x00, 0x02};
	memcpy(mac_rec + 12, mac, 6);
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

	static const int protos[3] = {5, 8, 9};
	for (int i = 0; i < 3; i++) {
		int e = try_socket(AF_RAWIF, protos[i]);
		printf("ulacp: superuser rawif %d error %d\n", protos[i], e);
		expect(e == 0, "superuser opens a link-protocol socket");
	}
	expect(try_socket(AF_SNA, 0) == 0, "superuser opens the SNA socket");
	expect(syscall_raw(SYS_setuid, 1000) == 0, "setuid 1000");
	for (int i = 0; i < 3; i++)
		expect(try_socket(AF_RAWIF, protos[i]) == EACCES, "user refused a link-protocol socket");
	expect(try_socket(AF_SNA, 0) == EACCES, "user refused the SNA socket");
	expect(try_socket(AF_RAWIF, 1) == 0, "user opens a PPPoE socket");
	printf("ulacp: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
