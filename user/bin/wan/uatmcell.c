/*
 * A cell-relay unit's counter pair through the routing socket.
 * "-cell=DEV,PT,PIC,VPI,VCI" names a second-generation ATM port (port
 * type, PIC kind) in cell-relay VPI mode and its unit 0, a cell-relay
 * unit on VPI/VCI. The port is added and brought up, the unit added;
 * then the unit's statistics are read until the card's counter pair has
 * come (at most a minute, a second apart), cleared, and read again. Each
 * step prints one line:
 *   uatmcell: port DEV device E state E unit E
 *   uatmcell: read N error E pair P0 P1 base B0 B1
 *   uatmcell: clear error E
 * where P and B are the low words of the pair the reply's TLVs 39 and 40
 * carry ("-" for a TLV the reply did not carry).
 */
#include "rtsc_ifdev.h"
#include "rtsc_ifsend.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_nanosleep 240
#define RTS_GET 4
#define RTS_CLEAR 6

enum {
	ENCAPS_ATM_PVC = 8,
	MEDIA_PICMODE = 32,
	PICMODE_CELL_RELAY_VPI = 0x20,
	UNIT_CELL_RELAY = 32,
	SDL_ATM = 37,
	AF_LINK = 18,
	TLV_PAIR = 39,
	TLV_PAIR_BASE = 40,
	PAIR_TLV_LEN = 4 + 16,
	/* The unit statistics message (type 16, version 90). */
	ULS_TYPE = 16,
	ULS_VERSION = 90,
	ULS_FIXLEN = 64,
	ULS_UNIT = 28,
	ULS_KIND = 38,
	ULS_NAMELEN = 41,
	ULS_LEN140 = 42,
	ULS_LEN_A = 44,
	KIND_ALL = 0,
	KIND_KERNEL = 1,
};

static unsigned char buf[2048];
static unsigned char rbuf[4096];
static unsigned char media[RTSC_MEDIA_LEN];
static unsigned char vpis[RTSC_ATM_VPI_TLV_LEN];
static unsigned int seq = 100;

struct pair {
	int present[2];
	unsigned int v[2][2];	/* TLV 39, TLV 40: the low words of their two counters */
};

static unsigned int
pad4(unsigned int n)
{
	return (n + 3) & ~3u;
}

static unsigned int
u16_at(const unsigned char *p)
{
	unsigned short v;
	memcpy(&v, p, 2);
	return v;
}

static unsigned int
u32_at(const unsigned char *p)
{
	unsigned int v;
	memcpy(&v, p, 4);
	return v;
}

/* The port and its unit: prints the port line; 1 when all was taken. */
static int
setup(int s, const char *dev, const unsigned int v[4])
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	rtsc_media_record(media, 0, ENCAPS_ATM_PVC, (unsigned short)v[0], (unsigned short)v[1]);
	media[MEDIA_PICMODE] = PICMODE_CELL_RELAY_VPI;
	static unsigned char mac_rec[RTSC_ETHER_LLADDR_LEN];
	const unsigned char mac[6] = {0x02, 0, 0, 0, 0xa7, 0x31};
	rtsc_ether_lladdr(mac_rec, mac);
	c.name = dev;
	c.media = media;
	c.media_len = sizeof media;
	c.lladdr = mac_rec;
	c.lladdr_len = sizeof mac_rec;
	int n = rtsc_atm_vpi_tlv(v[2], vpis);
	if (n > 0) {
		c.tlv = vpis;
		c.tlv_len = (unsigned int)n;
	}
	int ed = rtsc_request(s, buf, rtsc_ifd_request(1, seq++, &c, buf, sizeof buf));
	int es = ed == 0 ? rtsc_port_state(s, dev, 0, seq++) : -1;
	/* The unit: its circuit's address record and the cell-relay
	 * encapsulation. */
	unsigned char ll[16] = {16, AF_LINK, 0, 0, 0, 0, 0, 0, SDL_ATM, 0, 4, 0,
	    0, (unsigned char)v[2], (unsigned char)(v[3] >> 8), (unsigned char)v[3]};
	unsigned char params[8] = {0, 0, 0, 0, 0, UNIT_CELL_RELAY, 0, 0};
	memset(&c, 0, sizeof c);
	c.name = dev;
	c.unit = 0;
	c.lladdr = ll;
	c.lladdr_len = sizeof ll;
	c.link_params = params;
	c.link_params_len = sizeof params;
	int el = rtsc_request(s, buf, rtsc_ifl_request(1, seq++, &c, buf, sizeof buf));
	printf("uatmcell: port %s device %d state %d unit %d\n", dev, ed, es, el);
	return ed == 0 && es == 0 && el == 0;
}

/* The pair TLVs of a reply's TLV area of len bytes; each TLV's length
 * is checked against what is left. */
static void
pair_of(const unsigned char *t, unsigned int len, struct pair *out)
{
	memset(out, 0, sizeof *out);
	while (len >= 4) {
		unsigned int type = u16_at(t), tlen = u16_at(t + 2);
		if (tlen < 4 || tlen > len)
			return;
		int slot = type == TLV_PAIR ? 0 : type == TLV_PAIR_BASE ? 1 : -1;
		if (slot >= 0 && tlen >= PAIR_TLV_LEN) {
			out->present[slot] = 1;
			out->v[slot][0] = u32_at(t + 4);
			out->v[slot][1] = u32_at(t + 12);
		}
		unsigned int step = pad4(tlen);
		if (step >= len)
			return;
		t += step;
		len -= step;
	}
}

/* A unit statistics request (get with kind 0, clear with kind 1) of the
 * device's unit 0; for a get the reply's pair into *out. 0 or the error. */
static int
stats(int s, int op, const char *dev, struct pair *out)
{
	unsigned int nlen = (unsigned int)strlen(dev) + 1;
	unsigned int len = ULS_FIXLEN + pad4(nlen);
	if (len > sizeof buf)
		return -1;
	memset(buf, 0, len);
	buf[4] = ULS_VERSION;
	buf[5] = ULS_TYPE;
	buf[6] = (unsigned char)op;
	memcpy(buf + 8, &len, 4);
	unsigned int q = seq++;
	memcpy(buf + 12, &q, 4);
	unsigned short fl = ULS_FIXLEN;
	memcpy(buf + 20, &fl, 2);
	buf[ULS_KIND] = op == RTS_CLEAR ? KIND_KERNEL : KIND_ALL;
	buf[ULS_NAMELEN] = (unsigned char)nlen;
	memcpy(buf + ULS_FIXLEN, dev, nlen);
	if (write(s, buf, len) != (int)len)
		return errno ? errno : -1;
	if (op != RTS_GET)
		return 0;
	for (int tries = 0; tries < 64; tries++) {
		int n = read(s, rbuf, sizeof rbuf);
		if (n <= 0)
			return errno ? errno : -1;
		if (n < ULS_FIXLEN || rbuf[5] != ULS_TYPE || u32_at(rbuf + 12) != q)
			continue;
		unsigned int fix = u16_at(rbuf + 20);
		unsigned int at = fix + pad4(rbuf[ULS_NAMELEN]) + pad4(rbuf[ULS_LEN140]) +
		    pad4(rbuf[ULS_LEN140 + 1]);
		unsigned int alen = u16_at(rbuf + ULS_LEN_A);
		if (fix < ULS_FIXLEN || at > (unsigned int)n || alen > (unsigned int)n - at)
			return -1;
		pair_of(rbuf + at, alen, out);
		return 0;
	}
	return -1;
}

static void
counter_pair(const char *what, int present, const unsigned int v[2])
{
	if (present)
		printf(" %s %u %u", what, v[0], v[1]);
	else
		printf(" %s - -", what);
}

static void
show(int n, int e, const struct pair *p)
{
	printf("uatmcell: read %d error %d", n, e);
	counter_pair("pair", e == 0 && p->present[0], p->v[0]);
	counter_pair("base", e == 0 && p->present[1], p->v[1]);
	printf("\n");
}

static void
pause_s(long secs)
{
	struct { long sec, nsec; } t = {secs, 0};
	syscall_raw(SYS_nanosleep, &t, 0);
}

/* "DEV,PT,PIC,VPI,VCI": 1 when every part was there. */
static int
parse(const char *w, char *dev, int devsize, unsigned int v[4])
{
	int at = 0;
	while (w[at] != 0 && w[at] != ',' && at < devsize - 1)
		dev[at] = w[at], at++;
	dev[at] = 0;
	w += at;
	for (int i = 0; i < 4; i++)
		if (*w != ',' || (w = rtsc_number(w + 1, &v[i])) == 0)
			return 0;
	return at > 0 && *w == 0;
}

int
main(int argc, char **argv)
{
	const char *word = 0;
	for (int i = 1; i < argc; i++)
		if (memcmp(argv[i], "-cell=", 6) == 0)
			word = argv[i] + 6;
	int ready = 0;
	int s = rtsc_ports_open(argc, argv, "uatmcell", &seq, &ready);
	char dev[64];
	unsigned int v[4];
	if (s < 0 || word == 0 || !parse(word, dev, (int)sizeof dev, v))
		return 1;
	if (!setup(s, dev, v))
		return 1;
	struct pair p;
	int e = -1;
	for (int tries = 0; tries < 60; tries++) {
		e = stats(s, RTS_GET, dev, &p);
		if (e == 0 && p.present[0] && p.v[0][0] != 0)
			break;
		pause_s(1);
	}
	show(1, e, &p);
	printf("uatmcell: clear error %d\n", stats(s, RTS_CLEAR, dev, 0));
	show(2, stats(s, RTS_GET, dev, &p), &p);
	return 0;
}
