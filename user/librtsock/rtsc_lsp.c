/*
 * Static label-switched path steps through the routing socket, shared by
 * the programs that make them (rtsc_lsp.h).
 */
#include "rtsc_ifaddr.h"
#include "rtsc_nh.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "rtsc_lsp.h"
#include "ulib.h"

#define AF_MPLS 37
#define RT_FLAG_NH_BY_INDEX 0x8000
#define TAGOP_PUSH 2	/* TAGOP_PUSH2 and TAGOP_PUSH3 follow it */
#define TAG_DESC_LEN 76

static unsigned char buf[2048];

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
	return rtsc_request(s, buf, n);
}

static int
family(int s, const char *dev, unsigned int unit, unsigned int *seq)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = dev;
	r.unit = unit;
	r.af = AF_MPLS;
	return send_request(s, rtsc_iff_request(RTSC_IF_ADD, (*seq)++, &r, buf, sizeof buf));
}

static void
route_of(struct rtsc_route *r)
{
	memset(r, 0, sizeof *r);
	r->af = 2;
	r->rt_type = 1;
	r->nh_type = 2;
}

/* A whole decimal argument no larger than max: 1, or 0. */
static int
whole(const char *s, unsigned int max, unsigned int *v)
{
	s = rtsc_number(s, v);
	return s && *s == 0 && *v <= max;
}

/* L1[,L2[,L3]] into labels: their count, or 0 when it is not such a list. */
static int
label_list(const char *s, unsigned int labels[3])
{
	int n = 0;
	while (n < 3 && (s = rtsc_number(s, &labels[n])) && labels[n] <= 0xfffff) {
		n++;
		if (*s == 0)
			return n;
		if (*s++ != ',')
			return 0;
	}
	return 0;
}

/* The label descriptor: the operation, the flags and EXP bytes, then the
 * labels packed 20 bits each from the low bit of byte 4 up. */
static void
descriptor(unsigned char tag[TAG_DESC_LEN], const unsigned int *labels, int n,
    unsigned int flags, unsigned int exp)
{
	memset(tag, 0, TAG_DESC_LEN);
	tag[0] = (unsigned char)(TAGOP_PUSH + n - 1);
	tag[1] = (unsigned char)flags;
	tag[2] = (unsigned char)exp;
	for (int i = 0; i < n; i++)
		for (int b = 0; b < 20; b++)
			if (labels[i] >> b & 1)
				tag[4 + (20 * i + b) / 8] |= (unsigned char)(1u << ((20 * i + b) % 8));
}

/* The pushing next hop, made with add-and-get: 0 or the error; its index
 * and type from the reply. */
static int
push_nh(int s, unsigned int ifl, const unsigned char gw[4], const unsigned char *tag,
    unsigned int *index, unsigned int *type, unsigned int *seq)
{
	unsigned char sin[16];
	memset(sin, 0, sizeof sin);
	sin[0] = 16;
	sin[1] = 2;
	memcpy(sin + 4, gw, 4);
	struct rtsc_nh nh;
	memset(&nh, 0, sizeof nh);
	nh.af = 2;
	nh.type = 2;
	nh.ifl = ifl;
	nh.gateway = sin;
	nh.gateway_len = sizeof sin;
	nh.tag = tag;
	nh.tag_len = TAG_DESC_LEN;
	unsigned int my = (*seq)++;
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
rtsc_lsp_push_nh(int s, unsigned int ifl, const char *gw_text, const unsigned int *labels,
    int n, unsigned int *index, unsigned int *type, unsigned int *seq)
{
	unsigned char tag[TAG_DESC_LEN], gw[4];
	const char *end = inet4(gw_text, gw);
	if (end == 0 || *end != 0 || n < 1 || n > 3)
		return 22;
	descriptor(tag, labels, n, 0, 0);
	return push_nh(s, ifl, gw, tag, index, type, seq);
}

int
rtsc_lsp(int s, int argc, char **argv, unsigned int *seq, const char *who)
{
	unsigned int unit, labels[3], flags = 0, exp = 0, ifl, index = 0, type = 0;
	unsigned char gw[4], tag[TAG_DESC_LEN];
	int n;
	struct rtsc_route r;
	route_of(&r);
	if (argc == 4 && strcmp(argv[1], "family") == 0 && rtsc_number(argv[3], &unit)) {
		int e = family(s, argv[2], unit, seq);
		printf("%s: family %s %u error %d\n", who, argv[2], unit, e);
		return e != 0;
	}
	if (argc == 3 && strcmp(argv[1], "addr") == 0) {
		const unsigned int first = *seq;
		*seq += 4;
		return !rtsc_port_setup(s, argv[2], first, who);
	}
	if ((argc == 7 || (argc == 9 && whole(argv[7], 255, &flags) &&
	    whole(argv[8], 7, &exp))) && strcmp(argv[1], "push") == 0 &&
	    rtsc_number(argv[3], &unit) && inet4(argv[4], gw) &&
	    (n = label_list(argv[5], labels)) != 0 && prefix(argv[6], &r) == 0) {
		descriptor(tag, labels, n, flags, exp);
		int e = rtsc_ifl_index(s, argv[2], unit, (*seq)++, &ifl);
		if (e == 0)
			e = push_nh(s, ifl, gw, tag, &index, &type, seq);
		printf("%s: push %s nh %u type %u error %d\n", who, argv[5], index, type, e);
		if (e != 0)
			return 1;
		r.nh_idx = index;
		r.rt_flags = RT_FLAG_NH_BY_INDEX;
		e = send_request(s, rtsc_route_request(RTSC_IDR, 1, (*seq)++, &r, buf, sizeof buf));
		printf("%s: route %s error %d\n", who, argv[6], e);
		return e != 0;
	}
	if (argc == 3 && strcmp(argv[1], "delete") == 0 && prefix(argv[2], &r) == 0) {
		int e = send_request(s, rtsc_route_request(RTSC_IDR, 3, (*seq)++, &r, buf, sizeof buf));
		printf("%s: delete %s error %d\n", who, argv[2], e);
		return e != 0;
	}
	printf("%s: refused %s\n", who, argc > 1 ? argv[1] : "");
	return 2;
}
