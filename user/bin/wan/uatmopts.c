/*
 * The line options of ATM ports, as the interface daemon hands a port its
 * configuration. The arguments that do not start with "-" are port words
 * (rtsc_port.h) set up first; each WAN port among them is then sent a
 * device change with the media record its word made and its ATM option
 * list (TLV 19) with option 1 set: the port has its configuration, and
 * the engines are sent its line options from then on. Prints
 *   uatmopts: ready N
 *   uatmopts: options DEV error E
 * and exits 0 when every change was taken.
 */
#include "rtsc_ifdev.h"
#include "rtsc_ifsend.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

enum { TLV_ATM_OPTIONS = 19 };

static unsigned char media[RTSC_MEDIA_LEN];
static unsigned char tlv[32];
static unsigned int seq = 100;

/* The fields of a WAN port word "wan:PT[/PIC]:ENC:LLHEX:UFLAGS:DEV,...":
 * the port type, the PIC's kind (0 without), the encapsulation and the
 * device's name; 0 for a word that names no WAN port. */
static int
port_of(const char *w, unsigned int v[3], char *dev, int devsize)
{
	if (memcmp(w, "wan:", 4) != 0 || (w = rtsc_number(w + 4, &v[0])) == 0)
		return 0;
	v[1] = 0;
	if (*w == '/' && (w = rtsc_number(w + 1, &v[1])) == 0)
		return 0;
	if (*w != ':' || (w = rtsc_number(w + 1, &v[2])) == 0)
		return 0;
	/* Past the link-level address and the unit's flags. */
	for (int colons = 0; colons < 3; w++) {
		if (*w == 0)
			return 0;
		colons += *w == ':';
	}
	int at = 0;
	while (w[at] != 0 && w[at] != ',' && at < devsize - 1)
		dev[at] = w[at], at++;
	dev[at] = 0;
	return at > 0;
}

/* The change of the port: the request's error. */
static int
configure(int s, const unsigned int v[3], const char *dev)
{
	rtsc_media_record(media, 0, (unsigned char)v[2], (unsigned short)v[0], (unsigned short)v[1]);
	const unsigned short pair[] = {1, 1};
	int n = rtsc_tlv_pairs(tlv, 0, sizeof tlv, TLV_ATM_OPTIONS, pair, 1);
	if (n < 0)
		return -1;
	struct rtsc_ifcfg c = {.name = dev, .media = media, .media_len = sizeof media, .tlv = tlv,
		.tlv_len = (unsigned int)n};
	return rtsc_ifd_send(s, 2, seq++, &c);
}

int
main(int argc, char **argv)
{
	int ready = 0;
	int s = rtsc_ports_open(argc, argv, "uatmopts", &seq, &ready);
	printf("uatmopts: ready %d\n", ready);
	if (s < 0)
		return 1;
	int failed = 0;
	for (int i = 1; i < argc; i++) {
		char dev[64];
		unsigned int v[3];
		if (!port_of(argv[i], v, dev, (int)sizeof dev))
			continue;
		int e = configure(s, v, dev);
		printf("uatmopts: options %s error %d\n", dev, e);
		failed |= e != 0;
	}
	return failed;
}
