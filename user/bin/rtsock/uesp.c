/*
 * ESP and AH between our kernel and a peer, for the test bench: SA pairs of a
 * case file added through the routing socket (type 41, as the key daemon
 * adds them) and bound to UDP sockets by name (option 0x1021), datagrams
 * sent and echoed through them, and the IPsec counters. One mode a run:
 *   load FILE       adds each case's inbound and outbound SA:
 *                   "uesp: sa NAME in E out E" (each request's error)
 *   send FILE N     per case N datagrams to the peer's port, each waited
 *                   for as it comes back: "uesp: send PORT got G"
 *   echo FILE N S   per case a socket on the port echoes what the peer
 *                   sends, until each had N or none came for S seconds:
 *                   "uesp: echo ready", then "uesp: echo PORT got G"
 *   stats           "uesp: stats F in_ok=... ..." of IPv4 (F 4) and IPv6 (6), then
 *                   "uesp: stats path ..." (where a received datagram can be
 *                   lost after them: the IPv4 input queue, UDP's full sockets)
 *   discard ADDR    a route to the IPv4 address ADDR/32 over a discard next
 *                   hop: "uesp: discard ADDR error E"
 *   policy FILE     keys each case through PF_KEY instead: its two SAs
 *                   (SADB_ADD) and the policies requiring them for ICMP
 *                   both ways between our address and the peer's
 *                   (SADB_X_SPDADD): "uesp: policy NAME E E E E" (each
 *                   reply's error)
 * A case line: PORT AF MODE SPI_IN SPI_OUT ENC ENCKEY AUTH AUTHKEY OURS PEER
 * [OUTER] (AF 4 or 6, MODE tr or tu, SPIs in hex, algorithms by their SA
 * numbers, keys in hex or "-" for none; ENC "ah" for an AH pair, which
 * has no cipher; OUTER, the tunnel's far end when it is not the peer
 * itself). The case's SAs are named "c" PORT in
 * both directions, so that the socket's binding takes the outbound one
 * and delivery asks for the inbound one.
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "unet.h"
#include "urtsbytes.h"

#define SYS_nanosleep 240
#define SAINFO_OPT 0x1021
#define MAX_CASES 128
#define PAYLOAD 120

struct timespec {
	long tv_sec;
	long tv_nsec;
};

struct esp_case {
	unsigned port, af, mode, proto, spi_in, spi_out, enc, auth;
	unsigned char enc_key[32], auth_key[64];
	int enc_len, auth_len;
	unsigned char ours[16], peer[16], outer[16];
	char name[16];
	int sock, got, last_got;
};

static struct esp_case cases[MAX_CASES];
static int ncases;
static char text[32768];
static unsigned char msg[1024], dgram[2048];

static unsigned
number(const char *s, int base)
{
	unsigned v = 0;
	if (base == 16 && s[0] == '0' && s[1] == 'x')
		s += 2;
	for (; *s; s++) {
		int d = *s >= '0' && *s <= '9' ? *s - '0' : *s >= 'a' && *s <= 'f' ? *s - 'a' + 10 : -1;
		if (d < 0 || d >= base)
			break;
		v = v * (unsigned)base + (unsigned)d;
	}
	return v;
}

static int
hexbytes(const char *s, unsigned char *out, int max)
{
	int n = 0;
	if (s[0] == '-')
		return 0;
	for (; s[0] && s[1] && n < max; s += 2) {
		char two[3] = {s[0], s[1], 0};
		out[n++] = (unsigned char)number(two, 16);
	}
	return n;
}

static int
address(unsigned af, const char *s, unsigned char *out)
{
	if (af == 6)
		return inet6_parse(s, out);
	for (int i = 0; i < 4; i++) {
		out[i] = (unsigned char)number(s, 10);
		while (*s && *s != '.')
			s++;
		if (*s)
			s++;
	}
	return 0;
}

static int
load_cases(const char *path)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	int n = read(fd, text, sizeof text - 1);
	close(fd);
	if (n < 0)
		return -1;
	text[n] = 0;
	char *line = text;
	while (*line && ncases < MAX_CASES) {
		char *end = line;
		while (*end && *end != '\n')
			end++;
		int last = *end == 0;
		*end = 0;
		char *p = line, *w[12];
		int k = 0;
		while (k < 12 && *(w[k] = next_word(&p)))
			k++;
		if (k >= 11) {
			struct esp_case *c = &cases[ncases++];
			memset(c, 0, sizeof *c);
			c->port = number(w[0], 10);
			c->af = number(w[1], 10);
			c->mode = strcmp(w[2], "tu") == 0 ? 2 : 1;
			c->spi_in = number(w[3], 16);
			c->spi_out = number(w[4], 16);
			c->proto = strcmp(w[5], "ah") == 0 ? 51 : 50;
			c->enc = number(w[5], 10);
			c->enc_len = hexbytes(w[6], c->enc_key, sizeof c->enc_key);
			c->auth = number(w[7], 10);
			c->auth_len = hexbytes(w[8], c->auth_key, sizeof c->auth_key);
			address(c->af, w[9], c->ours);
			address(c->af, w[10], c->peer);
			address(c->af, w[k - 1], c->outer);
			char digits[12];
			int nd = 0;
			for (unsigned v = c->port; nd == 0 || v != 0; v /= 10)
				digits[nd++] = (char)('0' + v % 10);
			c->name[0] = 'c';
			for (int j = 0; j < nd; j++)
				c->name[1 + j] = digits[nd - 1 - j];
			c->sock = -1;
		}
		if (last)
			break;
		line = end + 1;
	}
	return ncases;
}

/* A socket address blob of the case's family. */
static int
sockaddr_blob(const struct esp_case *c, const unsigned char *a, unsigned char *out)
{
	memset(out, 0, 28);
	if (c->af == 4) {
		out[0] = 16, out[1] = AF_INET;
		memcpy(out + 4, a, 4);
		return 16;
	}
	out[0] = 28, out[1] = AF_INET6;
	memcpy(out + 8, a, 16);
	return 28;
}

static int
add_sa(int s, const struct esp_case *c, int inbound)
{
	memset(msg, 0, sizeof msg);
	msg[4] = 89;
	msg[5] = 41;
	msg[6] = 1;			/* add */
	put16(msg, 20, 88);
	msg[44] = c->af == 4 ? AF_INET : AF_INET6;
	put16(msg, 48, 1);		/* manual */
	put16(msg, 50, c->mode);
	put16(msg, 52, inbound ? 1 : 2);
	put32(msg, 56, inbound ? c->spi_in : c->spi_out);
	put32(msg, 64, 8);		/* a window of 64 packets */
	msg[68] = (unsigned char)c->proto;
	int at = 88, nlen = (int)strlen(c->name) + 1;
	msg[69] = (unsigned char)nlen;
	item(msg, &at, c->name, nlen);
	unsigned char blk[68];
	if (c->auth_len) {
		put16(blk, 0, c->auth);
		put16(blk, 2, (unsigned)c->auth_len * 8);
		memcpy(blk + 4, c->auth_key, c->auth_len);
		put16(msg, 70, 4 + c->auth_len);
		item(msg, &at, blk, 4 + c->auth_len);
	}
	if (c->enc_len) {
		unsigned char iv[12] = {8, 0, 0, 0};
		put16(msg, 72, 12);
		item(msg, &at, iv, 12);
		put16(blk, 0, c->enc);
		put16(blk, 2, (unsigned)c->enc_len * 8);
		memcpy(blk + 4, c->enc_key, c->enc_len);
		put16(msg, 74, 4 + c->enc_len);
		item(msg, &at, blk, 4 + c->enc_len);
	}
	unsigned char a[28];
	int alen = sockaddr_blob(c, inbound ? c->outer : c->ours, a);
	msg[76] = (unsigned char)alen;
	item(msg, &at, a, alen);
	sockaddr_blob(c, inbound ? c->ours : c->outer, a);
	msg[77] = (unsigned char)alen;
	item(msg, &at, a, alen);
	put32(msg, 8, (unsigned)at);
	return write(s, msg, at) == at ? 0 : errno;
}

/* A UDP socket of the case's family whose traffic with the peer goes
 * through the case's SAs, bound to our address of the case and the given
 * port (0: any), so that no source is looked for by route. */
static int
case_socket(struct esp_case *c, unsigned port)
{
	int s = socket(c->af == 4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
	if (s < 0)
		return -1;
	unsigned char rec[60];
	memset(rec, 0, sizeof rec);
	put16(rec, 0, 1);			/* add */
	put16(rec, 2, 0x04 | 0x08);		/* keyed on the peer; the name checked */
	memcpy(rec + 12, c->peer, c->af == 4 ? 4 : 16);
	memcpy(rec + 28, c->name, strlen(c->name));
	if (setsockopt(s, SOL_SOCKET, SAINFO_OPT, rec, sizeof rec) != 0) {
		printf("uesp: bind %s error %d\n", c->name, errno);
		close(s);
		return -1;
	}
	struct sockaddr_in6 a6;
	memset(&a6, 0, sizeof a6);
	a6.sin6_len = sizeof a6;
	a6.sin6_family = AF_INET6;
	a6.sin6_port = htons((unsigned short)port);
	memcpy(a6.sin6_addr, c->ours, 16);
	struct sockaddr_in a4 = sin_make(0, (unsigned short)port);
	memcpy(&a4.sin_addr, c->ours, 4);
	if ((c->af == 4 ? bind(s, &a4, sizeof a4) : bind(s, &a6, sizeof a6)) != 0) {
		printf("uesp: bind %u error %d\n", port, errno);
		close(s);
		return -1;
	}
	return s;
}

static int
peer_addr(const struct esp_case *c, void *out)
{
	if (c->af == 4) {
		struct sockaddr_in a = sin_make(0, (unsigned short)c->port);
		memcpy(&a.sin_addr, c->peer, 4);
		memcpy(out, &a, sizeof a);
		return sizeof a;
	}
	struct sockaddr_in6 a;
	memset(&a, 0, sizeof a);
	a.sin6_len = sizeof a;
	a.sin6_family = AF_INET6;
	a.sin6_port = htons((unsigned short)c->port);
	memcpy(a.sin6_addr, c->peer, 16);
	memcpy(out, &a, sizeof a);
	return sizeof a;
}

static void
do_send(int n)
{
	for (int i = 0; i < ncases; i++) {
		struct esp_case *c = &cases[i];
		int s = case_socket(c, 0), got = 0;
		struct timeval_u tv = {3, 0};
		(void)setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
		unsigned char to[28];
		int tolen = peer_addr(c, to);
		for (int k = 0; s >= 0 && k < n; k++) {
			for (int j = 0; j < PAYLOAD; j++)
				dgram[j] = (unsigned char)(c->port + k + j);
			if (sendto(s, dgram, PAYLOAD, 0, to, (socklen_t)tolen) != PAYLOAD)
				continue;
			unsigned char back[2048];
			int r = (int)recvfrom(s, back, sizeof back, 0, 0, 0);
			if (r == PAYLOAD && memcmp(back, dgram, PAYLOAD) == 0)
				got++;
		}
		if (s >= 0)
			close(s);
		printf("uesp: send %u got %d\n", c->port, got);
	}
}

static long
seconds(void)
{
	struct timeval_u t;
	gettimeofday(&t, 0);
	return t.tv_sec;
}

static void
do_echo(int n, int idle)
{
	for (int i = 0; i < ncases; i++)
		cases[i].sock = case_socket(&cases[i], cases[i].port);
	printf("uesp: echo ready\n");
	long last = seconds();
	for (;;) {
		int busy = 0, done = 1;
		for (int i = 0; i < ncases; i++) {
			struct esp_case *c = &cases[i];
			if (c->sock < 0)
				continue;
			if (c->got < n)
				done = 0;
			unsigned char from[32];
			socklen_t flen = sizeof from;
			int r = (int)recvfrom(c->sock, dgram, sizeof dgram, MSG_DONTWAIT, from, &flen);
			if (r <= 0)
				continue;
			busy = 1;
			c->got++;
			(void)sendto(c->sock, dgram, (size_t)r, 0, from, flen);
		}
		if (done)
			break;
		if (busy) {
			last = seconds();
		} else {
			if (seconds() - last > idle)
				break;
			struct timespec ts = {0, 5000000};
			syscall_raw(SYS_nanosleep, &ts, 0);
		}
	}
	for (int i = 0; i < ncases; i++) {
		printf("uesp: echo %u got %d\n", cases[i].port, cases[i].got);
		if (cases[i].sock >= 0)
			close(cases[i].sock);
	}
}

static void
do_stats(void)
{
	static const char *const names[2] = {"net.inet.ipsec.stats", "net.inet6.ipsec6.stats"};
	/* Offsets in the record of 64-bit counters (the kernel's ipsecstat). */
	static const struct {
		const char *name;
		int at;
	} fields[] = {{"in_ok", 0}, {"in_no_sa", 2}, {"in_invalid", 3}, {"in_bad_spi", 5},
	    {"in_ah_replay", 6}, {"in_esp_replay", 7}, {"in_ah_auth_ok", 8},
	    {"in_ah_auth_fail", 9}, {"in_esp_auth_ok", 10}, {"in_esp_auth_fail", 11},
	    {"out_ok", 780}, {"out_no_sa", 782}, {"out_invalid", 783}};
	static unsigned st[1556 * 2];
	for (int f = 0; f < 2; f++) {
		size_t len = sizeof st;
		int e = sysctlbyname(names[f], st, &len, 0, 0);
		printf("uesp: stats %d", f == 0 ? 4 : 6);
		for (unsigned i = 0; e == 0 && i < sizeof fields / sizeof fields[0]; i++)
			printf(" %s=%u", fields[i].name, st[2 * fields[i].at]);
		printf(e == 0 ? "\n" : " error\n");
	}
	/* udpstat: 12 counters of 32 bits, in 0, full sockets at 7. */
	unsigned udp[12] = {0};
	int drops = 0, drops6 = 0;
	size_t len = sizeof udp, dlen = sizeof drops, dlen6 = sizeof drops6;
	int e = sysctlbyname("net.inet.udp.stats", udp, &len, 0, 0);
	e |= sysctlbyname("net.inet.ip.net_Q_drops", &drops, &dlen, 0, 0);
	e |= sysctlbyname("net.inet6.ip6.options_Q_drops", &drops6, &dlen6, 0, 0);
	printf("uesp: stats path udp_in=%u udp_fullsock=%u ip_inq_drops=%d ip6_optq_drops=%d%s\n",
	    udp[0], udp[7], drops, drops6, e == 0 ? "" : " error");
}

/* PF_KEY (family 27): the 24-byte base header, the 144-byte SA
 * extension and 8-byte policy requests of our kernel. */
enum { PFK_ADD = 3, PFK_SPDADD = 14, PFK_SATYPE_AH = 2, PFK_SATYPE_ESP = 3 };
enum { PFK_EXT_SA = 1, PFK_EXT_SRC = 5, PFK_EXT_DST = 6, PFK_EXT_AUTH = 8, PFK_EXT_ENC = 9,
	PFK_EXT_POLICY = 18 };
static int pfk_len;
static unsigned pfk_seq;

static unsigned char *
pfk_ext(unsigned type, int body)
{
	int n = (4 + body + 7) & ~7;
	unsigned char *e = msg + pfk_len;
	memset(e, 0, (size_t)n);
	put16(e, 0, (unsigned)n / 8);
	put16(e, 2, type);
	pfk_len += n;
	return e;
}

static void
pfk_begin(unsigned type, unsigned satype)
{
	memset(msg, 0, 24);
	msg[0] = 2;
	msg[1] = (unsigned char)type;
	msg[3] = (unsigned char)satype;
	put32(msg, 8, ++pfk_seq);
	put32(msg, 12, (unsigned)getpid());
	put32(msg, 16, 1);	/* keytype: SA and policy messages */
	pfk_len = 24;
}

/* An address extension of a whole host, for ICMP of the family or any
 * upper protocol (255). */
static void
pfk_address(const struct esp_case *c, unsigned type, const unsigned char *a, unsigned proto)
{
	unsigned char sa[28];
	int n = sockaddr_blob(c, a, sa);
	unsigned char *e = pfk_ext(type, 4 + n);
	e[4] = (unsigned char)proto;
	e[5] = (unsigned char)(c->af == 4 ? 32 : 128);
	memcpy(e + 8, sa, (size_t)n);
}

static void
pfk_key(unsigned type, const unsigned char *k, int len)
{
	unsigned char *e = pfk_ext(type, 4 + len);
	put16(e, 4, (unsigned)len * 8);
	memcpy(e + 8, k, (size_t)len);
}

/* Writes the message and reads replies until ours comes: its error, or
 * the write's, or -1 when none came. */
static int
pfk_send(int s)
{
	put16(msg, 4, (unsigned)pfk_len / 8);
	if (write(s, msg, pfk_len) != pfk_len)
		return errno;
	for (;;) {
		static unsigned char r[2048];
		int n = read(s, r, sizeof r);
		if (n < 24)
			return -1;
		unsigned seq;
		memcpy(&seq, r + 8, 4);
		if (seq == pfk_seq && r[1] == msg[1])
			return r[2];
	}
}

static int
pfk_sa(int s, const struct esp_case *c, int inbound)
{
	pfk_begin(PFK_ADD, c->proto == 51 ? PFK_SATYPE_AH : PFK_SATYPE_ESP);
	unsigned char *e = pfk_ext(PFK_EXT_SA, 140);
	unsigned spi = inbound ? c->spi_in : c->spi_out;
	e[4] = (unsigned char)(spi >> 24), e[5] = (unsigned char)(spi >> 16);
	e[6] = (unsigned char)(spi >> 8), e[7] = (unsigned char)spi;
	e[8] = 8;		/* a window of 64 packets */
	e[10] = (unsigned char)c->auth;
	e[11] = (unsigned char)(c->proto == 51 ? 0 : c->enc);
	pfk_address(c, PFK_EXT_SRC, inbound ? c->outer : c->ours, 255);
	pfk_address(c, PFK_EXT_DST, inbound ? c->ours : c->outer, 255);
	if (c->auth_len)
		pfk_key(PFK_EXT_AUTH, c->auth_key, c->auth_len);
	if (c->enc_len)
		pfk_key(PFK_EXT_ENC, c->enc_key, c->enc_len);
	return pfk_send(s);
}

/* The policy requiring the case's SA for ICMP from src to dst. */
static int
pfk_policy(int s, const struct esp_case *c, int inbound)
{
	pfk_begin(PFK_SPDADD, 0);
	const unsigned proto = c->af == 4 ? 1 : 58;
	pfk_address(c, PFK_EXT_SRC, inbound ? c->peer : c->ours, proto);
	pfk_address(c, PFK_EXT_DST, inbound ? c->ours : c->peer, proto);
	unsigned char ends[2][28];
	int n = c->mode == 2 ? sockaddr_blob(c, inbound ? c->outer : c->ours, ends[0]) : 0;
	if (n)
		sockaddr_blob(c, inbound ? c->ours : c->outer, ends[1]);
	const int rlen = (8 + 2 * n + 7) & ~7;
	unsigned char *e = pfk_ext(PFK_EXT_POLICY, 12 + rlen);
	put16(e, 4, 2);				/* ipsec */
	e[6] = (unsigned char)(inbound ? 1 : 2);
	unsigned char *r = e + 16;
	put16(r, 0, (unsigned)rlen);
	put16(r, 2, c->proto);
	r[4] = (unsigned char)c->mode;
	r[5] = 2;				/* require */
	memcpy(r + 8, ends[0], (size_t)n);
	memcpy(r + 8 + n, ends[1], (size_t)n);
	return pfk_send(s);
}

static int
pfk_load(void)
{
	int s = socket(27, 3, 2), bad = 0;
	struct timeval_u tv = {5, 0};
	(void)setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	for (int i = 0; i < ncases; i++) {
		const struct esp_case *c = &cases[i];
		int e[4] = {pfk_sa(s, c, 1), pfk_sa(s, c, 0), pfk_policy(s, c, 1),
		    pfk_policy(s, c, 0)};
		printf("uesp: policy %s %d %d %d %d\n", c->name, e[0], e[1], e[2], e[3]);
		bad |= e[0] | e[1] | e[2] | e[3];
	}
	close(s);
	return bad ? 1 : 0;
}

static int
discard_route(const char *text)
{
	struct rtsc_route r;
	memset(&r, 0, sizeof r);
	r.af = AF_INET;
	r.rt_type = 1;
	r.nh_type = 0;		/* discard */
	r.plen = 32;
	address(4, text, r.prefix);
	static unsigned char req[512];
	int s = socket(RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	int n = rtsc_route_request(RTSC_IDR, 1, 1, &r, req, sizeof req);
	int e = rtsc_request(s, req, n);
	printf("uesp: discard %s error %d\n", text, e);
	close(s);
	return e;
}

int
main(int argc, char **argv)
{
	if (argc >= 2 && strcmp(argv[1], "stats") == 0) {
		do_stats();
		return 0;
	}
	if (argc >= 3 && strcmp(argv[1], "discard") == 0)
		return discard_route(argv[2]) == 0 ? 0 : 1;
	if (argc < 3 || load_cases(argv[2]) <= 0) {
		printf("uesp: no cases\n");
		return 2;
	}
	if (strcmp(argv[1], "load") == 0) {
		int s = socket(RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0), bad = 0;
		for (int i = 0; i < ncases; i++) {
			int in = add_sa(s, &cases[i], 1), out = add_sa(s, &cases[i], 0);
			printf("uesp: sa %s in %d out %d\n", cases[i].name, in, out);
			bad |= in | out;
		}
		printf("uesp: loaded %d\n", ncases);
		return bad ? 1 : 0;
	}
	if (strcmp(argv[1], "policy") == 0)
		return pfk_load();
	if (strcmp(argv[1], "send") == 0 && argc >= 4) {
		do_send((int)number(argv[3], 10));
		return 0;
	}
	if (strcmp(argv[1], "echo") == 0 && argc >= 5) {
		do_echo((int)number(argv[3], 10), (int)number(argv[4], 10));
		return 0;
	}
	printf("uesp: usage\n");
	return 2;
}
