/*
 * Services channels through the routing socket: the services device
 * sp-0/0/0 (port type 53), its control unit 16383 and units 1 to 4, each
 * of which the kernel gives an input channel; unit 2 deleted (its channel
 * released once the engines let it go), then units 5 and 6 made. Unit 5
 * waits for that release: it is made at the index unit 2 had, which the
 * kernel keeps, refusing it, until every client (the engines among them)
 * has seen the delete, and frees in the same step as the channel:
 *   usvcchan: unit 5 made at index I after R refusals
 * Then the
 * kernel's table dumped to the console (net.dump_channels), and each
 * unit's input channel and alias read back from its information. Everything
 * is kept for an engine that comes back. One line a step:
 *   usvcchan: STEP error E
 *   usvcchan: unit N channel C alias A
 * and at the end "usvcchan: kept, F failed".
 */
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ubundle.h"
#include "rtsc_ifsend.h"
#include "ulib.h"
#include "unet.h"

#define DEV "sp-0/0/0"
#define PORT_SERVICES 53
#define ENCAPS_PLAIN 52
#define CONTROL_UNIT 16383
#define IFL_TYPE 6
#define SYS_select 93
/* How long the clients may take to let a deleted unit's index go. */
#define RELEASE_WAIT_MS 120000
#define POLL_MS 20

static unsigned char buf[1024], media[92];
static unsigned int seq = 1;
static int failed;

static int
step(const char *what, int error)
{
	printf("usvcchan: %s error %d\n", what, error);
	if (error != 0)
		failed++;
	return error;
}

/* OP of unit NUMBER, at logical-interface index INDEX (0: the kernel's
 * choice). */
static int
unit_at(int s, int op, unsigned int number, unsigned int index)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = DEV;
	c.unit = number;
	c.index = index;
	return rtsc_request(s, buf, rtsc_ifl_request(op, seq++, &c, buf, sizeof buf));
}

static int
unit(int s, int op, unsigned int number)
{
	return unit_at(s, op, number, 0);
}

static long
now_ms(void)
{
	struct timeval_u t;
	gettimeofday(&t, 0);
	return t.tv_sec * 1000L + t.tv_usec / 1000;
}

/* The logical-interface index of unit NUMBER, from the answer to a get;
 * 0 when none comes. */
static unsigned int
unit_index(int s, unsigned int number)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = DEV;
	c.unit = number;
	unsigned int want = seq++;
	if (rtsc_request(s, buf, rtsc_ifl_request(RTSC_IF_GET, want, &c, buf, sizeof buf)) != 0)
		return 0;
	for (int tries = 0; tries < 64; tries++) {
		int n = read(s, buf, sizeof buf);
		if (n <= 0)
			return 0;
		struct rtsc_msg m;
		if (rtsc_decode(buf, n, &m) == 0 && m.seq == want)
			return m.type == IFL_TYPE ? m.ifc.index : 0;
	}
	return 0;
}

/* Unit NUMBER made at INDEX once the kernel lets the index go: 0, or the
 * last refusal when the bound passes first. */
static int
unit_when_released(int s, unsigned int number, unsigned int index)
{
	long end = now_ms() + RELEASE_WAIT_MS;
	for (int refused = 0;; refused++) {
		int e = unit_at(s, 1, number, index);
		if (e == 0)
			printf("usvcchan: unit %u made at index %u after %d refusals\n", number, index,
			    refused);
		if (e == 0 || now_ms() >= end)
			return e;
		struct {
			long sec, usec;
		} pause = {0, POLL_MS * 1000};
		(void)syscall_raw(SYS_select, 0, 0, 0, 0, &pause);
	}
}

int
main(void)
{
	int s = rtsc_open();
	if (s < 0) {
		printf("usvcchan: socket error %d\n", errno);
		return 1;
	}
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = DEV;
	media[17] = ENCAPS_PLAIN;
	unsigned short porttype = PORT_SERVICES;
	memcpy(media + 22, &porttype, 2);
	c.media = media;
	c.media_len = sizeof media;
	step("device " DEV, rtsc_request(s, buf, rtsc_ifd_request(1, seq++, &c, buf, sizeof buf)));
	/* A services device is made down: a change with its state word
	 * clear brings it up. */
	c.media = 0;
	c.media_len = 0;
	c.flags = 0;
	step("device up", rtsc_request(s, buf, rtsc_ifd_request(RTSC_IF_CHANGE, seq++, &c, buf,
	    sizeof buf)));
	step("control unit", unit(s, 1, CONTROL_UNIT));
	char what[32];
	for (unsigned int n = 1; n <= 4; n++) {
		snprintf(what, sizeof what, "unit %u", n);
		step(what, unit(s, 1, n));
	}
	unsigned int released = unit_index(s, 2);
	step("unit 2 index", released != 0 ? 0 : -1);
	step("unit 2 deleted", unit(s, 3, 2));
	step("unit 5", unit_when_released(s, 5, released));
	step("unit 6", unit(s, 1, 6));
	int one = 1;
	step("dump", sysctlbyname("net.dump_channels", 0, 0, &one, sizeof one) == 0 ? 0 : errno);
	/* The unit's information: entries {6, 26} and {6, 27}. */
	struct ubundle b = {s, seq, buf, sizeof buf};
	static const unsigned int kept[] = {1, 3, 4, 5, 6};
	for (unsigned int i = 0; i < sizeof kept / sizeof kept[0]; i++) {
		int ch = ubundle_unit_kind_object(&b, DEV, kept[i], 6, 26);
		int alias = ubundle_unit_kind_object(&b, DEV, kept[i], 6, 27);
		printf("usvcchan: unit %u channel %d alias %d\n", kept[i], ch, alias);
		if (ch <= 0)
			failed++;
	}
	printf("usvcchan: kept, %d failed\n", failed);
	return failed != 0;
}
