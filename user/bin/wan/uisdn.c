/*
 * The ISDN daemon's D-channel path from user mode: a raw interface
 * socket of protocol 2 (ISDN) opened, the D channel named by the first
 * argument ("dc-0/0/0", port type 61) and its unit 0 (link type 40,
 * encapsulation 60) made through the routing socket, then:
 *   uisdn: DEV device D unit U       the indexes the engine uses
 *   uisdn: frame in N ifl U first B  the first frame the engine handed up,
 *                                    with the unit its control message
 *                                    names and its first byte
 *   uisdn: frame out N error E       the answer sent back out of the unit:
 *                                    to a SABME a UA (Q.921), to anything
 *                                    else the frame with its command bit
 *                                    flipped
 * Each step also prints "uisdn: STEP ok" or FAILED; then "uisdn: N failed".
 * A frame is waited for at most 240 seconds.
 */
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsc_ifsend.h"
#include "ulib.h"
#include "unet.h"

#define SYS_socket 97
#define SYS_recvmsg 27
#define SYS_sendmsg 28
#define SYS_select 93
#define AF_RAWIF 41
#define RAWIF_PROTO_ISDN 2
#define DC_PORTTYPE 61
#define DC_LINKTYPE 40
#define DC_ENCAPS 60
#define WAIT_S 240

static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "uisdn"
#define EXPECT_EVERY
#include "uexpect.h"

struct tv {
	long sec, usec;
};

static int
dc_device(const char *name)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 0, 0, DC_PORTTYPE, 0);
	return rtsc_ifd_send_media(s, 1, seq++, name, media, 0);
}

static int
dc_unit(const char *name)
{
	unsigned char params[8];
	struct rtsc_ifcfg c;
	memset(params, 0, sizeof params);
	params[4] = DC_LINKTYPE;
	params[5] = DC_ENCAPS;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = 0;
	c.link_params = params;
	c.link_params_len = sizeof params;
	return rtsc_ifl_send(s, 1, seq++, &c);
}

static int
readable(int fd, long seconds)
{
	unsigned int set[2] = {0, 0};
	set[fd / 32] |= 1u << (fd % 32);
	struct tv t = {seconds, 0};
	return syscall_raw(SYS_select, fd + 1, set, 0, 0, &t) > 0;
}

/* The interface message a raw socket's frames carry: head, index, zero. */
static void
ifl_control(unsigned char *c, unsigned int idx)
{
	struct cmsghdr h = {20, 0, 20};
	unsigned int zero = 0;
	memcpy(c, &h, sizeof h);
	memcpy(c + 12, &idx, 4);
	memcpy(c + 16, &zero, 4);
}

int
main(int argc, char **argv)
{
	const char *dev = argc > 1 ? argv[1] : "dc-0/0/0";
	int raw = syscall_raw(SYS_socket, AF_RAWIF, SOCK_RAW, RAWIF_PROTO_ISDN);
	expect(raw >= 0, "raw isdn socket open");
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	expect(dc_device(dev) == 0, "d channel added");
	expect(dc_unit(dev) == 0, "d channel unit added");
	unsigned int dindex = 0, lindex = 0;
	int e1 = rtsc_ifd_index(s, dev, seq++, &dindex);
	int e2 = rtsc_ifl_index(s, dev, 0, seq++, &lindex);
	expect(e1 == 0 && e2 == 0 && lindex != 0, "indexes known");
	printf("uisdn: %s device %u unit %u\n", dev, dindex, lindex);

	unsigned char frame[512], cbuf[64];
	struct iovec iov = {frame, sizeof frame};
	struct msghdr m = {0, 0, &iov, 1, cbuf, sizeof cbuf, 0};
	int n = -1;
	if (readable(raw, WAIT_S))
		n = syscall_raw(SYS_recvmsg, raw, &m, 0);
	unsigned int from = 0;
	if (n >= 0 && m.msg_controllen >= 20)
		memcpy(&from, cbuf + 12, 4);
	expect(n > 0 && from == lindex, "frame from the engine received");
	printf("uisdn: frame in %d ifl %u first %02x\n", n, from, n > 0 ? frame[0] : 0);
	if (n <= 0)
		n = 4;
	frame[0] ^= 0x02;	/* the command/response bit: our answer */
	if (n >= 3 && (frame[2] & 0xef) == 0x6f) {
		frame[2] = (unsigned char)(0x63 | (frame[2] & 0x10));	/* UA, F as P */
		n = 3;
	}
	unsigned char c[20];
	ifl_control(c, lindex);
	struct iovec out = {frame, (size_t)n};
	struct msghdr mo = {0, 0, &out, 1, c, sizeof c, 0};
	int r = syscall_raw(SYS_sendmsg, raw, &mo, 0);
	printf("uisdn: frame out %d error %d\n", r, r < 0 ? errno : 0);
	expect(r == n, "frame sent to the engine");
	printf("uisdn: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
