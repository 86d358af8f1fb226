/*
 * A multilink dialer through the routing socket: the device dl1 of port
 * type 51 is a link-services device, so its bundle unit 0 is a bundle with
 * its multilink area (the unit's information names its bundle id: object
 * kind 4, entry 9). A SONET port's PPP unit whose member family names
 * "dl1.0" holds link index 0 in it; reported up as the PPP daemon reports
 * it (a point change clearing its hard-down flag) it joins the bundle, and
 * reported down it leaves: the bundle is left without members and the
 * dialer's multilink state is reset (the kernel's dialer trace, flag 0x2,
 * says so). Everything is deleted again.
 * Each step prints one line; then "umldialer: N failed".
 */
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_socket 97
#define AF_ML_PPP 43
#define ML_DIALER_PORTTYPE 51
#define POS_PORTTYPE 1
#define IFL_TYPE 6
#define INFO_OBJECTS 104
#define OBJ_IFL 4
#define OBJ_BUNDLE_ID 9
#define OBJ_LINK_INDEX 19
#define IFTLV_TYPE_UPPP_T 147
#define UPPP_IFL_FLAGS 3
#define IFL_HARDDOWN 1

static unsigned char buf[4096];
static unsigned char media[92];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "umldialer"
#define EXPECT_EVERY
#include "uexpect.h"

static const char dialer_dev[] = "dl1";

/* OP of device NAME: the multilink dialer (encapsulation 17) or a PPP
 * SONET port (4). */
static int
device(int op, const char *name, unsigned short porttype, unsigned char encaps)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	memset(media, 0, sizeof media);
	c.name = name;
	unsigned int mtu = 4474;
	unsigned short pictype = porttype == ML_DIALER_PORTTYPE ? 566 : 0;
	memcpy(media + 8, &mtu, 4);
	media[17] = encaps;
	memcpy(media + 22, &porttype, 2);
	memcpy(media + 24, &pictype, 2);
	if (op != 3) {
		c.media = media;
		c.media_len = sizeof media;
	}
	return rtsc_request(s, buf, rtsc_ifd_request(op, seq++, &c, buf, sizeof buf));
}

static int
unit(int op, const char *name, unsigned int nr)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = nr;
	return rtsc_request(s, buf, rtsc_ifl_request(op, seq++, &c, buf, sizeof buf));
}

/* OP of the member family of unit 0 of port NAME, naming bundle BUNDLE:
 * {length, family 18, ..., type 108, name length, 0, 0, the port's name,
 * the 17-byte bundle key (15 name bytes, their length, 0)}. */
static int
member(int op, const char *name, const char *bundle)
{
	unsigned char rec[64];
	memset(rec, 0, sizeof rec);
	unsigned int nl = (unsigned int)strlen(name), bl = (unsigned int)strlen(bundle);
	rec[1] = 18;
	rec[8] = 108;
	rec[9] = (unsigned char)nl;
	memcpy(rec + 12, name, nl);
	memcpy(rec + 12 + nl, bundle, bl);
	rec[12 + nl + 15] = (unsigned char)bl;
	rec[0] = (unsigned char)(12 + nl + 17);
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = name;
	r.unit = 0;
	r.af = AF_ML_PPP;
	if (op != 3) {
		r.sockaddr = rec;
		r.sockaddr_len = rec[0];
	}
	return rtsc_request(s, buf, rtsc_iff_request(op, seq++, &r, buf, sizeof buf));
}

/* The PPP daemon's word on unit 0 of port NAME: hard down or not. */
static int
ppp_state(const char *name, int up)
{
	unsigned char t[16];
	unsigned short v;
	unsigned int w;
	v = IFTLV_TYPE_UPPP_T;
	memcpy(t, &v, 2);
	v = 16;
	memcpy(t + 2, &v, 2);
	v = UPPP_IFL_FLAGS;
	memcpy(t + 4, &v, 2);
	v = 12;
	memcpy(t + 6, &v, 2);
	w = IFL_HARDDOWN;
	memcpy(t + 8, &w, 4);
	w = up ? 0 : IFL_HARDDOWN;
	memcpy(t + 12, &w, 4);
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = 0;
	c.pointchange = 1;
	c.tlv = t;
	c.tlv_len = sizeof t;
	return rtsc_request(s, buf, rtsc_ifl_request(RTSC_IF_CHANGE, seq++, &c, buf, sizeof buf));
}

static unsigned int
get32(const unsigned char *p)
{
	unsigned int v;
	memcpy(&v, p, 4);
	return v;
}

/* The value of object ENTRY (kind 4) in the information of unit 0 of
 * NAME: -1 when it reports none, -2 when the answer does not come. */
static int
unit_object(const char *name, unsigned int entry)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	unsigned int want = seq++;
	if (rtsc_request(s, buf, rtsc_ifl_request(RTSC_IF_GET, want, &c, buf, sizeof buf)) != 0)
		return -2;
	for (int tries = 0; tries < 64; tries++) {
		int n = read(s, buf, (int)sizeof buf);
		if (n <= 0)
			return -2;
		struct rtsc_msg m;
		if (rtsc_decode(buf, n, &m) != 0 || m.type != IFL_TYPE || m.seq != want)
			continue;
		/* The object list: a TLV {u16 104, u16 length} of 12-byte
		 * entries {kind, entry, value}, somewhere in the answer. */
		for (int i = 0; i + 16 <= n; i++) {
			unsigned short type, len;
			memcpy(&type, buf + i, 2);
			memcpy(&len, buf + i + 2, 2);
			if (type != INFO_OBJECTS || len < 16 || (len - 4) % 12 != 0 || i + len > n)
				continue;
			for (int at = i + 4; at + 12 <= i + len; at += 12)
				if (get32(buf + at) == OBJ_IFL && get32(buf + at + 4) == entry)
					return (int)get32(buf + at + 8);
		}
		return -1;
	}
	return -2;
}

int
main(void)
{
	s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	expect(s >= 0, "routing socket open");
	if (s < 0)
		return 1;
	int traces = 0x2;
	expect(sysctlbyname("net.kernel_debug_flags", 0, 0, &traces, sizeof traces) == 0,
	    "dialer traces on");
	expect(device(1, dialer_dev, ML_DIALER_PORTTYPE, 17) == 0, "multilink dialer dl1 added");
	expect(unit(1, dialer_dev, 0) == 0, "bundle unit dl1.0 added");
	int bid = unit_object(dialer_dev, OBJ_BUNDLE_ID);
	printf("umldialer: dl1.0 bundle id %d\n", bid);
	expect(bid >= 0, "dl1.0 is a bundle with its bundle id");
	expect(device(1, "so-0/1/0", POS_PORTTYPE, 4) == 0, "port added");
	expect(unit(1, "so-0/1/0", 0) == 0, "port's PPP unit added");
	expect(member(1, "so-0/1/0", "dl1.0") == 0, "member family naming dl1.0 added");
	expect(unit_object("so-0/1/0", OBJ_LINK_INDEX) == 0, "member holds link index 0 in dl1.0");
	expect(ppp_state("so-0/1/0", 1) == 0, "member reported up joined dl1.0");
	printf("umldialer: member leaving\n");
	expect(ppp_state("so-0/1/0", 0) == 0, "member reported down left dl1.0");
	printf("umldialer: member left\n");
	expect(member(3, "so-0/1/0", "dl1.0") == 0, "member family deleted");
	expect(unit_object("so-0/1/0", OBJ_LINK_INDEX) == -1, "member holds no link index");
	expect(unit(3, "so-0/1/0", 0) == 0, "PPP unit deleted");
	expect(device(3, "so-0/1/0", POS_PORTTYPE, 4) == 0, "port deleted");
	expect(unit(3, dialer_dev, 0) == 0, "bundle unit deleted");
	expect(device(3, dialer_dev, ML_DIALER_PORTTYPE, 17) == 0, "multilink dialer deleted");
	traces = 0;
	(void)sysctlbyname("net.kernel_debug_flags", 0, 0, &traces, sizeof traces);
	printf("umldialer: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
