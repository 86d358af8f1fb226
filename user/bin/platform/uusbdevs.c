/*
 * The USB tree of a bus from a user program, through the bus's control
 * device: from the root hub (address 1) down each hub's ports, one line
 * per device with its address, depth, numbers, texts, power and the
 * drivers attached; then the checks of the device: its node (root and
 * operator, mode 0660), a control request through a read-only descriptor
 * (a read passes, one that changes the device is refused), and the
 * refusal of addresses out of range or unused; then the event queue of the
 * control device "/usb" (one reader at a time, whole records only), whose
 * events are counted by type and printed as "uusbdevs: events ...".
 * Arguments: the bus's node,
 * then device counts: for each the program waits until the bus holds that
 * many devices, lists the tree and prints "uusbdevs: ready N seen M" (the
 * system test plugs and pulls devices between them). Ends with
 * "uusbdevs: N devices, F failed"; the exit status is F.
 */
#include "ulib.h"

#define EPERM 1
#define EBUSY 16
#define EAGAIN 35
#define O_NONBLOCK 0x4
#define ENXIO 6
#define EINVAL 22
#define SYS_ioctl 54
#define SYS_nanosleep 240

#define USB_REQUEST 0xc0185501u
#define USB_DEVICEINFO 0xc1745504u
#define USB_DEVICESTATS 0x40105505u
#define USB_MAX_DEVICES 128

struct usb_device_info {
	unsigned char udi_bus, udi_addr, pad0[2];
	unsigned int udi_cookie;
	char udi_product[128];
	char udi_vendor[128];
	char udi_release[8];
	unsigned short udi_productNo, udi_vendorNo, udi_releaseNo;
	unsigned char udi_class, udi_subclass, udi_protocol, udi_config, udi_speed, pad1;
	int udi_power;
	int udi_nports;
	char udi_devnames[4][16];
	unsigned char udi_ports[16];
};
_Static_assert(sizeof(struct usb_device_info) == 372, "device-information record");

struct usb_ctl_request {
	int ucr_addr;
	unsigned char bmRequestType, bRequest, wValue[2], wIndex[2], wLength[2];
	void *ucr_data;
	int ucr_flags;
	int ucr_actlen;
};
_Static_assert(sizeof(struct usb_ctl_request) == 24, "control request record");

static int failed;
static int ndevices;

static int
uioctl(int fd, unsigned int cmd, void *data)
{
	return syscall_raw(SYS_ioctl, fd, cmd, data) < 0 ? errno : 0;
}

static void
check(int ok, const char *what)
{
	printf("uusbdevs: %s %s\n", what, ok ? "ok" : "FAILED");
	if (!ok)
		failed++;
}

static int
info(int fd, int addr, struct usb_device_info *di)
{
	memset(di, 0, sizeof(*di));
	di->udi_addr = (unsigned char)addr;
	return uioctl(fd, USB_DEVICEINFO, di);
}

static void
list(int fd, int addr, int depth, int port)
{
	struct usb_device_info di;
	if (info(fd, addr, &di) != 0) {
		printf("uusbdevs: addr %d gone\n", addr);
		return;
	}
	ndevices++;
	/* The drivers first, so that the line goes out in one write and no
	 * kernel message lands inside it. */
	char drivers[4 * (sizeof di.udi_devnames[0] + 1) + 6];
	size_t at = 0;
	for (int i = 0; i < 4; i++)
		if (di.udi_devnames[i][0] != '\0') {
			drivers[at++] = ' ';
			for (size_t j = 0; j < sizeof di.udi_devnames[i] && di.udi_devnames[i][j] != '\0';
			     j++)
				drivers[at++] = di.udi_devnames[i][j];
		}
	if (at == 0)
		for (const char *n = " none"; *n != '\0'; n++)
			drivers[at++] = *n;
	drivers[at] = '\0';
	printf("uusbdevs: depth %d port %d addr %d class %u vendor 0x%x product 0x%x"
	    " speed %u power %d config %u ports %d \"%s\" \"%s\" drivers%s\n",
	    depth, port, addr, di.udi_class, di.udi_vendorNo, di.udi_productNo, di.udi_speed,
	    di.udi_power, di.udi_config, di.udi_nports, di.udi_vendor, di.udi_product, drivers);
	for (int p = 0; p < di.udi_nports && p < 16; p++) {
		unsigned char a = di.udi_ports[p];
		if (a >= 1 && a < USB_MAX_DEVICES)
			list(fd, a, depth + 1, p + 1);
	}
}

static int
count_devices(int fd)
{
	int n = 0;
	struct usb_device_info di;
	for (int a = 1; a < USB_MAX_DEVICES; a++)
		if (info(fd, a, &di) == 0)
			n++;
	return n;
}

static void
request_checks(int fd, const char *node)
{
	unsigned char desc[18];
	struct usb_ctl_request r;
	memset(&r, 0, sizeof(r));
	r.ucr_addr = 1;
	r.bmRequestType = 0x80;		/* GET_DESCRIPTOR(device) */
	r.bRequest = 6;
	r.wValue[1] = 1;
	r.wLength[0] = sizeof(desc);
	r.ucr_data = desc;
	check(uioctl(fd, USB_REQUEST, &r) == EPERM, "read request needs write access");
	int wfd = open(node, O_RDWR);
	memset(desc, 0, sizeof(desc));
	int error = wfd >= 0 ? uioctl(wfd, USB_REQUEST, &r) : errno;
	check(error == 0 && r.ucr_actlen == 18 && desc[1] == 1, "read request on read-write node");
	if (wfd >= 0)
		close(wfd);
	memset(&r, 0, sizeof(r));
	r.ucr_addr = 1;
	r.bmRequestType = 0x00;		/* SET_CONFIGURATION(1) */
	r.bRequest = 9;
	r.wValue[0] = 1;
	check(uioctl(fd, USB_REQUEST, &r) == EPERM, "set configuration needs write access");
	r.bmRequestType = 0x23;		/* SET_FEATURE(PORT_POWER) on port 1 */
	r.bRequest = 3;
	r.wValue[0] = 8;
	r.wIndex[0] = 1;
	check(uioctl(fd, USB_REQUEST, &r) == EPERM, "port power needs write access");
	r.ucr_addr = 200;
	r.bmRequestType = 0x80;
	check(uioctl(fd, USB_REQUEST, &r) == EINVAL, "request to address 200 refused");
	struct usb_device_info di;
	check(info(fd, 0, &di) == EINVAL, "address 0 refused");
	check(info(fd, 127, &di) == ENXIO, "unused address 127 absent");
	unsigned int stats[4];
	check(uioctl(fd, USB_DEVICESTATS, stats) == 0 && stats[0] > 0, "control transfers counted");
}

/* Drains the control device's queue and prints the events by type. */
static void
event_checks(void)
{
	int fd = open("/usb", O_RDONLY | O_NONBLOCK);
	check(fd >= 0, "control device opened");
	if (fd < 0)
		return;
	check(open("/usb", O_RDONLY) < 0 && errno == EBUSY, "second open of the control device refused");
	static char ev[385];
	check(read(fd, ev, 383) < 0 && errno == EINVAL, "read of 383 bytes refused");
	check(read(fd, ev, 385) < 0 && errno == EINVAL, "read of 385 bytes refused");
	int count[7] = {0};
	int r;
	while ((r = read(fd, ev, 384)) == 384) {
		int type;
		memcpy(&type, ev, sizeof(type));
		if (type >= 1 && type <= 6)
			count[type]++;
	}
	check(r < 0 && errno == EAGAIN, "queue drained");
	printf("uusbdevs: events ctrlr-attach %d dev-attach %d dev-detach %d drv-attach %d"
	    " drv-detach %d\n", count[1], count[3], count[4], count[5], count[6]);
	close(fd);
}

int
main(int argc, char **argv)
{
	if (argc < 2) {
		printf("usage: uusbdevs node [wait N]\n");
		return 2;
	}
	struct stat sb;
	check(stat(argv[1], &sb) == 0 && (sb.st_mode & 0777) == 0660 && sb.st_uid == 0 &&
	    sb.st_gid == 5, "node root:operator 0660");
	int fd = open(argv[1], O_RDONLY);
	if (fd < 0) {
		printf("uusbdevs: open %s failed %d\n", argv[1], errno);
		return 1;
	}
	/* Each further argument: a device count to wait for (up to a minute),
	 * then the tree and a ready line the test acts on. */
	for (int k = 2; k < argc; k++) {
		int want = 0, n = 0;
		for (const char *s = argv[k]; *s >= '0' && *s <= '9'; s++)
			want = want * 10 + (*s - '0');
		for (int i = 0; i < 600 && (n = count_devices(fd)) != want; i++) {
			static const int tenth[2] = {0, 100000000};
			(void)syscall_raw(SYS_nanosleep, tenth, (void *)0);
		}
		ndevices = 0;
		list(fd, 1, 0, 0);
		printf("uusbdevs: ready %d seen %d\n", want, n);
	}
	ndevices = 0;
	list(fd, 1, 0, 0);
	request_checks(fd, argv[1]);
	event_checks();
	printf("uusbdevs: %d devices, %d failed\n", ndevices, failed);
	close(fd);
	return failed;
}
