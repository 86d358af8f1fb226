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
#include "rtsc_ifdev.h"
#include "ulib.h"

#define SYS_socket 97
#define EINVAL 22
#define ENOENT 2
#define EBUSY 16
#define EEXIST 17

#define PORTTYPE_LC 87
#define PORTTYPE_OVMK 103
#define LC_UNIT 32769

static unsigned char buf[2048];
static unsigned char rbuf[4096];
static unsigned char media[92];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "ulcwx"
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
device(const char *name, int op, unsigned short porttype)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	memset(media, 0, sizeof media);
	c.name = name;
	memcpy(media + 22, &porttype, 2);
	if (op == 1) {
		c.media = media;
		c.media_len = sizeof media;
	}
	return send_req(rtsc_ifd_request(op, seq++, &c, buf, sizeof buf));
}

static int
unit(const char *name, int op, unsigned int seqno)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = LC_UNIT;
	return send_req(rtsc_ifl_request(op, seqno, &c, buf, sizeof buf));
}

/* The VPLS family the kernel added to the unit. */
static int
family(int op)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = "lc-0/1/0";
	r.unit = LC_UNIT;
	r.af = 50;
	return send_req(rtsc_iff_request(op, seq++, &r, buf, sizeof buf));
}

/* Reads until the reply of type t with the sequence number comes; its
 * length, or -1. */
static int
read_reply(int t, unsigned int want)
{
	for (int i = 0; i < 64; i++) {
		int n = read(s, rbuf, sizeof rbuf);
		if (n <= 0)
			return -1;
		struct rtsc_msg m;
		if (rtsc_decode(rbuf, n, &m) == 0 && m.type == t && m.seq == want)
			return n;
	}
	return -1;
}

/* A device statistics request (message type 15) by name: 4 get, 6 clear.
 * For a get, *cur takes the length of the answer's counter block. */
static int
stats(const char *dev, int op, unsigned int *cur)
{
	int nlen = (int)strlen(dev) + 1;
	int len = 52 + ((nlen + 3) & ~3);
	memset(buf, 0, (size_t)len);
	buf[4] = 89;
	buf[5] = 15;
	buf[6] = (unsigned char)op;
	memcpy(buf + 8, &len, 4);
	unsigned int q = seq++;
	memcpy(buf + 12, &q, 4);
	unsigned short fixlen = 52;
	memcpy(buf + 20, &fixlen, 2);
	buf[31] = (unsigned char)nlen;
	memcpy(buf + 52, dev, (size_t)nlen);
	if (write(s, buf, (size_t)len) != len)
		return errno ? errno : -1;
	if (op != 4)
		return 0;
	int n = read_reply(15, q);
	if (n < 52)
		return -1;
	*cur = rbuf[32];
	return 0;
}

int
main(void)
{
	s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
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
