/*
 * A virtual path's counters through the routing socket. The arguments
 * that do not start with "-" are port words (rtsc_port.h) set up first;
 * "-vp=DEV,VPI" names the path. The path is added, read until the
 * engines' counters have come (at most a minute, a second apart),
 * cleared, and read again; then a path the device does not have (VPI + 1)
 * is asked for. Each step prints one line:
 *   uatmvp: add DEV VPI error E
 *   uatmvp: read N error E vpi V stats C0 C1 C2 C3 base B0 B1 B2 B3
 *   uatmvp: clear error E
 *   uatmvp: missing VPI error E
 * where C and B are the four counters of the path's block and of the
 * baseline the clear kept, in the order the message holds them ("-" for
 * a block the reply did not carry).
 */
#include "rtsc_ifvp.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_nanosleep 240
#define RTS_ADD 1
#define RTS_GET 4
#define RTS_CLEAR 6

static unsigned char buf[512];
static unsigned char rbuf[4096];
static unsigned int seq = 100;

/* A request for the path; for a get the reply to it (by its sequence
 * number) read into *out. 0 or the error. */
static int
request(int s, int op, const char *dev, unsigned int vpi, struct rtsc_ifvp *out)
{
	struct rtsc_ifvp v;
	memset(&v, 0, sizeof v);
	if (strlen(dev) >= sizeof v.dev)
		return -1;
	memcpy(v.dev, dev, strlen(dev) + 1);
	v.vpi = (unsigned short)vpi;
	unsigned int q = seq++;
	int e = rtsc_request(s, buf, rtsc_ifvp_request(op, q, &v, buf, sizeof buf));
	if (e != 0 || op != RTS_GET)
		return e;
	for (int tries = 0; tries < 64; tries++) {
		int n = read(s, rbuf, sizeof rbuf);
		if (n <= 0)
			return errno ? errno : -1;
		unsigned int got = 0;
		if (rtsc_ifvp_decode(rbuf, n, out, &got) == 0 && got == q)
			return 0;
	}
	return -1;
}

/* A counter block appended at *at in line (" WHAT C0 C1 C2 C3"). */
static void
block(char *line, size_t size, size_t *at, const char *what, int present,
    const unsigned long long c[4])
{
	int n = present ? snprintf(line + *at, size - *at, " %s %u %u %u %u", what,
	    (unsigned)c[0], (unsigned)c[1], (unsigned)c[2], (unsigned)c[3])
	    : snprintf(line + *at, size - *at, " %s - - - -", what);
	*at += (size_t)n < size - *at ? (size_t)n : size - *at - 1;
}

/* The line is built whole and goes out in one write: the kernel prints to
 * the same console at any time, and a message between the pieces of a
 * line would cut the line the test reads. */
static void
show(int n, int e, const struct rtsc_ifvp *r)
{
	char line[160];
	size_t at = (size_t)snprintf(line, sizeof line, "uatmvp: read %d error %d vpi %u", n, e,
	    e == 0 ? r->vpi : 0u);
	block(line, sizeof line, &at, "stats", e == 0 && r->has_stats, r->stats);
	block(line, sizeof line, &at, "base", e == 0 && r->has_cleared, r->cleared);
	printf("%s\n", line);
}

static void
pause_s(long secs)
{
	struct { long sec, nsec; } t = {secs, 0};
	syscall_raw(SYS_nanosleep, &t, 0);
}

int
main(int argc, char **argv)
{
	const char *word = 0;
	for (int i = 1; i < argc; i++)
		if (memcmp(argv[i], "-vp=", 4) == 0)
			word = argv[i] + 4;
	int ready = 0;
	int s = rtsc_ports_open(argc, argv, "uatmvp", &seq, &ready);
	printf("uatmvp: ready %d\n", ready);
	if (s < 0 || word == 0)
		return 1;
	char dev[64];
	int at = 0;
	while (word[at] != 0 && word[at] != ',' && at < (int)sizeof dev - 1)
		dev[at] = word[at], at++;
	dev[at] = 0;
	unsigned int vpi = 0;
	if (word[at] != ',' || rtsc_number(word + at + 1, &vpi) == 0)
		return 1;
	printf("uatmvp: add %s %u error %d\n", dev, vpi, request(s, RTS_ADD, dev, vpi, 0));
	struct rtsc_ifvp r;
	int e = -1;
	for (int tries = 0; tries < 60; tries++) {
		e = request(s, RTS_GET, dev, vpi, &r);
		if (e == 0 && r.has_stats && r.stats[0] != 0)
			break;
		pause_s(1);
	}
	show(1, e, &r);
	printf("uatmvp: clear error %d\n", request(s, RTS_CLEAR, dev, vpi, 0));
	show(2, request(s, RTS_GET, dev, vpi, &r), &r);
	printf("uatmvp: missing %u error %d\n", vpi + 1, request(s, RTS_GET, dev, vpi + 1, &r));
	return 0;
}
