/*
 * MFR member links, for the link integrity tests: the arguments are a
 * bundle port as uping takes it ("wan:51/566:39:-:0:ls-0/1/0:1,0,ADDR/LEN")
 * and member devices "MEMBER,BUNDLE" (so-0/0/1,ls-0/1/0:1): each member is
 * made as a serial port (type 13) of the MFR member encapsulation (39),
 * its unit 0, and family 49 naming the bundle device. Prints the bundle
 * port's line as uping does, then for each member
 *   umfrlink: MEMBER bundle BUNDLE device E unit E family E
 * (each request's error), then "umfrlink: ready", and stays, so that its
 * links stay.
 */
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_select 93
#define SYS_socket 97

struct tv {
	long sec, usec;
};

static unsigned char buf[2048];
static int rtsock = -1;
static unsigned int seq = 1;

static void
member(const char *word)
{
	char dev[32], bundle[16];
	int n = 0;
	while (word[n] != 0 && word[n] != ',' && n + 1 < (int)sizeof dev) {
		dev[n] = word[n];
		n++;
	}
	dev[n] = 0;
	const char *b = word[n] == ',' ? word + n + 1 : "";
	int bl = 0;
	while (b[bl] != 0 && bl < 15) {
		bundle[bl] = b[bl];
		bl++;
	}
	bundle[bl] = 0;
	static unsigned char media[92];
	memset(media, 0, sizeof media);
	media[17] = 39;
	media[22] = 13;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = dev;
	c.media = media;
	c.media_len = sizeof media;
	int ed = rtsc_request(rtsock, buf, rtsc_ifd_request(RTSC_IF_ADD, seq++, &c, buf, sizeof buf));
	memset(&c, 0, sizeof c);
	c.name = dev;
	int el = rtsc_request(rtsock, buf, rtsc_ifl_request(RTSC_IF_ADD, seq++, &c, buf, sizeof buf));
	int ef = rtsc_mfr_member(rtsock, RTSC_IF_ADD, dev, bundle, seq++);
	printf("umfrlink: %s bundle %s device %d unit %d family %d\n", dev, bundle, ed, el, ef);
}

int
main(int argc, char **argv)
{
	take_console();
	rtsock = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (rtsock < 0) {
		printf("umfrlink: no routing socket, error %d\n", errno);
		return 1;
	}
	/* Bundles first: their members name them. */
	for (int i = 1; i < argc; i++)
		if (argv[i][0] == 'w') {
			(void)rtsc_port_setup(rtsock, argv[i], seq, "umfrlink");
			seq += 4;
		}
	for (int i = 1; i < argc; i++)
		if (argv[i][0] != 'w' && argv[i][0] != '-')
			member(argv[i]);
	printf("umfrlink: ready\n");
	for (;;) {
		struct tv t = {1, 0};
		syscall_raw(SYS_select, 0, 0, 0, 0, &t);
	}
}
