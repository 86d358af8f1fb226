/* The bench's port set-up through the routing socket (rtsc_port.h). */
#include "rtsc_port.h"

#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_ifsend.h"
#include "rtsock_client.h"
#include "ulib.h"

#define MAX_PORTS 8
#define AF_CCC 40
#define SYS_kenv 390
#define SYS_socket 97
#define KENV_GET 0

static unsigned char msg[2048];

const char *
rtsc_number(const char *s, unsigned int *out)
{
	unsigned int n = 0;
	int digits = 0;
	while (*s >= '0' && *s <= '9' && digits < 10) {
		n = n * 10 + (unsigned int)(*s++ - '0');
		digits++;
	}
	*out = n;
	return digits ? s : 0;
}

/* An IPv6 address in text (RFC 4291 2.2, without the dotted IPv4 tail)
 * up to '/': the end, or 0 when it is not one. */
static const char *
parse_inet6(const char *s, unsigned char out[16])
{
	unsigned short g[8];
	int n = 0, gap = -1;
	if (s[0] == ':' && s[1] == ':') {
		gap = 0;
		s += 2;
	}
	while (*s && *s != '/') {
		int v = 0, digits = 0, d;
		while ((d = ulib_hexdigit(*s)) >= 0 && digits < 4) {
			v = v * 16 + d;
			s++;
			digits++;
		}
		if (!digits || n == 8)
			return 0;
		g[n++] = (unsigned short)v;
		if (*s == ':' && s[1] == ':') {
			if (gap >= 0)
				return 0;
			gap = n;
			s += 2;
		} else if (*s == ':') {
			s++;
			if (*s == '/' || !*s)
				return 0;
		} else if (*s && *s != '/') {
			return 0;
		}
	}
	if ((gap < 0 && n != 8) || (gap >= 0 && n > 7))
		return 0;
	int at = 0;
	for (int i = 0; i < 8; i++) {
		unsigned short v = 0;
		if (gap >= 0 && i >= gap && i < gap + 8 - n)
			v = 0;
		else
			v = g[at++];
		out[2 * i] = (unsigned char)(v >> 8);
		out[2 * i + 1] = (unsigned char)v;
	}
	return s;
}

static int
parse_port(const char *s, char *dev, int devlen, struct rtsc_ifreq *r)
{
	int n = 0;
	while (*s && *s != ',' && n < devlen - 1)
		dev[n++] = *s++;
	dev[n] = 0;
	if (n == 0 || *s++ != ',')
		return -1;
	unsigned int v;
	if (!(s = rtsc_number(s, &r->unit)) || *s++ != ',')
		return -1;
	if (strcmp(s, "ccc") == 0) {
		/* The circuit cross-connect family, which has no address. */
		r->af = AF_CCC;
		r->devname = dev;
		return 0;
	}
	if (s[0] == 't' && s[1] == 'n' && s[2] == 'p' && s[3] == ':') {
		/* The TNP family and its one address (a 32-bit number). */
		if (!(s = rtsc_number(s + 4, &v)) || *s || v == 0)
			return -1;
		for (int i = 0; i < 4; i++)
			r->local[i] = (unsigned char)(v >> (24 - 8 * i));
		r->plen = 32;
		r->af = 38;
		r->devname = dev;
		return 0;
	}
	if (s[0] == 'i' && s[1] == 's' && s[2] == 'o' && s[3] == ':') {
		/* The ISO family and a NET in hexadecimal, one byte two digits. */
		int n = 0;
		for (s += 4; ulib_hexdigit(s[0]) >= 0 && ulib_hexdigit(s[1]) >= 0 && n < 20; s += 2)
			r->local_iso[n++] = (unsigned char)(ulib_hexdigit(s[0]) << 4 | ulib_hexdigit(s[1]));
		if (n == 0 || (*s && *s != ','))
			return -1;
		r->plen = (unsigned char)(8 * n);
		r->af = 7;
		if (*s == ',') {
			if (!(s = rtsc_number(s + 1, &v)) || v > 0xffff || *s)
				return -1;
			r->table = (unsigned short)v;
		}
		r->devname = dev;
		return 0;
	}
	const char *colon = s;
	while (*colon && *colon != '/' && *colon != ':')
		colon++;
	if (*colon == ':') {
		if (!(s = parse_inet6(s, r->local6)) || *s++ != '/')
			return -1;
		if (!(s = rtsc_number(s, &v)) || v > 128 || (*s && *s != ','))
			return -1;
		r->plen = (unsigned char)v;
		r->af = 28;
		if (*s == ',') {
			if (!(s = rtsc_number(s + 1, &v)) || v > 0xffff || *s)
				return -1;
			r->table = (unsigned short)v;
		}
		r->devname = dev;
		return 0;
	}
	for (int i = 0; i < 4; i++) {
		if (!(s = rtsc_number(s, &v)) || v > 255 || *s++ != (i < 3 ? '.' : '/'))
			return -1;
		r->local[i] = (unsigned char)v;
	}
	if (!(s = rtsc_number(s, &v)) || v > 32 || (*s && *s != ','))
		return -1;
	r->plen = (unsigned char)v;
	if (*s == ',') {
		if (!(s = rtsc_number(s + 1, &v)) || v > 0xffff || *s)
			return -1;
		r->table = (unsigned short)v;
	}
	r->devname = dev;
	r->af = 2;
	return 0;
}

/* One request built in msg; its error (0 when the kernel took it). */
static int
request(int s, int n)
{
	return rtsc_request(s, msg, n);
}

int
rtsc_port_state(int s, const char *dev, unsigned int word, unsigned int seq)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = dev;
	c.flags = word;
	return request(s, rtsc_ifd_request(RTSC_IF_CHANGE, seq, &c, msg, sizeof msg));
}

/* "wan:PT:ENC:LLHEX:UFLAGS:" in front of a port: the port type (with
 * "/PIC" after it, the PIC's kind), the device encapsulation, the unit's
 * link-level address record in hex ("-" for none) and the unit's flags
 * (decimal, with "/UENC" after them the unit's own encapsulation, else 0:
 * the device's); the rest after it. */
static const char *
parse_wan(const char *s, unsigned char *media, unsigned char *ll, unsigned int *lllen,
    unsigned int *uflags, unsigned int *uenc)
{
	unsigned int pt, enc, pic = 0;
	if (!(s = rtsc_number(s, &pt)) || pt > 0xffff)
		return 0;
	if (*s == '/' && (!(s = rtsc_number(s + 1, &pic)) || pic > 0xffff))
		return 0;
	if (*s++ != ':')
		return 0;
	if (!(s = rtsc_number(s, &enc)) || *s++ != ':' || enc > 255)
		return 0;
	rtsc_media_record(media, 0, (unsigned char)enc, (unsigned short)pt, (unsigned short)pic);
	*lllen = 0;
	if (*s == '-') {
		s++;
	} else {
		while (ulib_hexdigit(s[0]) >= 0 && ulib_hexdigit(s[1]) >= 0 && *lllen < 64) {
			ll[(*lllen)++] = (unsigned char)(ulib_hexdigit(s[0]) << 4 | ulib_hexdigit(s[1]));
			s += 2;
		}
	}
	if (*s++ != ':' || !(s = rtsc_number(s, uflags)))
		return 0;
	*uenc = 0;
	if (*s == '/' && (!(s = rtsc_number(s + 1, uenc)) || *uenc > 255))
		return 0;
	return *s == ':' ? s + 1 : 0;
}

/* The VPI table option TLV (21: mode, pad, count, then 256 entries of
 * {VPI, reserved, VC count}, host order) with the one VPI of an ATM
 * unit's link-level record (VPI and VCI big-endian after its name): its
 * length, or 0 for a record without them. */
enum { ATM_VPI_TLV = 4 + 1028, ATM_VPI_VCS = 1024 };

int
rtsc_atm_vpi_tlv(unsigned int vpi, unsigned char *tlv)
{
	unsigned char table[1028];
	memset(table, 0, sizeof table);
	table[2] = 1;
	table[4] = (unsigned char)vpi;
	table[6] = ATM_VPI_VCS & 0xff;
	table[7] = ATM_VPI_VCS >> 8;
	int n = rtsc_tlv_raw(tlv, 0, ATM_VPI_TLV, 21, table, sizeof table);
	return n > 0 ? n : 0;
}

static int
atm_vpi_table(const unsigned char *ll, unsigned int lllen, unsigned char *tlv)
{
	if (lllen < 12 || lllen < 12u + ll[9] + 4)
		return 0;
	return rtsc_atm_vpi_tlv(ll[12 + ll[9] + 1], tlv);
}

/* "DEV.UNIT ADDRESS/LEN" of a port's family into buf. */
static const char *
port_text(const struct rtsc_ifreq *r, char *buf, size_t n)
{
	if (r->af == AF_CCC)
		snprintf(buf, n, "%s.%u ccc", r->devname, r->unit);
	else if (r->af == 28 || r->af == 7)
		snprintf(buf, n, "%s.%u %s/%u", r->devname, r->unit, r->af == 7 ? "iso" : "inet6",
		    r->plen);
	else
		snprintf(buf, n, "%s.%u %u.%u.%u.%u/%u", r->devname, r->unit, r->local[0],
		    r->local[1], r->local[2], r->local[3], r->plen);
	return buf;
}

int
rtsc_port_setup(int s, const char *port, unsigned int seq, const char *who)
{
	static char dev[MAX_PORTS][60];
	static int used;
	static unsigned char media[RTSC_MEDIA_LEN], ll[64];
	unsigned int lllen = 0, uflags = 0, uenc = 0;
	static unsigned char params[8];
	int wan = 0;
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	if (port[0] == 'w' && port[1] == 'a' && port[2] == 'n' && port[3] == ':') {
		wan = 1;
		if (!(port = parse_wan(port + 4, media, ll, &lllen, &uflags, &uenc))) {
			printf("%s: refused port\n", who);
			return 0;
		}
	}
	if (used >= MAX_PORTS || parse_port(port, dev[used], 60, &r) != 0) {
		printf("%s: refused port \"%s\"\n", who, port);
		return 0;
	}
	used++;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	int ed;
	if (wan) {
		/* A WAN port is made with its media record, up; an ATM port
		 * also with its link address (a locally administered MAC) and
		 * a VPI table holding the unit's VPI, then brought up. */
		static unsigned char atm_rec[RTSC_ETHER_LLADDR_LEN], vpis[ATM_VPI_TLV];
		c.name = r.devname;
		c.media = media;
		c.media_len = sizeof media;
		if (memcmp(r.devname, "at-", 3) == 0) {
			const unsigned char mac[6] = {0x02, 0, 0, 0, 0xa7, (unsigned char)used};
			rtsc_ether_lladdr(atm_rec, mac);
			c.lladdr = atm_rec;
			c.lladdr_len = sizeof atm_rec;
			int n = atm_vpi_table(ll, lllen, vpis);
			if (n > 0) {
				c.tlv = vpis;
				c.tlv_len = (unsigned int)n;
			}
		}
		ed = request(s, rtsc_ifd_request(RTSC_IF_ADD, seq, &c, msg, sizeof msg));
		/* An ATM port starts administratively down. */
		if (ed == 0 && c.lladdr != 0)
			ed = rtsc_port_state(s, r.devname, 0, seq);
		memset(&c, 0, sizeof c);
		c.flags = uflags;
		if (lllen != 0) {
			c.lladdr = ll;
			c.lladdr_len = lllen;
		}
		if (uenc != 0) {
			/* {MTU (0: the port's), link kind, encapsulation, 2 spare} */
			memset(params, 0, sizeof params);
			params[5] = (unsigned char)uenc;
			c.link_params = params;
			c.link_params_len = sizeof params;
		}
	} else {
		/* The port up (state word 0), then unit 0 up (flags 0). */
		ed = rtsc_port_state(s, r.devname, 0, seq);
	}
	c.name = r.devname;
	c.unit = r.unit;
	int el = request(s, rtsc_ifl_request(RTSC_IF_ADD, seq + 1, &c, msg, sizeof msg));
	int ef = request(s, rtsc_iff_request(RTSC_IF_ADD, seq + 2, &r, msg, sizeof msg));
	int ea = r.af == AF_CCC ? 0 :
	    request(s, rtsc_ifa_request(RTSC_IF_ADD, seq + 3, &r, msg, sizeof msg));
	char text[96];
	printf("%s: %s device %d unit %d family %d address %d\n", who,
	    port_text(&r, text, sizeof text), ed, el, ef, ea);
	return ed == 0 && el == 0 && ef == 0 && ea == 0;
}

int
rtsc_family_setup(int s, const char *word, unsigned int seq, const char *who)
{
	static char dev[60];
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	if (parse_port(word, dev, sizeof dev, &r) != 0) {
		printf("%s: refused family \"%s\"\n", who, word);
		return 0;
	}
	int ef = request(s, rtsc_iff_request(RTSC_IF_ADD, seq, &r, msg, sizeof msg));
	int ea = request(s, rtsc_ifa_request(RTSC_IF_ADD, seq + 1, &r, msg, sizeof msg));
	char text[96];
	printf("%s: %s family %d address %d\n", who, port_text(&r, text, sizeof text), ef, ea);
	return ef == 0 && ea == 0;
}

/* The answer of message type to request seq, among whatever else the
 * socket hears meanwhile: 0, or -1 when it does not come. */
static int
answer(int s, int type, unsigned int seq, struct rtsc_iface *out)
{
	for (int tries = 0; tries < 64; tries++) {
		int n = read(s, msg, (int)sizeof msg);
		if (n <= 0)
			return -1;
		struct rtsc_msg m;
		if (rtsc_decode(msg, n, &m) == 0 && m.type == type && m.seq == seq) {
			*out = m.ifc;
			return 0;
		}
	}
	return -1;
}

/* A get of the device (type 5) or of its unit (type 6) and its
 * answer: 0, or the error. */
static int
ask(int s, int type, const char *dev, unsigned int unit, unsigned int seq,
    struct rtsc_iface *out)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = dev;
	c.unit = unit;
	int e = request(s, type == 6 ? rtsc_ifl_request(RTSC_IF_GET, seq, &c, msg, sizeof msg) :
	    rtsc_ifd_request(RTSC_IF_GET, seq, &c, msg, sizeof msg));
	return e != 0 ? e : answer(s, type, seq, out);
}

/* The same, the index only. */
static int
ask_index(int s, int type, const char *dev, unsigned int unit, unsigned int seq,
    unsigned int *index)
{
	struct rtsc_iface f;
	int e = ask(s, type, dev, unit, seq, &f);
	if (e == 0)
		*index = f.index;
	return e;
}

int
rtsc_ifl_index(int s, const char *dev, unsigned int unit, unsigned int seq, unsigned int *index)
{
	return ask_index(s, 6, dev, unit, seq, index);
}

int
rtsc_ifl_get(int s, const char *dev, unsigned int unit, unsigned int seq, struct rtsc_iface *out)
{
	return ask(s, 6, dev, unit, seq, out);
}

int
rtsc_ifd_get(int s, const char *dev, unsigned int seq, struct rtsc_iface *out)
{
	return ask(s, 5, dev, 0, seq, out);
}

int
rtsc_ifd_index(int s, const char *dev, unsigned int seq, unsigned int *index)
{
	return ask_index(s, 5, dev, 0, seq, index);
}

int
rtsc_port_keepalive(int s, const char *port, int interval, unsigned int up, unsigned int down,
    unsigned int seq)
{
	static unsigned char media[RTSC_MEDIA_LEN], ll[64];
	unsigned int lllen, uflags, uenc;
	char dev[60];
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	if (port[0] != 'w' || port[1] != 'a' || port[2] != 'n' || port[3] != ':' ||
	    !(port = parse_wan(port + 4, media, ll, &lllen, &uflags, &uenc)) ||
	    parse_port(port, dev, (int)sizeof dev, &r) != 0)
		return -1;
	/* A link-level address record: length, family 18, index, type 23,
	 * no name, the 4-byte options (s16 interval, up, down). */
	unsigned char ka[16];
	memset(ka, 0, sizeof ka);
	ka[0] = sizeof ka;
	ka[1] = 18;
	ka[8] = 23;
	ka[10] = 4;
	ka[12] = (unsigned char)interval;
	ka[13] = (unsigned char)((unsigned int)interval >> 8);
	ka[14] = (unsigned char)up;
	ka[15] = (unsigned char)down;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = dev;
	c.media = media;
	c.media_len = sizeof media;
	c.lladdr = ka;
	c.lladdr_len = sizeof ka;
	return request(s, rtsc_ifd_request(RTSC_IF_CHANGE, seq, &c, msg, sizeof msg));
}

/* The MFR member family's record holds no name: the bundle device's
 * name NUL-padded, its length in byte 15, one more byte. */
enum { AF_MFR_LINK = 49, SDL_MULTILINK = 108, MFR_BNAME_LEN = 17 };

int
rtsc_mfr_member(int s, int op, const char *port, const char *bundle, unsigned int seq)
{
	unsigned char rec[12 + MFR_BNAME_LEN];
	unsigned int bl = (unsigned int)strlen(bundle);
	if (bl > 15)
		return -1;
	memset(rec, 0, sizeof rec);
	rec[0] = sizeof rec;
	rec[1] = 18;
	rec[8] = SDL_MULTILINK;
	rec[10] = MFR_BNAME_LEN;
	memcpy(rec + 12, bundle, bl);
	rec[12 + 15] = (unsigned char)bl;
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = port;
	r.af = AF_MFR_LINK;
	if (op != RTSC_IF_DELETE) {
		r.sockaddr = rec;
		r.sockaddr_len = sizeof rec;
	}
	return request(s, rtsc_iff_request(op, seq, &r, msg, sizeof msg));
}

int
rtsc_port_remove(int s, const char *port, unsigned int seq, const char *who)
{
	char dev[60];
	const char *at = port;
	static unsigned char media[RTSC_MEDIA_LEN], ll[64];
	unsigned int lllen, uflags, uenc;
	if (at[0] == 'w' && at[1] == 'a' && at[2] == 'n' && at[3] == ':' &&
	    !(at = parse_wan(at + 4, media, ll, &lllen, &uflags, &uenc)))
		return -1;
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	if (parse_port(at, dev, (int)sizeof dev, &r) != 0)
		return -1;
	int ea = request(s, rtsc_ifa_request(RTSC_IF_DELETE, seq, &r, msg, sizeof msg));
	int ef = request(s, rtsc_iff_request(RTSC_IF_DELETE, seq + 1, &r, msg, sizeof msg));
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = r.devname;
	c.unit = r.unit;
	int el = request(s, rtsc_ifl_request(RTSC_IF_DELETE, seq + 2, &c, msg, sizeof msg));
	printf("%s: %s.%u removed address %d family %d unit %d\n", who, r.devname, r.unit, ea, ef,
	    el);
	return ea == 0 && ef == 0 && el == 0;
}

int
rtsc_kenv_ports_setup(int s, const char *who, unsigned int *seq)
{
	char name[16];
	size_t n = strlen(who);
	if (n + 3 > sizeof name)
		return 0;
	memcpy(name, who, n);
	name[n] = '.';
	name[n + 2] = 0;
	int ready = 0;
	for (int i = 0; i < MAX_PORTS; i++, *seq += 4) {
		char port[96];
		name[n + 1] = (char)('0' + i);
		memset(port, 0, sizeof port);
		if (syscall_raw(SYS_kenv, KENV_GET, name, port, (int)sizeof port - 1) < 0)
			continue;
		ready += rtsc_port_setup(s, port, *seq, who);
	}
	return ready;
}

int
rtsc_ports_open(int argc, char **argv, const char *who, unsigned int *seq, int *ready)
{
	*ready = 0;
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("%s: no routing socket, error %d\n", who, errno);
		return -1;
	}
	int args = 0;
	for (int i = 1; i < argc; i++, *seq += 4) {
		if (argv[i][0] == '-')
			continue;
		*ready += rtsc_port_setup(s, argv[i], *seq, who);
		args++;
	}
	if (!args)
		*ready += rtsc_kenv_ports_setup(s, who, seq);
	return s;
}
