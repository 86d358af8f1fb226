/*
 * A small PPP daemon for the test bench (RFC 1661 LCP; the network
 * control protocols RFC 1332 IPCP, RFC 1377 OSINLCP and RFC 3032 MPLSCP;
 * no authentication): process 1 of a root of its own, run with the port
 * words of the WAN bench ("wan:PT:ENC:LL:UFLAGS:so-0/0/1,0,10.22.1.1/30"),
 * each set up through the routing socket as uping does. The loader
 * variables upppd.fam.0, upppd.fam.1 ... add more families to a port's
 * unit before anything is negotiated: "so-0/0/1,0,iso:HEX" the ISO family
 * with its NET, "so-0/0/1,0,mpls" the MPLS family:
 *   upppd: so-0/0/1.0 iso/72 family 0 address 0
 *   upppd: family so-0/0/1 0 error 0
 * On every port of encapsulation 4 (PPP) it negotiates with the peer over
 * the raw interface socket of protocol 4: it answers the peer's
 * Configure-Request (LCP: MRU and magic number taken, a magic number of
 * our own refused with a Nak as a looped link's; IPCP: the peer's
 * address; every other option rejected), sends its own (LCP: a magic
 * number; IPCP: the port's address; OSINLCP and MPLSCP: no options) every
 * 3 seconds until it is acknowledged, and reports each protocol open to
 * the kernel in IFTLV_TYPE_UPPP_T point changes: LCP state, MRU, magic
 * number and the unit's hard-down flag cleared on the unit, then each
 * network control protocol's state with its family's hard-down flag
 * cleared on that family. Once LCP is open, the control protocol of every
 * family the unit has runs. The open is passive: the first control packet
 * of the peer binds the unit it came in on to the next PPP port. Lines:
 *   upppd: so-0/0/1.0 10.22.1.1/30 device 0 unit 0 family 0 address 0
 *   upppd: ready N
 *   upppd: so-0/0/1.0 lcp open magic 0xM mru U error E
 *   upppd: so-0/0/1.0 ipcp open peer A error E
 *   upppd: so-0/0/1.0 osinlcp open error E
 *   upppd: so-0/0/1.0 mplscp open error E
 *   upppd: so-0/0/1.0 lcp terminated by the peer error E
 *   upppd: so-0/0/1.0 osinlcp terminated by the peer error E
 *   upppd: so-0/0/1.0 lcp looped back: our magic number came back N times
 * The loader variable upppd.ka ("4,1,2": interval, up count, down count)
 * sets the keepalives of every PPP port's device first:
 *   upppd: keepalive 4 1 2 error E
 * Once every PPP port has all its control protocols open (or after 240
 * seconds), the loader variables upppd.cmd.0, upppd.cmd.1 ... run as
 * commands: "ping,A,C,S", as uping's; "down,DEV", the port's unit
 * configured down:
 *   upppd: so-0/0/1.0 down error E
 * "isoroute,HEX,-,DEV.UNIT" and "clnp,HEX,ER", as uifaddr's (an ISO route
 * through the unit, an echo request on a raw CLNP socket); "lsp,STEP...",
 * a label-switched path step as uping's. Then the daemon goes on serving.
 */
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsc_lsp.h"
#include "rtsock_client.h"
#include "uclnp.h"
#include "uping_icmp.h"
#include "unet.h"
#include "upppd_cp.h"

#define SYS_recvmsg 27
#define SYS_sendmsg 28
#define SYS_socket 97
#define SYS_kenv 390
#define KENV_GET 0
#define AF_RAWIF 41
#define RAWIF_PPP 4
#define MAX_LINKS 4
#define OPEN_WAIT_MS 240000

/* The kernel's state TLVs. */
#define IFTLV_TYPE_UPPP_T 147
#define UPPP_IFL_LCP_STATE 1
#define UPPP_IFL_FLAGS 3
#define UPPP_IFL_MAGIC 5
#define UPPP_IFF_NCP_STATE 1
#define UPPP_IFF_FLAGS 6
#define IFFF_HARDDOWN 4
#define IFF_HARDDOWN 1


static struct link links[MAX_LINKS];
static int nlinks;
static int rs = -1, raw = -1;
static unsigned int seq = 1000;
static unsigned char out[256];
static unsigned char req[2048];

static void
put16(unsigned char *p, unsigned int v)
{
	p[0] = (unsigned char)v;
	p[1] = (unsigned char)(v >> 8);
}

static void
put32(unsigned char *p, unsigned int v)
{
	memcpy(p, &v, 4);
}

static const char *
linkname(const struct link *k)
{
	static char buf[72];
	int n = 0;
	for (const char *s = k->dev; *s && n < 60; s++)
		buf[n++] = *s;
	buf[n++] = '.';
	char d[10];
	int i = 0;
	unsigned int u = k->unit;
	do {
		d[i++] = (char)('0' + u % 10);
		u /= 10;
	} while (u);
	while (i)
		buf[n++] = d[--i];
	buf[n] = 0;
	return buf;
}

/* The rest of a port word after its encapsulation when that is 4 (PPP),
 * else 0. */
static const char *
ppp_word(const char *w)
{
	if (w[0] != 'w' || w[1] != 'a' || w[2] != 'n' || w[3] != ':')
		return 0;
	const char *p = w + 4;
	unsigned int enc;
	while (*p && *p != ':')
		p++;
	if (!*p || !(p = rtsc_number(p + 1, &enc)) || enc != 4)
		return 0;
	return p;
}

static int
is_ppp_port(const char *w)
{
	return ppp_word(w) != 0;
}

/* A port word of encapsulation 4: its device, unit and address. */
static void
note_port(const char *w)
{
	const char *p = ppp_word(w);
	if (p == 0 || nlinks == MAX_LINKS)
		return;
	for (int colons = 0; *p && colons < 3; p++)
		colons += *p == ':';
	struct link *k = &links[nlinks];
	memset(k, 0, sizeof *k);
	int n = 0;
	while (*p && *p != ',' && n < 59)
		k->dev[n++] = *p++;
	if (*p++ != ',' || !(p = rtsc_number(p, &k->unit)) || *p++ != ',')
		return;
	char a[16];
	n = 0;
	while (*p && *p != '/' && n < 15)
		a[n++] = *p++;
	a[n] = 0;
	if (!uping_parse_addr(a, &k->addr))
		return;
	k->lcp.proto = PPP_LCP;
	k->lcp.used = 1;
	for (int i = 0; i < NNCP; i++) {
		k->ncp[i].proto = ncp_kinds[i].proto;
		k->ncp[i].kind = &ncp_kinds[i];
	}
	k->ncp[0].used = k->addr != 0;		/* the port's IPv4 family */
	k->mru = 1500;
	nlinks++;
}

/* A control packet out of the link's unit: the daemon's head (protocol
 * in host order, two unused bytes, code, identifier, length), then data. */
static void
send_cp(const struct link *k, unsigned int proto, int code, int id, const unsigned char *data,
    int len)
{
	if (len < 0 || len > (int)sizeof out - 8)
		return;
	put16(out, proto);
	out[2] = out[3] = 0;
	out[4] = (unsigned char)code;
	out[5] = (unsigned char)id;
	out[6] = (unsigned char)((len + 4) >> 8);
	out[7] = (unsigned char)(len + 4);
	if (len)
		memcpy(out + 8, data, (size_t)len);
	unsigned char c[20];
	unsigned int h[3] = {20, 0, 20}, zero = 0;
	memcpy(c, h, 12);
	memcpy(c + 12, &k->ifl, 4);
	memcpy(c + 16, &zero, 4);
	struct iovec iov = {out, (size_t)(8 + len)};
	struct msghdr m = {0, 0, &iov, 1, c, sizeof c, 0};
	if (syscall_raw(SYS_sendmsg, raw, &m, 0) < 0)
		printf("upppd: %s send errno %d\n", linkname(k), errno);
}


/* A point change of the unit (af 0) or of its family af carrying one
 * state container of n bytes of sub-TLVs: the request's error. */
static int
report(const struct link *k, int af, const unsigned char *sub, int n)
{
	unsigned char block[64];
	if (n + 4 > (int)sizeof block)
		return -1;
	put16(block, IFTLV_TYPE_UPPP_T);
	put16(block + 2, (unsigned int)(n + 4));
	memcpy(block + 4, sub, (size_t)n);
	int len;
	if (af == 0) {
		struct rtsc_ifcfg c;
		memset(&c, 0, sizeof c);
		c.name = k->dev;
		c.unit = k->unit;
		c.pointchange = 1;
		c.tlv = block;
		c.tlv_len = (unsigned int)(n + 4);
		len = rtsc_ifl_request(RTSC_IF_CHANGE, seq++, &c, req, sizeof req);
	} else {
		struct rtsc_ifreq r;
		memset(&r, 0, sizeof r);
		r.devname = k->dev;
		r.unit = k->unit;
		r.af = (unsigned char)af;
		r.pointchange = 1;
		r.tlv = block;
		r.tlv_len = (unsigned int)(n + 4);
		len = rtsc_iff_request(RTSC_IF_CHANGE, seq++, &r, req, sizeof req);
	}
	if (len < 0)
		return -1;
	errno = 0;
	return write(rs, req, (size_t)len) == len ? 0 : errno ? errno : -1;
}

static int
report_lcp(const struct link *k, int state)
{
	unsigned char t[32];
	memset(t, 0, sizeof t);
	put16(t, UPPP_IFL_LCP_STATE);
	put16(t + 2, 12);
	t[4] = (unsigned char)state;
	put16(t + 6, k->mru);
	put16(t + 12, UPPP_IFL_MAGIC);
	put16(t + 14, 8);
	put32(t + 16, state == ST_OPEN ? k->magic : 0);
	/* The unit is hard down while LCP is not open. */
	put16(t + 20, UPPP_IFL_FLAGS);
	put16(t + 22, 12);
	put32(t + 24, IFF_HARDDOWN);
	put32(t + 28, state == ST_OPEN ? 0 : IFF_HARDDOWN);
	return report(k, 0, t, 32);
}

/* A network control protocol's state, on its family. */
static int
report_ncp(const struct link *k, const struct cp *c, int state)
{
	unsigned char t[24];
	memset(t, 0, sizeof t);
	put16(t, UPPP_IFF_NCP_STATE);
	put16(t + 2, 12);
	t[4] = (unsigned char)state;
	put16(t + 12, UPPP_IFF_FLAGS);
	put16(t + 14, 12);
	put32(t + 16, IFFF_HARDDOWN);
	put32(t + 20, state == ST_OPEN ? 0 : IFFF_HARDDOWN);
	return report(k, c->kind->af, t, 24);
}

static void
said_open(const struct link *k, const struct cp *c, int e)
{
	if (c->kind == 0)
		printf("upppd: %s lcp open magic 0x%x mru %u error %d\n", linkname(k), k->magic,
		    k->mru, e);
	else if (c->kind->option == IPCP_ADDR)
		printf("upppd: %s %s open peer %s error %d\n", linkname(k), c->kind->name,
		    uping_addr_text(k->peer), e);
	else
		printf("upppd: %s %s open error %d\n", linkname(k), c->kind->name, e);
}

static void
said_terminated(const struct link *k, const struct cp *c, int e)
{
	printf("upppd: %s %s terminated by the peer error %d\n", linkname(k),
	    c->kind == 0 ? "lcp" : c->kind->name, e);
}

static void
said_looped(const struct link *k, unsigned int rounds)
{
	printf("upppd: %s lcp looped back: our magic number came back %u times\n", linkname(k),
	    rounds);
}

static const struct upppd_cp_ops daemon_ops = {send_cp, report_lcp, report_ncp, said_open,
	said_terminated, said_looped};


/* The link the packet came in on: the one it is bound to, or the next
 * one not yet bound. */
static struct link *
link_of(unsigned int ifl)
{
	for (int i = 0; i < nlinks; i++)
		if (links[i].ifl == ifl)
			return &links[i];
	for (int i = 0; i < nlinks; i++)
		if (links[i].ifl == 0) {
			links[i].ifl = ifl;
			links[i].magic = (unsigned int)(uping_now_ms() * 2654435761u) ^ ifl;
			return &links[i];
		}
	return 0;
}

/* Packets and restart timers for up to ms milliseconds. */
static void
serve(long ms)
{
	static unsigned char buf[1600];
	long end = uping_now_ms() + ms;
	for (;;) {
		long now = uping_now_ms();
		for (int i = 0; i < nlinks; i++)
			upppd_cp_timers(&links[i], now);
		if (now >= end || !uping_readable(raw, end - now < 500 ? end - now : 500))
			if (uping_now_ms() >= end)
				return;
		unsigned char cbuf[64];
		struct iovec iov = {buf, sizeof buf};
		struct msghdr m = {0, 0, &iov, 1, cbuf, sizeof cbuf, 0};
		int n = syscall_raw(SYS_recvmsg, raw, &m, MSG_DONTWAIT);
		if (n <= 0 || m.msg_controllen < 20)
			continue;
		unsigned int h[3], ifl;
		memcpy(h, cbuf, 12);
		memcpy(&ifl, cbuf + 12, 4);
		if (h[0] != 20 || h[1] != 0 || h[2] != 20)
			continue;
		struct link *k = link_of(ifl);
		if (k != 0)
			upppd_cp_input(k, buf, n, uping_now_ms());
	}
}

/* "down,DEV": the PPP port's unit configured down (unit flag 0x2), as an
 * operator would; the kernel tells the peer with a Terminate-Request. */
static void
down_command(const char *dev)
{
	for (int i = 0; i < nlinks; i++) {
		if (strcmp(links[i].dev, dev) != 0)
			continue;
		struct rtsc_ifcfg c;
		memset(&c, 0, sizeof c);
		c.name = links[i].dev;
		c.unit = links[i].unit;
		c.flags = 0x2;
		int len = rtsc_ifl_request(RTSC_IF_CHANGE, seq++, &c, req, sizeof req);
		int e = len < 0 ? -1 : write(rs, req, (size_t)len) == len ? 0 : errno ? errno : -1;
		printf("upppd: %s.%u down error %d\n", links[i].dev, links[i].unit, e);
		return;
	}
	printf("upppd: no PPP port %s\n", dev);
}

/* A command of the boot line; the links are served after each. */
static void
command(char *line)
{
	char *rest = line;
	char *word = next_word(&rest);
	if (strcmp(word, "ping") == 0) {
		(void)uping_ping_command(rest);
	} else if (strcmp(word, "down") == 0) {
		down_command(next_word(&rest));
	} else if (strcmp(word, "isoroute") == 0) {
		char *hex = next_word(&rest), *mac = next_word(&rest), *dev = next_word(&rest);
		int e = uclnp_route(rs, &seq, hex, mac, dev);
		if (e == -2)
			printf("upppd: refused \"isoroute %s %s %s\"\n", hex, mac, dev);
		else
			printf("upppd: isoroute %s error %d\n", hex, e);
	} else if (strcmp(word, "clnp") == 0) {
		char *hex = next_word(&rest), *er = next_word(&rest);
		uclnp_echo("upppd", hex, er[0] == '1');
	} else if (strcmp(word, "lsp") == 0) {
		char *words[10];
		int n = 1;
		words[0] = word;
		while (n < 10 && *(words[n] = next_word(&rest)) != 0)
			n++;
		(void)rtsc_lsp(rs, n, words, &seq, "upppd");
	} else {
		printf("upppd: refused \"%s\"\n", word);
	}
	serve(0);
}

static int
all_open(void)
{
	for (int i = 0; i < nlinks; i++) {
		if (!links[i].lcp.open)
			return 0;
		for (int j = 0; j < NNCP; j++)
			if (links[i].ncp[j].used && !links[i].ncp[j].open)
				return 0;
	}
	return 1;
}

/* "DEV,UNIT,WORD": the link of the PPP port's unit, or null. */
static struct link *
link_named(const char *w)
{
	for (int i = 0; i < nlinks; i++) {
		size_t n = strlen(links[i].dev);
		unsigned int unit;
		const char *p = w + n;
		if (memcmp(w, links[i].dev, n) == 0 && *p == ',' &&
		    (p = rtsc_number(p + 1, &unit)) != 0 && *p == ',' && unit == links[i].unit)
			return &links[i];
	}
	return 0;
}

/* The loader variables upppd.fam.0 ... upppd.fam.7: more families of the
 * PPP ports' units, each with its control protocol to run. */
static void
add_families(void)
{
	char name[] = "upppd.fam.0", w[96];
	for (int i = 0; i < 8; i++) {
		name[sizeof name - 2] = (char)('0' + i);
		memset(w, 0, sizeof w);
		if (syscall_raw(SYS_kenv, KENV_GET, name, w, (int)sizeof w - 1) < 0)
			continue;
		struct link *k = link_named(w);
		if (k == 0) {
			printf("upppd: refused family \"%s\": no PPP port\n", w);
			continue;
		}
		const char *what = w;
		for (int commas = 0; *what && commas < 2; what++)
			commas += *what == ',';
		int af, ok;
		if (strcmp(what, "mpls") == 0) {
			char unit[12], *argv[4] = {(char *)"lsp", (char *)"family", k->dev, unit};
			snprintf(unit, sizeof unit, "%u", k->unit);
			af = 37;
			ok = rtsc_lsp(rs, 4, argv, &seq, "upppd") == 0;
		} else {
			af = what[0] == 'i' && what[1] == 's' && what[2] == 'o' && what[3] == ':' ? 7 : 0;
			ok = rtsc_family_setup(rs, w, seq, "upppd");
			seq += 2;
		}
		for (int j = 0; j < NNCP; j++)
			if (ncp_kinds[j].af == af && ok)
				k->ncp[j].used = 1;
	}
}

int
main(int argc, char **argv)
{
	take_console();
	upppd_cp_ops = &daemon_ops;
	rs = syscall_raw(97, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	raw = syscall_raw(SYS_socket, AF_RAWIF, SOCK_RAW, RAWIF_PPP);
	if (rs < 0 || raw < 0) {
		printf("upppd: sockets %d %d errno %d\n", rs, raw, errno);
		return 1;
	}
	int ready = 0;
	for (int i = 1; i < argc; i++) {
		if (argv[i][0] == '-')
			continue;
		ready += rtsc_port_setup(rs, argv[i], seq, "upppd");
		seq += 4;
		note_port(argv[i]);
	}
	/* "upppd.ka=I,U,D": the keepalives of every PPP port's device. */
	char ka[32];
	memset(ka, 0, sizeof ka);
	if (syscall_raw(SYS_kenv, KENV_GET, "upppd.ka", ka, (int)sizeof ka - 1) >= 0) {
		unsigned int v[3] = {0, 0, 0};
		const char *p = ka;
		for (int i = 0; i < 3 && p; i++)
			if ((p = rtsc_number(p, &v[i])) && *p == ',')
				p++;
		for (int i = 1; i < argc; i++) {
			if (!is_ppp_port(argv[i]))
				continue;
			int e = rtsc_port_keepalive(rs, argv[i], (int)v[0], v[1], v[2], seq++);
			printf("upppd: keepalive %u %u %u error %d\n", v[0], v[1], v[2], e);
		}
	}
	add_families();
	printf("upppd: ready %d ppp %d\n", ready, nlinks);
	long end = uping_now_ms() + OPEN_WAIT_MS;
	while (!all_open() && uping_now_ms() < end)
		serve(1000);
	uping_boot_commands("upppd", command);
	for (;;)
		serve(60000);
}
