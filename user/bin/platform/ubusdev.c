/*
 * The board's bus-access and slot-lock devices from user processes, run as
 * process 1: the "smb" device over the emulator's EEPROMs with two
 * processes contending for the bus, the "iic" device without its
 * controller (every transfer ENOENT), and the "ixp" slot locks taken by
 * several processes, a dying holder's locks released. Lines begin
 * "ubusdev: "; "ubusdev: done, N failed" ends the run.
 */
#include "ulib.h"

#define SYS_setuid 23
#define SYS_ioctl 54

#define Z_NOWAIT 0x80047a01
#define Z_ADDR 0x80017a02
#define Z_REG 0x80047a04
#define Z_STATS 0xc0047a05
#define IIC_ID_MEM 0xc0047a07

#define X_RLOCK 0xc0047801
#define X_WLOCK 0xc0047802
#define X_COND_RLOCK 0xc0047803
#define X_RELEASE 0xc0047804
#define X_CLR_RELOAD 0xc0047806
#define X_CLEANUP 0xc0047807
#define X_GET_UNLOCK_REQ 0xc004780a

/* An EEPROM the chassis identification does not use. */
#define EEPROM 0x52
#define ROUNDS 40
#define SPAN 16

static int failed;

static void
expect(int ok, const char *what)
{
	if (!ok) {
		failed++;
		printf("ubusdev: FAILED %s\n", what);
	}
}

static int
sioctl(int fd, unsigned int cmd, void *data)
{
	return syscall_raw(SYS_ioctl, fd, cmd, data) < 0 ? errno : 0;
}

static int
xioctl(int fd, unsigned int cmd, int arg, int *out)
{
	int v = arg;
	int e = sioctl(fd, cmd, &v);
	if (out)
		*out = v;
	return e;
}

static int
child_status(int pid)
{
	int status = -1;
	waitpid(pid, &status, 0);
	return status;
}

/* ROUNDS writes of a pattern of this process's own to SPAN bytes at base,
 * each read back; the number of rounds that did not read back. */
static int
hammer(int fd, int base, unsigned char seed)
{
	int bad = 0;
	for (int r = 0; r < ROUNDS; r++) {
		unsigned char out[SPAN], in[SPAN];
		for (int i = 0; i < SPAN; i++)
			out[i] = (unsigned char)(seed + r * 3 + i);
		lseek(fd, base, 0);
		int w = write(fd, out, SPAN);
		lseek(fd, base, 0);
		int n = read(fd, in, SPAN);
		if (w != SPAN || n != SPAN || memcmp(in, out, SPAN) != 0)
			bad++;
	}
	return bad;
}

static unsigned int
open_handles(int fd)
{
	unsigned int stats[9];
	memset(stats, 0xff, sizeof(stats));
	unsigned int where = (unsigned int)stats;
	return sioctl(fd, Z_STATS, &where) == 0 ? stats[8] : 999;
}

static void
smb_device(void)
{
	int fd = open("/dev/smb", O_RDWR);
	if (fd < 0) {
		printf("ubusdev: FAILED open /dev/smb errno %d\n", errno);
		failed++;
		return;
	}
	unsigned char addr = EEPROM;
	expect(sioctl(fd, Z_ADDR, &addr) == 0, "smb address");
	int pid = fork();
	if (pid == 0) {
		/* The inherited descriptor is no handle of this process. */
		unsigned char b;
		int n = read(fd, &b, 1);
		printf("ubusdev: smb child without a handle: %d errno %d\n", n, n < 0 ? errno : 0);
		int cfd = open("/dev/smb", O_RDWR);
		unsigned char a = EEPROM;
		if (cfd < 0 || sioctl(cfd, Z_ADDR, &a) != 0)
			_exit(99);
		printf("ubusdev: smb handles with the child %u\n", open_handles(cfd));
		_exit(hammer(cfd, 0x80, 0x40));
	}
	int mine = hammer(fd, 0x00, 0x90);
	int theirs = child_status(pid);
	printf("ubusdev: smb contended rounds bad %d %d\n", mine, theirs >> 8);
	/* The child's handle went with it. */
	printf("ubusdev: smb handles after the child %u\n", open_handles(fd));
	/* A read is capped at 256 bytes; a one-shot register holds once. */
	static unsigned char big[300];
	lseek(fd, 0, 0);
	int n = read(fd, big, sizeof(big));
	int reg = 0x85;
	unsigned char one[2];
	expect(sioctl(fd, Z_REG, &reg) == 0, "smb register");
	lseek(fd, 0x01, 0);
	int r1 = read(fd, one, 1);
	lseek(fd, 0x01, 0);
	int r2 = read(fd, one + 1, 1);
	printf("ubusdev: smb read of 300: %d; register then offset: %d %d %s\n", n, r1, r2,
	    one[0] == big[0x85] && one[1] == big[0x01] ? "right" : "wrong");
	close(fd);
}

static void
iic_device(void)
{
	int fd = open("/dev/iic", O_RDWR);
	if (fd < 0) {
		printf("ubusdev: FAILED open /dev/iic errno %d\n", errno);
		failed++;
		return;
	}
	unsigned char addr = 0x50, b[4] = {1, 2, 3, 4};
	expect(sioctl(fd, Z_ADDR, &addr) == 0, "iic address");
	int r = read(fd, b, 4);
	int re = errno;
	int w = write(fd, b, 4);
	int we = errno;
	printf("ubusdev: iic read %d errno %d write %d errno %d\n", r, re, w, we);
	unsigned int stats[9];
	memset(stats, 0xff, sizeof(stats));
	unsigned int where = (unsigned int)stats;
	int e = sioctl(fd, Z_STATS, &where);
	printf("ubusdev: iic stats %d written %u collisions %u open %u\n", e, stats[3], stats[7],
	    stats[8]);
	int arg = 0;
	printf("ubusdev: iic id memory %d bad command %d\n", sioctl(fd, IIC_ID_MEM, &arg),
	    sioctl(fd, 0x80017a09, &arg));
	close(fd);
}

static void
ixp_device(void)
{
	int fd = open("/dev/ixp", O_RDWR);
	if (fd < 0) {
		printf("ubusdev: FAILED open /dev/ixp errno %d\n", errno);
		failed++;
		return;
	}
	int out = -1;
	/* A fresh slot needs reload: no conditional reader gets in. */
	expect(xioctl(fd, X_COND_RLOCK, 1, &out) == 0, "cond lock");
	printf("ubusdev: ixp fresh slot conditional %d\n", out);
	/* A reader waits until the loader has cleared the reload flag. */
	int reader = fork();
	if (reader == 0) {
		int v = -1;
		xioctl(fd, X_RLOCK, 1, &v);
		printf("ubusdev: ixp reader in, already %d\n", v);
		/* Hold it until a writer asks for it. */
		int req = 0;
		for (int i = 0; i < 5000 && req == 0; i++) {
			xioctl(fd, X_GET_UNLOCK_REQ, 1, &req);
			if (req == 0)
				ulib_nap(2);
		}
		printf("ubusdev: ixp reader asked to let go %s\n", req > 0 ? "yes" : "no");
		xioctl(fd, X_RELEASE, 1, 0);
		_exit(0);
	}
	ulib_nap(100);	/* lets a faulty reader in too early, where it shows */
	expect(xioctl(fd, X_WLOCK, 1, &out) == 0 && out == 0, "loader write lock");
	expect(xioctl(fd, X_CLR_RELOAD, 1, 0) == 0, "clear reload");
	printf("ubusdev: ixp loader releasing\n");
	xioctl(fd, X_RELEASE, 1, 0);
	/* A writer behind the reader asks it to let go, then gets the slot. */
	ulib_nap(50);
	expect(xioctl(fd, X_WLOCK, 1, &out) == 0 && out == 0, "second write lock");
	printf("ubusdev: ixp writer in after the reader\n");
	xioctl(fd, X_RELEASE, 1, 0);
	xioctl(fd, X_GET_UNLOCK_REQ, 1, &out);
	printf("ubusdev: ixp unlock requests when free %d, reader status %d\n", out,
	    child_status(reader));
	/* A holder that exits without releasing leaves the slot free. */
	int holder = fork();
	if (holder == 0) {
		int v = -1;
		xioctl(fd, X_WLOCK, 2, &v);
		printf("ubusdev: ixp holder has slot 2, already %d\n", v);
		_exit(0);
	}
	child_status(holder);
	expect(xioctl(fd, X_WLOCK, 2, &out) == 0, "lock after holder");
	printf("ubusdev: ixp slot 2 after its holder died: already %d\n", out);
	xioctl(fd, X_RELEASE, 2, 0);
	/* The clean-up registration, twice. */
	expect(xioctl(fd, X_CLEANUP, 0, 0) == 0, "register");
	expect(xioctl(fd, X_CLEANUP, 0, 0) == 0, "register again");
	printf("ubusdev: ixp bad command %d\n", xioctl(fd, 0xc0047820, 0, 0));
	close(fd);
	/* Only the super-user opens it. */
	int user = fork();
	if (user == 0) {
		syscall_raw(SYS_setuid, 1);
		int ufd = open("/dev/ixp", O_RDWR);
		printf("ubusdev: ixp user open %d\n", ufd < 0 ? errno : 0);
		_exit(0);
	}
	child_status(user);
}

int
main(void)
{
	take_console();
	printf("ubusdev: start\n");
	smb_device();
	iic_device();
	ixp_device();
	printf("ubusdev: done, %d failed\n", failed);
	ulib_stay();
}
