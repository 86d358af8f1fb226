/*
 * An interface daemon's configuration of one engine-backed device through
 * the routing socket, one phase per run, each printing one line:
 *   add      the device with a media record (MTU 1500) and options: RED
 *            bytes, bucket words 1000..6000, trace flags 0
 *   flags    the device's flags only (0x8)
 *   options  new bucket words 7000..12000 only
 *   unit     unit 0 with unit options {8: 5, 11: 6}
 *   point    a device point change of the flags, and one with a TLV the
 *            engine layer does not take (refused)
 *   delete   the unit, then the device
 * and the aggregate commands, each printing one line too:
 *   bundle         the bundle device NAME, its unit 0 and IPv4 on the unit
 *   port BUNDLE    the port NAME in BUNDLE, its unit 0 and the member family
 *   unport         the port's member family deleted
 *   rejoin         the port's member family added again
 *   route IFL      11.0.0.1/32 over a unicast next hop through unit IFL
 *   unroute IFL    that route deleted
 *   unbundle       IPv4 and unit 0 of the bundle NAME deleted
 *   protect        link protection on for the bundle NAME
 *   active         the port NAME made the active link of its bundle
 * Usage: uifcfg NAME PHASE [ARG]
 */
#include "rtsc_ifaddr.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "rtsc_ifsend.h"
#include "ulib.h"


static unsigned char buf[2048];
static unsigned char tlv[512];
static unsigned char media[92];
static unsigned int seq = 1;

static int
send_req(int s, int n)
{
	return rtsc_request(s, buf, n);
}

static int
buckets(unsigned short base, int at)
{
	unsigned short pairs[12];
	for (int i = 0; i < 6; i++) {
		pairs[2 * i] = (unsigned short)i;
		pairs[2 * i + 1] = (unsigned short)(base + 1000 * i);
	}
	return rtsc_tlv_pairs(tlv, at, sizeof tlv, 2, pairs, 6);
}

#define KT_TLV_BUNDLE 0x60
#define KT_TLV_PROTECT 0x61
#define KT_TLV_ACTIVE 0x62

static int
family(int s, int op, const char *dev, unsigned char af)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = dev;
	r.af = af;
	return send_req(s, rtsc_iff_request(op, seq++, &r, buf, sizeof buf));
}

static int
route(int s, int op, unsigned int ifl)
{
	struct rtsc_route r;
	memset(&r, 0, sizeof r);
	r.af = 2;
	r.rt_type = 1;
	r.nh_type = 2;
	r.plen = 32;
	r.prefix[0] = 11;
	r.prefix[3] = 1;
	r.nh_ifl = ifl;
	return send_req(s, rtsc_route_request(RTSC_IDR, op, seq++, &r, buf, sizeof buf));
}

/* A device (op 1) or its options (op 2) with one TLV of this module. */
static int
device_tlv(int s, int op, struct rtsc_ifcfg *c, unsigned int type, const void *v,
    unsigned int len)
{
	unsigned int mtu = 1500;
	memcpy(media + 8, &mtu, 4);
	int n = rtsc_tlv_raw(tlv, 0, sizeof tlv, type, v, len);
	if (op == 1) {
		c->media = media;
		c->media_len = sizeof media;
	}
	c->tlv = tlv;
	c->tlv_len = n > 0 ? (unsigned int)n : 0;
	int e = send_req(s, rtsc_ifd_request(op, seq++, c, buf, sizeof buf));
	/* The unit request that may follow carries none of them. */
	c->media = 0;
	c->media_len = 0;
	c->tlv = 0;
	c->tlv_len = 0;
	return e;
}

/* The aggregate commands; -2 for a phase that is none of them. */
static int
aggregate(int s, struct rtsc_ifcfg *c, const char *phase, const char *arg, int *e2)
{
	int e;
	*e2 = 0;
	if (strcmp(phase, "bundle") == 0) {
		unsigned char none = 0;
		e = device_tlv(s, 1, c, KT_TLV_PROTECT, &none, 1);
		if (e == 0)
			e = send_req(s, rtsc_ifl_request(1, seq++, c, buf, sizeof buf));
		if (e == 0)
			*e2 = family(s, 1, c->name, 2);
		return e;
	}
	if (strcmp(phase, "port") == 0) {
		char bundle[16];
		memset(bundle, 0, sizeof bundle);
		for (int i = 0; i < 15 && arg[i] != 0; i++)
			bundle[i] = arg[i];
		e = device_tlv(s, 1, c, KT_TLV_BUNDLE, bundle, sizeof bundle);
		if (e == 0)
			e = send_req(s, rtsc_ifl_request(1, seq++, c, buf, sizeof buf));
		if (e == 0)
			*e2 = family(s, 1, c->name, 45);
		return e;
	}
	if (strcmp(phase, "unport") == 0)
		return family(s, 3, c->name, 45);
	if (strcmp(phase, "rejoin") == 0)
		return family(s, 1, c->name, 45);
	if (strcmp(phase, "route") == 0)
		return route(s, 1, leading_decimal(arg));
	if (strcmp(phase, "unroute") == 0)
		return route(s, 3, leading_decimal(arg));
	if (strcmp(phase, "unbundle") == 0) {
		e = family(s, 3, c->name, 2);
		*e2 = send_req(s, rtsc_ifl_request(3, seq++, c, buf, sizeof buf));
		return e;
	}
	if (strcmp(phase, "protect") == 0 || strcmp(phase, "active") == 0) {
		unsigned char on = 1;
		return device_tlv(s, 2, c, phase[0] == 'p' ? KT_TLV_PROTECT : KT_TLV_ACTIVE, &on, 1);
	}
	return -2;
}

int
main(int argc, char **argv)
{
	if (argc < 3) {
		printf("uifcfg: usage\n");
		return 2;
	}
	const char *name = argv[1], *phase = argv[2];
	int s = rtsc_open();
	if (s < 0) {
		printf("uifcfg: socket error %d\n", errno);
		return 1;
	}
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	int e = -1, e2 = 0;
	if ((e = aggregate(s, &c, phase, argc > 3 ? argv[3] : "", &e2)) != -2) {
		/* an aggregate command */
	} else if (strcmp(phase, "add") == 0) {
		unsigned int mtu = 1500;
		memcpy(media + 8, &mtu, 4);
		unsigned short red[] = {0, 10, 1, 20, 7, 80};
		unsigned short trace[] = {1, 0};
		int n = rtsc_tlv_pairs(tlv, 0, sizeof tlv, 1, red, 3);
		n = buckets(1000, n);
		n = rtsc_tlv_pairs(tlv, n, sizeof tlv, 3, trace, 1);
		c.media = media;
		c.media_len = sizeof media;
		c.tlv = tlv;
		c.tlv_len = n > 0 ? (unsigned int)n : 0;
		e = send_req(s, rtsc_ifd_request(1, seq++, &c, buf, sizeof buf));
	} else if (strcmp(phase, "flags") == 0) {
		c.flags = 0x8;
		e = send_req(s, rtsc_ifd_request(2, seq++, &c, buf, sizeof buf));
	} else if (strcmp(phase, "options") == 0) {
		c.flags = 0x8;
		int n = buckets(7000, 0);
		c.tlv = tlv;
		c.tlv_len = n > 0 ? (unsigned int)n : 0;
		e = send_req(s, rtsc_ifd_request(2, seq++, &c, buf, sizeof buf));
	} else if (strcmp(phase, "unit") == 0) {
		unsigned short opts[] = {8, 5, 11, 6};
		int n = rtsc_tlv_pairs(tlv, 0, sizeof tlv, 1, opts, 2);
		c.tlv = tlv;
		c.tlv_len = n > 0 ? (unsigned int)n : 0;
		e = send_req(s, rtsc_ifl_request(1, seq++, &c, buf, sizeof buf));
	} else if (strcmp(phase, "point") == 0) {
		c.pointchange = 1;
		unsigned char v[4] = {0};
		int n = rtsc_tlv_raw(tlv, 0, sizeof tlv, 0x77, v, sizeof v);
		c.tlv = tlv;
		c.tlv_len = n > 0 ? (unsigned int)n : 0;
		e = send_req(s, rtsc_ifd_request(2, seq++, &c, buf, sizeof buf));
	} else if (strcmp(phase, "delete") == 0) {
		e = send_req(s, rtsc_ifl_request(3, seq++, &c, buf, sizeof buf));
		e2 = send_req(s, rtsc_ifd_request(3, seq++, &c, buf, sizeof buf));
	}
	printf("uifcfg: %s %s error %d %d\n", phase, name, e, e2);
	return 0;
}
