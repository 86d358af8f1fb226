/*
 * User CCBs, as a disk administration tool sends them, run from uumass
 * once the stick is da0: through "xpt0" a device-table match lists the
 * buses, devices and peripherals (a zero-length result buffer refused),
 * and the pass-through device of da0 is found; through it TEST UNIT
 * READY, INQUIRY and READ CAPACITY run as SCSI I/O CCBs; a transport-only
 * request, a kernel-pointer flag and a transfer past the mapping limit are
 * refused. The CCB is the kernel's 608-byte record, addressed here by its
 * offsets. Lines begin "ucampass: ".
 */
#include "ulib.h"

#define SYS_ioctl 54
#define CAMIOCOMMAND 0xc2601502UL
#define CAMGETPASSTHRU 0xc2601503UL
#define CCB_SIZE 608

/* Header and bodies, by offset. */
#define H_PRIORITY 0
#define H_FUNC 44
#define H_STATUS 48
#define H_PATH_ID 56
#define H_TARGET 60
#define H_LUN 64
#define H_FLAGS 68
#define H_TIMEOUT 88
#define IO_DATA 104
#define IO_LEN 108
#define IO_SENSE_LEN 144
#define IO_CDB_LEN 145
#define IO_SCSI_STATUS 148
#define IO_RESID 152
#define IO_CDB 156
#define DL_NAME 96
#define DL_UNIT 112
#define DM_STATUS 96
#define DM_NPAT 100
#define DM_PATLEN 104
#define DM_PATS 108
#define DM_NMATCH 112
#define DM_MATCHLEN 116
#define DM_MATCHES 120
#define MATCH_SIZE 276

#define XPT_SCSI_IO 0x901
#define XPT_DEV_MATCH 0x409
#define XPT_SCAN_BUS 0x708
#define CAM_DIR_IN 0x40
#define CAM_DIR_NONE 0xc0
#define CAM_CDB_POINTER 0x1
#define WILD 0xffffffffu

static unsigned char ccbbuf[CCB_SIZE] __attribute__((aligned(8)));
static unsigned char big[70000] __attribute__((aligned(4096)));
static unsigned char results[8 * MATCH_SIZE];
static int failures;

static void
put32(int off, unsigned int v)
{
	memcpy(ccbbuf + off, &v, 4);
}

static unsigned int
get32(int off)
{
	unsigned int v;
	memcpy(&v, ccbbuf + off, 4);
	return v;
}

static void
check(const char *what, int ok)
{
	if (!ok)
		failures++;
	printf("ucampass: %s %s\n", what, ok ? "ok" : "FAILED");
}

static int
ioctl_(int fd, unsigned long cmd, void *data)
{
	return syscall_raw(SYS_ioctl, fd, cmd, data) < 0 ? errno : 0;
}

static void
header(unsigned int func, unsigned int path, unsigned int target, unsigned int lun)
{
	memset(ccbbuf, 0, sizeof(ccbbuf));
	put32(H_PRIORITY, 1);
	put32(H_FUNC, func);
	put32(H_PATH_ID, path);
	put32(H_TARGET, target);
	put32(H_LUN, lun);
}

/* A SCSI command through the pass-through device; the ioctl's error. */
static int
scsi(int fd, const unsigned char *cdb, int cdblen, void *data, unsigned int len)
{
	header(XPT_SCSI_IO, 0, 0, 0);
	put32(H_FLAGS, len ? CAM_DIR_IN : CAM_DIR_NONE);
	put32(H_TIMEOUT, 10000);
	memcpy(ccbbuf + IO_DATA, &data, 4);
	put32(IO_LEN, len);
	ccbbuf[IO_SENSE_LEN] = 32;
	ccbbuf[IO_CDB_LEN] = (unsigned char)cdblen;
	memcpy(ccbbuf + IO_CDB, cdb, (size_t)cdblen);
	return ioctl_(fd, CAMIOCOMMAND, ccbbuf);
}

int
ucampass(void)
{
	int xfd = open("/dev/xpt0", O_RDONLY);
	check("xpt0 read-only open refused", xfd < 0 && errno == 1);
	xfd = open("/dev/xpt0", O_RDWR);
	check("xpt0 open", xfd >= 0);
	if (xfd < 0)
		return 1;

	/* The match with no room for a result. */
	header(XPT_DEV_MATCH, WILD, WILD, WILD);
	put32(DM_MATCHLEN, 0);
	int error = ioctl_(xfd, CAMIOCOMMAND, ccbbuf);
	check("match with an empty buffer refused", error == 22);

	/* Everything, a few results a call. */
	int buses = 0, devices = 0, periphs = 0, calls = 0;
	memset(ccbbuf, 0, sizeof(ccbbuf));
	header(XPT_DEV_MATCH, WILD, WILD, WILD);
	do {
		put32(DM_MATCHLEN, 2 * MATCH_SIZE);
		void *p = results;
		memcpy(ccbbuf + DM_MATCHES, &p, 4);
		error = ioctl_(xfd, CAMIOCOMMAND, ccbbuf);
		if (error != 0 || get32(H_STATUS) != 1)
			break;
		for (unsigned int i = 0; i < get32(DM_NMATCH); i++) {
			unsigned char *r = results + i * MATCH_SIZE;
			unsigned int type;
			memcpy(&type, r, 4);
			if (type == 2)
				buses++;
			else if (type == 1) {
				unsigned int lun;
				memcpy(&lun, r + 12, 4);
				printf("ucampass: device lun %u type %u\n", lun, r[16] & 0x1fu);
				devices++;
			} else {
				unsigned int unit;
				memcpy(&unit, r + 20, 4);
				char name[17];
				memcpy(name, r + 4, 16);
				name[16] = 0;
				printf("ucampass: peripheral %s%u\n", name, unit);
				periphs++;
			}
		}
	} while (get32(DM_STATUS) == 1 && ++calls < 20);
	printf("ucampass: match %d buses %d devices %d peripherals status %u calls %d\n", buses,
	    devices, periphs, get32(DM_STATUS), calls + 1);

	/* The pass-through device of da0. */
	memset(ccbbuf, 0, sizeof(ccbbuf));
	memcpy(ccbbuf + DL_NAME, "da", 3);
	put32(DL_UNIT, 0);
	error = ioctl_(xfd, CAMGETPASSTHRU, ccbbuf);
	char pass[32] = "/dev/";
	size_t n = strlen((char *)ccbbuf + DL_NAME);
	if (n > 16)
		n = 16;
	memcpy(pass + 5, ccbbuf + DL_NAME, n);
	pass[5 + n] = (char)('0' + get32(DL_UNIT) % 10);
	pass[6 + n] = 0;
	printf("ucampass: passthru of da0 %d %s\n", error, pass);

	/* A transport-only request on the pass-through device. */
	int pfd = open(pass, O_RDWR);
	check("pass open", pfd >= 0);
	if (pfd < 0)
		return 1;
	header(XPT_SCAN_BUS, 0, WILD, WILD);
	check("bus scan through pass refused", ioctl_(pfd, CAMIOCOMMAND, ccbbuf) == 19);

	static const unsigned char tur[6] = {0};
	error = scsi(pfd, tur, 6, 0, 0);
	printf("ucampass: test unit ready %d status 0x%x scsi %u\n", error,
	    get32(H_STATUS) & 0x3f, (unsigned)ccbbuf[IO_SCSI_STATUS]);
	static unsigned char inq[96];
	static const unsigned char inquiry[6] = {0x12, 0, 0, 0, 96, 0};
	error = scsi(pfd, inquiry, 6, inq, 96);
	char vendor[9], product[17];
	memcpy(vendor, inq + 8, 8);
	vendor[8] = 0;
	memcpy(product, inq + 16, 16);
	product[16] = 0;
	printf("ucampass: inquiry %d status 0x%x resid %u vendor %s product %s\n", error,
	    get32(H_STATUS) & 0x3f, get32(IO_RESID), vendor, product);
	static unsigned char cap[8];
	static const unsigned char readcap[10] = {0x25};
	error = scsi(pfd, readcap, 10, cap, 8);
	unsigned int last = (unsigned)cap[0] << 24 | cap[1] << 16 | cap[2] << 8 | cap[3];
	unsigned int bsize = (unsigned)cap[4] << 24 | cap[5] << 16 | cap[6] << 8 | cap[7];
	printf("ucampass: read capacity %d status 0x%x blocks %u size %u\n", error,
	    get32(H_STATUS) & 0x3f, last + 1, bsize);

	/* 64 KiB from a page boundary maps; from 512 bytes into a page not. */
	static const unsigned char read64k[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 128, 0};
	error = scsi(pfd, read64k, 10, big, 65536);
	check("64 KiB read from a page boundary", error == 0 && (get32(H_STATUS) & 0x3f) == 1);
	error = scsi(pfd, read64k, 10, big + 512, 65536);
	check("64 KiB read past the mapping limit refused", error == 7);
	/* A command given by pointer names kernel memory: refused. */
	scsi(pfd, tur, 6, 0, 0);
	header(XPT_SCSI_IO, 0, 0, 0);
	put32(H_FLAGS, CAM_DIR_NONE | CAM_CDB_POINTER);
	check("command pointer refused", ioctl_(pfd, CAMIOCOMMAND, ccbbuf) == 22);
	close(pfd);
	close(xfd);
	printf("ucampass: done, %d failed\n", failures);
	return failures;
}
