/*
 * One small UDP program built twice, for our kernel (our runtime) and for
 * the Linux guest (gcc -m32 -static), so both sides of a comparison run
 * the same code:
 *   udpperf sink PORT IDLE_MS [COUNT]  counts datagrams until IDLE_MS pass
 *                                      without one (after the first):
 *                                      "udpperf: sink N datagrams B bytes T us";
 *                                      with COUNT it waits for the first
 *                                      without a bound and stops at COUNT, or
 *                                      IDLE_MS after a datagram on PORT+100
 *                                      (the sender's end mark, in clear), so
 *                                      no wait rests on the guest clock's idle
 *                                      time while datagrams are still to come
 *   udpperf blast ADDR PORT SIZE COUNT sends COUNT datagrams of SIZE bytes:
 *                                      "udpperf: blast N sent E errors T us"
 *   udpperf echo PORT COUNT IDLE_MS    answers COUNT datagrams (or stops
 *                                      after IDLE_MS without one):
 *                                      "udpperf: echo N answered"
 *   udpperf rr ADDR PORT SIZE COUNT    COUNT request-response round trips:
 *                                      "udpperf: rr N done L lost median M us p99 P us"
 * ADDR is IPv4 (a.b.c.d) or IPv6 (with colons); "-6" before the mode makes
 * sink and echo listen on IPv6 (the unspecified address). On our kernel
 * "-sa NAME PEER" before the mode binds every socket to the SA pair NAME
 * for its traffic with PEER, IPv4 or IPv6 (socket option 0x1021), so that
 * it is sent through the outbound SA and its protected datagrams are
 * taken.
 * Times are the program's own (gettimeofday). Every socket asks for a
 * receive buffer of RCVBUF bytes and prints what it has:
 *                                      "udpperf: rcvbuf asked A has H"
 * a side that refuses the request, or grants less, fails the run.
 */
#if __has_include(<sys/socket.h>)
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
typedef struct timeval perf_time;
#else
#include "unet.h"
struct pollfd {
	int fd;
	short events, revents;
};
#define POLLIN 0x1
int poll(struct pollfd *fds, unsigned int nfds, int timeout);
typedef struct timeval_u perf_time;
#endif

/* A peer's address of either family. */
union peer {
	struct sockaddr sa;
	struct sockaddr_in v4;
	struct sockaddr_in6 v6;
};
/* The family of the sockets: AF_INET, or AF_INET6 for "-6" or an IPv6 ADDR. */
static int family = AF_INET;
/* The SA binding of "-sa": a 60-byte record, or none. */
static unsigned char sa_binding[60];
static int sa_bound;
#define SA_BINDING_OPT 0x1021

#define MAX_SIZE 65507
#define MAX_RR 100000
/*
 * Within what both kernels grant: ours refuses a buffer past its limit
 * (about 932 KB); Linux cuts it to net.core.rmem_max without a word (the
 * guest's is 180,224 bytes) and reports twice what it keeps, for its own
 * accounting.
 */
#define RCVBUF (160 * 1024)

static unsigned char buf[MAX_SIZE];
static unsigned int rtts[MAX_RR];

static long long
now_us(void)
{
	perf_time tv;
	gettimeofday(&tv, 0);
	return (long long)tv.tv_sec * 1000000 + tv.tv_usec;
}

static int
num(const char *s, unsigned int *out)
{
	unsigned int v = 0;
	if (!*s)
		return 0;
	for (; *s; s++) {
		if (*s < '0' || *s > '9' || v > 400000000u)
			return 0;
		v = v * 10 + (unsigned int)(*s - '0');
	}
	*out = v;
	return 1;
}

/* a.b.c.d, network order */
static int
addr4(const char *s, unsigned int *out)
{
	unsigned int parts[4], n = 0, v = 0, digits = 0;
	for (;; s++) {
		if (*s >= '0' && *s <= '9') {
			v = v * 10 + (unsigned int)(*s - '0');
			if (v > 255 || ++digits > 3)
				return 0;
		} else if ((*s == '.' || !*s) && digits && n < 4) {
			parts[n++] = v;
			v = digits = 0;
			if (!*s)
				break;
		} else {
			return 0;
		}
	}
	if (n != 4)
		return 0;
	*out = htonl(parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]);
	return 1;
}

/* The socket address of ADDR (the unspecified address of the sockets'
 * family when s is null) and port; 0 for an address of neither form. */
static int
peer_of(const char *s, unsigned int port, union peer *p, socklen_t *len)
{
	memset(p, 0, sizeof *p);
	for (const char *c = s; c != 0 && *c; c++)
		if (*c == ':')
			family = AF_INET6;
	if (family == AF_INET6) {
#if __has_include(<sys/socket.h>)
		if (s != 0 && inet_pton(AF_INET6, s, p->v6.sin6_addr.s6_addr) != 1)
			return 0;
#else
		p->v6.sin6_len = sizeof p->v6;
		if (s != 0 && inet6_parse(s, p->v6.sin6_addr) != 0)
			return 0;
#endif
		p->v6.sin6_family = AF_INET6;
		p->v6.sin6_port = htons((unsigned short)port);
		*len = sizeof p->v6;
		return 1;
	}
	unsigned int a = 0;
	if (s != 0 && !addr4(s, &a))
		return 0;
#if !__has_include(<sys/socket.h>)
	p->v4.sin_len = sizeof p->v4;
#endif
	p->v4.sin_family = AF_INET;
	p->v4.sin_port = htons((unsigned short)port);
	p->v4.sin_addr.s_addr = a;
	*len = sizeof p->v4;
	return 1;
}

static int
udp_socket_bound(unsigned int port, int through_sa)
{
	int s = socket(family, SOCK_DGRAM, 0);
	int space = RCVBUF, has = 0;
	socklen_t len = sizeof has;
	if (s < 0) {
		printf("udpperf: socket error %d\n", errno);
		return -1;
	}
	if (through_sa && sa_bound && setsockopt(s, 0xffff, SA_BINDING_OPT, sa_binding, sizeof sa_binding) != 0) {
		printf("udpperf: SA binding refused: error %d\n", errno);
		close(s);
		return -1;
	}
	if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &space, sizeof space) != 0) {
		printf("udpperf: SO_RCVBUF %d refused: error %d\n", space, errno);
		close(s);
		return -1;
	}
	if (getsockopt(s, SOL_SOCKET, SO_RCVBUF, &has, &len) != 0 || has < space) {
		printf("udpperf: SO_RCVBUF %d granted only %d (error %d)\n", space, has, errno);
		close(s);
		return -1;
	}
#if __has_include(<sys/socket.h>)
	FILE *f = fopen("/proc/sys/net/core/rmem_max", "r");
	int max = 0;
	if (f != 0 && fscanf(f, "%d", &max) == 1 && max < space) {
		printf("udpperf: SO_RCVBUF %d cut to net.core.rmem_max %d\n", space, max);
		fclose(f);
		close(s);
		return -1;
	}
	if (f != 0)
		fclose(f);
#endif
	printf("udpperf: rcvbuf asked %d has %d\n", space, has);
	if (port) {
		union peer me;
		socklen_t len = 0;
		(void)peer_of(0, port, &me, &len);
		if (bind(s, &me.sa, len) != 0) {
			printf("udpperf: bind error %d\n", errno);
			close(s);
			return -1;
		}
	}
	return s;
}

static int
udp_socket(unsigned int port)
{
	return udp_socket_bound(port, 1);
}

static int
readable(int s, int ms)
{
	struct pollfd p = {s, POLLIN, 0};
	return poll(&p, 1, ms) > 0;
}

/* With a count: 1 when s has a datagram, 0 once the end mark has come and
 * IDLE_MS passed without one; the first wait and those before the mark
 * take no bound. */
static int
counted_readable(int s, int end, int *ended, int idle)
{
	for (;;) {
		struct pollfd p[2] = {{s, POLLIN, 0}, {end, POLLIN, 0}};
		int n = poll(p, *ended ? 1 : 2, *ended ? idle : -1);
		if (n <= 0)
			return 0;
		if (p[0].revents & POLLIN)
			return 1;
		if (!*ended && (p[1].revents & POLLIN)) {
			(void)recvfrom(end, buf, sizeof buf, 0, 0, 0);
			*ended = 1;
		}
	}
}

static int
sink(unsigned int port, unsigned int idle, unsigned int count)
{
	int s = udp_socket(port);
	int end = count && s >= 0 ? udp_socket_bound(port + 100, 0) : -1;
	if (s < 0 || (count && end < 0))
		return 1;
	unsigned int n = 0;
	unsigned long long bytes = 0;
	long long first = 0, last = 0;
	int ended = 0;
	printf("udpperf: sink ready\n");
	while (count ? n < count && counted_readable(s, end, &ended, (int)idle) :
	    readable(s, n ? (int)idle : 60000)) {
		int got = (int)recvfrom(s, buf, sizeof buf, 0, 0, 0);
		if (got < 0)
			continue;
		last = now_us();
		if (!n++)
			first = last;
		bytes += (unsigned int)got;
	}
	if (end >= 0)
		close(end);
	printf("udpperf: sink %u datagrams %u bytes %u us\n", n, (unsigned int)bytes,
	    (unsigned int)(last - first));
	close(s);
	return 0;
}

static int
blast(const union peer *to, socklen_t tolen, unsigned int size, unsigned int count)
{
	int s = udp_socket(0);
	if (s < 0)
		return 1;
	unsigned int sent = 0, errors = 0;
	memset(buf, 0x5a, size);
	long long start = now_us();
	for (unsigned int i = 0; i < count; i++) {
		memcpy(buf, &i, size < 4 ? size : 4);
		if (sendto(s, buf, size, 0, &to->sa, tolen) == (int)size)
			sent++;
		else
			errors++;
	}
	printf("udpperf: blast %u sent %u errors %u us\n", sent, errors,
	    (unsigned int)(now_us() - start));
	close(s);
	return 0;
}

static int
echo(unsigned int port, unsigned int count, unsigned int idle)
{
	int s = udp_socket(port);
	if (s < 0)
		return 1;
	unsigned int n = 0;
	printf("udpperf: echo ready\n");
	while (n < count && readable(s, n ? (int)idle : 60000)) {
		union peer from;
		socklen_t len = sizeof from;
		int got = (int)recvfrom(s, buf, sizeof buf, 0, &from.sa, &len);
		if (got >= 0 && sendto(s, buf, (unsigned int)got, 0, &from.sa, len) == got)
			n++;
	}
	printf("udpperf: echo %u answered\n", n);
	close(s);
	return 0;
}

static void
sort(unsigned int *v, unsigned int n)
{
	/* Shell sort: no library sort on our side. */
	for (unsigned int gap = n / 2; gap; gap /= 2)
		for (unsigned int i = gap; i < n; i++)
			for (unsigned int j = i; j >= gap && v[j - gap] > v[j]; j -= gap) {
				unsigned int t = v[j];
				v[j] = v[j - gap];
				v[j - gap] = t;
			}
}

static int
rr(const union peer *to, socklen_t tolen, unsigned int size, unsigned int count)
{
	int s = udp_socket(0);
	if (s < 0)
		return 1;
	unsigned int done = 0, lost = 0;
	memset(buf, 0xa5, size);
	for (unsigned int i = 0; i < count; i++) {
		memcpy(buf, &i, size < 4 ? size : 4);
		long long t0 = now_us();
		if (sendto(s, buf, size, 0, &to->sa, tolen) != (int)size) {
			lost++;
			continue;
		}
		int ok = 0;
		while (!ok && readable(s, 1000)) {
			unsigned int seq = 0;
			int got = (int)recvfrom(s, buf, sizeof buf, 0, 0, 0);
			if (got >= 4) {
				memcpy(&seq, buf, 4);
				ok = seq == i;
			} else if (got >= 0 && size < 4) {
				ok = 1;
			}
		}
		if (!ok) {
			lost++;
			continue;
		}
		rtts[done++] = (unsigned int)(now_us() - t0);
	}
	sort(rtts, done);
	printf("udpperf: rr %u done %u lost median %u us p99 %u us\n", done, lost,
	    done ? rtts[done / 2] : 0, done ? rtts[done * 99 / 100] : 0);
	close(s);
	return 0;
}

int
main(int argc, char **argv)
{
	unsigned int port = 0, size = 0, count = 0, idle = 0;
	union peer to;
	socklen_t tolen = 0;
#if __has_include(<sys/socket.h>)
	/* Lines go out as they are printed: the bench waits for "ready" in a file. */
	setvbuf(stdout, 0, _IONBF, 0);
#endif
	if (argc > 1 && strcmp(argv[1], "-6") == 0) {
		family = AF_INET6;
		argc--;
		argv++;
	}
	if (argc > 3 && strcmp(argv[1], "-sa") == 0 && strlen(argv[2]) < 32 &&
	    peer_of(argv[3], 0, &to, &tolen)) {
		/* Add, keyed on the peer, the name checked; the peer's 4 or 16
		 * bytes at 12, the name at 28. */
		sa_binding[0] = 1;
		sa_binding[2] = 0x04 | 0x08;
		if (to.sa.sa_family == AF_INET6)
			memcpy(sa_binding + 12, &to.v6.sin6_addr, 16);
		else
			memcpy(sa_binding + 12, &to.v4.sin_addr, 4);
		memcpy(sa_binding + 28, argv[2], strlen(argv[2]));
		sa_bound = 1;
		argc -= 3;
		argv += 3;
	}
	if ((argc == 4 || (argc == 5 && num(argv[4], &count))) && strcmp(argv[1], "sink") == 0 &&
	    num(argv[2], &port) && num(argv[3], &idle))
		return sink(port, idle, argc == 5 ? count : 0);
	if (argc == 6 && (strcmp(argv[1], "blast") == 0 || strcmp(argv[1], "rr") == 0) &&
	    num(argv[3], &port) && peer_of(argv[2], port, &to, &tolen) && num(argv[4], &size) &&
	    num(argv[5], &count) && size <= MAX_SIZE) {
		if (argv[1][0] == 'b')
			return blast(&to, tolen, size, count);
		return rr(&to, tolen, size, count < MAX_RR ? count : MAX_RR);
	}
	if (argc == 5 && strcmp(argv[1], "echo") == 0 && num(argv[2], &port) &&
	    num(argv[3], &count) && num(argv[4], &idle))
		return echo(port, count, idle);
	printf("udpperf: usage: [-6] [-sa NAME PEER] sink PORT IDLE_MS [COUNT] | blast ADDR PORT SIZE COUNT | "
	    "[-6] echo PORT COUNT IDLE_MS | rr ADDR PORT SIZE COUNT\n");
	return 2;
}
