/*
 * VLAN units of an Ethernet port through the routing socket, as the
 * interface daemon makes them: the port ge-0/0/0 (port type 50, which
 * takes two tags) is added with its MAC address; units with one tag, two
 * tags and the control unit are added; a second unit on a VLAN that is
 * taken, an outer VLAN id of 4095 and three tags are refused; a unit that
 * moves to another VLAN frees its old one for the next unit; a port type
 * the Ethernet module does not serve and a port without its MAC address
 * are refused; a device with units is not deleted; units and port are
 * deleted. Each step prints one line; the exit status is 0 when every
 * step held. With a port name and a phase it runs that phase alone (see
 * phase()); the phases "bigport" and "many" make a port with room for 4096
 * VLAN channels and 4000 VLAN units on it, for the benchmark; "inet"
 * gives units 10 and 20 their IPv4 families and the addresses 10.10.0.1/24
 * and 10.20.0.1/24 ("inet U" unit U alone, 10.U.0.1/24), "inet6" their IPv6 families and fd10::1/64 and
 * fd20::1/64; "ping10" and "ping20" (and "ping6_10", "ping6_20" to fd10::2
 * and fd20::2) send echo requests to the host
 * .2 behind unit 10 or 20 and print what came back.
 * Usage: uvlan [NAME PHASE [UNIT]]
 */
#include "rtsock_client.h"
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "ubytes.h"
#include "rtsc_ifsend.h"
#include "ulib.h"
#include "unet.h"

#define SYS_select 93
#define SYS_nanosleep 240
#define MANY_UNITS 4000
/* A port type with room for 4096 VLAN channels. */
#define MANY_PORTTYPE 99
#define EINVAL 22
#define EBUSY 16
#define EVLANBUSY 48

static unsigned char buf[2048];
static unsigned char mac_rec[18];
static unsigned int seq = 1;
#define EXPECT_NAME "uvlan"
#define EXPECT_EVERY
#include "uexpect.h"
static int s;

static int
send_req(int n)
{
	return rtsc_request(s, buf, n);
}

static void
be16(unsigned char *p, unsigned int v)
{
	p[0] = (unsigned char)(v >> 8);
	p[1] = (unsigned char)v;
}

/* A unit's VLAN configuration record: its length, then the VLAN part at 12. */
static void
vlan_rec(unsigned char *r, unsigned int outer, unsigned int inner, unsigned int tags)
{
	memset(r, 0, 28);
	r[0] = 28;
	be16(r + 12, outer);
	be16(r + 14, inner);
	be16(r + 22, 0x8100);
	be16(r + 24, 0x8100);
	be16(r + 26, tags);
}

static int
port(int op, const char *name, unsigned short porttype, int with_mac)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 1514, 1 /* Ethernet */, porttype, 0);
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	if (op == 1) {
		c.media = media;
		c.media_len = sizeof media;
	}
	if (with_mac) {
		c.lladdr = mac_rec;
		c.lladdr_len = sizeof mac_rec;
	}
	return rtsc_ifd_send(s, op, seq++, &c);
}

static int
unit_on(const char *name, int op, unsigned int u, unsigned int outer, unsigned int inner,
    unsigned int tags)
{
	unsigned char rec[28];
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = u;
	if (op != 3) {
		vlan_rec(rec, outer, inner, tags);
		c.lladdr = rec;
		c.lladdr_len = sizeof rec;
	}
	return rtsc_ifl_send(s, op, seq++, &c);
}

/*
 * Unit U of NAME (one tag, OUTER) changed with its source-MAC filter list
 * (TLV 105): N filters of 00:10:20:30:40:0a, each {MAC, 2 reserved bytes,
 * the policer block: a word, then input A, input P, output A, output P,
 * each {flags (bit 0 on), value, 2 reserved bytes, burst, bandwidth}},
 * host order. Input A is on; output P too when OP_BW is not 0.
 */
static int
unit_filters(const char *name, unsigned int u, unsigned int outer, unsigned int n,
    unsigned int op_bw)
{
	unsigned char list[4 + 60], block[96], rec[28];
	memset(list, 0, sizeof list);
	memcpy(list, &n, 4);
	static const unsigned char fmac[6] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x0a};
	memcpy(list + 4, fmac, 6);
	unsigned char *pol = list + 4 + 8 + 4;
	unsigned int burst = 1000, bw = 64000;
	pol[0] = 1;
	memcpy(pol + 4, &burst, 4);
	memcpy(pol + 8, &bw, 4);
	if (op_bw != 0) {
		burst = 2000;
		pol[36] = 1;
		memcpy(pol + 36 + 4, &burst, 4);
		memcpy(pol + 36 + 8, &op_bw, 4);
	}
	int used = rtsc_tlv_raw(block, 0, sizeof block, 105, list, 4 + 60 * n);
	if (used < 0)
		return -1;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = u;
	vlan_rec(rec, outer, 4095, 1);
	c.lladdr = rec;
	c.lladdr_len = sizeof rec;
	c.tlv = block;
	c.tlv_len = (unsigned int)used;
	return rtsc_ifl_send(s, 2, seq++, &c);
}

/* A point change of NAME carrying option 111 (the OAM/CFM control byte). */
static int
port_oam_cfm(const char *name, unsigned short control)
{
	unsigned char block[16];
	const unsigned short pair[2] = {111, control};
	int used = rtsc_tlv_pairs(block, 0, sizeof block, 32, pair, 1);
	if (used < 0)
		return -1;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.pointchange = 1;
	c.tlv = block;
	c.tlv_len = (unsigned int)used;
	return rtsc_ifd_send(s, 2, seq++, &c);
}

static int
unit(int op, unsigned int u, unsigned int outer, unsigned int inner, unsigned int tags)
{
	return unit_on("ge-0/0/0", op, u, outer, inner, tags);
}

static unsigned char rbuf[4096];

/* A get request of type (15 device statistics, 16 unit statistics, 51
 * MAC database, 52 MAC statistics) naming NAME, its fixed part of fixlen
 * bytes holding the body_len bytes of body from byte 28: the reply's
 * length, or the error negated. */
static int
plain_request(const char *name, int type, int version, int fixlen, int name_at,
    const void *body, int body_len)
{
	int len = rtsc_named_request(buf, sizeof buf, (unsigned char)version, (unsigned char)type,
	    4, seq++, fixlen, name_at, name);
	if (len > 0 && body_len > 0)
		memcpy(buf + 28, body, (size_t)body_len);
	int e = rtsc_request(s, buf, len);
	if (e != 0)
		return e < 0 ? -1 : -e;
	int n = read(s, rbuf, sizeof rbuf);
	return n < fixlen ? -(errno ? errno : 1) : n;
}

/*
 * The device statistics of NAME (message type 15, get): prints the MAC
 * counter slot 3 from the statistics part (TLV 35), the first link word
 * from the information part (TLV 34), and the TLV types of both parts.
 * The error.
 */
static int
dev_stats(const char *name)
{
	/* Fresh counters every time: no cached answer is older than 0. */
	unsigned int zero = 0, lifetime = 3000;
	size_t l = sizeof zero;
	(void)sysctlbyname("net.pfe.d_stats_agging_tsecs", 0, &l, &zero, sizeof zero);
	(void)sysctlbyname("net.pfe.pfestat_timo_lifetime", 0, &l, &lifetime, sizeof lifetime);
	int n = plain_request(name, 15, 89, 52, 31, 0, 0);
	if (n < 0)
		return -n;
	/* The blocks in the order of their lengths, each padded to 4. */
	int at = 52 + ((rbuf[31] + 3) & ~3);
	for (int i = 32; i < 38; i++)
		at += (rbuf[i] + 3) & ~3;
	unsigned short la, lb;
	memcpy(&la, rbuf + 38, 2);
	memcpy(&lb, rbuf + 42, 2);
	unsigned int mac3 = 0, link1 = 0;
	printf("uvlan: stats %s tlvs", name);
	for (int part = 0; part < 2; part++) {
		int end = at + (part == 0 ? la : lb);
		if (end > n)
			return -1;
		for (int p = at; p + 4 <= end;) {
			unsigned short t, tl;
			memcpy(&t, rbuf + p, 2);
			memcpy(&tl, rbuf + p + 2, 2);
			if (tl < 4 || p + tl > end)
				break;
			printf(" %u", t);
			if (t == 35 && tl >= 4 + 32)
				mac3 = get32(rbuf + p + 4 + 24);
			if (t == 34 && tl >= 12)
				link1 = get32(rbuf + p + 8);
			p += (tl + 3) & ~3;
		}
		printf(part == 0 ? " |" : "\n");
		at = (at + (part == 0 ? la : lb) + 3) & ~3;
	}
	printf("uvlan: stats %s mac3 %u link1 %u\n", name, mac3, link1);
	return 0;
}

/*
 * The MAC statistics and the first MAC database page of unit U of NAME,
 * asked by the unit's index (from its statistics): prints the record's
 * first counter and its u32 at 12, and the page's entry count,
 * continuation word and first entry's first counter. The error.
 */
static int
mac_stats(const char *name, unsigned int u)
{
	int n = plain_request(name, 16, 90, 64, 41, &u, 4);
	if (n < 0)
		return -n;
	unsigned int ifl = get32(rbuf + 32);
	n = plain_request(name, 52, 91, 352, 38, &ifl, 4);
	if (n < 352)
		return n < 0 ? -n : -1;
	printf("uvlan: mac %s.%u f0 %u f12 %u\n", name, u, get32(rbuf + 44), get32(rbuf + 44 + 12));
	/* From byte 28: the unit's channel at 30, its index at 36, "by unit"
	 * flags at 48. */
	unsigned char db[24];
	memset(db, 0, sizeof db);
	unsigned short cont = 0x4000;
	memcpy(db + 2, &cont, 2);
	memcpy(db + 8, &ifl, 4);
	unsigned int flags = 0x20;
	memcpy(db + 20, &flags, 4);
	n = plain_request(name, 51, 91, 68, 29, db, sizeof db);
	if (n < 68)
		return n < 0 ? -n : -1;
	unsigned short count, next;
	memcpy(&count, rbuf + 40, 2);
	memcpy(&next, rbuf + 30, 2);
	int at = 68 + ((rbuf[29] + 3) & ~3);
	printf("uvlan: macdb %s.%u count %u cont %x first %u\n", name, u, count, next,
	    count > 0 && at + 8 <= n ? get32(rbuf + at) : 0u);
	return 0;
}

/*
 * One phase against an engine, on the port NAME: "port" adds it, "units"
 * adds units 10 (VLAN 10), 20 (VLANs 20 and 30) and 11 (VLAN 11) in that
 * order, "move" deletes unit 10 and adds unit 12 (VLAN 12), "delete"
 * deletes units 12, 20 and 11 and the port ("again" adds unit 13, VLAN
 * 13, and "deleteall" deletes it too); "stats" and "stored" read the
 * port's statistics (answered by the engine, then kept after it stopped
 * answering), "mac" the MAC statistics and the first MAC database page of
 * unit 10; "filters" gives unit 10 a source-MAC filter with a policer,
 * "unfilter" changes the filter and removes it; "cfm" and "cfmoff" ask
 * for the port's CFM group filters by point change and give them up.
 * Prints one line.
 */
/* Units 1 to MANY_UNITS, unit u on VLAN u, one routing-socket write each;
 * the span of the writes is printed. */
static int
many_units(const char *name)
{
	long long t0 = ulib_mono_us();
	for (unsigned int u = 1; u <= MANY_UNITS; u++) {
		int e = unit_on(name, 1, u, u, 4095, 1);
		if (e != 0) {
			printf("uvlan: unit %u error %d\n", u, e);
			return e;
		}
	}
	printf("uvlan: many %s %d units in %u us\n", name, MANY_UNITS,
	    (unsigned int)(ulib_mono_us() - t0));
	return 0;
}

/* The IPv4 (af 2) or IPv6 (af 28) family of unit U of NAME and its
 * address, 10.N.0.1/24 or fdN::1/64. */
static int
unit_family(const char *name, unsigned int u, unsigned int n, int af)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = name;
	r.unit = u;
	r.af = (unsigned char)af;
	if (af == 2) {
		r.plen = 24;
		r.local[0] = 10;
		r.local[1] = (unsigned char)n;
		r.local[3] = 1;
	} else {
		r.plen = 64;
		r.local6[0] = 0xfd;
		r.local6[1] = (unsigned char)n;
		r.local6[15] = 1;
	}
	int e = send_req(rtsc_iff_request(RTSC_IF_ADD, seq++, &r, buf, sizeof buf));
	if (e == 0)
		e = send_req(rtsc_ifa_request(RTSC_IF_ADD, seq++, &r, buf, sizeof buf));
	if (af == 2)
		printf("uvlan: %s.%u inet 10.%u.0.1/24 error %d\n", name, u, n, e);
	else
		printf("uvlan: %s.%u inet6 fd%x::1/64 error %d\n", name, u, n, e);
	return e;
}

struct utv {
	long sec, usec;
};

static int
readable(int fd, long ms)
{
	unsigned int set[2] = {0, 0};
	set[fd / 32] |= 1u << (fd % 32);
	struct utv t = {ms / 1000, (ms % 1000) * 1000};
	return syscall_raw(SYS_select, fd + 1, set, 0, 0, &t) > 0;
}

static unsigned short
cksum(const unsigned char *p, int n)
{
	unsigned int sum = 0;
	for (int i = 0; i + 1 < n; i += 2)
		sum += (unsigned int)(p[i] << 8 | p[i + 1]);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (unsigned short)~sum;
}

/*
 * Five echo requests to 10.N.0.2, each waiting up to 3 seconds for its
 * reply: "uvlan: ping 10.N.0.2 5 transmitted, M received"; 0 when one
 * came back.
 */
static int
ping_host(unsigned int n)
{
	int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	if (fd < 0)
		return errno ? errno : -1;
	const unsigned int dst = 10u | n << 8 | 2u << 24;
	struct sockaddr_in to = sin_make(dst, 0);
	const unsigned short ident = (unsigned short)(0x7600 + n);
	unsigned int received = 0;
	for (unsigned int q = 1; q <= 5; q++) {
		unsigned char icmp[64];
		memset(icmp, 0, sizeof icmp);
		icmp[0] = 8;
		icmp[4] = (unsigned char)(ident >> 8);
		icmp[5] = (unsigned char)ident;
		icmp[7] = (unsigned char)q;
		memcpy(icmp + 8, "uvlan echo", 10);
		unsigned short c = cksum(icmp, sizeof icmp);
		icmp[2] = (unsigned char)(c >> 8);
		icmp[3] = (unsigned char)c;
		if (sendto(fd, icmp, sizeof icmp, 0, &to, sizeof to) != (int)sizeof icmp)
			continue;
		long left = 3000, step = 100;
		while (left > 0) {
			if (!readable(fd, step)) {
				left -= step;
				continue;
			}
			struct sockaddr_in from;
			socklen_t fl = sizeof from;
			int got = recvfrom(fd, rbuf, sizeof rbuf, 0, &from, &fl);
			if (got < 20)
				break;
			int hl = (rbuf[0] & 0xf) * 4;
			const unsigned char *r = rbuf + hl;
			if (got >= hl + 8 && r[0] == 0 && (r[4] << 8 | r[5]) == ident && r[7] == q &&
			    from.sin_addr.s_addr == dst) {
				received++;
				break;
			}
		}
	}
	printf("uvlan: ping 10.%u.0.2 5 transmitted, %u received\n", n, received);
	close(fd);
	return received != 0 ? 0 : -1;
}

/*
 * Five ICMPv6 echo requests to fdN::2 (the kernel sums them), each
 * waiting up to 3 seconds for its reply: "uvlan: ping6 fdN::2 5
 * transmitted, M received"; 0 when one came back.
 */
static int
ping_host6(unsigned int n)
{
	int fd = socket(AF_INET6, SOCK_RAW, 58);
	if (fd < 0)
		return errno ? errno : -1;
	struct sockaddr_in6 to;
	memset(&to, 0, sizeof to);
	to.sin6_len = sizeof to;
	to.sin6_family = AF_INET6;
	to.sin6_addr[0] = 0xfd;
	to.sin6_addr[1] = (unsigned char)n;
	to.sin6_addr[15] = 2;
	const unsigned short ident = (unsigned short)(0x7700 + n);
	unsigned int received = 0;
	for (unsigned int q = 1; q <= 5; q++) {
		unsigned char icmp[64];
		memset(icmp, 0, sizeof icmp);
		icmp[0] = 128;
		icmp[4] = (unsigned char)(ident >> 8);
		icmp[5] = (unsigned char)ident;
		icmp[7] = (unsigned char)q;
		memcpy(icmp + 8, "uvlan echo6", 11);
		if (sendto(fd, icmp, sizeof icmp, 0, &to, sizeof to) != (int)sizeof icmp)
			continue;
		long left = 3000, step = 100;
		while (left > 0) {
			if (!readable(fd, step)) {
				left -= step;
				continue;
			}
			int got = recvfrom(fd, rbuf, sizeof rbuf, 0, 0, 0);
			if (got < 8)
				break;
			/* The message, or the packet with its 40-byte header. */
			const unsigned char *r = rbuf;
			if ((rbuf[0] >> 4) == 6 && got >= 48 && rbuf[6] == 58)
				r += 40;
			if (r[0] == 129 && (r[4] << 8 | r[5]) == ident && r[7] == q) {
				received++;
				break;
			}
		}
	}
	printf("uvlan: ping6 fd%x::2 5 transmitted, %u received\n", n, received);
	close(fd);
	return received != 0 ? 0 : -1;
}

static int
phase(const char *name, const char *what, const char *arg)
{
	int e = -1;
	unsigned int u;
	if (arg != 0) {
		/* One unit's address: a unit number that fits an octet. */
		const char *end = strcmp(what, "inet") == 0 ? rtsc_number(arg, &u) : 0;
		if (end != 0 && *end == 0 && u > 0 && u < 256)
			e = unit_family(name, u, u, 2);
	} else if (strcmp(what, "port") == 0) {
		e = port(1, name, 100, 1);
	} else if (strcmp(what, "units") == 0) {
		e = unit_on(name, 1, 10, 10, 4095, 1);
		if (e == 0)
			e = unit_on(name, 1, 20, 20, 30, 2);
		if (e == 0)
			e = unit_on(name, 1, 11, 11, 4095, 1);
	} else if (strcmp(what, "stats") == 0 || strcmp(what, "stored") == 0) {
		/* Past the tenth of a second the last answer was stamped with. */
		long ts[2] = {0, 300 * 1000000L};
		if (strcmp(what, "stored") == 0)
			(void)syscall_raw(SYS_nanosleep, ts, 0);
		e = dev_stats(name);
	} else if (strcmp(what, "mac") == 0) {
		e = mac_stats(name, 10);
	} else if (strcmp(what, "filters") == 0) {
		e = unit_filters(name, 10, 10, 1, 0);
	} else if (strcmp(what, "unfilter") == 0) {
		/* A change, then the filter's delete. */
		e = unit_filters(name, 10, 10, 1, 128000);
		if (e == 0)
			e = unit_filters(name, 10, 10, 0, 0);
	} else if (strcmp(what, "cfm") == 0) {
		e = port_oam_cfm(name, 0x0b);
	} else if (strcmp(what, "cfmoff") == 0) {
		e = port_oam_cfm(name, 0x03);
	} else if (strcmp(what, "move") == 0) {
		/* Unit 10 goes and unit 12 comes before any engine heard of it. */
		e = unit_on(name, 3, 10, 0, 0, 0);
		if (e == 0)
			e = unit_on(name, 1, 12, 12, 4095, 1);
	} else if (strcmp(what, "bigport") == 0) {
		e = port(1, name, MANY_PORTTYPE, 1);
	} else if (strcmp(what, "many") == 0) {
		e = many_units(name);
	} else if (strcmp(what, "inet") == 0) {
		e = unit_family(name, 10, 10, 2);
		if (e == 0)
			e = unit_family(name, 20, 20, 2);
	} else if (strcmp(what, "inet6") == 0) {
		e = unit_family(name, 10, 0x10, 28);
		if (e == 0)
			e = unit_family(name, 20, 0x20, 28);
	} else if (strcmp(what, "ping6_10") == 0) {
		e = ping_host6(0x10);
	} else if (strcmp(what, "ping6_20") == 0) {
		e = ping_host6(0x20);
	} else if (strcmp(what, "ping10") == 0) {
		e = ping_host(10);
	} else if (strcmp(what, "ping20") == 0) {
		e = ping_host(20);
	} else if (strcmp(what, "again") == 0) {
		e = unit_on(name, 1, 13, 13, 4095, 1);
	} else if (strcmp(what, "deleteall") == 0) {
		unsigned int units[] = {13, 12, 20, 11};
		e = 0;
		for (int i = 0; i < 4; i++)
			e |= unit_on(name, 3, units[i], 0, 0, 0);
		if (e == 0)
			e = port(3, name, 100, 0);
	} else if (strcmp(what, "delete") == 0) {
		unsigned int units[] = {12, 20, 11};
		e = 0;
		for (int i = 0; i < 3; i++)
			e |= unit_on(name, 3, units[i], 0, 0, 0);
		if (e == 0)
			e = port(3, name, 100, 0);
	}
	printf("uvlan: %s %s error %d\n", what, name, e);
	return e == 0 ? 0 : 1;
}

int
main(int argc, char **argv)
{
	s = rtsc_open();
	if (argc < 3)
		expect(s >= 0, "open");
	if (s < 0)
		return 1;
	static const unsigned char mac[6] = {0x00, 0x05, 0x85, 0x7f, 0x00, 0x01};
	rtsc_ether_lladdr(mac_rec, mac);
	if (argc >= 3)
		return phase(argv[1], argv[2], argc >= 4 ? argv[3] : 0);

	expect(port(1, "ge-0/0/9", 5, 1) == EINVAL, "port type 5 refused");
	expect(port(1, "ge-0/0/9", 50, 0) == EINVAL, "port without its MAC address refused");
	expect(port(1, "ge-0/0/0", 50, 1) == 0, "port ge-0/0/0 added");
	expect(unit(1, 10, 10, 4095, 1) == 0, "unit 10 on VLAN 10 added");
	expect(unit(1, 20, 20, 30, 2) == 0, "unit 20 on VLANs 20 and 30 added");
	expect(unit(1, 32767, 0, 4095, 0) == 0, "control unit added");
	expect(unit(1, 11, 10, 4095, 1) == EVLANBUSY, "unit 11 on VLAN 10 refused");
	expect(unit(1, 12, 4095, 4095, 1) == EINVAL, "outer VLAN 4095 refused");
	expect(unit(1, 13, 5, 6, 3) == EINVAL, "three tags refused");
	expect(unit(2, 10, 12, 4095, 1) == 0, "unit 10 moved to VLAN 12");
	expect(unit(1, 11, 10, 4095, 1) == 0, "unit 11 on the freed VLAN 10 added");
	expect(port(3, "ge-0/0/0", 50, 0) == EBUSY, "port with units not deleted");
	int e = 0;
	unsigned int units[] = {10, 11, 20, 32767};
	for (int i = 0; i < 4; i++)
		e |= unit(3, units[i], 0, 0, 0);
	expect(e == 0, "units deleted");
	expect(port(3, "ge-0/0/0", 50, 0) == 0, "port deleted");
	expect(port(3, "ge-0/0/0", 50, 0) != 0, "second delete refused");
	printf("uvlan: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
