/*
 * The extended link-services module from user mode: net.pfe.lsx.enable
 * set, an lsq device is refused while its card has no PIC record; the
 * card added (PIC message), the lsq device lsq-0/2/0 and the MFR bundle
 * device lsq-0/2/0:1 are made on it; bundle units stay below the card's
 * bundle limit (4 for a PIC of identifier 581: unit 4 refused, unit 3
 * taken); a change to another port type is refused and one keeping it
 * taken; the device is refused deletion while its unit is left. With
 * the switch off again, a new device on a card without a PIC record is
 * the WAN layer's and numbers unit 4. Everything is deleted again. Each
 * step prints one line; then "ulsx: N failed".
 */
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "rtsc_pic.h"
#include "rtsc_ifsend.h"
#include "rtsc_port.h"
#include "ulib.h"

#define ENXIO 6
#define EBUSY 16
#define EINVAL 22

static unsigned char buf[2048];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "ulsx"
#define EXPECT_EVERY
#include "uexpect.h"

static int
send_req(int n)
{
	return rtsc_request(s, buf, n);
}

/* The device NAME of port type TYPE and encapsulation ENC on a card of
 * PIC identifier 581 (4 bundles). */
static int
device(int op, const char *name, unsigned short type, unsigned char enc)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 4474, enc, type, 581);
	int with = op == 1 || (op == 2 && type != 0);
	return rtsc_ifd_send_media(s, op, seq++, name, with ? media : 0, 0);
}

static int
unit(const char *dev, int op, unsigned int u)
{
	return rtsc_ifl_send_plain(s, op, seq++, dev, u);
}

/* The card at FPC 0, PIC slot 2 added (op 1) or deleted (op 3). */
static int
card(int op)
{
	struct rtsc_pic r = {0 * 4 + 2, 633, 0, 0, 0, 0};
	return send_req(rtsc_pic_request(RTSC_IDR, op, seq++, &r, buf, sizeof buf));
}

static int
lsx(int on)
{
	return sysctl_set_int("net.pfe.lsx.enable", on);
}

static const char lsq[] = "lsq-0/2/0", mfr[] = "lsq-0/2/0:1", other[] = "ls-0/3/0";

int
main(void)
{
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	expect(lsx(1) == 0, "module enabled");
	expect(device(1, lsq, 64, 17) == EINVAL, "device without its card refused");
	expect(card(1) == 0, "card added");
	expect(device(1, lsq, 64, 17) == 0, "lsq device added");
	expect(device(1, mfr, 64, 39) == 0, "MFR bundle device added");
	expect(unit(lsq, 1, 4) == ENXIO, "unit past the card's bundles refused");
	expect(unit(lsq, 1, 3) == 0, "bundle unit added");
	expect(device(2, lsq, 73, 17) == EINVAL, "change to another port type refused");
	expect(device(2, lsq, 64, 17) == 0, "change keeping the port type taken");
	expect(device(3, lsq, 0, 0) == EBUSY, "device with its unit kept");
	expect(unit(lsq, 3, 3) == 0, "bundle unit deleted");
	expect(device(3, mfr, 0, 0) == 0, "MFR bundle device deleted");
	expect(device(3, lsq, 0, 0) == 0, "lsq device deleted");
	expect(lsx(0) == 0, "module disabled");
	expect(device(1, other, 51, 17) == 0, "plain device added without a card");
	expect(unit(other, 1, 4) == 0, "plain device numbers unit 4");
	expect(unit(other, 3, 4) == 0, "plain unit deleted");
	expect(device(3, other, 0, 0) == 0, "plain device deleted");
	expect(card(3) == 0, "card deleted");
	printf("ulsx: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
