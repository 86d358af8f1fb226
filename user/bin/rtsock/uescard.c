/*
 * A key daemon's setup of an encryption-services card through the routing
 * socket, one phase per run, each printing one line:
 *   device   the es- device NAME (port type 31, no MTU: the card's own),
 *            its services unit 1 (index IFL, a tunnel from 192.0.2.1 to
 *            192.0.2.2) and the unit's IPv4 family, the IPsec family, and
 *            its MPLS family
 *   sa       two tunnel SAs bound to the unit: "es-in", inbound ESP with
 *            3DES-CBC and HMAC-SHA1, a 32-byte replay window, SPI 0x1001;
 *            "es-out", outbound AH with HMAC-MD5, no window, SPI 0x2002
 *   address  an IPv4 family on em0 with 192.0.2.1/24 (the route to the
 *            tunnel's far end) and the unit's tunnel addresses:
 *            10.77.0.1, subnet 10.77.0.0/30
 *   send     UDP datagrams from 10.77.0.1 to 10.77.0.2 (through the
 *            outbound SA's encrypt next hop), then one datagram the card
 *            hands back decrypted, awaited with a generous bound
 *   pkcs     public-key operations computed by the card
 *            (uescard_pkcs.c)
 *   delete   the SAs, the families, the unit and the device
 * Usage: uescard NAME IFL PHASE
 */
#include "rtsc_ifaddr.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "rtsc_ifsend.h"
#include "ulib.h"
#include "unet.h"
#include "urtsbytes.h"
#include "uescard_pkcs.h"

#define SYS_nanosleep 240
#define ES_IN_SPI 0x1001
#define ES_OUT_SPI 0x2002
#define ES_UDP_PORT 47110
#define ES_SENDS 3

static const unsigned char es_sha1_key[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
    0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
static const unsigned char es_3des_key[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
    0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01,
    0x23};
static const unsigned char es_md5_key[16] = {0x4a, 0x65, 0x66, 0x65, 0x4a, 0x65, 0x66, 0x65,
    0x4a, 0x65, 0x66, 0x65, 0x4a, 0x65, 0x66, 0x65};

static const unsigned char em_near[4] = {192, 0, 2, 1}, es_inner[4] = {10, 77, 0, 1};
static unsigned char buf[2048], msg[1024];
static unsigned char media[92];
static unsigned int seq = 1;

static int
send_req(int s, const void *p, int n)
{
	return rtsc_request(s, p, n);
}

/* A key block {u16 algorithm, u16 key bits, key} as item len_off names. */
static void
key_item(unsigned char *m, int *at, int len_off, unsigned int alg, const unsigned char *key,
    int len)
{
	unsigned char blk[4 + 32];
	put16(blk, 0, alg);
	put16(blk, 2, 8 * len);
	memcpy(blk + 4, key, len);
	put16(m, len_off, 4 + len);
	item(m, at, blk, 4 + len);
}

/* One tunnel SA (op 1 add, 3 delete) bound to the unit of index ifl. */
static int
sa(int s, int op, const char *name, unsigned int ifl, int inbound)
{
	memset(msg, 0, sizeof msg);
	msg[4] = 89;
	msg[5] = 41;
	msg[6] = (unsigned char)op;
	put16(msg, 20, 88);
	put32(msg, 36, ifl);
	msg[44] = 2;			/* IPv4 */
	put16(msg, 48, 1);		/* manual */
	put16(msg, 50, 2);		/* tunnel */
	put16(msg, 52, inbound ? 1 : 2);
	put32(msg, 56, inbound ? ES_IN_SPI : ES_OUT_SPI);
	put32(msg, 64, inbound ? 32 : 0);
	msg[68] = inbound ? 50 : 51;	/* ESP, AH */
	int at = 88, nlen = (int)strlen(name) + 1;
	msg[69] = (unsigned char)nlen;
	item(msg, &at, name, nlen);
	if (op == 1) {
		if (inbound) {
			key_item(msg, &at, 70, 3, es_sha1_key, sizeof es_sha1_key);
			unsigned char iv[12] = {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
			put16(msg, 72, 12);
			item(msg, &at, iv, 12);
			key_item(msg, &at, 74, 3, es_3des_key, sizeof es_3des_key);
		} else {
			key_item(msg, &at, 70, 2, es_md5_key, sizeof es_md5_key);
		}
		unsigned char sin[16] = {16, 2, 0, 0, 192, 0, 2, 1};
		sin[7] = inbound ? 2 : 1;
		msg[76] = 16;
		item(msg, &at, sin, 16);
		sin[7] = inbound ? 1 : 2;
		msg[77] = 16;
		item(msg, &at, sin, 16);
	}
	put32(msg, 8, at);
	return send_req(s, msg, at);
}

static int
family(int s, int op, struct rtsc_ifcfg *c, unsigned char af)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = c->name;
	r.unit = c->unit;
	r.af = af;
	return send_req(s, buf, rtsc_iff_request(op, seq++, &r, buf, sizeof buf));
}

static int
address(int s, int op, const char *dev, unsigned int unit, const unsigned char local[4],
    int plen)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = dev;
	r.unit = unit;
	r.af = 2;
	r.plen = (unsigned char)plen;
	memcpy(r.local, local, 4);
	return send_req(s, buf, rtsc_ifa_request(op, seq++, &r, buf, sizeof buf));
}

/* The datagrams out through the tunnel, then the one handed back. */
static int
send_and_receive(void)
{
	int u = socket(AF_INET, SOCK_DGRAM, 0);
	if (u < 0)
		return errno;
	struct sockaddr_in me = sin_make(INADDR(10, 77, 0, 1), ES_UDP_PORT);
	struct sockaddr_in far = sin_make(INADDR(10, 77, 0, 2), ES_UDP_PORT);
	if (bind(u, &me, sizeof me) != 0)
		return errno;
	char text[64];
	for (int i = 0; i < ES_SENDS; i++) {
		int n = snprintf(text, sizeof text, "uescard datagram %d", i);
		/* The unit is down until the card's engine reports its port
		 * up: the first datagram waits for that, with a generous bound. */
		int r = (int)sendto(u, text, (size_t)n, 0, &far, sizeof far);
		for (int wait = 0; i == 0 && r < 0 && errno == 50 && wait < 120; wait++) {
			struct { long sec, nsec; } second = {1, 0};
			syscall_raw(SYS_nanosleep, &second, 0);
			r = (int)sendto(u, text, (size_t)n, 0, &far, sizeof far);
		}
		if (r != n) {
			printf("uescard: sendto %d error %d\n", i, errno);
			return errno;
		}
	}
	printf("uescard: sent %d\n", ES_SENDS);
	struct timeval_u tv = {5, 0};
	(void)setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	for (int tries = 0; tries < 60; tries++) {
		struct sockaddr_in from;
		socklen_t flen = sizeof from;
		int r = (int)recvfrom(u, text, sizeof text - 1, 0, &from, &flen);
		if (r < 0)
			continue;
		text[r] = 0;
		unsigned int a = ntohl(from.sin_addr.s_addr);
		printf("uescard: received \"%s\" from %u.%u.%u.%u:%u\n", text, a >> 24,
		    (a >> 16) & 255, (a >> 8) & 255, a & 255, (unsigned)ntohs(from.sin_port));
		return 0;
	}
	printf("uescard: nothing received\n");
	return 60;			/* ETIMEDOUT */
}

int
main(int argc, char **argv)
{
	if (argc < 4) {
		printf("uescard: usage\n");
		return 2;
	}
	const char *name = argv[1], *phase = argv[3];
	const unsigned int ifl = leading_decimal(argv[2]);
	int s = rtsc_open();
	if (s < 0) {
		printf("uescard: socket error %d\n", errno);
		return 1;
	}
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	int e[4] = {-1, 0, 0, 0};
	if (strcmp(phase, "device") == 0) {
		unsigned short porttype = 31;
		memcpy(media + 22, &porttype, 2);
		c.media = media;
		c.media_len = sizeof media;
		e[0] = send_req(s, buf, rtsc_ifd_request(1, seq++, &c, buf, sizeof buf));
		c.media = 0;
		c.media_len = 0;
		/* The tunnel header as the unit's link address: IPv4 from
		 * 192.0.2.1 to 192.0.2.2. */
		unsigned char ll[32] = {32, 18};
		ll[8] = 131;
		ll[10] = 20;
		ll[12] = 0x45;
		const unsigned char ends[8] = {192, 0, 2, 1, 192, 0, 2, 2};
		memcpy(ll + 24, ends, 8);
		c.unit = 1;
		c.index = ifl;
		c.lladdr = ll;
		c.lladdr_len = sizeof ll;
		e[1] = send_req(s, buf, rtsc_ifl_request(1, seq++, &c, buf, sizeof buf));
		c.lladdr = 0;
		c.lladdr_len = 0;
		e[2] = family(s, 1, &c, 2);
		e[3] = family(s, 1, &c, 37);
	} else if (strcmp(phase, "sa") == 0) {
		e[0] = sa(s, 1, "es-in", ifl, 1);
		e[1] = sa(s, 1, "es-out", ifl, 0);
	} else if (strcmp(phase, "address") == 0) {
		/* The tunnel's far end is reached by em0 (192.0.2.1/24): the
		 * tunnel is up only while its destination has a route. */
		struct rtsc_ifcfg em;
		memset(&em, 0, sizeof em);
		em.name = "em0";
		e[0] = family(s, 1, &em, 2);
		/* The device enabled: a change with its state word clear (the
		 * kernel makes it down at creation). */
		c.flags = 0;
		e[3] = send_req(s, buf, rtsc_ifd_request(RTSC_IF_CHANGE, seq++, &c, buf, sizeof buf));
		e[1] = address(s, RTSC_IF_ADD, "em0", 0, em_near, 24);
		e[2] = address(s, RTSC_IF_ADD, name, 1, es_inner, 30);
	} else if (strcmp(phase, "pkcs") == 0) {
		e[0] = pkcs_phase(s, name);
	} else if (strcmp(phase, "send") == 0) {
		e[0] = send_and_receive();
	} else if (strcmp(phase, "delete") == 0) {
		e[0] = sa(s, 3, "es-in", ifl, 1);
		e[1] = sa(s, 3, "es-out", ifl, 0);
		c.unit = 1;
		c.index = ifl;
		/* The unit's addresses, where the address phase gave them. */
		(void)address(s, RTSC_IF_DELETE, name, 1, es_inner, 30);
		e[2] = family(s, 3, &c, 37);
		if (e[2] == 0)
			e[2] = family(s, 3, &c, 2);
		if (e[2] == 0)
			e[2] = send_req(s, buf, rtsc_ifl_request(3, seq++, &c, buf, sizeof buf));
		e[3] = send_req(s, buf, rtsc_ifd_request(3, seq++, &c, buf, sizeof buf));
	}
	printf("uescard: %s %s error %d %d %d %d\n", phase, name, e[0], e[1], e[2], e[3]);
	return 0;
}
