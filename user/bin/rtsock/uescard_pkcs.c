/*
 * The key daemon's PKCS requests (routing-socket type 42) computed by the
 * encryption-services card, each answer (type 45) awaited on the socket
 * that asked and printed for the test to verify on its own:
 *   rsa-sign    the EMSA-PKCS1-v1_5 encoding of SHA-256("rsa message of
 *               the pkcs card test") signed with the test's RSA key
 *   rsa-verify  that signature checked, then the signature with one bit
 *               turned
 *   dsa-sign    SHA-1("dsa message of the pkcs card test") signed
 *   dsa-verify  that signature checked, then with one bit turned
 *   dh-generate a key pair in the RFC 2409 1024-bit group; the public
 *               value printed, the private one never
 *   dh-compute  the shared value with the far end's public value
 * A line "uescard: pkcs OP status S ..." per answer.
 */
#include "uescard_pkcs.h"

#include "ubytes.h"
#include "ulib.h"
#include "unet.h"
#include "uipsec_key.h"
#include "upkcs_keys.h"
#include "urtsbytes.h"

#define SYS_recvfrom 29
#define PKCS_REQ 42
#define PKCS_REPLY 45
#define FIXLEN 68
enum { I_E, I_N, I_P, I_Q, I_DP, I_DQ, I_PINV, I_G, I_X, I_Y, I_INPUT, I_OUTPUT, I_DEV,
	I_OTHER, NITEMS };

/* EMSA-PKCS1-v1_5 (RFC 8017) of SHA-256 of the RSA message, for the
 * test's 512-bit key. */
static const unsigned char rsa_input[64] = {
	0x00, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00,
	0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04,
	0x02, 0x01, 0x05, 0x00, 0x04, 0x20,
	/* SHA-256 of the message */
	0x23, 0xdb, 0x93, 0x61, 0x24, 0x4b, 0xdc, 0x83, 0xfd, 0xf2, 0x4a, 0x48, 0x1a,
	0x9d, 0x32, 0x49, 0xe9, 0x67, 0x75, 0xad, 0x51, 0xd7, 0xb8, 0x2f, 0x9d, 0xdb,
	0x80, 0xbc, 0x0a, 0x9e, 0x01, 0xe9
};
static const unsigned char dsa_input[20] = {
	/* SHA-1 of the message */
	0xb1, 0x1c, 0xac, 0x61, 0x7f, 0x02, 0x71, 0x6b, 0x40, 0xba,
	0x74, 0x93, 0x9f, 0x4d, 0x9d, 0xfc, 0xb1, 0x57, 0x4b, 0xc8
};

static unsigned char msg[2048], ans[2048];
static unsigned int next_reqid = 0x7100;

struct pkcs_req {
	const unsigned char *item[NITEMS];
	int len[NITEMS];
};

/* What an answer carries: its status and verification words and its
 * items. */
struct pkcs_ans {
	unsigned int status, verify;
	const unsigned char *item[NITEMS];
	int len[NITEMS];
};

static void
hex_line(char *out, int cap, const unsigned char *p, int len)
{
	static const char digits[] = "0123456789abcdef";
	int k = 0;
	for (int i = 0; i < len && k + 2 < cap; i++) {
		out[k++] = digits[p[i] >> 4];
		out[k++] = digits[p[i] & 15];
	}
	out[k] = 0;
}

/* Sends the request of operation op and waits, with a generous bound,
 * for the answer to its request id. */
static int
ask(int s, unsigned int op, struct pkcs_req *r, const char *dev, struct pkcs_ans *a)
{
	r->item[I_DEV] = (const unsigned char *)dev;
	r->len[I_DEV] = (int)strlen(dev) + 1;
	memset(msg, 0, sizeof msg);
	msg[4] = 89;
	msg[5] = PKCS_REQ;
	msg[6] = 1;
	put16(msg, 20, FIXLEN);
	const unsigned int reqid = next_reqid++;
	put32(msg, 24, reqid);
	put32(msg, 28, op);
	int at = FIXLEN;
	for (int i = 0; i < NITEMS; i++) {
		put16(msg, 40 + 2 * i, (unsigned int)r->len[i]);
		if (r->len[i] != 0)
			item(msg, &at, r->item[i], r->len[i]);
	}
	put32(msg, 8, (unsigned int)at);
	const int wrote = (int)write(s, msg, (size_t)at);
	memset(msg, 0, sizeof msg);	/* it held private values */
	if (wrote != at)
		return errno != 0 ? errno : 5;
	for (int tries = 0; tries < 120; tries++) {
		int n = syscall_raw(SYS_recvfrom, s, ans, sizeof ans, 0, 0, 0);
		if (n < 0)
			continue;	/* the receive timeout: ask again */
		if (n < FIXLEN || ans[5] != PKCS_REPLY || get32(ans + 24) != reqid)
			continue;
		a->status = get32(ans + 32);
		a->verify = get32(ans + 36);
		int off = FIXLEN;
		for (int i = 0; i < NITEMS; i++) {
			a->len[i] = (int)get16(ans + 40 + 2 * i);
			if (off + a->len[i] > n)
				return 74;	/* EBADMSG */
			a->item[i] = a->len[i] != 0 ? ans + off : 0;
			off += (a->len[i] + 3) & ~3;
		}
		return 0;
	}
	return 60;	/* ETIMEDOUT */
}

static void
report(const char *op, int error, const struct pkcs_ans *a, const char *what, int which)
{
	static char line[2 * 256 + 1];
	line[0] = 0;
	if (error == 0 && which >= 0 && a->item[which] != 0)
		hex_line(line, sizeof line, a->item[which], a->len[which]);
	printf("uescard: pkcs %s error %d status %u verify %u %s %s\n", op, error,
	    error == 0 ? a->status : 0, error == 0 ? a->verify : 0, what, line);
}

int
pkcs_phase(int s, const char *dev)
{
	struct timeval_u tv = {2, 0};
	(void)setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	int first = 0;
#define KEEP(e) do { if (first == 0 && (e) != 0) first = (e); } while (0)
	struct pkcs_req r;
	struct pkcs_ans a;
	static unsigned char sig[256], dsig[40], dh_x[128], dh_y[128];
	int siglen = 0, dsiglen = 0, xlen = 0;

	/* RSA sign, then verify the signature and a spoilt copy. */
	memset(&r, 0, sizeof r);
	r.item[I_P] = key_p, r.len[I_P] = sizeof key_p;
	r.item[I_Q] = key_q, r.len[I_Q] = sizeof key_q;
	r.item[I_DP] = key_dp, r.len[I_DP] = sizeof key_dp;
	r.item[I_DQ] = key_dq, r.len[I_DQ] = sizeof key_dq;
	r.item[I_PINV] = key_pinv, r.len[I_PINV] = sizeof key_pinv;
	r.item[I_INPUT] = rsa_input, r.len[I_INPUT] = sizeof rsa_input;
	int e = ask(s, 2, &r, dev, &a);
	if (e == 0 && a.item[I_OUTPUT] != 0 && a.len[I_OUTPUT] <= (int)sizeof sig) {
		siglen = a.len[I_OUTPUT];
		memcpy(sig, a.item[I_OUTPUT], (size_t)siglen);
	}
	report("rsa-sign", e, &a, "signature", I_OUTPUT);
	KEEP(e);
	for (int spoil = 0; spoil < 2; spoil++) {
		memset(&r, 0, sizeof r);
		r.item[I_E] = key_e, r.len[I_E] = sizeof key_e;
		r.item[I_N] = key_n, r.len[I_N] = sizeof key_n;
		r.item[I_INPUT] = rsa_input, r.len[I_INPUT] = sizeof rsa_input;
		if (spoil)
			sig[siglen / 2] ^= 0x10;
		r.item[I_OUTPUT] = sig, r.len[I_OUTPUT] = siglen;
		e = ask(s, 3, &r, dev, &a);
		report(spoil ? "rsa-verify-spoilt" : "rsa-verify", e, &a, "-", -1);
		KEEP(e);
	}

	/* DSA sign, then verify. */
	memset(&r, 0, sizeof r);
	r.item[I_P] = dsa_p, r.len[I_P] = sizeof dsa_p;
	r.item[I_Q] = dsa_q, r.len[I_Q] = sizeof dsa_q;
	r.item[I_G] = dsa_g, r.len[I_G] = sizeof dsa_g;
	r.item[I_X] = dsa_x, r.len[I_X] = sizeof dsa_x;
	r.item[I_INPUT] = dsa_input, r.len[I_INPUT] = sizeof dsa_input;
	e = ask(s, 7, &r, dev, &a);
	if (e == 0 && a.item[I_OUTPUT] != 0 && a.len[I_OUTPUT] == (int)sizeof dsig) {
		dsiglen = a.len[I_OUTPUT];
		memcpy(dsig, a.item[I_OUTPUT], sizeof dsig);
	}
	report("dsa-sign", e, &a, "signature", I_OUTPUT);
	KEEP(e);
	for (int spoil = 0; spoil < 2; spoil++) {
		memset(&r, 0, sizeof r);
		r.item[I_P] = dsa_p, r.len[I_P] = sizeof dsa_p;
		r.item[I_Q] = dsa_q, r.len[I_Q] = sizeof dsa_q;
		r.item[I_G] = dsa_g, r.len[I_G] = sizeof dsa_g;
		r.item[I_Y] = dsa_y, r.len[I_Y] = sizeof dsa_y;
		r.item[I_INPUT] = dsa_input, r.len[I_INPUT] = sizeof dsa_input;
		if (spoil)
			dsig[30] ^= 0x01;
		r.item[I_OUTPUT] = dsig, r.len[I_OUTPUT] = dsiglen;
		e = ask(s, 8, &r, dev, &a);
		report(spoil ? "dsa-verify-spoilt" : "dsa-verify", e, &a, "-", -1);
		KEEP(e);
	}

	/* Diffie-Hellman: a key pair, then the value shared with the far
	 * end. The private value stays here and is wiped. */
	memset(&r, 0, sizeof r);
	r.item[I_G] = dh_generator, r.len[I_G] = sizeof dh_generator;
	r.item[I_N] = dh_prime, r.len[I_N] = sizeof dh_prime;
	e = ask(s, 9, &r, dev, &a);
	if (e == 0 && a.item[I_X] != 0 && a.item[I_Y] != 0 && a.len[I_X] <= 128 &&
	    a.len[I_Y] <= 128) {
		xlen = a.len[I_X];
		memcpy(dh_x, a.item[I_X], (size_t)xlen);
		memset(dh_y, 0, sizeof dh_y);
		memcpy(dh_y + 128 - a.len[I_Y], a.item[I_Y], (size_t)a.len[I_Y]);
	}
	memset(ans, 0, sizeof ans);
	{
		static char line[2 * 128 + 1];
		hex_line(line, sizeof line, dh_y, sizeof dh_y);
		printf("uescard: pkcs dh-generate error %d status %u x-bytes %d public %s\n", e,
		    e == 0 ? a.status : 0, xlen, line);
	}
	KEEP(e);
	memset(&r, 0, sizeof r);
	r.item[I_Y] = dh_peer_y, r.len[I_Y] = sizeof dh_peer_y;
	r.item[I_X] = dh_x, r.len[I_X] = xlen;
	r.item[I_N] = dh_prime, r.len[I_N] = sizeof dh_prime;
	e = ask(s, 10, &r, dev, &a);
	memset(dh_x, 0, sizeof dh_x);
	report("dh-compute", e, &a, "shared", I_OUTPUT);
	KEEP(e);
	return first;
}
