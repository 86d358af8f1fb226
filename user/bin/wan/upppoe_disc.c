/* PPPoE discovery frames (upppoe_disc.h). */
#include "upppoe_disc.h"

static unsigned int
be16(const unsigned char *p)
{
	return (unsigned int)p[0] << 8 | p[1];
}

static void
put16(unsigned char *p, unsigned int v)
{
	p[0] = (unsigned char)(v >> 8);
	p[1] = (unsigned char)v;
}

static void
copy(unsigned char *to, const unsigned char *from, int n)
{
	for (int i = 0; i < n; i++)
		to[i] = from[i];
}

int
pppoe_disc_parse(const unsigned char *f, int n, struct pppoe_disc *d)
{
	struct pppoe_tag_ref none = {0, -1};
	/* Set before the first check, so even a refused frame leaves every tag marked absent; a tag
	   present with no value has length 0 instead. */
	d->service = d->host_uniq = d->cookie = d->relay = none;
	if (n < PPPOE_HDR_END || be16(f + 12) != PPPOE_DISC_ETHERTYPE || f[14] != 0x11)
		return -1;
	copy(d->dst, f, 6);
	copy(d->src, f + 6, 6);
	d->code = f[15];
	d->session = be16(f + 16);
	const int len = (int)be16(f + 18);
	/* Bytes past the stated payload are allowed and ignored, as Ethernet pads short frames: a
	   payload of 12 ends at byte 32 of a 60-byte frame. */
	if (len > n - PPPOE_HDR_END)
		return -1;
	const unsigned char *t = f + PPPOE_HDR_END;
	for (int at = 0; at < len;) {
		if (len - at < 4)
			return -1;
		const unsigned int type = be16(t + at);
		const int vlen = (int)be16(t + at + 2);
		if (vlen > len - at - 4)
			return -1;
		/* Whatever follows the end tag is neither read nor checked. */
		if (type == PPPOE_TAG_END)
			break;
		struct pppoe_tag_ref *r = type == PPPOE_TAG_SERVICE ? &d->service :
		    type == PPPOE_TAG_HOST_UNIQ ? &d->host_uniq :
		    type == PPPOE_TAG_COOKIE ? &d->cookie :
		    type == PPPOE_TAG_RELAY ? &d->relay : 0;
		if (r != 0 && r->len < 0) {
			/* Points into the caller's frame, so that buffer must stay unchanged while the result
			   is in use. */
			r->val = t + at + 4;
			r->len = vlen;
		}
		at += 4 + vlen;
	}
	return 0;
}

int
pppoe_disc_start(unsigned char *out, int room, const unsigned char *dst,
    const unsigned char *src, unsigned char code, unsigned int session)
{
	if (room < PPPOE_HDR_END)
		return -1;
	copy(out, dst, 6);
	copy(out + 6, src, 6);
	put16(out + 12, PPPOE_DISC_ETHERTYPE);
	out[14] = 0x11;
	out[15] = code;
	put16(out + 16, session);
	put16(out + 18, 0);
	return PPPOE_HDR_END;
}

int
pppoe_disc_tag(unsigned char *out, int room, int len, unsigned int type,
    const unsigned char *val, int vlen)
{
	/* A -1 from an earlier step fails here too, so a caller can chain tags and test only the last
	   result. */
	if (len < PPPOE_HDR_END || vlen < 0 || vlen > 0xffff || room - len < 4 ||
	    room - len - 4 < vlen)
		return -1;
	put16(out + len, type);
	put16(out + len + 2, (unsigned int)vlen);
	copy(out + len + 4, val, vlen);
	len += 4 + vlen;
	/* Recomputed after each tag, so the frame is consistent between calls: a 4-byte value after
	   the bare headers gives 28 - 20 = 8. */
	put16(out + 18, (unsigned int)(len - PPPOE_HDR_END));
	return len;
}
