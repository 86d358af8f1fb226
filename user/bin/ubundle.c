/* Bundle units and member links through the routing socket (ubundle.h). */
#include "ubundle.h"

#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define AF_ML_PPP 43
#define IFL_TYPE 6
#define INFO_OBJECTS 104
#define OBJ_IFL 4
#define IFTLV_TYPE_UPPP_T 147
#define UPPP_IFL_FLAGS 3
#define IFL_HARDDOWN 1

static unsigned char media[92];

int
ubundle_device(struct ubundle *b, int op, const char *name, unsigned short porttype,
    unsigned char encaps)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	memset(media, 0, sizeof media);
	c.name = name;
	unsigned int mtu = 4474;
	unsigned short pictype =
	    porttype == UBUNDLE_LS_PORTTYPE || porttype == UBUNDLE_LSQ_PORTTYPE ||
	    porttype == UBUNDLE_RLSQ_PORTTYPE ? 566 : 0;
	memcpy(media + 8, &mtu, 4);
	media[17] = encaps;
	memcpy(media + 22, &porttype, 2);
	memcpy(media + 24, &pictype, 2);
	if (op != 3) {
		c.media = media;
		c.media_len = sizeof media;
	}
	return rtsc_request(b->s, b->buf, rtsc_ifd_request(op, b->seq++, &c, b->buf, b->buf_len));
}

int
ubundle_unit(struct ubundle *b, int op, const char *name, unsigned int nr)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = nr;
	return rtsc_request(b->s, b->buf, rtsc_ifl_request(op, b->seq++, &c, b->buf, b->buf_len));
}

/* The member family's link-level record: {length, family 18, ..., type
 * 108, name length, 0, 0, the port's name, the 17-byte bundle key (15
 * name bytes, their length, 0)}. */
int
ubundle_member(struct ubundle *b, int op, const char *name, const char *bundle)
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
	return rtsc_request(b->s, b->buf, rtsc_iff_request(op, b->seq++, &r, b->buf, b->buf_len));
}

static unsigned int
get32(const unsigned char *p)
{
	unsigned int v;
	memcpy(&v, p, 4);
	return v;
}

int
ubundle_unit_object(struct ubundle *b, const char *name, unsigned int entry)
{
	return ubundle_unit_kind_object(b, name, 0, OBJ_IFL, entry);
}

int
ubundle_unit_kind_object(struct ubundle *b, const char *name, unsigned int nr,
    unsigned int kind, unsigned int entry)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = nr;
	unsigned int want = b->seq++;
	unsigned char *buf = b->buf;
	if (rtsc_request(b->s, buf, rtsc_ifl_request(RTSC_IF_GET, want, &c, buf, b->buf_len)) != 0)
		return -2;
	for (int tries = 0; tries < 64; tries++) {
		int n = read(b->s, buf, (int)b->buf_len);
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
				if (get32(buf + at) == kind && get32(buf + at + 4) == entry)
					return (int)get32(buf + at + 8);
		}
		return -1;
	}
	return -2;
}

int
ubundle_ppp_state(struct ubundle *b, const char *name, int up)
{
	unsigned char t[16];
	unsigned short v;
	unsigned int w;
	v = IFTLV_TYPE_UPPP_T;
	memcpy(t, &v, 2);
	v = 16;
	memcpy(t + 2, &v, 2);
	v = UPPP_IFL_FLAGS;
	memcpy(t + 4, &v, 2);
	v = 12;
	memcpy(t + 6, &v, 2);
	w = IFL_HARDDOWN;
	memcpy(t + 8, &w, 4);
	w = up ? 0 : IFL_HARDDOWN;
	memcpy(t + 12, &w, 4);
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = 0;
	c.pointchange = 1;
	c.tlv = t;
	c.tlv_len = sizeof t;
	return rtsc_request(b->s, b->buf, rtsc_ifl_request(RTSC_IF_CHANGE, b->seq++, &c, b->buf,
	    b->buf_len));
}
