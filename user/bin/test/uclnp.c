/* ISO routes and CLNP echo from a test program (uclnp.h). */
#include "uclnp.h"

#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"
#include "unet.h"

#define SYS_select 93

/* The raw CLNP socket's control messages: level 31, route table (3) on
 * send, receiving interface (9) on receipt. */
#define CLNP_LEVEL 31

struct uclnp_tv {
	long sec, usec;
};

static void
pause_ms(int ms)
{
	struct uclnp_tv t = {ms / 1000, (ms % 1000) * 1000};
	syscall_raw(SYS_select, 0, 0, 0, 0, &t);
}

int
uclnp_parse_hex(const char *s, unsigned char *out, int max, char sep)
{
	int n = 0;
	while (*s) {
		int hi = ulib_hexdigit(s[0]), lo = hi < 0 ? -1 : ulib_hexdigit(s[1]);
		if (lo < 0 || n == max)
			return -1;
		out[n++] = (unsigned char)(hi << 4 | lo);
		s += 2;
		if (sep && *s == sep)
			s++;
	}
	return n;
}

static void
put_hex(const unsigned char *b, int n, char *out)
{
	static const char digits[] = "0123456789abcdef";
	for (int i = 0; i < n; i++) {
		out[2 * i] = digits[b[i] >> 4];
		out[2 * i + 1] = digits[b[i] & 0xf];
	}
	out[2 * n] = 0;
}

void
uclnp_echo(const char *who, const char *hex, int want_er)
{
	unsigned char sa[32];
	memset(sa, 0, sizeof sa);
	int n = uclnp_parse_hex(hex, sa + 6, 20, 0);
	if (n < 8) {
		printf("%s: refused \"clnp %s\"\n", who, hex);
		return;
	}
	sa[0] = 32;
	sa[1] = 7;
	sa[5] = (unsigned char)n;
	int s = socket(7, SOCK_RAW, 255);
	if (s < 0) {
		printf("%s: clnp sent error %d\n", who, errno);
		return;
	}
	unsigned short flags = (unsigned short)(0x200 | (want_er ? 0x1000 : 0));
	int on = 1;
	(void)setsockopt(s, 0, 1, &flags, sizeof flags);
	(void)setsockopt(s, 0, 9, &on, sizeof on);
	/* The text names the program, so a peer can tell whose it was. */
	char payload[40];
	int plen = 0;
	for (const char *w = who; *w && plen < 30; w++)
		payload[plen++] = *w;
	memcpy(payload + plen, " clnp", 5);
	plen += 5;
	struct iovec iov = {payload, (size_t)plen};
	unsigned char cbuf[CMSG_SPACE(sizeof(int))];
	memset(cbuf, 0, sizeof cbuf);
	struct cmsghdr *c = (struct cmsghdr *)cbuf;
	c->cmsg_len = CMSG_LEN(sizeof(int));
	c->cmsg_level = CLNP_LEVEL;
	c->cmsg_type = 3;
	struct msghdr mh;
	memset(&mh, 0, sizeof mh);
	mh.msg_name = sa;
	mh.msg_namelen = sizeof sa;
	mh.msg_iov = &iov;
	mh.msg_iovlen = 1;
	mh.msg_control = cbuf;
	mh.msg_controllen = sizeof cbuf;
	int w = (int)sendmsg(s, &mh, 0);
	printf("%s: clnp sent error %d\n", who, w < 0 ? errno : 0);
	for (int i = 0; w >= 0 && i < 100; i++) {
		static unsigned char buf[2048], ctl[64], from[32];
		struct iovec riov = {buf, sizeof buf};
		struct msghdr rm;
		memset(&rm, 0, sizeof rm);
		rm.msg_name = from;
		rm.msg_namelen = sizeof from;
		rm.msg_iov = &riov;
		rm.msg_iovlen = 1;
		rm.msg_control = ctl;
		rm.msg_controllen = sizeof ctl;
		int got = (int)recvmsg(s, &rm, MSG_DONTWAIT);
		if (got <= 0) {
			pause_ms(100);
			continue;
		}
		unsigned int unit = 0;
		struct cmsghdr *rc = (struct cmsghdr *)ctl;
		if (rm.msg_controllen >= 20 && rc->cmsg_level == CLNP_LEVEL && rc->cmsg_type == 9)
			memcpy(&unit, (unsigned char *)rc + 12 + 4, 4);
		char text[48];
		int alen = from[5] <= 20 ? from[5] : 20;
		put_hex(from + 6, alen, text);
		printf("%s: clnp got type %d from %s unit %u bytes %d\n", who,
		    got > 4 ? buf[4] & 0x1f : -1, text, unit, got);
		close(s);
		return;
	}
	printf("%s: clnp timeout\n", who);
	close(s);
}

int
uclnp_route(int rts, unsigned int *seq, const char *hex, const char *mac, char *dev)
{
	static unsigned char route_msg[1024];
	struct rtsc_route r;
	memset(&r, 0, sizeof r);
	int n = uclnp_parse_hex(hex, r.prefix, 16, 0);
	/* The link address of an output: length 18, family 13, the unit's
	 * index, type 6 (Ethernet), no name, a 6-byte address. */
	unsigned char sdl[18] = {18, 13, 0, 0, 0, 0, 0, 0, 6, 0, 6, 0};
	const int p2p = strcmp(mac, "-") == 0;
	if (n <= 0 || (!p2p && uclnp_parse_hex(mac, sdl + 12, 6, ':') != 6) || !*dev)
		return -2;
	unsigned int unit = 0;
	char *dot = dev;
	while (*dot && *dot != '.')
		dot++;
	if (*dot != '.')
		dot = 0;
	if (dot != 0) {
		*dot = 0;
		for (const char *d = dot + 1; *d; d++) {
			if (*d < '0' || *d > '9')
				return -2;
			unit = unit * 10 + (unsigned int)(*d - '0');
		}
	}
	unsigned int index = 0;
	int e = rtsc_ifl_index(rts, dev, unit, (*seq)++, &index);
	if (dot != 0)
		*dot = '.';
	if (e != 0)
		return e;
	memcpy(sdl + 4, &index, 4);
	r.af = 7;
	r.rt_type = 1;
	r.nh_type = 2;
	r.plen = (unsigned short)(8 * n);
	r.nh_ifl = index;
	if (!p2p) {
		r.gateway = sdl;
		r.gateway_len = sizeof sdl;
	}
	int len = rtsc_route_request(RTSC_IDR, 1, (*seq)++, &r, route_msg, sizeof route_msg);
	if (len < 0)
		return -1;
	errno = 0;
	int w = write(rts, route_msg, (size_t)len);
	return w == len ? 0 : errno ? errno : -1;
}
