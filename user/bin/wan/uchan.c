/*
 * A serial port se-0/0/0 beside a channelised OC-12 port through the
 * routing socket, as the interface daemon makes them: the root controller
 * coc12-0/1/0, a channelised T3 ct3-0/1/0:1, a clear-channel T3
 * t3-0/1/0:2 and a POS channel so-0/1/0:3 below it, a T1 t1-0/1/0:1:1
 * below the channelised T3; a channel naming no controller is refused;
 * a time-slot map past the T1's 24 slots is refused and one of 8 taken,
 * two NxDS0 bundles ds-0/1/0:1:1:1 and :2 below the T1;
 * the root is refused deletion while it has channels, and
 * the tree goes leaf first. Then the channels of a channelised T3 root
 * ct3-0/1/1 run out: its 256 T1 channels are taken, the next is refused
 * with ENOSPC, and a released channel is taken again. Each step prints
 * one line; the exit status is 0 when every step held. With "keep" the
 * OC-12 tree is made and kept, and the program then follows its media
 * state, asking for its devices: "uchan: the tree is up" once every
 * device of it is up, then "uchan: the tree is down" once every one is
 * hard down again. With "alarms" the OC-12 tree is made, a second
 * socket listens for alarm reports and prints each, "uchan: alarm NAME
 * kind K alarms 0xA changed 0xC", until it heard ALARM_REPORTS of them
 * (or two minutes went by), and the tree goes again leaf first. With
 * "reuse" the released T1 channel must first be refused again with ENOMEM
 * ("uchan: the release awaits the engine"): its slot is still held for an
 * engine that has not acknowledged the release, while the count of slots
 * in use is below the limit; the add is then tried every 20 ms, at most
 * 60 s, till the slot is free.
 * With "aps" two OC-12 roots are made the working and protect circuits
 * of an APS group and followed while the engine takes them up and the
 * working one down, then deleted.
 * With "plain" the T1, E1, T3 and E3 ports t1-0/2/0, e1-0/2/1, t3-0/2/2
 * and e3-0/2/3 are made with no controller above them: a time-slot map
 * past the T1's 24 (the E1's 31) slots is refused and a full one taken,
 * the T3 and E3 take a line option each, and the ports are deleted.
 * Usage: uchan [keep | alarms | reuse | aps | plain]
 */
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsc_ifsend.h"
#include "ulib.h"

#define SYS_select 93
#define SYS_socket 97
#define SYS_setsockopt 105
#define SYS_recvfrom 29
#define MSG_DONTWAIT 0x80
enum { ENOMEM = 12, EBUSY = 16, EINVAL = 22, ENOSPC = 28 };
/* The port types of the OC-12 root, a channelised T3, a T3 and a T1. */
enum { PT_COC12 = 46, PT_CT3 = 49, PT_T3 = 41, PT_T1 = 43, CT3_CHANNELS = 256 };
/* The port types of plain T1, E1, T3 and E3 ports. */
enum { PT_PLAIN_T1 = 19, PT_PLAIN_E1 = 18, PT_PLAIN_T3 = 8, PT_PLAIN_E3 = 9 };
/* A DS0 channel of a queuing PIC (an NxDS0 bundle of a T1's slots). */
enum { PT_DS0 = 44 };
/* A queuing SONET (POS) channel and its PPP encapsulation. */
enum { PT_QSONET = 39, ENC_PPP = 4 };
/* An EIA-530 serial port. */
enum { PT_SERIAL = 52 };

static unsigned char media[92], buf[2048];
static unsigned int seq = 1;
#define EXPECT_NAME "uchan"
#define EXPECT_EVERY
#include "uexpect.h"
static int s;

/* OP (1 add, 3 delete) of NAME of the port type below the controller of
 * index parent (0: none), with the device encapsulation enc (0: the
 * medium's): the request's error. */
static int
dev(int op, const char *name, unsigned short porttype, unsigned short parent, unsigned char enc)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	memset(media, 0, sizeof media);
	c.name = name;
	c.ctlr_index = parent;
	media[17] = enc;
	memcpy(media + 22, &porttype, 2);
	if (op != 3) {
		c.media = media;
		c.media_len = sizeof media;
	}
	return rtsc_request(s, buf, rtsc_ifd_request(op, seq++, &c, buf, sizeof buf));
}

/* A change of NAME of the port type below the controller of index parent
 * carrying the first n bytes of tlv (-1 when they did not fit): the
 * request's error. */
static unsigned char tlv[64];
static int
change_tlv(const char *name, unsigned short porttype, unsigned short parent, int n)
{
	if (n < 0)
		return -1;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	memset(media, 0, sizeof media);
	memcpy(media + 22, &porttype, 2);
	c.name = name;
	c.ctlr_index = parent;
	c.media = media;
	c.media_len = sizeof media;
	c.tlv = tlv;
	c.tlv_len = (unsigned int)n;
	return rtsc_request(s, buf, rtsc_ifd_request(2, seq++, &c, buf, sizeof buf));
}

/* A time-slot map for the T1 NAME below the controller of index parent:
 * the upper and lower 16 bits of its mask (TLV 58, codes 1 and 2). */
enum { TLV_TIMESLOTS = 58 };
static int
timeslots_of(const char *name, unsigned short porttype, unsigned short parent, unsigned short hi,
    unsigned short lo)
{
	const unsigned short pairs[] = {1, hi, 2, lo};
	return change_tlv(name, porttype, parent, rtsc_tlv_pairs(tlv, 0, sizeof tlv, TLV_TIMESLOTS,
	    pairs, 2));
}

static int
timeslots(const char *name, unsigned short parent, unsigned short hi, unsigned short lo)
{
	return timeslots_of(name, PT_T1, parent, hi, lo);
}

/* One option (code = value) of NAME in the option-list TLV of its
 * medium (26 for a T3, 47 for an E3). */
enum { TLV_DS3_OPTIONS = 26, TLV_E3_OPTIONS = 47 };
static int
option(const char *name, unsigned short porttype, unsigned short type, unsigned short code,
    unsigned short value)
{
	const unsigned short pair[] = {code, value};
	return change_tlv(name, porttype, 0, rtsc_tlv_pairs(tlv, 0, sizeof tlv, type, pair, 1));
}

static unsigned short index_of(const char *name);

/* The plain ports: made with no controller above them, their maps
 * checked against their media, an option each for the T3 and E3, then
 * deleted. */
static int
plain(void)
{
	expect(dev(1, "t1-0/2/0", PT_PLAIN_T1, 0, 0) == 0, "t1-0/2/0 added");
	expect(dev(1, "e1-0/2/1", PT_PLAIN_E1, 0, 0) == 0, "e1-0/2/1 added");
	expect(dev(1, "t3-0/2/2", PT_PLAIN_T3, 0, 0) == 0, "t3-0/2/2 added");
	expect(dev(1, "e3-0/2/3", PT_PLAIN_E3, 0, 0) == 0, "e3-0/2/3 added");
	expect(index_of("t1-0/2/0") != 0, "t1-0/2/0 has an index");
	expect(timeslots_of("t1-0/2/0", PT_PLAIN_T1, 0, 0x0100, 0) == EINVAL,
	    "a T1 map past 24 slots refused");
	expect(timeslots_of("t1-0/2/0", PT_PLAIN_T1, 0, 0x00ff, 0xffff) == 0,
	    "a T1 map of 24 slots taken");
	expect(timeslots_of("e1-0/2/1", PT_PLAIN_E1, 0, 0x8000, 0) == EINVAL,
	    "an E1 map past 31 slots refused");
	expect(timeslots_of("e1-0/2/1", PT_PLAIN_E1, 0, 0x7fff, 0xffff) == 0,
	    "an E1 map of 31 slots taken");
	expect(option("t3-0/2/2", PT_PLAIN_T3, TLV_DS3_OPTIONS, 101, 1) == 0,
	    "a T3 option taken");
	expect(option("e3-0/2/3", PT_PLAIN_E3, TLV_E3_OPTIONS, 21, 1) == 0,
	    "an E3 option taken");
	printf("uchan: plain ports made\n");
	expect(dev(3, "e3-0/2/3", PT_PLAIN_E3, 0, 0) == 0, "e3-0/2/3 deleted");
	expect(dev(3, "t1-0/2/0", PT_PLAIN_T1, 0, 0) == 0, "t1-0/2/0 deleted");
	expect(dev(3, "t3-0/2/2", PT_PLAIN_T3, 0, 0) == 0, "t3-0/2/2 deleted");
	expect(dev(3, "e1-0/2/1", PT_PLAIN_E1, 0, 0) == 0, "e1-0/2/1 deleted");
	expect(index_of("t1-0/2/0") == 0, "t1-0/2/0 is gone");
	printf("uchan: plain, %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}

/* The root controller NAME configured into the APS group "aps-1" as its
 * working (or protect) circuit: TLV 170, the 38-byte group record in host
 * order {name (33 bytes), W, Preserve, Conf, u16 id (0: one is given)}. */
enum { TLV_APS_GROUP = 170 };
static int
aps_group(const char *name, int working)
{
	unsigned char g[38];
	memset(g, 0, sizeof g);
	memcpy(g, "aps-1", 6);
	g[33] = (unsigned char)working;
	g[35] = 1;
	return change_tlv(name, PT_COC12, 0, rtsc_tlv_raw(tlv, 0, sizeof tlv, TLV_APS_GROUP, g,
	    sizeof g));
}

/* The device's index: 0 when it has none. */
static unsigned short
index_of(const char *name)
{
	unsigned int index = 0;
	return rtsc_ifd_index(s, name, seq++, &index) == 0 ? (unsigned short)index : 0;
}

/* The devices of the OC-12 tree. */
static const char *const tree[] = {"coc12-0/1/0", "ct3-0/1/0:1", "t3-0/1/0:2", "t1-0/1/0:1:1",
	"ds-0/1/0:1:1:1", "ds-0/1/0:1:1:2", "so-0/1/0:3"};
#define TREE_DEVICES (int)(sizeof tree / sizeof tree[0])
#define HARD_DOWN 0x1

/* Pauses 20 ms. */
static void
pause_20ms(void)
{
	struct {
		long sec, usec;
	} t = {0, 20000};
	syscall_raw(SYS_select, 0, 0, 0, 0, &t);
}

/* Asks for NAME until it is reported with its hard-down bit as down says,
 * pausing 20 ms between rounds: 0, or -1 when a request fails or 3000
 * rounds went by. */
static int
follow(const char *name, int down)
{
	for (int round = 0; round < 3000; round++) {
		struct rtsc_iface f;
		if (rtsc_ifd_get(s, name, seq++, &f) != 0)
			return -1;
		if (((f.state & HARD_DOWN) != 0) == down)
			return 0;
		pause_20ms();
	}
	return -1;
}

/* Follows each device of the tree till it is reported as down says: 0,
 * or -1. */
static int
follow_tree(int down)
{
	for (int i = 0; i < TREE_DEVICES; i++)
		if (follow(tree[i], down) != 0)
			return -1;
	return 0;
}

/* An APS group of two channelised OC-12 roots, coc12-0/1/0 working and
 * coc12-0/1/1 protect: made, then followed while the engine takes both up
 * and the working one down again, then deleted working first. */
static int
aps(void)
{
	expect(dev(1, "coc12-0/1/0", PT_COC12, 0, 0) == 0, "coc12-0/1/0 added");
	expect(dev(1, "coc12-0/1/1", PT_COC12, 0, 0) == 0, "coc12-0/1/1 added");
	expect(aps_group("coc12-0/1/0", 1) == 0, "coc12-0/1/0 the working circuit");
	expect(aps_group("coc12-0/1/1", 0) == 0, "coc12-0/1/1 the protect circuit");
	printf("uchan: the APS group made\n");
	expect(follow("coc12-0/1/1", 0) == 0, "the protect circuit up");
	expect(follow("coc12-0/1/0", 0) == 0, "the working circuit up");
	expect(follow("coc12-0/1/0", 1) == 0, "the working circuit down");
	expect(dev(3, "coc12-0/1/0", PT_COC12, 0, 0) == 0, "coc12-0/1/0 deleted");
	expect(dev(3, "coc12-0/1/1", PT_COC12, 0, 0) == 0, "coc12-0/1/1 deleted");
	printf("uchan: aps, %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}

/* The alarm reports the test's engine raises and clears, and the report
 * bit of device alarms. */
enum { ALARM_REPORTS = 7, RTSC_BIT_IFDALM = 12, IFDALM_TYPE = 20 };

/* Asks for NAME's alarms (a plain get of type 20, version 90, with its
 * 44-byte fixed part and the name behind it) and prints the answer,
 * "uchan: alarm get NAME kind K alarms 0xA"; the error. */
static unsigned char rbuf[512];
static int
alarm_get(const char *name)
{
	const int nlen = (int)strlen(name) + 1, len = 44 + ((nlen + 3) & ~3);
	memset(buf, 0, (size_t)len);
	buf[4] = 90;
	buf[5] = IFDALM_TYPE;
	buf[6] = 4;
	memcpy(buf + 8, &len, 4);
	memcpy(buf + 12, &seq, 4);
	seq++;
	const unsigned short fixlen = 44, name_len = (unsigned short)nlen;
	memcpy(buf + 20, &fixlen, 2);
	memcpy(buf + 36, &name_len, 2);
	memcpy(buf + 44, name, (size_t)nlen);
	if (write(s, buf, (size_t)len) != len)
		return errno ? errno : -1;
	int n = read(s, rbuf, sizeof rbuf);
	if (n < 44 || rbuf[5] != IFDALM_TYPE)
		return errno ? errno : -1;
	unsigned short kind;
	unsigned int alarms;
	memcpy(&kind, rbuf + 26, 2);
	memcpy(&alarms, rbuf + 28, 4);
	printf("uchan: alarm get %s kind %u alarms 0x%x\n", name, kind, alarms);
	return 0;
}

/* Prints every device-alarm report heard on a listening socket until
 * ALARM_REPORTS came or 6000 pauses went by: the number heard. An alarm
 * report is the 24-byte header (its type at 5), u16 device index, u16
 * kind, u32 alarms, u32 changed, u16 name length (36), ... and the name
 * from 44. */
static int
hear_alarms(void)
{
	int ear = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	/* Report bit 12. The engine's alarms that arrive while this
	 * process's own get waits are the engine's reports, not its own. */
	unsigned int flags[2] = {1u << RTSC_BIT_IFDALM, 0};
	if (ear < 0 || syscall_raw(SYS_setsockopt, ear, RTSC_SOL_ROUTE, RTSC_ROUTE_FLAGS, flags,
	    8) != 0)
		return -1;
	printf("uchan: listening for alarms\n");
	int heard = 0;
	for (int round = 0; round < 6000 && heard < ALARM_REPORTS; round++) {
		int n = syscall_raw(SYS_recvfrom, ear, buf, sizeof buf, MSG_DONTWAIT, 0, 0);
		if (n <= 0) {
			pause_20ms();
			continue;
		}
		if (n < 44 || buf[5] != IFDALM_TYPE)
			continue;
		unsigned short kind, name_len;
		unsigned int alarms, changed;
		memcpy(&kind, buf + 26, 2);
		memcpy(&alarms, buf + 28, 4);
		memcpy(&changed, buf + 32, 4);
		memcpy(&name_len, buf + 36, 2);
		char name[64];
		int len = name_len > 0 && name_len < sizeof name && 44 + name_len <= n ? name_len : 1;
		memcpy(name, buf + 44, len - 1);
		name[len - 1] = 0;
		printf("uchan: alarm %s kind %u alarms 0x%x changed 0x%x\n", name, kind, alarms,
		    changed);
		/* What a reader asking then is told. */
		if (++heard == 1)
			expect(alarm_get("coc12-0/1/0") == 0, "the root's alarms asked for");
	}
	return heard;
}

/* The name of T1 channel n of ct3-0/1/1. */
static const char *
t1_name(int n)
{
	static char name[32];
	snprintf(name, sizeof name, "t1-0/1/1:%d", n);
	return name;
}

int
main(int argc, char **argv)
{
	const int keep = argc > 1 && strcmp(argv[argc - 1], "keep") == 0;
	const int alarms = argc > 1 && strcmp(argv[argc - 1], "alarms") == 0;
	const int reuse = argc > 1 && strcmp(argv[argc - 1], "reuse") == 0;
	s = rtsc_open();
	expect(s >= 0, "open");
	if (s < 0)
		return 1;
	if (argc > 1 && strcmp(argv[argc - 1], "aps") == 0)
		return aps();
	if (argc > 1 && strcmp(argv[argc - 1], "plain") == 0)
		return plain();
	expect(dev(1, "se-0/0/0", PT_SERIAL, 0, 0) == 0, "se-0/0/0 added");
	expect(dev(1, "coc12-0/1/0", PT_COC12, 0, 0) == 0, "coc12-0/1/0 added");
	const unsigned short root = index_of("coc12-0/1/0");
	expect(root != 0, "coc12-0/1/0 has an index");
	expect(dev(1, "ct3-0/1/0:1", PT_CT3, 999, 0) == EINVAL, "a channel of no controller refused");
	expect(dev(1, "ct3-0/1/0:1", PT_CT3, root, 0) == 0, "ct3-0/1/0:1 added below the root");
	expect(dev(1, "t3-0/1/0:2", PT_T3, root, 0) == 0, "t3-0/1/0:2 added below the root");
	const unsigned short ct3 = index_of("ct3-0/1/0:1");
	expect(ct3 != 0, "ct3-0/1/0:1 has an index");
	expect(dev(1, "t1-0/1/0:1:1", PT_T1, ct3, 0) == 0, "t1-0/1/0:1:1 added below the T3");
	expect(timeslots("t1-0/1/0:1:1", ct3, 0x0100, 0x00ff) == EINVAL,
	    "a T1 map past 24 slots refused");
	expect(timeslots("t1-0/1/0:1:1", ct3, 0, 0x00ff) == 0, "a T1 map of 8 slots taken");
	const unsigned short t1 = index_of("t1-0/1/0:1:1");
	expect(dev(1, "ds-0/1/0:1:1:1", PT_DS0, t1, 0) == 0, "ds-0/1/0:1:1:1 added below the T1");
	expect(dev(1, "ds-0/1/0:1:1:2", PT_DS0, t1, 0) == 0, "ds-0/1/0:1:1:2 added below the T1");
	expect(dev(1, "so-0/1/0:3", PT_QSONET, root, ENC_PPP) == 0, "so-0/1/0:3 added below the root");
	if (keep) {
		printf("uchan: kept, %d failed\n", failures);
		expect(follow_tree(0) == 0, "the tree is up");
		expect(follow_tree(1) == 0, "the tree is down");
		return failures == 0 ? 0 : 1;
	}
	if (alarms)
		expect(hear_alarms() == ALARM_REPORTS, "the alarm reports heard");
	expect(dev(3, "coc12-0/1/0", PT_COC12, 0, 0) == EBUSY, "the root refused while it has channels");
	expect(dev(3, "ct3-0/1/0:1", PT_CT3, 0, 0) == EBUSY, "the T3 refused while it has a T1");
	expect(dev(3, "t3-0/1/0:2", PT_T3, 0, 0) == 0, "t3-0/1/0:2 deleted");
	expect(dev(3, "so-0/1/0:3", PT_QSONET, 0, 0) == 0, "so-0/1/0:3 deleted");
	expect(dev(3, "t1-0/1/0:1:1", PT_T1, 0, 0) == EBUSY, "the T1 refused while it has DS0s");
	expect(dev(3, "ds-0/1/0:1:1:1", PT_DS0, 0, 0) == 0, "ds-0/1/0:1:1:1 deleted");
	expect(dev(3, "ds-0/1/0:1:1:2", PT_DS0, 0, 0) == 0, "ds-0/1/0:1:1:2 deleted");
	expect(dev(3, "t1-0/1/0:1:1", PT_T1, 0, 0) == 0, "t1-0/1/0:1:1 deleted");
	expect(dev(3, "ct3-0/1/0:1", PT_CT3, 0, 0) == 0, "ct3-0/1/0:1 deleted");
	expect(dev(3, "coc12-0/1/0", PT_COC12, 0, 0) == 0, "coc12-0/1/0 deleted");
	expect(index_of("coc12-0/1/0") == 0, "coc12-0/1/0 is gone");
	if (alarms) {
		expect(dev(3, "se-0/0/0", PT_SERIAL, 0, 0) == 0, "se-0/0/0 deleted");
		printf("uchan: alarms, %d failed\n", failures);
		return failures == 0 ? 0 : 1;
	}

	expect(dev(1, "ct3-0/1/1", PT_CT3, 0, 0) == 0, "ct3-0/1/1 added");
	const unsigned short r3 = index_of("ct3-0/1/1");
	int taken = 0;
	for (int n = 1; n <= CT3_CHANNELS && r3 != 0; n++)
		taken += dev(1, t1_name(n), PT_T1, r3, 0) == 0;
	expect(taken == CT3_CHANNELS, "256 T1 channels taken");
	expect(dev(1, t1_name(CT3_CHANNELS + 1), PT_T1, r3, 0) == ENOSPC, "the next refused");
	expect(dev(3, t1_name(7), PT_T1, 0, 0) == 0, "a T1 channel released");
	int again = dev(1, t1_name(CT3_CHANNELS + 1), PT_T1, r3, 0);
	if (reuse) {
		/* Its slot still held, the count below the limit: ENOMEM. */
		if (again != ENOMEM)
			printf("uchan: the release gave %d\n", again);
		expect(again == ENOMEM, "the release awaits the engine");
		for (int round = 0; round < 3000 && again == ENOMEM; round++) {
			pause_20ms();
			again = dev(1, t1_name(CT3_CHANNELS + 1), PT_T1, r3, 0);
		}
	}
	expect(again == 0, "its channel taken again");
	int gone = dev(3, t1_name(CT3_CHANNELS + 1), PT_T1, 0, 0) == 0;
	for (int n = 1; n <= CT3_CHANNELS; n++)
		gone += n != 7 && dev(3, t1_name(n), PT_T1, 0, 0) == 0;
	if (gone != CT3_CHANNELS)
		printf("uchan: %d T1 channels deleted, the last error %d\n", gone,
		    dev(3, t1_name(1), PT_T1, 0, 0));
	expect(gone == CT3_CHANNELS, "the T1 channels deleted");
	expect(dev(3, "ct3-0/1/1", PT_CT3, 0, 0) == 0, "ct3-0/1/1 deleted");
	expect(dev(3, "se-0/0/0", PT_SERIAL, 0, 0) == 0, "se-0/0/0 deleted");
	printf("uchan: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
