/* Interface requests built and written in one call (rtsc_ifsend.h). */
#include "rtsc_ifsend.h"

#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

/* Builds interface requests in one static buffer and writes them to a routing socket in the same
   call. The plain, media, health and member helpers fill a zeroed description first, then use the
   same builders as the general calls. Since the buffer is shared, two sends must not overlap. The
   last two functions use the caller's buffer instead: one builds a request by hand, the other
   waits for a matching answer. */
#define SYS_socket 97

/* Requests are built here; no program keeps one past the call. */
static unsigned char req[2048];

void
rtsc_media_record(unsigned char rec[RTSC_MEDIA_LEN], unsigned int mtu, unsigned char enc,
    unsigned short porttype, unsigned short pictype)
{
	memset(rec, 0, RTSC_MEDIA_LEN);
	memcpy(rec + RTSC_MEDIA_MTU, &mtu, 4);
	rec[RTSC_MEDIA_ENCAPS] = enc;
	memcpy(rec + RTSC_MEDIA_PORTTYPE, &porttype, 2);
	memcpy(rec + RTSC_MEDIA_PICTYPE, &pictype, 2);
}

int
rtsc_open(void)
{
	return syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
}

int
rtsc_ifd_send(int s, int op, unsigned int seq, const struct rtsc_ifcfg *c)
{
	return rtsc_request(s, req, rtsc_ifd_request(op, seq, c, req, sizeof req));
}

int
rtsc_ifd_send_media(int s, int op, unsigned int seq, const char *name, const void *media,
    const unsigned char *mac)
{
	/* Declared outside the if because c.lladdr still points at it during the send. */
	unsigned char ll[RTSC_ETHER_LLADDR_LEN];
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.media = media;
	c.media_len = media != 0 ? RTSC_MEDIA_LEN : 0;
	if (mac != 0) {
		rtsc_ether_lladdr(ll, mac);
		c.lladdr = ll;
		c.lladdr_len = sizeof ll;
	}
	return rtsc_ifd_send(s, op, seq, &c);
}

int
rtsc_pic_health(int s, unsigned int seq, const char *dev, unsigned int status)
{
	unsigned char tlv[16];
	/* The TLV takes 8 of the 16 bytes: a 4-byte header and the 4-byte status. */
	int n = rtsc_tlv_raw(tlv, 0, sizeof tlv, 142, &status, sizeof status);
	if (n < 0)
		return -1;
	struct rtsc_ifcfg c = {.name = dev, .tlv = tlv, .tlv_len = (unsigned int)n};
	return rtsc_ifd_send(s, RTSC_IF_CHANGE, seq, &c);
}

int
rtsc_ifl_send(int s, int op, unsigned int seq, const struct rtsc_ifcfg *c)
{
	return rtsc_request(s, req, rtsc_ifl_request(op, seq, c, req, sizeof req));
}

int
rtsc_ifl_send_plain(int s, int op, unsigned int seq, const char *name, unsigned int unit)
{
	struct rtsc_ifcfg c = {.name = name, .unit = unit};
	return rtsc_ifl_send(s, op, seq, &c);
}

int
rtsc_iff_send_plain(int s, int op, unsigned int seq, const char *name, unsigned int unit,
    unsigned char af)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = name;
	r.unit = unit;
	r.af = af;
	return rtsc_request(s, req, rtsc_iff_request(op, seq, &r, req, sizeof req));
}

/* Sends a family request whose link-level record ties the unit to a bundle. The record holds its
   length at byte 0, the type at 8, the bundle name at 12 to 24, namelen at 25, the role at 26 and
   the extra bytes from 27. */
int
rtsc_iff_send_member(int s, int op, unsigned int seq, const char *dev, unsigned int unit,
    const struct rtsc_member *m)
{
	enum { NAME = 12, NAME_MAX = 13, EXTRA = NAME + NAME_MAX + 2 };
	size_t blen = strlen(m->bundle);
	unsigned int held = EXTRA + m->extra_len;
	/* A length of 0 means just what is held, so 5 extra bytes give 32; a larger one leaves zeros
	   at the end. */
	unsigned int len = m->len != 0 ? m->len : held;
	/* The extra_len test does not use the sum in held, so it also catches a value large enough to
	   wrap that sum. A bundle name of 13 characters fills its field without a NUL. */
	if (blen > NAME_MAX || m->extra_len > RTSC_MEMBER_REC_MAX - EXTRA || len < held ||
	    len > RTSC_MEMBER_REC_MAX)
		return -1;
	unsigned char rec[RTSC_MEMBER_REC_MAX];
	memset(rec, 0, sizeof rec);
	rec[0] = (unsigned char)len;
	rec[8] = m->type;
	memcpy(rec + NAME, m->bundle, blen);
	rec[NAME + NAME_MAX] = m->namelen;
	rec[NAME + NAME_MAX + 1] = m->role;
	if (m->extra_len != 0)
		memcpy(rec + EXTRA, m->extra, m->extra_len);
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = dev;
	r.unit = unit;
	r.af = m->af;
	r.sockaddr = rec;
	r.sockaddr_len = len;
	return rtsc_request(s, req, rtsc_iff_request(op, seq, &r, req, sizeof req));
}

int
rtsc_rlsq_child(int s, int op, unsigned int seq, const char *dev, unsigned int unit,
    unsigned char type, const char *bundle, unsigned char namelen, int primary)
{
	/* The unnamed members are zero, so the record has no extra bytes and is 27 long. */
	struct rtsc_member m = {.af = 52, .type = type, .bundle = bundle, .namelen = namelen,
		.role = (unsigned char)primary};
	return rtsc_iff_send_member(s, op, seq, dev, unit, &m);
}

int
rtsc_named_request(void *buf, int size, unsigned char version, unsigned char type,
    unsigned char op, unsigned int seq, int fixlen, int name_at, const char *name)
{
	int nlen = (int)strlen(name) + 1;
	/* The name follows the fixed part, padded to 4 bytes: fixlen 40 and "ge-0/0/0" (9 with its
	   NUL) give 52. */
	int len = fixlen + ((nlen + 3) & ~3);
	/* The name's length byte must lie in the fixed part beyond the 24-byte header, and it can
	   count at most 255. */
	if (fixlen < 24 || name_at < 24 || name_at >= fixlen || nlen > 255 || len > size)
		return -1;
	unsigned char *b = buf;
	memset(b, 0, (size_t)len);
	b[4] = version;
	b[5] = type;
	b[6] = op;
	memcpy(b + 8, &len, 4);
	memcpy(b + 12, &seq, 4);
	unsigned short fl = (unsigned short)fixlen;
	memcpy(b + 20, &fl, 2);
	b[name_at] = (unsigned char)nlen;
	memcpy(b + fixlen, name, (size_t)nlen);
	return len;
}

/* Reads up to 64 messages until one has the wanted type and sequence number, and returns its
   length. The others are dropped, so a caller that needs them must read them itself. After -1, m
   may hold an unrelated message. */
int
rtsc_await(int s, void *buf, int size, int type, unsigned int seq, struct rtsc_msg *m)
{
	for (int i = 0; i < 64; i++) {
		int n = read(s, buf, size);
		if (n <= 0)
			return -1;
		/* The type and sequence number are compared only once decoding has filled m. */
		if (rtsc_decode(buf, n, m) == 0 && m->type == type && m->seq == seq)
			return n;
	}
	return -1;
}
