/*
 * The lc- and wx- devices from user mode, through the routing socket: an
 * lc device on an FPC the router does not have is refused, "lc-0/1/0" is
 * made with its unit 32769, which the kernel made itself with a VPLS family
 * and answers a get; the device cannot go while the unit is there, nor the
 * unit while its family is; the family, the unit and the device are
 * deleted. A wx device of another port type or on PIC 4 is
 * refused; "wx-0/2/0" is made (a second one refused), its statistics read
 * (a counter block in the answer), cleared and read again, and it is
 * deleted. Each
 * step prints one line; then "ulcwx: N failed".
 */
#include "rtsock_client.h"
#include "rtsc_ifaddr.h"
#include "rtsc_ifsend.h"
#include "rtsc_port.h"
#include "ulib.h"

#define EINVAL 22
#define ENOENT 2
#define EBUSY 16
#define EEXIST 17

#define PORTTYPE_LC 87
#define PORTTYPE_OVMK 103
#define LC_UNIT 32769

static unsigned char buf[2048];
static unsigned char rbuf[4096];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "ulcwx"
#define EXPECT_EVERY
#include "uexpect.h"

static int
device(const char *name, int op, unsigned short porttype)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 0, 0, porttype, 0);
	return rtsc_ifd_send_media(s, op, seq++, name, op == 1 ? media : 0, 0);
}

static int
unit(const char *name, int op, unsigned int seqno)
{
	return rtsc_ifl_send_plain(s, op, seqno, name, LC_UNIT);
}

/* The VPLS family the kernel added to the unit. */
static int
family(int op)
{
	return rtsc_iff_send_plain(s, op, seq++, "lc-0/1/0", LC_UNIT, 50);
}

/* The reply of type t with the sequence number: its length, or -1. */
static int
read_reply(int t, unsigned int want)
{
	struct rtsc_msg m;
	return rtsc_await(s, rbuf, sizeof rbuf, t, want, &m);
}

/* A device statistics request (message type 15) by name: 4 get, 6 clear.
 * For a get, *cur takes the length of the answer's counter block. */
static int
stats(const char *dev, int op, unsigned int *cur)
{
	unsigned int q = seq++;
	int e = rtsc_request(s, buf, rtsc_named_request(buf, sizeof buf, 89, 15,
	    (unsigned char)op, q, 52, 31, dev));
	if (e != 0 || op != 4)
		return e;
	int n = read_reply(15, q);
	if (n < 52)
		return -1;
	*cur = rbuf[32];
	return 0;
}

int
main(void)
{
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	expect(device("lc-200/0/0", 1, PORTTYPE_LC) == EINVAL, "lc device on a missing FPC refused");
	expect(device("lc-0/1/0", 1, PORTTYPE_LC) == 0, "device lc-0/1/0 added");
	unsigned int want = seq++;
	expect(unit("lc-0/1/0", 4, want) == 0 && read_reply(6, want) > 0,
	    "unit 32769 made with the device answers");
	expect(device("lc-0/1/0", 3, 0) == EBUSY, "device with its unit not deleted");
	expect(unit("lc-0/1/0", 3, seq++) == EBUSY, "unit with its VPLS family not deleted");
	expect(family(3) == 0, "VPLS family deleted");
	expect(unit("lc-0/1/0", 3, seq++) == 0, "unit 32769 deleted");
	expect(unit("lc-0/1/0", 3, seq++) == ENOENT, "second unit delete refused");
	expect(device("lc-0/1/0", 3, 0) == 0, "device lc-0/1/0 deleted");

	expect(device("wx-0/2/0", 1, 102) == EINVAL, "wx device of another port type refused");
	expect(device("wx-0/4/0", 1, PORTTYPE_OVMK) == EINVAL, "wx device on PIC 4 refused");
	expect(device("wx-0/2/0", 1, PORTTYPE_OVMK) == 0, "device wx-0/2/0 added");
	expect(device("wx-0/2/0", 1, PORTTYPE_OVMK) == EEXIST, "second wx-0/2/0 refused");
	unsigned int cur = 0;
	expect(stats("wx-0/2/0", 4, &cur) == 0 && cur != 0, "statistics read");
	expect(stats("wx-0/2/0", 6, &cur) == 0, "statistics cleared");
	cur = 0;
	expect(stats("wx-0/2/0", 4, &cur) == 0 && cur != 0, "statistics read after the clear");
	expect(device("wx-0/2/0", 3, 0) == 0, "device wx-0/2/0 deleted");
	printf("ulcwx: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
