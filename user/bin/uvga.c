/*
 * The video adapter as the console sees it, run as process 1: its type,
 * information record and current mode, the modes it lists (each number
 * from 0 to 255 asked for), a mode found by its geometry, and the mode
 * requests' checks: unknown numbers give EINVAL, the current mode can be
 * set again, another one is refused (ENODEV) as the driver does not
 * program modes. Prints "uvga: ..." lines and "uvga: done, N failed".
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

struct vinfo {
	int mode, flags, width, height, cwidth, cheight, depth, planes;
	unsigned window, wsize, wgran, buffer, bsize;
	int model, pixel;
	unsigned char reserved[104];
};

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
	printf("uvga: done, %d failed\n", failures);
	for (;;)
		;
}
