/*
 * Our ping, for the network test bench: process 1 on a root of its own.
 * Each loader variable uping.0, uping.1 ... (or argument) of the form
 * "em0,0,10.1.0.1/24" or "lo0,0,127.0.0.1/8" brings the device up and
 * gives the unit its IPv4 family and address through the routing socket,
 * printing "uping: em0.0 10.1.0.1/24 device 0 unit 0 family 0 address 0"
 * (each request's error), then "uping: ready N". Commands come one a
 * line on the console:
 *   ping ADDR COUNT SIZE   COUNT echo requests of SIZE payload bytes
 *                          through a raw ICMP socket, each waiting at most
 *                          5 seconds for its reply; a line per reply
 *                          "uping: 64 bytes from A: icmp_seq=S ttl=T",
 *                          then "uping: N transmitted, M received"
 *   ping6 ADDR6 COUNT SIZE the same over IPv6, through a raw ICMPv6 socket
 *                          that the kernel sums: a line per reply "uping:
 *                          ping6 reply icmp_seq=S bytes B", then "uping:
 *                          ping6 ADDR6 N transmitted, M received"; a
 *                          refused send waits a second before the next
 *   hdrincl ADDR           one datagram of protocol 253 whose header is
 *                          ours (option 2): "uping: hdrincl sent N opt 8"
 *   unpriv                 a child of user 1000 asks for a raw socket:
 *                          "uping: unpriv errno E"
 *   recvall PROTO SECS     a raw socket of PROTO with option 105 set
 *                          (twice) waits for a packet: "uping: recvall opt
 *                          2048", then "uping: recvall got SRC DST proto P
 *                          ttl T" or "uping: recvall timeout"
 * A refused command prints "uping: refused ...". The loader variables
 * uping.cmd.0, uping.cmd.1 ... are run as commands once the ports are up
 * (commas in them stand for spaces).
 */
#include "rtsc_ifaddr.h"
#include "rtsc_port.h"
#include "rtsc_ifdev.h"
#include "rtsock_client.h"
#include "ulib.h"
#include "unet.h"

#define SYS_select 93
#define SYS_setuid 23
#define SYS_kenv 390
#define KENV_GET 0
#define MAX_PORTS 8
#define IP_HDRINCL 2
#define IP_RECVALL 105
#define REPLY_WAIT_MS 5000

struct tv {
	long sec, usec;
};

static unsigned char pkt[65536 + 64];

/* "a.b.c.d" in network order; 0 for a malformed address. */
static int
parse_addr(const char *s, unsigned int *out)
{
	unsigned char b[4];
	unsigned int v;
	for (int i = 0; i < 4; i++) {
		if (!(s = rtsc_number(s, &v)) || v > 255 || *s++ != (i < 3 ? '.' : 0))
			return 0;
		b[i] = (unsigned char)v;
	}
	memcpy(out, b, 4);
	return 1;
}

static const char *
addr_text(unsigned int a)
{
	static char buf[4][16];
	static int next;
	char *p = buf[next++ & 3];
	const unsigned char *b = (const unsigned char *)&a;
	int n = 0;
	for (int i = 0; i < 4; i++) {
		unsigned int v = b[i];
		char d[3];
		int k = 0;
		do {
			d[k++] = (char)('0' + v % 10);
			v /= 10;
		} while (v);
		while (k)
			p[n++] = d[--k];
		if (i < 3)
			p[n++] = '.';
	}
	p[n] = 0;
	return p;
}

static long
now_ms(void)
{
	struct timeval_u t;
	gettimeofday(&t, 0);
	return t.tv_sec * 1000L + t.tv_usec / 1000;
}

/* Whether fd becomes readable within ms milliseconds. */
static int
readable(int fd, long ms)
{
	unsigned int set[2] = {0, 0};
	if (ms < 0)
		ms = 0;
	set[fd / 32] |= 1u << (fd % 32);
	struct tv t = {ms / 1000, (ms % 1000) * 1000};
	return syscall_raw(SYS_select, fd + 1, set, 0, 0, &t) > 0;
}

static unsigned short
cksum(const unsigned char *p, int n)
{
	unsigned int sum = 0;
	for (int i = 0; i + 1 < n; i += 2)
		sum += (unsigned int)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		sum += (unsigned int)(p[n - 1] << 8);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (unsigned short)~sum;
}

static void
do_ping(unsigned int dst, unsigned int count, unsigned int size)
{
	int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	if (s < 0) {
		printf("uping: socket errno %d\n", errno);
		return;
	}
	unsigned short ident = (unsigned short)(getpid() * 7919);
	struct sockaddr_in to = sin_make(dst, 0);
	unsigned int received = 0;
	for (unsigned int seq = 1; seq <= count; seq++) {
		unsigned char *icmp = pkt;
		int len = 8 + (int)size;
		memset(icmp, 0, (size_t)len);
		icmp[0] = 8;
		icmp[4] = (unsigned char)(ident >> 8);
		icmp[5] = (unsigned char)ident;
		icmp[6] = (unsigned char)(seq >> 8);
		icmp[7] = (unsigned char)seq;
		for (unsigned int i = 0; i < size; i++)
			icmp[8 + i] = (unsigned char)('a' + i % 26);
		unsigned short c = cksum(icmp, len);
		icmp[2] = (unsigned char)(c >> 8);
		icmp[3] = (unsigned char)c;
		long sent_at = now_ms();
		if (sendto(s, icmp, (size_t)len, 0, &to, sizeof to) != len) {
			printf("uping: sendto errno %d\n", errno);
			continue;
		}
		long deadline = sent_at + REPLY_WAIT_MS;
		while (readable(s, deadline - now_ms())) {
			struct sockaddr_in from;
			socklen_t fl = sizeof from;
			int n = recvfrom(s, pkt, sizeof pkt, 0, &from, &fl);
			if (n < 20)
				break;
			int hl = (pkt[0] & 0xf) * 4;
			const unsigned char *r = pkt + hl;
			if (n < hl + 8 || r[0] != 0 || (r[4] << 8 | r[5]) != ident ||
			    (unsigned int)(r[6] << 8 | r[7]) != seq)
				continue;	/* our own request looped back, or another's */
			printf("uping: %d bytes from %s: icmp_seq=%u ttl=%u time=%ld ms\n", n - hl,
			    addr_text(from.sin_addr.s_addr), seq, pkt[8], now_ms() - sent_at);
			received++;
			break;
		}
	}
	printf("uping: %u transmitted, %u received\n", count, received);
	close(s);
}

#define IPPROTO_ICMPV6 58
#define ICMP6_FILTER 18

static void
do_ping6(const char *text, const unsigned char *dst, unsigned int count, unsigned int size)
{
	int s = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	if (s < 0) {
		printf("uping: ping6 socket errno %d\n", errno);
		return;
	}
	/* Echo replies only. */
	unsigned int filter[8] = {0};
	filter[129 / 32] = 1u << (129 % 32);
	(void)setsockopt(s, IPPROTO_ICMPV6, ICMP6_FILTER, filter, sizeof filter);
	struct sockaddr_in6 to;
	memset(&to, 0, sizeof to);
	to.sin6_len = sizeof to;
	to.sin6_family = AF_INET6;
	memcpy(to.sin6_addr, dst, 16);
	unsigned short ident = (unsigned short)(getpid() * 7717);
	unsigned int received = 0;
	for (unsigned int seq = 1; seq <= count; seq++) {
		int len = 8 + (int)size;
		memset(pkt, 0, (size_t)len);
		pkt[0] = 128;
		pkt[4] = (unsigned char)(ident >> 8);
		pkt[5] = (unsigned char)ident;
		pkt[6] = (unsigned char)(seq >> 8);
		pkt[7] = (unsigned char)seq;
		for (unsigned int i = 0; i < size; i++)
			pkt[8 + i] = (unsigned char)('A' + i % 26);
		long deadline = now_ms() + REPLY_WAIT_MS;
		if (sendto(s, pkt, (size_t)len, 0, &to, sizeof to) != len) {
			printf("uping: ping6 sendto errno %d\n", errno);
			(void)readable(s, 1000);
			continue;
		}
		while (readable(s, deadline - now_ms())) {
			int n = recvfrom(s, pkt, sizeof pkt, 0, 0, 0);
			if (n < 8 || pkt[0] != 129 || (pkt[4] << 8 | pkt[5]) != ident ||
			    (unsigned int)(pkt[6] << 8 | pkt[7]) != seq)
				continue;
			printf("uping: ping6 reply icmp_seq=%u bytes %d\n", seq, n);
			received++;
			break;
		}
	}
	printf("uping: ping6 %s %u transmitted, %u received\n", text, count, received);
	close(s);
}

static void
do_hdrincl(unsigned int dst)
{
	int s = socket(AF_INET, SOCK_RAW, 253);
	if (s < 0) {
		printf("uping: socket errno %d\n", errno);
		return;
	}
	int on = 1, opt = 0;
	socklen_t ol = sizeof opt;
	if (setsockopt(s, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) != 0 ||
	    getsockopt(s, IPPROTO_IP, IP_HDRINCL, &opt, &ol) != 0) {
		printf("uping: hdrincl option errno %d\n", errno);
		close(s);
		return;
	}
	static const char payload[] = "quilmar raw 253";
	int len = 20 + (int)sizeof payload - 1;
	memset(pkt, 0, 20);
	pkt[0] = 0x45;
	pkt[1] = 0x28;
	pkt[2] = (unsigned char)(len >> 8);
	pkt[3] = (unsigned char)len;
	pkt[4] = 0x42;
	pkt[5] = 0x42;
	pkt[8] = 33;
	pkt[9] = 253;
	memcpy(pkt + 16, &dst, 4);	/* the source is left to the kernel */
	memcpy(pkt + 20, payload, sizeof payload - 1);
	struct sockaddr_in to = sin_make(dst, 0);
	int n = sendto(s, pkt, (size_t)len, 0, &to, sizeof to);
	if (n != len)
		printf("uping: hdrincl errno %d\n", errno);
	else
		printf("uping: hdrincl sent %d opt %d\n", n, opt);
	/* A total length past the bytes sent is refused. */
	pkt[3] = (unsigned char)(len + 8);
	n = sendto(s, pkt, (size_t)len, 0, &to, sizeof to);
	printf("uping: hdrincl long %d errno %d\n", n, n < 0 ? errno : 0);
	close(s);
}

static void
do_unpriv(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (syscall_raw(SYS_setuid, 1000) != 0) {
			printf("uping: setuid errno %d\n", errno);
			_exit(1);
		}
		int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
		printf("uping: unpriv errno %d\n", s < 0 ? errno : 0);
		_exit(0);
	}
	int status;
	if (pid > 0)
		waitpid(pid, &status, 0);
	else
		printf("uping: fork errno %d\n", errno);
}

static void
do_recvall(unsigned int proto, unsigned int secs)
{
	int s = socket(AF_INET, SOCK_RAW, (int)proto);
	if (s < 0) {
		printf("uping: socket errno %d\n", errno);
		return;
	}
	int on = 1, opt = 0;
	socklen_t ol = sizeof opt;
	if (setsockopt(s, IPPROTO_IP, IP_RECVALL, &on, sizeof on) != 0 ||
	    setsockopt(s, IPPROTO_IP, IP_RECVALL, &on, sizeof on) != 0 ||
	    getsockopt(s, IPPROTO_IP, IP_RECVALL, &opt, &ol) != 0) {
		printf("uping: recvall option errno %d\n", errno);
		close(s);
		return;
	}
	printf("uping: recvall opt %d\n", opt);
	long deadline = now_ms() + (long)secs * 1000;
	while (readable(s, deadline - now_ms())) {
		int n = recvfrom(s, pkt, sizeof pkt, 0, 0, 0);
		if (n < 20)
			break;
		unsigned int src, dst;
		memcpy(&src, pkt + 12, 4);
		memcpy(&dst, pkt + 16, 4);
		printf("uping: recvall got %s %s proto %u ttl %u\n", addr_text(src), addr_text(dst),
		    pkt[9], pkt[8]);
		close(s);
		return;
	}
	printf("uping: recvall timeout\n");
	close(s);
}

static void
command(char *line)
{
	char *rest = line;
	char *cmd = next_word(&rest);
	unsigned int a, n, m;
	if (strcmp(cmd, "ping") == 0) {
		char *at = next_word(&rest), *c = next_word(&rest), *sz = next_word(&rest);
		if (!parse_addr(at, &a) || !rtsc_number(c, &n) || !rtsc_number(sz, &m) || n == 0 ||
		    n > 1000 || m > 65507 - 8) {
			printf("uping: refused \"ping\"\n");
			return;
		}
		do_ping(a, n, m);
	} else if (strcmp(cmd, "ping6") == 0) {
		unsigned char a6[16];
		char *at = next_word(&rest), *c = next_word(&rest), *sz = next_word(&rest);
		if (inet6_parse(at, a6) != 0 || !rtsc_number(c, &n) || !rtsc_number(sz, &m) ||
		    n == 0 || n > 1000 || m > 65000) {
			printf("uping: refused \"ping6\"\n");
			return;
		}
		do_ping6(at, a6, n, m);
	} else if (strcmp(cmd, "hdrincl") == 0 && parse_addr(next_word(&rest), &a)) {
		do_hdrincl(a);
	} else if (strcmp(cmd, "unpriv") == 0) {
		do_unpriv();
	} else if (strcmp(cmd, "recvall") == 0) {
		char *p = next_word(&rest), *sec = next_word(&rest);
		if (!rtsc_number(p, &n) || n > 255 || !rtsc_number(sec, &m) || m > 600) {
			printf("uping: refused \"recvall\"\n");
			return;
		}
		do_recvall(n, m);
	} else if (*cmd) {
		printf("uping: refused \"%s\"\n", cmd);
	}
}

int
main(int argc, char **argv)
{
	take_console();
	int s = syscall_raw(97, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0)
		printf("uping: no routing socket, error %d\n", errno);
	int ready = 0, args = 0;
	unsigned int seq = 1;
	for (int i = 1; s >= 0 && i < argc; i++, seq += 4) {
		if (argv[i][0] == '-')
			continue;
		ready += rtsc_port_setup(s, argv[i], seq, "uping");
		args++;
	}
	for (int i = 0; s >= 0 && !args && i < MAX_PORTS; i++, seq += 4) {
		char name[16] = "uping.0", port[96];
		name[6] = (char)('0' + i);
		memset(port, 0, sizeof port);
		if (syscall_raw(SYS_kenv, KENV_GET, name, port, (int)sizeof port - 1) < 0)
			continue;
		ready += rtsc_port_setup(s, port, seq, "uping");
	}
	printf("uping: ready %d\n", ready);
	/* Commands from the loader variables uping.cmd.0 ... first. */
	for (int i = 0; i < MAX_PORTS; i++) {
		char name[16] = "uping.cmd.0", cmd[128];
		name[10] = (char)('0' + i);
		memset(cmd, 0, sizeof cmd);
		if (syscall_raw(SYS_kenv, KENV_GET, name, cmd, (int)sizeof cmd - 1) < 0)
			continue;
		for (char *c = cmd; *c; c++)
			if (*c == ',')
				*c = ' ';	/* the boot line's words have no spaces */
		command(cmd);
	}

	char line[128];
	int used = 0;
	for (;;) {
		int n = read(0, line + used, (int)sizeof line - 1 - used);
		if (n <= 0) {
			struct tv t = {0, 100000};
			syscall_raw(SYS_select, 0, 0, 0, 0, &t);
			continue;
		}
		used += n;
		line[used] = 0;
		char *nl = line;
		while (*nl && *nl != '\n' && *nl != '\r')
			nl++;
		if (!*nl && used < (int)sizeof line - 1)
			continue;
		*nl = 0;
		used = 0;
		command(line);
	}
}
