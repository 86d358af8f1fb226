/*
 * MFR bundle options from user mode, through the routing socket: the
 * bundle device ls-0/2/0:1 is made, then changed with its options record
 * (option TLV 163: a link-level address record with the 30 option bytes
 * after its head and name); records whose length byte runs past the TLV,
 * that are too short for their options or of another type are refused,
 * and the device is deleted again. Each step prints one line; then
 * "umfropts: N failed".
 */
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "rtsc_ifsend.h"
#include "ulib.h"

#define EINVAL 22

static unsigned char tlv[128];
static int tlv_len;
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "umfropts"
#define EXPECT_EVERY
#include "uexpect.h"

static const char dev[] = "ls-0/2/0:1";

static int
device(int op)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 4474, 39, 51, 566);
	struct rtsc_ifcfg c = {.name = dev, .media = op == 1 ? media : 0,
		.media_len = sizeof media, .tlv = tlv, .tlv_len = tlv_len > 0 ? (unsigned int)tlv_len : 0};
	int e = rtsc_ifd_send(s, op, seq++, &c);
	tlv_len = 0;
	return e;
}

/* A change carrying the options record: LEN bytes of the TLV value, the
 * record's length byte TOTAL, its type TYPE and name length NAMELEN. */
static int
options(unsigned int len, unsigned int total, unsigned int type, unsigned int namelen)
{
	unsigned char rec[64];
	memset(rec, 0, sizeof rec);
	rec[0] = (unsigned char)total;
	rec[1] = 18;
	rec[8] = (unsigned char)type;
	rec[9] = (unsigned char)namelen;
	unsigned char *o = rec + 12 + namelen;
	unsigned short mrru = 2000;
	o[7] = 2;			/* LMI type */
	memcpy(o + 10, &mrru, 2);
	o[18] = 2;			/* minimum links */
	tlv_len = rtsc_tlv_raw(tlv, 0, sizeof tlv, 163, rec, len);
	return device(2);
}

int
main(void)
{
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	expect(device(1) == 0, "bundle device added");
	expect(options(42, 42, 163, 0) == 0, "options record taken");
	expect(options(50, 50, 163, 8) == 0, "options record with a name taken");
	expect(options(42, 43, 163, 0) == EINVAL, "record longer than its TLV refused");
	expect(options(42, 42, 163, 1) == EINVAL, "options past the record refused");
	expect(options(42, 42, 162, 0) == EINVAL, "record of type 162 refused");
	expect(device(3) == 0, "bundle device deleted");
	printf("umfropts: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
