/*
 * Bundle statistics of link-services PICs from user mode, through the
 * routing socket: the redundant device rlsq0 with the lsq devices
 * lsq-0/0/0 and lsq-0/1/0 as its children, bundle unit 1 on each, the
 * lsq units joined to rlsq0.1. Each device and bundle is read: a device
 * answers its global error counters and counter blocks, current and
 * cleared (TLVs 65, 6, 66, 7), a bundle its bundle image and error block,
 * current and cleared (TLVs 61 to 64, of 3968 and 660 bytes), and its
 * encapsulation record (TLV 31). A clear, then a read: the cleared image
 * equals the current one. An MFR bundle device answers its counters and
 * the sum of its units' images (TLVs 61 to 64), its unit a bundle's
 * figures. A multilink dialer bundle answers its seconds to disconnect
 * (TLV 140), and a bundle of an lsq PIC that reports queue statistics its
 * queue records (TLVs 179, 107, 108). Everything is deleted again. Each step prints
 * one line; then "ulsstat: N failed".
 *
 * With the argument "engine" a PIC answers the statistics questions with
 * counters that move from one question to the next: each bundle read
 * prints its figures, current and cleared, as
 *   ulsstat: NAME.1 read K cur|clr FIELD=0xVALUE ...
 * and the test beside the PIC checks them; the cleared image then no
 * longer equals the current one, which is not expected.
 */
#include "rtsock_client.h"
#include "rtsc_ifaddr.h"
#include "rtsc_ifdev.h"
#include "ubytes.h"
#include "rtsc_ifsend.h"
#include "rtsc_port.h"
#include "ulib.h"

#define OP_GET 4
#define OP_CLEAR 6

static unsigned char buf[2048];
static unsigned char rbuf[32768];
static unsigned short linkflags;
static unsigned int seq = 1;
static int s;
static int engine;
#define EXPECT_NAME "ulsstat"
#define EXPECT_EVERY
#include "uexpect.h"

static int
device(int op, const char *name, unsigned short type, unsigned char enc)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 4474, enc, type, 566);
	memcpy(media + RTSC_MEDIA_LINKFLAGS, &linkflags, 2);
	return rtsc_ifd_send_media(s, op, seq++, name, op == 1 ? media : 0, 0);
}

static int
health(const char *dev, unsigned int status)
{
	return rtsc_pic_health(s, seq++, dev, status);
}

static int
unit(const char *dev, int op)
{
	return rtsc_ifl_send_plain(s, op, seq++, dev, 1);
}

static int
child(const char *dev, int op, int primary)
{
	return rtsc_rlsq_child(s, op, seq++, dev, 1, 244, "rlsq0.1", 7, primary);
}

/* A statistics request (type 15 device, 16 unit 1 of NAME) with OP: the
 * error; on a get, *a and *alen the reply's block A (the TLVs). */
static int
stats(int type, int op, const char *name, const unsigned char **a, int *alen)
{
	int fixlen = type == 15 ? 52 : 64;
	unsigned int q = seq++;
	int len = rtsc_named_request(buf, sizeof buf, type == 15 ? 89 : 90, (unsigned char)type,
	    (unsigned char)op, q, fixlen, type == 15 ? 31 : 41, name);
	if (len > 0 && type == 16) {
		unsigned int u = 1;
		memcpy(buf + 28, &u, 4);
		/* A clear names the counters it starts with: the kernel's. */
		if (op == OP_CLEAR)
			buf[38] = 1;
	}
	*a = 0;
	*alen = 0;
	int e = rtsc_request(s, buf, len);
	if (e != 0)
		return e;
	/* A clear that worked has no answer. */
	if (op != OP_GET)
		return 0;
	int n;
	do {
		n = read(s, rbuf, sizeof rbuf);
		if (n < fixlen)
			return errno ? errno : -1;
	} while (get32(rbuf + 12) != q || rbuf[5] != type);
	/* The blocks: counters and baseline (140 each, when there), then for
	 * a device the 48- and 24-byte pairs, then block A. */
	int at = fixlen + ((rbuf[type == 15 ? 31 : 41] + 3) & ~3);
	const unsigned char *l = rbuf + (type == 15 ? 32 : 42);
	at += l[0] + l[1];
	if (type == 15)
		at += rbuf[34] + rbuf[35] + rbuf[36] + rbuf[37];
	int la = (int)get16(rbuf + (type == 15 ? 38 : 44));
	if (at + la > n)
		return -1;
	*a = rbuf + at;
	*alen = la;
	return 0;
}

/* The TLV of TYPE in the block: its value and length (with its head) in
 * *len; null when it is not there. */
static const unsigned char *
find_tlv(const unsigned char *p, int n, unsigned int type, int *len)
{
	int at = 0;
	while (at + 4 <= n) {
		unsigned int t = get16(p + at), l = get16(p + at + 2);
		if (l < 4 || at + (int)l > n)
			return 0;
		if (t == type) {
			*len = (int)l;
			return p + at + 4;
		}
		at += (int)((l + 3) & ~3u);
	}
	return 0;
}

static int
has_tlv(const unsigned char *p, int n, unsigned int type, int want)
{
	int len = 0;
	return find_tlv(p, n, type, &len) != 0 && len == want;
}

static void
read_device(const char *name)
{
	const unsigned char *a;
	int n;
	int e = stats(15, OP_GET, name, &a, &n);
	printf("ulsstat: %s statistics error %d length %d\n", name, e, n);
	expect(e == 0 && has_tlv(a, n, 65, 68) && has_tlv(a, n, 66, 68) && has_tlv(a, n, 6, 340) &&
	    has_tlv(a, n, 7, 340), "device statistics read");
}

/* The figures of a bundle image (TLV 61 or 62) and its error block (63
 * or 64) that the PIC's replies fill, as one line. */
struct figure {
	const char *name;
	int tlv, at, size;
};
static const struct figure figures[] = {
	{"a", 61, 0, 4}, {"ifrags", 61, 8, 8}, {"c1", 61, 16, 8}, {"ofrags", 61, 40, 8},
	{"ipkts", 61, 72, 8}, {"opkts", 61, 104, 8},
	{"l0idx", 61, 136, 4}, {"l0c0", 61, 140, 8}, {"l0c1", 61, 148, 8}, {"l0c4", 61, 172, 8},
	{"l0hello", 61, 136 + 74, 2}, {"l1idx", 61, 136 + 92, 4}, {"l1c0", 61, 136 + 96, 8},
	{"ncls", 61, 1608, 4}, {"cls0w", 61, 1612, 4}, {"cls0c0", 61, 1616, 8},
	{"cls0c1", 61, 1624, 8}, {"cls7c15", 61, 1612 + 7 * 132 + 4 + 15 * 8, 8},
	{"det0", 61, 2668 + 16, 8}, {"det23", 61, 2668 + 16 + 23 * 8, 8},
	{"e0", 63, 0, 4}, {"e1", 63, 4, 4}, {"e10", 63, 40, 4}, {"e13", 63, 52, 4},
	{"e19", 63, 76, 4}, {"r0c3", 63, 80 + 12, 4}, {"r1c17", 63, 80 + 72 + 68, 4},
	{"r2c3", 63, 80 + 144 + 12, 4},
};

static void
print_figures(const char *name, int read, const unsigned char *a, int n)
{
	for (int clr = 0; clr < 2; clr++) {
		char line[1024];
		int at = snprintf(line, sizeof line, "ulsstat: %s.1 read %d %s", name, read,
		    clr ? "clr" : "cur");
		for (unsigned int i = 0; i < sizeof figures / sizeof figures[0]; i++) {
			const struct figure *f = &figures[i];
			int len = 0;
			const unsigned char *v = find_tlv(a, n, (unsigned int)(f->tlv + clr), &len);
			if (v == 0 || f->at + f->size > len - 4 || at >= (int)sizeof line)
				continue;
			unsigned long long x = f->size == 8 ? get64(v + f->at) :
			    f->size == 4 ? get32(v + f->at) : get16(v + f->at);
			at += snprintf(line + at, sizeof line - (size_t)at, " %s=0x%x%08x", f->name,
			    (unsigned int)(x >> 32), (unsigned int)x);
		}
		printf("%s\n", line);
	}
}

/* A bundle's read, clear and read again; MLPPP bundles (encap) carry
 * their encapsulation record. */
static void
read_bundle_of(const char *name, int encap)
{
	const unsigned char *a;
	int n;
	int e = stats(16, OP_GET, name, &a, &n);
	printf("ulsstat: %s.1 statistics error %d length %d\n", name, e, n);
	expect(e == 0 && has_tlv(a, n, 61, 3968) && has_tlv(a, n, 62, 3968) &&
	    has_tlv(a, n, 63, 660) && has_tlv(a, n, 64, 660), "bundle statistics read");
	if (encap)
		expect(e == 0 && has_tlv(a, n, 31, 28), "bundle encapsulation record read");
	if (engine && e == 0)
		print_figures(name, 1, a, n);
	e = stats(16, OP_CLEAR, name, &a, &n);
	printf("ulsstat: %s.1 clear error %d\n", name, e);
	expect(e == 0, "bundle statistics cleared");
	e = stats(16, OP_GET, name, &a, &n);
	int l1 = 0, l2 = 0;
	const unsigned char *cur = e == 0 ? find_tlv(a, n, 61, &l1) : 0;
	const unsigned char *clr = e == 0 ? find_tlv(a, n, 62, &l2) : 0;
	if (engine) {
		if (e == 0)
			print_figures(name, 2, a, n);
		expect(e == 0 && cur != 0 && clr != 0 && l1 == l2, "bundle statistics read again");
		return;
	}
	expect(cur != 0 && clr != 0 && l1 == l2 && memcmp(cur, clr, (size_t)l1 - 4) == 0,
	    "cleared image equals the current one");
}

static void
read_bundle(const char *name)
{
	read_bundle_of(name, 1);
}

/* A multilink dialer bundle's reply carries the seconds before it is
 * disconnected (TLV 140: the engines' answer or the kernel's idle
 * count, the larger). */
static void
read_dialer_bundle(const char *name)
{
	const unsigned char *a;
	int n, len = 0;
	int e = stats(16, OP_GET, name, &a, &n);
	const unsigned char *v = e == 0 ? find_tlv(a, n, 140, &len) : 0;
	expect(v != 0 && len == 8 && has_tlv(a, n, 61, 3968), "dialer bundle statistics read");
	if (v != 0 && len == 8)
		printf("ulsstat: %s.1 seconds to disconnect %u\n", name, get32(v));
}

/* A bundle of an lsq PIC that reports queue statistics: its reply leads
 * with the queue-statistics record's word (TLV 179) and its current and
 * cleared queue arrays (107, 108), of the device's queue count. */
static void
read_queue_bundle(const char *name)
{
	const unsigned char *a;
	int n, l1 = 0, l2 = 0;
	int e = stats(16, OP_GET, name, &a, &n);
	const unsigned char *cur = e == 0 ? find_tlv(a, n, 107, &l1) : 0;
	const unsigned char *clr = e == 0 ? find_tlv(a, n, 108, &l2) : 0;
	expect(e == 0 && has_tlv(a, n, 179, 8) && cur != 0 && clr != 0 && l1 >= 12 && l1 == l2 &&
	    get16(cur) == get16(clr) && (unsigned int)l1 == 12 + 224 * get16(cur),
	    "lsq bundle queue statistics read");
	if (cur != 0)
		printf("ulsstat: %s.1 queues %u\n", name, get16(cur));
	/* What the PIC answered: the record's word, and per queue the first
	 * of its 28 counters and its Q0 (the fourth). */
	int wl = 0;
	const unsigned char *w = e == 0 ? find_tlv(a, n, 179, &wl) : 0;
	if (w != 0 && wl == 8)
		printf("ulsstat: %s.1 queue word 0x%x\n", name, get32(w));
	for (unsigned int q = 0; cur != 0 && (int)(12 + 224 * (q + 1)) <= l1 &&
	    q < get16(cur); q++) {
		const unsigned char *r = cur + 8 + 224 * q;
		unsigned long long c0 = get64(r), c3 = get64(r + 24);
		printf("ulsstat: %s.1 queue %u c0=0x%x%08x c3=0x%x%08x\n", name, q,
		    (unsigned int)(c0 >> 32), (unsigned int)c0, (unsigned int)(c3 >> 32),
		    (unsigned int)c3);
	}
}

/* An MFR bundle device answers its own counters and the sum of its
 * units' bundle images and error blocks. */
static void
read_mfr_device(const char *name)
{
	const unsigned char *a;
	int n;
	int e = stats(15, OP_GET, name, &a, &n);
	printf("ulsstat: %s statistics error %d length %d\n", name, e, n);
	expect(e == 0 && has_tlv(a, n, 65, 68) && has_tlv(a, n, 6, 340) &&
	    has_tlv(a, n, 61, 3968) && has_tlv(a, n, 62, 3968) && has_tlv(a, n, 63, 660) &&
	    has_tlv(a, n, 64, 660), "MFR bundle device statistics read");
}

/* With the PIC: the device's global error counters, current and
 * cleared (TLVs 65, 66), of a read, a clear and a read again. */
static void
print_global_errors(const char *name, int read)
{
	const unsigned char *a;
	int n;
	int e = stats(15, OP_GET, name, &a, &n);
	int l1 = 0, l2 = 0;
	const unsigned char *cur = e == 0 ? find_tlv(a, n, 65, &l1) : 0;
	const unsigned char *clr = e == 0 ? find_tlv(a, n, 66, &l2) : 0;
	expect(cur != 0 && clr != 0 && l1 == 68 && l2 == 68, "device global errors read");
	if (cur == 0 || clr == 0 || l1 != 68 || l2 != 68)
		return;
	printf("ulsstat: %s device read %d cur g0=0x%x g1=0x%x g15=0x%x clr g0=0x%x g1=0x%x "
	    "g15=0x%x\n", name, read, get32(cur), get32(cur + 4), get32(cur + 60), get32(clr),
	    get32(clr + 4), get32(clr + 60));
}

static void
clear_device(const char *name)
{
	const unsigned char *a;
	int n;
	expect(stats(15, OP_CLEAR, name, &a, &n) == 0, "device statistics cleared");
}

static const char *const pics[2] = {"lsq-0/0/0", "lsq-0/1/0"};

int
main(int argc, char **argv)
{
	for (int i = 1; i < argc; i++)
		engine |= strcmp(argv[i], "engine") == 0;
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	expect(device(1, "rlsq0", 79, 40) == 0, "redundant device rlsq0 added");
	for (int i = 0; i < 2; i++) {
		expect(device(1, pics[i], 64, 17) == 0, "lsq device added");
		expect(health(pics[i], 1) == 0, "lsq PIC reports itself up");
	}
	expect(unit("rlsq0", 1) == 0, "redundant bundle rlsq0.1 added");
	for (int i = 0; i < 2; i++)
		expect(unit(pics[i], 1) == 0, "child bundle added");
	expect(child(pics[0], 1, 1) == 0, "primary child joined");
	expect(child(pics[1], 1, 0) == 0, "secondary child joined");
	read_device(pics[0]);
	read_bundle(pics[0]);
	read_device("rlsq0");
	read_bundle("rlsq0");
	expect(device(1, "dl2", 51, 17) == 0, "multilink dialer dl2 added");
	expect(unit("dl2", 1) == 0, "multilink dialer bundle dl2.1 added");
	read_dialer_bundle("dl2");
	expect(unit("dl2", 3) == 0, "multilink dialer bundle deleted");
	expect(device(3, "dl2", 0, 0) == 0, "multilink dialer deleted");
	linkflags = 0x10;
	expect(device(1, "lsq-0/3/0", 64, 17) == 0, "lsq device with queue statistics added");
	linkflags = 0;
	expect(health("lsq-0/3/0", 1) == 0, "its PIC reports itself up");
	expect(unit("lsq-0/3/0", 1) == 0, "its bundle added");
	read_queue_bundle("lsq-0/3/0");
	expect(unit("lsq-0/3/0", 3) == 0, "its bundle deleted");
	expect(device(3, "lsq-0/3/0", 0, 0) == 0, "lsq device with queue statistics deleted");
	expect(device(1, "ls-0/2/0:1", 51, 39) == 0, "MFR bundle device added");
	read_mfr_device("ls-0/2/0:1");
	if (engine) {
		print_global_errors("ls-0/2/0:1", 1);
		clear_device("ls-0/2/0:1");
		print_global_errors("ls-0/2/0:1", 2);
	}
	/* An MFR bundle unit: its clear asks the PIC first, so that the read
	 * after it starts from what the PIC counted at the clear. */
	expect(unit("ls-0/2/0:1", 1) == 0, "MFR bundle unit added");
	read_bundle_of("ls-0/2/0:1", 0);
	expect(unit("ls-0/2/0:1", 3) == 0, "MFR bundle unit deleted");
	expect(device(3, "ls-0/2/0:1", 0, 0) == 0, "MFR bundle device deleted");
	for (int i = 0; i < 2; i++) {
		expect(child(pics[i], 3, i == 0) == 0, "child left");
		expect(unit(pics[i], 3) == 0, "child bundle deleted");
	}
	expect(unit("rlsq0", 3) == 0, "redundant bundle deleted");
	expect(device(3, "rlsq0", 0, 0) == 0, "redundant device deleted");
	for (int i = 0; i < 2; i++)
		expect(device(3, pics[i], 0, 0) == 0, "lsq device deleted");
	printf("ulsstat: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
