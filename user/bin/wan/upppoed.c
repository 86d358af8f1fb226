/*
 * The access-concentrator side of PPPoE for the test bench: our PPP
 * daemon (upppd, same arguments and loader variables) on the pp0 units of
 * the port words, and beside it a discovery server (RFC 2516) on the raw
 * interface socket of protocol 1 that hands one host its session. The
 * loader variable upppoed.ac ("OURMAC,PEERMAC,SESSION", the session in
 * decimal) names the carrier's own address, the host and the session
 * that the port word's pp0 unit was made for. The one service it has is
 * the unnamed one (an empty Service-Name, which asks for any service): a
 * PADI that asks for it is offered our AC-Name, the empty Service-Name, a
 * cookie and the host's Host-Uniq and Relay-Session-Id; a PADI naming
 * another service gets no PADO (RFC 2516 5.2). A PADR to us with that
 * cookie is given the session (any other host a Generic-Error and session
 * 0; a service we do not have a Service-Name-Error and session 0). A
 * frame that is no well-formed discovery frame is counted and dropped.
 * The PPP the session carries ending (the host's LCP Terminate-Request on
 * the unit, seen on a raw socket of protocol 4 beside the daemon's) ends
 * the session with a PADT; the host's PADT of the live session ends it
 * too, without one of ours. Lines:
 *   upppoed: ready
 *   upppoed: PADO to MAC error E
 *   upppoed: no service "NAME" for MAC
 *   upppoed: PADS to MAC session 0xS error E
 *   upppoed: PADT from MAC session 0xS ended
 *   upppoed: PADT to MAC session 0xS error E
 *   upppoed: dropped N CODE
 */
#include "ulib.h"
#include "unet.h"
#include "rtsock_client.h"
#include "rtsc_port.h"
#include "upppoe_disc.h"
#include "uping_icmp.h"

#define SYS_recvmsg 27
#define SYS_sendmsg 28
#define SYS_socket 97
#define SYS_kenv 390
#define KENV_GET 0
#define AF_RAWIF 41
#define SOCK_RAW 3
#define RAWIF_PPPOE 1
#define RAWIF_PPP 4
#define PPP_LCP 0xc021
#define LCP_TERM_REQ 5
#define FRAME_MAX 1514

/* upppd's own main, built under this name (programs.cmake). */
int upppd_main(int argc, char **argv);

static const unsigned char AC_NAME[] = "upppoed";
static unsigned char ours[6], peer[6];
static unsigned int session;
static unsigned char secret[2];
static int dropped;
/* The session given: the carrying unit it was given on (0: none yet). */
static unsigned int carrier;
/* The session's PPP unit, from the first port word ("...:DEV,UNIT,..."). */
static char unit_dev[32];
static unsigned int unit_no;

static void
mac_text(char *out, const unsigned char *m)
{
	static const char hex[] = "0123456789abcdef";
	for (int i = 0; i < 6; i++) {
		out[3 * i] = hex[m[i] >> 4];
		out[3 * i + 1] = hex[m[i] & 15];
		out[3 * i + 2] = i < 5 ? ':' : 0;
	}
}

/* "xx:xx:xx:xx:xx:xx" at S into M: the text after it, or 0. */
static const char *
mac_parse(const char *s, unsigned char *m)
{
	for (int i = 0; i < 6; i++) {
		int hi = ulib_hexdigit(s[0]), lo = hi < 0 ? -1 : ulib_hexdigit(s[1]);
		if (lo < 0 || (i < 5 && s[2] != ':'))
			return 0;
		m[i] = (unsigned char)(hi << 4 | lo);
		s += i < 5 ? 3 : 2;
	}
	return s;
}

static int
config(void)
{
	char v[64];
	memset(v, 0, sizeof v);
	if (syscall_raw(SYS_kenv, KENV_GET, "upppoed.ac", v, (int)sizeof v - 1) < 0)
		return -1;
	const char *p = mac_parse(v, ours);
	if (p == 0 || *p++ != ',' || (p = mac_parse(p, peer)) == 0 || *p++ != ',')
		return -1;
	session = leading_decimal(p);
	return session > 0 && session < 0xffff ? 0 : -1;
}

/* The cookie a host must bring back in its PADR: its address and two
 * bytes this run picked. */
static void
cookie_for(const unsigned char *host, unsigned char *c)
{
	memcpy(c, host, 6);
	c[6] = secret[0];
	c[7] = secret[1];
}

static int
send_frame(int s, const unsigned char *f, int len, unsigned int ifl)
{
	unsigned char c[20];
	struct cmsghdr h = {20, 0, 20};
	unsigned int zero = 0;
	memcpy(c, &h, sizeof h);
	memcpy(c + 12, &ifl, 4);
	memcpy(c + 16, &zero, 4);
	struct iovec iov = {(void *)f, (size_t)len};
	struct msghdr m = {0, 0, &iov, 1, c, sizeof c, 0};
	return syscall_raw(SYS_sendmsg, s, &m, 0) == len ? 0 : errno;
}

/* The tags every reply echoes: the Service-Name asked for, Host-Uniq,
 * Relay-Session-Id. */
static int
echo_tags(unsigned char *out, int len, const struct pppoe_disc *d)
{
	len = pppoe_disc_tag(out, FRAME_MAX, len, PPPOE_TAG_SERVICE, d->service.val,
	    d->service.len);
	if (d->host_uniq.len >= 0)
		len = pppoe_disc_tag(out, FRAME_MAX, len, PPPOE_TAG_HOST_UNIQ, d->host_uniq.val,
		    d->host_uniq.len);
	if (d->relay.len >= 0)
		len = pppoe_disc_tag(out, FRAME_MAX, len, PPPOE_TAG_RELAY, d->relay.val, d->relay.len);
	return len;
}

static void
drop(unsigned int code)
{
	dropped++;
	printf("upppoed: dropped %d 0x%x\n", dropped, code);
}

static void
answer(int s, const unsigned char *f, int n, unsigned int ifl)
{
	static unsigned char out[FRAME_MAX];
	struct pppoe_disc d;
	char who[18];
	if (pppoe_disc_parse(f, n, &d) != 0) {
		drop(n > 15 ? f[15] : 0);
		return;
	}
	mac_text(who, d.src);
	unsigned char cookie[8];
	cookie_for(d.src, cookie);
	if (d.code == PPPOE_PADI && d.session == 0 && d.service.len > 0) {
		printf("upppoed: no service \"%.*s\" for %s\n", d.service.len > 64 ? 64 : d.service.len,
		    (const char *)d.service.val, who);
	} else if (d.code == PPPOE_PADI && d.session == 0 && d.service.len == 0) {
		int len = pppoe_disc_start(out, FRAME_MAX, d.src, ours, PPPOE_PADO, 0);
		len = pppoe_disc_tag(out, FRAME_MAX, len, PPPOE_TAG_AC_NAME, AC_NAME,
		    (int)sizeof AC_NAME - 1);
		len = pppoe_disc_tag(out, FRAME_MAX, len, PPPOE_TAG_COOKIE, cookie, sizeof cookie);
		len = echo_tags(out, len, &d);
		printf("upppoed: PADO to %s error %d\n", who, len < 0 ? -1 : send_frame(s, out, len, ifl));
	} else if (d.code == PPPOE_PADR && d.session == 0 && d.service.len >= 0 &&
	    memcmp(d.dst, ours, 6) == 0 && d.cookie.len == (int)sizeof cookie &&
	    memcmp(d.cookie.val, cookie, sizeof cookie) == 0) {
		const int served = d.service.len == 0;
		const int given = served && memcmp(d.src, peer, 6) == 0;
		int len = pppoe_disc_start(out, FRAME_MAX, d.src, ours, PPPOE_PADS,
		    given ? session : 0);
		len = echo_tags(out, len, &d);
		if (!served) {
			static const unsigned char why[] = "no such service";
			len = pppoe_disc_tag(out, FRAME_MAX, len, PPPOE_TAG_SERVICE_ERROR, why,
			    (int)sizeof why - 1);
		} else if (!given) {
			static const unsigned char why[] = "no session for this host";
			len = pppoe_disc_tag(out, FRAME_MAX, len, PPPOE_TAG_GENERIC_ERROR, why,
			    (int)sizeof why - 1);
		}
		const int e = len < 0 ? -1 : send_frame(s, out, len, ifl);
		if (given && e == 0)
			carrier = ifl;
		printf("upppoed: PADS to %s session 0x%04x error %d\n", who, given ? session : 0, e);
	} else if (d.code == PPPOE_PADT && d.session == session && memcmp(d.src, peer, 6) == 0) {
		/* The host ended the session: it is given again only through a
		 * new discovery, and its PPP ending sends no PADT of ours. A
		 * PADT of a session that is not live changes nothing. */
		if (carrier != 0 && memcmp(d.dst, ours, 6) == 0) {
			carrier = 0;
			printf("upppoed: PADT from %s session 0x%04x ended\n", who, d.session);
		}
	} else if (d.code != PPPOE_PADO && d.code != PPPOE_PADS) {
		drop(d.code);
	}
}

/* One packet of socket S into F (ROOM bytes) without waiting: its length
 * (-1 for none) and the interface its control message names (0: none). */
static int
take(int s, unsigned char *f, int room, unsigned int *ifl)
{
	unsigned char cbuf[64];
	struct iovec iov = {f, (size_t)room};
	struct msghdr m = {0, 0, &iov, 1, cbuf, sizeof cbuf, 0};
	*ifl = 0;
	int n = syscall_raw(SYS_recvmsg, s, &m, MSG_DONTWAIT);
	if (n >= 0 && m.msg_controllen >= 20) {
		struct cmsghdr h;
		memcpy(&h, cbuf, sizeof h);
		if (h.cmsg_len == 20 && h.cmsg_level == 0 && h.cmsg_type == 20)
			memcpy(ifl, cbuf + 12, 4);
	}
	return n;
}

/* The session's unit index, asked of the routing socket (0: none). */
static unsigned int
session_unit(void)
{
	static unsigned int index, seq = 0x5e00;
	if (index == 0) {
		int rs = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
		if (rs >= 0) {
			if (rtsc_ifl_index(rs, unit_dev, unit_no, seq++, &index) != 0)
				index = 0;
			close(rs);
		}
	}
	return index;
}

/* A PPP control packet on unit IFL: the host's LCP Terminate-Request on
 * the session's unit ends the session. */
static void
ppp_seen(int s, const unsigned char *p, int n, unsigned int ifl)
{
	if (carrier == 0 || n < 6 || ((unsigned int)p[0] << 8 | p[1]) != PPP_LCP ||
	    p[2] != LCP_TERM_REQ || ifl == 0 || ifl != session_unit())
		return;
	static unsigned char out[FRAME_MAX];
	char who[18];
	mac_text(who, peer);
	const int len = pppoe_disc_start(out, FRAME_MAX, peer, ours, PPPOE_PADT, session);
	printf("upppoed: PADT to %s session 0x%04x error %d\n", who, session,
	    len < 0 ? -1 : send_frame(s, out, len, carrier));
	carrier = 0;
}

static void
serve(int s, int ppp)
{
	static unsigned char f[FRAME_MAX + 64];
	for (;;) {
		unsigned int ifl;
		int n;
		(void)uping_readable(s, 100);
		while ((n = take(s, f, (int)sizeof f, &ifl)) >= 0) {
			if (ifl != 0 && n <= FRAME_MAX)
				answer(s, f, n, ifl);
			else
				drop(0);
		}
		while (ppp >= 0 && (n = take(ppp, f, (int)sizeof f, &ifl)) >= 0)
			ppp_seen(s, f, n, ifl);
	}
}

/* The device and unit of a port word "wan:PT:ENC:LL:FLAGS:DEV,UNIT,...". */
static void
note_unit(const char *w)
{
	for (int colons = 0; *w != 0 && colons < 5; w++)
		colons += *w == ':';
	size_t n = 0;
	while (w[n] != 0 && w[n] != ',' && n + 1 < sizeof unit_dev) {
		unit_dev[n] = w[n];
		n++;
	}
	unit_dev[n] = 0;
	unit_no = w[n] == ',' ? leading_decimal(w + n + 1) : 0;
}

int
main(int argc, char **argv)
{
	if (config() != 0) {
		printf("upppoed: upppoed.ac is not OURMAC,PEERMAC,SESSION\n");
		return 2;
	}
	int s = syscall_raw(SYS_socket, AF_RAWIF, SOCK_RAW, RAWIF_PPPOE);
	if (s < 0) {
		printf("upppoed: socket errno %d\n", errno);
		return 1;
	}
	const long now = uping_now_ms();
	secret[0] = (unsigned char)now;
	secret[1] = (unsigned char)(now >> 8);
	if (argc > 1)
		note_unit(argv[1]);
	const int ppp = syscall_raw(SYS_socket, AF_RAWIF, SOCK_RAW, RAWIF_PPP);
	if (fork() == 0) {
		printf("upppoed: ready\n");
		serve(s, ppp);
	}
	close(s);
	if (ppp >= 0)
		close(ppp);
	return upppd_main(argc, argv);
}
