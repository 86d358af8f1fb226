/*
 * GRE and IP-IP units configured through the routing socket on the
 * routing engine's own tunnel devices "gre" and "ipip" (and, given
 * arguments, PIM encapsulation units on "pime"): units added with
 * their encapsulation addresses, the requests the kernel refuses (no
 * address, a multicast far end, a key on a device that takes none, a pair
 * in use, a GRE selector on IP-IP), a far end moved, MPLS families on
 * both kinds (an MTU below 68 refused) and the units deleted. Each step prints "ugre: STEP error N"; the last line is
 * "ugre: done".
 * With arguments it makes or deletes one unit, for a bench that runs it
 * from another program:
 *   ugre add DEV UNIT FAR [HEX]   the unit with far end FAR (a.b.c.d) and
 *                                 HEX, the selector's GRE header bytes in
 *                                 hexadecimal (flags, then the key word; on
 *                                 "pime" the Register header image)
 *   ugre delete DEV UNIT
 * printing "ugre: add DEV UNIT error N" (or delete).
 */
#include "rtsock_client.h"
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "ulib.h"

#define SYS_socket 97

static unsigned char buf[2048];
static unsigned int seq = 1;

/* An encapsulation address: no name, the outer header from our (zero:
 * chosen by the kernel) source to far, the selector: gre_len bytes of GRE
 * header, then the default table twice. */
static int
encap(unsigned char *ll, const unsigned char *far, const unsigned char *gre, int gre_len)
{
	memset(ll, 0, 48);
	ll[1] = 18;
	ll[8] = 131;
	ll[10] = 20;
	ll[11] = (unsigned char)(gre_len + 4);
	memcpy(ll + 28, far, 4);
	if (gre_len > 0)
		memcpy(ll + 32, gre, (unsigned int)gre_len);
	ll[0] = (unsigned char)(36 + gre_len);
	return ll[0];
}

/* A PIM encapsulation unit's address: the same outer header, then sel_len
 * bytes of the Register header image (the kernel builds the header), then
 * the default table once; the decapsulation key length word 0. */
static int
pim_encap(unsigned char *ll, const unsigned char *far, const unsigned char *sel, int sel_len)
{
	encap(ll, far, 0, 0);
	ll[11] = (unsigned char)sel_len;
	memset(ll + 32, 0, 16);
	if (sel_len > 0)
		memcpy(ll + 32, sel, (unsigned int)sel_len);
	ll[0] = (unsigned char)(34 + sel_len);
	return ll[0];
}

static int
unit(int s, int op, const char *dev, unsigned int n, const unsigned char *ll, int len)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = dev;
	c.unit = n;
	c.lladdr = ll;
	c.lladdr_len = ll != 0 ? (unsigned int)len : 0;
	int r = rtsc_ifl_request(op, seq++, &c, buf, sizeof buf);
	if (r < 0)
		return -1;
	return write(s, buf, r) == r ? 0 : (errno ? errno : -1);
}

/* A family request (af, MTU: 0 for none) on a unit of dev. */
static int
family(int s, int op, const char *dev, unsigned int n, unsigned char af, unsigned int mtu)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = dev;
	r.unit = n;
	r.af = af;
	r.mtu = mtu;
	int len = rtsc_iff_request(op, seq++, &r, buf, sizeof buf);
	if (len < 0)
		return -1;
	return write(s, buf, len) == len ? 0 : (errno ? errno : -1);
}

static void
step(const char *name, int e)
{
	printf("ugre: %s error %d\n", name, e);
}

/* Dotted IPv4 text into out: 0, or -1 when it is not one. */
static int
inet4(const char *s, unsigned char out[4])
{
	for (int i = 0; i < 4; i++) {
		unsigned int v;
		if (!(s = rtsc_number(s, &v)) || v > 255 || *s != (i < 3 ? '.' : 0))
			return -1;
		out[i] = (unsigned char)v;
		s += i < 3;
	}
	return 0;
}

/* Hexadecimal bytes (at most max) into out: their count, or -1. */
static int
hexbytes(const char *s, unsigned char *out, int max)
{
	int n = 0;
	for (; s[0] && n < max; s += 2) {
		int hi = ulib_hexdigit(s[0]), lo = ulib_hexdigit(s[1]);
		if (hi < 0 || lo < 0)
			return -1;
		out[n++] = (unsigned char)(hi << 4 | lo);
	}
	return *s ? -1 : n;
}

static int
one_unit(int s, int argc, char **argv)
{
	unsigned int n;
	unsigned char far[4], gre[8], ll[48];
	int add = strcmp(argv[1], "add") == 0, glen = 0;
	int shape = add ? argc == 5 || argc == 6 : argc == 4 && strcmp(argv[1], "delete") == 0;
	if (!shape ||
	    !rtsc_number(argv[3], &n) || (add && inet4(argv[4], far) != 0) ||
	    (argc == 6 && ((glen = hexbytes(argv[5], gre, 8)) <= 0 || glen % 4 != 0))) {
		printf("ugre: refused %s\n", argv[1]);
		return 2;
	}
	const int pim = strcmp(argv[2], "pime") == 0;
	int e = add ? unit(s, 1, argv[2], n, ll, pim ? pim_encap(ll, far, gre, glen)
							 : encap(ll, far, gre, glen))
		    : unit(s, 3, argv[2], n, 0, 0);
	printf("ugre: %s %s %u error %d\n", argv[1], argv[2], n, e);
	return e != 0;
}

int
main(int argc, char **argv)
{
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("ugre: socket error %d\n", errno);
		return 1;
	}
	if (argc >= 2)
		return one_unit(s, argc, argv);
	static const unsigned char far[4] = {10, 0, 2, 2}, far2[4] = {10, 0, 2, 3};
	static const unsigned char mcast[4] = {224, 0, 0, 1};
	static const unsigned char key[4] = {0x20, 0, 0, 0};
	static const unsigned char csum_seq[4] = {0x90, 0, 0, 0};
	unsigned char ll[48];
	int n;
	step("gre no address", unit(s, 1, "gre", 1, 0, 0));
	n = encap(ll, mcast, 0, 0);
	step("gre multicast far end", unit(s, 1, "gre", 1, ll, n));
	n = encap(ll, far, key, 4);
	step("gre key", unit(s, 1, "gre", 1, ll, n));
	n = encap(ll, far, csum_seq, 4);
	step("gre add", unit(s, 1, "gre", 1, ll, n));
	n = encap(ll, far, 0, 0);
	step("gre same pair", unit(s, 1, "gre", 2, ll, n));
	n = encap(ll, far2, 0, 0);
	step("gre move", unit(s, 2, "gre", 1, ll, n));
	n = encap(ll, far, csum_seq, 4);
	step("ipip gre selector", unit(s, 1, "ipip", 1, ll, n));
	n = encap(ll, far, 0, 0);
	step("ipip add", unit(s, 1, "ipip", 1, ll, n));
	step("gre mpls mtu 60", family(s, 1, "gre", 1, 37, 60));
	step("gre mpls family", family(s, 1, "gre", 1, 37, 0));
	step("ipip mpls family", family(s, 1, "ipip", 1, 37, 1280));
	step("gre mpls delete", family(s, 3, "gre", 1, 37, 0));
	step("ipip mpls delete", family(s, 3, "ipip", 1, 37, 0));
	step("gre delete", unit(s, 3, "gre", 1, 0, 0));
	step("ipip delete", unit(s, 3, "ipip", 1, 0, 0));
	printf("ugre: done\n");
	return 0;
}
