/*
 * Member links joining a multilink PPP bundle of a link-services PIC,
 * through the routing socket as the interface daemon configures them: the
 * MLPPP device ls-0/2/0 with bundle unit 1, the SONET ports so-0/1/0 and
 * so-0/1/1 with a PPP unit each, and on each unit the member family (43)
 * whose link-level record names the bundle "ls-0/2/0.1". Each member then
 * holds a link index in the bundle, as the unit's information reports it
 * (its object list, TLV 104: kind 4, entry 19); a member leaving gives
 * its index back. A member naming bundle unit 2 before it exists waits
 * and joins when the unit is made. Everything is deleted again. Each step
 * prints one line; then "ulsmember: N failed".
 */
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_socket 97
#define AF_ML_PPP 43
#define LS_PORTTYPE 51
#define POS_PORTTYPE 1
#define IFL_TYPE 6
#define INFO_OBJECTS 104
#define OBJ_IFL 4
#define OBJ_LINK_INDEX 19

static unsigned char buf[4096];
static unsigned char media[92];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "ulsmember"
#define EXPECT_EVERY
#include "uexpect.h"

static const char bundle_dev[] = "ls-0/2/0";

/* OP of device NAME: an MLPPP device (encapsulation 17) of the
 * link-services PIC, or a PPP SONET port (4). */
static int
device(int op, const char *name, unsigned short porttype, unsigned char encaps)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	memset(media, 0, sizeof media);
	c.name = name;
	unsigned int mtu = 4474;
	unsigned short pictype = porttype == LS_PORTTYPE ? 566 : 0;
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

/* OP of unit NR of device NAME. */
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

static unsigned int
get32(const unsigned char *p)
{
	unsigned int v;
	memcpy(&v, p, 4);
	return v;
}

/* The link index that unit 0 of port NAME holds in its bundle, as the
 * unit's information reports it: -1 when it reports none, -2 when the
 * unit's answer does not come. */
static int
link_index(const char *name)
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
				if (get32(buf + at) == OBJ_IFL && get32(buf + at + 4) == OBJ_LINK_INDEX)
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
	expect(device(1, bundle_dev, LS_PORTTYPE, 17) == 0, "bundle device added");
	expect(unit(1, bundle_dev, 1) == 0, "bundle unit 1 added");
	expect(device(1, "so-0/1/0", POS_PORTTYPE, 4) == 0, "first port added");
	expect(unit(1, "so-0/1/0", 0) == 0, "first port's PPP unit added");
	expect(link_index("so-0/1/0") == -1, "no link index before the member family");
	expect(member(1, "so-0/1/0", "ls-0/2/0.1") == 0, "first member family added");
	expect(link_index("so-0/1/0") == 0, "first member holds link index 0");
	expect(device(1, "so-0/1/1", POS_PORTTYPE, 4) == 0, "second port added");
	expect(unit(1, "so-0/1/1", 0) == 0, "second port's PPP unit added");
	expect(member(1, "so-0/1/1", "ls-0/2/0.1") == 0, "second member family added");
	expect(link_index("so-0/1/1") == 1, "second member holds link index 1");
	expect(member(3, "so-0/1/0", "ls-0/2/0.1") == 0, "first member family deleted");
	expect(link_index("so-0/1/0") == -1, "first member holds no link index");
	expect(link_index("so-0/1/1") == 1, "second member keeps link index 1");
	/* A member naming a bundle that is not made yet waits for it. */
	expect(member(1, "so-0/1/0", "ls-0/2/0.2") == 0, "member of a bundle to come added");
	expect(link_index("so-0/1/0") == -1, "waiting member holds no link index");
	expect(unit(1, bundle_dev, 2) == 0, "bundle unit 2 added");
	expect(link_index("so-0/1/0") == 0, "waiting member joined with link index 0");
	expect(member(3, "so-0/1/0", "ls-0/2/0.2") == 0, "its member family deleted");
	expect(member(3, "so-0/1/1", "ls-0/2/0.1") == 0, "second member family deleted");
	expect(unit(3, "so-0/1/0", 0) == 0 && unit(3, "so-0/1/1", 0) == 0, "PPP units deleted");
	expect(device(3, "so-0/1/0", POS_PORTTYPE, 4) == 0 &&
	    device(3, "so-0/1/1", POS_PORTTYPE, 4) == 0, "ports deleted");
	expect(unit(3, bundle_dev, 1) == 0 && unit(3, bundle_dev, 2) == 0, "bundle units deleted");
	expect(device(3, bundle_dev, LS_PORTTYPE, 17) == 0, "bundle device deleted");
	printf("ulsmember: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
