/*
 * TCP's administration sysctls as a user program uses them, over
 * connections to 127.0.0.1 inside one kernel: net.inet.tcp.pcblist shows
 * an established pair and, once the client closed first, its TIME_WAIT
 * entry (state 10) with no kernel address in either image;
 * net.inet.tcp.drop refuses mixed families and unknown pairs, leaves a
 * listener alone and aborts a connection; net.inet.tcp.getcred names the
 * owner; the timer settings read in milliseconds; a listener takes a
 * per-table MSS record and refuses a malformed one. Prints
 * "utcbadm: NAME VALUE" lines and "utcbadm: done, N failed".
 */
#include "ubytes.h"
#include "ulib.h"
#include "unet.h"

#define SYS_accept 30
#define SYS_listen 106
#define SYS_nanosleep 240

#define XTCPCB_LEN 700
#define XINPGEN_LEN 24
#define XT_INP 4		/* the PCB image */
#define XT_TP (4 + 224)		/* the control block image */
#define INP_LPORT 34
#define TP_STATE 36
#define KERNEL_BASE 0xc0000000u

#define EXPECT_NAME "utcbadm"
#include "uexpect.h"

struct timespec_u {
	long tv_sec;
	long tv_nsec;
};

static void
pause_ms(int ms)
{
	struct timespec_u ts = {ms / 1000, (ms % 1000) * 1000000L};
	syscall_raw(SYS_nanosleep, &ts, 0);
}

/* The pointer fields of the two images: none may hold a kernel address. */
static const int inp_ptrs[] = {0, 4, 8, 12, 16, 20, 68, 76, 80, 84, 88, 108, 112, 120, 124,
    128, 132, 164, 168, 172};
static const int tp_ptrs[] = {0, 12, 16, 20, 24, 28, 32, 252, 256, 320, 332};

static unsigned char list[64 * XTCPCB_LEN];

/* The entry of local port port (host order) in a fresh list: its state,
 * -1 when absent; kernel addresses are counted in *leaks. */
static int
listed_state(int port, int *leaks)
{
	size_t len = sizeof(list);
	if (sysctlbyname("net.inet.tcp.pcblist", list, &len, 0, 0) != 0)
		return -2;
	unsigned count = get32(list + 4);
	int state = -1;
	for (unsigned i = 0; i < count && XINPGEN_LEN + (i + 1) * XTCPCB_LEN <= len; i++) {
		const unsigned char *x = list + XINPGEN_LEN + i * XTCPCB_LEN;
		for (unsigned k = 0; k < sizeof(inp_ptrs) / sizeof(inp_ptrs[0]); k++)
			if (get32(x + XT_INP + inp_ptrs[k]) >= KERNEL_BASE)
				(*leaks)++;
		for (unsigned k = 0; k < sizeof(tp_ptrs) / sizeof(tp_ptrs[0]); k++)
			if (get32(x + XT_TP + tp_ptrs[k]) >= KERNEL_BASE)
				(*leaks)++;
		unsigned short lp;
		memcpy(&lp, x + XT_INP + INP_LPORT, 2);
		if (ntohs(lp) == port)
			state = (int)get32(x + XT_TP + TP_STATE);
	}
	return state;
}

static int
listener(int port)
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	int one = 1;
	struct sockaddr_in a = sin_make(INADDR(127, 0, 0, 1), port);
	expect(s >= 0, "socket");
	expect(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0, "reuseaddr");
	expect(bind(s, &a, sizeof a) == 0, "bind");
	expect(syscall_raw(SYS_listen, s, 5) == 0, "listen");
	return s;
}

/* A connection to the listener: the client's socket, the accepted one
 * and the client's port. */
static void
pair(int ls, int port, int *client, int *server, int *cport)
{
	struct sockaddr_in a = sin_make(INADDR(127, 0, 0, 1), port), me;
	socklen_t len = sizeof me;
	*client = socket(AF_INET, SOCK_STREAM, 0);
	expect(connect(*client, &a, sizeof a) == 0, "connect");
	*server = syscall_raw(SYS_accept, ls, 0, 0);
	expect(*server >= 0, "accept");
	expect(getsockname(*client, &me, &len) == 0, "getsockname");
	*cport = ntohs(me.sin_port);
}

/* net.inet.tcp.drop with the foreign end in the first slot. */
static int
drop(const void *f, int flen, const void *l, int llen)
{
	unsigned char slots[256];
	memset(slots, 0, sizeof slots);
	memcpy(slots, f, flen);
	memcpy(slots + 128, l, llen);
	return sysctlbyname("net.inet.tcp.drop", 0, 0, slots, sizeof slots) == 0 ? 0 : errno;
}

#define TCP_MSS_TABLE 0x200

/* A per-table record for peer 127.0.0.1 in table "default": 0 or errno. */
static int
mss_table(int s, int op, int mss)
{
	unsigned char rec[24 + 8];
	unsigned short v;
	unsigned peer = INADDR(127, 0, 0, 1);
	memset(rec, 0, sizeof rec);
	memcpy(rec, &peer, 4);
	v = (unsigned short)mss;
	memcpy(rec + 16, &v, 2);
	v = (unsigned short)op;
	memcpy(rec + 18, &v, 2);
	v = 2;
	memcpy(rec + 20, &v, 2);
	rec[22] = 8;
	memcpy(rec + 23, "default", 8);
	return setsockopt(s, IPPROTO_TCP, TCP_MSS_TABLE, rec, sizeof rec) == 0 ? 0 : errno;
}

static int
get_int(const char *name)
{
	int v = -1;
	size_t len = sizeof v;
	expect(sysctlbyname(name, &v, &len, 0, 0) == 0, name);
	return v;
}

int
main(void)
{
	printf("utcbadm: start\n");
	static const char *const names[] = {
		"net.inet.tcp.keepidle", "net.inet.tcp.keepintvl", "net.inet.tcp.msl",
		"net.inet.tcp.rexmit_min", "net.inet.tcp.mssdflt", "net.inet.tcp.tcbhashsize",
	};
	for (unsigned i = 0; i < sizeof(names) / sizeof(names[0]); i++)
		printf("utcbadm: %s %d\n", names[i], get_int(names[i]));
	unsigned stats[128];
	size_t slen = sizeof stats;
	expect(sysctlbyname("net.inet.tcp.stats", stats, &slen, 0, 0) == 0, "stats");
	printf("utcbadm: stats %u bytes\n", (unsigned)slen);

	int ls = listener(7200), c1, s1, p1;
	pair(ls, 7200, &c1, &s1, &p1);
	int leaks = 0;
	printf("utcbadm: established state %d\n", listed_state(p1, &leaks));
	/* The client closes first, so it is the one left in TIME_WAIT. */
	close(c1);
	char b;
	expect(read(s1, &b, 1) == 0, "end of data");
	close(s1);
	int st = -1;
	for (int i = 0; i < 50 && (st = listed_state(p1, &leaks)) != 10; i++)
		pause_ms(100);
	printf("utcbadm: closed-first state %d\n", st);
	printf("utcbadm: kernel addresses %d\n", leaks);

	struct sockaddr_in lo = sin_make(INADDR(127, 0, 0, 1), 7200);
	struct sockaddr_in nowhere = sin_make(INADDR(127, 0, 0, 1), 7999);
	unsigned char six[28];
	memset(six, 0, sizeof six);
	six[0] = 28;
	six[1] = 28;
	printf("utcbadm: drop mixed %d\n", drop(&lo, sizeof lo, six, sizeof six));
	printf("utcbadm: drop unknown %d\n", drop(&nowhere, sizeof nowhere, &lo, sizeof lo));
	struct sockaddr_in any = sin_make(0, 0);
	printf("utcbadm: drop listener %d\n", drop(&any, sizeof any, &lo, sizeof lo));

	int c2, s2, p2;
	pair(ls, 7200, &c2, &s2, &p2);
	printf("utcbadm: listener still accepts %d\n", s2 >= 0);
	struct {
		struct sockaddr_in local, foreign;
	} ends = {lo, sin_make(INADDR(127, 0, 0, 1), p2)};
	unsigned char xuc[80];
	size_t xlen = sizeof xuc;
	int r = sysctlbyname("net.inet.tcp.getcred", xuc, &xlen, &ends, sizeof ends);
	printf("utcbadm: getcred %d uid %u\n", r == 0 ? 0 : errno, get32(xuc + 4));
	/* Drop the accepted end: the foreign end is the client's. */
	printf("utcbadm: drop connection %d\n", drop(&ends.foreign, sizeof ends.foreign, &lo,
	    sizeof lo));
	ssize_t n = read(s2, &b, 1);
	printf("utcbadm: dropped read %d errno %d\n", (int)n, n < 0 ? errno : 0);
	n = read(c2, &b, 1);
	printf("utcbadm: peer read %d errno %d\n", (int)n, n < 0 ? errno : 0);
	close(s2);
	close(c2);

	/* Per-table MSS on the listener: add, a refused operation, delete. */
	printf("utcbadm: mss table add %d\n", mss_table(ls, 1, 1200));
	printf("utcbadm: mss table bad op %d\n", mss_table(ls, 4, 1200));
	printf("utcbadm: mss table delete %d\n", mss_table(ls, 2, 1200));
	close(ls);
	printf("utcbadm: done, %d failed\n", failures);
	return 0;
}
