/*
 * IPv6 sockets as test programs use them, for the test bench. One mode per
 * run:
 *   sink PORT N SECS        binds [::]:PORT and reads datagrams until N
 *                           bytes came or SECS seconds passed without one:
 *                           "usock6: sink PORT from ADDR bytes B datagrams D crc C"
 *   source ADDR PORT N      sends N bytes of a pattern in 1200-byte
 *                           datagrams, paced: "usock6: source PORT bytes B
 *                           crc C error E"
 *   ping ADDR N             N echo requests of 56 bytes through a raw
 *                           ICMPv6 socket whose filter passes only echo
 *                           replies: "usock6: ping sent S got G
 *                           other O" (O: replies not ours)
 *   accept PORT SECS [C]    a TCP socket bound to [::]:PORT accepts C
 *                           connections (default 1) in turn and reads each
 *                           to its end: "usock6: accept PORT from ADDR
 *                           family F len L bytes B crc C error E"
 *   tsend ADDR PORT N       a TCP connection to [ADDR]:PORT sends N bytes
 *                           of the pattern and closes: "usock6: tsend PORT
 *                           bytes B crc C error E"
 *   tconnect ADDR PORT      the error of a TCP connect: "usock6: tconnect
 *                           PORT error E"
 *   join GROUP SECS         joins GROUP on the table's own interface, keeps
 *                           it SECS seconds and leaves: "usock6: join GROUP
 *                           error E", then "usock6: left GROUP error E"
 *   gsource GROUP PORT N    binds [::]:PORT, takes one datagram there
 *                           ("usock6: gsource PORT ready" first), names the
 *                           unit it arrived on (its packet information) as
 *                           the socket's group interface and sends N bytes
 *                           of source's pattern to [GROUP]:PORT:
 *                           "usock6: gsource PORT ifindex I bytes B crc C
 *                           error E"
 * The checksum is zlib's CRC-32 in hex, as busybox crc32 prints it. ADDR
 * is the text form of an IPv6 address (groups of hex digits, one "::").
 */
#include "unet.h"

#define IPPROTO_IPV6 41
#define IPV6_V6ONLY 27
#define SYS_nanosleep 240
#define DGRAM 1200
#define EACCES 13
#define EINVAL 22
#define EADDRNOTAVAIL 49
#define EAFNOSUPPORT 47

struct timespec {
	long tv_sec;
	long tv_nsec;
};

static unsigned char buf[65536];
static unsigned crc_table[256];

static void
crc_init(void)
{
	for (unsigned i = 0; i < 256; i++) {
		unsigned c = i;
		for (int k = 0; k < 8; k++)
			c = c & 1 ? 0xedb88320u ^ c >> 1 : c >> 1;
		crc_table[i] = c;
	}
}

static unsigned
crc_add(unsigned crc, const unsigned char *p, unsigned n)
{
	unsigned c = ~crc;
	for (unsigned i = 0; i < n; i++)
		c = crc_table[(c ^ p[i]) & 255] ^ c >> 8;
	return ~c;
}

static void
print6(const unsigned char *a)
{
	for (int i = 0; i < 8; i++)
		printf("%s%x", i ? ":" : "", (unsigned)a[2 * i] << 8 | a[2 * i + 1]);
}

static struct sockaddr_in6
sin6_of(const unsigned char *addr, unsigned port)
{
	struct sockaddr_in6 s;
	memset(&s, 0, sizeof s);
	s.sin6_len = sizeof s;
	s.sin6_family = AF_INET6;
	s.sin6_port = htons((unsigned short)port);
	if (addr != 0)
		memcpy(s.sin6_addr, addr, 16);
	return s;
}

static int
udp6_socket(unsigned port, int timeout_s)
{
	int s = socket(AF_INET6, SOCK_DGRAM, 0);
	if (s < 0) {
		printf("usock6: socket error %d\n", errno);
		return -1;
	}
	int big = 512 * 1024;
	(void)setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
	if (timeout_s > 0) {
		struct timeval_u tv;
		memset(&tv, 0, sizeof tv);
		tv.tv_sec = timeout_s;
		(void)setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	}
	struct sockaddr_in6 me = sin6_of(0, port);
	if (bind(s, (struct sockaddr *)&me, sizeof me) != 0) {
		printf("usock6: bind %u error %d\n", port, errno);
		close(s);
		return -1;
	}
	return s;
}

static void
sink(unsigned port, unsigned n, unsigned secs)
{
	int s = udp6_socket(port, 1);
	if (s < 0)
		return;
	printf("usock6: sink %u ready\n", port);
	unsigned got = 0, dgrams = 0, crc = 0, idle = 0;
	struct sockaddr_in6 from;
	memset(&from, 0, sizeof from);
	while (got < n && idle < secs) {
		struct sockaddr_in6 f;
		socklen_t fl = sizeof f;
		int len = (int)recvfrom(s, buf, sizeof buf, 0, (struct sockaddr *)&f, &fl);
		if (len < 0) {
			idle++;
			continue;
		}
		idle = 0;
		from = f;
		got += (unsigned)len;
		dgrams++;
		crc = crc_add(crc, buf, (unsigned)len);
	}
	printf("usock6: sink %u from ", port);
	print6(from.sin6_addr);
	printf(" family %u len %u bytes %u datagrams %u crc %x\n", from.sin6_family, from.sin6_len,
	    got, dgrams, crc);
	close(s);
}

/* Sends n bytes of the pattern to to in datagrams, paced; the error of
 * the first send that fails, or 0. */
static int
send_pattern(int s, const struct sockaddr_in6 *to, unsigned n, unsigned *sentp, unsigned *crcp)
{
	unsigned sent = 0, crc = 0, k = 0;
	int error = 0;
	while (sent < n) {
		unsigned len = n - sent < DGRAM ? n - sent : DGRAM;
		for (unsigned i = 0; i < len; i++)
			buf[i] = (unsigned char)((sent + i) * 7 + (sent + i) / 251);
		if (sendto(s, buf, len, 0, (const struct sockaddr *)to, sizeof *to) != (ssize_t)len) {
			error = errno;
			break;
		}
		crc = crc_add(crc, buf, len);
		sent += len;
		/* A pause now and then, so the receiver's buffer keeps up. */
		if (++k % 16 == 0) {
			struct timespec ts = {0, 20000000};
			(void)syscall_raw(SYS_nanosleep, &ts, 0);
		}
	}
	*sentp = sent;
	*crcp = crc;
	return error;
}

static void
source(const unsigned char *addr, unsigned port, unsigned n)
{
	int s = udp6_socket(0, 0);
	if (s < 0)
		return;
	struct sockaddr_in6 to = sin6_of(addr, port);
	unsigned sent = 0, crc = 0;
	int error = send_pattern(s, &to, n, &sent, &crc);
	printf("usock6: source %u bytes %u crc %x error %d\n", port, sent, crc, error);
	close(s);
}

#define IPV6_MULTICAST_IF 9
#define IPV6_RECVPKTINFO 36
#define IPV6_PKTINFO 46

struct in6_pktinfo {
	unsigned char ipi6_addr[16];
	unsigned int ipi6_ifindex;
};

static void
gsource(const unsigned char *group, unsigned port, unsigned n)
{
	int s = udp6_socket(port, 60);
	if (s < 0)
		return;
	int one = 1;
	int error = setsockopt(s, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one) == 0 ? 0 : errno;
	printf("usock6: gsource %u ready\n", port);
	unsigned ifindex = 0, sent = 0, crc = 0;
	unsigned char control[64];
	struct iovec iov = {buf, sizeof buf};
	struct msghdr mh;
	memset(&mh, 0, sizeof mh);
	mh.msg_iov = &iov;
	mh.msg_iovlen = 1;
	mh.msg_control = control;
	mh.msg_controllen = sizeof control;
	if (error == 0 && recvmsg(s, &mh, 0) < 0)
		error = errno;
	for (unsigned at = 0; error == 0 && at + sizeof(struct cmsghdr) <= mh.msg_controllen;) {
		struct cmsghdr *c = (struct cmsghdr *)(control + at);
		if (c->cmsg_len < sizeof *c)
			break;
		if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
		    c->cmsg_len >= CMSG_LEN(sizeof(struct in6_pktinfo))) {
			struct in6_pktinfo pi;
			memcpy(&pi, CMSG_DATA(c), sizeof pi);
			ifindex = pi.ipi6_ifindex;
		}
		at += CMSG_ALIGN(c->cmsg_len);
	}
	if (error == 0 && ifindex == 0)
		error = -1;
	if (error == 0 && setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifindex,
	    sizeof ifindex) != 0)
		error = errno;
	struct sockaddr_in6 to = sin6_of(group, port);
	if (error == 0)
		error = send_pattern(s, &to, n, &sent, &crc);
	printf("usock6: gsource %u ifindex %u bytes %u crc %x error %d\n", port, ifindex, sent, crc,
	    error);
	close(s);
}

#define SYS_accept 30
#define SYS_listen 106

/* The pattern byte at stream offset i, as source sends it. */
static unsigned char
pattern(unsigned i)
{
	return (unsigned char)(i * 7 + i / 251);
}

static void
tsend(const unsigned char *addr, unsigned port, unsigned n)
{
	int s = socket(AF_INET6, SOCK_STREAM, 0);
	if (s < 0) {
		printf("usock6: tsend socket error %d\n", errno);
		return;
	}
	struct sockaddr_in6 to = sin6_of(addr, port);
	unsigned sent = 0, crc = 0;
	int error = 0;
	if (connect(s, (struct sockaddr *)&to, sizeof to) != 0)
		error = errno;
	while (error == 0 && sent < n) {
		unsigned len = n - sent < 8192 ? n - sent : 8192;
		for (unsigned i = 0; i < len; i++)
			buf[i] = pattern(sent + i);
		ssize_t w = write(s, buf, len);
		if (w <= 0) {
			error = errno;
			break;
		}
		crc = crc_add(crc, buf, (unsigned)w);
		sent += (unsigned)w;
	}
	if (close(s) != 0 && error == 0)
		error = errno;
	printf("usock6: tsend %u bytes %u crc %x error %d\n", port, sent, crc, error);
}

static void
tconnect(const unsigned char *addr, unsigned port)
{
	int s = socket(AF_INET6, SOCK_STREAM, 0);
	struct sockaddr_in6 to = sin6_of(addr, port);
	int r = s < 0 ? -1 : connect(s, (struct sockaddr *)&to, sizeof to);
	printf("usock6: tconnect %u error %d\n", port, r == 0 ? 0 : errno);
	if (s >= 0)
		close(s);
}

#define IPV6_JOIN_GROUP 12
#define IPV6_LEAVE_GROUP 13

struct ipv6_mreq {
	unsigned char ipv6mr_multiaddr[16];
	unsigned int ipv6mr_interface;	/* 0: the table's own */
};

static void
join(const char *text, const unsigned char *group, unsigned secs)
{
	int s = socket(AF_INET6, SOCK_DGRAM, 0);
	struct ipv6_mreq mr;
	memset(&mr, 0, sizeof mr);
	memcpy(mr.ipv6mr_multiaddr, group, 16);
	int r = setsockopt(s, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mr, sizeof mr);
	printf("usock6: join %s error %d\n", text, r == 0 ? 0 : errno);
	struct timespec ts = {(long)secs, 0};
	(void)syscall_raw(SYS_nanosleep, &ts, 0);
	r = setsockopt(s, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &mr, sizeof mr);
	printf("usock6: left %s error %d\n", text, r == 0 ? 0 : errno);
	close(s);
}

static void
accept_one(int s, unsigned port, unsigned secs);

static void
accept_some(unsigned port, unsigned secs, unsigned count)
{
	int s = socket(AF_INET6, SOCK_STREAM, 0);
	if (s < 0) {
		printf("usock6: accept socket error %d\n", errno);
		return;
	}
	struct sockaddr_in6 me = sin6_of(0, port);
	if (bind(s, (struct sockaddr *)&me, sizeof me) != 0 ||
	    syscall_raw(SYS_listen, s, 1) != 0) {
		printf("usock6: accept %u listen error %d\n", port, errno);
		close(s);
		return;
	}
	printf("usock6: accept %u ready\n", port);
	for (unsigned k = 0; k < count; k++)
		accept_one(s, port, secs);
	close(s);
}

static void
accept_one(int s, unsigned port, unsigned secs)
{
	struct sockaddr_in6 from;
	socklen_t fl = sizeof from;
	memset(&from, 0, sizeof from);
	int c = syscall_raw(SYS_accept, s, &from, &fl);
	unsigned got = 0, crc = 0;
	int error = c < 0 ? errno : 0;
	if (c >= 0) {
		struct timeval_u tv;
		memset(&tv, 0, sizeof tv);
		tv.tv_sec = (long)secs;
		(void)setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
		for (;;) {
			int n = (int)read(c, buf, sizeof buf);
			if (n <= 0) {
				if (n < 0)
					error = errno;
				break;
			}
			got += (unsigned)n;
			crc = crc_add(crc, buf, (unsigned)n);
		}
		close(c);
	}
	printf("usock6: accept %u from ", port);
	print6(from.sin6_addr);
	printf(" family %u len %u bytes %u crc %x error %d\n", from.sin6_family, (unsigned)fl, got,
	    crc, error);
}

#define ICMP6_FILTER 18
#define IPPROTO_ICMPV6 58

/* Echo requests one a second; replies are matched by identifier and
 * sequence, and checked to carry our data. */
static void
ping(const unsigned char *addr, unsigned n)
{
	int s = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	if (s < 0) {
		printf("usock6: ping socket error %d\n", errno);
		return;
	}
	unsigned filt[8];
	memset(filt, 0, sizeof filt);
	filt[129 >> 5] |= 1u << (129 & 31);
	if (setsockopt(s, IPPROTO_ICMPV6, ICMP6_FILTER, filt, sizeof filt) != 0)
		printf("usock6: ping filter error %d\n", errno);
	struct timeval_u tv;
	memset(&tv, 0, sizeof tv);
	tv.tv_sec = 1;
	(void)setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	struct sockaddr_in6 to = sin6_of(addr, 0);
	unsigned sent = 0, got = 0, other = 0;
	const unsigned id = 0x6a6b;
	for (unsigned seq = 0; seq < n; seq++) {
		unsigned char req[64];
		memset(req, 0, sizeof req);
		req[0] = 128;
		req[4] = (unsigned char)(id >> 8);
		req[5] = (unsigned char)id;
		req[6] = (unsigned char)(seq >> 8);
		req[7] = (unsigned char)seq;
		for (unsigned i = 8; i < sizeof req; i++)
			req[i] = (unsigned char)(i + seq);
		/* The kernel sums it at offset 2. */
		if (sendto(s, req, sizeof req, 0, (struct sockaddr *)&to, sizeof to) == (ssize_t)sizeof req)
			sent++;
		for (int t = 0; t < 3; t++) {
			struct sockaddr_in6 from;
			socklen_t fl = sizeof from;
			int len = (int)recvfrom(s, buf, sizeof buf, 0, (struct sockaddr *)&from, &fl);
			if (len < 0)
				continue;
			if (len == (int)sizeof req && buf[0] == 129 && memcmp(buf + 4, req + 4, 4) == 0 &&
			    memcmp(buf + 8, req + 8, sizeof req - 8) == 0 &&
			    memcmp(from.sin6_addr, addr, 16) == 0) {
				got++;
				break;
			}
			other++;
		}
	}
	printf("usock6: ping sent %u got %u other %u\n", sent, got, other);
	close(s);
}

static void
check(const char *name, int r)
{
	printf("usock6: check %s error %d\n", name, r == 0 ? 0 : errno);
}

/* The refusals a user program meets (it runs as root: the privileged
 * port is tried after dropping to another user elsewhere). */
static void
checks(void)
{
	unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
	int s = socket(AF_INET6, SOCK_DGRAM, 0);
	struct sockaddr_in6 to = sin6_of(mapped, 9);
	int one = 1;
	check("v6only", setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one));
	check("sendto-mapped-v6only", sendto(s, "x", 1, 0, (struct sockaddr *)&to, sizeof to) == 1 ? 0 : -1);
	struct sockaddr_in6 zero = sin6_of(mapped, 0);
	zero.sin6_addr[15] = 2;
	check("sendto-port0", sendto(s, "x", 1, 0, (struct sockaddr *)&zero, sizeof zero) == 1 ? 0 : -1);
	struct sockaddr_in6 shortaddr = sin6_of(mapped, 9);
	check("connect-short", connect(s, (struct sockaddr *)&shortaddr, 16));
	unsigned char foreign[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 9};
	foreign[15] = 9;
	struct sockaddr_in6 nb = sin6_of(foreign, 7777);
	check("bind-foreign", bind(s, (struct sockaddr *)&nb, sizeof nb));
	close(s);
	/* TCP: the IPv6 level reaches the IPv6 layer; an IPv6-only socket
	 * cannot take an IPv4 peer, nor connect to a group. */
	int t = socket(AF_INET6, SOCK_STREAM, 0);
	check("tcp-v6only", setsockopt(t, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one));
	struct sockaddr_in6 m4 = sin6_of(mapped, 9);
	check("tcp-bind-mapped-v6only", bind(t, (struct sockaddr *)&m4, sizeof m4));
	check("tcp-connect-mapped-v6only", connect(t, (struct sockaddr *)&m4, sizeof m4));
	unsigned char group[16] = {0xff, 0x05};
	group[13] = 1;
	group[15] = 3;
	struct sockaddr_in6 g6 = sin6_of(group, 9);
	check("tcp-connect-group", connect(t, (struct sockaddr *)&g6, sizeof g6));
	close(t);
}

int
main(int argc, char **argv)
{
	crc_init();
	const char *m = argc > 1 ? argv[1] : "";
	unsigned char a[16];
	if (strcmp(m, "sink") == 0 && argc == 5)
		sink(leading_decimal(argv[2]), leading_decimal(argv[3]), leading_decimal(argv[4]));
	else if (strcmp(m, "source") == 0 && argc == 5 && inet6_parse(argv[2], a) == 0)
		source(a, leading_decimal(argv[3]), leading_decimal(argv[4]));
	else if (strcmp(m, "ping") == 0 && argc == 4 && inet6_parse(argv[2], a) == 0)
		ping(a, leading_decimal(argv[3]));
	else if (strcmp(m, "accept") == 0 && (argc == 4 || argc == 5))
		accept_some(leading_decimal(argv[2]), leading_decimal(argv[3]),
		    argc == 5 ? leading_decimal(argv[4]) : 1);
	else if (strcmp(m, "tsend") == 0 && argc == 5 && inet6_parse(argv[2], a) == 0)
		tsend(a, leading_decimal(argv[3]), leading_decimal(argv[4]));
	else if (strcmp(m, "tconnect") == 0 && argc == 4 && inet6_parse(argv[2], a) == 0)
		tconnect(a, leading_decimal(argv[3]));
	else if (strcmp(m, "join") == 0 && argc == 4 && inet6_parse(argv[2], a) == 0)
		join(argv[2], a, leading_decimal(argv[3]));
	else if (strcmp(m, "gsource") == 0 && argc == 5 && inet6_parse(argv[2], a) == 0)
		gsource(a, leading_decimal(argv[3]), leading_decimal(argv[4]));
	else if (strcmp(m, "checks") == 0)
		checks();
	else {
		printf("usock6: refused mode \"%s\"\n", m);
		return 2;
	}
	return 0;
}
