/*
 * UDP test program of the network test bench. One mode per run, from the
 * arguments (or, with none, from the loader variable uudp.args):
 *   echo PORT            answers every datagram to its sender, for ever
 *   send ADDR PORT N     N numbered datagrams, sizes 1 to 65507
 *   recv PORT N SECS     receives and checks N numbered datagrams; gives up
 *                        after SECS seconds without one
 *   refused ADDR PORT    one datagram to a port nobody listens on: the
 *                        error the next receive returns
 *   sendto ADDR PORT TEXT  one datagram of TEXT
 *   recvone PORT SECS [TABLE]  prints the first datagram that arrives; with
 *                        TABLE the socket is bound to that route table first
 * Each prints one "uudp: ..." result line. Datagram k carries k (4 bytes,
 * network order) and then a pattern of k, and has size udp_size(k); the
 * three smallest (sizes 1 to 3) are known by their size. The sender waits
 * for the receiver's acknowledgement at the end of each window, so the
 * receive buffers never overflow; an acknowledgement that does not come
 * makes it send the window's last datagram again.
 * The same source builds (hosted) for the Linux peer of the test bench.
 */
#if __STDC_HOSTED__
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
typedef struct timeval uudp_tv;
#else
#include "unet.h"
typedef struct timeval_u uudp_tv;
#define SYS_kenv 390
#define KENV_GET 0
#endif

#define MAXDGRAM 65507
#define MAXCOUNT 65536
#define WINDOW_BYTES (96 * 1024)
#define WINDOW_COUNT 32
#define ACK_MAGIC 0xacc0acc0u
#define TRIES 30
/* Socket option of level IPPROTO_IP: the socket's route table. */
#define IP_RTBL_INDEX 109

static unsigned char buf[MAXDGRAM + 1];
static unsigned char seen[MAXCOUNT / 8], ends[MAXCOUNT / 8];

static unsigned
udp_size(unsigned k)
{
	if (k < 3)
		return k + 1;
	unsigned h = k * 2654435761u >> 7, c = k % 100;
	if (k % 1000 == 999)
		return MAXDGRAM;
	if (c < 60)
		return 4 + h % 1469;		/* up to 1472: one frame */
	if (c < 90)
		return 1473 + h % 6528;		/* a few fragments */
	if (c < 99)
		return 8001 + h % 22000;
	return 30001 + h % 35507;
}

static int
size_class(unsigned s)
{
	return s < 4 ? 0 : s <= 1472 ? 1 : s <= 8000 ? 2 : s <= 30000 ? 3 : 4;
}

static unsigned char
pattern(unsigned k, unsigned i)
{
	return (unsigned char)(k * 31 + i * 7 + (i >> 8));
}

static unsigned
fill(unsigned k)
{
	unsigned s = udp_size(k);
	for (unsigned i = 0; i < s; i++)
		buf[i] = pattern(k, i);
	if (s >= 4) {
		buf[0] = (unsigned char)(k >> 24);
		buf[1] = (unsigned char)(k >> 16);
		buf[2] = (unsigned char)(k >> 8);
		buf[3] = (unsigned char)k;
	}
	return s;
}

/* The number a datagram carries, or -1 when it is not one of ours. */
static long
check(unsigned len, unsigned n)
{
	unsigned k = len < 4 ? len - 1 :
	    (unsigned)buf[0] << 24 | (unsigned)buf[1] << 16 | (unsigned)buf[2] << 8 | buf[3];
	if (len == 0 || k >= n || udp_size(k) != len)
		return -1;
	for (unsigned i = len < 4 ? 0 : 4; i < len; i++)
		if (buf[i] != pattern(k, i))
			return -1;
	return (long)k;
}

/* The numbers that end a window, known to both ends. */
static void
mark_ends(unsigned n)
{
	unsigned bytes = 0, count = 0;
	memset(ends, 0, sizeof ends);
	for (unsigned k = 0; k < n; k++) {
		bytes += udp_size(k);
		count++;
		if (bytes >= WINDOW_BYTES || count == WINDOW_COUNT || k + 1 == n) {
			ends[k / 8] |= (unsigned char)(1u << (k % 8));
			bytes = count = 0;
		}
	}
}

static int
bit(const unsigned char *set, unsigned k)
{
	return set[k / 8] >> (k % 8) & 1;
}

static unsigned
number(const char *s)
{
	unsigned v = 0;
	while (*s >= '0' && *s <= '9')
		v = v * 10 + (unsigned)(*s++ - '0');
	return v;
}

static unsigned
parse_addr(const char *s)
{
	unsigned a = 0;
	for (int i = 0; i < 4; i++) {
		a = a << 8 | number(s);
		while (*s >= '0' && *s <= '9')
			s++;
		if (*s == '.')
			s++;
	}
	return htonl(a);
}

static struct sockaddr_in
addr_of(unsigned addr, unsigned port)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof s);
#if !__STDC_HOSTED__
	s.sin_len = sizeof s;
#endif
	s.sin_family = AF_INET;
	s.sin_port = htons((unsigned short)port);
	s.sin_addr.s_addr = addr;
	return s;
}

static void
print_addr(const char *what, const struct sockaddr_in *s)
{
	unsigned a = ntohl(s->sin_addr.s_addr);
	printf("%s%u.%u.%u.%u:%u", what, a >> 24, a >> 16 & 255, a >> 8 & 255, a & 255,
	    ntohs(s->sin_port));
}

static int
udp_socket(unsigned port, int timeout_s, int table)
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	if (s < 0) {
		printf("uudp: socket error %d\n", errno);
		return -1;
	}
	int big = 512 * 1024, snd = 70000;
	(void)setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
	(void)setsockopt(s, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
	if (timeout_s > 0) {
		uudp_tv tv;
		memset(&tv, 0, sizeof tv);
		tv.tv_sec = timeout_s;
		(void)setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	}
	if (table >= 0 && setsockopt(s, IPPROTO_IP, IP_RTBL_INDEX, &table, sizeof table) != 0) {
		printf("uudp: table %d error %d\n", table, errno);
		close(s);
		return -1;
	}
	struct sockaddr_in me = addr_of(0, port);
	if (bind(s, (struct sockaddr *)&me, sizeof me) != 0) {
		printf("uudp: bind %u error %d\n", port, errno);
		close(s);
		return -1;
	}
	return s;
}

static void
echo(unsigned port)
{
	int s = udp_socket(port, 0, -1);
	if (s < 0)
		return;
	printf("uudp: echo %u ready\n", port);
	for (;;) {
		struct sockaddr_in from;
		socklen_t fl = sizeof from;
		int n = (int)recvfrom(s, buf, sizeof buf, 0, (struct sockaddr *)&from, &fl);
		if (n >= 0)
			(void)sendto(s, buf, (size_t)n, 0, (struct sockaddr *)&from, fl);
	}
}

static int
send_one(int s, unsigned k, const struct sockaddr_in *to)
{
	unsigned len = fill(k);
	return sendto(s, buf, len, 0, (const struct sockaddr *)to, sizeof *to) == (ssize_t)len ? 0 : errno;
}

static void
sender(unsigned addr, unsigned port, unsigned n)
{
	int s = udp_socket(0, 2, -1);
	if (s < 0)
		return;
	struct sockaddr_in to = addr_of(addr, port);
	unsigned retries = 0, errors = 0, first_error = 0;
	mark_ends(n);
	for (unsigned k = 0; k < n; k++) {
		int e = send_one(s, k, &to);
		if (e != 0 && errors++ == 0)
			first_error = (unsigned)e;
		if (!bit(ends, k))
			continue;
		int acked = 0;
		for (int t = 0; t < TRIES && !acked; t++) {
			unsigned char a[8];
			int got = (int)recvfrom(s, a, sizeof a, 0, 0, 0);
			if (got == 8) {
				unsigned m = (unsigned)a[0] << 24 | (unsigned)a[1] << 16 | a[2] << 8 | a[3];
				unsigned j = (unsigned)a[4] << 24 | (unsigned)a[5] << 16 | a[6] << 8 | a[7];
				acked = m == ACK_MAGIC && j == k;
				if (!acked)
					t--;	/* an old acknowledgement: no time lost */
				continue;
			}
			retries++;
			(void)send_one(s, k, &to);
		}
		if (!acked) {
			printf("uudp: send %u stalled at %u retries %u errors %u first %u\n", n, k,
			    retries, errors, first_error);
			return;
		}
	}
	printf("uudp: send %u done retries %u errors %u first %u\n", n, retries, errors,
	    first_error);
}

static void
receiver(unsigned port, unsigned n, unsigned secs)
{
	if (n > MAXCOUNT)
		n = MAXCOUNT;
	int s = udp_socket(port, 1, -1);
	if (s < 0)
		return;
	mark_ends(n);
	memset(seen, 0, sizeof seen);
	unsigned got = 0, bad = 0, dup = 0, idle = 0, classes[5] = {0, 0, 0, 0, 0};
	printf("uudp: recv %u ready\n", port);
	while (got < n && idle < secs) {
		struct sockaddr_in from;
		socklen_t fl = sizeof from;
		int len = (int)recvfrom(s, buf, sizeof buf, 0, (struct sockaddr *)&from, &fl);
		if (len < 0) {
			idle++;
			continue;
		}
		idle = 0;
		long k = check((unsigned)len, n);
		if (k < 0) {
			bad++;
			continue;
		}
		if (bit(seen, (unsigned)k)) {
			dup++;
		} else {
			seen[k / 8] |= (unsigned char)(1u << (k % 8));
			got++;
			classes[size_class((unsigned)len)]++;
		}
		if (bit(ends, (unsigned)k)) {
			unsigned char a[8] = {ACK_MAGIC >> 24, ACK_MAGIC >> 16 & 255,
			    ACK_MAGIC >> 8 & 255, ACK_MAGIC & 255, (unsigned char)(k >> 24),
			    (unsigned char)(k >> 16), (unsigned char)(k >> 8), (unsigned char)k};
			(void)sendto(s, a, sizeof a, 0, (struct sockaddr *)&from, fl);
		}
	}
	printf("uudp: recv %u got %u bad %u dup %u missing %u classes %u,%u,%u,%u,%u\n", n, got,
	    bad, dup, n - got, classes[0], classes[1], classes[2], classes[3], classes[4]);
}

static void
refused(unsigned addr, unsigned port)
{
	int s = udp_socket(0, 10, -1);
	if (s < 0)
		return;
	struct sockaddr_in to = addr_of(addr, port);
	int e = connect(s, (struct sockaddr *)&to, sizeof to) == 0 ? 0 : errno;
	if (e == 0 && sendto(s, "x", 1, 0, 0, 0) != 1)
		e = errno;
	if (e == 0)
		e = recvfrom(s, buf, sizeof buf, 0, 0, 0) < 0 ? errno : 0;
	printf("uudp: refused %u error %d\n", port, e);
}

static void
send_text(unsigned addr, unsigned port, const char *text)
{
	int s = udp_socket(0, 0, -1);
	if (s < 0)
		return;
	struct sockaddr_in to = addr_of(addr, port);
	size_t len = strlen(text);
	memcpy(buf, text, len);
	buf[len] = '\n';
	int n = (int)sendto(s, buf, len + 1, 0, (struct sockaddr *)&to, sizeof to);
	printf("uudp: sendto %u sent %d error %d\n", port, n, n < 0 ? errno : 0);
	close(s);
}

static void
recv_one(unsigned port, unsigned secs, int table)
{
	int s = udp_socket(port, 1, table);
	if (s < 0)
		return;
	printf("uudp: recvone %u ready\n", port);
	for (unsigned t = 0; t < secs; t++) {
		struct sockaddr_in from;
		socklen_t fl = sizeof from;
		int n = (int)recvfrom(s, buf, sizeof buf - 1, 0, (struct sockaddr *)&from, &fl);
		if (n < 0)
			continue;
		while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
			n--;
		buf[n] = 0;
		printf("uudp: recvone %u", port);
		print_addr(" from ", &from);
		printf(" len %d text %s\n", n, (char *)buf);
		close(s);
		return;
	}
	printf("uudp: recvone %u timeout\n", port);
	close(s);
}

static int
run(int argc, char **argv)
{
	const char *m = argc > 1 ? argv[1] : "";
	if (strcmp(m, "echo") == 0 && argc == 3)
		echo(number(argv[2]));
	else if (strcmp(m, "send") == 0 && argc == 5)
		sender(parse_addr(argv[2]), number(argv[3]), number(argv[4]));
	else if (strcmp(m, "recv") == 0 && argc == 5)
		receiver(number(argv[2]), number(argv[3]), number(argv[4]));
	else if (strcmp(m, "refused") == 0 && argc == 4)
		refused(parse_addr(argv[2]), number(argv[3]));
	else if (strcmp(m, "sendto") == 0 && argc == 5)
		send_text(parse_addr(argv[2]), number(argv[3]), argv[4]);
	else if (strcmp(m, "recvone") == 0 && (argc == 4 || argc == 5))
		recv_one(number(argv[2]), number(argv[3]), argc == 5 ? (int)number(argv[4]) : -1);
	else {
		printf("uudp: refused mode \"%s\"\n", m);
		return 2;
	}
	return 0;
}

int
main(int argc, char **argv)
{
#if !__STDC_HOSTED__
	/* Process 1 without arguments: the loader variable. */
	static char args[256], *av[8];
	if (argc < 2) {
		take_console();
		if (syscall_raw(SYS_kenv, KENV_GET, "uudp.args", args, (int)sizeof args - 1) < 0) {
			printf("uudp: no arguments\n");
			return 2;
		}
		argc = 1;
		av[0] = argv[0];
		for (char *p = args; *p && argc < 7;) {
			while (*p == ' ')
				*p++ = 0;
			if (!*p)
				break;
			av[argc++] = p;
			while (*p && *p != ' ')
				p++;
		}
		av[argc] = 0;
		argv = av;
	}
#else
	setvbuf(stdout, 0, _IOLBF, 0);
#endif
	return run(argc, argv);
}
