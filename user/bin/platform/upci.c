/*
 * The PCI user device from a user program: lists every PCI function with
 * its vendor, device and class, reads configuration registers, and checks
 * the device's refusals (a read-only descriptor may list but not read,
 * bad widths and listing arguments, a missing function). The device path
 * is the first argument. Prints one line per function and per check and
 * exits with the number of failed checks.
 *
 * With a second argument, the gigabit port's diagnostics device of that
 * path: configuration and register reads with their offset checks, the
 * modes excluding each other, and trains of test frames that come back
 * through the port's loopback byte for byte.
 */
#include "ulib.h"

#define EPERM 1
#define ENODEV 19
#define EINVAL 22
#define ENOTTY 25
#define SYS_ioctl 54
#define SYS_nanosleep 240
#define EBUSY 16
#define EOPNOTSUPP 45

struct pci_bsf { unsigned char bus, slot, func; };
struct pci_conf_entry {
	struct pci_bsf pc_sel;
	unsigned char pc_hdr;
	unsigned short pc_subvendor, pc_subdevice;
	unsigned short pc_vendor, pc_device;
	unsigned char pc_class, pc_subclass, pc_progif, pc_revid;
	char pd_name[17];
	unsigned int pd_unit __attribute__((aligned(4)));
};
struct pci_match_conf {
	struct pci_bsf pc_sel;
	char pd_name[17];
	unsigned int pd_unit __attribute__((aligned(4)));
	unsigned short pc_vendor, pc_device;
	unsigned char pc_class, pad[3];
	unsigned int flags;
};
struct pci_getconf_req {
	unsigned int pat_buf_len, num_patterns;
	struct pci_match_conf *patterns;
	unsigned int match_buf_len, num_matches;
	struct pci_conf_entry *matches;
	unsigned int offset, generation, status;
};
struct pci_cfg_io {
	struct pci_bsf pi_sel;
	int pi_reg;
	int pi_width;
	unsigned int pi_data;
};
_Static_assert(sizeof(struct pci_conf_entry) == 40, "entry");
_Static_assert(sizeof(struct pci_match_conf) == 36, "pattern");
_Static_assert(sizeof(struct pci_getconf_req) == 36, "request");
_Static_assert(sizeof(struct pci_cfg_io) == 16, "config io");

#define IOWR(n, size) (0xc0000000u | ((unsigned)(size) << 16) | ('p' << 8) | (n))
#define PCI_IOC_GETCONF IOWR(1, sizeof(struct pci_getconf_req))
#define PCI_IOC_READ IOWR(2, sizeof(struct pci_cfg_io))
#define PCI_IOC_WRITE IOWR(3, sizeof(struct pci_cfg_io))

#define EXPECT_NAME "upci"
#include "uexpect.h"

static int
pioctl(int fd, unsigned int cmd, void *data)
{
	return syscall_raw(SYS_ioctl, fd, cmd, data) < 0 ? errno : 0;
}

static struct pci_conf_entry list[64];

/* The port's diagnostics commands: group 'z'. */
#define ZIO(dir, size, n) ((dir) | ((unsigned)(size) << 16) | ('z' << 8) | (n))
#define ZIN 0x80000000u
#define ZINOUT 0xc0000000u
#define ZVOID 0x20000000u
struct diag_rw { unsigned int offset, value; };
struct diag_send { unsigned int tx, rx, len; };

static void
nap(long ms)
{
	struct { long sec, nsec; } ts = {ms / 1000, (ms % 1000) * 1000000};
	syscall_raw(SYS_nanosleep, &ts, 0);
}

static unsigned char tx_buf[3001], rx_buf[3001 + 16];

static void
em_diag_checks(const char *path)
{
	int fd = open(path, O_RDWR);
	check("diagnostics device open", fd >= 0);
	if (fd < 0)
		return;
	struct diag_rw rw = {0, 0};
	check("diagnostics configuration read",
	    pioctl(fd, ZIO(ZINOUT, 8, 1), &rw) == 0 && rw.value == 0x100e8086u);
	rw.offset = 2;
	check("unaligned configuration offset refused", pioctl(fd, ZIO(ZINOUT, 8, 1), &rw) == EINVAL);
	rw.offset = 0x1fffc;
	check("last register accepted", pioctl(fd, ZIO(ZINOUT, 8, 3), &rw) == 0);
	rw.offset = 0x20000;
	check("register past the window refused", pioctl(fd, ZIO(ZINOUT, 8, 3), &rw) == EINVAL);
	rw.offset = 0x30000;
	check("device window hole refused", pioctl(fd, ZIO(ZINOUT, 8, 5), &rw) == EINVAL);
	check("unknown diagnostics command", pioctl(fd, ZIO(ZVOID, 0, 15), 0) == EOPNOTSUPP);
	/* The driver sends only once it has seen the link. */
	for (int i = 0; i < 20; i++) {
		rw.offset = 8;
		if (pioctl(fd, ZIO(ZINOUT, 8, 3), &rw) == 0 && (rw.value & 2))
			break;
		nap(250);
	}
	nap(1500);
	int on = 1, off = 0;
	check("loopback on", pioctl(fd, ZIO(ZIN, 4, 7), &on) == 0);
	check("promiscuous refused during loopback", pioctl(fd, ZIO(ZIN, 4, 10), &on) == EBUSY);
	check("reset refused during loopback", pioctl(fd, ZIO(ZVOID, 0, 9), 0) == EBUSY);
	for (unsigned i = 0; i < sizeof(tx_buf); i++)
		tx_buf[i] = (unsigned char)(i * 7 + i / 251);
	memset(rx_buf, 0xee, sizeof(rx_buf));
	struct diag_send rq = {(unsigned)tx_buf, (unsigned)rx_buf, 45};
	check("short send refused", pioctl(fd, ZIO(ZIN, 12, 8), &rq) == EINVAL);
	rq.len = sizeof(tx_buf);
	int error = pioctl(fd, ZIO(ZIN, 12, 8), &rq);
	printf("upci: loopback send error %d\n", error);
	check("three frames come back in order",
	    error == 0 && memcmp(rx_buf, tx_buf, sizeof(tx_buf)) == 0 &&
	    rx_buf[sizeof(tx_buf)] == 0xee);
	rq.len = 46;
	memset(rx_buf, 0xee, sizeof(rx_buf));
	error = pioctl(fd, ZIO(ZIN, 12, 8), &rq);
	check("one short frame comes back",
	    error == 0 && memcmp(rx_buf, tx_buf, 46) == 0 && rx_buf[46] == 0xee);
	check("loopback off", pioctl(fd, ZIO(ZIN, 4, 7), &off) == 0);
	check("send outside the mode refused", pioctl(fd, ZIO(ZIN, 12, 8), &rq) == EINVAL);
	check("hold all ports", pioctl(fd, ZIO(ZVOID, 0, 13), 0) == 0);
	check("release all ports", pioctl(fd, ZIO(ZVOID, 0, 14), 0) == 0);
	close(fd);
}

int
main(int argc, char **argv)
{
	const char *path = argc > 1 ? argv[1] : "/dev/pci";
	int fd = open(path, O_RDWR);
	check("open read-write", fd >= 0);
	if (fd < 0)
		return 1;
	struct pci_getconf_req rq;
	memset(&rq, 0, sizeof(rq));
	rq.match_buf_len = sizeof(list);
	rq.matches = list;
	int error = pioctl(fd, PCI_IOC_GETCONF, &rq);
	check("list", error == 0 && rq.status == 0 && rq.num_matches > 0);
	unsigned int n = rq.num_matches, total = rq.offset;
	for (unsigned int i = 0; i < n; i++) {
		struct pci_conf_entry *e = &list[i];
		printf("upci: %s%u@pci%u:%u:%u vendor 0x%x device 0x%x class 0x%x\n",
		    e->pd_name[0] ? e->pd_name : "none", e->pd_name[0] ? e->pd_unit : 0,
		    e->pc_sel.bus, e->pc_sel.slot, e->pc_sel.func, e->pc_vendor, e->pc_device,
		    (unsigned)e->pc_class << 16 | (unsigned)e->pc_subclass << 8 | e->pc_progif);
	}
	/* Register 0 of each function holds its vendor and device. */
	int same = n > 0;
	for (unsigned int i = 0; i < n; i++) {
		struct pci_cfg_io io = {list[i].pc_sel, 0, 4, 0};
		if (pioctl(fd, PCI_IOC_READ, &io) != 0 ||
		    io.pi_data != (list[i].pc_vendor | (unsigned)list[i].pc_device << 16))
			same = 0;
	}
	check("register 0 matches the listing", same);
	struct pci_cfg_io io = {list[0].pc_sel, 0, 2, 0};
	check("16-bit read", pioctl(fd, PCI_IOC_READ, &io) == 0 && io.pi_data == list[0].pc_vendor);
	io.pi_width = 3;
	check("width 3 refused", pioctl(fd, PCI_IOC_READ, &io) == EINVAL);
	io.pi_width = 4;
	io.pi_reg = 256;
	check("register past the space refused", pioctl(fd, PCI_IOC_READ, &io) == EINVAL);
	struct pci_cfg_io none = {{0, 31, 7}, 0, 4, 0};
	check("missing function reads all ones",
	    pioctl(fd, PCI_IOC_READ, &none) == 0 && none.pi_data == 0xffffffffu);
	check("missing function write refused", pioctl(fd, PCI_IOC_WRITE, &none) == ENODEV);
	/* A pattern per function is more than the device takes. */
	static struct pci_match_conf pats[64];
	memset(&rq, 0, sizeof(rq));
	rq.match_buf_len = sizeof(list);
	rq.matches = list;
	rq.patterns = pats;
	rq.num_patterns = total;
	rq.pat_buf_len = total * sizeof(struct pci_match_conf);
	check("as many patterns as functions refused", pioctl(fd, PCI_IOC_GETCONF, &rq) == EINVAL);
	rq.num_patterns = total - 1;
	check("pattern buffer of another size refused", pioctl(fd, PCI_IOC_GETCONF, &rq) == EINVAL);
	/* Patterns by vendor: flag 0x20 matches the vendor field. */
	pats[0].pc_vendor = 0x8086;
	pats[0].flags = 0x20;
	memset(&rq, 0, sizeof(rq));
	rq.match_buf_len = sizeof(list);
	rq.matches = list;
	rq.patterns = pats;
	rq.num_patterns = 1;
	rq.pat_buf_len = sizeof(struct pci_match_conf);
	error = pioctl(fd, PCI_IOC_GETCONF, &rq);
	int all = error == 0 && rq.num_matches > 0;
	for (unsigned int i = 0; i < rq.num_matches; i++)
		all = all && list[i].pc_vendor == 0x8086;
	check("vendor pattern", all);
	printf("upci: vendor 0x8086 functions %u\n", rq.num_matches);
	check("unknown request", pioctl(fd, IOWR(9, 4), &io) == ENOTTY);
	close(fd);

	fd = open(path, O_RDONLY);
	check("open read-only", fd >= 0);
	memset(&rq, 0, sizeof(rq));
	rq.match_buf_len = sizeof(list);
	rq.matches = list;
	check("read-only lists", pioctl(fd, PCI_IOC_GETCONF, &rq) == 0 && rq.num_matches == n);
	io.pi_reg = 0;
	check("read-only may not read", pioctl(fd, PCI_IOC_READ, &io) == EPERM);
	close(fd);

	/* The emulator's host bridge is none of the memory controllers the
	   kernel sets up, so no multi-bit error was counted; the count is
	   read-only. */
	int mbe = -1;
	size_t len = sizeof(mbe);
	check("memory error count", sysctlbyname("hw.re.eccmbecount", &mbe, &len, 0, 0) == 0 &&
	    mbe == 0 && len == sizeof(mbe));
	int one = 1;
	check("memory error count read-only",
	    sysctlbyname("hw.re.eccmbecount", 0, 0, &one, sizeof(one)) != 0);
	if (argc > 2)
		em_diag_checks(argv[2]);
	printf("upci: %d failed\n", failures);
	return failures;
}
