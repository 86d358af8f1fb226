/*
 * IPv4 echo requests through a raw ICMP socket, and the small helpers of
 * the bench's ping programs (uping_icmp.h).
 */
#include "uping_icmp.h"

#include "rtsc_port.h"
#include "ulib.h"
#include "unet.h"

#define SYS_select 93
#define SYS_kenv 390
#define KENV_GET 0
#define REPLY_WAIT_MS 5000

struct tv {
	long sec, usec;
};

unsigned char uping_pkt[65536 + 64];

/* "a.b.c.d" in network order; 0 for a malformed address. */
int
uping_parse_addr(const char *s, unsigned int *out)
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

const char *
uping_addr_text(unsigned int a)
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

long
uping_now_ms(void)
{
	struct timeval_u t;
	gettimeofday(&t, 0);
	return t.tv_sec * 1000L + t.tv_usec / 1000;
}

/* Whether fd becomes readable within ms milliseconds. */
int
uping_readable(int fd, long ms)
{
	unsigned int set[2] = {0, 0};
	if (ms < 0)
		ms = 0;
	set[fd / 32] |= 1u << (fd % 32);
	struct tv t = {ms / 1000, (ms % 1000) * 1000};
	return syscall_raw(SYS_select, fd + 1, set, 0, 0, &t) > 0;
}

unsigned short
uping_cksum(const unsigned char *p, int n)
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

int
uping_echo_request(unsigned char *icmp, unsigned short ident, unsigned int seq, unsigned int size)
{
	int len = 8 + (int)size;
	memset(icmp, 0, (size_t)len);
	icmp[0] = 8;
	icmp[4] = (unsigned char)(ident >> 8);
	icmp[5] = (unsigned char)ident;
	icmp[6] = (unsigned char)(seq >> 8);
	icmp[7] = (unsigned char)seq;
	for (unsigned int i = 0; i < size; i++)
		icmp[8 + i] = (unsigned char)('a' + i % 26);
	unsigned short c = uping_cksum(icmp, len);
	icmp[2] = (unsigned char)(c >> 8);
	icmp[3] = (unsigned char)c;
	return len;
}

void
uping_ping(unsigned int dst, unsigned int count, unsigned int size)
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
		unsigned char *icmp = uping_pkt;
		int len = uping_echo_request(icmp, ident, seq, size);
		long sent_at = uping_now_ms();
		if (sendto(s, icmp, (size_t)len, 0, &to, sizeof to) != len) {
			printf("uping: sendto errno %d\n", errno);
			/* A refused send waits a second, as ping6's does: a link
			 * that is down for a while does not use the count up. */
			struct tv pause = {1, 0};
			(void)syscall_raw(SYS_select, 0, 0, 0, 0, &pause);
			continue;
		}
		long deadline = sent_at + REPLY_WAIT_MS;
		while (uping_readable(s, deadline - uping_now_ms())) {
			struct sockaddr_in from;
			socklen_t fl = sizeof from;
			int n = recvfrom(s, uping_pkt, sizeof uping_pkt, 0, &from, &fl);
			if (n < 20)
				break;
			int hl = (uping_pkt[0] & 0xf) * 4;
			const unsigned char *r = uping_pkt + hl;
			if (n < hl + 8 || r[0] != 0 || (r[4] << 8 | r[5]) != ident ||
			    (unsigned int)(r[6] << 8 | r[7]) != seq)
				continue;	/* our own request looped back, or another's */
			printf("uping: %d bytes from %s: icmp_seq=%u ttl=%u time=%ld ms\n", n - hl,
			    uping_addr_text(from.sin_addr.s_addr), seq, uping_pkt[8], uping_now_ms() - sent_at);
			received++;
			break;
		}
	}
	printf("uping: %u transmitted, %u received\n", count, received);
	close(s);
}


int
uping_ping_command(char *rest)
{
	unsigned int a, n, m;
	char *at = next_word(&rest), *c = next_word(&rest), *sz = next_word(&rest);
	if (!uping_parse_addr(at, &a) || !rtsc_number(c, &n) || !rtsc_number(sz, &m) || n == 0 ||
	    n > 1000 || m > 65507 - 8) {
		printf("uping: refused \"ping\"\n");
		return -1;
	}
	uping_ping(a, n, m);
	return 0;
}

void
uping_boot_commands(const char *prefix, void (*run)(char *line))
{
	char name[32], cmd[128];
	int n = 0;
	while (prefix[n] && n < 20) {
		name[n] = prefix[n];
		n++;
	}
	memcpy(name + n, ".cmd.", 5);
	char *num = name + n + 5;
	/* A test's script may be longer than ten steps: the numbers run to
	 * 99, one or two digits. */
	for (int i = 0; i < UPING_BOOT_COMMANDS; i++) {
		int d = 0;
		if (i >= 10)
			num[d++] = (char)('0' + i / 10);
		num[d++] = (char)('0' + i % 10);
		num[d] = 0;
		memset(cmd, 0, sizeof cmd);
		if (syscall_raw(SYS_kenv, KENV_GET, name, cmd, (int)sizeof cmd - 1) < 0)
			continue;
		for (char *c = cmd; *c; c++)
			if (*c == ',')
				*c = ' ';
		run(cmd);
	}
}
