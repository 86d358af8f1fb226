/*
 * A SONET aggregate from user mode, as an interface daemon builds one:
 * run with the words "so-0/0/0 so-0/0/1 as0,0,10.30.0.1/30" (the member
 * ports, then the bundle's unit and address), it makes each member port
 * (SONET, port type 13, Cisco HDLC), its unit 0 and family 46 on it
 * naming the bundle unit as0.0, then the bundle device as0 (port type 30,
 * Cisco HDLC), its unit 0, the IPv4 family and the address, all through
 * the routing socket. The members join the bundle once its unit exists.
 * Lines:
 *   usonet: so-0/0/0 device 0 unit 0 long name 22 member 0
 * (each request's error; "long name" is a family 46 naming a bundle
 * longer than the record's name block, which must be refused with 22),
 *   usonet: as0.0 10.30.0.1/30 device 0 unit 0 family 0 address 0
 *   usonet: ready N
 * then the loader variables usonet.cmd.0 ... run as commands ("ping,A,C,S"
 * as uping's; "cut,DEV", "stream,DEV,A" and "stats,DEV" below), and
 * "usonet: N failed".
 */
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_ifsend.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "uping_icmp.h"
#include "ulib.h"
#include "unet.h"

#define AF_SA_MEMBER 46
#define SONET_PORT 13
#define CISCO_HDLC 6
#define UNIT_P2P 0x10
#define MEDIA_LEN 92

static unsigned char buf[1024];
static unsigned int seq = 1;
static int rs = -1;
static int failures;

/* Family 46 on unit 0 of DEV, naming the bundle unit BUNDLE in the
 * record's 15-byte name block (13 name bytes and the name's length),
 * behind the 12-byte link-level header of interface type 155. */
static int
member_family(const char *dev, const char *bundle, unsigned int name_len)
{
	unsigned char rec[12 + 15];
	memset(rec, 0, sizeof rec);
	rec[0] = sizeof rec;
	rec[8] = 155;
	size_t n = strlen(bundle);
	memcpy(rec + 12, bundle, n < 13 ? n : 13);
	rec[12 + 13] = (unsigned char)name_len;
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = dev;
	r.af = AF_SA_MEMBER;
	r.sockaddr = rec;
	r.sockaddr_len = sizeof rec;
	return rtsc_request(rs, buf, rtsc_iff_request(1, seq++, &r, buf, sizeof buf));
}

/* A member port: the device, its unit 0 and family 46 for as0.0. */
static int
member(const char *dev)
{
	unsigned char media[MEDIA_LEN];
	memset(media, 0, sizeof media);
	media[17] = CISCO_HDLC;
	media[22] = SONET_PORT;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = dev;
	c.media = media;
	c.media_len = sizeof media;
	int ed = rtsc_request(rs, buf, rtsc_ifd_request(1, seq++, &c, buf, sizeof buf));
	memset(&c, 0, sizeof c);
	c.name = dev;
	c.flags = UNIT_P2P;
	int eu = rtsc_request(rs, buf, rtsc_ifl_request(1, seq++, &c, buf, sizeof buf));
	/* A bundle name longer than the record's name block is refused. */
	int el = member_family(dev, "as0.0", 14);
	int em = member_family(dev, "as0.0", 5);
	printf("usonet: %s device %d unit %d long name %d member %d\n", dev, ed, eu, el, em);
	return ed == 0 && eu == 0 && el == 22 && em == 0;
}

/* "cut,DEV": announces that it waits for the member port DEV to go down
 * (the engine reports the cut), then waits at most two minutes for the
 * device's state to change:
 *   usonet: waiting for so-0/0/0 to go down
 *   usonet: so-0/0/0 state 0x0 to 0x8 error 0
 */
static void
wait_for_cut(const char *dev)
{
	struct rtsc_iface f;
	int e = rtsc_ifd_get(rs, dev, seq++, &f);
	const unsigned int was = f.state;
	printf("usonet: waiting for %s to go down\n", dev);
	long end = uping_now_ms() + 120000;
	while (e == 0 && f.state == was && uping_now_ms() < end) {
		(void)uping_readable(rs, 100);
		e = rtsc_ifd_get(rs, dev, seq++, &f);
	}
	printf("usonet: %s state 0x%x to 0x%x error %d\n", dev, was, f.state, e);
	failures += e != 0 || f.state == was;
}

/* "stream,DEV,A": echo requests to A, one every 2 ms without waiting for
 * the replies, while it watches the member port DEV; once the engine has
 * reported DEV down, 100 more, then it stops (at most a minute):
 *   usonet: streaming to A over the bundle, watching DEV
 *   usonet: DEV state 0x0 to 0x8 after N requests
 *   usonet: stream of N requests error E
 */
static void
stream(const char *dev, const char *addr)
{
	unsigned int dst;
	int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	if (!uping_parse_addr(addr, &dst) || s < 0) {
		printf("usonet: refused stream to %s (socket %d)\n", addr, s);
		failures++;
		return;
	}
	struct sockaddr_in to = sin_make(dst, 0);
	struct rtsc_iface f;
	int e = rtsc_ifd_get(rs, dev, seq++, &f);
	const unsigned int was = f.state;
	printf("usonet: streaming to %s over the bundle, watching %s\n", addr, dev);
	unsigned int n = 0, after = 0;
	const long end = uping_now_ms() + 60000;
	while (e == 0 && after < 100 && uping_now_ms() < end) {
		int len = uping_echo_request(uping_pkt, 0x5a5a, ++n, 56);
		(void)sendto(s, uping_pkt, (size_t)len, 0, &to, sizeof to);
		while (uping_readable(s, 2))
			(void)recvfrom(s, uping_pkt, sizeof uping_pkt, 0, 0, 0);
		if (after > 0) {
			after++;
			continue;
		}
		e = rtsc_ifd_get(rs, dev, seq++, &f);
		if (e == 0 && f.state != was) {
			printf("usonet: %s state 0x%x to 0x%x after %u requests\n", dev, was, f.state, n);
			after = 1;
		}
	}
	printf("usonet: stream of %u requests error %d\n", n, e);
	failures += e != 0 || after == 0;
	close(s);
}

/* "stats,DEV": the device's statistics through the routing socket (a
 * get of message type 15 by name), as a monitoring daemon reads a bundle:
 *   usonet: stats as0 error 0 index 7 counters 140 0 opackets N
 * with the lengths of the answer's counter block and its baseline (none
 * in a get) and the output packets the counters hold (low word).
 */
static void
device_stats(const char *dev)
{
	static unsigned char rbuf[2048];
	/* Version 89, device statistics (15), get (4). */
	int n = 0, e = rtsc_request(rs, buf, rtsc_named_request(buf, sizeof buf, 89, 15, 4, seq++, 52,
	    31, dev));
	if (e == 0 && (n = read(rs, rbuf, sizeof rbuf)) < 52)
		e = errno ? errno : -1;
	unsigned short index = 0;
	unsigned int cur = 0, base = 0, opackets = 0;
	if (e == 0) {
		memcpy(&index, rbuf + 26, 2);
		cur = rbuf[32];
		base = rbuf[33];
		int at = 52 + ((rbuf[31] + 3) & ~3);
		/* The counter block: input packets, input bytes, output
		 * packets (64-bit each, host order), ... */
		if (cur >= 24 && at + 24 <= n)
			memcpy(&opackets, rbuf + at + 16, 4);
	}
	printf("usonet: stats %s error %d index %u counters %u %u opackets %u\n", dev, e,
	    (unsigned int)index, cur, base, opackets);
	failures += e != 0 || cur == 0;
}

static void
command(char *line)
{
	char *rest = line;
	char *word = next_word(&rest);
	if (strcmp(word, "ping") == 0)
		(void)uping_ping_command(rest);
	else if (strcmp(word, "cut") == 0)
		wait_for_cut(next_word(&rest));
	else if (strcmp(word, "stream") == 0) {
		char *dev = next_word(&rest);
		stream(dev, next_word(&rest));
	} else if (strcmp(word, "stats") == 0)
		device_stats(next_word(&rest));
	else
		printf("usonet: refused \"%s\"\n", word);
}

int
main(int argc, char **argv)
{
	rs = syscall_raw(97, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (rs < 0 || argc < 3) {
		printf("usonet: socket %d, %d words\n", rs, argc - 1);
		return 2;
	}
	int ready = 0;
	for (int i = 1; i + 1 < argc; i++)
		ready += member(argv[i]);
	/* The bundle: "wan:30:6:-:16:" makes the as device with Cisco HDLC,
	 * then its unit, the IPv4 family and the address. */
	char word[96];
	snprintf(word, sizeof word, "wan:30:%d:-:%d:%s", CISCO_HDLC, UNIT_P2P, argv[argc - 1]);
	ready += rtsc_port_setup(rs, word, seq, "usonet");
	seq += 4;
	failures += argc - 1 - ready;
	printf("usonet: ready %d\n", ready);
	uping_boot_commands("usonet", command);
	printf("usonet: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
