/*
 * Static label-switched paths through the routing socket, for a bench that
 * runs it from another program (uifaddr's "run"):
 *   ulsp family DEV UNIT        the MPLS family on the unit:
 *                               "ulsp: family DEV UNIT error N"
 *   ulsp push DEV UNIT GW LABEL PREFIX/LEN
 *                               a next hop that pushes LABEL toward the
 *                               neighbour GW (a.b.c.d) on the unit, asked for
 *                               by its gateway and label descriptor, and an
 *                               IPv4 route of table 0 through it:
 *                               "ulsp: push LABEL nh INDEX type T error N",
 *                               then "ulsp: route PREFIX/LEN error N"
 *   ulsp delete PREFIX/LEN      the route again: "ulsp: delete PREFIX/LEN error N"
 */
#include "rtsc_ifaddr.h"
#include "rtsc_nh.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_socket 97
#define AF_MPLS 37
#define RT_FLAG_NH_BY_INDEX 0x8000
#define TAGOP_PUSH 2
#define TAG_DESC_LEN 76

static unsigned char buf[2048];
static unsigned int seq = 1;

/* Dotted IPv4 text at s into out: the end, or 0 when it is not one. */
static const char *
inet4(const char *s, unsigned char out[4])
{
	for (int i = 0; i < 4; i++) {
		unsigned int v;
		if (!(s = rtsc_number(s, &v)) || v > 255 || (i < 3 && *s != '.'))
			return 0;
		out[i] = (unsigned char)v;
		s += i < 3;
	}
	return s;
}

/* PREFIX/LEN into r's prefix and length: 0, or -1. */
static int
prefix(const char *s, struct rtsc_route *r)
{
	unsigned int plen;
	s = inet4(s, r->prefix);
	if (!s || *s != '/' || !(s = rtsc_number(s + 1, &plen)) || *s || plen > 32)
		return -1;
	r->plen = (unsigned short)plen;
	return 0;
}

static int
send_request(int s, int n)
{
	errno = 0;
	if (n < 0 || write(s, buf, n) != n)
		return errno ? errno : -1;
	return 0;
}

static int
family(int s, const char *dev, unsigned int unit)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = dev;
	r.unit = unit;
	r.af = AF_MPLS;
	return send_request(s, rtsc_iff_request(RTSC_IF_ADD, seq++, &r, buf, sizeof buf));
}

static void
route_of(struct rtsc_route *r)
{
	memset(r, 0, sizeof *r);
	r->af = 2;
	r->rt_type = 1;
	r->nh_type = 2;
}

/* The pushing next hop, made with add-and-get: 0 or the error; its index
 * and type from the reply. */
static int
push_nh(int s, unsigned int ifl, const unsigned char gw[4], unsigned int label,
    unsigned int *index, unsigned int *type)
{
	unsigned char sin[16], tag[TAG_DESC_LEN];
	memset(sin, 0, sizeof sin);
	sin[0] = 16;
	sin[1] = 2;
	memcpy(sin + 4, gw, 4);
	/* The operation, then label 1 in the low 20 bits of the label bits. */
	memset(tag, 0, sizeof tag);
	tag[0] = TAGOP_PUSH;
	tag[4] = (unsigned char)label;
	tag[5] = (unsigned char)(label >> 8);
	tag[6] = (unsigned char)(label >> 16 & 0xf);
	struct rtsc_nh nh;
	memset(&nh, 0, sizeof nh);
	nh.af = 2;
	nh.type = 2;
	nh.ifl = ifl;
	nh.gateway = sin;
	nh.gateway_len = sizeof sin;
	nh.tag = tag;
	nh.tag_len = sizeof tag;
	unsigned int my = seq++;
	int e = send_request(s, rtsc_nh_request(RTSC_IDR, 8, my, &nh, buf, sizeof buf));
	if (e != 0)
		return e;
	for (int tries = 0; tries < 32; tries++) {
		struct rtsc_msg m;
		int n = read(s, buf, sizeof buf);
		if (n <= 0)
			return errno ? errno : -1;
		if (rtsc_decode(buf, n, &m) == 0 && m.type == 10 && m.seq == my) {
			*index = m.obj.nh_idx;
			*type = m.obj.nh_type;
			return 0;
		}
	}
	return -1;
}

int
main(int argc, char **argv)
{
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("ulsp: socket error %d\n", errno);
		return 1;
	}
	unsigned int unit, label, ifl, index = 0, type = 0;
	unsigned char gw[4];
	struct rtsc_route r;
	route_of(&r);
	if (argc == 4 && strcmp(argv[1], "family") == 0 && rtsc_number(argv[3], &unit)) {
		int e = family(s, argv[2], unit);
		printf("ulsp: family %s %u error %d\n", argv[2], unit, e);
		return e != 0;
	}
	if (argc == 7 && strcmp(argv[1], "push") == 0 && rtsc_number(argv[3], &unit) &&
	    inet4(argv[4], gw) && rtsc_number(argv[5], &label) && label <= 0xfffff &&
	    prefix(argv[6], &r) == 0) {
		int e = rtsc_ifl_index(s, argv[2], unit, seq++, &ifl);
		if (e == 0)
			e = push_nh(s, ifl, gw, label, &index, &type);
		printf("ulsp: push %u nh %u type %u error %d\n", label, index, type, e);
		if (e != 0)
			return 1;
		r.nh_idx = index;
		r.rt_flags = RT_FLAG_NH_BY_INDEX;
		e = send_request(s, rtsc_route_request(RTSC_IDR, 1, seq++, &r, buf, sizeof buf));
		printf("ulsp: route %s error %d\n", argv[6], e);
		return e != 0;
	}
	if (argc == 3 && strcmp(argv[1], "delete") == 0 && prefix(argv[2], &r) == 0) {
		int e = send_request(s, rtsc_route_request(RTSC_IDR, 3, seq++, &r, buf, sizeof buf));
		printf("ulsp: delete %s error %d\n", argv[2], e);
		return e != 0;
	}
	printf("ulsp: refused %s\n", argc > 1 ? argv[1] : "");
	return 2;
}
