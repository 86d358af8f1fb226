/*
 * Dial on demand from user mode: a filter program whose one term marks
 * what it matches as interesting traffic, a dialer dl0 whose unit 0 has
 * an idle time-out of 10 s and an IPv4 family with that filter as its
 * dial-on-demand filter and the address 10.9.0.1/30; then a UDP packet
 * to 10.9.0.2, routed over the unit, asks for a call, and the idle timer
 * ends it when no further traffic comes; a second packet asks again.
 * Whether a call is wanted is read from the unit's information (TLV
 * 153). Each step prints one line; then "udialcall: N failed".
 */
#include "family.h"
#include "rtsc_dfw.h"
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "rtsc_ifsend.h"
#include "ulib.h"
#include "unet.h"

#define FILTER_INDEX 5
#define IDLE_SECONDS 10
#define IFL_TYPE 6
#define TLV_DIALER 139
#define TLV_INTERESTING 153

/* The dialer option block: the idle time-out at 320. */
#define DL_OPTS_LEN 328
#define DL_OPTS_IDLE 320

/* A filter program of one counted term that accepts what it matches and
 * reports it to the dialer; the sizes its validator checks. */
#define HDR_LEN 344
#define TERM_LEN 52
#define COUNTER_LEN 144
#define POLICER_LEN 176
#define E_SIZE 8
#define F_SIZE 4
#define G_SIZE 12
#define TEXT_SIZE 4
#define TRAILER 4
#define TF_COUNT 0x01
#define TF_RE_ACCOUNT 0x4000
#define MAGIC 0xFED2BEEFu
#define PROG_LEN (HDR_LEN + TERM_LEN + COUNTER_LEN + POLICER_LEN + E_SIZE + F_SIZE + G_SIZE + \
    TEXT_SIZE + TRAILER)

static unsigned char prog[PROG_LEN];
static unsigned char buf[8192];
static unsigned char tlv[512];
static unsigned char opts[DL_OPTS_LEN];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "udialcall"
#define EXPECT_EVERY
#include "uexpect.h"

static void
put32(unsigned char *b, unsigned o, unsigned v)
{
	memcpy(b + o, &v, 4);
}

static int
send_req(int n)
{
	return rtsc_request(s, buf, n);
}

static int
install_filter(int op)
{
	memset(prog, 0, sizeof prog);
	put32(prog, 0, MAGIC);
	prog[4] = 1;		/* run by the kernel */
	prog[5] = 0x22;
	prog[7] = 3;
	prog[10] = 2;		/* IPv4 keys */
	memcpy(prog + 11, "dod", 3);
	prog[139] = FILTER_INDEX;
	put32(prog, 284, TERM_LEN);
	put32(prog, 300, F_SIZE);
	put32(prog, 304, COUNTER_LEN);
	put32(prog, 308, POLICER_LEN);
	put32(prog, 312, E_SIZE);
	put32(prog, 320, G_SIZE);
	put32(prog, 328, TEXT_SIZE);
	put32(prog, 332, TRAILER);
	unsigned at = HDR_LEN;
	put32(prog, at + 8, TF_COUNT | TF_RE_ACCOUNT);	/* action 0: accept */
	at += TERM_LEN;
	prog[at + 3] = 1;
	prog[at + 4] = 'c';
	at += COUNTER_LEN;
	put32(prog, at, 1000);
	put32(prog, at + 8, 10000);
	prog[at + 27] = 1;
	prog[at + 28] = 'p';
	at += POLICER_LEN;
	memset(prog + at, 0xee, E_SIZE + F_SIZE);
	at += E_SIZE + F_SIZE;
	memset(prog + at, 0x99, G_SIZE);
	at += G_SIZE;
	put32(prog, at, 8);	/* every packet ends at term 0 */
	at += TEXT_SIZE;
	memset(prog + at, 0x77, TRAILER);
	struct rtsc_dfw v;
	memset(&v, 0, sizeof v);
	v.af = 2;
	v.index = FILTER_INDEX;
	if (op != 3) {
		v.total = PROG_LEN;
		v.data = prog;
		v.data_len = PROG_LEN;
	}
	return send_req(rtsc_dfw_request(RTSC_IDR, op, seq++, &v, buf, sizeof buf));
}

static int
device(int op)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 1504, 4 /* PPP */, 68, 0);
	return rtsc_ifd_send_media(s, op, seq++, "dl0", op == 1 ? media : 0, 0);
}

/* Unit 0 of dl0: an add with its PPP link address, a change with the
 * option block, a delete. */
static int
unit(int op, int with_options)
{
	unsigned char ll[18];
	memset(ll, 0, sizeof ll);
	ll[0] = 18;
	ll[1] = 18;
	ll[8] = 23;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = "dl0";
	if (op != 3) {
		c.lladdr = ll;
		c.lladdr_len = sizeof ll;
	}
	if (with_options) {
		memset(opts, 0, sizeof opts);
		unsigned int idle = IDLE_SECONDS;
		memcpy(opts + DL_OPTS_IDLE, &idle, 4);
		int n = rtsc_tlv_raw(tlv, 0, sizeof tlv, TLV_DIALER, opts, sizeof opts);
		if (n < 0)
			return -1;
		c.tlv = tlv;
		c.tlv_len = (unsigned int)n;
	}
	return rtsc_ifl_send(s, op, seq++, &c);
}

static int
address(int op)
{
	struct rtsc_ifreq r;
	memset(&r, 0, sizeof r);
	r.devname = "dl0";
	r.af = 2;
	r.plen = 30;
	r.local[0] = 10;
	r.local[1] = 9;
	r.local[3] = 1;
	return send_req(rtsc_ifa_request(op, seq++, &r, buf, sizeof buf));
}

/* Whether the unit's information says a call is wanted (0 or 1; 2
 * without a dial-on-demand filter), -1 when the answer does not come. */
static int
interesting(void)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = "dl0";
	unsigned int want = seq++;
	if (rtsc_ifl_send(s, RTSC_IF_GET, want, &c) != 0)
		return -1;
	for (int tries = 0; tries < 64; tries++) {
		int n = read(s, buf, (int)sizeof buf);
		if (n <= 0)
			return -1;
		struct rtsc_msg m;
		if (rtsc_decode(buf, n, &m) != 0 || m.type != IFL_TYPE || m.seq != want)
			continue;
		for (int i = 0; i + 5 <= n; i++) {
			unsigned short type, len;
			memcpy(&type, buf + i, 2);
			memcpy(&len, buf + i + 2, 2);
			if (type == TLV_INTERESTING && len == 5 && buf[i + 4] <= 2)
				return buf[i + 4];
		}
		return -1;
	}
	return -1;
}

/* Waits up to limit_s seconds for the unit to say want; the seconds it
 * took, or -1. */
static int
wait_for(int want, int limit_s)
{
	long long start = ulib_now_us();
	for (;;) {
		long long spent = ulib_now_us() - start;
		if (interesting() == want)
			return (int)(spent / 1000000);
		if (spent > (long long)limit_s * 1000000)
			return -1;
		long long next = ulib_now_us() + 500000;
		while (ulib_now_us() < next)
			;
	}
}

static void
udp_packet(void)
{
	int u = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in to = sin_make(htonl(0x0a090002), 9);
	static const char payload[] = "dial";
	int n = u >= 0 ? (int)sendto(u, payload, sizeof payload, 0, &to, sizeof to) : -1;
	printf("udialcall: UDP packet to 10.9.0.2 sent: %d (errno %d)\n", n, n < 0 ? errno : 0);
	if (u >= 0)
		close(u);
}

int
main(void)
{
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	int traces = 0x2;
	expect(sysctlbyname("net.kernel_debug_flags", 0, 0, &traces, sizeof traces) == 0,
	    "dialer traces on");
	expect(install_filter(1) == 0, "dial-on-demand filter installed");
	expect(device(1) == 0, "dialer device dl0 added");
	expect(unit(1, 0) == 0, "dialer unit dl0.0 added");
	expect(unit(2, 1) == 0, "idle time-out of 10 s set");
	expect(send_req(udialcall_family(1, seq++, "dl0", 0, FILTER_INDEX, buf, sizeof buf)) == 0,
	    "inet family with its dial-on-demand filter added");
	expect(address(1) == 0, "address 10.9.0.1/30 added");
	expect(interesting() == 0, "no call wanted before traffic");
	udp_packet();
	expect(wait_for(1, 30) >= 0, "the packet asked for a call");
	int took = wait_for(0, 120);
	printf("udialcall: the call ended after %d s\n", took);
	expect(took >= 0, "the idle timer ended the call");
	expect(took >= IDLE_SECONDS - 5, "the call lasted about the idle time-out");
	udp_packet();
	expect(wait_for(1, 30) >= 0, "a second packet asked again");
	expect(address(3) == 0, "address deleted");
	expect(send_req(udialcall_family(3, seq++, "dl0", 0, 0, buf, sizeof buf)) == 0,
	    "family deleted");
	expect(unit(3, 0) == 0, "dialer unit deleted");
	expect(device(3) == 0, "dialer device deleted");
	expect(install_filter(3) == 0, "filter deleted");
	traces = 0;
	(void)sysctlbyname("net.kernel_debug_flags", 0, 0, &traces, sizeof traces);
	printf("udialcall: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
