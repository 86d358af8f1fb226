/*
 * The video adapter as the console sees it, run as process 1: its type,
 * information record and current mode, the modes it lists (each number
 * from 0 to 255 asked for), a mode found by its geometry, and the mode
 * requests' checks: unknown numbers give EINVAL, the current mode can be
 * set again. Then fonts and a mode change: the 16-line font shown at
 * boot can be read, the 8-line one is not loaded, so 80x50 is refused
 * until the program loads an 8-line font (halved from the 16-line one,
 * its 'X' a box); then ttyv0 switches to 80x50, its size reaches the
 * terminal, and a box on the first cell and "bottom" on the last row are
 * left for the test to read from the adapter. A background screen in a
 * graphics mode refuses text display mode 0 and the adapter's requests.
 * The shown screen's node maps the adapter's text page; other screens'
 * do not.
 * Prints "uvga: ..." lines and "uvga: done, N failed".
 */
#include "ulib.h"
#include "ucheck.h"

#define EINVAL 22
#define ENODEV 19

#define CONIO_GET_ADAPTER_TYPE 0x40046301U
#define CONIO_GET_MODE 0x40046302U
#define CONIO_ADAPTER_INFO 0xc0a46365U
#define CONIO_MODE_INFO 0xc0a46366U
#define CONIO_MODE_INFO_52 0xc0346366U
#define CONIO_FIND_MODE 0xc0a46367U
#define FBIO_SETMODE 0x8004466aU
#define FBIO_BLANK 0x80044673U
#define ENXIO 6
#define ENOTTY 25
#define CONIO_GET_FONT_8 0x48006341U
#define CONIO_SET_FONT_8 0x88006340U
#define CONIO_GET_FONT_16 0x50006345U
#define CONIO_GET_INFO 0xc0186349U
#define VIDIO_SWITCH_MODE 0x20005300U
#define KBIO_GET_DISPLAY_MODE 0x40044b09U
#define KBIO_SET_DISPLAY_MODE 0x20004b0aU
#define TIOCGWINSZ 0x40087468U
#define MODE_80x50 30
#define MODE_640x350 18

struct winsz {
	unsigned short row, col, xpixel, ypixel;
};

static unsigned char font16[256 * 16], font8[256 * 8], back8[256 * 8];

#define CONIO_GET_TERMINAL 0xc0686370U
#define CONIO_SET_TERMINAL 0x80686371U
#define CONIO_GET_CURSOR_SHAPE 0xc00c630eU
#define CONIO_SET_CURSOR_SHAPE 0x800c630fU

struct term_info {
	int index, flags;
	char name[32], desc[64];
};

/* The emulator registry and the cursor shape as programs reach them. */
static void
terminal_and_cursor(int fd)
{
	struct term_info ti;
	memset(&ti, 0, sizeof ti);
	check("the screen's emulator", kioctl(fd, CONIO_GET_TERMINAL, &ti) == 0 &&
	    strcmp(ti.name, "sc") == 0 && strcmp(ti.desc, "vuraviz terminal") == 0);
	memset(&ti, 0, sizeof ti);
	ti.index = 2;
	check("no second emulator", kioctl(fd, CONIO_GET_TERMINAL, &ti) == EINVAL &&
	    ti.name[0] == 0);
	memset(&ti, 0, sizeof ti);
	memcpy(ti.name, "vt220", 6);
	check("an unknown emulator gives EINVAL", kioctl(fd, CONIO_SET_TERMINAL, &ti) == EINVAL);
	memcpy(ti.name, "sc", 3);
	check("sc chosen again", kioctl(fd, CONIO_SET_TERMINAL, &ti) == 0);
	int shape[3] = {0x80000000 | 2, 3, 4};	/* this screen: a character cursor */
	check("a local cursor shape", kioctl(fd, CONIO_SET_CURSOR_SHAPE, shape) == 0);
	int got[3] = {-1, 0, 0};
	check("read back", kioctl(fd, CONIO_GET_CURSOR_SHAPE, got) == 0 && got[0] == 2 &&
	    got[1] == 3 && got[2] == 4);
	int reset[3] = {(int)(0x80000000 | 0x40000000), -1, -1};
	check("and reset", kioctl(fd, CONIO_SET_CURSOR_SHAPE, reset) == 0);
	got[0] = -1;
	check("to the block", kioctl(fd, CONIO_GET_CURSOR_SHAPE, got) == 0 && got[0] == 0);
}

#define CONIO_SET_BLANK_TIME 0x80046304U
#define CONIO_IDLE 0x4004630bU
#define CONIO_SET_SAVER_MODE 0x8004630cU
#define CONIO_SAVER_START 0x8004630dU

/* The idle state a screen saver asks for. */
static void
saver(int fd)
{
	int t = 0, on = 1, off = 0, idle = -1, bad = 5;
	check("no blank time", kioctl(fd, CONIO_SET_BLANK_TIME, &t) == 0);
	check("a saver started without a blank time is not idle",
	    kioctl(fd, CONIO_SAVER_START, &on) == 0 && kioctl(fd, CONIO_IDLE, &idle) == 0 &&
	    idle == 0);
	t = 600000;
	check("the longest blank time", kioctl(fd, CONIO_SET_BLANK_TIME, &t) == 0);
	t = 600001;
	check("a longer one gives EINVAL", kioctl(fd, CONIO_SET_BLANK_TIME, &t) == EINVAL);
	check("a started saver makes the console idle at once",
	    kioctl(fd, CONIO_SAVER_START, &on) == 0 && kioctl(fd, CONIO_IDLE, &idle) == 0 &&
	    idle == 1);
	/* Reading the terminal is no activity while only input counts. */
	int keybonly = -1, bell = -1;
	size_t len = sizeof keybonly;
	check("only input stops the saver by default",
	    sysctlbyname("hw.vuraviz.saver.keybonly", &keybonly, &len, 0, 0) == 0 &&
	    keybonly == 1);
	len = sizeof bell;
	check("the bell is on", sysctlbyname("hw.vuraviz.bell", &bell, &len, 0, 0) == 0 &&
	    bell == 1);
	int nb = open("/dev/ttyv0", O_RDWR | 0x4);	/* O_NONBLOCK */
	char c;
	check("a read leaves the console idle", nb >= 0 && read(nb, &c, 1) < 0 &&
	    kioctl(fd, CONIO_IDLE, &idle) == 0 && idle == 1);
	check("reads count once keybonly is 0",
	    sysctlbyname("hw.vuraviz.saver.keybonly", 0, 0, &off, sizeof off) == 0 &&
	    read(nb, &c, 1) < 0 && kioctl(fd, CONIO_IDLE, &idle) == 0 && idle == 0);
	(void)sysctlbyname("hw.vuraviz.saver.keybonly", 0, 0, &on, sizeof on);
	close(nb);
	check("stopped, it is not", kioctl(fd, CONIO_SAVER_START, &off) == 0 &&
	    kioctl(fd, CONIO_IDLE, &idle) == 0 && idle == 0);
	check("saver mode 5 gives EINVAL", kioctl(fd, CONIO_SET_SAVER_MODE, &bad) == EINVAL);
	check("saver mode 1 and back", kioctl(fd, CONIO_SET_SAVER_MODE, &on) == 0 &&
	    kioctl(fd, CONIO_SET_SAVER_MODE, &off) == 0);
	t = 0;
	(void)kioctl(fd, CONIO_SET_BLANK_TIME, &t);
}

#define FBIO_GETCMAP 0x80144604U
#define FBIO_PUTCMAP 0x80144603U

struct cmap {
	int index, count;
	unsigned char *red, *green, *blue;
};

/* The colour map through the adapter's requests. */
static void
colour_map(int fd)
{
	static unsigned char r[256], g[256], b[256], r1[1], g1[1], b1[1];
	struct cmap m = {200, 57, r, g, b};
	check("colour map 200 + 57 gives EINVAL", kioctl(fd, FBIO_GETCMAP, &m) == EINVAL);
	m.index = 0;
	m.count = 256;
	check("the whole colour map read", kioctl(fd, FBIO_GETCMAP, &m) == 0 &&
	    r[7] == 0xa8 && g[7] == 0xa8 && b[7] == 0xa8);
	unsigned char save[3] = {r[1], g[1], b[1]};
	r1[0] = 0x40, g1[0] = 0x80, b1[0] = 0xc0;
	struct cmap one = {1, 1, r1, g1, b1};
	check("entry 1 written", kioctl(fd, FBIO_PUTCMAP, &one) == 0);
	r1[0] = g1[0] = b1[0] = 0;
	check("and read back", kioctl(fd, FBIO_GETCMAP, &one) == 0 && r1[0] == 0x40 &&
	    g1[0] == 0x80 && b1[0] == 0xc0);
	r1[0] = save[0], g1[0] = save[1], b1[0] = save[2];
	(void)kioctl(fd, FBIO_PUTCMAP, &one);
}

#define FBIO_GETLINEWIDTH 0x4004466fU
#define FBIO_SETLINEWIDTH 0x80044670U
#define FBIO_GETDISPSTART 0x4008466dU
#define FBIO_SETDISPSTART 0x8008466eU

/*
 * The distance between text lines (characters, kept in pairs) and the
 * display start, set and read back; both left as they were.
 */
static void
display_geometry(int fd)
{
	int w = 0;
	check("the line width is 80 characters", kioctl(fd, FBIO_GETLINEWIDTH, &w) == 0 &&
	    w == 80);
	w = 81;
	check("81 is kept as 82", kioctl(fd, FBIO_SETLINEWIDTH, &w) == 0 &&
	    kioctl(fd, FBIO_GETLINEWIDTH, &w) == 0 && w == 82);
	w = 0;
	check("a line width of 0 gives ENODEV", kioctl(fd, FBIO_SETLINEWIDTH, &w) == ENODEV);
	w = 80;
	check("and 80 again", kioctl(fd, FBIO_SETLINEWIDTH, &w) == 0);
	int xy[2] = {9, 17}, got[2] = {-1, -1};
	check("the display start set inside a cell", kioctl(fd, FBIO_SETDISPSTART, xy) == 0 &&
	    kioctl(fd, FBIO_GETDISPSTART, got) == 0 && got[0] == 9 && got[1] == 17);
	xy[0] = xy[1] = 0;
	check("and back at the start", kioctl(fd, FBIO_SETDISPSTART, xy) == 0 &&
	    kioctl(fd, FBIO_GETDISPSTART, got) == 0 && got[0] == 0 && got[1] == 0);
}

/* The 80x50 part: fonts, the mode change and what it leaves on screen. */
static void
fonts_and_modes(int fd)
{
	check("the 16-line font is loaded", kioctl(fd, CONIO_GET_FONT_16, font16) == 0);
	check("the 8-line font is not", kioctl(fd, CONIO_GET_FONT_8, back8) == ENXIO);
	check("80x50 without the 8-line font gives EINVAL",
	    kioctl(fd, VIDIO_SWITCH_MODE + MODE_80x50, 0) == EINVAL);
	for (int c = 0; c < 256; c++)
		for (int r = 0; r < 8; r++)
			font8[c * 8 + r] = font16[c * 16 + 2 * r];
	static const unsigned char box[8] = {0xff, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xff};
	memcpy(font8 + 'X' * 8, box, sizeof box);
	check("the 8-line font loaded", kioctl(fd, CONIO_SET_FONT_8, font8) == 0);
	check("and read back", kioctl(fd, CONIO_GET_FONT_8, back8) == 0 &&
	    memcmp(back8, font8, sizeof font8) == 0);
	check("80x50 set", kioctl(fd, VIDIO_SWITCH_MODE + MODE_80x50, 0) == 0);
	int mode = -1;
	check("the screen's mode is 30", kioctl(fd, CONIO_GET_MODE, &mode) == 0 &&
	    mode == MODE_80x50);
	unsigned char vi[24];
	memset(vi, 0, sizeof vi);
	vi[0] = 24;
	check("the console information", kioctl(fd, CONIO_GET_INFO, vi) == 0 && vi[4] == 8 &&
	    vi[10] == 50 && vi[12] == 80);
	struct winsz ws;
	memset(&ws, 0, sizeof ws);
	check("the terminal is 80x50", kioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.col == 80 &&
	    ws.row == 50);
	int dm = 0x11111111;
	check("display mode text", kioctl(fd, KBIO_GET_DISPLAY_MODE, &dm) == 0 && dm == 0);
	check("the display taken over", kioctl(fd, KBIO_SET_DISPLAY_MODE, (void *)1) == 0 &&
	    kioctl(fd, KBIO_GET_DISPLAY_MODE, &dm) == 0 && dm == 1);
	check("and given back as text", kioctl(fd, KBIO_SET_DISPLAY_MODE, (void *)2) == 0 &&
	    kioctl(fd, KBIO_GET_DISPLAY_MODE, &dm) == 0 && dm == 0);
	check("display mode 3 gives EINVAL", kioctl(fd, KBIO_SET_DISPLAY_MODE, (void *)3) == EINVAL);
	const char *text = "\033[H\033[2JX\033[50;1Hbottom\033[1;2H";
	check("text written", write(fd, text, strlen(text)) == (int)strlen(text));

	int v1 = open("/dev/ttyv1", O_RDWR);
	check("open ttyv1", v1 >= 0);
	check("a background screen in 640x350 graphics",
	    kioctl(v1, VIDIO_SWITCH_MODE + MODE_640x350, 0) == 0);
	dm = 0;
	check("reports a graphics display mode", kioctl(v1, KBIO_GET_DISPLAY_MODE, &dm) == 0 &&
	    dm == 1);
	int arg = 0;
	check("text display mode 0 there gives EINVAL",
	    kioctl(v1, KBIO_SET_DISPLAY_MODE, (void *)0) == EINVAL);
	check("blanking from a background screen gives ENODEV", kioctl(v1, FBIO_BLANK, &arg) ==
	    ENODEV);
	check("the unknown switch mode 8 is left to the terminal",
	    kioctl(v1, VIDIO_SWITCH_MODE + 8, 0) == ENOTTY);
	mode = -1;
	check("the shown screen stayed in 80x50", kioctl(fd, CONIO_GET_MODE, &mode) == 0 &&
	    mode == MODE_80x50);
}

struct vinfo {
	int mode, flags, width, height, cwidth, cheight, depth, planes;
	unsigned window, wsize, wgran, buffer, bsize;
	int model, pixel;
	unsigned char reserved[104];
};

#define VTIO_ACTIVATE 0x20007605U
#define VTIO_WAIT_ACTIVE 0x20007606U

static void
wait_line(void)
{
	char c;
	do {
		if (read(0, &c, 1) <= 0)
			return;
	} while (c != '\n');
}

/* Switching between screens of two text modes sets the adapter's mode. */
static void
switch_modes(int fd)
{
	int v3 = open("/dev/ttyv3", O_RDWR);
	check("open ttyv3", v3 >= 0);
	const char *text = "\033[H\033[2JX";
	check("text on ttyv3", write(v3, text, strlen(text)) == (int)strlen(text));
	check("ttyv3 shown", kioctl(fd, VTIO_ACTIVATE, (void *)4) == 0 &&
	    kioctl(fd, VTIO_WAIT_ACTIVE, (void *)4) == 0);
	printf("uvga: ttyv3 shown\n");
	wait_line();
	check("ttyv0 shown again", kioctl(fd, VTIO_ACTIVATE, (void *)1) == 0 &&
	    kioctl(fd, VTIO_WAIT_ACTIVE, (void *)1) == 0);
}

/* A page of the adapter's memory, offset off, mapped through a screen. */
static volatile unsigned short *
map_page(int fd, unsigned off)
{
	/* addr, len, PROT_READ, MAP_SHARED, fd, pad, 64-bit offset */
	long r = syscall_raw(197, 0, 4096, 1, 1, fd, 0, off, 0);
	return r == -1 ? 0 : (volatile unsigned short *)r;
}

static long long
now_ms(void)
{
	return ulib_mono_us() / 1000;
}

/*
 * The text page through the shown screen's node: its first cell is the
 * 'X' written there (once the console's refresh has drawn it, within
 * ten seconds); a screen not shown and pages past the window map nothing.
 */
static void
mapped_text_page(int fd)
{
	volatile unsigned short *page = map_page(fd, 0);
	check("the shown screen's text page mapped", page != 0);
	int seen = 0;
	for (long long end = now_ms() + 10000; page != 0 && !seen && now_ms() < end;)
		seen = page[0] == (0x0700 | 'X');
	check("the mapped page holds the screen's first cell", seen);
	check("a page past the window is refused", map_page(fd, 0x100000) == 0);
	int v2 = open("/dev/ttyv2", O_RDWR);
	check("a screen not shown maps nothing", v2 >= 0 && map_page(v2, 0) == 0);
	close(v2);
}

int
main(void)
{
	take_console();
	check_name = "uvga";
	int fd = open("/dev/ttyv0", O_RDWR);
	check("open ttyv0", fd >= 0);
	int type = -1, mode = -1;
	check("adapter type", kioctl(fd, CONIO_GET_ADAPTER_TYPE, &type) == 0);
	check("current mode", kioctl(fd, CONIO_GET_MODE, &mode) == 0);
	static unsigned char ai[164];
	memset(ai, 0, sizeof ai);
	((int *)ai)[0] = -1;
	check("adapter information", kioctl(fd, CONIO_ADAPTER_INFO, ai) == 0);
	int *w = (int *)ai;
	static unsigned char ai88[88];
	memset(ai88, 0, sizeof ai88);
	((int *)ai88)[0] = -1;
	check("the 88-byte adapter record", kioctl(fd, 0xc0586365U, ai88) == 0 &&
	    memcmp(ai88, ai, 88) == 0);
	int ai48[12];
	memset(ai48, 0, sizeof ai48);
	ai48[0] = -1;
	check("the 48-byte adapter record", kioctl(fd, 0xc0306365U, ai48) == 0 &&
	    ai48[1] == type && ai48[3] == 0x3d4 && ai48[4] == 0xb8000 && ai48[11] == mode);
	ai48[0] = 5;
	check("an adapter index not registered gives ENODEV",
	    kioctl(fd, 0xc0306365U, ai48) == ENODEV);
	printf("uvga: type %d name %s flags 0x%x crtc 0x%x window 0x%x mode %d\n", type,
	    (char *)ai + 8, w[7], w[10], w[13], mode);
	printf("uvga: modes");
	for (int m = 0; m < 256; m++) {
		struct vinfo vi;
		memset(&vi, 0, sizeof vi);
		vi.mode = m;
		if (kioctl(fd, CONIO_MODE_INFO, &vi) == 0)
			printf(" %d:%dx%d%s", m, vi.width, vi.height, (vi.flags & 2) ? "g" : "");
	}
	printf("\n");
	struct vinfo vi;
	memset(&vi, 0, sizeof vi);
	vi.mode = 999;
	check("mode 999 gives EINVAL", kioctl(fd, CONIO_MODE_INFO, &vi) == EINVAL);
	memset(&vi, 0, sizeof vi);
	vi.mode = mode;
	check("the short mode record", kioctl(fd, CONIO_MODE_INFO_52, &vi) == 0 &&
	    vi.width == 80 && vi.height == 25 && vi.cheight == 16);
	memset(&vi, 0, sizeof vi);
	vi.width = 80;
	vi.height = 25;
	vi.cheight = 16;
	vi.flags = 1;
	check("80x25 found by its geometry", kioctl(fd, CONIO_FIND_MODE, &vi) == 0 &&
	    vi.mode == mode);
	int m = 999;
	check("setting mode 999 gives EINVAL", kioctl(fd, FBIO_SETMODE, &m) == EINVAL);
	m = mode;
	check("setting the current mode", kioctl(fd, FBIO_SETMODE, &m) == 0);
	terminal_and_cursor(fd);
	saver(fd);
	colour_map(fd);
	display_geometry(fd);
	fonts_and_modes(fd);
	switch_modes(fd);
	mapped_text_page(fd);
	printf("uvga: done, %d failed\n", failures);
	for (;;)
		;
}
