/*
 * The CoS daemon of the class-of-service system test: through the routing
 * socket it adds the global settings, two drop profiles, two classifier
 * tables, a rewrite table, a fragmentation map and the fabric table, binds
 * them (and the fixed classification) to the logical interface IFL, gives
 * it a policer, a shaper and a scheduler policy naming both profiles (and
 * the device DEVICE a chassis policy),
 * changes a classifier table and the shaper, deletes the rewrite binding,
 * its table and the unbound classifier table, then reads the whole
 * configuration back with get and get-next and prints it, one line per
 * object, asks the engines for their CoS capability and reads back a
 * drop profile they keep themselves.
 * Usage: upfecos IFL DEVICE
 *        upfecos config IFL DEVICE     (the configuration but the scheduler
 *                                       policies, which need a device with
 *                                       queues, and its read-back: nothing is
 *                                       asked of the engines)
 *        upfecos report IFL DEVICE     (the read-back alone)
 *        upfecos bench N FIRST UNITS   (N bindings on units FIRST.., timed)
 */
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_socket 97

static unsigned char msg[1024];
static unsigned char buf[2048];
static int s, errors;
static unsigned dev;

static void
put16(int o, unsigned v)
{
	msg[o] = (unsigned char)v;
	msg[o + 1] = (unsigned char)(v >> 8);
}

static void
put32(int o, unsigned v)
{
	put16(o, v & 0xffff);
	put16(o + 2, v >> 16);
}

static unsigned
get16(const unsigned char *b, int o)
{
	return b[o] | b[o + 1] << 8;
}

static unsigned
get32(const unsigned char *b, int o)
{
	return get16(b, o) | get16(b, o + 2) << 16;
}

/* A fresh message of the type: header, length and fixed part. */
static void
start(int type, int version, int op, int len, int fix)
{
	memset(msg, 0, sizeof msg);
	msg[4] = (unsigned char)version;
	msg[5] = (unsigned char)type;
	msg[6] = (unsigned char)op;
	put32(8, (unsigned)len);
	put32(12, 1);
	put16(20, (unsigned)fix);
}

/* Writes the message; a failure is counted and printed. */
static void
send(const char *what)
{
	int len = (int)get32(msg, 8);
	if (write(s, msg, len) != len) {
		errors++;
		printf("upfecos: %s error %d\n", what, errno);
	}
}

/* A get: the reply's length, 0 when refused. */
static int
ask(void)
{
	int len = (int)get32(msg, 8);
	if (write(s, msg, len) != len)
		return 0;
	int got = read(s, buf, sizeof buf);
	return got > 0 ? got : 0;
}

static void
class_table(int op, int number, int type, int count, int base)
{
	start(34, 88, op, 44 + 4 * count, 44);
	put16(32, number);
	put16(34, type);
	put16(40, count);
	put16(42, 4 * count);
	for (int i = 0; i < count; i++)
		put16(44 + 4 * i, base + i);
	send("class table");
}

static void
limiter(int type, int op, unsigned ifl, unsigned bw, unsigned burst)
{
	start(type, 88, op, 40, 40);
	put32(28, ifl);
	put32(32, bw);
	put32(36, burst);
	send(type == 38 ? "policer" : "shaper");
}

/* A scheduler policy on the unit naming both drop profiles, and the
 * device's chassis policy. */
static void
scheduler_policies(unsigned ifl)
{
	start(35, 89, 1, 172 + 2 * 56, 172);
	put32(28, 11);
	put32(36, 0xffffffff);
	put32(40, ifl);
	put32(44, 0xffffffff);
	put32(144, 2);
	put32(152, 112);
	put16(172 + 34, 3);
	put16(172 + 56 + 34, 7);
	send("policy");
	start(35, 89, 1, 172 + 56, 172);
	put32(28, 12);
	put32(36, dev);
	put32(40, 0xffffffff);
	put32(44, 0xffffffff);
	put32(48, 1);
	put32(144, 1);
	put32(152, 56);
	send("chassis policy");
}

static void
configure(unsigned ifl, int policies)
{
	start(55, 88, 1, 56, 36);
	put32(28, 8 * 2 + 4);
	msg[32] = 1;
	put16(36, 2);
	put32(40, 0x10);
	put32(48, 0x20);
	send("global");
	for (int n = 3; n <= 7; n += 4) {
		start(36, 88, 1, 44, 40);
		put16(28, n);
		put16(30, 2);
		put16(32, 4);
		msg[40] = (unsigned char)n;
		send("drop profile");
	}
	class_table(1, 1, 2, 3, 100);
	class_table(1, 2, 3, 2, 200);
	start(37, 89, 1, 68, 48);
	put16(32, 4);
	put16(34, 1);
	put16(42, 2);
	put16(44, 20);
	send("rewrite table");
	start(71, 88, 1, 88, 48);
	put32(32, 5);
	put32(36, 2);
	put32(44, 40);
	send("fragmap table");
	start(32, 88, 1, 40, 32);
	put16(28, 2);
	put16(30, 8);
	send("fabric");
	/* The bindings. */
	start(34, 88, 1, 44, 44);
	put32(28, ifl);
	put16(32, 1);
	put16(34, 2);
	put16(36, 9);
	send("class binding");
	start(34, 88, 1, 48, 44);
	put32(28, ifl);
	put16(34, 5);
	put16(40, 1);
	put16(42, 4);
	put16(44, 3);
	send("fixed classification");
	start(37, 89, 1, 48, 48);
	put32(28, ifl);
	put16(32, 4);
	put16(34, 1);
	send("rewrite binding");
	start(71, 88, 1, 48, 48);
	put32(28, ifl);
	put32(32, 5);
	send("fragmap binding");
	limiter(38, 1, ifl, 1000, 64);
	limiter(39, 1, ifl, 5000, 128);
	if (policies)
		scheduler_policies(ifl);
	/* Changes and deletes. */
	class_table(2, 1, 2, 4, 300);
	limiter(39, 2, ifl, 6000, 128);
	start(37, 89, 3, 48, 48);
	put32(28, ifl);
	put16(32, 4);
	put16(34, 1);
	send("rewrite unbind");
	start(37, 89, 3, 48, 48);
	put16(32, 4);
	send("rewrite table delete");
	start(34, 88, 3, 44, 44);
	put16(32, 2);
	send("class table delete");
}

/* A get of the device's chassis policy from the given origin. */
static void
chassis_policy(unsigned origin)
{
	start(35, 89, 4, 172, 172);
	put32(16, origin);
	put32(36, dev);
	put32(40, 0xffffffff);
	put32(44, 0xffffffff);
	put32(48, 1);
}

/* The configuration as the kernel keeps it. */
static void
report(unsigned ifl)
{
	for (unsigned n = 0;;) {
		start(34, 88, 5, 44, 44);
		put16(32, n);
		put16(38, 1);
		if (ask() < 44)
			break;
		n = get16(buf, 32);
		printf("upfecos: class-table %u type %u count %u first %u\n", n, get16(buf, 34),
		    get16(buf, 40), get16(buf, 44));
	}
	for (unsigned at = 0, type = 0;;) {
		start(34, 88, 5, 44, 44);
		put32(28, at);
		put16(34, type);
		if (ask() < 44)
			break;
		at = get32(buf, 28);
		type = get16(buf, 34);
		unsigned number = type == 5 ? get16(buf, 44) : get16(buf, 32);
		printf("upfecos: class-map %u type %u number %u\n", at, type, number);
	}
	for (unsigned n = 0;;) {
		start(36, 88, 5, 40, 40);
		put16(28, n);
		if (ask() < 40)
			break;
		n = get16(buf, 28);
		printf("upfecos: red %u count %u\n", n, get16(buf, 30));
	}
	for (unsigned n = 0;;) {
		start(37, 89, 5, 48, 48);
		put16(32, n);
		put16(40, 1);
		if (ask() < 48)
			break;
		n = get16(buf, 32);
		printf("upfecos: rewrite %u\n", n);
	}
	for (unsigned n = 0;;) {
		start(71, 88, 5, 48, 48);
		put32(32, n);
		put32(40, 1);
		if (ask() < 48)
			break;
		n = get32(buf, 32);
		printf("upfecos: fragmap %u count %u\n", n, get32(buf, 36));
	}
	start(71, 88, 4, 48, 48);
	put32(28, ifl);
	if (ask() >= 48)
		printf("upfecos: fragmap-map %u number %u\n", get32(buf, 28), get32(buf, 32));
	for (int type = 38; type <= 39; type++) {
		start(type, 88, 4, 40, 40);
		put32(28, ifl);
		if (ask() >= 40)
			printf("upfecos: %s %u bw %u burst %u\n", type == 38 ? "policer" : "shaper",
			    get32(buf, 28), get32(buf, 32), get32(buf, 36));
	}
	start(35, 89, 4, 172, 172);
	put32(36, 0xffffffff);
	put32(40, ifl);
	put32(44, 0xffffffff);
	if (ask() >= 172)
		printf("upfecos: policy %u queues %u\n", get32(buf, 28), get32(buf, 144));
	/* The chassis policy as the kernel keeps it: asked as the CoS daemon. */
	chassis_policy(12);
	if (ask() >= 172)
		printf("upfecos: policy %u queues %u\n", get32(buf, 28), get32(buf, 144));
	start(55, 88, 4, 36, 36);
	if (ask() >= 40)
		printf("upfecos: global count %u\n", get16(buf, 36));
	start(32, 88, 4, 32, 32);
	if (ask() >= 32)
		printf("upfecos: fabric count %u\n", get16(buf, 28));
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
 * "bench N FIRST UNITS": the global settings, classifier table 1 and
 * rewrite table 4, then N bindings: on each unit from index FIRST, the
 * eight classifier types that take a table (1-9 but the fixed 5) and the
 * rewrite slots of types 1-9, three each.
 * Prints the uptime of the first binding's write and how long the writes
 * of the bindings took.
 */
static int
bench(unsigned n, unsigned first, unsigned units)
{
	start(55, 88, 1, 56, 36);
	put32(28, 8 * 2 + 4);
	msg[32] = 1;
	put16(36, 2);
	put32(40, 0x10);
	put32(48, 0x20);
	send("global");
	class_table(1, 1, 2, 3, 100);
	start(37, 89, 1, 68, 48);
	put16(32, 4);
	put16(34, 1);
	put16(42, 2);
	put16(44, 20);
	send("rewrite table");
	int setup_errors = errors;
	unsigned done = 0;
	int t0 = uptime_ms();
	for (unsigned u = 0; u < units && done < n; u++) {
		for (unsigned type = 1; type < 10 && done < n; type++) {
			if (type == 5)	/* the fixed classification takes no table */
				continue;
			start(34, 88, 1, 44, 44);
			put32(28, first + u);
			put16(32, 1);
			put16(34, type);
			send("class binding");
			done++;
		}
		for (unsigned k = 0; k < 27 && done < n; k++) {
			start(37, 89, 1, 48, 48);
			put32(28, first + u);
			put16(32, 4);
			put16(34, 1 + k / 3);
			put16(36, k % 3);
			send("rewrite binding");
			done++;
		}
	}
	int t1 = uptime_ms();
	printf("upfecos: bench bindings %u errors %d setup %d start %d write ms %d\n", done,
	    errors - setup_errors, setup_errors, t0, t1 - t0);
	return errors != 0;
}

int
main(int argc, char **argv)
{
	if (argc < 2) {
		printf("upfecos: usage: upfecos IFL\n");
		return 2;
	}
	if (argc > 4 && strcmp(argv[1], "bench") == 0) {
		s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
		if (s < 0) {
			printf("upfecos: socket error %d\n", errno);
			return 1;
		}
		return bench(leading_decimal(argv[2]), leading_decimal(argv[3]),
		    leading_decimal(argv[4]));
	}
	/* 0: configure, report and ask the engines; 1: configure and report;
	 * 2: report. */
	int mode = strcmp(argv[1], "config") == 0 ? 1 : strcmp(argv[1], "report") == 0 ? 2 : 0;
	if (mode != 0 && argc < 4) {
		printf("upfecos: usage: upfecos %s IFL DEVICE\n", argv[1]);
		return 2;
	}
	int at = mode != 0 ? 2 : 1;
	unsigned ifl = leading_decimal(argv[at]);
	dev = argc > at + 1 ? leading_decimal(argv[at + 1]) : 0;
	s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("upfecos: socket error %d\n", errno);
		return 1;
	}
	if (mode != 2) {
		configure(ifl, mode == 0);
		printf("upfecos: configured errors %d\n", errors);
	}
	report(ifl);
	if (mode != 0) {
		printf("upfecos: done\n");
		return errors != 0;
	}
	/* The engines' capability, answered later by every engine. */
	start(31, 88, 4, 28, 28);
	if (ask() >= 28)
		printf("upfecos: capability %u\n", get32(buf, 24));
	/* Drop profiles the engines keep themselves: read back from them. */
	start(36, 88, 4, 40, 40);
	put16(28, 1500);
	if (ask() >= 40)
		printf("upfecos: engine red %u count %u first %u\n", get16(buf, 28), get16(buf, 30),
		    buf[40]);
	start(36, 88, 5, 40, 40);
	put16(28, 10);
	if (ask() >= 40)
		printf("upfecos: engine next red %u count %u\n", get16(buf, 28), get16(buf, 30));
	start(36, 88, 5, 40, 40);
	put16(28, 3);
	if (ask() >= 40)
		printf("upfecos: kernel next red %u\n", get16(buf, 28));
	/* The chassis policy as the engines installed it. */
	chassis_policy(0);
	int got = ask();
	if (got >= 172 + 3 * 56)
		printf("upfecos: engine policy %u queues %u shapers %u length %d marks %u,%u,%u "
		    "drops %u,%u,%u\n", get32(buf, 28), get32(buf, 144), get32(buf, 148), got,
		    buf[172 + 54], buf[172 + 56 + 54], buf[172 + 112 + 54], get16(buf, 172 + 34),
		    get16(buf, 172 + 56 + 34), get16(buf, 172 + 112 + 34));
	else if (got >= 172)
		printf("upfecos: engine policy %u queues %u\n", get32(buf, 28), get32(buf, 144));
	printf("upfecos: done\n");
	return errors != 0;
}
