/*
 * Our ping, for the network test bench: process 1 on a root of its own.
 * Each loader variable uping.0, uping.1 ... (or argument) of the form
 * "em0,0,10.1.0.1/24" or "lo0,0,127.0.0.1/8" brings the device up and
 * gives the unit its IPv4 family and address through the routing socket,
 * printing "uping: em0.0 10.1.0.1/24 device 0 unit 0 family 0 address 0"
 * (each request's error), then "uping: ready N". Commands come one a
 * line on the console:
 *   ping ADDR COUNT SIZE   COUNT echo requests of SIZE payload bytes
 *                          through a raw ICMP socket, each waiting at most
 *                          5 seconds for its reply; a line per reply
 *                          "uping: 64 bytes from A: icmp_seq=S ttl=T",
 *                          then "uping: N transmitted, M received"; a
 *                          refused send waits a second before the next
 *   ping6 ADDR6 COUNT SIZE the same over IPv6, through a raw ICMPv6 socket
 *                          that the kernel sums: a line per reply "uping:
 *                          ping6 reply icmp_seq=S bytes B", then "uping:
 *                          ping6 ADDR6 N transmitted, M received"; a
 *                          refused send waits a second before the next
 *   hdrincl ADDR           one datagram of protocol 253 whose header is
 *                          ours (option 2): "uping: hdrincl sent N opt 8"
 *   unpriv                 a child of user 1000 asks for a raw socket:
 *                          "uping: unpriv errno E"
 *   recvall PROTO SECS     a raw socket of PROTO with option 105 set
 *                          (twice) waits for a packet: "uping: recvall opt
 *                          2048", then "uping: recvall got SRC DST proto P
 *                          ttl T" or "uping: recvall timeout"
 *   lsp STEP WORDS...      a static label-switched path step (rtsc_lsp.h),
 *                          its lines starting with "uping:"
 *   remove N               the Nth port (from 0, of the arguments or else
 *                          of the loader variables) taken down again
 *                          (address, family, unit): "uping: em0.0
 *                          removed address 0 family 0 unit 0"
 *   member PORT BUNDLE     a member link of the multilink PPP bundle unit
 *                          BUNDLE (dev.unit): the SONET port PORT, its PPP
 *                          unit 0 with the member family naming BUNDLE,
 *                          enabled
 *                          ("uping: member PORT device index N"), reported
 *                          open as the PPP daemon does once its media is
 *                          up: "uping: member PORT of BUNDLE device E unit
 *                          E family E up E" (each request's error)
 *   frmember PORT BUNDLE   the same for the multilink frame-relay bundle
 *                          unit BUNDLE: the serial port PORT (keepalives
 *                          off), its unit 0 on DLCI 100 with the member
 *                          family naming BUNDLE, enabled; the same two
 *                          lines, "up 0" once its media is up (no PPP)
 *   minlinks DEV UNIT MIN  the bundle unit UNIT of DEV asked for MIN (1-16)
 *                          member links up, its other options the
 *                          defaults: "uping: minlinks DEV.UNIT MIN error E"
 *   lindex PORT            "uping: lindex PORT N", the link index unit 0 of
 *                          the member port PORT holds in its bundle as its
 *                          information reports it (-1 none, -2 no answer)
 *   linkmtu DEV UNIT MTU   the unit UNIT of DEV changed to the MTU MTU, its
 *                          flags kept and no other options: "uping:
 *                          linkmtu DEV.UNIT MTU error E"
 *   unitflags DEV UNIT     "uping: unit DEV.UNIT flags 0xF", the unit's
 *                          flags as the routing socket reports them (bit
 *                          0 down), or "... error E"
 *   vcstats DEV VPI VCI    the circuit VPI.VCI of DEV's unit 0 asked for its
 *                          counters through the routing socket (a get of
 *                          the circuit message): "uping: vcstats DEV
 *                          VPI.VCI flags 0xF sections S media M", the
 *                          ATM head's flags, the count of sections the
 *                          reply carries and its first media counter; or
 *                          "uping: vcstats DEV VPI.VCI error E"
 *   circuit DEV DEV        the cross-connect units 0 of the two devices
 *                          joined: each unit's next hop and each one's
 *                          circuit route to the other's: "uping: circuit
 *                          DEV DEV error E" (the first refusal, or 0)
 * A refused command prints "uping: refused ...". The loader variables
 * uping.cmd.0, uping.cmd.1 ... are run as commands once the ports are up
 * (commas in them stand for spaces).
 */
#include "rtsc_ccc.h"
#include "rtsc_ifaddr.h"
#include "rtsc_port.h"
#include "rtsc_ifdev.h"
#include "rtsc_lsp.h"
#include "rtsock_client.h"
#include "ubundle.h"
#include "uping_icmp.h"
#include "ulib.h"
#include "unet.h"

#define SYS_select 93
#define SYS_setuid 23
#define SYS_kenv 390
#define KENV_GET 0
#define IP_HDRINCL 2
#define IP_RECVALL 105
#define REPLY_WAIT_MS 5000

struct tv {
	long sec, usec;
};

#define IPPROTO_ICMPV6 58
#define ICMP6_FILTER 18

static void
do_ping6(const char *text, const unsigned char *dst, unsigned int count, unsigned int size)
{
	int s = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
	if (s < 0) {
		printf("uping: ping6 socket errno %d\n", errno);
		return;
	}
	/* Echo replies only. */
	unsigned int filter[8] = {0};
	filter[129 / 32] = 1u << (129 % 32);
	(void)setsockopt(s, IPPROTO_ICMPV6, ICMP6_FILTER, filter, sizeof filter);
	struct sockaddr_in6 to;
	memset(&to, 0, sizeof to);
	to.sin6_len = sizeof to;
	to.sin6_family = AF_INET6;
	memcpy(to.sin6_addr, dst, 16);
	unsigned short ident = (unsigned short)(getpid() * 7717);
	unsigned int received = 0;
	for (unsigned int seq = 1; seq <= count; seq++) {
		int len = 8 + (int)size;
		memset(uping_pkt, 0, (size_t)len);
		uping_pkt[0] = 128;
		uping_pkt[4] = (unsigned char)(ident >> 8);
		uping_pkt[5] = (unsigned char)ident;
		uping_pkt[6] = (unsigned char)(seq >> 8);
		uping_pkt[7] = (unsigned char)seq;
		for (unsigned int i = 0; i < size; i++)
			uping_pkt[8 + i] = (unsigned char)('A' + i % 26);
		long deadline = uping_now_ms() + REPLY_WAIT_MS;
		if (sendto(s, uping_pkt, (size_t)len, 0, &to, sizeof to) != len) {
			printf("uping: ping6 sendto errno %d\n", errno);
			(void)uping_readable(s, 1000);
			continue;
		}
		while (uping_readable(s, deadline - uping_now_ms())) {
			int n = recvfrom(s, uping_pkt, sizeof uping_pkt, 0, 0, 0);
			if (n < 8 || uping_pkt[0] != 129 || (uping_pkt[4] << 8 | uping_pkt[5]) != ident ||
			    (unsigned int)(uping_pkt[6] << 8 | uping_pkt[7]) != seq)
				continue;
			printf("uping: ping6 reply icmp_seq=%u bytes %d\n", seq, n);
			received++;
			break;
		}
	}
	printf("uping: ping6 %s %u transmitted, %u received\n", text, count, received);
	close(s);
}

static void
do_hdrincl(unsigned int dst)
{
	int s = socket(AF_INET, SOCK_RAW, 253);
	if (s < 0) {
		printf("uping: socket errno %d\n", errno);
		return;
	}
	int on = 1, opt = 0;
	socklen_t ol = sizeof opt;
	if (setsockopt(s, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) != 0 ||
	    getsockopt(s, IPPROTO_IP, IP_HDRINCL, &opt, &ol) != 0) {
		printf("uping: hdrincl option errno %d\n", errno);
		close(s);
		return;
	}
	static const char payload[] = "quilmar raw 253";
	int len = 20 + (int)sizeof payload - 1;
	memset(uping_pkt, 0, 20);
	uping_pkt[0] = 0x45;
	uping_pkt[1] = 0x28;
	uping_pkt[2] = (unsigned char)(len >> 8);
	uping_pkt[3] = (unsigned char)len;
	uping_pkt[4] = 0x42;
	uping_pkt[5] = 0x42;
	uping_pkt[8] = 33;
	uping_pkt[9] = 253;
	memcpy(uping_pkt + 16, &dst, 4);	/* the source is left to the kernel */
	memcpy(uping_pkt + 20, payload, sizeof payload - 1);
	struct sockaddr_in to = sin_make(dst, 0);
	int n = sendto(s, uping_pkt, (size_t)len, 0, &to, sizeof to);
	if (n != len)
		printf("uping: hdrincl errno %d\n", errno);
	else
		printf("uping: hdrincl sent %d opt %d\n", n, opt);
	/* A total length past the bytes sent is refused. */
	uping_pkt[3] = (unsigned char)(len + 8);
	n = sendto(s, uping_pkt, (size_t)len, 0, &to, sizeof to);
	printf("uping: hdrincl long %d errno %d\n", n, n < 0 ? errno : 0);
	close(s);
}

static void
do_unpriv(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (syscall_raw(SYS_setuid, 1000) != 0) {
			printf("uping: setuid errno %d\n", errno);
			_exit(1);
		}
		int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
		printf("uping: unpriv errno %d\n", s < 0 ? errno : 0);
		_exit(0);
	}
	int status;
	if (pid > 0)
		waitpid(pid, &status, 0);
	else
		printf("uping: fork errno %d\n", errno);
}

static void
do_recvall(unsigned int proto, unsigned int secs)
{
	int s = socket(AF_INET, SOCK_RAW, (int)proto);
	if (s < 0) {
		printf("uping: socket errno %d\n", errno);
		return;
	}
	int on = 1, opt = 0;
	socklen_t ol = sizeof opt;
	if (setsockopt(s, IPPROTO_IP, IP_RECVALL, &on, sizeof on) != 0 ||
	    setsockopt(s, IPPROTO_IP, IP_RECVALL, &on, sizeof on) != 0 ||
	    getsockopt(s, IPPROTO_IP, IP_RECVALL, &opt, &ol) != 0) {
		printf("uping: recvall option errno %d\n", errno);
		close(s);
		return;
	}
	printf("uping: recvall opt %d\n", opt);
	long deadline = uping_now_ms() + (long)secs * 1000;
	while (uping_readable(s, deadline - uping_now_ms())) {
		int n = recvfrom(s, uping_pkt, sizeof uping_pkt, 0, 0, 0);
		if (n < 20)
			break;
		unsigned int src, dst;
		memcpy(&src, uping_pkt + 12, 4);
		memcpy(&dst, uping_pkt + 16, 4);
		printf("uping: recvall got %s %s proto %u ttl %u\n", uping_addr_text(src), uping_addr_text(dst),
		    uping_pkt[9], uping_pkt[8]);
		close(s);
		return;
	}
	printf("uping: recvall timeout\n");
	close(s);
}

/* The routing socket the ports were made through, and its next request. */
static int rtsock = -1;
static unsigned int rtseq;

static void
do_lsp(char *rest)
{
	static char step[] = "lsp";
	char *words[10];
	int n = 1;
	words[0] = step;
	while (n < 10 && *(words[n] = next_word(&rest)) != 0)
		n++;
	(void)rtsc_lsp(rtsock, n, words, &rtseq, "uping");
}

/* The ports as the program was given them. */
static int nargs;
static char **args;

static void
do_remove(unsigned int n)
{
	char name[16], word[96];
	const char *port = 0;
	for (int i = 1; i < nargs; i++)
		if (args[i][0] != '-' && n-- == 0) {
			port = args[i];
			break;
		}
	if (port == 0 && nargs <= 1) {
		snprintf(name, sizeof name, "uping.%u", n);
		memset(word, 0, sizeof word);
		if (syscall_raw(SYS_kenv, KENV_GET, name, word, (int)sizeof word - 1) >= 0)
			port = word;
	}
	if (port == 0 || rtsc_port_remove(rtsock, port, rtseq, "uping") < 0)
		printf("uping: refused \"remove\"\n");
	rtseq += 3;
}

/* The circuit message (type 27, version 101): its 104-byte fixed part,
 * the device name behind it and, in a reply, the ATM section: a 20-byte
 * head (node flags at 16), then the sections whose lengths sit in the
 * fixed part (seven bytes at 77, four u16 at 84, three bytes at 92). */
enum { IFVC_TYPE = 27, IFVC_VERSION = 101, IFVC_FIXED = 104, RTM_GET_OP = 4 };
static unsigned char vcbuf[2048];

#ifndef SYS_recvfrom
#define SYS_recvfrom 29
#endif

/* Whatever else the socket holds after a get (a refused request comes
 * back to its sender too) is read away, so that the next command reads
 * its own answer. */
static void
drain_rtsock(void)
{
	while (syscall_raw(SYS_recvfrom, rtsock, vcbuf, sizeof vcbuf, MSG_DONTWAIT, 0, 0) > 0)
		;
}

static void
do_vcstats(const char *dev, unsigned int vpi, unsigned int vci)
{
	const int nlen = (int)strlen(dev) + 1, padded = (nlen + 3) & ~3;
	const int len = IFVC_FIXED + padded;
	const unsigned int vpci = vpi << 16 | vci;
	if (nlen > 61) {
		printf("uping: refused \"vcstats\"\n");
		return;
	}
	memset(vcbuf, 0, (size_t)len);
	vcbuf[4] = IFVC_VERSION;
	vcbuf[5] = IFVC_TYPE;
	vcbuf[6] = RTM_GET_OP;
	memcpy(vcbuf + 8, &len, 4);
	memcpy(vcbuf + 12, &rtseq, 4);
	rtseq++;
	const unsigned short fixlen = IFVC_FIXED;
	memcpy(vcbuf + 20, &fixlen, 2);
	memcpy(vcbuf + 56, &vpci, 4);
	vcbuf[76] = (unsigned char)nlen;
	memcpy(vcbuf + IFVC_FIXED, dev, (size_t)nlen);
	int e = rtsc_request(rtsock, vcbuf, len);
	int n = e == 0 ? read(rtsock, vcbuf, sizeof vcbuf) : 0;
	unsigned int total = 0;
	if (e == 0 && n >= IFVC_FIXED)
		memcpy(&total, vcbuf + 8, 4);
	/* The reply names the circuit by its number, which for ATM is the
	 * circuit's VC index, not the VPCI asked by. */
	if (e == 0 && (n < IFVC_FIXED || vcbuf[5] != IFVC_TYPE || total != (unsigned int)n))
		e = -1;
	if (e != 0) {
		drain_rtsock();
		printf("uping: vcstats %s %u.%u error %d\n", dev, vpi, vci, e);
		return;
	}
	const int at = IFVC_FIXED + ((vcbuf[76] + 3) & ~3);
	unsigned int sections = 0, body = 20;
	for (int i = 0; i < 7; i++)
		sections += vcbuf[77 + i] != 0, body += vcbuf[77 + i];
	for (int i = 0; i < 4; i++) {
		unsigned short l16;
		memcpy(&l16, vcbuf + 84 + 2 * i, 2);
		sections += l16 != 0, body += l16;
	}
	for (int i = 0; i < 3; i++)
		sections += vcbuf[92 + i] != 0, body += vcbuf[92 + i];
	if (at + (int)body != n) {
		drain_rtsock();
		printf("uping: vcstats %s %u.%u error -2\n", dev, vpi, vci);
		return;
	}
	unsigned short flags;
	memcpy(&flags, vcbuf + at + 16, 2);
	unsigned int media[2];
	memcpy(media, vcbuf + n - 16, 8);
	drain_rtsock();
	printf("uping: vcstats %s %u.%u flags 0x%x sections %u media %u\n", dev, vpi, vci,
	    flags, sections, media[0]);
}

/* A member link of multilink bundle BUNDLE ("dev.unit"), announced as
 * "uping: member PORT device index N". Multilink PPP: the SONET port
 * PORT with a PPP unit 0 whose member family names it, then, once the
 * engine has its media up (at most a minute), reported open as the PPP
 * daemon reports its links. Multilink frame relay (fr): the serial port
 * PORT with its keepalives off and unit 0 on DLCI 100, whose member
 * family names it; the link is up in the bundle with its media. */
#define MEMBER_DLCI 100

/* A frame-relay member's link comes up in its bundle after its port does:
 * 0 once the bundle unit BUNDLE ("dev.unit") has its down bit clear, -1
 * when it has not within ten seconds. */
static int
fr_bundle_up(struct ubundle *b, const char *bundle)
{
	char dev[32];
	const char *dot = 0;
	for (const char *c = bundle; *c != 0; c++)
		if (*c == '.')
			dot = c;
	if (dot == 0 || (size_t)(dot - bundle) >= sizeof dev)
		return -1;
	memcpy(dev, bundle, (size_t)(dot - bundle));
	dev[dot - bundle] = 0;
	const unsigned int nr = leading_decimal(dot + 1);
	for (int tries = 0; tries < 100; tries++) {
		struct rtsc_iface u;
		memset(&u, 0, sizeof u);
		drain_rtsock();
		if (rtsc_ifl_get(rtsock, dev, nr, b->seq++, &u) == 0 && (u.flags & 1) == 0)
			return 0;
		struct tv t = {0, 100000};
		syscall_raw(SYS_select, 0, 0, 0, 0, &t);
	}
	return -1;
}
static void
do_member(const char *port, const char *bundle, int fr)
{
	static unsigned char mbuf[2048];
	struct ubundle b = {rtsock, rtseq, mbuf, sizeof mbuf};
	int dev, unit, fam;
	if (fr) {
		dev = unit = ubundle_fr_port(&b, port, MEMBER_DLCI);
		fam = unit == 0 ? ubundle_mlfr_member(&b, 1, port, bundle) : -1;
	} else {
		dev = ubundle_device(&b, 1, port, UBUNDLE_POS_PORTTYPE, 4);
		unit = dev == 0 ? ubundle_unit(&b, 1, port, 0) : -1;
		fam = unit == 0 ? ubundle_member(&b, 1, port, bundle) : -1;
	}
	drain_rtsock();
	/* Enabled, as the port programs enable their ports. */
	if (fam == 0 && rtsc_port_state(rtsock, port, 0, b.seq++) != 0)
		fam = -1;
	drain_rtsock();
	struct rtsc_iface i;
	memset(&i, 0, sizeof i);
	int got = fam == 0 ? rtsc_ifd_get(rtsock, port, b.seq++, &i) : -1;
	printf("uping: member %s device index %u\n", port, got == 0 ? i.index : 0);
	for (int tries = 0; got == 0 && (i.state & 0xb) && tries < 600; tries++) {
		struct tv t = {0, 100000};
		syscall_raw(SYS_select, 0, 0, 0, 0, &t);
		drain_rtsock();
		got = rtsc_ifd_get(rtsock, port, b.seq++, &i);
	}
	int up = got != 0 || (i.state & 0xb) ? -1 : fr ? fr_bundle_up(&b, bundle) : ubundle_ppp_state(&b, port, 1);
	rtseq = b.seq;
	drain_rtsock();
	printf("uping: member %s of %s device %d unit %d family %d up %d\n", port, bundle, dev,
	    unit, fam, up);
}

/* The flags of unit NR of DEV as the routing socket reports them:
 * "uping: unit DEV.NR flags 0xF" or "... error E". */
static void
do_unitflags(const char *dev, unsigned int nr)
{
	struct rtsc_iface i;
	memset(&i, 0, sizeof i);
	drain_rtsock();
	int e = rtsc_ifl_get(rtsock, dev, nr, rtseq++, &i);
	drain_rtsock();
	if (e != 0)
		printf("uping: unit %s.%u error %d\n", dev, nr, e);
	else
		printf("uping: unit %s.%u flags 0x%x\n", dev, nr, i.flags);
}

/* The cross-connect units 0 of A and B joined by circuit routes, as the
 * routing daemon joins them: "uping: circuit A B error E". */
static void
do_circuit(const char *a, const char *b)
{
	static unsigned char mbuf[2048];
	const char *dev[2] = {a, b};
	unsigned int ifl[2] = {0, 0}, nh[2] = {0, 0};
	int e = 0;
	drain_rtsock();
	for (int i = 0; i < 2 && e == 0; i++)
		if ((e = rtsc_ifl_index(rtsock, dev[i], 0, rtseq++, &ifl[i])) == 0)
			e = rtsc_ccc_nh(rtsock, mbuf, sizeof mbuf, ifl[i], rtseq++, &nh[i]);
	for (int i = 0; i < 2 && e == 0; i++)
		e = rtsc_ccc_circuit(rtsock, mbuf, sizeof mbuf, ifl[i], nh[1 - i], rtseq++);
	drain_rtsock();
	printf("uping: circuit %s %s error %d\n", a, b, e);
}

/* The bundle unit NR of DEV asked for MIN member links up, its other
 * options the defaults: "uping: minlinks DEV.NR MIN error E". */
static void
do_minlinks(const char *dev, unsigned int nr, unsigned int min)
{
	static unsigned char mbuf[2048];
	struct ubundle b = {rtsock, rtseq, mbuf, sizeof mbuf};
	drain_rtsock();
	const int lsq = dev[0] == 'l' && dev[1] == 's' && dev[2] == 'q';
	int e = ubundle_min_links(&b, dev, nr, (unsigned char)min, lsq);
	rtseq = b.seq;
	drain_rtsock();
	printf("uping: minlinks %s.%u %u error %d\n", dev, nr, min, e);
}

/* The unit NR of DEV changed to MTU (its MTU-and-encapsulation record),
 * its flags kept (the down bit is the kernel's):
 * "uping: linkmtu DEV.NR MTU error E". */
static void
do_linkmtu(const char *dev, unsigned int nr, unsigned int mtu)
{
	static unsigned char mbuf[2048];
	struct rtsc_iface i;
	memset(&i, 0, sizeof i);
	drain_rtsock();
	int e = rtsc_ifl_get(rtsock, dev, nr, rtseq++, &i);
	if (e == 0) {
		unsigned char params[8];
		memset(params, 0, sizeof params);
		memcpy(params, &mtu, 4);
		struct rtsc_ifcfg c;
		memset(&c, 0, sizeof c);
		c.name = dev;
		c.unit = nr;
		c.flags = i.flags & ~1u;
		c.link_params = params;
		c.link_params_len = sizeof params;
		e = rtsc_request(rtsock, mbuf, rtsc_ifl_request(RTSC_IF_CHANGE, rtseq++, &c, mbuf,
		    sizeof mbuf));
	}
	drain_rtsock();
	printf("uping: linkmtu %s.%u %u error %d\n", dev, nr, mtu, e);
}

/* The link index unit 0 of the member port PORT holds in its bundle, as
 * the unit's information reports it: "uping: lindex PORT N" (-1: none,
 * -2: no answer). */
static void
do_lindex(const char *port)
{
	static unsigned char mbuf[2048];
	struct ubundle b = {rtsock, rtseq, mbuf, sizeof mbuf};
	drain_rtsock();
	const int n = ubundle_unit_object(&b, port, UBUNDLE_OBJ_LINK_INDEX);
	rtseq = b.seq;
	drain_rtsock();
	printf("uping: lindex %s %d\n", port, n);
}

static void
command(char *line)
{
	char *rest = line;
	char *cmd = next_word(&rest);
	unsigned int a, n, m;
	if (strcmp(cmd, "ping") == 0) {
		(void)uping_ping_command(rest);
	} else if (strcmp(cmd, "ping6") == 0) {
		unsigned char a6[16];
		char *at = next_word(&rest), *c = next_word(&rest), *sz = next_word(&rest);
		if (inet6_parse(at, a6) != 0 || !rtsc_number(c, &n) || !rtsc_number(sz, &m) ||
		    n == 0 || n > 1000 || m > 65000) {
			printf("uping: refused \"ping6\"\n");
			return;
		}
		do_ping6(at, a6, n, m);
	} else if (strcmp(cmd, "hdrincl") == 0 && uping_parse_addr(next_word(&rest), &a)) {
		do_hdrincl(a);
	} else if (strcmp(cmd, "lsp") == 0 && rtsock >= 0) {
		do_lsp(rest);
	} else if (strcmp(cmd, "remove") == 0 && rtsock >= 0 && rtsc_number(next_word(&rest), &n)) {
		do_remove(n);
	} else if (strcmp(cmd, "vcstats") == 0 && rtsock >= 0) {
		char *dev = next_word(&rest);
		if (*dev && rtsc_number(next_word(&rest), &n) && rtsc_number(next_word(&rest), &m))
			do_vcstats(dev, n, m);
		else
			printf("uping: refused \"vcstats\"\n");
	} else if ((strcmp(cmd, "member") == 0 || strcmp(cmd, "frmember") == 0) && rtsock >= 0) {
		char *port = next_word(&rest), *bundle = next_word(&rest);
		if (*port && *bundle)
			do_member(port, bundle, cmd[0] == 'f');
		else
			printf("uping: refused \"%s\"\n", cmd);
	} else if (strcmp(cmd, "lindex") == 0 && rtsock >= 0) {
		char *port = next_word(&rest);
		if (*port)
			do_lindex(port);
		else
			printf("uping: refused \"%s\"\n", cmd);
	} else if (strcmp(cmd, "linkmtu") == 0 && rtsock >= 0) {
		char *dev = next_word(&rest);
		if (*dev && rtsc_number(next_word(&rest), &n) && rtsc_number(next_word(&rest), &m))
			do_linkmtu(dev, n, m);
		else
			printf("uping: refused \"%s\"\n", cmd);
	} else if ((strcmp(cmd, "unitflags") == 0 || strcmp(cmd, "minlinks") == 0) && rtsock >= 0) {
		char *dev = next_word(&rest);
		int ok = *dev && rtsc_number(next_word(&rest), &n);
		if (ok && cmd[0] == 'u')
			do_unitflags(dev, n);
		else if (ok && rtsc_number(next_word(&rest), &m) && m >= 1 && m <= 16)
			do_minlinks(dev, n, m);
		else
			printf("uping: refused \"%s\"\n", cmd);
	} else if (strcmp(cmd, "circuit") == 0 && rtsock >= 0) {
		char *a = next_word(&rest), *b = next_word(&rest);
		if (*a && *b)
			do_circuit(a, b);
		else
			printf("uping: refused \"%s\"\n", cmd);
	} else if (strcmp(cmd, "unpriv") == 0) {
		do_unpriv();
	} else if (strcmp(cmd, "recvall") == 0) {
		char *p = next_word(&rest), *sec = next_word(&rest);
		if (!rtsc_number(p, &n) || n > 255 || !rtsc_number(sec, &m) || m > 600) {
			printf("uping: refused \"recvall\"\n");
			return;
		}
		do_recvall(n, m);
	} else if (*cmd) {
		printf("uping: refused \"%s\"\n", cmd);
	}
}

int
main(int argc, char **argv)
{
	take_console();
	int ready = 0;
	unsigned int seq = 1;
	nargs = argc;
	args = argv;
	int s = rtsc_ports_open(argc, argv, "uping", &seq, &ready);
	rtsock = s;
	rtseq = seq;
	printf("uping: ready %d\n", ready);
	/* Commands from the loader variables uping.cmd.0 ... first. */
	uping_boot_commands("uping", command);

	char line[128];
	int used = 0;
	for (;;) {
		int n = read(0, line + used, (int)sizeof line - 1 - used);
		if (n <= 0) {
			struct tv t = {0, 100000};
			syscall_raw(SYS_select, 0, 0, 0, 0, &t);
			continue;
		}
		if (!ulib_line_take(line, (int)sizeof line, &used, n))
			continue;
		command(line);
	}
}
