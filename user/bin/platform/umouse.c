/*
 * The PS/2 mouse and the console mouse, run as process 1 for the system
 * test that moves and clicks the emulator's mouse through its monitor.
 *   1. psm0 rules: a read-only open may read but not set the level (EPERM),
 *      a second open gives EBUSY; level 3, rate 256 and resolution -6
 *      give EINVAL; the model and the packet size at the native level.
 *   2. "umouse: ready": each 3-byte packet read from bpsm0 is printed.
 *   3. "umouse: daemon ready": as a mouse daemon, each packet becomes a
 *      console mouse action on ttyv0, whose sysmouse packet and any text
 *      pasted into ttyv0 are printed.
 * Prints one line per check ("... ok" or "... FAILED").
 */
#include "ulib.h"
#include "ucheck.h"

#define EPERM 1
#define EBUSY 16
#define EINVAL 22

#define MOUSE_GETHWINFO 0x40144d01U
#define MOUSE_GETMODE 0x401c4d02U
#define MOUSE_SETMODE 0x801c4d03U
#define MOUSE_GETLEVEL 0x40044d04U
#define MOUSE_SETLEVEL 0x80044d05U
#define CONIO_MOUSE 0xc014630aU
#define FIONREAD 0x4004667fU
#define TIOCGETA 0x402c7413U
#define TIOCSETA 0x802c7414U

struct mousehw { int buttons, iftype, type, model, hwid; };
struct mousemode { int protocol, rate, resolution, accel, level, packetsize; unsigned char sync[2]; };
struct mouseinfo { int op, x, y, z, buttons; };
struct termios_raw { unsigned iflag, oflag, cflag, lflag; unsigned char cc[20]; int ispeed, ospeed; };


/* Prints "umouse: what" and the bytes in hex. */
static void
print_bytes(const char *what, const unsigned char *p, int len)
{
	printf("umouse: %s", what);
	for (int i = 0; i < len; i++)
		printf(" %c%c", "0123456789abcdef"[p[i] >> 4], "0123456789abcdef"[p[i] & 15]);
	printf("\n");
}

static int
pending(int fd)
{
	int n = 0;
	return kioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

static void
read_full(int fd, unsigned char *p, int len)
{
	while (len > 0) {
		int n = read(fd, p, len);
		if (n <= 0) {
			printf("umouse: read error %d\n", errno);
			for (;;)
				;
		}
		p += n;
		len -= n;
	}
}

static void
rules(void)
{
	int ro = open("/dev/psm0", O_RDONLY);
	check("read-only open of psm0", ro >= 0);
	int level = 1;
	check("setting the level read-only gives EPERM", kioctl(ro, MOUSE_SETLEVEL, &level) == EPERM);
	check("reading the level read-only", kioctl(ro, MOUSE_GETLEVEL, &level) == 0 && level == 0);
	check("a second open gives EBUSY", open("/dev/bpsm0", O_RDWR) < 0 && errno == EBUSY);
	close(ro);
	int fd = open("/dev/psm0", O_RDWR);
	check("read-write open of psm0", fd >= 0);
	level = 3;
	check("level 3 gives EINVAL", kioctl(fd, MOUSE_SETLEVEL, &level) == EINVAL);
	struct mousemode m;
	memset(&m, 0, sizeof m);
	check("getting the mode", kioctl(fd, MOUSE_GETMODE, &m) == 0);
	struct mousemode bad = m;
	bad.rate = 256;
	bad.level = -1;
	check("rate 256 gives EINVAL", kioctl(fd, MOUSE_SETMODE, &bad) == EINVAL);
	bad = m;
	bad.resolution = -6;
	bad.level = -1;
	check("resolution -6 gives EINVAL", kioctl(fd, MOUSE_SETMODE, &bad) == EINVAL);
	level = 2;
	check("native level", kioctl(fd, MOUSE_SETLEVEL, &level) == 0);
	struct mousehw hw;
	memset(&hw, 0, sizeof hw);
	(void)kioctl(fd, MOUSE_GETHWINFO, &hw);
	(void)kioctl(fd, MOUSE_GETMODE, &m);
	printf("umouse: model %d id %d buttons %d iftype %d packet %d\n", hw.model, hw.hwid,
	    hw.buttons, hw.iftype, m.packetsize);
	close(fd);
}

static void
raw_mode(int fd)
{
	struct termios_raw t;
	if (kioctl(fd, TIOCGETA, &t) == 0) {
		t.lflag &= ~(0x100U | 0x8U); /* ICANON, ECHO */
		t.iflag &= ~0x100U;          /* ICRNL */
		t.cc[16] = 1;                /* VMIN */
		t.cc[17] = 0;                /* VTIME */
		(void)kioctl(fd, TIOCSETA, &t);
	}
}

/* The buttons of a PS/2 packet: left 1, middle 2, right 4. */
static int
buttons_of(unsigned char b0)
{
	return (b0 & 1) | ((b0 & 4) >> 1) | ((b0 & 2) << 1);
}

int
main(void)
{
	take_console();
	check_name = "umouse";
	rules();

	int fd = open("/dev/bpsm0", O_RDWR);
	check("open bpsm0", fd >= 0);
	printf("umouse: ready\n");
	for (int i = 0; i < 3; i++) {
		unsigned char p[3];
		read_full(fd, p, 3);
		print_bytes("packet", p, 3);
	}

	int sm = open("/dev/sysmouse", O_RDWR);
	check("open sysmouse", sm >= 0);
	int v0 = open("/dev/ttyv0", O_RDWR);
	check("open ttyv0", v0 >= 0);
	raw_mode(v0);
	const char *text = "\033[H\033[2Jhello mouse world\r\n";
	(void)write(v0, text, strlen(text));
	struct mouseinfo mi = {1, 0, 0, 0, 0};
	check("pointer shown", kioctl(v0, CONIO_MOUSE, &mi) == 0);
	mi = (struct mouseinfo){3, 6 * 8 + 4, 8, 0, 0};
	check("pointer moved to row 0 column 6", kioctl(v0, CONIO_MOUSE, &mi) == 0);
	mi = (struct mouseinfo){10, 253, 0, 0, 0};
	check("mouse character 253 gives EINVAL", kioctl(v0, CONIO_MOUSE, &mi) == EINVAL);
	mi = (struct mouseinfo){9, 0, 1, 0, 0};
	check("button event id 0 gives EINVAL", kioctl(v0, CONIO_MOUSE, &mi) == EINVAL);
	printf("umouse: daemon ready\n");
	for (;;) {
		unsigned char p[3];
		read_full(fd, p, 3);
		int dx = (p[0] & 0x10) ? p[1] - 256 : p[1];
		int dy = (p[0] & 0x20) ? p[2] - 256 : p[2];
		mi = (struct mouseinfo){7, dx, -dy, 0, buttons_of(p[0])};
		if (kioctl(v0, CONIO_MOUSE, &mi) != 0)
			printf("umouse: action error %d\n", errno);
		printf("umouse: action %d %d %d\n", dx, -dy, buttons_of(p[0]));
		int n = pending(sm);
		if (n > 0) {
			unsigned char s[8];
			read_full(sm, s, n > 8 ? 8 : n);
			print_bytes("sysmouse", s, n > 8 ? 8 : n);
		}
		n = pending(v0);
		if (n > 0) {
			char buf[128];
			int got = read(v0, buf, n < 127 ? n : 127);
			if (got > 0) {
				buf[got] = 0;
				printf("umouse: pasted \"%s\"\n", buf);
			}
		}
	}
}
