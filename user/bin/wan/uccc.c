/*
 * Cross-connects over PPP and Cisco HDLC links from user mode, through the
 * routing socket: "so-0/0/1" made with the PPP cross-connect link
 * encapsulation carries one unit 0 (another number, or a second unit 0,
 * refused), which answers a get and takes the cross-connect family; the
 * unit stays while its family does; family, unit and device deleted. Then
 * "so-0/0/2" with the Cisco HDLC cross-connect encapsulation, its unit
 * taking the translational family. Each step prints one line; then
 * "uccc: N failed".
 */
#include "rtsock_client.h"
#include "rtsc_ifaddr.h"
#include "rtsc_ifsend.h"
#include "ulib.h"

#define EINVAL 22
#define EEXIST 17
#define EBUSY 16
#define PORTTYPE_SONET 13
#define LINK_PPP_CCC 9
#define LINK_CHDLC_CCC 15
#define AF_CCC 40
#define AF_TCC 47

static unsigned char rbuf[4096];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "uccc"
#define EXPECT_EVERY
#include "uexpect.h"

/* The device NAME with the link encapsulation LINK. */
static int
device(int op, const char *name, unsigned char link)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 0, link, PORTTYPE_SONET, 0);
	return rtsc_ifd_send_media(s, op, seq++, name, op == 1 ? media : 0, 0);
}

static int
unit(int op, const char *name, unsigned int number, unsigned int seqno)
{
	return rtsc_ifl_send_plain(s, op, seqno, name, number);
}

static int
family(int op, const char *name, unsigned char af)
{
	return rtsc_iff_send_plain(s, op, seq++, name, 0, af);
}

/* The unit reply with the sequence number: 1 when it names unit 0 of a
 * device, else 0. */
static int
unit_reply(unsigned int want)
{
	struct rtsc_msg m;
	if (rtsc_await(s, rbuf, sizeof rbuf, 6, want, &m) < 0)
		return 0;
	return m.ifc.unit == 0 && m.ifc.devindex != 0 && m.ifc.index != 0;
}

int
main(void)
{
	const char *ppp = "so-0/0/1", *hdlc = "so-0/0/2";
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	expect(device(1, ppp, LINK_PPP_CCC) == 0, "PPP cross-connect device added");
	expect(unit(1, ppp, 1, seq++) == EINVAL, "unit 1 refused");
	expect(unit(1, ppp, 0, seq++) == 0, "unit 0 added");
	expect(unit(1, ppp, 0, seq++) == EEXIST, "second unit 0 refused");
	unsigned int want = seq++;
	expect(unit(4, ppp, 0, want) == 0 && unit_reply(want), "unit 0 answers a get");
	expect(family(1, ppp, AF_CCC) == 0, "cross-connect family added");
	expect(unit(3, ppp, 0, seq++) == EBUSY, "unit with its family not deleted");
	expect(family(3, ppp, AF_CCC) == 0, "cross-connect family deleted");
	expect(unit(3, ppp, 0, seq++) == 0, "unit 0 deleted");
	expect(device(3, ppp, 0) == 0, "PPP cross-connect device deleted");
	expect(device(1, hdlc, LINK_CHDLC_CCC) == 0, "Cisco HDLC cross-connect device added");
	expect(unit(1, hdlc, 0, seq++) == 0, "Cisco HDLC unit 0 added");
	expect(family(1, hdlc, AF_TCC) == 0, "translational family added");
	expect(family(3, hdlc, AF_TCC) == 0, "translational family deleted");
	expect(unit(3, hdlc, 0, seq++) == 0, "Cisco HDLC unit 0 deleted");
	expect(device(3, hdlc, 0) == 0, "Cisco HDLC cross-connect device deleted");
	printf("uccc: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
