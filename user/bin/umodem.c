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
 */
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "rtsc_port.h"
#include "ulib.h"

#define SYS_socket 97
#define SYS_ioctl 54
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
#define TLV_DIALER_OPTIONS 141
#define TLV_MODEM_COMMAND 186

static unsigned char buf[1024];
static unsigned char tlv[256];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "umodem"
#define EXPECT_EVERY
#include "uexpect.h"

static int
send_req(int n)
{
	if (n < 0)
		return -1;
	return write(s, buf, n) == n ? 0 : (errno ? errno : -1);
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
	return send_req(rtsc_ifd_request(2, seq++, &c, buf, sizeof buf));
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
	return send_req(rtsc_ifd_request(2, seq++, &c, buf, sizeof buf));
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

static void
cue(const char *phase)
{
	char c = 0;
	printf("umodem: waiting for %s\n", phase);
	while (read(0, &c, 1) == 1 && c != '\n')
		;
}

int
main(void)
{
	take_console();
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
	s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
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
