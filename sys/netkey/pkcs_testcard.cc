// The test card: the PKCS channel used until the encryption card's module
// lands. It answers RSA sign (CRT form: p, q, dp, dq and pinv = p^-1 mod
// q) and RSA verify (input^e mod n compared with output) as the card does,
// a tick later and with values least significant byte first; every other
// operation is answered with a failure status. Moduli are at most 2048
// bits.

#include "netkey/ipsec_pkcs.h"
#include "netkey/key_var.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IPSEC_SA);

namespace {

constexpr int BN_LIMBS = 2 * PKCS_ANSWER_VALUE_MAX / 4 + 2;	// a product and a carry

// An unsigned number, least significant limb first.
struct bn {
	uint32_t d[BN_LIMBS];
	int n;		// limbs in use; no leading zero limbs
};

void
bn_trim(bn *a)
{
	while (a->n > 0 && a->d[a->n - 1] == 0)
		a->n--;
}

bool
bn_from_be(bn *a, const uint8_t *p, uint32_t len)
{
	memset(a, 0, sizeof(*a));
	while (len > 0 && *p == 0) {
		p++;
		len--;
	}
	if (len > PKCS_ANSWER_VALUE_MAX)
		return false;
	for (uint32_t i = 0; i < len; i++) {
		uint32_t bit = (len - 1 - i) * 8;
		a->d[bit / 32] |= uint32_t(p[i]) << (bit % 32);
	}
	a->n = int((len + 3) / 4);
	bn_trim(a);
	return true;
}

int
bn_bits(const bn *a)
{
	if (a->n == 0)
		return 0;
	return 32 * (a->n - 1) + 32 - __builtin_clz(a->d[a->n - 1]);
}

int
bn_cmp(const bn *a, const bn *b)
{
	if (a->n != b->n)
		return a->n < b->n ? -1 : 1;
	for (int i = a->n - 1; i >= 0; i--)
		if (a->d[i] != b->d[i])
			return a->d[i] < b->d[i] ? -1 : 1;
	return 0;
}

// a -= b, for a >= b.
void
bn_sub(bn *a, const bn *b)
{
	uint64_t borrow = 0;
	for (int i = 0; i < a->n; i++) {
		uint64_t s = uint64_t(a->d[i]) - (i < b->n ? b->d[i] : 0) - borrow;
		a->d[i] = uint32_t(s);
		borrow = (s >> 32) & 1;
	}
	bn_trim(a);
}

void
bn_add(bn *r, const bn *a, const bn *b)
{
	uint64_t carry = 0;
	int n = a->n > b->n ? a->n : b->n;
	for (int i = 0; i < n; i++) {
		carry += uint64_t(i < a->n ? a->d[i] : 0) + (i < b->n ? b->d[i] : 0);
		r->d[i] = uint32_t(carry);
		carry >>= 32;
	}
	r->n = n;
	if (carry != 0 && n < BN_LIMBS)
		r->d[r->n++] = uint32_t(carry);
	bn_trim(r);
}

void
bn_mul(bn *r, const bn *a, const bn *b)
{
	bn t = {};
	for (int i = 0; i < a->n; i++) {
		uint64_t carry = 0;
		for (int j = 0; j < b->n && i + j < BN_LIMBS; j++) {
			carry += uint64_t(a->d[i]) * b->d[j] + t.d[i + j];
			t.d[i + j] = uint32_t(carry);
			carry >>= 32;
		}
		if (i + b->n < BN_LIMBS)
			t.d[i + b->n] = uint32_t(carry);
	}
	t.n = a->n + b->n < BN_LIMBS ? a->n + b->n : BN_LIMBS;
	bn_trim(&t);
	*r = t;
}

// r = a mod m (m non-zero), bit by bit.
void
bn_mod(bn *r, const bn *a, const bn *m)
{
	bn t = {};
	for (int bit = bn_bits(a) - 1; bit >= 0; bit--) {
		// t = 2t + bit
		uint32_t carry = (a->d[bit / 32] >> (bit % 32)) & 1;
		for (int i = 0; i < t.n; i++) {
			uint32_t next = t.d[i] >> 31;
			t.d[i] = (t.d[i] << 1) | carry;
			carry = next;
		}
		if (carry != 0)
			t.d[t.n++] = carry;
		if (bn_cmp(&t, m) >= 0)
			bn_sub(&t, m);
	}
	*r = t;
}

void
bn_modexp(bn *r, const bn *base, const bn *exp, const bn *m)
{
	bn acc = {};
	acc.d[0] = 1;
	acc.n = 1;
	bn b;
	bn_mod(&b, base, m);
	for (int bit = bn_bits(exp) - 1; bit >= 0; bit--) {
		bn_mul(&acc, &acc, &acc);
		bn_mod(&acc, &acc, m);
		if ((exp->d[bit / 32] >> (bit % 32)) & 1) {
			bn_mul(&acc, &acc, &b);
			bn_mod(&acc, &acc, m);
		}
	}
	bn_mod(r, &acc, m);
	key_wipe(&b, sizeof b);
	key_wipe(&acc, sizeof acc);
}

// The value into len bytes, least significant first.
void
bn_to_le(const bn *a, uint8_t *out, uint32_t len)
{
	for (uint32_t i = 0; i < len; i++)
		out[i] = uint8_t(int(i / 4) < a->n ? a->d[i / 4] >> (8 * (i % 4)) : 0);
}

struct answer {
	answer *next;
	uint32_t code;
	uint32_t len;
	uint8_t bytes[PKCS_ANSWER_MAX];
};

answer *pending;
answer **pending_tail = &pending;
callout pending_callout;
bool callout_ready;

constexpr uint32_t CARD_CODE_RSA_SIGN = 101, CARD_CODE_RSA_VERIFY = 102;
constexpr uint32_t CARD_BAD_INPUT = 1, CARD_UNSUPPORTED = 2;

bool
item(const pkcs_items &it, int which, bn *out)
{
	return it.len[which] != 0 && bn_from_be(out, it.p[which], it.len[which]) && out->n != 0;
}

void
put32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

// s = m1 + p * (pinv * (m2 - m1) mod q), m1 = c^dp mod p, m2 = c^dq mod q.
uint32_t
rsa_sign(const pkcs_items &it, answer *a)
{
	bn p, q, dp, dq, pinv, c;
	if (!item(it, PKCS_P, &p) || !item(it, PKCS_Q, &q) || !item(it, PKCS_DP, &dp) ||
	    !item(it, PKCS_DQ, &dq) || !item(it, PKCS_PINV, &pinv) || !item(it, PKCS_INPUT, &c))
		return CARD_BAD_INPUT;
	if (bn_bits(&p) + bn_bits(&q) > int(PKCS_ANSWER_VALUE_MAX * 8))
		return CARD_BAD_INPUT;
	bn m1, m2, h, s;
	bn_modexp(&m1, &c, &dp, &p);
	bn_modexp(&m2, &c, &dq, &q);
	bn m1q;
	bn_mod(&m1q, &m1, &q);
	if (bn_cmp(&m2, &m1q) < 0)
		bn_add(&m2, &m2, &q);
	bn_sub(&m2, &m1q);
	bn_mul(&h, &pinv, &m2);
	bn_mod(&h, &h, &q);
	bn_mul(&s, &h, &p);
	bn_add(&s, &s, &m1);
	bn pq;
	bn_mul(&pq, &p, &q);
	const uint32_t bytes = (uint32_t(bn_bits(&pq)) + 7) / 8;
	put32(a->bytes + 12, bytes * 8);
	bn_to_le(&s, a->bytes + 16, bytes);
	a->len = 16 + bytes;
	bn *const secrets[] = {&p, &q, &dp, &dq, &pinv, &m1, &m2, &h, &m1q};
	for (bn *x : secrets)
		key_wipe(x, sizeof(*x));
	return 0;
}

uint32_t
rsa_verify(const pkcs_items &it, answer *a)
{
	bn e, n, sig, want, got;
	if (!item(it, PKCS_E, &e) || !item(it, PKCS_N, &n) || !item(it, PKCS_INPUT, &sig) ||
	    it.len[PKCS_OUTPUT] == 0 || !bn_from_be(&want, it.p[PKCS_OUTPUT], it.len[PKCS_OUTPUT]))
		return CARD_BAD_INPUT;
	if (bn_bits(&n) > int(PKCS_ANSWER_VALUE_MAX * 8) || bn_bits(&e) > 64)
		return CARD_BAD_INPUT;
	bn_modexp(&got, &sig, &e, &n);
	put32(a->bytes + 12, bn_cmp(&got, &want) == 0 ? 1 : 0);
	a->len = 16;
	return 0;
}

void
deliver(void *)
{
	while (answer *a = pending) {
		pending = a->next;
		if (pending == nullptr)
			pending_tail = &pending;
		ipsec_pkcs_reply(a->bytes, a->len, a->code);
		key_wipe(a, sizeof(*a));
		free(a, M_IPSEC_SA);
	}
}

int
testcard_request(const uint8_t *msg, uint32_t msglen, uint32_t fixlen)
{
	pkcs_items it;
	if (!pkcs_items_of(msg, msglen, fixlen, &it))
		return EMSGSIZE;
	uint32_t reqid, op;
	memcpy(&reqid, msg + PKCS_REQID_OFF, 4);
	memcpy(&op, msg + PKCS_OP_OFF, 4);
	auto *a = static_cast<answer *>(malloc(sizeof(answer), M_IPSEC_SA, M_NOWAIT | M_ZERO));
	if (a == nullptr)
		return ENOMEM;
	put32(a->bytes + 4, reqid);
	a->len = 16;
	uint32_t status;
	switch (op) {
	case PKCS_RSA_SIGN:
		a->code = CARD_CODE_RSA_SIGN;
		status = rsa_sign(it, a);
		break;
	case PKCS_RSA_VERIFY:
		a->code = CARD_CODE_RSA_VERIFY;
		status = rsa_verify(it, a);
		break;
	default:
		// The test card answers what it cannot do as the card would:
		// a failure of the operation asked.
		a->code = op == PKCS_DH_GENERATE ? 99 : op == PKCS_DH_COMPUTE ? 100
		    : op == PKCS_DSA_SIGN ? 103 : op == PKCS_DSA_VERIFY ? 104 : CARD_CODE_RSA_SIGN;
		status = CARD_UNSUPPORTED;
		break;
	}
	put32(a->bytes + 8, status);
	if (status != 0)
		a->len = 16;
	a->next = nullptr;
	*pending_tail = a;
	pending_tail = &a->next;
	if (!callout_ready) {
		callout_init(&pending_callout, 0);
		callout_ready = true;
	}
	(void)callout_reset(&pending_callout, 1, deliver, nullptr);
	return 0;
}

const pkcs_channel testcard = {testcard_request};

} // namespace

const pkcs_channel *pkcs_card = &testcard;

// Delivers the answers now (host tests, which run no callouts).
void
pkcs_testcard_run()
{
	deliver(nullptr);
}

} // namespace kernel
