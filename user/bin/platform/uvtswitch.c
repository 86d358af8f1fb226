/*
 * The console's requests and its switch protocol, run as process 1:
 *   1. numbers out of range give EINVAL (locks, LEDs, keyboard mode,
 *      rate byte, blank time, information size, screenshot bounds, screen
 *      numbers, signal numbers); a screenshot of the whole screen holds
 *      what was written; the I/O privilege needs root; an exclusive
 *      terminal is busy for others;
 *   2. ttyv1 in process mode: a switch to it sends the acquire signal and
 *      waits for the acknowledgement; a switch away sends the release
 *      signal, and the display changes only when the release is granted;
 *      a refused release keeps it; a program that ignores the signal is
 *      sent it again at the second further request and given up at the
 *      fourth; another process cannot take the screen over.
 * Prints one line per check and "uvtswitch: done, N failed".
 */
#include "ulib.h"
#include "ucheck.h"

#define SYS_setuid 23
#define EPERM 1
#define EBUSY 16
#define EINVAL 22
#define NOBODY 65534

/* Bits 16 to 28 of a request number hold the argument's size. Requests starting 0x2000 carry a
   plain value and go through kioctl_val, while the others pass a pointer through kioctl. */
#define VTIO_OPEN_QUERY 0x40047601U
#define VTIO_SET_MODE 0x80087602U
#define VTIO_GET_MODE 0x40087603U
#define VTIO_RELEASE_DISPLAY 0x20007604U
#define VTIO_ACTIVATE 0x20007605U
#define VTIO_WAIT_ACTIVE 0x20007606U
#define VTIO_GET_ACTIVE 0x40047607U
#define VTIO_GET_INDEX 0x40047608U
#define KBIO_SET_MODE 0x20004b07U
#define KBIO_GET_LOCKS 0x40044b13U
#define KBIO_SET_LOCKS 0x20004b14U
#define KBIO_SET_LEDS 0x20004b42U
#define KBIO_SET_RATE_BYTE 0x20004b43U
#define KBIO_ENABLE_IO 0x20004b3cU
#define KBIO_DISABLE_IO 0x20004b3dU
#define CONIO_SET_BLANK_TIME 0x80046304U
#define CONIO_GET_INFO 0xc0186349U
#define CONIO_GET_VERSION 0x4004634aU
#define CONIO_SCREENSHOT 0xc0146369U
#define TIOCEXCL 0x2000740dU
#define CONIO_SET_HISTORY 0x80046309U
#define CONIO_CLEAR_HISTORY 0x2000630aU

/* The sizes of these three structures must match their request numbers. vt_mode takes 8 bytes,
   vid_info 24 (0x18) and scrshot 20 (0x14), the last only with 32-bit pointers. */
struct vt_mode { char mode, waitv; short relsig, acqsig, frsig; };
struct vid_info { short size, m_num; unsigned short font, row, col, rows, cols, hist;
	unsigned char norm[2], rev[2], gfore, gback, ovscan, keylock; };
struct scrshot { int x, y, xsize, ysize; unsigned short *buf; };

/* Counted up in the signal handlers and read by protocol, hence volatile. */
static volatile int released, acquired;

/* A request whose argument is the value itself (an IOC_VOID int). */
static int
kioctl_val(int fd, unsigned cmd, int value)
{
	/* Returns the error number itself, or 0, so a check can compare the result directly with
	   EINVAL or EPERM. */
	return syscall_raw(SYS_ioctl, fd, cmd, value) < 0 ? errno : 0;
}

/* The handlers only count. protocol answers the signals itself, so it can look at the display
   between a signal and its answer. */
static void
on_release(int sig, void *a, void *b)
{
	(void)sig; (void)a; (void)b;
	released++;
}

static void
on_acquire(int sig, void *a, void *b)
{
	(void)sig; (void)a; (void)b;
	acquired++;
}

/* Screen numbers in these requests start at 1: ttyv0 is 1 and ttyv1 is 2. The initial -1 matches
   no screen. */
static int
active(int fd)
{
	int n = -1;
	(void)kioctl(fd, VTIO_GET_ACTIVE, &n);
	return n;
}

/* Expects main's text on ttyv0, ttyv0 in automatic mode, and only ttyv0 and ttyv1 open. */
static void
ranges(int v0)
{
	/* Starts at a value other than 4, so the read-back below passes only if the request really
	   stores the locks. */
	int v = 16;
	check("locks 16 give EINVAL", kioctl_val(v0, KBIO_SET_LOCKS, 16) == EINVAL);
	check("LEDs 8 give EINVAL", kioctl_val(v0, KBIO_SET_LEDS, 8) == EINVAL);
	check("keyboard mode 3 gives EINVAL", kioctl_val(v0, KBIO_SET_MODE, 3) == EINVAL);
	check("rate byte 0x80 gives EINVAL", kioctl_val(v0, KBIO_SET_RATE_BYTE, 0x80) == EINVAL);
	check("locks 4 set and read back", kioctl_val(v0, KBIO_SET_LOCKS, 4) == 0 &&
	    kioctl(v0, KBIO_GET_LOCKS, &v) == 0 && v == 4);
	(void)kioctl_val(v0, KBIO_SET_LOCKS, 0);
	v = 600001;
	check("blank time 600001 gives EINVAL", kioctl(v0, CONIO_SET_BLANK_TIME, &v) == EINVAL);
	v = 600000;
	check("blank time 600000", kioctl(v0, CONIO_SET_BLANK_TIME, &v) == 0);
	struct vid_info vi;
	memset(&vi, 0, sizeof vi);
	vi.size = 23;
	check("information of size 23 gives EINVAL", kioctl(v0, CONIO_GET_INFO, &vi) == EINVAL);
	/* The caller states the record's size, 24 here. The cursor is expected at row 1, column 0,
	   because main cleared the screen and wrote one line ending in a newline. */
	vi.size = sizeof vi;
	check("information", kioctl(v0, CONIO_GET_INFO, &vi) == 0 && vi.cols == 80 &&
	    vi.rows == 25 && vi.row == 1 && vi.col == 0);
	v = 0;
	check("version 0x200", kioctl(v0, CONIO_GET_VERSION, &v) == 0 && v == 0x200);
	/* One 16-bit cell per character, with the character in the low byte and the attribute in the
	   high byte. */
	static unsigned short shot[80 * 25];
	struct scrshot s = {0, 0, 80, 25, shot};
	check("screenshot of the whole screen", kioctl(v0, CONIO_SCREENSHOT, &s) == 0 &&
	    (shot[0] & 0xff) == 'v' && (shot[1] & 0xff) == '0' && (shot[0] >> 8) == 0x07);
	s.x = -1;
	check("screenshot at x -1 gives EINVAL", kioctl(v0, CONIO_SCREENSHOT, &s) == EINVAL);
	/* 80 columns starting at column 1 would end at 81, one past the edge. */
	s.x = 1;
	check("screenshot past the right edge gives EINVAL",
	    kioctl(v0, CONIO_SCREENSHOT, &s) == EINVAL);
	/* Column 0 is valid again, so the row count alone causes the next refusal. */
	s.x = 0;
	s.ysize = 0x7fffffff;
	check("screenshot of 2^31-1 rows gives EINVAL", kioctl(v0, CONIO_SCREENSHOT, &s) == EINVAL);
	check("waiting for screen 17 gives EINVAL", kioctl_val(v0, VTIO_WAIT_ACTIVE, 17) == EINVAL);
	check("a closed screen cannot be shown", kioctl_val(v0, VTIO_ACTIVATE, 5) == EINVAL);
	/* The release signal is 0 here and 32 below. Both requests must fail, which leaves ttyv0
	   automatic for the release check that follows. */
	struct vt_mode m = {1, 0, 0, SIGUSR2, SIGUSR1};
	check("process mode with signal 0 gives EINVAL", kioctl(v0, VTIO_SET_MODE, &m) == EINVAL);
	m.relsig = 32;
	check("process mode with signal 32 gives EINVAL", kioctl(v0, VTIO_SET_MODE, &m) == EINVAL);
	check("releasing an automatic screen gives EINVAL",
	    kioctl_val(v0, VTIO_RELEASE_DISPLAY, 1) == EINVAL);
	v = 0;
	/* Must run before ttyv2 is opened below, since that is screen 3. */
	check("the first closed screen is 3", kioctl(v0, VTIO_OPEN_QUERY, &v) == 0 && v == 3);
	check("the I/O privilege for root", kioctl_val(v0, KBIO_ENABLE_IO, 0) == 0 &&
	    kioctl_val(v0, KBIO_DISABLE_IO, 0) == 0);

	/* ttyv2 made open to all and exclusive: a second opener is busy. */
	int v2 = open("/dev/ttyv2", O_RDWR);
	/* Mode 0666 rules out file permissions as the reason for the child's failure, leaving the
	   exclusive flag. */
	check("ttyv2 exclusive", v2 >= 0 && chmod("/dev/ttyv2", 0666) == 0 &&
	    kioctl_val(v2, TIOCEXCL, 0) == 0);
	pid_t pid = fork();
	if (pid == 0) {
		/* Only the child gives up root. It asks for the I/O privilege on the inherited v0, so the
		   refusal depends on the caller and not on who opened the terminal. */
		if (syscall_raw(SYS_setuid, NOBODY) < 0)
			_exit(1);
		int fd = open("/dev/ttyv2", O_RDWR);
		int busy = fd < 0 && errno == EBUSY;
		int noio = kioctl_val(v0, KBIO_ENABLE_IO, 0) == EPERM;
		_exit(busy && noio ? 0 : 2);
	}
	/* Stays nonzero if waitpid fails, so the check cannot pass by accident. */
	int status = -1;
	(void)waitpid(pid, &status, 0);
	check("others get EBUSY, and no I/O privilege", status == 0);
	close(v2);
}

static void
protocol(int v0, int v1)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_release;
	(void)sigaction(SIGUSR1, &sa, 0);
	sa.sa_handler = on_acquire;
	(void)sigaction(SIGUSR2, &sa, 0);
	struct vt_mode m = {1, 0, SIGUSR1, SIGUSR2, SIGUSR1};
	check("ttyv1 in process mode", kioctl(v1, VTIO_SET_MODE, &m) == 0);
	struct vt_mode got;
	memset(&got, 0, sizeof got);
	check("its mode read back", kioctl(v1, VTIO_GET_MODE, &got) == 0 && got.mode == 1 &&
	    got.relsig == SIGUSR1 && got.acqsig == SIGUSR2);

	pid_t pid = fork();
	if (pid == 0) {
		/* The child uses the same open descriptor, so only its being another process can explain
		   EPERM. */
		struct vt_mode m2 = {0, 0, 0, 0, 0};
		_exit(kioctl(v1, VTIO_SET_MODE, &m2) == EPERM ? 0 : 2);
	}
	int status = -1;
	(void)waitpid(pid, &status, 0);
	check("another process cannot take it over", status == 0);

	check("switch to ttyv1", kioctl_val(v0, VTIO_ACTIVATE, 2) == 0 && active(v0) == 2);
	(void)getpid();
	/* The getpid call before each look at the counters gives a pending signal one more return from
	   the kernel on which to arrive. */
	check("the acquire signal", acquired == 1 && released == 0);
	check("a further request while acquiring gives EINVAL",
	    kioctl_val(v0, VTIO_ACTIVATE, 1) == EINVAL);
	/* The argument selects the answer: 2 acknowledges an acquire, 1 grants a release and 0 refuses
	   it. */
	check("acquire acknowledged", kioctl_val(v1, VTIO_RELEASE_DISPLAY, 2) == 0);

	check("switch away asked", kioctl_val(v0, VTIO_ACTIVATE, 1) == 0);
	(void)getpid();
	check("the release signal, display kept", released == 1 && active(v0) == 2);
	check("release refused", kioctl_val(v1, VTIO_RELEASE_DISPLAY, 0) == 0 && active(v0) == 2);
	check("switch away asked again", kioctl_val(v0, VTIO_ACTIVATE, 1) == 0);
	(void)getpid();
	/* The count is tested before the grant is sent, so the second signal must have come while
	   ttyv1 was still shown. */
	check("release granted: ttyv0 shown", released == 2 &&
	    kioctl_val(v1, VTIO_RELEASE_DISPLAY, 1) == 0 && active(v0) == 1);
	check("waiting for the shown screen returns", kioctl_val(v0, VTIO_WAIT_ACTIVE, 1) == 0);

	/* Back to ttyv1, then a release the program never answers. */
	check("switch to ttyv1 again", kioctl_val(v0, VTIO_ACTIVATE, 2) == 0 &&
	    kioctl_val(v1, VTIO_RELEASE_DISPLAY, 2) == 0 && active(v0) == 2);
	check("unanswered release asked", kioctl_val(v0, VTIO_ACTIVATE, 1) == 0);
	(void)getpid();
	/* Taken after the first signal of this switch. If released is 3 here, it should be 3 after r1
	   and 4 after r2. */
	int before = released;
	int r1 = kioctl_val(v0, VTIO_ACTIVATE, 1);
	(void)getpid();
	int after1 = released;
	int r2 = kioctl_val(v0, VTIO_ACTIVATE, 1);
	(void)getpid();
	int after2 = released;
	int r3 = kioctl_val(v0, VTIO_ACTIVATE, 1);
	int r4 = kioctl_val(v0, VTIO_ACTIVATE, 1);
	(void)getpid();
	check("further requests refused", r1 == EINVAL && r2 == EINVAL && r3 == EINVAL &&
	    r4 == EINVAL);
	check("the second resends the signal", after1 == before && after2 == before + 1);
	/* Once the switch is given up no release is pending, so even granting one gives EINVAL. */
	check("the fourth gives up, display kept", active(v0) == 2 &&
	    kioctl_val(v1, VTIO_RELEASE_DISPLAY, 1) == EINVAL);
	/* history needs ttyv1 automatic, because its final switch is not acknowledged. */
	m.mode = 0;
	check("automatic mode again", kioctl(v1, VTIO_SET_MODE, &m) == 0);
	check("an automatic screen switches at once", kioctl_val(v0, VTIO_ACTIVATE, 1) == 0 &&
	    active(v0) == 1);
	int idx = 0;
	check("ttyv1's index", kioctl(v1, VTIO_GET_INDEX, &idx) == 0 && idx == 2);
}

/* ttyv1 scrolls seven lines into its history; the histories share one
 * budget of 6400 lines beyond their 600. Ends with ttyv1 shown. */
static void
history(int v0, int v1)
{
	char line[16];
	for (int i = 0; i < 30; i++) {
		/* Nine bytes include the terminator that strlen needs. For i = 27 the digits become '2'
		   and '7'. */
		memcpy(line, "line 00\n", 9);
		line[5] = (char)('0' + i / 10);
		line[6] = (char)('0' + i % 10);
		(void)write(v1, line, strlen(line));
	}
	int v = 0;
	check("history of 0 lines gives EINVAL", kioctl(v0, CONIO_SET_HISTORY, &v) == EINVAL);
	/* The limit for one screen is 600 + 6400 = 7000 lines, so 7001 is one too many, and with 7000
	   taken ttyv1 cannot grow even to 601. */
	v = 7001;
	check("history beyond the budget gives EINVAL", kioctl(v0, CONIO_SET_HISTORY, &v) == EINVAL);
	v = 7000;
	check("history taking the whole budget", kioctl(v0, CONIO_SET_HISTORY, &v) == 0);
	v = 601;
	check("then none is left for ttyv1", kioctl(v1, CONIO_SET_HISTORY, &v) == EINVAL);
	/* A request below 600 hands back the extra lines, shown by ttyv1 now being granted 601. */
	v = 100;
	check("ttyv0 back to 600 lines", kioctl(v0, CONIO_SET_HISTORY, &v) == 0);
	v = 601;
	check("the budget returned", kioctl(v1, CONIO_SET_HISTORY, &v) == 0);
	struct vid_info vi;
	memset(&vi, 0, sizeof vi);
	vi.size = sizeof vi;
	check("ttyv1 has 601 lines", kioctl(v1, CONIO_GET_INFO, &vi) == 0 && vi.hist == 601);
	static unsigned short shot[80 * 2];
	struct scrshot s = {0, 24, 80, 2, shot};
	int ok = kioctl(v1, CONIO_SCREENSHOT, &s) == 0;
	const char *want = "line 05";
	for (int i = 0; ok && want[i] != 0; i++)
		ok = (shot[i] & 0xff) == (unsigned char)want[i];
	check("a screenshot reaching into the history", ok && (shot[80] & 0xff) == 'l' &&
	    (shot[80 + 6] & 0xff) == '6');
	/* Gives 626, while 25 screen rows and 601 history lines end at row 625. */
	s.y = 26 + 601 - 1;
	check("a screenshot past the history gives EINVAL",
	    kioctl(v1, CONIO_SCREENSHOT, &s) == EINVAL);
	check("ttyv1 shown", kioctl_val(v0, VTIO_ACTIVATE, 2) == 0 && active(v0) == 2);
}

int
main(void)
{
	take_console();
	check_name = "uvtswitch";
	int v0 = open("/dev/ttyv0", O_RDWR);
	int v1 = open("/dev/ttyv1", O_RDWR);
	check("open ttyv0 and ttyv1", v0 >= 0 && v1 >= 0);
	const char *clear = "\033[H\033[2Jv0 screen\n";
	(void)write(v0, clear, strlen(clear));
	const char *one = "\033[H\033[2Jv1 screen\n";
	(void)write(v1, one, strlen(one));
	/* The order matters: ranges needs the fresh screen, and protocol leaves ttyv0 shown and ttyv1
	   automatic for history. */
	ranges(v0);
	protocol(v0, v1);
	history(v0, v1);
	printf("uvtswitch: done, %d failed\n", failures);
	/* Discards serial input until it ends or fails, then spins, so process 1 never exits. */
	for (;;) {
		char c;
		if (read(0, &c, 1) <= 0)
			break;
	}
	for (;;)
		;
}
