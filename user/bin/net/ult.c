/*
 * Logical-tunnel devices from user mode, through the routing socket: a
 * device with its MAC and a count of MACs for its units (one with 65
 * refused, one without a link address refused); an Ethernet unit naming
 * its peer, the VLAN peer (a tag of 4095 refused), frame-relay units
 * whose DLCI is checked (DLCI 0 and a wrong address length refused), a
 * unit without its peer TLV and one that is its own peer refused, a
 * second unit of one number refused; a change of the VLAN tag, and
 * everything deleted again. Each step prints one line; then "ult: N
 * failed".
 */
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "rtsc_ifsend.h"
#include "rtsc_port.h"
#include "ulib.h"

#define EINVAL 22
#define EEXIST 17
#define ERANGE 34
#define EADDRINUSE 48
#define EDESTADDRREQ 39

#define TLV_LT_PEER 114
#define MEDIA_NMACS 32
#define PORTTYPE_TUNNEL 13

static unsigned char tlv[64];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "ult"
#define EXPECT_EVERY
#include "uexpect.h"

static int
device(int op, const char *name, unsigned char nmacs, int with_mac)
{
	static const unsigned char mac[6] = {0x00, 0x05, 0x85, 0x10, 0x20, 0x00};
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 0, 0, PORTTYPE_TUNNEL, 0);
	media[MEDIA_NMACS] = nmacs;
	int add = op == 1;
	return rtsc_ifd_send_media(s, op, seq++, name, add ? media : 0, add && with_mac ? mac : 0);
}

/* Unit NR of lt-0/0/0 with encapsulation ENC, peer PEER (none when
 * negative) and encapsulation data DATA (LEN bytes). */
static int
unit(int op, unsigned int nr, unsigned char enc, int peer, const unsigned char *data,
    unsigned int len)
{
	unsigned char params[6] = {0, 0, 0, 0, 0, enc};
	unsigned int mtu = 1500;
	memcpy(params, &mtu, 4);
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = "lt-0/0/0";
	c.unit = nr;
	if (op != 3) {
		c.link_params = params;
		c.link_params_len = sizeof params;
		c.lladdr = data;
		c.lladdr_len = len;
	}
	if (op != 3 && peer >= 0) {
		unsigned int p = (unsigned int)peer;
		int n = rtsc_tlv_raw(tlv, 0, sizeof tlv, TLV_LT_PEER, &p, 4);
		if (n < 0)
			return -1;
		c.tlv = tlv;
		c.tlv_len = (unsigned int)n;
	}
	return rtsc_ifl_send(s, op, seq++, &c);
}

static void
vlan(unsigned char rec[12], unsigned short tag)
{
	memset(rec, 0, 12);
	rec[0] = 12;
	rec[2] = (unsigned char)(tag >> 8);
	rec[3] = (unsigned char)tag;
	rec[6] = 0x81;
}

int
main(void)
{
	unsigned char v[12];
	/* DLCI 100 in two bytes; DLCI 0; a three-byte address said to be two. */
	static const unsigned char dlci100[6] = {6, 2, 0x18, 0x41, 0, 0};
	static const unsigned char dlci0[6] = {6, 2, 0x00, 0x01, 0, 0};
	static const unsigned char dlci3as2[6] = {6, 2, 0x18, 0x40, 0x03, 0};
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	expect(device(1, "lt-0/0/1", 65, 1) == ERANGE, "device with 65 MACs refused");
	expect(device(1, "lt-0/0/1", 4, 0) == EINVAL, "device without its MAC refused");
	expect(device(1, "lt-0/0/0", 4, 1) == 0, "device lt-0/0/0 added");
	expect(unit(1, 1, 14, 2, 0, 0) == 0, "Ethernet unit 1 with peer 2 added");
	vlan(v, 4095);
	expect(unit(1, 2, 57, 1, v, sizeof v) == EINVAL, "VLAN tag 4095 refused");
	expect(unit(1, 2, 57, 1, 0, 0) == EDESTADDRREQ, "VLAN unit without its tag refused");
	vlan(v, 100);
	expect(unit(1, 2, 57, 1, v, sizeof v) == 0, "VLAN unit 2 with peer 1 added");
	expect(unit(1, 2, 57, 1, v, sizeof v) == EEXIST, "second unit 2 refused");
	expect(unit(1, 3, 10, -1, dlci100, sizeof dlci100) == EINVAL, "unit without its peer refused");
	expect(unit(1, 3, 10, 3, dlci100, sizeof dlci100) == EINVAL, "unit as its own peer refused");
	expect(unit(1, 3, 10, 4, dlci0, sizeof dlci0) == EADDRINUSE, "DLCI 0 refused");
	expect(unit(1, 3, 10, 4, dlci3as2, sizeof dlci3as2) == ERANGE,
	    "DLCI of the wrong length refused");
	expect(unit(1, 3, 10, 4, dlci100, sizeof dlci100) == 0, "frame-relay unit 3 added");
	vlan(v, 200);
	expect(unit(2, 2, 57, 1, v, sizeof v) == 0, "VLAN tag of unit 2 changed");
	expect(unit(3, 3, 0, -1, 0, 0) == 0, "unit 3 deleted");
	expect(unit(3, 2, 0, -1, 0, 0) == 0, "unit 2 deleted");
	expect(unit(3, 1, 0, -1, 0, 0) == 0, "unit 1 deleted");
	expect(device(3, "lt-0/0/0", 0, 0) == 0, "device deleted");
	printf("ult: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
