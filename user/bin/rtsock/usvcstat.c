/*
 * A statistics reader of a services device through the routing socket.
 * The arguments that do not start with "-" are port words (rtsc_port.h)
 * set up first; "-stats=NAME" names the device to read. The device's
 * statistics are read until the engine's counters have come (at most a
 * minute, a second apart), cleared, and read again, each step printing
 * one line:
 *   usvcstat: read N error E cur C0 C1 C9 base B0 B1 B9
 *   usvcstat: clear error E
 * where C and B are counters 0, 1 and 9 of the current block (TLV 6) and
 * of the baseline the clear kept (TLV 7). The second read waits out
 * the kernel's statistics cache (a second) so that the engines are asked
 * again.
 */
#include "rtsc_ifsend.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ubytes.h"
#include "ulib.h"

#define SYS_nanosleep 240
#define RTS_IFDS_TYPE 15
#define RTS_GET 4
#define RTS_CLEAR 6
#define HDR_LEN 52
#define TLV_COUNTERS 6
#define TLV_COUNTERS_BASE 7

static unsigned char buf[256];
static unsigned char rbuf[4096];
static unsigned int seq = 100;

struct counters {
	unsigned long long c[3];
};

static int
pad4(int n)
{
	return (n + 3) & ~3;
}

/* Counters 0, 1 and 9 of a counter block TLV's value (64-bit each). */
static void
take(const unsigned char *v, int vlen, struct counters *out)
{
	static const int slot[3] = {0, 1, 9};
	for (int i = 0; i < 3; i++)
		out->c[i] = vlen >= 8 * (slot[i] + 1) ? get64(v + 8 * slot[i]) : 0;
}

/* The statistics TLVs of a reply of n bytes: TLVs 6 and 7 into cur and
 * base; 0, or -1 for a reply that runs past its bytes. */
static int
parse(const unsigned char *r, int n, struct counters *cur, struct counters *base)
{
	memset(cur, 0, sizeof *cur);
	memset(base, 0, sizeof *base);
	if (n < HDR_LEN)
		return -1;
	int at = HDR_LEN + pad4(r[31]);
	/* The fixed blocks (140, 48 and 24 bytes, each with its baseline)
	 * come before the statistics TLVs. */
	for (int i = 0; i < 6; i++)
		at += pad4(r[32 + i]);
	int a = (int)get16(r + 38);
	if (at + a > n)
		return -1;
	for (int p = at; p + 4 <= at + a;) {
		int type = (int)get16(r + p), len = (int)get16(r + p + 2);
		if (len < 4 || p + len > at + a)
			return -1;
		if (type == TLV_COUNTERS)
			take(r + p + 4, len - 4, cur);
		else if (type == TLV_COUNTERS_BASE)
			take(r + p + 4, len - 4, base);
		p += pad4(len);
	}
	return 0;
}

/* A device statistics request (get or clear) of NAME; for a get the
 * answer to it (by its sequence number) parsed. 0 or the error. */
static int
request(int s, int op, const char *name, struct counters *cur, struct counters *base)
{
	unsigned int q = seq++;
	int e = rtsc_request(s, buf, rtsc_named_request(buf, sizeof buf, 89, RTS_IFDS_TYPE,
	    (unsigned char)op, q, HDR_LEN, 31, name));
	if (e != 0)
		return e;
	if (op != RTS_GET)
		return 0;
	for (int tries = 0; tries < 64; tries++) {
		int n = read(s, rbuf, sizeof rbuf);
		if (n < HDR_LEN)
			return errno ? errno : -1;
		if (rbuf[5] != RTS_IFDS_TYPE || get32(rbuf + 12) != q)
			continue;
		return parse(rbuf, n, cur, base) == 0 ? 0 : -1;
	}
	return -1;
}

static void
show(int n, int e, const struct counters *c, const struct counters *b)
{
	printf("usvcstat: read %d error %d cur %u %u %u base %u %u %u\n", n, e,
	    (unsigned)c->c[0], (unsigned)c->c[1], (unsigned)c->c[2], (unsigned)b->c[0],
	    (unsigned)b->c[1], (unsigned)b->c[2]);
}

int
main(int argc, char **argv)
{
	const char *name = 0;
	for (int i = 1; i < argc; i++)
		if (memcmp(argv[i], "-stats=", 7) == 0)
			name = argv[i] + 7;
	int ready = 0;
	int s = rtsc_ports_open(argc, argv, "usvcstat", &seq, &ready);
	printf("usvcstat: ready %d\n", ready);
	if (s < 0 || name == 0)
		return 1;
	struct counters cur, base;
	int e = -1;
	for (int tries = 0; tries < 60; tries++) {
		e = request(s, RTS_GET, name, &cur, &base);
		if (e == 0 && cur.c[0] != 0)
			break;
		struct { long sec, nsec; } second = {1, 0};
		syscall_raw(SYS_nanosleep, &second, 0);
	}
	show(1, e, &cur, &base);
	printf("usvcstat: clear error %d\n", request(s, RTS_CLEAR, name, 0, 0));
	struct { long sec, nsec; } aged = {3, 0};
	syscall_raw(SYS_nanosleep, &aged, 0);
	e = request(s, RTS_GET, name, &cur, &base);
	show(2, e, &cur, &base);
	return 0;
}
