/* Bundle units and member links through the routing socket (ubundle.h). */
#include "ubundle.h"

#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define AF_ML_PPP 43
#define AF_ML_FR 44
#define SDL_MULTILINK 108
#define SDL_FR 32
/* A frame-relay device's link flag: no keepalives, so no LMI. */
#define FR_NO_KEEPALIVES 0x1
#define IFL_POINT_TO_POINT 0x10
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

/* A member family's request: OP of family AF of unit 0 of port NAME
 * with the link-level record REC (none for a delete). */
static int
member_family(struct ubundle *b, int op, const char *name, unsigned char af,
    const unsigned char *rec)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = name;
	r.unit = 0;
	r.af = af;
	if (op != 3) {
		r.sockaddr = rec;
		r.sockaddr_len = rec[0];
	}
	return rtsc_request(b->s, b->buf, rtsc_iff_request(op, b->seq++, &r, b->buf, b->buf_len));
}

/* The multilink member families' link-level record: {length, family 18,
 * ..., type 108, name length, 0, 0, the port's name, the 17-byte bundle
 * key (15 name bytes, their length, 0)}. */
static int
multilink_member(struct ubundle *b, int op, const char *name, const char *bundle,
    unsigned char af)
{
	unsigned char rec[64];
	memset(rec, 0, sizeof rec);
	unsigned int nl = (unsigned int)strlen(name), bl = (unsigned int)strlen(bundle);
	if (12 + nl + 17 > sizeof rec || bl > 15)
		return -1;
	rec[1] = 18;
	rec[8] = SDL_MULTILINK;
	rec[9] = (unsigned char)nl;
	memcpy(rec + 12, name, nl);
	memcpy(rec + 12 + nl, bundle, bl);
	rec[12 + nl + 15] = (unsigned char)bl;
	rec[0] = (unsigned char)(12 + nl + 17);
	return member_family(b, op, name, af, rec);
}

int
ubundle_member(struct ubundle *b, int op, const char *name, const char *bundle)
{
	return multilink_member(b, op, name, bundle, AF_ML_PPP);
}

int
ubundle_mlfr_member(struct ubundle *b, int op, const char *name, const char *bundle)
{
	return multilink_member(b, op, name, bundle, AF_ML_FR);
}

int
ubundle_fr_port(struct ubundle *b, const char *name, unsigned int dlci)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	memset(media, 0, sizeof media);
	unsigned int mtu = 4474;
	unsigned short porttype = UBUNDLE_SERIAL_PORTTYPE, linkflags = FR_NO_KEEPALIVES;
	memcpy(media + 8, &mtu, 4);
	media[17] = UBUNDLE_FR_ENCAPS;
	memcpy(media + 20, &linkflags, 2);
	memcpy(media + 22, &porttype, 2);
	c.name = name;
	c.media = media;
	c.media_len = sizeof media;
	int e = rtsc_request(b->s, b->buf, rtsc_ifd_request(RTSC_IF_ADD, b->seq++, &c, b->buf,
	    b->buf_len));
	if (e != 0)
		return e;
	/* The unit's record: {length, family 18, ..., type 32, no name,
	 * address length 2, 0}, then the DLCI's two-octet Q.922 address. */
	unsigned char rec[14];
	memset(rec, 0, sizeof rec);
	rec[0] = sizeof rec;
	rec[1] = 18;
	rec[8] = SDL_FR;
	rec[10] = 2;
	rec[12] = (unsigned char)((dlci >> 2) & 0xfc);
	rec[13] = (unsigned char)(((dlci << 4) & 0xf0) | 0x01);
	memset(&c, 0, sizeof c);
	c.name = name;
	c.flags = IFL_POINT_TO_POINT;
	c.lladdr = rec;
	c.lladdr_len = sizeof rec;
	return rtsc_request(b->s, b->buf, rtsc_ifl_request(RTSC_IF_ADD, b->seq++, &c, b->buf,
	    b->buf_len));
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

/* The bundle options block (40 bytes, little-endian) with the defaults
 * of a bundle of 8 links (16: option 6 is -1) and the minimum of links
 * given. */
static void
options_block(unsigned char *o, int links16, unsigned char min_links)
{
	unsigned short mrru = 1504, opt16 = 2, opt30 = 4000, ka = 10;
	short opt6 = links16 ? -1 : 0;
	memset(o, 0, 40);
	memcpy(o + 2, &mrru, 2);
	memcpy(o + 6, &opt6, 2);
	o[8] = 1;
	o[9] = min_links;
	memcpy(o + 16, &opt16, 2);
	memcpy(o + 30, &opt30, 2);
	memcpy(o + 32, &ka, 2);
	o[34] = 3;
}

int
ubundle_min_links(struct ubundle *b, const char *name, unsigned int nr, unsigned char min_links,
    int links16)
{
	struct rtsc_iface i;
	memset(&i, 0, sizeof i);
	if (rtsc_ifl_get(b->s, name, nr, b->seq++, &i) != 0)
		return -1;
	/* The bundle's address: {length, family 18, ..., type 108, no
	 * name}, then the options block. */
	unsigned char rec[12 + 40];
	memset(rec, 0, sizeof rec);
	rec[0] = sizeof rec;
	rec[1] = 18;
	rec[8] = SDL_MULTILINK;
	options_block(rec + 12, links16, min_links);
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = nr;
	c.flags = i.flags & ~IFL_HARDDOWN;
	c.lladdr = rec;
	c.lladdr_len = sizeof rec;
	return rtsc_request(b->s, b->buf, rtsc_ifl_request(RTSC_IF_CHANGE, b->seq++, &c, b->buf,
	    b->buf_len));
}
