/*
 * TCP test program of the network test bench and its benchmark. One mode
 * per run; each prints "utcp: MODE ..." lines of name-value pairs:
 *   sink PORT [C]            accepts C connections (default 1), one child
 *                            each, and reads each to its end: bytes, crc
 *   source ADDR PORT N [SEED [C]]  C connections (one child each) send N
 *                            bytes each of the seeded pattern, then close
 *   pattern N [SEED]         the pattern on standard output (for nc)
 *   echo PORT                answers each connection with what it sends,
 *                            one at a time, for ever
 *   halfclose ADDR PORT N    sends N bytes, shuts its sending side and
 *                            reads the answer to its end
 *   urgsend ADDR PORT        "abc", urgent "!", "def", then closes
 *   urgrecv PORT SECS        the urgent byte and the ordinary data
 *   accept PORT N            accepts N connections, reads each to its end
 *   parallel ADDR PORT N     opens N connections at once, then closes all
 *   crr ADDR PORT N          N connections opened and closed in turn
 *   rr ADDR PORT N           N one-byte requests answered on one connection
 *   refused ADDR PORT        the error of a connect
 *   maxseg ADDR PORT V N     TCP_MAXSEG V before connecting, then N bytes
 *   info ADDR PORT           TCP_INFO and the other options once connected
 *   stats [NAME...]          net.inet.tcp.stats by counter name (all
 *                            non-zero ones without names)
 * A leading "-bBYTES" (one word: the bench's console runs programs with
 * at most 8 words) sets SO_RCVBUF and SO_SNDBUF to BYTES on every socket
 * the mode opens (before listen or connect, so the window scale fits),
 * for comparing sides with equal buffers. ADDR is IPv4 (a.b.c.d) or IPv6
 * (with colons); a leading "-6" (before or after -b) makes the listening
 * modes take IPv6 connections ([::]:PORT).
 * sink and source also print how the machine's time went meanwhile ("utcp:
 * cpu MODE PORT user U sys S intr I idle D", percentages: kern.cp_time
 * here, /proc/stat on Linux), since a kernel profile misses user time;
 * a source also prints each connection's congestion window and threshold
 * at its end ("utcp: window PORT cwnd C ssthresh S", from TCP_INFO).
 * Times are milliseconds. The checksum is zlib's CRC-32 in hex, as busybox
 * crc32 prints it, so the other side's tools can be compared with it. The same source builds (hosted)
 * for the Linux peer of the test bench.
 */
#if __STDC_HOSTED__
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
typedef struct timeval utcp_tv;
#define TCP_INFO_OPT 11
#define TCP_CONN_STATE_OPT -1
#else
#include "unet.h"
typedef struct timeval_u utcp_tv;
#define SYS_accept 30
#define SYS_listen 106
#define SYS_nanosleep 240
#define SHUT_WR 1
#define MSG_OOB 0x1
#define TCP_NODELAY 1
#define TCP_MAXSEG 2
#define TCP_INFO_OPT 0x20
#define TCP_CONN_STATE_OPT 0x400
#define SIGPIPE_NUM 13
static int
listen(int s, int backlog)
{
	return syscall_raw(SYS_listen, s, backlog);
}
static int
accept(int s, void *addr, socklen_t *len)
{
	return syscall_raw(SYS_accept, s, addr, len);
}
struct timespec {
	long tv_sec;
	long tv_nsec;
};
static int
nanosleep(const struct timespec *ts, struct timespec *rem)
{
	return syscall_raw(SYS_nanosleep, ts, rem);
}
#endif

#define CHUNK 16384
#define MAXCONN 256

static unsigned char buf[CHUNK];
static int bufsize;	/* -b: both socket buffers; 0 leaves the defaults */

/* ---- the pattern and its CRC-32 (zlib's, as busybox crc32 prints it) ---- */

/* Four tables, four bytes a step ("slicing"): the program's own work per
 * byte stays small beside the stack's, on both sides. */
static unsigned crc_table[4][256];

static void
crc_init(void)
{
	for (unsigned i = 0; i < 256; i++) {
		unsigned c = i;
		for (int k = 0; k < 8; k++)
			c = c & 1 ? 0xedb88320u ^ c >> 1 : c >> 1;
		crc_table[0][i] = c;
	}
	for (unsigned i = 0; i < 256; i++)
		for (int t = 1; t < 4; t++)
			crc_table[t][i] = crc_table[0][crc_table[t - 1][i] & 255] ^
			    crc_table[t - 1][i] >> 8;
}

/* crc holds the finished value of what was added so far. */
struct sum {
	unsigned crc;
	unsigned len;
};

static void
sum_add(struct sum *s, const unsigned char *p, unsigned n)
{
	unsigned c = ~s->crc;
	unsigned i = 0;
	for (; i + 4 <= n; i += 4) {
		c ^= (unsigned)p[i] | (unsigned)p[i + 1] << 8 | (unsigned)p[i + 2] << 16 |
		    (unsigned)p[i + 3] << 24;
		c = crc_table[3][c & 255] ^ crc_table[2][c >> 8 & 255] ^
		    crc_table[1][c >> 16 & 255] ^ crc_table[0][c >> 24];
	}
	for (; i < n; i++)
		c = crc_table[0][(c ^ p[i]) & 255] ^ c >> 8;
	s->crc = ~c;
	s->len += n;
}

static unsigned
sum_end(const struct sum *s)
{
	return s->crc;
}

/* The stream of a seed: a cheap generator, stepped once per 4 bytes
 * (taken low byte first), so that a stream cut anywhere goes on the same. */
struct pat {
	unsigned x;
	unsigned left;	/* bytes of x not handed out yet, from the low end */
};

static void
pat_fill(struct pat *p, unsigned char *out, unsigned n)
{
	unsigned x = p->x, left = p->left;
	for (unsigned i = 0; i < n; i++) {
		if (left == 0) {
			x ^= x << 13;
			x ^= x >> 17;
			x ^= x << 5;
			left = 4;
		}
		out[i] = (unsigned char)(x >> (32 - 8 * left));
		left--;
	}
	p->x = x;
	p->left = left;
}

static struct pat
pat_seed(unsigned seed)
{
	struct pat p = {seed * 2654435761u + 0x9e3779b9u, 0};
	if (p.x == 0)
		p.x = 1;
	return p;
}

/* ---- small helpers ---- */

static unsigned
number(const char *s)
{
	unsigned v = 0;
	while (*s >= '0' && *s <= '9')
		v = v * 10 + (unsigned)(*s++ - '0');
	return v;
}

/* The family of the sockets: AF_INET, or AF_INET6 for "-6" or an IPv6
 * ADDR, whose bytes parse_addr keeps here (it then returns 0). */
static int family = AF_INET;
static unsigned char addr6[16];

static unsigned
parse_addr(const char *s)
{
	for (const char *c = s; *c; c++)
		if (*c == ':') {
			family = AF_INET6;
#if __STDC_HOSTED__
			if (inet_pton(AF_INET6, s, addr6) != 1)
				memset(addr6, 0, sizeof addr6);
#else
			if (inet6_parse(s, addr6) != 0)
				memset(addr6, 0, sizeof addr6);
#endif
			return 0;
		}
	unsigned a = 0;
	for (int i = 0; i < 4; i++) {
		a = a << 8 | (unsigned)number(s);
		while (*s >= '0' && *s <= '9')
			s++;
		if (*s == '.')
			s++;
	}
	return htonl(a);
}

/* A socket address of either family, with its length. */
struct utcp_addr {
	union {
		struct sockaddr sa;
		struct sockaddr_in v4;
		struct sockaddr_in6 v6;
	} u;
	socklen_t len;
};

/* addr (IPv4; the parsed IPv6 address, or :: for a listener, in IPv6) and
 * port in the sockets' family. */
static struct utcp_addr
addr_of(unsigned addr, unsigned port)
{
	struct utcp_addr s;
	memset(&s, 0, sizeof s);
	if (family == AF_INET6) {
#if !__STDC_HOSTED__
		s.u.v6.sin6_len = sizeof s.u.v6;
#endif
		s.u.v6.sin6_family = AF_INET6;
		s.u.v6.sin6_port = htons((unsigned short)port);
		(void)addr;
		memcpy(&s.u.v6.sin6_addr, addr6, 16);
		s.len = sizeof s.u.v6;
		return s;
	}
#if !__STDC_HOSTED__
	s.u.v4.sin_len = sizeof s.u.v4;
#endif
	s.u.v4.sin_family = AF_INET;
	s.u.v4.sin_port = htons((unsigned short)port);
	s.u.v4.sin_addr.s_addr = addr;
	s.len = sizeof s.u.v4;
	return s;
}

static unsigned
now_ms(void)
{
	utcp_tv tv;
	gettimeofday(&tv, 0);
	return (unsigned)tv.tv_sec * 1000 + (unsigned)tv.tv_usec / 1000;
}

static void
pause_ms(unsigned ms)
{
	struct timespec ts = {(long)(ms / 1000), (long)(ms % 1000) * 1000000};
	(void)nanosleep(&ts, 0);
}

static int
write_all(int s, const unsigned char *p, unsigned n)
{
	while (n > 0) {
		int w = (int)write(s, p, n);
		if (w <= 0)
			return w < 0 ? errno : -1;
		p += w;
		n -= (unsigned)w;
	}
	return 0;
}

/* The -b sizes on a new socket: 0 or the error. */
static int
set_buffers(int s)
{
	if (bufsize == 0)
		return 0;
	if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bufsize, sizeof bufsize) != 0 ||
	    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bufsize, sizeof bufsize) != 0)
		return errno;
	return 0;
}

static int
tcp_listen(unsigned port, int backlog)
{
	int s = socket(family, SOCK_STREAM, 0);
	if (s < 0) {
		printf("utcp: socket error %d\n", errno);
		return -1;
	}
	int e = set_buffers(s);
	if (e != 0) {
		printf("utcp: buffers %d error %d\n", bufsize, e);
		close(s);
		return -1;
	}
	int on = 1;
	(void)setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	/* A listener's address: the unspecified one of its family. */
	memset(addr6, 0, sizeof addr6);
	struct utcp_addr me = addr_of(0, port);
	if (bind(s, &me.u.sa, me.len) != 0 || listen(s, backlog) != 0) {
		printf("utcp: listen %u error %d\n", port, errno);
		close(s);
		return -1;
	}
	return s;
}

/* A connected socket, or -1 with the error in *err. */
static int
tcp_connect_to(unsigned addr, unsigned port, int *err)
{
	int s = socket(family, SOCK_STREAM, 0);
	if (s < 0) {
		*err = errno;
		return -1;
	}
	*err = set_buffers(s);
	if (*err != 0) {
		close(s);
		return -1;
	}
	struct utcp_addr to = addr_of(addr, port);
	if (connect(s, &to.u.sa, to.len) != 0) {
		*err = errno;
		close(s);
		return -1;
	}
	*err = 0;
	return s;
}

/* Reads to the end: the byte count and sum; the error of the read that ended it. */
static int
drain(int s, struct sum *sum)
{
	for (;;) {
		int n = (int)read(s, buf, sizeof buf);
		if (n == 0)
			return 0;
		if (n < 0)
			return errno;
		sum_add(sum, buf, (unsigned)n);
	}
}

static void
wait_children(int n)
{
	for (int i = 0; i < n; i++) {
		int st;
		(void)wait4(-1, &st, 0, 0);
	}
}

/* ---- where the machine's time went meanwhile ---- */

/* The machine's CPU time by kind since boot, in its own ticks: user,
 * system, interrupt, idle (kern.cp_time here, /proc/stat on Linux); 0, or
 * -1 when it cannot be read. */
static int
cpu_ticks(unsigned long long t[4])
{
	memset(t, 0, 4 * sizeof t[0]);
#if __STDC_HOSTED__
	FILE *f = fopen("/proc/stat", "r");
	unsigned long long v[7] = {0};
	int n = f ? fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
	    &v[3], &v[4], &v[5], &v[6]) : 0;
	if (f)
		fclose(f);
	if (n < 4)
		return -1;
	t[0] = v[0] + v[1];
	t[1] = v[2];
	t[2] = v[5] + v[6];
	t[3] = v[3] + v[4];
#else
	unsigned v[5];
	size_t len = sizeof v;
	if (sysctlbyname("kern.cp_time", v, &len, 0, 0) != 0 || len != sizeof v)
		return -1;
	t[0] = (unsigned long long)v[0] + v[1];
	t[1] = v[2];
	t[2] = v[3];
	t[3] = v[4];
#endif
	return 0;
}

/* "utcp: cpu MODE PORT user U sys S intr I idle D", percentages of the
 * machine's time since cpu_ticks filled t0. */
static void
cpu_report(const char *mode, unsigned port, const unsigned long long t0[4])
{
	unsigned long long t1[4], sum = 0;
	if (cpu_ticks(t1) != 0)
		return;
	for (int i = 0; i < 4; i++)
		sum += t1[i] - t0[i];
	if (sum == 0)
		sum = 1;
	printf("utcp: cpu %s %u user %u sys %u intr %u idle %u\n", mode, port,
	    (unsigned)((t1[0] - t0[0]) * 100 / sum), (unsigned)((t1[1] - t0[1]) * 100 / sum),
	    (unsigned)((t1[2] - t0[2]) * 100 / sum), (unsigned)((t1[3] - t0[3]) * 100 / sum));
}

/* ---- modes ---- */

static void
sink_one(int c, unsigned port)
{
	struct sum sum = {0, 0};
	unsigned t0 = now_ms();
	int e = drain(c, &sum);
	unsigned ms = now_ms() - t0;
	printf("utcp: sink %u bytes %u crc %x ms %u error %d\n", port, sum.len,
	    sum_end(&sum), ms, e);
	close(c);
}

static void
sink(unsigned port, int conns)
{
	int s = tcp_listen(port, conns < 8 ? 8 : conns);
	if (s < 0)
		return;
	printf("utcp: sink %u ready\n", port);
	unsigned long long t0[4];
	int timed = 0;
	for (int i = 0; i < conns; i++) {
		int c = accept(s, 0, 0);
		if (!timed)
			timed = cpu_ticks(t0) == 0;
		if (c < 0) {
			printf("utcp: sink %u accept error %d\n", port, errno);
			break;
		}
		if (conns == 1) {
			sink_one(c, port);
			break;
		}
		if (fork() == 0) {
			close(s);
			sink_one(c, port);
			exit(0);
		}
		close(c);
	}
	wait_children(conns > 1 ? conns : 0);
	close(s);
	if (timed)
		cpu_report("sink", port, t0);
	printf("utcp: sink %u done\n", port);
}

/* "utcp: window PORT cwnd C ssthresh S" of a connection at its end,
 * as TCP_INFO gives them (bytes here; Linux gives segments). */
static void
window_report(int s, unsigned port)
{
	unsigned char ti[236];
	memset(ti, 0, sizeof ti);
	socklen_t l = sizeof ti;
	if (getsockopt(s, IPPROTO_TCP, TCP_INFO_OPT, ti, &l) != 0 || l < 84)
		return;
	unsigned cwnd, ssthresh;
	memcpy(&ssthresh, ti + 76, 4);
	memcpy(&cwnd, ti + 80, 4);
	printf("utcp: window %u cwnd %u ssthresh %u\n", port, cwnd, ssthresh);
}

static void
source_one(unsigned addr, unsigned port, unsigned n, unsigned seed)
{
	int e;
	unsigned t0 = now_ms();
	int s = tcp_connect_to(addr, port, &e);
	struct sum sum = {0, 0};
	struct pat p = pat_seed(seed);
	unsigned left = n;
	while (s >= 0 && left > 0 && e == 0) {
		unsigned k = left < CHUNK ? (unsigned)left : CHUNK;
		pat_fill(&p, buf, k);
		e = write_all(s, buf, k);
		if (e == 0) {
			sum_add(&sum, buf, k);
			left -= k;
		}
	}
	if (s >= 0) {
		window_report(s, port);
		close(s);
	}
	printf("utcp: source %u bytes %u crc %x ms %u error %d\n", port, sum.len,
	    sum_end(&sum), now_ms() - t0, e);
}

static void
source(unsigned addr, unsigned port, unsigned n, unsigned seed, int conns)
{
	unsigned long long t0[4];
	int timed = cpu_ticks(t0) == 0;
	if (conns <= 1) {
		source_one(addr, port, n, seed);
	} else {
		for (int i = 0; i < conns; i++)
			if (fork() == 0) {
				source_one(addr, port, n, seed + (unsigned)i);
				exit(0);
			}
		wait_children(conns);
	}
	if (timed)
		cpu_report("source", port, t0);
	if (conns > 1)
		printf("utcp: source %u done\n", port);
}

static void
pattern(unsigned n, unsigned seed)
{
	struct pat p = pat_seed(seed);
	while (n > 0) {
		unsigned k = n < CHUNK ? (unsigned)n : CHUNK;
		pat_fill(&p, buf, k);
		if (write_all(1, buf, k) != 0)
			return;
		n -= k;
	}
}

static void
echo(unsigned port)
{
	int s = tcp_listen(port, 8);
	if (s < 0)
		return;
	printf("utcp: echo %u ready\n", port);
	for (;;) {
		int c = accept(s, 0, 0);
		if (c < 0)
			continue;
		int on = 1;
		(void)setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
		for (;;) {
			int n = (int)read(c, buf, sizeof buf);
			if (n <= 0 || write_all(c, buf, (unsigned)n) != 0)
				break;
		}
		close(c);
	}
}

static void
halfclose(unsigned addr, unsigned port, unsigned n)
{
	int e;
	int s = tcp_connect_to(addr, port, &e);
	struct sum sent = {0, 0}, got = {0, 0};
	if (s >= 0 && fork() == 0) {
		/* The writer: the whole stream, then the end of our side only. */
		struct pat p = pat_seed(7);
		unsigned left = n;
		while (left > 0) {
			unsigned k = left < CHUNK ? (unsigned)left : CHUNK;
			pat_fill(&p, buf, k);
			if (write_all(s, buf, k) != 0)
				break;
			left -= k;
		}
		e = shutdown(s, SHUT_WR) == 0 ? 0 : errno;
		printf("utcp: halfclose shutdown error %d\n", e);
		exit(0);
	}
	if (s >= 0) {
		struct pat p = pat_seed(7);
		for (unsigned left = n; left > 0;) {
			unsigned k = left < CHUNK ? (unsigned)left : CHUNK;
			pat_fill(&p, buf, k);
			sum_add(&sent, buf, k);
			left -= k;
		}
		e = drain(s, &got);
		wait_children(1);
		close(s);
	}
	printf("utcp: halfclose sent %u crc %x got %u crc %x error %d\n", sent.len,
	    sum_end(&sent), got.len, sum_end(&got), e);
}

static void
urgsend(unsigned addr, unsigned port)
{
	int e;
	int s = tcp_connect_to(addr, port, &e);
	if (s >= 0) {
		if (write_all(s, (const unsigned char *)"abc", 3) != 0 ||
		    sendto(s, "!", 1, MSG_OOB, 0, 0) != 1)
			e = errno;
		else if (write_all(s, (const unsigned char *)"def", 3) != 0)
			e = errno;
		/* The peer reads the urgent byte before our end arrives. */
		pause_ms(2000);
		close(s);
	}
	printf("utcp: urgsend %u error %d\n", port, e);
}

static void
urgrecv(unsigned port, unsigned secs)
{
	int s = tcp_listen(port, 1);
	if (s < 0)
		return;
	printf("utcp: urgrecv %u ready\n", port);
	int c = accept(s, 0, 0);
	char oob = '?';
	int e = -1;
	for (unsigned t = 0; c >= 0 && t < secs * 10; t++) {
		if (recvfrom(c, &oob, 1, MSG_OOB, 0, 0) == 1) {
			e = 0;
			break;
		}
		e = errno;
		pause_ms(100);
	}
	char data[64];
	unsigned got = 0;
	while (c >= 0 && got < sizeof data - 1) {
		int n = (int)read(c, data + got, sizeof data - 1 - got);
		if (n <= 0)
			break;
		got += (unsigned)n;
	}
	data[got] = 0;
	printf("utcp: urgrecv %u oob %c error %d data %s\n", port, e == 0 ? oob : '-', e,
	    got ? data : "-");
	if (c >= 0)
		close(c);
	close(s);
}

static void
accept_n(unsigned port, int n)
{
	int s = tcp_listen(port, n < 128 ? 128 : n);
	if (s < 0)
		return;
	printf("utcp: accept %u ready\n", port);
	unsigned bytes = 0;
	int got = 0, errs = 0;
	while (got < n) {
		int c = accept(s, 0, 0);
		if (c < 0) {
			errs++;
			if (errs > 1000)
				break;
			continue;
		}
		struct sum sum = {0, 0};
		(void)drain(c, &sum);
		bytes += sum.len;
		close(c);
		got++;
	}
	printf("utcp: accept %u got %d bytes %u errors %d\n", port, got, bytes, errs);
	close(s);
}

static void
parallel(unsigned addr, unsigned port, int n)
{
	static int socks[MAXCONN];
	if (n > MAXCONN)
		n = MAXCONN;
	int ok = 0, errs = 0, first = 0;
	for (int i = 0; i < n; i++) {
		int e;
		socks[i] = tcp_connect_to(addr, port, &e);
		if (socks[i] >= 0 && write_all(socks[i], (const unsigned char *)"x", 1) == 0) {
			ok++;
		} else {
			if (errs++ == 0)
				first = e;
		}
	}
	printf("utcp: parallel %d open %d errors %d first %d\n", n, ok, errs, first);
	int closed = 0;
	for (int i = 0; i < n; i++)
		if (socks[i] >= 0 && close(socks[i]) == 0)
			closed++;
	printf("utcp: parallel %d closed %d\n", n, closed);
}

static void
crr(unsigned addr, unsigned port, int n)
{
	unsigned t0 = now_ms();
	int ok = 0, first = 0;
	for (int i = 0; i < n; i++) {
		int e;
		int s = tcp_connect_to(addr, port, &e);
		if (s < 0) {
			if (first == 0)
				first = e;
			continue;
		}
		close(s);
		ok++;
	}
	printf("utcp: crr %d done %d ms %u first %d\n", n, ok, now_ms() - t0, first);
}

static void
rr(unsigned addr, unsigned port, int n)
{
	int e;
	int s = tcp_connect_to(addr, port, &e);
	int ok = 0;
	unsigned t0 = now_ms();
	if (s >= 0) {
		int on = 1;
		(void)setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
		for (; ok < n; ok++) {
			unsigned char b = (unsigned char)ok;
			if (write(s, &b, 1) != 1 || read(s, &b, 1) != 1) {
				e = errno;
				break;
			}
		}
		close(s);
	}
	printf("utcp: rr %d done %d ms %u error %d\n", n, ok, now_ms() - t0, e);
}

static void
refused(unsigned addr, unsigned port)
{
	int e;
	int s = tcp_connect_to(addr, port, &e);
	if (s >= 0)
		close(s);
	printf("utcp: refused %u error %d\n", port, e);
}

static int
getint(int s, int name)
{
	int v = -1;
	socklen_t l = sizeof v;
	if (getsockopt(s, IPPROTO_TCP, name, &v, &l) != 0)
		return -errno;
	return v;
}

static void
maxseg(unsigned addr, unsigned port, int v, unsigned n)
{
	int s = socket(family, SOCK_STREAM, 0);
	int e = setsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &v, sizeof v) == 0 ? 0 : errno;
	struct utcp_addr to = addr_of(addr, port);
	if (e == 0 && connect(s, &to.u.sa, to.len) != 0)
		e = errno;
	struct sum sum = {0, 0};
	struct pat p = pat_seed(3);
	for (unsigned left = n; e == 0 && left > 0;) {
		unsigned k = left < CHUNK ? (unsigned)left : CHUNK;
		pat_fill(&p, buf, k);
		e = write_all(s, buf, k);
		sum_add(&sum, buf, k);
		left -= k;
	}
	int after = getint(s, TCP_MAXSEG);
	close(s);
	printf("utcp: maxseg %d bytes %u crc %x get %d error %d\n", v, sum.len,
	    sum_end(&sum), after, e);
}

static void
info(unsigned addr, unsigned port)
{
	int e;
	int s = tcp_connect_to(addr, port, &e);
	if (s < 0) {
		printf("utcp: info error %d\n", e);
		return;
	}
	unsigned char ti[236];
	memset(ti, 0, sizeof ti);
	socklen_t l = sizeof ti;
	int r = getsockopt(s, IPPROTO_TCP, TCP_INFO_OPT, ti, &l);
	unsigned cwnd, ssthresh, rwnd, swnd;
	memcpy(&ssthresh, ti + 76, 4);
	memcpy(&cwnd, ti + 80, 4);
	memcpy(&rwnd, ti + 96, 4);
	memcpy(&swnd, ti + 100, 4);
	printf("utcp: info error %d len %u state %u options %u scales %u ssthresh %u cwnd %u "
	    "rcv_wnd %u snd_wnd %u\n", r == 0 ? 0 : errno, (unsigned)l, ti[0], ti[5], ti[6],
	    ssthresh, cwnd, rwnd, swnd);
	printf("utcp: info nodelay %d maxseg %d conn_state %d\n", getint(s, TCP_NODELAY),
	    getint(s, TCP_MAXSEG), TCP_CONN_STATE_OPT < 0 ? -1 : getint(s, TCP_CONN_STATE_OPT));
	close(s);
}

#if !__STDC_HOSTED__
/* net.inet.tcp.stats, one name per position. */
static const char *const stat_names[] = {
	"connattempt", "accepts", "connects", "drops", "conndrops", "minmssdrops", "closed",
	"segstimed", "rttupdated", "delack", "timeoutdrop", "rexmttimeo", "persisttimeo",
	"keeptimeo", "keepprobe", "keepdrops", "sndtotal", "sndpack", "sndbyte",
	"sndrexmitpack", "sndrexmitbyte", "sndrexmitbad", "sndacks", "sndprobe", "sndurg",
	"sndwinup", "sndctrl", "rcvtotal", "rcvpack", "rcvbyte", "rcvbadsum", "rcvbadoff",
	"rcvmemdrop", "rcvshort", "rcvduppack", "rcvdupbyte", "rcvpartduppack",
	"rcvpartdupbyte", "rcvoopack", "rcvoobyte", "rcvpackafterwin", "rcvbyteafterwin",
	"rcvafterclose", "rcvwinprobe", "rcvdupack", "rcvacktoomuch", "rcvackpack",
	"rcvackbyte", "rcvwinupd", "pawsdrop", "predack", "preddat", "unused52", "cachedrtt",
	"cachedrttvar", "cachedssthresh", "usedrtt", "usedrttvar", "usedssthresh",
	"persistdrop", "badsyn", "mturesent", "listendrop", "badrst", "sc_added",
	"sc_retransmitted", "sc_dupsyn", "sc_dropped", "sc_completed", "sc_bucketoverflow",
	"sc_cacheoverflow", "sc_reset", "sc_stale", "sc_aborted", "sc_badack", "sc_unreach",
	"sc_zonefail", "unused77", "sc_recvcookie", "unused79", "unused80",
	"sack_recovery_episode", "sack_rexmits", "sack_rexmit_bytes", "sack_rcv_blocks",
	"sack_send_blocks", "sack_sboverflow", "rstack", "synack", "sndrst", "addrdrop",
	"icmpignored", "authfail", "nokey",
};
#define NSTATS (int)(sizeof stat_names / sizeof stat_names[0])
#endif

#if !__STDC_HOSTED__
/* Appends s to the line of n characters in buf (cap bytes), cutting it to
 * fit; returns the new length. */
static size_t
line_add(char *buf, size_t n, size_t cap, const char *s)
{
	while (*s != '\0' && n + 1 < cap)
		buf[n++] = *s++;
	buf[n] = '\0';
	return n;
}

static size_t
line_add_uint(char *buf, size_t n, size_t cap, unsigned v)
{
	char digits[12];
	int k = 0;
	do
		digits[k++] = (char)('0' + v % 10);
	while ((v /= 10) != 0);
	while (k > 0 && n + 1 < cap)
		buf[n++] = digits[--k];
	buf[n] = '\0';
	return n;
}
#endif

static void
stats(int argc, char **argv)
{
#if __STDC_HOSTED__
	(void)argc;
	(void)argv;
	printf("utcp: stats unavailable\n");
#else
	static unsigned v[NSTATS];
	size_t len = sizeof v;
	if (sysctlbyname("net.inet.tcp.stats", v, &len, 0, 0) != 0 || len != sizeof v) {
		printf("utcp: stats error %d len %u\n", errno, (unsigned)len);
		return;
	}
	/* One write for the whole line: a line written in pieces can be cut by
	 * another program's output on the shared console. */
	static char line[4096];
	size_t n = line_add(line, 0, sizeof line, "utcp: stats");
	for (int i = 0; i < NSTATS; i++) {
		int want = argc == 0 ? v[i] != 0 : 0;
		for (int k = 0; k < argc && !want; k++)
			want = strcmp(argv[k], stat_names[i]) == 0;
		if (want) {
			n = line_add(line, n, sizeof line, " ");
			n = line_add(line, n, sizeof line, stat_names[i]);
			n = line_add(line, n, sizeof line, " ");
			n = line_add_uint(line, n, sizeof line, v[i]);
		}
	}
	n = line_add(line, n, sizeof line, "\n");
	(void)write(1, line, n);
#endif
}

static int
run(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "-6") == 0) {
		family = AF_INET6;
		argv[1] = argv[0];
		argc--;
		argv++;
	}
	if (argc > 1 && argv[1][0] == '-' && argv[1][1] == 'b') {
		bufsize = (int)number(argv[1] + 2);
		if (bufsize <= 0) {
			printf("utcp: refused buffer size \"%s\"\n", argv[1]);
			return 2;
		}
		argv[1] = argv[0];
		argc--;
		argv++;
	}
	if (argc > 1 && strcmp(argv[1], "-6") == 0) {
		family = AF_INET6;
		argv[1] = argv[0];
		argc--;
		argv++;
	}
	const char *m = argc > 1 ? argv[1] : "";
	crc_init();
	if (strcmp(m, "sink") == 0 && (argc == 3 || argc == 4))
		sink((unsigned)number(argv[2]), argc == 4 ? (int)number(argv[3]) : 1);
	else if (strcmp(m, "source") == 0 && argc >= 5 && argc <= 7)
		source(parse_addr(argv[2]), (unsigned)number(argv[3]), number(argv[4]),
		    argc >= 6 ? (unsigned)number(argv[5]) : 1, argc == 7 ? (int)number(argv[6]) : 1);
	else if (strcmp(m, "pattern") == 0 && (argc == 3 || argc == 4))
		pattern(number(argv[2]), argc == 4 ? (unsigned)number(argv[3]) : 1);
	else if (strcmp(m, "echo") == 0 && argc == 3)
		echo((unsigned)number(argv[2]));
	else if (strcmp(m, "halfclose") == 0 && argc == 5)
		halfclose(parse_addr(argv[2]), (unsigned)number(argv[3]), number(argv[4]));
	else if (strcmp(m, "urgsend") == 0 && argc == 4)
		urgsend(parse_addr(argv[2]), (unsigned)number(argv[3]));
	else if (strcmp(m, "urgrecv") == 0 && argc == 4)
		urgrecv((unsigned)number(argv[2]), (unsigned)number(argv[3]));
	else if (strcmp(m, "accept") == 0 && argc == 4)
		accept_n((unsigned)number(argv[2]), (int)number(argv[3]));
	else if (strcmp(m, "parallel") == 0 && argc == 5)
		parallel(parse_addr(argv[2]), (unsigned)number(argv[3]), (int)number(argv[4]));
	else if (strcmp(m, "crr") == 0 && argc == 5)
		crr(parse_addr(argv[2]), (unsigned)number(argv[3]), (int)number(argv[4]));
	else if (strcmp(m, "rr") == 0 && argc == 5)
		rr(parse_addr(argv[2]), (unsigned)number(argv[3]), (int)number(argv[4]));
	else if (strcmp(m, "refused") == 0 && argc == 4)
		refused(parse_addr(argv[2]), (unsigned)number(argv[3]));
	else if (strcmp(m, "maxseg") == 0 && argc == 6)
		maxseg(parse_addr(argv[2]), (unsigned)number(argv[3]), (int)number(argv[4]),
		    number(argv[5]));
	else if (strcmp(m, "info") == 0 && argc == 4)
		info(parse_addr(argv[2]), (unsigned)number(argv[3]));
	else if (strcmp(m, "stats") == 0)
		stats(argc - 2, argv + 2);
	else {
		printf("utcp: refused mode \"%s\"\n", m);
		return 2;
	}
	return 0;
}

int
main(int argc, char **argv)
{
#if __STDC_HOSTED__
	setvbuf(stdout, 0, _IOLBF, 0);
	signal(SIGPIPE, SIG_IGN);
#else
	/* A peer's reset is reported as the write's error, not a kill. */
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = SIG_IGN;
	(void)sigaction(SIGPIPE_NUM, &sa, 0);
#endif
	return run(argc, argv);
}
