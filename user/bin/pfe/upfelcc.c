/*
 * Statistics of forwarding engines behind a line-card chassis, asked by
 * the master routing engine of the switch chassis through the routing
 * socket (type 25, peer statistics), with the test engine outside acting
 * as the routing engine of line-card chassis 0 (peer type 12). First as a
 * router of one chassis: nothing is relayed and no engine of that type and
 * index answers. Then, as the management software does, it makes the
 * router a multichassis one and this engine its master, and asks again
 * for the traffic and ICMP statistics of engines 3 and 5 (router-wide
 * slots); the questions go to the line-card chassis, and the answers carry
 * the engine the chassis names. Lines begin "upfelcc: ".
 */
#include "ubytes.h"
#include "ulib.h"

#define SYS_socket 97
#define AF_ROUTE 17
#define SOCK_SEQPACKET 5

#define PFES_TYPE 25
#define PFES_VERSION 90
#define PFES_FIXLEN 36
#define WHO_PEERS 2
#define LCC_TYPE 12

static unsigned char buf[64];
static unsigned char rbuf[2048];
static unsigned int seq = 1;

/* One peer statistics question (get); the error, and the answer in rbuf
 * (its length in *n). */
static int
ask(int s, int stats_type, int type, int index, int *n)
{
	memset(buf, 0, sizeof buf);
	unsigned int len = PFES_FIXLEN, q = seq++;
	unsigned short fixlen = PFES_FIXLEN;
	buf[4] = PFES_VERSION;
	buf[5] = PFES_TYPE;
	buf[6] = 4;	/* get */
	memcpy(buf + 8, &len, 4);
	memcpy(buf + 12, &q, 4);
	memcpy(buf + 20, &fixlen, 2);
	buf[22] = (unsigned char)stats_type;
	buf[23] = WHO_PEERS;
	buf[24] = (unsigned char)type;
	buf[25] = (unsigned char)index;
	*n = 0;
	if (write(s, buf, len) != (int)len)
		return errno ? errno : -1;
	/* Other messages may be queued first: the answer has our number. */
	for (;;) {
		int got = read(s, rbuf, sizeof rbuf);
		if (got < PFES_FIXLEN)
			return errno ? errno : -1;
		if (rbuf[5] == PFES_TYPE && get32(rbuf + 12) == q) {
			*n = got;
			return 0;
		}
	}
}

static void
show(const char *what, int e, int n, int counter_at, int u32_at_off)
{
	if (e != 0 || n < PFES_FIXLEN) {
		printf("upfelcc: %s error %d\n", what, e);
		return;
	}
	const unsigned char *d = rbuf + PFES_FIXLEN;
	int dlen = get16(rbuf + 28);
	printf("upfelcc: %s error 0 who %d type %d index %d len %d c0 %u word %u\n", what, rbuf[23],
	    rbuf[24], rbuf[25], dlen, n >= PFES_FIXLEN + counter_at + 4 ? get32(d + counter_at) : 0,
	    n >= PFES_FIXLEN + u32_at_off + 4 ? get32(d + u32_at_off) : 0);
}

int
main(void)
{
	int s = syscall_raw(SYS_socket, AF_ROUTE, SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("upfelcc: socket error %d\n", errno);
		return 1;
	}
	int n;
	int e = ask(s, 1, LCC_TYPE, 3, &n);
	show("alone traffic", e, n, 0, 160);
	printf("upfelcc: multichassis %d mastership %d\n", sysctl_set_int("hw.re.multichassis", 1),
	    sysctl_set_int("hw.re.mastership", 1));
	e = ask(s, 1, LCC_TYPE, 3, &n);
	/* Traffic: the first u64 counter, and the first u32 counter at 160. */
	show("traffic", e, n, 0, 160);
	e = ask(s, 3, LCC_TYPE, 5, &n);
	/* ICMP: the first u64 counter at 8, the last at 160. */
	show("icmp", e, n, 8, 160);
	printf("upfelcc: done\n");
	return 0;
}
