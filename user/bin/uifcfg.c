/*
 * An interface daemon's configuration of one engine-backed device through
 * the routing socket, one phase per run, each printing one line:
 *   add      the device with a media record (MTU 1500) and options: RED
 *            bytes, bucket words 1000..6000, trace flags 0
 *   flags    the device's flags only (0x8)
 *   options  new bucket words 7000..12000 only
 *   unit     unit 0 with unit options {8: 5, 11: 6}
 *   point    a device point change of the flags, and one with a TLV the
 *            engine layer does not take (refused)
 *   delete   the unit, then the device
 * Usage: uifcfg NAME PHASE
 */
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "ulib.h"

#define SYS_socket 97

static unsigned char buf[2048];
static unsigned char tlv[512];
static unsigned char media[92];
static unsigned int seq = 1;

static int
send_req(int s, int n)
{
	if (n < 0)
		return -1;
	return write(s, buf, n) == n ? 0 : (errno ? errno : -1);
}

static int
buckets(unsigned short base, int at)
{
	unsigned short pairs[12];
	for (int i = 0; i < 6; i++) {
		pairs[2 * i] = (unsigned short)i;
		pairs[2 * i + 1] = (unsigned short)(base + 1000 * i);
	}
	return rtsc_tlv_pairs(tlv, at, sizeof tlv, 2, pairs, 6);
}

int
main(int argc, char **argv)
{
	if (argc < 3) {
		printf("uifcfg: usage\n");
		return 2;
	}
	const char *name = argv[1], *phase = argv[2];
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("uifcfg: socket error %d\n", errno);
		return 1;
	}
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	int e = -1, e2 = 0;
	if (strcmp(phase, "add") == 0) {
		unsigned int mtu = 1500;
		memcpy(media + 8, &mtu, 4);
		unsigned short red[] = {0, 10, 1, 20, 7, 80};
		unsigned short trace[] = {1, 0};
		int n = rtsc_tlv_pairs(tlv, 0, sizeof tlv, 1, red, 3);
		n = buckets(1000, n);
		n = rtsc_tlv_pairs(tlv, n, sizeof tlv, 3, trace, 1);
		c.media = media;
		c.media_len = sizeof media;
		c.tlv = tlv;
		c.tlv_len = n > 0 ? (unsigned int)n : 0;
		e = send_req(s, rtsc_ifd_request(1, seq++, &c, buf, sizeof buf));
	} else if (strcmp(phase, "flags") == 0) {
		c.flags = 0x8;
		e = send_req(s, rtsc_ifd_request(2, seq++, &c, buf, sizeof buf));
	} else if (strcmp(phase, "options") == 0) {
		c.flags = 0x8;
		int n = buckets(7000, 0);
		c.tlv = tlv;
		c.tlv_len = n > 0 ? (unsigned int)n : 0;
		e = send_req(s, rtsc_ifd_request(2, seq++, &c, buf, sizeof buf));
	} else if (strcmp(phase, "unit") == 0) {
		unsigned short opts[] = {8, 5, 11, 6};
		int n = rtsc_tlv_pairs(tlv, 0, sizeof tlv, 1, opts, 2);
		c.tlv = tlv;
		c.tlv_len = n > 0 ? (unsigned int)n : 0;
		e = send_req(s, rtsc_ifl_request(1, seq++, &c, buf, sizeof buf));
	} else if (strcmp(phase, "point") == 0) {
		c.pointchange = 1;
		unsigned char v[4] = {0};
		int n = rtsc_tlv_raw(tlv, 0, sizeof tlv, 0x77, v, sizeof v);
		c.tlv = tlv;
		c.tlv_len = n > 0 ? (unsigned int)n : 0;
		e = send_req(s, rtsc_ifd_request(2, seq++, &c, buf, sizeof buf));
	} else if (strcmp(phase, "delete") == 0) {
		e = send_req(s, rtsc_ifl_request(3, seq++, &c, buf, sizeof buf));
		e2 = send_req(s, rtsc_ifd_request(3, seq++, &c, buf, sizeof buf));
	}
	printf("uifcfg: %s %s error %d %d\n", phase, name, e, e2);
	return 0;
}
