/* The bench's port set-up through the routing socket (rtsc_port.h). */
#include "rtsc_port.h"

#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "ulib.h"

#define MAX_PORTS 8

static unsigned char msg[2048];

const char *
rtsc_number(const char *s, unsigned int *out)
{
	unsigned int n = 0;
	int digits = 0;
	while (*s >= '0' && *s <= '9' && digits < 10) {
		n = n * 10 + (unsigned int)(*s++ - '0');
		digits++;
	}
	*out = n;
	return digits ? s : 0;
}

static int
parse_port(const char *s, char *dev, int devlen, struct rtsc_ifreq *r)
{
	int n = 0;
	while (*s && *s != ',' && n < devlen - 1)
		dev[n++] = *s++;
	dev[n] = 0;
	if (n == 0 || *s++ != ',')
		return -1;
	unsigned int v;
	if (!(s = rtsc_number(s, &r->unit)) || *s++ != ',')
		return -1;
	for (int i = 0; i < 4; i++) {
		if (!(s = rtsc_number(s, &v)) || v > 255 || *s++ != (i < 3 ? '.' : '/'))
			return -1;
		r->local[i] = (unsigned char)v;
	}
	if (!(s = rtsc_number(s, &v)) || v > 32 || (*s && *s != ','))
		return -1;
	r->plen = (unsigned char)v;
	if (*s == ',') {
		if (!(s = rtsc_number(s + 1, &v)) || v > 0xffff || *s)
			return -1;
		r->table = (unsigned short)v;
	}
	r->devname = dev;
	r->af = 2;
	return 0;
}

/* One request; its error (0 when the kernel took it). */
static int
request(int s, int n)
{
	if (n < 0)
		return -1;
	errno = 0;
	int w = write(s, msg, (size_t)n);
	return w == n ? 0 : errno ? errno : -1;
}

int
rtsc_port_setup(int s, const char *port, unsigned int seq, const char *who)
{
	static char dev[MAX_PORTS][60];
	static int used;
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	if (used >= MAX_PORTS || parse_port(port, dev[used], 60, &r) != 0) {
		printf("%s: refused port \"%s\"\n", who, port);
		return 0;
	}
	used++;
	/* The port up (state word 0), then unit 0 up (flags 0). */
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = r.devname;
	c.unit = r.unit;
	int ed = request(s, rtsc_ifd_request(RTSC_IF_CHANGE, seq, &c, msg, sizeof msg));
	int el = request(s, rtsc_ifl_request(RTSC_IF_ADD, seq + 1, &c, msg, sizeof msg));
	int ef = request(s, rtsc_iff_request(RTSC_IF_ADD, seq + 2, &r, msg, sizeof msg));
	int ea = request(s, rtsc_ifa_request(RTSC_IF_ADD, seq + 3, &r, msg, sizeof msg));
	printf("%s: %s.%u %u.%u.%u.%u/%u device %d unit %d family %d address %d\n", who,
	    r.devname, r.unit, r.local[0], r.local[1], r.local[2], r.local[3], r.plen, ed, el,
	    ef, ea);
	return ed == 0 && el == 0 && ef == 0 && ea == 0;
}
