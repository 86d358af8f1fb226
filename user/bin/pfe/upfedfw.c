/*
 * The firewall daemon of the firewall system test: it builds compiled
 * filter programs (one policer and N counted terms, the format the
 * kernel's filter store validates), installs them through the routing
 * socket in pieces (encoded type-14 messages), changes one and deletes
 * another, then asks the forwarding engines for a filter's counters and
 * for the log (types 22 and 23, answered by the engines and summed),
 * clears the counters, and prints each result.
 * Usage: upfedfw
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "rtsc_dfw.h"
#include "ulib.h"
#include "uthr.h"

#define SYS_socket 97
#define SYS_setsockopt 105
#define PIECE 8192

/* Program layout: the header and its section-size words. */
#define HDR_LEN 344
#define TERM_LEN 52
#define COUNTER_LEN 144
#define POLICER_LEN 176
#define E_SIZE 8
#define F_SIZE 4
#define G_SIZE 12
#define TRAILER 4
#define TF_COUNT 0x01
#define MAGIC 0xFED2BEEFu

static unsigned char prog[1200 * 1024];
static unsigned char msg[PIECE + 256];
static unsigned char buf[65536 + 1024];
static int s, errors;

static void
put16(unsigned char *b, unsigned o, unsigned v)
{
	b[o] = (unsigned char)v;
	b[o + 1] = (unsigned char)(v >> 8);
}

static void
put32(unsigned char *b, unsigned o, unsigned v)
{
	put16(b, o, v & 0xffff);
	put16(b, o + 2, v >> 16);
}

static unsigned
get16(const unsigned char *b, unsigned o)
{
	return b[o] | b[o + 1] << 8;
}

static unsigned
get32(const unsigned char *b, unsigned o)
{
	return get16(b, o) | get16(b, o + 2) << 16;
}

static unsigned long long
get64(const unsigned char *b, unsigned o)
{
	return get32(b, o) | (unsigned long long)get32(b, o + 4) << 32;
}

static int
decimal(char *out, unsigned v)
{
	char t[12];
	int n = 0, k = 0;
	do {
		t[n++] = (char)('0' + v % 10);
		v /= 10;
	} while (v != 0);
	while (n > 0)
		out[k++] = t[--n];
	return k;
}

/*
 * A program of n counted terms named "fN-cI", one policer, flavour flav;
 * every term counts into its own counter and ends at its own word. The
 * length.
 */
static unsigned
build(unsigned n, unsigned flav, unsigned id)
{
	unsigned len = HDR_LEN + n * TERM_LEN + n * COUNTER_LEN + POLICER_LEN + E_SIZE + F_SIZE +
	    G_SIZE + 4 * n + TRAILER;
	memset(prog, 0, len);
	put32(prog, 0, MAGIC);
	prog[4] = (unsigned char)flav;
	prog[5] = 0x22;
	prog[10] = 2;
	char name[16] = "f";
	int nl = 1 + decimal(name + 1, id);
	prog[7] = (unsigned char)nl;
	memcpy(prog + 11, name, (size_t)nl);
	prog[139] = (unsigned char)id;
	put32(prog, 284, n * TERM_LEN);
	put32(prog, 300, F_SIZE);
	put32(prog, 304, n * COUNTER_LEN);
	put32(prog, 308, POLICER_LEN);
	put32(prog, 312, E_SIZE);
	put32(prog, 320, G_SIZE);
	put32(prog, 328, 4 * n);
	put32(prog, 332, TRAILER);
	unsigned at = HDR_LEN;
	for (unsigned i = 0; i < n; i++, at += TERM_LEN) {
		put32(prog, at + 8, TF_COUNT);
		put32(prog, at + 16, i);
		put32(prog, at + 40, 4 * i);
	}
	for (unsigned i = 0; i < n; i++, at += COUNTER_LEN) {
		char c[24] = "c";
		int k = 1 + decimal(c + 1, i);
		prog[at + 3] = (unsigned char)k;
		memcpy(prog + at + 4, c, (size_t)k);
	}
	put32(prog, at, 1000);
	put32(prog, at + 8, 10000);
	prog[at + 27] = 1;
	prog[at + 28] = 'p';
	at += POLICER_LEN;
	memset(prog + at, 0xee, E_SIZE + F_SIZE);
	at += E_SIZE + F_SIZE;
	memset(prog + at, 0x99, G_SIZE);
	at += G_SIZE;
	for (unsigned i = 0; i < n; i++, at += 4)
		put32(prog, at, 8 | i << 10);
	memset(prog + at, 0x77, TRAILER);
	return len;
}

/* The program's 64-bit FNV-1a hash, printed for the engine to compare. */
static unsigned long long
fnv(unsigned len)
{
	unsigned long long h = 0xcbf29ce484222325ull;
	for (unsigned i = 0; i < len; i++) {
		h ^= prog[i];
		h *= 0x100000001b3ull;
	}
	return h;
}

/* Writes the program in pieces as operation op (add 1, change 2); 0 or
 * the errno of the piece refused. */
static int
install(int op, unsigned index, unsigned len)
{
	for (unsigned off = 0; off < len; off += PIECE) {
		struct rtsc_dfw v;
		memset(&v, 0, sizeof v);
		v.af = 2;
		v.index = (unsigned short)index;
		v.total = len;
		v.offset = off;
		v.data = prog + off;
		v.data_len = len - off < PIECE ? len - off : PIECE;
		int e = rtsc_request(s, msg, rtsc_dfw_request(RTSC_IDR, op, 1, &v, msg, sizeof msg));
		if (e != 0)
			return e;
	}
	return 0;
}

static void
add(int op, unsigned index, unsigned n, unsigned flav)
{
	unsigned len = build(n, flav, index);
	int error = install(op, index, len);
	if (error != 0) {
		errors++;
		printf("upfedfw: %s %u error %d\n", op == 1 ? "add" : "change", index, error);
		return;
	}
	unsigned long long h = fnv(len);
	char hex[17];
	for (int i = 0; i < 16; i++)
		hex[i] = "0123456789abcdef"[(h >> (60 - 4 * i)) & 15];
	hex[16] = 0;
	printf("upfedfw: %s %u counters %u flavor %u length %u fnv %s\n",
	    op == 1 ? "add" : "change", index, n, flav, len, hex);
}

static void
del(unsigned index)
{
	struct rtsc_dfw v;
	memset(&v, 0, sizeof v);
	v.af = 2;
	v.index = (unsigned short)index;
	int e = rtsc_request(s, msg, rtsc_dfw_request(RTSC_IDR, 3, 1, &v, msg, sizeof msg));
	if (e != 0) {
		errors++;
		printf("upfedfw: delete %u error %d\n", index, e);
		return;
	}
	printf("upfedfw: delete %u\n", index);
}

/* A plain statistics (22) or log (23) request of the engines' side. */
static int
plain(int type, int op, unsigned index)
{
	int fix = type == 22 ? 48 : 52;
	memset(msg, 0, (size_t)fix);
	msg[4] = (unsigned char)(type == 22 ? 93 : 91);
	msg[5] = (unsigned char)type;
	msg[6] = (unsigned char)op;
	put32(msg, 8, (unsigned)fix);
	put32(msg, 12, 9);
	put16(msg, 20, (unsigned)fix);
	msg[23] = 2;		/* the forwarding engines */
	if (type == 22) {
		msg[24] = 2;
		put16(msg, 26, index);
	} else {
		put16(msg, 26, 10);
		put16(msg, 40, index);
		msg[44] = 2;
	}
	if (write(s, msg, (size_t)fix) != fix)
		return -errno;
	if (op == 6)
		return 0;
	return read(s, buf, sizeof buf);
}

/* Two threads on one socket: a second statistics request written while
 * the first sleeps for the engines waits for it, and both are answered. */
static char stack2[16384] __attribute__((aligned(16)));
static unsigned char buf2[65536 + 1024];
static volatile long second_done;
static int second_len;
static unsigned second_index;


static void
second_thread(void *arg)
{
	(void)arg;
	ulib_nap(100);
	unsigned char q[48];
	memset(q, 0, sizeof q);
	q[4] = 93;
	q[5] = 22;
	q[6] = 4;
	put32(q, 8, 48);
	put32(q, 12, 11);
	put16(q, 20, 48);
	q[23] = 2;
	q[24] = 2;
	put16(q, 26, 2);
	if (write(s, q, 48) == 48)
		second_len = read(s, buf2, sizeof buf2);
	else
		second_len = -errno;
	if (second_len >= 48)
		second_index = get16(buf2, 26);
	thr_exit((long *)&second_done);
}

static void
concurrent(void)
{
	long child = 0, parent = 0;
	struct thr_param param;
	memset(&param, 0, sizeof(param));
	param.start_func = second_thread;
	param.stack_base = stack2;
	param.stack_size = sizeof(stack2);
	param.child_tid = &child;
	param.parent_tid = &parent;
	if (thr_new(&param, sizeof(param)) != 0) {
		printf("upfedfw: no second thread %d\n", errno);
		return;
	}
	/* Filter 3's counters, which the engines answer late. */
	int n = plain(22, 4, 3);
	unsigned first = n >= 48 ? get16(buf, 26) : 0;
	while (second_done == 0)
		_umtx_op(&second_done, UMTX_OP_WAIT, 0, 0, 0);
	unsigned a = first < second_index ? first : second_index;
	unsigned b = first < second_index ? second_index : first;
	printf("upfedfw: concurrent replies %u %u lengths %d %d\n", a, b, n, second_len);
}

/* Milliseconds of the uptime clock, which the kernel's figures share. */
static int
uptime_ms(void)
{
	int ts[2] = {0, 0};
	(void)syscall_raw(232, 4, ts);
	return ts[0] * 1000 + ts[1] / 1000000;
}

/*
 * "bench N INDEX": one program of N counted terms installed as filter
 * INDEX; the uptime of the first write and how long the writes took
 * (the local store's install, the routing socket returning).
 */
static int
bench(unsigned n, unsigned index)
{
	unsigned len = build(n, 1, index);
	int t0 = uptime_ms();
	int error = install(1, index, len);
	int t1 = uptime_ms();
	printf("upfedfw: bench length %u error %d start %d write ms %d\n", len, error, t0,
	    t1 - t0);
	return error != 0;
}

int
main(int argc, char **argv)
{
	s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("upfedfw: no routing socket\n");
		return 1;
	}
	if (argc > 3 && strcmp(argv[1], "bench") == 0)
		return bench(leading_decimal(argv[2]), leading_decimal(argv[3]));
	/* Room for a peer's information reply (48,712 bytes). */
	int room = 131072;
	if (syscall_raw(SYS_setsockopt, s, 0xffff, 0x1002, &room, 4) != 0)
		printf("upfedfw: receive buffer error %d\n", errno);
	/* One block, several blocks, several hundred kilobytes; one the
	 * engines' families do not take. */
	add(1, 1, 2, 1);
	add(1, 2, 60, 1);
	add(1, 3, 1500, 1);
	add(1, 4, 3, 2);
	add(2, 2, 61, 1);
	del(1);
	printf("upfedfw: configured errors %d\n", errors);

	/* The engines are asked once they hold the filter's last change:
	 * until then the counters come back without records. */
	int n = 0;
	for (int tries = 0; tries < 60; tries++) {
		n = plain(22, 4, 2);
		if (n < 48 || get16(buf, 30) != 0)
			break;
		ulib_nap(500);
	}
	if (n >= 48) {
		unsigned dl = get16(buf, 30), fixlen = get16(buf, 20);
		unsigned at = fixlen + ((buf[29] + 3u) & ~3u);
		printf("upfedfw: counters of %u type %u records %u\n", get16(buf, 26), buf[5],
		    dl / 152);
		for (unsigned r = 0; r < dl / 152 && at + 152 * (r + 1) <= (unsigned)n; r++)
			printf("upfedfw: record %u: %u %u\n", r,
			    (unsigned)get64(buf, at + 152 * r + 136),
			    (unsigned)get64(buf, at + 152 * r + 144));
	} else {
		printf("upfedfw: counters error %d\n", -n);
	}
	concurrent();
	n = plain(23, 4, 0);
	if (n >= 52)
		printf("upfedfw: log type %u entries %u data %u\n", buf[5], get16(buf, 26),
		    get16(buf, 42));
	else
		printf("upfedfw: log error %d\n", -n);
	n = plain(22, 6, 0);
	printf("upfedfw: clear %d\n", n);
	/* What the kernel keeps of engine 1: its information block, with the
	 * firewall blocks (IPC 11/1) it was sent. */
	memset(msg, 0, 28);
	msg[4] = 89;
	msg[5] = 24;
	msg[6] = 4;
	put32(msg, 8, 28);
	put32(msg, 12, 10);
	put16(msg, 20, 28);
	msg[23] = 11;
	msg[24] = 1;
	if (write(s, msg, 28) == 28 && (n = read(s, buf, sizeof buf)) >= 28) {
		unsigned at = 28 + 60 + 1544 + (11 * 176 + 1) * 8;
		printf("upfedfw: info length %d type %u index %u block %u adds %s\n", n, buf[23],
		    buf[24], get16(buf, 26), n > (int)at + 4 && get32(buf, at) > 0 ? "sent" : "none");
	} else {
		printf("upfedfw: info error %d\n", errno);
	}
	msg[6] = 5;
	if (write(s, msg, 28) != 28)
		printf("upfedfw: info next error %d\n", errno);
	printf("upfedfw: done\n");
	return errors != 0;
}
