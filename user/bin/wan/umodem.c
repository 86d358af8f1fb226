/*
 * The modem device on a serial line, run as process 1: opens the callout
 * node of the PCI port (/dev/cuad4) that the modem hangs on and sets the
 * modem line discipline on it, which makes "umd0"; then, through the
 * routing socket, enables umd0 (the kernel initialises the modem), hands
 * it one dial string as the modem daemon does and asks for dial-out (the
 * kernel dials), then, on the test's cue, asks for no call (the kernel
 * hangs up), sends a raw command and resets the modem. Between phases it
 * waits for a byte on the console. Each step prints one line; then
 * "umodem: done, N failed".
 *
 * With the loader variable umodem.answer set it answers a call instead:
 * it starts the PPP daemon (/sbin/upppd), which makes the dialer unit
 * dl0.0 with its IPv4 address; on the test's cue it sets the modem line
 * discipline, enables umd0 and names it the unit's subordinate. On the
 * next cue the modem's carrier is up (the test bench's serial port has
 * no carrier line of its own, so the program reports it on the line as
 * root): the kernel tells the modem daemon of the incoming call, and the
 * program, as that daemon, accepts it for dl0.0; the dialer's PPP then
 * runs over the modem. The line stays open.
 */
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "rtsc_ifsend.h"
#include "ulib.h"
#include "uping_icmp.h"

#define SYS_socket 97
#define SYS_ioctl 54
#define SYS_kenv 390
#define KENV_GET 0
#define SYS_setsockopt 105
#define BIT_OPAQUE 35
#define TIOCSETD 0x8004741Bu
#define TIOCGETA 0x402C7413u
#define TIOCSETA 0x802C7414u

/* The terminal modes as the kernel keeps them (44 bytes). */
struct line_modes {
	unsigned int iflag, oflag, cflag, lflag;
	unsigned char cc[20];
	unsigned int ispeed, ospeed;
};
#define MODEMDISC 8
#define MODEM_IOC_SET_CARRIER 0x80044d01u
#define TLV_DIALER 139
/* The dialer option block: the subordinate's name at 257, its length at
 * 318, the idle time-out at 320 and the redial delay at 324. */
#define DL_OPTS_LEN 328
#define DL_OPTS_SUB 257
#define DL_OPTS_SUBLEN 318
#define TLV_DIALER_OPTIONS 141
#define TLV_MODEM_COMMAND 186

static unsigned char buf[1024];
static unsigned char tlv[512];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "umodem"
#define EXPECT_EVERY
#include "uexpect.h"

static int
send_req(int n)
{
	return rtsc_request(s, buf, n);
}

/* A change of umd0 (index idx): its flags (0 enabled, 2 disabled) and
 * the TLV block of len bytes (none when 0). */
static int
change(unsigned short idx, unsigned int flags, int len)
{
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = "umd0";
	c.devindex = idx;
	c.flags = flags;
	if (len > 0) {
		c.tlv = tlv;
		c.tlv_len = (unsigned int)len;
	}
	return rtsc_ifd_send(s, 2, seq++, &c);
}

/* The dialer record (TLV 141): owner dialer name and call direction. */
static int
direction(unsigned short idx, const char *owner, unsigned char dir)
{
	unsigned char v[63];
	memset(v, 0, sizeof v);
	memcpy(v, owner, strlen(owner));
	v[61] = (unsigned char)strlen(owner);
	v[62] = dir;
	int n = rtsc_tlv_raw(tlv, 0, sizeof tlv, TLV_DIALER_OPTIONS, v, sizeof v);
	return n < 0 ? -1 : change(idx, 0, n);
}

/* A modem command (TLV 186 in a point change): opcode and text. */
static int
command(unsigned short idx, short opcode, const char *text)
{
	unsigned char v[64];
	memset(v, 0, sizeof v);
	memcpy(v, &opcode, 2);
	unsigned int tl = (unsigned int)strlen(text);
	memcpy(v + 2, text, tl);
	int n = rtsc_tlv_raw(tlv, 0, sizeof tlv, TLV_MODEM_COMMAND, v, 2 + tl + 1);
	if (n < 0)
		return -1;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = "umd0";
	c.devindex = idx;
	c.pointchange = 1;
	c.tlv = tlv;
	c.tlv_len = (unsigned int)n;
	return rtsc_ifd_send(s, 2, seq++, &c);
}

/* The daemon's dial strings (opaque message type 79, subtype 7, command 3). */
static int
dial_strings(unsigned short idx, const char *number)
{
	unsigned int nl = (unsigned int)strlen(number) + 1;
	unsigned int plen = 12 + 1 + nl;
	int len = (int)((32 + plen + 3) & ~3u);
	memset(buf, 0, (size_t)len);
	buf[4] = 88;
	buf[5] = 79;
	buf[6] = 1;
	memcpy(buf + 8, &len, 4);
	unsigned int q = seq++;
	memcpy(buf + 12, &q, 4);
	unsigned short fl = 32;
	memcpy(buf + 20, &fl, 2);
	buf[23] = 7;
	memcpy(buf + 28, &plen, 4);
	memcpy(buf + 32, &idx, 2);
	buf[32 + 10] = 3;
	buf[32 + 12] = 1;
	memcpy(buf + 32 + 13, number, nl);
	return send_req(len);
}

/* The dialer unit dl0.0 names SUB its subordinate. */
static int
subordinate(const char *sub)
{
	static unsigned char opts[DL_OPTS_LEN];
	unsigned char ll[18];
	memset(opts, 0, sizeof opts);
	memcpy(opts + DL_OPTS_SUB, sub, strlen(sub));
	opts[DL_OPTS_SUBLEN] = (unsigned char)strlen(sub);
	memset(ll, 0, sizeof ll);
	ll[0] = 18;
	ll[1] = 18;
	ll[8] = 23;	/* a PPP record */
	int n = rtsc_tlv_raw(tlv, 0, sizeof tlv, TLV_DIALER, opts, sizeof opts);
	if (n < 0)
		return -1;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = "dl0";
	c.lladdr = ll;
	c.lladdr_len = sizeof ll;
	c.tlv = tlv;
	c.tlv_len = (unsigned int)n;
	return rtsc_ifl_send(s, 2, seq++, &c);
}

/* A routing socket that hears the asynchronous opaque messages, or -1. */
static int
opaque_ear(void)
{
	int e = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	unsigned int flags[2] = {0, 1u << (BIT_OPAQUE - 32)};
	if (e >= 0 && syscall_raw(SYS_setsockopt, e, RTSC_SOL_ROUTE, RTSC_ROUTE_FLAGS, flags, 8) != 0)
		e = -1;
	return e;
}

/* Whether EAR brings the modem's report REPORT for the device IDX (opaque
 * message type 79, subtype 7) within 30 seconds. */
static int
heard_report(int ear, unsigned short idx, unsigned short report)
{
	long end = uping_now_ms() + 30000;
	while (ear >= 0 && uping_now_ms() < end) {
		if (!uping_readable(ear, 1000))
			continue;
		int n = read(ear, buf, sizeof buf);
		if (n < 24 || buf[5] != 79 || buf[23] != 7)
			continue;
		unsigned short at, got_idx, got_report;
		memcpy(&at, buf + 20, 2);
		if ((unsigned int)n < at + 12u)
			continue;
		memcpy(&got_idx, buf + at, 2);
		memcpy(&got_report, buf + at + 8, 2);
		if (got_idx == idx && got_report == report)
			return 1;
	}
	return 0;
}

/* The callout node of the modem's port, at the modem's line speed (so
 * that the port keeps up with its bursts) and in the modem line
 * discipline, which makes umd0: its descriptor. */
static int
modem_line(void)
{
	int fd = open("/dev/cuad4", O_RDWR);
	expect(fd >= 0, "modem line open");
	/* The modem's line speed, so that the port keeps up with its bursts. */
	struct line_modes t;
	int speed_ok = syscall_raw(SYS_ioctl, fd, TIOCGETA, &t) == 0;
	t.ispeed = t.ospeed = 115200;
	speed_ok = speed_ok && syscall_raw(SYS_ioctl, fd, TIOCSETA, &t) == 0;
	expect(speed_ok, "modem line at 115200");
	int disc = MODEMDISC;
	expect(syscall_raw(SYS_ioctl, fd, TIOCSETD, &disc) == 0, "modem line discipline set");
	return fd;
}

static void
cue(const char *phase)
{
	char c = 0;
	printf("umodem: waiting for %s\n", phase);
	while (read(0, &c, 1) == 1 && c != '\n')
		;
}

/* The lines of the answering side (umodem.answer). */
static void
answer_call(void)
{
	char *argv[] = {(char *)"upppd", (char *)"wan:68:4:-:0:dl0,0,10.22.9.1/30", 0};
	char *envp[] = {0};
	int pid = fork();
	if (pid == 0) {
		execve("/sbin/upppd", argv, envp);
		printf("umodem: upppd did not start, errno %d\n", errno);
		_exit(1);
	}
	expect(pid > 0, "upppd started");
	cue("line");
	int fd = modem_line();
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	unsigned int index = 0;
	expect(rtsc_ifd_index(s, "umd0", seq++, &index) == 0 && index != 0, "umd0 has an index");
	unsigned short idx = (unsigned short)index;
	expect(change(idx, 0, 0) == 0, "umd0 enabled");
	expect(subordinate("umd0") == 0, "umd0 is the subordinate of dl0.0");
	int ear = opaque_ear();
	expect(ear >= 0, "listening for the modem's reports");
	cue("carrier");
	int up = 1;
	expect(syscall_raw(SYS_ioctl, fd, MODEM_IOC_SET_CARRIER, &up) == 0, "carrier up");
	expect(heard_report(ear, idx, 124), "incoming call reported");
	expect(direction(idx, "dl0.0", 2) == 0, "incoming call accepted");
	printf("umodem: answered, %d failed\n", failures);
	ulib_stay();
}

int
main(void)
{
	take_console();
	char answer[8];
	memset(answer, 0, sizeof answer);
	if (syscall_raw(SYS_kenv, KENV_GET, "umodem.answer", answer, (int)sizeof answer - 1) >= 0)
		answer_call();
	int fd = modem_line();
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	unsigned int index = 0;
	expect(rtsc_ifd_index(s, "umd0", seq++, &index) == 0 && index != 0, "umd0 has an index");
	unsigned short idx = (unsigned short)index;
	expect(change(idx, 0, 0) == 0, "umd0 enabled");
	cue("dial");
	expect(dial_strings(idx, "5551234") == 0, "dial string given");
	expect(direction(idx, "dl0.0", 1) == 0, "dial-out asked");
	cue("hangup");
	expect(direction(idx, "dl0.0", 0) == 0, "no call asked");
	cue("command");
	expect(command(idx, 102, "\"ATI0\r\"") == 0, "raw command sent");
	cue("reset");
	expect(command(idx, 103, "") == 0, "reset sent");
	cue("close");
	expect(close(fd) == 0, "modem line closed");
	printf("umodem: done, %d failed\n", failures);
	ulib_stay();
}
