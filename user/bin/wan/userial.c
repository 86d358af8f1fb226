/*
 * EIA-530 serial ports through the routing socket, as the interface
 * daemon makes them: a device of another port type and one on PIC slot 4
 * are refused; se-0/1/0 is added with serial options (TLV 96), its
 * options changed, se-0/1/1 added on the fast serial PIC; a second add
 * of a name is refused; the ports are deleted and a second delete is
 * refused. Each step prints one line; the exit status is 0 when every
 * step held.
 * Usage: userial
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "rtsc_ifsend.h"
#include "ulib.h"

#define EINVAL 22
#define SERIAL_PORTTYPE 52
#define FAST_SERIAL_PIC 624
#define TLV_SERIAL_OPTIONS 96

static unsigned char tlv[64];
static unsigned int seq = 1;
#define EXPECT_NAME "userial"
#define EXPECT_EVERY
#include "uexpect.h"
static int s;

/* OP (1 add, 2 change, 3 delete) of NAME with its media record and, when
 * npairs is not 0, an option list. */
static int
port(int op, const char *name, unsigned short porttype, unsigned short pictype,
    const unsigned short *pairs, unsigned int npairs)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 0, 0, porttype, pictype);
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	if (op != 3) {
		c.media = media;
		c.media_len = sizeof media;
	}
	if (npairs != 0) {
		int n = rtsc_tlv_pairs(tlv, 0, sizeof tlv, TLV_SERIAL_OPTIONS, pairs, npairs);
		if (n < 0)
			return -1;
		c.tlv = tlv;
		c.tlv_len = (unsigned int)n;
	}
	return rtsc_ifd_send(s, op, seq++, &c);
}

int
main(void)
{
	s = rtsc_open();
	expect(s >= 0, "open");
	if (s < 0)
		return 1;
	static const unsigned short opts[] = {213, 5, 101, 1, 301, 2048};
	static const unsigned short change[] = {214, 7, 101, 0};
	expect(port(1, "se-0/1/0", 51, 0, 0, 0) == EINVAL, "port type 51 refused");
	expect(port(1, "se-0/4/0", SERIAL_PORTTYPE, 0, 0, 0) == EINVAL, "PIC slot 4 refused");
	expect(port(1, "se-0/1/0", SERIAL_PORTTYPE, 0, opts, 3) == 0, "se-0/1/0 added");
	expect(port(2, "se-0/1/0", SERIAL_PORTTYPE, 0, change, 2) == 0, "se-0/1/0 options changed");
	expect(port(1, "se-0/1/1", SERIAL_PORTTYPE, FAST_SERIAL_PIC, 0, 0) == 0,
	    "se-0/1/1 added on the fast serial PIC");
	expect(port(1, "se-0/1/0", SERIAL_PORTTYPE, 0, 0, 0) != 0, "second add refused");
	expect(port(3, "se-0/1/0", SERIAL_PORTTYPE, 0, 0, 0) == 0, "se-0/1/0 deleted");
	expect(port(3, "se-0/1/1", SERIAL_PORTTYPE, 0, 0, 0) == 0, "se-0/1/1 deleted");
	expect(port(3, "se-0/1/0", SERIAL_PORTTYPE, 0, 0, 0) != 0, "second delete refused");
	printf("userial: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
