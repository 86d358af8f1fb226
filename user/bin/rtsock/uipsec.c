/*
 * IPsec through the routing socket as the key daemon uses it: SAs added,
 * read, walked, replaced (a change is refused: the daemon deletes and adds
 * again) and deleted (type 41), their reports to a
 * privileged and an unprivileged listener (only the first is given key
 * blocks), the records an ifstate-mode reader is given, and what a reader
 * that connects afterwards is given; SA counters (type 50); PKCS sign and
 * verify requests (type 42) answered in the kernel's PKCS test mode as
 * type-45 reports to the requesting socket alone, the signature printed
 * for the test to check.
 * Each step prints one line; the exit status is 0 when every step held.
 */
#include "rtsock_client.h"
#include "ubytes.h"
#include "ulib.h"
#include "unet.h"
#include "uipsec_key.h"
#include "urtsbytes.h"

#define SYS_socket 97
#define SYS_setsockopt 105
#define SYS_recvfrom 29
#define SYS_setuid 23
#define MSG_DONTWAIT 0x80
#define ASYNC_IFSTATE 0x01
#define ASYNC_NEED_RESYNC 0x08
#define ASYNC_END_WANTED 0x10
#define LOOPBACK_HI (1u << 30) /* report bit 62: hear one's own reports */
#define BIT_PKCS 17
#define BIT_SA 26

static unsigned char buf[4096], msg[1024];
#define EXPECT_NAME "uipsec"
#define EXPECT_EVERY
#include "uexpect.h"
#include "ursock.h"

static const unsigned char auth_key[20] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8,
    0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0, 0xb1, 0xb2, 0xb3, 0xb4};
static const unsigned char enc_key[16] = {0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
    0xc9, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf, 0xd0};

static int
recv_nowait(int s)
{
	return syscall_raw(SYS_recvfrom, s, buf, sizeof buf, MSG_DONTWAIT, 0, 0);
}

static int
contains(const unsigned char *hay, int n, const unsigned char *needle, int len)
{
	for (int i = 0; i + len <= n; i++)
		if (memcmp(hay + i, needle, len) == 0)
			return 1;
	return 0;
}

static void
hdr(unsigned char *m, int type, int op, int fixlen)
{
	memset(m, 0, 24);
	m[4] = 89;
	m[5] = (unsigned char)type;
	m[6] = (unsigned char)op;
	put16(m, 20, fixlen);
}

/* An SA request: with key blocks, an IV, and the two addresses. */
static int
sa_request(int s, int op, const char *name, unsigned int spi, int with_items)
{
	memset(msg, 0, sizeof msg);
	hdr(msg, 41, op, 88);
	put16(msg, 48, 1);	/* manual */
	msg[44] = 2;		/* IPv4 */
	put16(msg, 50, 2);	/* tunnel */
	put16(msg, 52, 2);	/* outbound */
	put32(msg, 56, spi);
	put32(msg, 64, 32);
	msg[68] = 50;		/* ESP */
	int at = 88, nlen = (int)strlen(name);
	msg[69] = (unsigned char)(nlen ? nlen + 1 : 0);
	item(msg, &at, name, nlen ? nlen + 1 : 0);
	if (with_items) {
		unsigned char blk[24] = {0};
		put16(blk, 0, 3);	/* HMAC-SHA1 */
		put16(blk, 2, 160);
		memcpy(blk + 4, auth_key, 20);
		put16(msg, 70, 24);
		item(msg, &at, blk, 24);
		unsigned char iv[12] = {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
		put16(msg, 72, 12);
		item(msg, &at, iv, 12);
		put16(blk, 0, 7);	/* Blowfish-CBC */
		put16(blk, 2, 128);
		memcpy(blk + 4, enc_key, 16);
		put16(msg, 74, 20);
		item(msg, &at, blk, 20);
		unsigned char sin[16] = {16, 2, 0, 0, 192, 0, 2, 1};
		msg[76] = 16;
		item(msg, &at, sin, 16);
		sin[7] = 2;
		msg[77] = 16;
		item(msg, &at, sin, 16);
	}
	put32(msg, 8, at);
	return write(s, msg, at) == at ? 0 : errno;
}

/* Bindings of SA names to a UDP socket (option 0x1021 at level 0xffff):
 * the name of an outbound SA is taken, a name no SA has is refused when
 * the option asks for the check, and one request drops them all. */
static void
sainfo_steps(void)
{
	int u = syscall_raw(SYS_socket, 2, 2, 0);
	expect(u >= 0, "UDP socket");
	unsigned char rec[60];
	memset(rec, 0, sizeof rec);
	put16(rec, 0, 1);		/* add */
	put16(rec, 2, 0x04 | 0x08);	/* keyed on the peer; the name checked */
	const unsigned char peer[4] = {192, 0, 2, 2};
	memcpy(rec + 12, peer, 4);
	memcpy(rec + 28, "sa-two", 6);
	expect(syscall_raw(SYS_setsockopt, u, 0xffff, 0x1021, rec, 60) == 0,
	    "bind sa-two to a socket");
	memset(rec + 28, 0, 32);
	memcpy(rec + 28, "no-such-sa", 10);
	expect(syscall_raw(SYS_setsockopt, u, 0xffff, 0x1021, rec, 60) == -1 && errno == 22,
	    "binding a name no SA has refused");
	put16(rec, 0, 3);		/* delete all */
	expect(syscall_raw(SYS_setsockopt, u, 0xffff, 0x1021, rec, 60) == 0,
	    "drop the socket's bindings");
	close(u);
}

/* The SA messages a socket holds now, printed as the test reads them. */
static int
drain_sa(int s, const char *who, int want_keys)
{
	int count = 0, keys_ok = 1;
	for (int i = 0; i < 64; i++) {
		int n = recv_nowait(s);
		if (n <= 0)
			break;
		if (buf[5] != 41)
			continue;
		count++;
		int has = contains(buf, n, auth_key, 20) && contains(buf, n, enc_key, 16);
		int none = !contains(buf, n, auth_key, 8) && !contains(buf, n, enc_key, 8) &&
		    get16(buf + 70) == 0 && get16(buf + 74) == 0;
		/* A record's delete message names the SA alone. */
		if (want_keys ? !has && !(buf[6] == 3 && n == 96) : !none)
			keys_ok = 0;
		printf("uipsec: %s op %d len %d name %s spi %x auth %u iv %u enc %u\n", who, buf[6],
		    n, (const char *)buf + 88, get32(buf + 56), get16(buf + 70), get16(buf + 72),
		    get16(buf + 74));
	}
	expect(keys_ok, want_keys ? "key blocks given to the privileged reader"
	    : "no key blocks for the unprivileged reader");
	return count;
}

static int
pkcs_request(int s, unsigned int op, const unsigned char *const *items, const int *lens)
{
	memset(msg, 0, sizeof msg);
	hdr(msg, 42, 1, 68);
	put32(msg, 24, 0x5150 + op);
	put32(msg, 28, op);
	int at = 68;
	for (int i = 0; i < 14; i++) {
		put16(msg, 40 + 2 * i, lens[i]);
		if (lens[i] != 0)
			item(msg, &at, items[i], lens[i]);
	}
	put32(msg, 8, at);
	return write(s, msg, at) == at ? 0 : errno;
}

/* Waits for the next type-45 report: its length. */
static int
pkcs_answer(int s)
{
	for (int i = 0; i < 64; i++) {
		int n = syscall_raw(SYS_recvfrom, s, buf, sizeof buf, 0, 0, 0);
		if (n <= 0)
			return n;
		if (buf[5] == 45)
			return n;
	}
	return -1;
}

static void
print_hex(const char *what, const unsigned char *p, int len)
{
	static const char digits[] = "0123456789abcdef";
	char line[600];
	int k = 0;
	for (int i = 0; i < len && k + 2 < (int)sizeof line; i++) {
		line[k++] = digits[p[i] >> 4];
		line[k++] = digits[p[i] & 15];
	}
	line[k] = 0;
	printf("uipsec: %s %s\n", what, line);
}

/*
 * PKCS requests in the kernel's test mode (no encryption card here): each
 * is answered at once with the fixed values, on the socket that asked and
 * on no other; out of test mode a request naming no card is refused.
 */
static const unsigned char pkcs_dev[] = "es-1/0/0";

/* Out of test mode (as root, before the program gives its rights up). */
static void
pkcs_setup(int s)
{
	unsigned char input[64] = {0};
	const unsigned char *items[14] = {0};
	int lens[14] = {0};
	items[2] = key_p, lens[2] = sizeof key_p;
	items[3] = key_q, lens[3] = sizeof key_q;
	items[4] = key_dp, lens[4] = sizeof key_dp;
	items[5] = key_dq, lens[5] = sizeof key_dq;
	items[6] = key_pinv, lens[6] = sizeof key_pinv;
	items[10] = input, lens[10] = sizeof input;
	expect(pkcs_request(s, 2, items, lens) == 22, "pkcs request naming no card refused");
	items[12] = pkcs_dev, lens[12] = sizeof pkcs_dev;
	expect(pkcs_request(s, 6, items, lens) == 22, "pkcs unknown operation refused");
	int on = 1;
	expect(sysctlbyname("net.inet.ipsec.pkcs_testing", 0, 0, &on, sizeof on) == 0,
	    "pkcs test mode on");
}

static void
pkcs_steps(int s, int ear)
{
	const unsigned char *dev = pkcs_dev;
	unsigned char input[64], sig[64];
	for (int i = 0; i < 64; i++)
		input[i] = (unsigned char)(i == 0 ? 0 : 0x30 + i);
	const unsigned char *items[14] = {0};
	int lens[14] = {0};
	items[2] = key_p, lens[2] = sizeof key_p;
	items[3] = key_q, lens[3] = sizeof key_q;
	items[4] = key_dp, lens[4] = sizeof key_dp;
	items[5] = key_dq, lens[5] = sizeof key_dq;
	items[6] = key_pinv, lens[6] = sizeof key_pinv;
	items[10] = input, lens[10] = 64;
	items[12] = dev, lens[12] = sizeof pkcs_dev;
	expect(pkcs_request(s, 2, items, lens) == 0, "pkcs sign request taken");
	int n = pkcs_answer(s);
	int outlen = n >= 68 ? (int)get16(buf + 40 + 2 * 11) : -1;
	int at = 68;
	for (int i = 0; i < 11 && n >= 68; i++)
		at += (get16(buf + 40 + 2 * i) + 3) & ~3;
	printf("uipsec: pkcs sign report len %d reqid %x op %u status %u out %d\n", n,
	    get32(buf + 24), get32(buf + 28), get32(buf + 32), outlen);
	expect(n == 68 + 256 && outlen == 256 && get32(buf + 24) == 0x5152 &&
	    get32(buf + 28) == 2 && get32(buf + 32) == 0, "pkcs sign answered");
	if (outlen == 256)
		print_hex("pkcs signature", buf + at, 256);

	const unsigned char *vitems[14] = {0};
	int vlens[14] = {0};
	memset(sig, 0x11, sizeof sig);
	vitems[0] = key_e, vlens[0] = sizeof key_e;
	vitems[1] = key_n, vlens[1] = sizeof key_n;
	vitems[10] = sig, vlens[10] = 64;
	vitems[11] = input, vlens[11] = 64;
	vitems[12] = dev, vlens[12] = sizeof pkcs_dev;
	expect(pkcs_request(s, 3, vitems, vlens) == 0, "pkcs verify request taken");
	n = pkcs_answer(s);
	printf("uipsec: pkcs verify report len %d reqid %x op %u status %u\n", n, get32(buf + 24),
	    get32(buf + 28), get32(buf + 32));
	expect(n == 68 && get32(buf + 24) == 0x5153 && get32(buf + 28) == 3,
	    "pkcs verify answered");

	/* The other socket listens for answers and is given none. */
	int got = syscall_raw(SYS_recvfrom, ear, buf, sizeof buf, MSG_DONTWAIT, 0, 0);
	int foreign = 0;
	while (got > 0) {
		if (buf[5] == 45)
			foreign++;
		got = syscall_raw(SYS_recvfrom, ear, buf, sizeof buf, MSG_DONTWAIT, 0, 0);
	}
	printf("uipsec: pkcs answers on another socket %d\n", foreign);
	expect(foreign == 0, "pkcs answers reach the requester only");
}

static void
stats_steps(int s)
{
	memset(msg, 0, sizeof msg);
	hdr(msg, 50, 4, 32);
	put16(msg, 24, 2);
	put16(msg, 26, 8);
	put32(msg, 32, 1);
	put32(msg, 36, 0xfffff0);
	put32(msg, 8, 40);
	int w = write(s, msg, 40);
	memset(buf, 0xff, 64);
	int n = recv_nowait(s);
	printf("uipsec: stats reply %d len %d count %u data %u\n", w, n, get16(buf + 24),
	    get16(buf + 28));
	expect(w == 40 && n == 56 && get16(buf + 28) == 16 && get32(buf + 48) == 0 &&
	    get32(buf + 52) == 0, "stats of a unit and of an unknown one");
	put16(msg, 24, 151);
	put16(msg, 26, 604);
	put32(msg, 8, 32 + 604);
	expect(write(s, msg, 32 + 604) < 0 && errno == 22, "stats of more than 150 units refused");
}

/* The socket r, opened earlier by a privileged user, turned reader in
 * ifstate mode: what it is given up to the end marker. */
static int
resync(int r, const char *who)
{
	if (setflags(r, 1u << BIT_SA, 0) != 0 || setmode(r, ASYNC_IFSTATE | ASYNC_NEED_RESYNC | ASYNC_END_WANTED) != 0) {
		printf("uipsec: %s refused, errno %d\n", who, errno);
		return -1;
	}
	int count = 0;
	for (int i = 0; i < 64; i++) {
		int n = syscall_raw(SYS_recvfrom, r, buf, sizeof buf, 0, 0, 0);
		if (n <= 0 || buf[5] == 85)
			break;
		if (buf[5] != 41)
			continue;
		count++;
		printf("uipsec: %s op %d name %s spi %x auth %u\n", who, buf[6],
		    (const char *)buf + 88, get32(buf + 56), get16(buf + 70));
	}
	close(r);
	return count;
}

int
main(void)
{
	int s = rsock(), ear = rsock(), ifs = rsock(), later = rsock();
	expect(s >= 0 && ear >= 0 && ifs >= 0 && later >= 0, "sockets");
	expect(setflags(ear, (1u << BIT_SA) | (1u << BIT_PKCS), LOOPBACK_HI) == 0,
	    "privileged listener");
	expect(setflags(ifs, 1u << BIT_SA, 0) == 0 && setmode(ifs, ASYNC_IFSTATE) == 0,
	    "ifstate reader");
	int plain = -1;
	pkcs_setup(s);

	expect(sa_request(s, 1, "sa-one", 0x1001, 1) == 0, "add sa-one");
	expect(sa_request(s, 1, "sa-one", 0x1001, 1) == 17, "a second add of sa-one refused");
	expect(sa_request(s, 1, "sa-two", 0x2002, 1) == 0, "add sa-two");
	expect(sa_request(s, 2, "sa-two", 0x2003, 1) == 22, "a change of sa-two refused");
	expect(sa_request(s, 3, "sa-two", 0, 0) == 0 && sa_request(s, 1, "sa-two", 0x2003, 1) == 0,
	    "sa-two replaced");

	sa_request(s, 4, "sa-two", 0, 0);
	int n = recv_nowait(s);
	printf("uipsec: get len %d name %s spi %x auth %u iv %u enc %u\n", n,
	    (const char *)buf + 88, get32(buf + 56), get16(buf + 70), get16(buf + 72),
	    get16(buf + 74));
	expect(n == 88 + 8 + 24 + 12 + 20 + 32 && contains(buf, n, auth_key, 20),
	    "get of sa-two with its keys");
	int walked = 0;
	char last[32] = "";
	for (int i = 0; i < 4; i++) {
		if (sa_request(s, 5, last, 0, 0) != 0)
			break;
		if (recv_nowait(s) <= 88)
			break;
		memcpy(last, buf + 88, sizeof last - 1);
		last[sizeof last - 1] = 0;
		printf("uipsec: walk %s\n", last);
		walked++;
	}
	expect(walked == 2, "walk of two SAs");
	sainfo_steps();

	/* Another user's listener, opened after the sockets above. */
	if (syscall_raw(SYS_setuid, 1000) == 0) {
		plain = rsock();
		expect(setflags(plain, 1u << BIT_SA, LOOPBACK_HI) == 0, "unprivileged listener");
		expect(sa_request(plain, 1, "sa-three", 0x3003, 1) == 1,
		    "an unprivileged add refused");
		expect(setmode(plain, ASYNC_IFSTATE) != 0, "ifstate mode refused to it");
	} else {
		expect(0, "setuid");
	}
	expect(sa_request(s, 2, "sa-one", 0x1002, 1) == 22, "a change of sa-one refused");
	expect(sa_request(s, 3, "sa-one", 0, 0) == 0, "delete sa-one");
	expect(sa_request(s, 3, "sa-one", 0, 0) == 2, "a second delete finds nothing");

	expect(drain_sa(ear, "report", 1) == 5, "five reports to the privileged listener");
	expect(drain_sa(plain, "plain report", 0) == 1, "one report to the unprivileged one");
	expect(drain_sa(ifs, "ifstate", 1) >= 1, "records to the ifstate reader");
	close(ifs);
	expect(resync(later, "resync") == 1, "a new reader is given the one SA left");

	stats_steps(s);
	pkcs_steps(s, ear);
	printf("uipsec: %s\n", failures ? "FAILED" : "passed");
	return failures ? 1 : 0;
}
