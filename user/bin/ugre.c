/*
 * GRE and IP-IP units configured through the routing socket on the
 * routing engine's own tunnel devices "gre" and "ipip": units added with
 * their encapsulation addresses, the requests the kernel refuses (no
 * address, a multicast far end, a key on a device that takes none, a pair
 * in use, a GRE selector on IP-IP), a far end moved, and the units
 * deleted. Each step prints "ugre: STEP error N"; the last line is
 * "ugre: done".
 */
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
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

static void
step(const char *name, int e)
{
	printf("ugre: %s error %d\n", name, e);
}

int
main(void)
{
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("ugre: socket error %d\n", errno);
		return 1;
	}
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
	step("gre delete", unit(s, 3, "gre", 1, 0, 0));
	step("ipip delete", unit(s, 3, "ipip", 1, 0, 0));
	printf("ugre: done\n");
	return 0;
}
