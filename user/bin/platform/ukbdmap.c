/*
 * Who may change the console keyboard's keymap, run as process 1. A child
 * that opens ttyv2 as root and then gives up root tries the keymap
 * requests: binding the reboot action to a key needs privilege while
 * hw.kbd.keymap_restrict_change is 1 (its default) and not once root has
 * set it to 0; changing a letter never does; key and function-key
 * numbers out of range give EINVAL before anything is copied. Prints one
 * line per check and "ukbdmap: done, N failed".
 */
#include "ulib.h"
#include "ucheck.h"

#define SYS_setuid 23
#define EPERM 1
#define EINVAL 22

#define KMIO_GET_KEY 0xc00c6b0aU
#define KMIO_SET_KEY 0x800c6b0bU
#define KMIO_GET_FKEY 0xc0146b00U
#define KMIO_SET_FKEY 0xc0146b01U
#define RBT 133
#define KEY_A 30
#define NOBODY 65534

struct keyarg {
	unsigned short keynum;
	unsigned char map[8];
	unsigned char spcl;
	unsigned char flgs;
};

struct fkeyarg {
	unsigned short keynum;
	char keydef[16];
	char flen;
	char pad;
};


/* Runs the checks of a child that gave up root; 1 when reboot binds. */
static void
as_nobody(int fd, const struct keyarg *orig, int restricted)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (syscall_raw(SYS_setuid, NOBODY) < 0)
			_exit(1);
		struct keyarg k = *orig;
		k.map[6] = RBT;
		k.spcl |= 0x02;
		int r = kioctl(fd, KMIO_SET_KEY, &k);
		if (restricted)
			check("nobody binding reboot gives EPERM", r == EPERM);
		else
			check("nobody binding reboot unrestricted", r == 0);
		struct keyarg l = *orig;
		l.map[0] = 'b';
		check("nobody changing a letter", kioctl(fd, KMIO_SET_KEY, &l) == 0);
		struct keyarg big = *orig;
		big.keynum = 256;
		check("key 256 gives EINVAL", kioctl(fd, KMIO_SET_KEY, &big) == EINVAL);
		struct fkeyarg f;
		memset(&f, 0, sizeof f);
		f.keynum = 96;
		check("function key 96 gives EINVAL", kioctl(fd, KMIO_GET_FKEY, &f) == EINVAL);
		_exit(failures);
	}
	int status = 0;
	(void)waitpid(pid, &status, 0);
	if (status != 0)
		failures++;
}

int
main(void)
{
	take_console();
	check_name = "ukbdmap";
	int fd = open("/dev/ttyv2", O_RDWR);
	check("open ttyv2", fd >= 0);
	int level = -1;
	size_t len = sizeof level;
	check("keymap_restrict_change defaults to 1",
	    sysctlbyname("hw.kbd.keymap_restrict_change", &level, &len, 0, 0) == 0 && level == 1);
	struct keyarg orig;
	memset(&orig, 0, sizeof orig);
	orig.keynum = KEY_A;
	check("read key a", kioctl(fd, KMIO_GET_KEY, &orig) == 0 && orig.map[0] == 'a');
	as_nobody(fd, &orig, 1);
	check("root binding reboot", ({
		struct keyarg k = orig;
		k.map[6] = RBT;
		k.spcl |= 0x02;
		kioctl(fd, KMIO_SET_KEY, &k) == 0;
	}));
	check("restore key a", kioctl(fd, KMIO_SET_KEY, &orig) == 0);
	level = 0;
	check("root sets the level to 0",
	    sysctlbyname("hw.kbd.keymap_restrict_change", 0, 0, &level, sizeof level) == 0);
	as_nobody(fd, &orig, 0);
	(void)kioctl(fd, KMIO_SET_KEY, &orig);
	printf("ukbdmap: done, %d failed\n", failures);
	for (;;) {
		char c;
		if (read(0, &c, 1) <= 0)
			break;
	}
	for (;;)
		;
}
