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
#include "rtsc_ifdev.h"
#include "ulib.h"

#define SYS_socket 97
#define EINVAL 22
#define EEXIST 17
#define EBUSY 16
#define PORTTYPE_SONET 13
#define LINK_PPP_CCC 9
#define LINK_CHDLC_CCC 15
#define AF_CCC 40
#define AF_TCC 47
#define MEDIA_LEN 92

static unsigned char buf[2048];
static unsigned char rbuf[4096];
static unsigned char media[MEDIA_LEN];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "uccc"
#define EXPECT_EVERY
#include "uexpect.h"

static int
send_req(int n)
{
	if (n < 0)
		return -1;
	return write(s, buf, n) == n ? 0 : (errno ? errno : -1);
}

static int
device(int op, const char *name, unsigned char link)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	memset(media, 0, sizeof media);
	c.name = name;
	media[17] = link;		/* the link encapsulation */
	media[22] = PORTTYPE_SONET;
	if (op == 1) {
		c.media = media;
		c.media_len = sizeof media;
	}
	return send_req(rtsc_ifd_request(op, seq++, &c, buf, sizeof buf));
}

static int
unit(int op, const char *name, unsigned int number, unsigned int seqno)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = number;
	return send_req(rtsc_ifl_request(op, seqno, &c, buf, sizeof buf));
}

static int
family(int op, const char *name, unsigned char af)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = name;
	r.unit = 0;
	r.af = af;
	return send_req(rtsc_iff_request(op, seq++, &r, buf, sizeof buf));
}

/* Reads until the unit reply with the sequence number comes: 1 when it
 * names unit 0 of a device, else 0. */
static int
unit_reply(unsigned int want)
{
	for (int i = 0; i < 64; i++) {
		int n = read(s, rbuf, sizeof rbuf);
		if (n <= 0)
			return 0;
		struct rtsc_msg m;
		if (rtsc_decode(rbuf, n, &m) == 0 && m.type == 6 && m.seq == want)
			return m.ifc.unit == 0 && m.ifc.devindex != 0 && m.ifc.index != 0;
	}
	return 0;
}

int
main(void)
{
	const char *ppp = "so-0/0/1", *hdlc = "so-0/0/2";
	s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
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
