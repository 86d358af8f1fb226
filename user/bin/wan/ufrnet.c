/*
 * A frame-relay port of a chosen LMI role, for the LMI tests: the
 * arguments are ports as uping takes them ("wan:PT:ENC:LLHEX:UFLAGS:DEV,
 * UNIT,ADDR/LEN"), and "-lmi=FLAGS:HEX" gives each WAN device, before its
 * unit is made, the link flags FLAGS (decimal: 8 the network side, 1 no
 * keepalives of the user side; 9 the network side alone) and the 8 bytes
 * of LMI data in HEX (N392 and N393 of the network side, T392, N391,
 * N392 and N393 of the user side, T391, type 1 ANSI or 2 ITU). Prints
 *   ufrnet: DEV role FLAGS device E keepalive E
 * for each device (the add's and the keepalive change's errors), the
 * ports' lines as uping prints them, then "ufrnet: ready N". The loader
 * variables ufrnet.cmd.0 ... then run one after the other (commas for
 * spaces):
 *   ping ADDR COUNT SIZE   as uping's ping
 *   unit DEV FLAGS         unit 0 of DEV changed to the flags (decimal):
 *                          "ufrnet: unit DEV flags F error E"
 * and the program stays, so that its ports stay.
 */
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "uping_icmp.h"
#include "ulib.h"

#define SYS_select 93
#define SYS_socket 97

struct tv {
	long sec, usec;
};

static unsigned char buf[2048];
static int rtsock = -1;
static unsigned int seq = 1;
static unsigned int role;
static unsigned char lmi[8];
static int have_lmi;

/* Whether s starts with prefix. */
static int
starts(const char *s, const char *prefix)
{
	while (*prefix != 0)
		if (*s++ != *prefix++)
			return 0;
	return 1;
}

/* "-lmi=FLAGS:HEX": 1 when taken. */
static int
parse_lmi(const char *s)
{
	if (!(s = rtsc_number(s, &role)) || *s++ != ':')
		return 0;
	for (int i = 0; i < 8; i++, s += 2) {
		if (ulib_hexdigit(s[0]) < 0 || ulib_hexdigit(s[1]) < 0)
			return 0;
		lmi[i] = (unsigned char)(ulib_hexdigit(s[0]) << 4 | ulib_hexdigit(s[1]));
	}
	return *s == 0;
}

/* The device's media record and its keepalive record (a link-level
 * address record of 20 bytes: head, no name, the 8 LMI bytes). */
static void
records(unsigned int pt, unsigned int enc, unsigned char *media, unsigned char *ka)
{
	memset(media, 0, 92);
	media[17] = (unsigned char)enc;
	media[20] = (unsigned char)role;
	media[21] = (unsigned char)(role >> 8);
	media[22] = (unsigned char)pt;
	media[23] = (unsigned char)(pt >> 8);
	memset(ka, 0, 20);
	ka[0] = 20;
	ka[1] = 18;
	ka[10] = 8;
	memcpy(ka + 12, lmi, 8);
}

/* A WAN port word's device made with the role: its port type and
 * encapsulation from "wan:PT:ENC:", its name after the fifth colon. */
static void
make_device(const char *w)
{
	unsigned int pt, enc;
	const char *s = w + 4;
	if (w[0] != 'w' || w[1] != 'a' || w[2] != 'n' || w[3] != ':' ||
	    !(s = rtsc_number(s, &pt)) || *s++ != ':' || !(s = rtsc_number(s, &enc)))
		return;
	for (int colons = 2; *s != 0 && colons < 5; s++)
		colons += *s == ':';
	char dev[60];
	int n = 0;
	while (s[n] != 0 && s[n] != ',' && n + 1 < (int)sizeof dev) {
		dev[n] = s[n];
		n++;
	}
	dev[n] = 0;
	static unsigned char media[92], ka[20];
	records(pt, enc, media, ka);
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = dev;
	c.media = media;
	c.media_len = sizeof media;
	c.lladdr = have_lmi ? ka : 0;
	c.lladdr_len = have_lmi ? sizeof ka : 0;
	int ed = rtsc_request(rtsock, buf, rtsc_ifd_request(RTSC_IF_ADD, seq++, &c, buf, sizeof buf));
	/* The change applies the LMI data to the device as it now is. */
	int ek = rtsc_request(rtsock, buf,
	    rtsc_ifd_request(RTSC_IF_CHANGE, seq++, &c, buf, sizeof buf));
	printf("ufrnet: %s role %u device %d keepalive %d\n", dev, role, ed, ek);
}

static void
unit_flags(char *rest)
{
	char *dev = next_word(&rest);
	unsigned int flags;
	if (!*dev || !rtsc_number(next_word(&rest), &flags)) {
		printf("ufrnet: refused \"unit\"\n");
		return;
	}
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = dev;
	c.flags = flags;
	int e = rtsc_request(rtsock, buf, rtsc_ifl_request(RTSC_IF_CHANGE, seq++, &c, buf,
	    sizeof buf));
	printf("ufrnet: unit %s flags %u error %d\n", dev, flags, e);
}

static void
command(char *line)
{
	char *rest = line;
	char *cmd = next_word(&rest);
	if (strcmp(cmd, "ping") == 0)
		(void)uping_ping_command(rest);
	else if (strcmp(cmd, "unit") == 0 && rtsock >= 0)
		unit_flags(rest);
	else if (*cmd)
		printf("ufrnet: refused \"%s\"\n", cmd);
}

int
main(int argc, char **argv)
{
	take_console();
	for (int i = 1; i < argc; i++)
		if (starts(argv[i], "-lmi=")) {
			if (!parse_lmi(argv[i] + 5)) {
				printf("ufrnet: refused \"%s\"\n", argv[i]);
				return 1;
			}
			have_lmi = 1;
		}
	rtsock = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (rtsock < 0) {
		printf("ufrnet: no routing socket, error %d\n", errno);
		return 1;
	}
	for (int i = 1; i < argc; i++)
		if (argv[i][0] != '-')
			make_device(argv[i]);
	/* The ports' units, families and addresses; their devices are there
	 * (their adds answer 17). */
	int ready = 0;
	int s = rtsc_ports_open(argc, argv, "ufrnet", &seq, &ready);
	printf("ufrnet: ready %d\n", ready);
	uping_boot_commands("ufrnet", command);
	(void)s;
	for (;;) {
		struct tv t = {1, 0};
		syscall_raw(SYS_select, 0, 0, 0, 0, &t);
	}
}
