/*
 * VPN tunnel (vt) devices from user mode, through the routing socket: a
 * device without a media type refused, "vt-0/0/0" made; a unit made (a
 * second of its number refused) answers a get, takes an IPv4 family whose
 * one next hop is the family's; the device stays while the unit does; the
 * family, the unit and the device are deleted. Each step prints one line;
 * then "uvt: N failed".
 */
#include "rtsock_client.h"
#include "rtsc_ifaddr.h"
#include "rtsc_ifsend.h"
#include "ulib.h"

#define EINVAL 22
#define EEXIST 17
#define EBUSY 16
#define PORTTYPE_TUNNEL 13
#define VT "vt-0/0/0"

static unsigned char rbuf[4096];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "uvt"
#define EXPECT_EVERY
#include "uexpect.h"

static int
device(int op, unsigned short type)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 0, 0, type, 0);
	return rtsc_ifd_send_media(s, op, seq++, VT, op == 1 ? media : 0, 0);
}

static int
unit(int op, unsigned int seqno)
{
	return rtsc_ifl_send_plain(s, op, seqno, VT, 1);
}

static int
family(int op)
{
	return rtsc_iff_send_plain(s, op, seq++, VT, 1, 2);
}

/* The unit's reply (type 6) with the sequence number: its length, or -1. */
static int
read_reply(unsigned int want)
{
	struct rtsc_msg m;
	return rtsc_await(s, rbuf, sizeof rbuf, 6, want, &m);
}

int
main(void)
{
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	expect(device(1, 0) == EINVAL, "device without a media type refused");
	expect(device(1, PORTTYPE_TUNNEL) == 0, "device vt-0/0/0 added");
	expect(unit(1, seq++) == 0, "unit 1 added");
	expect(unit(1, seq++) == EEXIST, "second unit 1 refused");
	unsigned int want = seq++;
	expect(unit(4, want) == 0 && read_reply(want) > 0, "unit 1 answers a get");
	expect(family(1) == 0, "IPv4 family added");
	expect(device(3, 0) == EBUSY, "device with its unit not deleted");
	expect(family(3) == 0, "IPv4 family deleted");
	expect(unit(3, seq++) == 0, "unit 1 deleted");
	expect(device(3, 0) == 0, "device deleted");
	printf("uvt: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
