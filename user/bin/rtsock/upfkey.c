/*
 * PF_KEY version 2 (RFC 2367) from a key daemon's side: one socket, the
 * message sequence REGISTER, GETSPI, UPDATE, ADD, GET, DUMP, SPDADD,
 * SPDDUMP, DELETE, FLUSH, SPDFLUSH, then a table of malformed or refused
 * messages. For each message one line gives the write's result, then one
 * line per reply that came back:
 *   pfkey: NAME write OK|ERRNO
 *   pfkey: NAME reply type=T errno=E satype=S std=A,B,... x=C,...
 * std lists the RFC 2367 extension types of the reply in their order, x
 * the extension types beyond them; then "pfkey: done". The same source
 * builds (hosted) for the Linux peer, whose messages have the RFC's
 * 16-byte base header, 16-byte SA extension and 16-byte policy requests;
 * ours have a 24-byte header (keytype, authkeytype), a 144-byte SA
 * extension (an SA name) and 8-byte requests, and take key-chain
 * messages (keytype 2), which the last step sends.
 */
#if __STDC_HOSTED__
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#define OURS 0
#define FAMILY_KEY 15
#else
#include "unet.h"
#define OURS 1
#define FAMILY_KEY 27
#endif

#define BASE_LEN (OURS ? 24 : 16)
#define SA_LEN (OURS ? 144 : 16)
#define REQ_LEN (OURS ? 8 : 16)

enum {
	GETSPI = 1, UPDATE, ADD, DELETE, GET, ACQUIRE, REGISTER, EXPIRE, FLUSH, DUMP,
	SPDADD = 14, SPDDELETE = 15, SPDDUMP = 18, SPDFLUSH = 19,
};
enum { SATYPE_ESP = 3 };
enum {
	EXT_SA = 1, EXT_LIFE_HARD = 3, EXT_LIFE_SOFT = 4, EXT_SRC = 5, EXT_DST = 6, EXT_AUTH = 8,
	EXT_ENC = 9, EXT_SPIRANGE = 16, EXT_POLICY = 18,
};

static unsigned char msg[2048];
static unsigned int mlen;
static int sock;
static unsigned int seq = 100;

static void
put16(unsigned char *p, unsigned int v)
{
	p[0] = (unsigned char)v;
	p[1] = (unsigned char)(v >> 8);
}

static void
put32(unsigned char *p, unsigned int v)
{
	put16(p, v & 0xffff);
	put16(p + 2, v >> 16);
}

static unsigned int
get16(const unsigned char *p)
{
	return p[0] | (unsigned int)p[1] << 8;
}

static void
begin(unsigned int type, unsigned int satype)
{
	memset(msg, 0, sizeof msg);
	msg[0] = 2;
	msg[1] = (unsigned char)type;
	msg[3] = (unsigned char)satype;
	put32(msg + 8, ++seq);
	put32(msg + 12, (unsigned int)getpid());
	if (OURS)
		put32(msg + 16, 1);	/* keytype: SA and policy messages */
	mlen = BASE_LEN;
}

/* An extension of type with body bytes, padded to 8. */
static unsigned char *
ext(unsigned int type, unsigned int body)
{
	unsigned int n = (4 + body + 7) & ~7u;
	unsigned char *e = msg + mlen;
	put16(e, n / 8);
	put16(e + 2, type);
	mlen += n;
	return e;
}

static void
sa(unsigned int spi, unsigned int auth, unsigned int enc)
{
	unsigned char *e = ext(EXT_SA, SA_LEN - 4);
	e[4] = (unsigned char)(spi >> 24);	/* network order */
	e[5] = (unsigned char)(spi >> 16);
	e[6] = (unsigned char)(spi >> 8);
	e[7] = (unsigned char)spi;
	e[8] = 4;	/* replay window */
	e[10] = (unsigned char)auth;
	e[11] = (unsigned char)enc;
}

/* A socket address of 10.0.0.last: ours with its length byte. */
static void
sockaddr4(unsigned char *p, unsigned int last)
{
	if (OURS) {
		p[0] = 16;
		p[1] = 2;
	} else {
		put16(p, 2);
	}
	p[4] = 10;
	p[7] = (unsigned char)last;
}

static void
address(unsigned int type, unsigned int last, unsigned int prefix)
{
	unsigned char *e = ext(type, 4 + 16);
	e[4] = 255;
	e[5] = (unsigned char)prefix;
	sockaddr4(e + 8, last);
}

static void
addresses(void)
{
	address(EXT_SRC, 1, 32);
	address(EXT_DST, 2, 32);
}

static void
key(unsigned int type, unsigned int bytes)
{
	unsigned char *e = ext(type, 4 + bytes);
	put16(e + 4, bytes * 8);
	for (unsigned int i = 0; i < bytes; i++)
		e[8 + i] = (unsigned char)(0x31 + i * 7);
}

static void
spirange(unsigned int min, unsigned int max)
{
	unsigned char *e = ext(EXT_SPIRANGE, 12);
	put32(e + 4, min);
	put32(e + 8, max);
}

/* An outbound ESP transport policy at level require. */
static void
policy(void)
{
	unsigned char *e = ext(EXT_POLICY, 12 + REQ_LEN);
	put16(e + 4, 2);	/* ipsec */
	e[6] = 2;		/* outbound */
	unsigned char *r = e + 16;
	put16(r, REQ_LEN);
	put16(r + 2, 50);
	r[4] = 1;		/* transport */
	r[5] = 2;		/* require */
}

static void
finish(void)
{
	put16(msg + 4, mlen / 8);
}

static int chain_replies;	/* replies are key-chain messages: no extensions */
static int show_seq;		/* dumps: each reply's seq too */

/* Prints one reply: its type, errno, SA type and extension types. */
static void
show(const char *name, const unsigned char *r, int n)
{
	if (chain_replies) {
		printf("pfkey: %s reply keychain errno=%u length=%d\n", name, r[2], n);
		return;
	}
	char std[96], x[96];
	unsigned int sl = 0, xl = 0;
	std[0] = x[0] = '\0';
	for (int at = BASE_LEN; at + 4 <= n;) {
		unsigned int len = get16(r + at) * 8, type = get16(r + at + 2);
		char *d = type <= 16 ? std : x;
		unsigned int *l = type <= 16 ? &sl : &xl;
		if (len == 0 || *l + 5 >= sizeof std)
			break;
		if (*l > 0)
			d[(*l)++] = ',';
		if (type >= 10)
			d[(*l)++] = (char)('0' + type / 10 % 10);
		d[(*l)++] = (char)('0' + type % 10);
		d[*l] = '\0';
		at += (int)len;
	}
	printf("pfkey: %s reply type=%u errno=%u satype=%u std=%s x=%s", name, r[1], r[2], r[3],
	    sl ? std : "-", xl ? x : "-");
	if (show_seq)
		printf(" seq=%u", r[8] | (unsigned int)r[9] << 8 | (unsigned int)r[10] << 16 |
		    (unsigned int)r[11] << 24);
	printf("\n");
}

static unsigned char reply[4096];
static unsigned int last_spi;

/* Sends the message, prints the write's result and every reply that came;
 * the number of replies. */
static int
step(const char *name)
{
	finish();
	int w = (int)sendto(sock, msg, mlen, 0, 0, 0);
	if (w < 0)
		printf("pfkey: %s write %d\n", name, errno);
	else
		printf("pfkey: %s write OK\n", name);
	int replies = 0;
	for (;;) {
		int n = (int)recvfrom(sock, reply, sizeof reply, MSG_DONTWAIT, 0, 0);
		if (n <= 0)
			break;
		/* Our own REGISTERED and ALL traffic only: replies carry our pid. */
		show(name, reply, n);
		replies++;
		if (reply[1] == GETSPI && n >= BASE_LEN + 8)
			last_spi = (unsigned int)reply[BASE_LEN + 4] << 24 |
			    (unsigned int)reply[BASE_LEN + 5] << 16 |
			    (unsigned int)reply[BASE_LEN + 6] << 8 | reply[BASE_LEN + 7];
	}
	return replies;
}

/* An ESP SA with 3DES-CBC and HMAC-SHA1-96 keys. */
static void
esp_sa(unsigned int type, unsigned int spi)
{
	begin(type, SATYPE_ESP);
	sa(spi, 3, 3);
	addresses();
	key(EXT_AUTH, 20);
	key(EXT_ENC, 24);
}

static void
sequence(void)
{
	begin(REGISTER, SATYPE_ESP);
	step("register");

	begin(GETSPI, SATYPE_ESP);
	addresses();
	spirange(0x1000, 0x1fff);
	step("getspi");
	printf("pfkey: getspi in range %s\n",
	    last_spi >= 0x1000 && last_spi <= 0x1fff ? "yes" : "no");

	esp_sa(UPDATE, last_spi);
	step("update");
	esp_sa(ADD, 0x2000);
	step("add");

	begin(GET, SATYPE_ESP);
	sa(0x2000, 0, 0);
	addresses();
	step("get");

	/* A dump starts with seq 0; ours takes a nonzero seq as the number of
	 * SAs the daemon already has. */
	show_seq = 1;
	begin(DUMP, SATYPE_ESP);
	put32(msg + 8, 0);
	printf("pfkey: dump count %d\n", step("dump"));
	begin(DUMP, SATYPE_ESP);
	put32(msg + 8, 1);
	printf("pfkey: dump-resume count %d\n", step("dump-resume"));
	show_seq = 0;

	begin(SPDADD, 0);
	addresses();
	policy();
	step("spdadd");
	begin(SPDDUMP, 0);
	printf("pfkey: spddump count %d\n", step("spddump"));

	begin(DELETE, SATYPE_ESP);
	sa(0x2000, 0, 0);
	addresses();
	step("delete");
	begin(FLUSH, SATYPE_ESP);
	step("flush");
	begin(SPDFLUSH, 0);
	step("spdflush");
}

static void
malformed(void)
{
	begin(GETSPI, 0);
	addresses();
	step("getspi-no-satype");

	begin(FLUSH, SATYPE_ESP);
	msg[0] = 1;
	step("version-1");

	begin(99, SATYPE_ESP);
	step("type-99");

	begin(FLUSH, SATYPE_ESP);
	ext(EXT_LIFE_HARD, 28);
	finish();
	put16(msg + 4, mlen / 8 + 1);
	sendto(sock, msg, mlen, 0, 0, 0);
	printf("pfkey: length-mismatch write %d\n", errno);
	for (int n; (n = (int)recvfrom(sock, reply, sizeof reply, MSG_DONTWAIT, 0, 0)) > 0;)
		show("length-mismatch", reply, n);

	begin(GET, SATYPE_ESP);
	sa(0x2000, 0, 0);
	sa(0x2001, 0, 0);
	addresses();
	step("duplicate-extension");

	begin(GET, SATYPE_ESP);
	sa(0x2000, 0, 0);
	addresses();
	ext(200, 4);
	step("extension-type-200");

	begin(ADD, SATYPE_ESP);
	sa(0x3000, 3, 3);
	addresses();
	key(EXT_AUTH, 20);
	step("add-without-encryption-key");

	esp_sa(ADD, 0x3001);
	step("add-first");
	esp_sa(ADD, 0x3001);
	step("add-again");

	begin(ADD, SATYPE_ESP);
	sa(0x3002, 3, 3);
	addresses();
	key(EXT_AUTH, 20);
	key(EXT_ENC, 24);
	ext(EXT_LIFE_HARD, 28);
	step("add-hard-without-soft");

	begin(GET, SATYPE_ESP);
	sa(0x4444, 0, 0);
	addresses();
	step("get-unknown");
	begin(DELETE, SATYPE_ESP);
	sa(0x4444, 0, 0);
	addresses();
	step("delete-unknown");

	begin(GET, SATYPE_ESP);
	sa(0x3001, 0, 0);
	address(EXT_SRC, 1, 33);
	address(EXT_DST, 2, 32);
	step("prefix-33");

	/* The RFC's 16-byte SA extension: the SA name is missing. */
	begin(GET, SATYPE_ESP);
	{
		unsigned char *e = ext(EXT_SA, 12);
		e[7] = 0x01;
	}
	addresses();
	step("sa-extension-16");

	begin(SPDDELETE, 0);
	addresses();
	policy();
	step("spddelete-unknown");

	begin(FLUSH, SATYPE_ESP);
	step("flush-after");

	if (OURS) {
		/* A key-chain message: add the chain "upfkey". */
		memset(msg, 0, sizeof msg);
		msg[0] = 2;
		put32(msg + 16, 2);
		put32(msg + 24, 1);
		memcpy(msg + 36, "upfkey", 6);
		mlen = 80;
		chain_replies = 1;
		step("keychain-add");
		step("keychain-add-again");
		chain_replies = 0;
	}
}

int
main(void)
{
#if OURS
	int init = getpid() == 1;
	take_console();
#endif
	sock = socket(FAMILY_KEY, 3, 2);
	if (sock < 0) {
		printf("pfkey: socket FAILED %d\n", errno);
		return 1;
	}
	sequence();
	malformed();
	printf("pfkey: done\n");
#if OURS
	/* As the first process, stay (sigsuspend): the machine is stopped
	 * from outside. */
	if (init)
		ulib_stay();
#endif
	return 0;
}
