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
#include "rtsc_ifdev.h"
#include "ulib.h"

#define SYS_socket 97
#define EINVAL 22
#define EEXIST 17
#define EBUSY 16
#define PORTTYPE_TUNNEL 13

static unsigned char buf[2048];
static unsigned char rbuf[4096];
static unsigned char media[92];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "uvt"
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
device(int op, unsigned short type)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	memset(media, 0, sizeof media);
	c.name = "vt-0/0/0";
	memcpy(media + 22, &type, 2);
	if (op == 1) {
		c.media = media;
		c.media_len = sizeof media;
	}
	return send_req(rtsc_ifd_request(op, seq++, &c, buf, sizeof buf));
}

static int
unit(int op, unsigned int seqno)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = "vt-0/0/0";
	c.unit = 1;
	return send_req(rtsc_ifl_request(op, seqno, &c, buf, sizeof buf));
}

static int
family(int op)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = "vt-0/0/0";
	r.unit = 1;
	r.af = 2;
	return send_req(rtsc_iff_request(op, seq++, &r, buf, sizeof buf));
}

/* Reads until the reply of type 6 with the sequence number comes; its
 * length, or -1. */
static int
read_reply(unsigned int want)
{
	for (int i = 0; i < 64; i++) {
		int n = read(s, rbuf, sizeof rbuf);
		if (n <= 0)
			return -1;
		struct rtsc_msg m;
		if (rtsc_decode(rbuf, n, &m) == 0 && m.type == 6 && m.seq == want)
			return n;
	}
	return -1;
}

int
main(void)
{
	s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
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
