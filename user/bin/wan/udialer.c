/*
 * Dialer devices from user mode, through the routing socket: dl0 (port
 * type 68, PPP) made, a "dl" device on slot 3 and one of another port
 * type refused, a multilink dialer (port type 51) made by the
 * link-services module, a change of dl0 to frame relay refused and one
 * to Cisco HDLC taken; unit 0
 * of dl0 with its PPP link address (a second unit refused), its dialer
 * option block (TLV 139: idle time-out, then a subordinate named; a
 * block of another length refused; the device kept while it has the
 * unit), and everything deleted again. Each
 * step prints one line; then "udialer: N failed".
 */
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "rtsc_ifsend.h"
#include "ulib.h"

#define EINVAL 22
#define EEXIST 17
#define EBUSY 16

/* The dialer option block: 257 opaque bytes, the subordinate's name (61)
 * and its length, a pad byte, the idle time-out and the redial delay. */
#define DL_OPTS_LEN 328
#define DL_OPTS_SUB 257
#define DL_OPTS_SUBLEN 318
#define DL_OPTS_IDLE 320
#define DL_OPTS_REDIAL 324
#define TLV_DIALER 139

static unsigned char tlv[512];
static unsigned char opts[DL_OPTS_LEN + 8];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "udialer"
#define EXPECT_EVERY
#include "uexpect.h"

/* The device NAME of port type TYPE with encapsulation ENC (4 PPP); a
 * change with a port type carries the media record too. */
static int
device(int op, const char *name, unsigned short type, unsigned char enc)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 1504, enc, type, 0);
	return rtsc_ifd_send_media(s, op, seq++, name, op == 1 || type != 0 ? media : 0, 0);
}

/* Unit UNIT of dl0: an add with its 18-byte PPP link address, a change
 * with the option TLVs of BLOCK (LEN bytes, none when 0), a delete. */
static int
unit(int op, unsigned int nr, const void *block, unsigned int len)
{
	unsigned char ll[18];
	memset(ll, 0, sizeof ll);
	ll[0] = 18;
	ll[1] = 18;
	ll[8] = 23;	/* a PPP record */
	ll[14] = 20;	/* keepalives every 20 s, up 2, down 4 */
	ll[16] = 2;
	ll[17] = 4;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = "dl0";
	c.unit = nr;
	if (op != 3) {
		c.lladdr = ll;
		c.lladdr_len = sizeof ll;
	}
	int n = 0;
	if (len != 0) {
		n = rtsc_tlv_raw(tlv, 0, sizeof tlv, TLV_DIALER, block, len);
		if (n < 0)
			return -1;
		c.tlv = tlv;
		c.tlv_len = (unsigned int)n;
	}
	return rtsc_ifl_send(s, op, seq++, &c);
}

/* The option block: idle time-out IDLE, the subordinate SUB (null none). */
static void
options(unsigned int idle, const char *sub)
{
	memset(opts, 0, sizeof opts);
	opts[0] = 0x5a;
	if (sub != 0) {
		memcpy(opts + DL_OPTS_SUB, sub, strlen(sub));
		opts[DL_OPTS_SUBLEN] = (unsigned char)strlen(sub);
	}
	memcpy(opts + DL_OPTS_IDLE, &idle, 4);
	unsigned int redial = 3;
	memcpy(opts + DL_OPTS_REDIAL, &redial, 4);
}

int
main(void)
{
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	expect(device(1, "dl-3/0/0", 68, 4) == EINVAL, "dialer on slot 3 refused");
	expect(device(1, "dl1", 13, 4) == EINVAL, "dialer of port type 13 refused");
	expect(device(1, "dl0", 68, 4) == 0, "dialer device dl0 added");
	expect(device(1, "dl5", 51, 4) == 0, "multilink dialer dl5 added");
	expect(device(2, "dl0", 68, 5) == EINVAL, "frame relay on the dialer refused");
	expect(device(2, "dl0", 68, 6) == 0, "Cisco HDLC on the dialer taken");
	expect(device(2, "dl0", 68, 4) == 0, "PPP on the dialer again");
	expect(unit(1, 0, 0, 0) == 0, "dialer unit dl0.0 added");
	expect(unit(1, 1, 0, 0) == EEXIST, "second dialer unit refused");
	options(30, 0);
	expect(unit(2, 0, opts, DL_OPTS_LEN) == 0, "idle time-out set");
	options(45, "bc-0/0/0:1");
	expect(unit(2, 0, opts, DL_OPTS_LEN) == 0, "subordinate named");
	expect(unit(2, 0, opts, DL_OPTS_LEN - 8) == EINVAL, "option block of 320 refused");
	expect(device(3, "dl0", 0, 0) == EBUSY, "dialer device with a unit kept");
	expect(unit(3, 0, 0, 0) == 0, "dialer unit deleted");
	expect(device(3, "dl0", 0, 0) == 0, "dialer device deleted");
	expect(device(3, "dl5", 0, 0) == 0, "multilink dialer deleted");
	printf("udialer: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
