/*
 * The gpio device from a user program, run as process 1 on a board whose
 * handler runs over the test module's memory chips: LEDs set and read
 * back and refused out of range, a daemon registered for button 1 gets
 * its signal when the button's event is raised and reads the event bit,
 * the press time is kept, a process without the super-user cannot open
 * the device. Lines begin "ugpio: ".
 */
#include "ulib.h"

#define SYS_setuid 23
#define SYS_ioctl 54

#define GPIO_SET_LED 0xc0087001
#define GPIO_GET_LED 0xc0087002
#define GPIO_SLOT_RESET 0xc0017004
#define GPIO_GET_BUTTON 0xc0147005
#define GPIO_REGISTER 0xc0087006
#define GPIO_GET_EVENTS 0xc0047007

struct led_req { unsigned int led, state; };
struct sig_req { unsigned int mask, signal; };
struct button_req { unsigned int button; int ps, pus, rs, rus; };

static int failed;
static volatile int signals;

static int
gioctl(int fd, unsigned int cmd, void *data)
{
	return syscall_raw(SYS_ioctl, fd, cmd, data) < 0 ? errno : 0;
}

static void
expect(int cond, const char *what)
{
	if (!cond) {
		printf("ugpio: FAILED %s\n", what);
		failed++;
	}
}

static void
on_signal(int sig, void *info, void *ctx)
{
	(void)sig; (void)info; (void)ctx;
	signals++;
}

int
main(void)
{
	take_console();
	int fd = open("/dev/gpio", O_RDWR);
	if (fd < 0) {
		printf("ugpio: FAILED open %d\n", errno);
		ulib_stay();
	}
	/* LED 4 on; LED 4 and 5 share a light: setting one clears the other. */
	struct led_req l = {5, 3};
	int e1 = gioctl(fd, GPIO_SET_LED, &l);
	l.led = 4;
	l.state = 1;
	int e2 = gioctl(fd, GPIO_SET_LED, &l);
	struct led_req g4 = {4, 9}, g5 = {5, 9};
	int e3 = gioctl(fd, GPIO_GET_LED, &g4);
	int e4 = gioctl(fd, GPIO_GET_LED, &g5);
	printf("ugpio: led set %d %d get %d %u %d %u\n", e1, e2, e3, g4.state, e4, g5.state);
	struct led_req bad = {6, 1};
	printf("ugpio: led 6 %d\n", gioctl(fd, GPIO_SET_LED, &bad));
	unsigned char slot = 0;
	printf("ugpio: reset slot 0 %d\n", gioctl(fd, GPIO_SLOT_RESET, &slot));

	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_signal;
	sigaction(SIGUSR1, &sa, 0);
	struct sig_req r = {0x01, SIGUSR1};
	printf("ugpio: register %d\n", gioctl(fd, GPIO_REGISTER, &r));
	struct sig_req badsig = {0x01, 4096};
	printf("ugpio: register bad signal %d\n", gioctl(fd, GPIO_REGISTER, &badsig));
	int ev = sysctl_set_int("debug.gpio_test_event", 121);
	for (int i = 0; i < 100 && signals == 0; i++)
		ulib_nap(10);
	unsigned int bits = 0xffff;
	int e5 = gioctl(fd, GPIO_GET_EVENTS, &bits);
	printf("ugpio: event %d signals %d read %d bits %x\n", ev, signals, e5, bits);
	struct button_req b;
	memset(&b, 0, sizeof(b));
	b.button = 1;
	int e6 = gioctl(fd, GPIO_GET_BUTTON, &b);
	printf("ugpio: button %d pressed %s released %d\n", e6, b.ps || b.pus ? "yes" : "no",
	    b.rs | b.rus);
	expect(signals == 1, "one signal");

	int pid = fork();
	if (pid == 0) {
		syscall_raw(SYS_setuid, 1001);
		int ufd = open("/dev/gpio", O_RDWR);
		printf("ugpio: user open %d\n", ufd < 0 ? errno : 0);
		_exit(0);
	}
	int status;
	waitpid(pid, &status, 0);
	printf("ugpio: done, %d failed\n", failed);
	ulib_stay();
	return 0;
}
