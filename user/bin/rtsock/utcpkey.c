/*
 * Installs TCP authentication keys through the write-only sysctls of the
 * key store (net.key.tcp_sa, net.key.keychain). One operation per run:
 *   md5 LOCAL PEER PORT KEY [TABLE]      an RFC 2385 association
 *   sa-chain LOCAL PEER PORT CHAIN ALG [TABLE]
 *                                        a key-chain association, ALG 3
 *                                        (HMAC-SHA-1-96) or 9 (AES-CMAC-96)
 *   delete LOCAL PEER PORT [TABLE]       removes an association
 *   flush                                removes every association
 *   chain NAME TOLERANCE                 a key chain
 *   elem NAME KEYID START KEY            adds or replaces an element
 *   elem-delete NAME KEYID               removes an element
 * LOCAL is this system's address, PEER the other end's (both IPv4, or
 * both IPv6 in text), PORT the listening side's port. Prints "utcpkey: OP error N" (0 on success); the
 * key itself is never printed.
 */
#include "ulib.h"

/* The records of the two sysctls (152 and 120 bytes). */
struct key_tcp_sa_msg {
	unsigned char op, family, alg, kind;
	unsigned short spi, keylen;
	unsigned char src[16], dst[16];
	char table[32];
	unsigned char key[80];
};
struct keychain_msg {
	unsigned char op, keyid, keylen, pad;
	unsigned int tolerance, start;
	char name[44];
	unsigned char key[64];
};
typedef char sa_size_check[sizeof(struct key_tcp_sa_msg) == 152 ? 1 : -1];
typedef char chain_size_check[sizeof(struct keychain_msg) == 120 ? 1 : -1];

static int
number(const char *s, unsigned int *out)
{
	unsigned int v = 0;
	if (*s == 0)
		return -1;
	for (; *s; s++) {
		if (*s < '0' || *s > '9')
			return -1;
		v = v * 10 + (unsigned int)(*s - '0');
	}
	*out = v;
	return 0;
}

static int
ipv4(const char *s, unsigned char out[4])
{
	for (int i = 0; i < 4; i++) {
		unsigned int v = 0;
		int digits = 0;
		while (*s >= '0' && *s <= '9' && digits < 4) {
			v = v * 10 + (unsigned int)(*s++ - '0');
			digits++;
		}
		if (digits == 0 || v > 255 || (i < 3 && *s++ != '.'))
			return -1;
		out[i] = (unsigned char)v;
	}
	return *s == 0 ? 0 : -1;
}

static int
has_colon(const char *s)
{
	for (; *s; s++)
		if (*s == ':')
			return 1;
	return 0;
}

static void
copy_text(void *dst, const char *s, size_t room)
{
	size_t n = strlen(s);
	if (n >= room)
		n = room - 1;
	memcpy(dst, s, n);
}

/* LOCAL PEER PORT [TABLE] of an association record; table at argv[tix]. */
static int
sa_identity(struct key_tcp_sa_msg *m, char **argv, int argc, int tix)
{
	unsigned int port;
	const int v6 = has_colon(argv[2]);
	if (v6 != has_colon(argv[3]))
		return -1;
	if (v6 ? inet6_parse(argv[2], m->src) || inet6_parse(argv[3], m->dst) :
		 ipv4(argv[2], m->src) || ipv4(argv[3], m->dst))
		return -1;
	if (number(argv[4], &port) || port > 65535)
		return -1;
	m->family = v6 ? 28 : 2;
	m->spi = (unsigned short)port;
	if (argc > tix) {
		if (strlen(argv[tix]) >= sizeof m->table)
			return -1;
		copy_text(m->table, argv[tix], sizeof m->table);
	}
	return 0;
}

static int
write_sysctl(const char *name, const void *rec, size_t len)
{
	if (sysctlbyname(name, 0, 0, rec, len) != 0)
		return errno;
	return 0;
}

static int
run(int argc, char **argv)
{
	const char *op = argv[1];
	struct key_tcp_sa_msg sa;
	struct keychain_msg kc;
	unsigned int v, w;
	int e;
	memset(&sa, 0, sizeof sa);
	memset(&kc, 0, sizeof kc);
	if (strcmp(op, "md5") == 0 && (argc == 6 || argc == 7)) {
		size_t n = strlen(argv[5]);
		if (n == 0 || n > sizeof sa.key || sa_identity(&sa, argv, argc, 6))
			return 22;
		sa.op = 1;
		sa.alg = 1;
		sa.keylen = (unsigned short)n;
		memcpy(sa.key, argv[5], n);
		e = write_sysctl("net.key.tcp_sa", &sa, sizeof sa);
	} else if (strcmp(op, "sa-chain") == 0 && (argc == 7 || argc == 8)) {
		size_t n = strlen(argv[5]);
		if (n == 0 || n > 40 || number(argv[6], &v) || v > 255 ||
		    sa_identity(&sa, argv, argc, 7))
			return 22;
		sa.op = 1;
		sa.alg = (unsigned char)v;
		sa.kind = 2;
		sa.keylen = (unsigned short)n;
		memcpy(sa.key, argv[5], n);
		e = write_sysctl("net.key.tcp_sa", &sa, sizeof sa);
	} else if (strcmp(op, "delete") == 0 && (argc == 5 || argc == 6)) {
		if (sa_identity(&sa, argv, argc, 5))
			return 22;
		sa.op = 2;
		e = write_sysctl("net.key.tcp_sa", &sa, sizeof sa);
	} else if (strcmp(op, "flush") == 0 && argc == 2) {
		sa.op = 3;
		e = write_sysctl("net.key.tcp_sa", &sa, sizeof sa);
	} else if (strcmp(op, "chain") == 0 && argc == 4) {
		if (strlen(argv[2]) > 40 || number(argv[3], &v))
			return 22;
		kc.op = 1;
		copy_text(kc.name, argv[2], sizeof kc.name);
		kc.tolerance = v;
		e = write_sysctl("net.key.keychain", &kc, sizeof kc);
	} else if (strcmp(op, "elem") == 0 && argc == 6) {
		size_t n = strlen(argv[5]);
		if (strlen(argv[2]) > 40 || number(argv[3], &v) || v > 255 || number(argv[4], &w) ||
		    n > sizeof kc.key)
			return 22;
		kc.op = 7;
		copy_text(kc.name, argv[2], sizeof kc.name);
		kc.keyid = (unsigned char)v;
		kc.start = w;
		kc.keylen = (unsigned char)n;
		memcpy(kc.key, argv[5], n);
		e = write_sysctl("net.key.keychain", &kc, sizeof kc);
	} else if (strcmp(op, "elem-delete") == 0 && argc == 4) {
		if (strlen(argv[2]) > 40 || number(argv[3], &v) || v > 255)
			return 22;
		kc.op = 8;
		copy_text(kc.name, argv[2], sizeof kc.name);
		kc.keyid = (unsigned char)v;
		e = write_sysctl("net.key.keychain", &kc, sizeof kc);
	} else {
		return 22;
	}
	memset(&sa, 0, sizeof sa);
	memset(&kc, 0, sizeof kc);
	return e;
}

int
main(int argc, char **argv)
{
	if (argc < 2) {
		printf("utcpkey: no operation\n");
		return 2;
	}
	int e = run(argc, argv);
	printf("utcpkey: %s error %d\n", argv[1], e);
	return e != 0;
}
