/*
 * A circuit cross-connect between two Ethernet units, built through the
 * routing socket as the routing daemon builds one: two ports of port type
 * TYPE, unit 10 on VLAN 10 of each with the VLAN cross-connect
 * encapsulation, the cross-connect family on both, each unit's own
 * cross-connect next hop (add-and-get), and in the MPLS table the two
 * circuit routes (key: the unit's index x 4, 16 bits, prefix length 16),
 * each leading to the other unit's next hop. A third port, when named,
 * gets a cross-connect unit without a circuit route: whatever it
 * receives is dropped. Each step prints one line; the last is
 * "uccceth: cross-connect built" or "uccceth: cross-connect FAILED".
 * Usage: uccceth build TYPE PORT PORT [PORT]
 */
#include "rtsc_ccc.h"
#include "rtsock_client.h"
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_nh.h"
#include "rtsc_port.h"
#include "rtsc_ifsend.h"
#include "ulib.h"

#define AF_CCC 40
#define ENCAPS_VLAN_CCC 27
#define UNIT 10
#define VLAN 10

static unsigned char buf[2048];
static unsigned char media[92];
static unsigned char mac_rec[RTSC_ETHER_LLADDR_LEN];
static unsigned int seq = 1;
static unsigned short porttype;
static int s;

static int
port(const char *name)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	unsigned int mtu = 1514;
	memset(media, 0, sizeof media);
	memcpy(media + 8, &mtu, 4);
	media[17] = 1;				/* encapsulation: Ethernet */
	memcpy(media + 22, &porttype, 2);
	c.media = media;
	c.media_len = sizeof media;
	c.lladdr = mac_rec;
	c.lladdr_len = sizeof mac_rec;
	return rtsc_request(s, buf, rtsc_ifd_request(1, seq++, &c, buf, sizeof buf));
}

static void
be16(unsigned char *p, unsigned int v)
{
	p[0] = (unsigned char)(v >> 8);
	p[1] = (unsigned char)v;
}

/* The unit on VLAN 10 whose every frame goes to its circuit. */
static int
unit(const char *name)
{
	unsigned char rec[28];
	/* {MTU (0: the port's), link kind, encapsulation, 2 spare} */
	static const unsigned char params[8] = {0, 0, 0, 0, 0, ENCAPS_VLAN_CCC, 0, 0};
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = UNIT;
	memset(rec, 0, sizeof rec);
	rec[0] = sizeof rec;
	be16(rec + 12, VLAN);
	be16(rec + 14, 4095);
	be16(rec + 22, 0x8100);
	be16(rec + 24, 0x8100);
	be16(rec + 26, 1);
	c.lladdr = rec;
	c.lladdr_len = sizeof rec;
	c.link_params = params;
	c.link_params_len = sizeof params;
	return rtsc_request(s, buf, rtsc_ifl_request(1, seq++, &c, buf, sizeof buf));
}

static int
family(const char *name)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = name;
	r.unit = UNIT;
	r.af = AF_CCC;
	return rtsc_request(s, buf, rtsc_iff_request(1, seq++, &r, buf, sizeof buf));
}

static int
said(int e, const char *what, const char *name)
{
	printf("uccceth: %s %s %s\n", what, name, e == 0 ? "ok" : "FAILED");
	if (e != 0)
		printf("uccceth: error %d\n", e);
	return e == 0;
}

/* Port, unit and family of NAME; the unit's index in *ifl. */
static int
cross_connect_unit(const char *name, unsigned int *ifl)
{
	return said(port(name), "port", name) && said(unit(name), "unit", name) &&
	    said(family(name), "family", name) &&
	    said(rtsc_ifl_index(s, name, UNIT, seq++, ifl), "index", name);
}

static int
build(char **names, int count)
{
	unsigned int ifl[3] = {0, 0, 0}, nh[2] = {0, 0};
	for (int i = 0; i < count; i++)
		if (!cross_connect_unit(names[i], &ifl[i]))
			return 0;
	for (int i = 0; i < 2; i++)
		if (!said(rtsc_ccc_nh(s, buf, sizeof buf, ifl[i], seq++, &nh[i]), "next hop",
		    names[i]))
			return 0;
	for (int i = 0; i < 2; i++)
		if (!said(rtsc_ccc_circuit(s, buf, sizeof buf, ifl[i], nh[1 - i], seq++),
		    "circuit from", names[i]))
			return 0;
	for (int i = 0; i < count; i++)
		printf("uccceth: unit %s.%d index %u\n", names[i], UNIT, ifl[i]);
	return 1;
}

int
main(int argc, char **argv)
{
	if (argc < 5 || argc > 6 || strcmp(argv[1], "build") != 0) {
		printf("uccceth: usage: uccceth build TYPE PORT PORT [PORT]\n");
		return 2;
	}
	s = rtsc_open();
	if (s < 0) {
		printf("uccceth: routing socket FAILED\n");
		return 1;
	}
	static const unsigned char mac[6] = {0x00, 0x05, 0x85, 0x7f, 0x00, 0x01};
	rtsc_ether_lladdr(mac_rec, mac);
	porttype = (unsigned short)leading_decimal(argv[2]);
	const int ok = build(argv + 3, argc - 3);
	printf("uccceth: cross-connect %s\n", ok ? "built" : "FAILED");
	return ok ? 0 : 1;
}
