/*
 * A VPLS instance built through the routing socket, as the routing daemon
 * builds one: Ethernet ports (ge-0/0/0 and ge-0/0/1), unit 10 on VLAN
 * 10 on each, a route table of the VPLS family, and the VPLS family on both
 * units bound to that table. A family naming no table, or a table that does
 * not exist, is refused. Frames are injected through a VPLS socket as
 * received on one unit or the other, each between the lines "uvplsinst:
 * step WHAT" and "uvplsinst: step WHAT done", so that the kernel's
 * messages about where each went (the ports stand without an engine, so
 * each send out of a port is reported failed) fall between them: a
 * broadcast is flooded, a frame to a learnt address leaves by the unit it
 * was learnt on alone. The table is made while the learning limit per
 * table is 2: once A and B are learnt a third source is not, so frames to
 * it are flooded, while a learnt address still moves. Then the families
 * go, after which a unit takes no frame, and units, table and ports are
 * deleted. Then the instance is built once more and the first unit limited
 * to one learnt address by its family's option TLV, as a daemon sets it:
 * a second source there is not learnt. Each check prints one
 * line; then "uvplsinst: N failed".
 * With "build", the instance is built on up to four ports of port type
 * TYPE and left standing; a port named "vt-..." is instead a VPN tunnel
 * device whose unit 10 joins the instance as its core side, the
 * pseudowire the forwarding engine carries under its labels. With
 * "irb=A.B.C.D/N" among them, the instance also routes: its table carries
 * the bridge VLAN tag 10, and the IRB device irb gets unit 0, bound to the
 * table, with that IPv4 address, so that hosts on the instance's VLAN
 * reach the router itself.
 * With "learn", the instance is built likewise for the engine's own
 * learning: a port named "ae..." is an aggregated Ethernet bundle, whose
 * unit any engine may carry; the table is made while it may hold
 * TABLE_MAX addresses, the last port's unit is limited to one, and the
 * wait for the engines' answers about an aged address is WAIT seconds.
 * Each unit's index is reported as "uvplsinst: unit NAME.10 index N".
 * With "core=DEV,UNIT,A.B.C.D/N,GW,LABEL" as well, the pseudowire is
 * routed as the routing daemon routes it: DEV.UNIT gets that IPv4
 * address and the MPLS family, a next hop there pushes LABEL toward the
 * neighbour GW, and an MPLS route keyed by the tunnel unit's index, marked
 * as the route toward that pseudowire's endpoint, leads through it:
 * "uvplsinst: pseudowire route via nh N type T error E".
 * The core port is an Ethernet port of port type TYPE.
 * Usage: uvplsinst [build TYPE PORT PORT... [irb=A.B.C.D/N] [core=...]]
 *        uvplsinst learn TYPE TABLE_MAX WAIT PORT PORT...
 */
#include "rtsock_client.h"
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_lsp.h"
#include "rtsc_port.h"
#include "ulib.h"
#include "unet.h"

#define SYS_socket 97
#define SYS_select 93
#define SYS_nanosleep 240
#define EINVAL 22
#define ENOENT 2
#define ENETDOWN 50
#define AF_VPLS 50
#define VPLS_TABLE 9
#define VPLS_CMSG_SEND 21
#define ENCAPS_VLAN_VPLS 50
#define PORTTYPE_TUNNEL 13
#define TABLE_LIMIT "net.vpls.vpls_max_l2addr_learnt_per_table"
#define TLV_MAX_LEARN 161
#define PORTTYPE_IRB 80
#define TLV_IRB_RTB 168
#define TABLE_ONE_BRIDGE_TAG 0x8
#define TABLE_CORE_IFLS 0x1
#define TABLE_ENTRY_BRIDGE_VTAG 2
#define BRIDGE_VLAN 10
#define TPID_VLAN 0x8100

static unsigned char buf[2048];
static unsigned char rbuf[4096];
static unsigned char media[92];
static unsigned char mac_rec[18];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "uvplsinst"
#define EXPECT_EVERY
#include "uexpect.h"

#define MAX_PORTS 4
static const char *ports[MAX_PORTS] = {"ge-0/0/0", "ge-0/0/1"};
static int nports = 2;
/* A port type of two tags; an engine's PIC names its own. */
static unsigned short porttype = 50;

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

/* A VPN tunnel device: the core side, neither Ethernet nor tagged. */
static int
is_tunnel(const char *name)
{
	return name[0] == 'v' && name[1] == 't' && name[2] == '-';
}

static int
port(int op, const char *name)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	if (is_tunnel(name)) {
		static const unsigned short tunnel = PORTTYPE_TUNNEL;
		memset(media, 0, sizeof media);
		memcpy(media + 22, &tunnel, 2);
		if (op == 1) {
			c.media = media;
			c.media_len = sizeof media;
		}
		return send_req(rtsc_ifd_request(op, seq++, &c, buf, sizeof buf));
	}
	unsigned int mtu = 1514;
	memset(media, 0, sizeof media);
	memcpy(media + 8, &mtu, 4);
	media[17] = 1;				/* encapsulation: Ethernet */
	memcpy(media + 22, &porttype, 2);
	if (op == 1) {
		c.media = media;
		c.media_len = sizeof media;
		c.lladdr = mac_rec;
		c.lladdr_len = sizeof mac_rec;
	}
	return send_req(rtsc_ifd_request(op, seq++, &c, buf, sizeof buf));
}

/* Unit 10 of NAME on VLAN 10 with the VLAN VPLS encapsulation, which
 * hands its frames to the VPLS input (op 1), or its delete (op 3). */
static int
unit(int op, const char *name)
{
	unsigned char rec[28];
	/* {MTU (0: the port's), link kind, encapsulation, 2 spare} */
	static const unsigned char params[8] = {0, 0, 0, 0, 0, ENCAPS_VLAN_VPLS, 0, 0};
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = 10;
	if (op != 3 && !is_tunnel(name)) {
		memset(rec, 0, sizeof rec);
		rec[0] = sizeof rec;
		be16(rec + 12, 10);
		be16(rec + 14, 4095);
		be16(rec + 22, 0x8100);
		be16(rec + 24, 0x8100);
		be16(rec + 26, 1);
		c.lladdr = rec;
		c.lladdr_len = sizeof rec;
		c.link_params = params;
		c.link_params_len = sizeof params;
	}
	return send_req(rtsc_ifl_request(op, seq++, &c, buf, sizeof buf));
}

static int
table(int op)
{
	struct rtsc_route r;
	memset(&r, 0, sizeof r);
	r.table = VPLS_TABLE;
	r.af = AF_VPLS;
	return send_req(rtsc_table_request(RTSC_IDR, op, seq++, &r, op == 1 ? "vplsinst" : 0,
	    buf, sizeof buf));
}

static int
family(int op, const char *name, unsigned short tbl)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = name;
	r.unit = 10;
	r.af = AF_VPLS;
	r.table = tbl;
	return send_req(rtsc_iff_request(op, seq++, &r, buf, sizeof buf));
}

/* A change of the VPLS family on unit 10 of NAME that sets the unit's
 * learning limit, carried as the family's option TLV as the routing daemon
 * sends it. */
static int
family_limit(const char *name, unsigned short tbl, unsigned int max)
{
	unsigned char tlv[8];
	unsigned short type = TLV_MAX_LEARN, len = sizeof tlv;
	memcpy(tlv, &type, 2);
	memcpy(tlv + 2, &len, 2);
	memcpy(tlv + 4, &max, 4);
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = name;
	r.unit = 10;
	r.af = AF_VPLS;
	r.table = tbl;
	r.tlv = tlv;
	r.tlv_len = sizeof tlv;
	return send_req(rtsc_iff_request(2, seq++, &r, buf, sizeof buf));
}

/* The IRB unit's address, "A.B.C.D/N", when the instance routes. */
static const char *irb_addr;
static const unsigned char irb_mac[6] = {0x00, 0x05, 0x85, 0x7f, 0x00, 0x80};

/* An argument "irb=A.B.C.D/N" of build: 1 when ARG is one. */
static int
irb_option(const char *arg)
{
	if (arg[0] != 'i' || arg[1] != 'r' || arg[2] != 'b' || arg[3] != '=')
		return 0;
	irb_addr = arg + 4;
	return 1;
}

/* The instance's table for an IRB unit: its bridge VLAN tag (one tag,
 * VLAN 10) heads the IRB unit's frames, as its layer-2 units carry them. */
static int
irb_table(void)
{
	/* {u32 type, bridge tag record: VLAN ids[2], TPIDs[2]} */
	unsigned char entry[12];
	const unsigned int type = TABLE_ENTRY_BRIDGE_VTAG;
	const unsigned short vlan = BRIDGE_VLAN, tpid = TPID_VLAN;
	memset(entry, 0, sizeof entry);
	memcpy(entry, &type, 4);
	memcpy(entry + 4, &vlan, 2);
	memcpy(entry + 8, &tpid, 2);
	struct rtsc_route r;
	memset(&r, 0, sizeof r);
	r.table = VPLS_TABLE;
	r.af = AF_VPLS;
	return send_req(rtsc_table_request_tlvs(RTSC_IDR, 1, seq++, &r, "vplsinst",
	    TABLE_CORE_IFLS | TABLE_ONE_BRIDGE_TAG, entry, 1, buf, sizeof buf));
}

/* The IRB device, unit irb.0 bound to the instance's table (the unit's
 * table TLV in a point change), and its IPv4 family with the address. */
static int
irb_build(void)
{
	unsigned char ll[RTSC_ETHER_LLADDR_LEN];
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	memset(media, 0, sizeof media);
	static const unsigned short irb_type = PORTTYPE_IRB;
	memcpy(media + 22, &irb_type, 2);
	rtsc_ether_lladdr(ll, irb_mac);
	c.name = "irb";
	c.media = media;
	c.media_len = sizeof media;
	c.lladdr = ll;
	c.lladdr_len = sizeof ll;
	int e = send_req(rtsc_ifd_request(1, seq++, &c, buf, sizeof buf));
	printf("uvplsinst: device irb mac %02x:%02x:%02x:%02x:%02x:%02x added %s\n", irb_mac[0],
	    irb_mac[1], irb_mac[2], irb_mac[3], irb_mac[4], irb_mac[5], e == 0 ? "ok" : "FAILED");
	if (e != 0)
		return 0;
	memset(&c, 0, sizeof c);
	c.name = "irb";
	c.unit = 0;
	e = send_req(rtsc_ifl_request(1, seq++, &c, buf, sizeof buf));
	unsigned char tlv[16], v[4];
	const unsigned short tbl = VPLS_TABLE;
	memset(v, 0, sizeof v);
	memcpy(v, &tbl, 2);
	const int n = rtsc_tlv_raw(tlv, 0, sizeof tlv, TLV_IRB_RTB, v, sizeof v);
	if (e == 0) {
		c.pointchange = 1;
		c.tlv = tlv;
		c.tlv_len = n > 0 ? (unsigned int)n : 0;
		e = n > 0 ? send_req(rtsc_ifl_request(2, seq++, &c, buf, sizeof buf)) : -1;
	}
	printf("uvplsinst: unit irb.0 bound to the VPLS table %s\n", e == 0 ? "ok" : "FAILED");
	if (e != 0)
		return 0;
	static char word[40];
	snprintf(word, sizeof word, "irb,0,%s", irb_addr);
	const int ok = rtsc_family_setup(s, word, seq, "uvplsinst");
	seq += 2;
	return ok;
}

/* ----- the core option: the pseudowire's labelled route */

#define AF_MPLS 37
#define RT_FLAG_NH_BY_INDEX 0x8000
#define RT_FLAG_VE_ROUTE 0x20

/* "DEV,UNIT,A.B.C.D/N,GW,LABEL" of core=, when the pseudowire is routed:
 * the port's words, then the neighbour and the label. */
static char core_port[48];
static const char *core_gw, *core_label;

/* The text after the next comma of p, that comma ended; 0 for none. */
static char *
core_word(char *p)
{
	while (p != 0 && *p != 0 && *p != ',')
		p++;
	if (p == 0 || *p == 0)
		return 0;
	*p = 0;
	return p + 1;
}

/* An argument "core=..." of build: 1 when ARG is one (a malformed one is
 * refused when used). */
static int
core_option(const char *arg)
{
	static const char key[] = "core=";
	for (int i = 0; i < 5; i++)
		if (arg[i] != key[i])
			return 0;
	snprintf(core_port, sizeof core_port, "%s", arg + 5);
	/* DEV,UNIT,ADDR stay together: the port's own words. */
	char *p = core_port;
	for (int i = 0; i < 2 && p != 0; i++)
		while (*p != 0 && *p++ != ',')
			;
	while (p != 0 && *p != 0 && *p != ',')
		p++;
	core_gw = core_word(p);
	core_label = core_gw != 0 ? core_word((char *)core_gw) : 0;
	return 1;
}

/* The MPLS route keyed by the tunnel unit's index (32 bits, big-endian)
 * through next hop nh, flagged as a pseudowire endpoint's: 0 or the error. */
static int
pseudowire_route(unsigned int vt_index, unsigned int nh)
{
	struct rtsc_route r;
	memset(&r, 0, sizeof r);
	r.af = AF_MPLS;
	r.rt_type = 1;
	r.nh_type = 2;
	r.plen = 32;
	for (int i = 0; i < 4; i++)
		r.prefix[i] = (unsigned char)(vt_index >> (24 - 8 * i));
	r.nh_idx = nh;
	r.rt_flags = RT_FLAG_NH_BY_INDEX | RT_FLAG_VE_ROUTE;
	return send_req(rtsc_route_request(RTSC_IDR, 1, seq++, &r, buf, sizeof buf));
}

/* The core port with its address and MPLS family, the label-pushing next
 * hop there, and the pseudowire's route for the tunnel unit vt_index: 1
 * when all were taken. */
static int
core_route(unsigned int vt_index)
{
	unsigned int label, unit, ifl = 0, nh = 0, type = 0;
	int dev_len = 0;
	while (core_port[dev_len] != 0 && core_port[dev_len] != ',')
		dev_len++;
	const char *end = core_label != 0 ? rtsc_number(core_label, &label) : 0;
	if (end == 0 || *end != 0 || label > 0xfffff || core_port[dev_len] != ',' ||
	    rtsc_number(core_port + dev_len + 1, &unit) == 0) {
		printf("uvplsinst: core option %s FAILED\n", core_port);
		return 0;
	}
	static char dev[32], unit_word[12];
	if (dev_len >= (int)sizeof dev)
		return 0;
	memcpy(dev, core_port, dev_len);
	dev[dev_len] = 0;
	int e = port(1, dev);
	printf("uvplsinst: port %s added %s\n", dev, e == 0 ? "ok" : "FAILED");
	if (e != 0 || !rtsc_port_setup(s, core_port, seq, "uvplsinst"))
		return 0;
	seq += 4;
	snprintf(unit_word, sizeof unit_word, "%u", unit);
	char *family_step[] = {"uvplsinst", "family", dev, unit_word, 0};
	if (rtsc_lsp(s, 4, family_step, &seq, "uvplsinst") != 0)
		return 0;
	e = rtsc_ifl_index(s, dev, unit, seq++, &ifl);
	if (e == 0)
		e = rtsc_lsp_push_nh(s, ifl, core_gw, &label, 1, &nh, &type, &seq);
	if (e == 0)
		e = pseudowire_route(vt_index, nh);
	printf("uvplsinst: pseudowire route via nh %u type %u error %d\n", nh, type, e);
	return e == 0;
}

static int
readable(int fd, long ms)
{
	unsigned int set[2] = {0, 0};
	set[fd / 32] |= 1u << (fd % 32);
	struct {
		long sec, usec;
	} t = {ms / 1000, (ms % 1000) * 1000};
	return syscall_raw(SYS_select, fd + 1, set, 0, 0, &t) > 0;
}

/* The logical-interface index of unit 10 of NAME, from the reply to a
 * get; 0 when none came. */
static unsigned int
unit_index(const char *name)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = name;
	c.unit = 10;
	unsigned int want = seq++;
	int n = rtsc_ifl_request(4, want, &c, buf, sizeof buf);
	if (n < 0 || write(s, buf, n) != n)
		return 0;
	for (int i = 0; i < 64 && readable(s, 5000); i++) {
		int got = read(s, rbuf, sizeof rbuf);
		if (got <= 0)
			return 0;
		struct rtsc_msg m;
		if (rtsc_decode(rbuf, got, &m) == 0 && m.seq == want)
			return m.type == 6 ? m.ifc.index : 0;
	}
	return 0;
}

/* A frame from SRC to DST injected into the instance as received on unit
 * RCV: the send's result, 0 or the error. */
static int
inject(int vs, unsigned int rcv, const unsigned char dst[6], const unsigned char src[6])
{
	unsigned char frame[64];
	memset(frame, 0, sizeof frame);
	memcpy(frame, dst, 6);
	memcpy(frame + 6, src, 6);
	frame[12] = 0x88;
	frame[13] = 0xb5;
	memcpy(frame + 14, "uvplsinst", 9);
	unsigned char c[28];
	memset(c, 0, sizeof c);
	struct cmsghdr h = {sizeof c, 0, VPLS_CMSG_SEND};
	memcpy(c, &h, sizeof h);
	memcpy(c + 12, &rcv, 4);
	c[21] = 1;				/* inject */
	unsigned short tbl = VPLS_TABLE;
	memcpy(c + 22, &tbl, 2);
	unsigned char to[16] = {16, AF_VPLS};
	struct iovec iov = {frame, sizeof frame};
	struct msghdr mh = {to, sizeof to, &iov, 1, c, sizeof c, 0};
	return sendmsg(vs, &mh, 0) == (ssize_t)sizeof frame ? 0 : errno;
}

/* The frame is bridged by the VPLS input queue's handler, which runs as
 * soon as this process sleeps; the kernel's messages about the frame come
 * before the step's closing line. */
static void
settle(void)
{
	struct {
		long sec, nsec;
	} t = {1, 0};
	(void)syscall_raw(SYS_nanosleep, &t, 0);
}

/* One frame of a step, between the step's opening and closing lines. */
static void
step(int vs, const char *what, unsigned int rcv, const unsigned char dst[6],
    const unsigned char src[6])
{
	printf("uvplsinst: step %s\n", what);
	const int e = inject(vs, rcv, dst, src);
	settle();
	printf("uvplsinst: step %s done\n", what);
	expect(e == 0, what);
}

static int
build(void)
{
	int ok = 1;
	for (int i = 0; i < nports; i++) {
		int e = port(1, ports[i]);
		printf("uvplsinst: port %s added %s\n", ports[i], e == 0 ? "ok" : "FAILED");
		ok &= e == 0;
		e = unit(1, ports[i]);
		printf("uvplsinst: unit %s.10 added %s\n", ports[i], e == 0 ? "ok" : "FAILED");
		ok &= e == 0;
	}
	int e = irb_addr != 0 ? irb_table() : table(1);
	printf("uvplsinst: VPLS table added %s\n", e == 0 ? "ok" : "FAILED");
	ok &= e == 0;
	for (int i = 0; i < nports; i++) {
		e = family(1, ports[i], VPLS_TABLE);
		printf("uvplsinst: VPLS family on %s.10 %s\n", ports[i], e == 0 ? "ok" : "FAILED");
		ok &= e == 0;
	}
	if (irb_addr != 0)
		ok &= irb_build();
	return ok;
}

/* ----- the "learn" mode: an instance for the engine's learning */

#define WAIT_TIMEOUT "net.vpls.learn_pfe_wait_timeout_sec"
#define PORTTYPE_AGGREGATE 29

static int
is_bundle(const char *name)
{
	return name[0] == 'a' && name[1] == 'e';
}

/* Ports, units, table and families, each bundle of its own port type;
 * the table made while it may hold table_max addresses. */
static int
learn_build(unsigned short type, int table_max)
{
	int limit = 0;
	size_t limit_len = sizeof limit;
	int ok = sysctlbyname(TABLE_LIMIT, &limit, &limit_len, 0, 0) == 0 &&
	    sysctl_set_int(TABLE_LIMIT, table_max) == 0;
	printf("uvplsinst: table learning limit set to %d %s\n", table_max, ok ? "ok" : "FAILED");
	for (int i = 0; i < nports; i++) {
		porttype = is_bundle(ports[i]) ? PORTTYPE_AGGREGATE : type;
		int e = port(1, ports[i]);
		printf("uvplsinst: port %s added %s\n", ports[i], e == 0 ? "ok" : "FAILED");
		ok &= e == 0;
	}
	porttype = type;
	for (int i = 0; i < nports; i++) {
		int e = unit(1, ports[i]);
		printf("uvplsinst: unit %s.10 added %s\n", ports[i], e == 0 ? "ok" : "FAILED");
		ok &= e == 0;
	}
	int e = table(1);
	printf("uvplsinst: VPLS table added %s\n", e == 0 ? "ok" : "FAILED");
	ok &= e == 0;
	e = sysctl_set_int(TABLE_LIMIT, limit);
	printf("uvplsinst: table learning limit restored %s\n", e == 0 ? "ok" : "FAILED");
	ok &= e == 0;
	for (int i = 0; i < nports; i++) {
		e = family(1, ports[i], VPLS_TABLE);
		printf("uvplsinst: VPLS family on %s.10 %s\n", ports[i], e == 0 ? "ok" : "FAILED");
		ok &= e == 0;
	}
	return ok;
}

static int
learn_mode(int argc, char **argv)
{
	const unsigned short type = (unsigned short)leading_decimal(argv[2]);
	const int table_max = (int)leading_decimal(argv[3]);
	const int wait = (int)leading_decimal(argv[4]);
	nports = 0;
	for (int i = 5; i < argc && nports < MAX_PORTS; i++)
		ports[nports++] = argv[i];
	int ok = nports > 0 && learn_build(type, table_max);
	int e = family_limit(ports[nports - 1], VPLS_TABLE, 1);
	printf("uvplsinst: unit %s.10 limited to one address %s\n", ports[nports - 1],
	    e == 0 ? "ok" : "FAILED");
	ok &= e == 0;
	e = sysctl_set_int(WAIT_TIMEOUT, wait);
	printf("uvplsinst: answers awaited %d seconds %s\n", wait, e == 0 ? "ok" : "FAILED");
	ok &= e == 0;
	for (int i = 0; i < nports; i++) {
		const unsigned int index = unit_index(ports[i]);
		printf("uvplsinst: unit %s.10 index %u\n", ports[i], index);
		ok &= index != 0;
	}
	printf("uvplsinst: instance %s\n", ok ? "built" : "FAILED");
	return ok ? 0 : 1;
}

int
main(int argc, char **argv)
{
	s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("uvplsinst: routing socket FAILED\n");
		return 1;
	}
	static const unsigned char mac[6] = {0x00, 0x05, 0x85, 0x7f, 0x00, 0x01};
	rtsc_ether_lladdr(mac_rec, mac);
	if (argc >= 6 && strcmp(argv[1], "learn") == 0)
		return learn_mode(argc, argv);
	if (argc >= 5 && strcmp(argv[1], "build") == 0) {
		porttype = (unsigned short)leading_decimal(argv[2]);
		nports = 0;
		for (int i = 3; i < argc; i++)
			if (!irb_option(argv[i]) && !core_option(argv[i]) && nports < MAX_PORTS)
				ports[nports++] = argv[i];
		int ok = build();
		for (int i = 0; i < nports; i++)
			if (is_tunnel(ports[i])) {
				const unsigned int vt = unit_index(ports[i]);
				printf("uvplsinst: core unit %s.10 index %u\n", ports[i], vt);
				if (core_port[0] != 0)
					ok &= vt != 0 && core_route(vt);
			}
		printf("uvplsinst: instance %s\n", ok ? "built" : "FAILED");
		return ok ? 0 : 1;
	}

	expect(port(1, ports[0]) == 0 && unit(1, ports[0]) == 0, "first port and unit added");
	expect(family(1, ports[0], 0) == EINVAL, "family without a table refused");
	expect(family(1, ports[0], VPLS_TABLE) == ENOENT, "family of a missing table refused");
	expect(unit(3, ports[0]) == 0 && port(3, ports[0]) == 0, "first port and unit deleted");
	int limit = 0;
	size_t limit_len = sizeof limit;
	expect(sysctlbyname(TABLE_LIMIT, &limit, &limit_len, 0, 0) == 0 &&
	    sysctl_set_int(TABLE_LIMIT, 2) == 0, "table learning limit set to 2");
	expect(build(), "instance built");
	expect(sysctl_set_int(TABLE_LIMIT, limit) == 0, "table learning limit restored");
	const unsigned int a = unit_index(ports[0]), b = unit_index(ports[1]);
	expect(a != 0 && b != 0 && a != b, "units' indexes read");
	int vs = socket(AF_VPLS, SOCK_RAW, 0);
	expect(vs >= 0, "VPLS socket open");
	static const unsigned char host_a[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};
	static const unsigned char host_b[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0b};
	static const unsigned char all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	/* A's broadcast is flooded; B's answer to A goes to A's unit alone, and
	 * A's next frame to B to B's unit alone, both addresses being learnt by
	 * then; a frame to B from C, on B's own unit, goes nowhere. */
	step(vs, "broadcast from A on the first unit", a, all, host_a);
	step(vs, "B to A on the second unit", b, host_a, host_b);
	step(vs, "A to B on the first unit", a, host_b, host_a);
	static const unsigned char host_c[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0c};
	step(vs, "C to B on the second unit", b, host_b, host_c);
	/* The table holds A and B: C was not learnt and a frame to it is
	 * flooded; B moving to the first unit is still learnt there. */
	step(vs, "A to C on the first unit", a, host_c, host_a);
	step(vs, "B to A on the first unit", a, host_a, host_b);
	step(vs, "C to B on the second unit again", b, host_b, host_c);
	int e = 0;
	for (int i = 0; i < 2; i++)
		e |= family(3, ports[i], VPLS_TABLE);
	expect(e == 0, "VPLS families deleted");
	expect(inject(vs, a, host_b, host_a) == ENETDOWN, "unit without the family takes no frame");
	e = 0;
	for (int i = 0; i < 2; i++)
		e |= unit(3, ports[i]);
	expect(e == 0, "units deleted");
	expect(table(3) == 0, "VPLS table deleted");
	e = 0;
	for (int i = 0; i < 2; i++)
		e |= port(3, ports[i]);
	expect(e == 0, "ports deleted");

	/* Once more, the table of the usual room, the first unit limited to
	 * one address by its family's option: A is learnt there, D after it is
	 * not, so B's frame to D is flooded while its frame to A goes to the
	 * first unit alone. */
	expect(build(), "instance built again");
	expect(family_limit(ports[0], VPLS_TABLE, 1) == 0, "first unit limited to one address");
	const unsigned int a2 = unit_index(ports[0]), b2 = unit_index(ports[1]);
	expect(a2 != 0 && b2 != 0 && a2 != b2, "units' new indexes read");
	static const unsigned char host_d[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0d};
	step(vs, "A to B on the limited unit", a2, host_b, host_a);
	step(vs, "D to B on the limited unit", a2, host_b, host_d);
	step(vs, "B to D on the second unit", b2, host_d, host_b);
	step(vs, "B to A on the second unit", b2, host_a, host_b);
	e = 0;
	for (int i = 0; i < 2; i++)
		e |= family(3, ports[i], VPLS_TABLE) | unit(3, ports[i]);
	expect(e == 0 && table(3) == 0, "limited instance deleted");
	e = 0;
	for (int i = 0; i < 2; i++)
		e |= port(3, ports[i]);
	expect(e == 0, "ports deleted again");
	printf("uvplsinst: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
