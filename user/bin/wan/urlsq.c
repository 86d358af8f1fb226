/*
 * Redundant lsq devices from user mode, through the routing socket: the
 * redundant device rlsq0 (another port type refused), two lsq devices
 * whose PICs report themselves up through their health option, bundle
 * unit 1 on each, and unit 1 of each lsq device made a child of rlsq0.1
 * through family 52 (the first the primary, the second the secondary;
 * a record of another type and a bundle name longer than 13 refused);
 * the primary's PIC then reports itself down, and everything is deleted
 * again. The redundant device takes minimum links of 1 or 2 (3 refused)
 * and is not deleted while a bundle is left on it. Each step prints one line; then "urlsq: N failed".
 */
#include "rtsock_client.h"
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsc_ifsend.h"
#include "ulib.h"

#define EBUSY 16
#define EINVAL 22

static int minlinks = -1;	/* >= 0: a change carries a media record with it */
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "urlsq"
#define EXPECT_EVERY
#include "uexpect.h"

/* The device NAME of port type TYPE and encapsulation ENC on an add; a
 * change carries, when minlinks is set, the media record with those
 * minimum links (byte 32). */
static int
device(int op, const char *name, unsigned short type, unsigned char enc)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 4474, enc, type, 566);
	int change_links = op == 2 && minlinks >= 0;
	if (change_links)
		media[32] = (unsigned char)minlinks;
	int e = rtsc_ifd_send_media(s, op, seq++, name, op == 1 || change_links ? media : 0, 0);
	minlinks = -1;
	return e;
}

/* The PIC of DEV reports its health (1 up, 2 down). */
static int
health(const char *dev, unsigned int status)
{
	return rtsc_pic_health(s, seq++, dev, status);
}

static int
unit(const char *dev, int op)
{
	return rtsc_ifl_send_plain(s, op, seq++, dev, 1);
}

/* Family 52 on unit 1 of DEV: a record of TYPE naming BUNDLE (its name
 * length given as NAMELEN), the primary when PRIMARY is set. */
static int
child(const char *dev, int op, unsigned int type, const char *bundle, unsigned int namelen,
    int primary)
{
	return rtsc_rlsq_child(s, op, seq++, dev, 1, (unsigned char)type, bundle,
	    (unsigned char)namelen, primary);
}

static const char *const pics[2] = {"lsq-0/0/0", "lsq-0/1/0"};

int
main(void)
{
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	expect(device(1, "rlsq0", 79, 40) == 0, "redundant device rlsq0 added");
	expect(device(1, "rlsq1", 51, 40) == EINVAL, "redundant device of port type 51 refused");
	for (int i = 0; i < 2; i++) {
		expect(device(1, pics[i], 64, 17) == 0, "lsq device added");
		expect(health(pics[i], 1) == 0, "lsq PIC reports itself up");
	}
	minlinks = 3;
	expect(device(2, "rlsq0", 79, 40) == EINVAL, "minimum links of 3 refused");
	minlinks = 2;
	expect(device(2, "rlsq0", 79, 40) == 0, "minimum links of 2 taken");
	expect(unit("rlsq0", 1) == 0, "redundant bundle rlsq0.1 added");
	expect(device(3, "rlsq0", 0, 0) == EBUSY, "redundant device with a bundle kept");
	for (int i = 0; i < 2; i++)
		expect(unit(pics[i], 1) == 0, "child bundle added");
	expect(child(pics[0], 1, 243, "rlsq0.1", 7, 1) == EINVAL, "record of type 243 refused");
	expect(child(pics[0], 1, 244, "rlsq0.1", 14, 1) == EINVAL, "bundle name of 14 refused");
	expect(child(pics[0], 1, 244, "rlsq0.1", 7, 1) == 0, "primary child joined");
	expect(child(pics[1], 1, 244, "rlsq0.1", 7, 0) == 0, "secondary child joined");
	expect(child(pics[1], 2, 244, "rlsq0.1", 7, 0) == EINVAL, "family change refused");
	expect(health(pics[0], 2) == 0, "primary PIC reports itself down");
	for (int i = 0; i < 2; i++) {
		expect(child(pics[i], 3, 244, "rlsq0.1", 7, i == 0) == 0, "child left");
		expect(unit(pics[i], 3) == 0, "child bundle deleted");
	}
	expect(unit("rlsq0", 3) == 0, "redundant bundle deleted");
	expect(device(3, "rlsq0", 0, 0) == 0, "redundant device deleted");
	for (int i = 0; i < 2; i++)
		expect(device(3, pics[i], 0, 0) == 0, "lsq device deleted");
	printf("urlsq: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
