/*
 * A small IS-IS speaker on the IS-IS PDU socket (family 7, protocol 35),
 * for the network test bench: process 1 on a root of its own. For each
 * loader variable uisis.0, uisis.1 ... of the form "em0,0,iso:NET" it sets
 * up the port, its unit, the ISO family and the NET through the routing
 * socket (the line of rtsc_port.h), then prints "uisis: ready N". Every
 * LAN hello it receives (ISO 10589 9.5, levels 1 and 2) prints
 *   uisis: hello level L from MAC unit IFL lists-us Y
 * the first time a sender is heard and whenever whether it lists a
 * neighbour (on the bench's link: us) changes; each is answered at once with a LAN hello of that level to the
 * level's group address, from system 1111.1111.1111 in area 49.0001,
 * listing the sender's MAC as neighbour, IPv4 as its protocol and
 * 10.9.0.1 as its interface address ("uisis: sent level L error E" when
 * the send fails, or for the first one).
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "unet.h"
#include "ulib.h"

#define AF_ISO 7
#define ISO_ISIS 35

static const unsigned char our_id[6] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
static const unsigned char area[3] = {0x49, 0x00, 0x01};
static const unsigned char our_ip[4] = {10, 9, 0, 1};
static const unsigned char all_l1is[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x14};
static const unsigned char all_l2is[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x15};

/* The link address the socket gives with each PDU and takes with each
 * send: length, family, the logical unit's index, type, name, address
 * and selector lengths, the address bytes. */
struct link_addr {
	unsigned char len, family, zero[2];
	unsigned int index;
	unsigned char type, nlen, alen, slen;
	unsigned char data[64];
};
_Static_assert(sizeof(struct link_addr) == 76, "the ISO link address");

struct heard {
	unsigned char mac[6];
	int level;
	int lists_us;	/* -1: not heard yet */
};
static struct heard peers[16];
static int npeers, sent_once;
static unsigned char pdu[1600], out[512];

static int
tlv(unsigned char *at, unsigned char type, const void *v, int n)
{
	at[0] = type;
	at[1] = (unsigned char)n;
	memcpy(at + 2, v, (size_t)n);
	return 2 + n;
}

static void
answer(int s, int level, const unsigned char *to_mac, unsigned int index)
{
	int n = 0;
	/* The common header: identifier, header length, version, ID length
	 * (6), PDU type, version, reserved, maximum area addresses (3). */
	unsigned char hdr[8] = {0x83, 27, 1, 0, (unsigned char)(level == 1 ? 15 : 16), 1, 0, 0};
	memcpy(out, hdr, 8);
	n = 8;
	out[n++] = (unsigned char)level;	/* circuit type */
	memcpy(out + n, our_id, 6);
	n += 6;
	out[n++] = 0;	/* holding time: 30 s */
	out[n++] = 30;
	n += 2;		/* the PDU length, below */
	out[n++] = 64;	/* priority */
	memcpy(out + n, our_id, 6);	/* LAN ID: ours, pseudonode 1 */
	n += 6;
	out[n++] = 1;
	unsigned char areas[4] = {3, area[0], area[1], area[2]};
	n += tlv(out + n, 1, areas, 4);
	n += tlv(out + n, 6, to_mac, 6);
	unsigned char nlpid = 0xcc;
	n += tlv(out + n, 129, &nlpid, 1);
	n += tlv(out + n, 132, our_ip, 4);
	out[17] = (unsigned char)(n >> 8);
	out[18] = (unsigned char)n;
	struct link_addr to;
	memset(&to, 0, sizeof to);
	to.len = 18;
	to.family = 13;
	to.index = index;
	to.type = 6;
	to.alen = 6;
	memcpy(to.data, level == 1 ? all_l1is : all_l2is, 6);
	int w = sendto(s, out, (size_t)n, 0, &to, to.len);
	if (w != n || !sent_once)
		printf("uisis: sent level %d error %d\n", level, w == n ? 0 : errno);
	sent_once = 1;
}

static void
hello(int s, const unsigned char *p, int len, const struct link_addr *from)
{
	if (len < 27 || p[0] != 0x83 || p[1] != 27 || from->alen != 6)
		return;
	int type = p[4] & 0x1f;
	if (type != 15 && type != 16)
		return;
	int level = type == 15 ? 1 : 2;
	const unsigned char *mac = from->data + from->nlen;
	/* Whether it names a neighbour: on the bench's link the only other
	 * system is ours. */
	int us = 0;
	for (int at = 27; at + 2 <= len && at + 2 + p[at + 1] <= len; at += 2 + p[at + 1])
		if (p[at] == 6 && p[at + 1] >= 6)
			us = 1;
	struct heard *h = 0;
	for (int i = 0; i < npeers; i++)
		if (memcmp(peers[i].mac, mac, 6) == 0 && peers[i].level == level)
			h = &peers[i];
	if (h == 0 && npeers < 16) {
		h = &peers[npeers++];
		memcpy(h->mac, mac, 6);
		h->level = level;
		h->lists_us = -1;
	}
	if (h != 0 && h->lists_us != us) {
		h->lists_us = us;
		static const char digits[] = "0123456789abcdef";
		char text[18];
		for (int i = 0; i < 6; i++) {
			text[3 * i] = digits[mac[i] >> 4];
			text[3 * i + 1] = digits[mac[i] & 0xf];
			text[3 * i + 2] = i < 5 ? ':' : 0;
		}
		printf("uisis: hello level %d from %s unit %u lists-us %d\n", level, text,
		    from->index, us);
	}
	answer(s, level, mac, from->index);
}

int
main(void)
{
	take_console();
	int ready = 0;
	unsigned int seq = 1;
	int rts = rtsc_ports_open(0, 0, "uisis", &seq, &ready);
	int s = socket(AF_ISO, SOCK_DGRAM, ISO_ISIS);
	if (s < 0)
		printf("uisis: no IS-IS socket, error %d\n", errno);
	printf("uisis: ready %d\n", s >= 0 ? ready : 0);
	for (;;) {
		struct link_addr from;
		socklen_t flen = sizeof from;
		memset(&from, 0, sizeof from);
		int n = recvfrom(s, pdu, sizeof pdu, 0, &from, &flen);
		if (n <= 0)
			continue;
		hello(s, pdu, n, &from);
	}
}
