// PKCS requests relayed to the encryption-services card and its answers
// returned to the requester.

#include "netkey/ipsec_pkcs.h"

#include "netipsec/ipsec_log.h"
#include "netkey/key_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Turns a request message into the fixed-layout payload a crypto card takes, and matches the
// card's later answer to whoever asked. ipsec_pkcs_request locates the items and dispatches to a
// builder for the operation; the builder fills a payload with byte-reversed values and ends in
// relay_send, which records owner, request id and subtype in the shared pending table.
// ipsec_pkcs_reply finds that record, frees it and hands the answer to pkcs_reply_report. In test
// mode relay_send produces the answer itself and feeds it through the same reply path.
void (*pkcs_reply_report)(int, uint32_t, const uint8_t *, uint32_t, const void *);
// While this is null, relay_send fails a request with ENXIO unless test mode is on.
int (*pkcs_card_send)(uint8_t *, const char *, uint32_t);
// Read once per request in relay_send, so a change through the sysctl takes effect with the next
// request.
int pkcs_testing;

SYSCTL_DECL(_net_inet_ipsec);
SYSCTL_INT(_net_inet_ipsec, OID_AUTO, pkcs_testing, CTLFLAG_RW, &pkcs_testing, 0,
    "PKCS Messages testing without crypto pic");

namespace {

constexpr uint32_t DEVNAME_MAX = 64;

// Requests whose answers are awaited: the answer goes to its requester
// only, and an answer nobody awaits is refused.
struct pending_req {
	// Null marks a free slot. The pointer is only compared and handed back here, never
	// dereferenced.
	const void *owner;
	uint32_t reqid;
	// An answer must match both the id and the subtype to claim the slot.
	uint32_t subtype;
};
// With 32 requests outstanding the next one gets ENOBUFS until an answer or ipsec_pkcs_forget
// frees a slot.
constexpr int PENDING_MAX = 32;
pending_req pending[PENDING_MAX];

pending_req *
pending_free_slot()
{
	for (pending_req &p : pending)
		if (p.owner == nullptr)
			return &p;
	return nullptr;
}

// Stores the low 16 bits in host order; memcpy makes any alignment of p acceptable. Larger values
// are cut, so the builders call this only after copy_all has bounded the item lengths.
void
put16(uint8_t *p, uint32_t v)
{
	const uint16_t w = uint16_t(v);
	memcpy(p, &w, 2);
}

void
put32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

uint32_t
get32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// One request field copied into the payload least significant byte
// first: absent or past its limit is an error (40).
struct field {
	int item;
	// Offset in the payload. Together with max it must stay clear of the next field and within
	// PKCS_PAYLOAD_MAX, since the copy checks the length against max alone.
	uint32_t at;
	uint32_t max;
};

// Copies an item, or len bytes of it starting at from; a len of 0 means the whole item. The range
// is not compared with the item's own length, so a caller passing from and len must have checked
// that length first.
bool
copy_reversed(const char *fn, int line, uint8_t *payload, const pkcs_items &it, const field &f,
    uint32_t from = 0, uint32_t len = 0)
{
	// An absent item has a null pointer; testing it before adding the offset keeps the null
	// recognisable below.
	const uint8_t *src = it.p[f.item] != nullptr ? it.p[f.item] + from : nullptr;
	const uint32_t n = len != 0 ? len : it.len[f.item];
	if (src == nullptr || n == 0 || n > f.max) {
		ipseclog(LOG_ERR, "%s(%d): Error ==> src=%p, dst=%p, len=%d, max=%d\n", fn, line,
		    static_cast<const void *>(src), static_cast<void *>(payload + f.at), int(n),
		    int(f.max));
		return false;
	}
	// Bytes 01 02 03 for a field at 16 land as 03 at 16, 02 at 17 and 01 at 18. A short value
	// needs no padding step, because the rest of the zeroed payload already reads as its
	// high-order zeros.
	for (uint32_t i = 0; i < n; i++)
		payload[f.at + i] = src[n - 1 - i];
	return true;
}

// Stops at the first bad field and leaves the earlier ones in the payload, which is why builders
// handling private values wipe it on failure.
bool
copy_all(const char *fn, uint8_t *payload, const pkcs_items &it, const field *fs, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (!copy_reversed(fn, __LINE__, payload, it, fs[i]))
			return false;
	return true;
}

// The length in bits counts whole bytes, leading zero bytes included: a 128-byte modulus gives
// 1024 even if its top byte is zero.
uint32_t
bits(const pkcs_items &it, int item)
{
	return uint32_t(it.len[item]) * 8;
}

// The fixed answer of the test mode.
void
test_reply(uint32_t subtype, uint32_t first, uint32_t reqid)
{
	uint8_t frame[PKCS_ANSWER_MAX] = {};
	put32(frame, first);
	put32(frame + 4, reqid);
	// Writes a counting pattern, 0 to 255 for a 256-byte value; it is not the result of any
	// computation on the request.
	auto fill = [&](uint32_t at, uint32_t n) {
		for (uint32_t i = 0; i < n; i++)
			frame[at + i] = uint8_t(i);
	};
	switch (subtype) {
	case PKCS_SUB_DH_GEN:
		put16(frame + 12, 1024);
		put16(frame + 14, 1024);
		fill(16, 128);
		fill(144, 128);
		break;
	case PKCS_SUB_DH_COMP:
		put16(frame + 12, 1024);
		fill(16, 128);
		break;
	case PKCS_SUB_RSA_SIGN:
		put32(frame + 12, 2048);
		fill(16, 256);
		break;
	case PKCS_SUB_DSA_SIGN:
		fill(12, 40);
		break;
	// The verify subtypes carry no value, so the zeroed frame with its first two words is enough.
	default:
		break;
	}
	(void)ipsec_pkcs_reply(frame, pkcs_answer_min(subtype), subtype);
}

// The payload's last steps: to the card (or the test mode), with the
// requester's answer awaited; the payload is wiped whatever happens.
int
relay_send(uint8_t *payload, uint32_t reqid, uint32_t subtype, const pkcs_items &it,
    const void *owner, const char *fn, const char *failed)
{
	// The extra zeroed byte keeps the name terminated: a 70-byte name is cut to 64 bytes and still
	// ends in a null.
	char name[DEVNAME_MAX + 1] = {};
	const char *devname = nullptr;
	if (it.len[PKCS_DEVNAME] != 0 && it.p[PKCS_DEVNAME] != nullptr) {
		const uint32_t n = it.len[PKCS_DEVNAME] < DEVNAME_MAX ? it.len[PKCS_DEVNAME] : DEVNAME_MAX;
		memcpy(name, it.p[PKCS_DEVNAME], n);
		devname = name;
	}
	// The slot is found before anything is sent, so a request whose answer could not be matched
	// never reaches the card.
	pending_req *slot = pending_free_slot();
	if (slot == nullptr) {
		kern_log(LOG_ERR, "%s: too many PKCS requests await their answers\n", fn);
		key_wipe(payload, PKCS_PAYLOAD_MAX);
		return ENOBUFS;
	}
	int error;
	// Test mode fills the slot first, because test_reply looks it up and frees it before
	// returning.
	if (pkcs_testing) {
		*slot = {owner, reqid, subtype};
		test_reply(subtype, get32(payload), reqid);
		error = 0;
	} else {
		// Dumped ahead of the send, while the payload is as built; the transport receives a
		// writable pointer to it.
		pkcs_dump_cmd(payload, subtype, devname);
		error = pkcs_card_send != nullptr ? pkcs_card_send(payload, devname, subtype) : ENXIO;
		// A failed send leaves the slot free, so no answer is awaited for it.
		if (error != 0) {
			// Twelve bytes hold any 32-bit int: "-2147483648" is 11 characters plus the
			// terminator.
			char text[12];
			(void)snprintf(text, sizeof text, "%d", error);
			ipseclog(LOG_ERR, failed, fn, __LINE__, text);
		}
		else
			*slot = {owner, reqid, subtype};
	}
	// Wipes the full maximum, not the subtype's length, so each caller has to pass a buffer of
	// PKCS_PAYLOAD_MAX bytes.
	key_wipe(payload, PKCS_PAYLOAD_MAX);
	return error;
}

int
ipsec_do_pkcs_dh_gen(const pkcs_items &it, uint32_t reqid, const void *owner)
{
	static const char fn[] = "ipsec_do_pkcs_dh_gen";
	const uint32_t glen = it.len[PKCS_G], nlen = it.len[PKCS_N];
	// The generator may be shorter than the modulus but not longer. An empty generator passes here
	// and is refused by the copy.
	if (nlen <= 3 || nlen < glen) {
		ipseclog(LOG_ERR, "Error in dh_gen lengths => glen=%d, nlen=%d\n", int(glen), int(nlen));
		return EMSGSIZE;
	}
	uint8_t payload[PKCS_PAYLOAD_MAX] = {};
	put32(payload + 4, reqid);
	const field fs[] = {{PKCS_G, 16, 128}, {PKCS_N, 144, 128}};
	if (!copy_all(fn, payload, it, fs, 2)) {
		key_wipe(payload, sizeof payload);
		return EMSGSIZE;
	}
	put16(payload + 8, 32);
	put16(payload + 10, 1);
	// The bit counts go modulus first, although the generator's bytes come first in the payload.
	put16(payload + 12, bits(it, PKCS_N));
	put16(payload + 14, bits(it, PKCS_G));
	return relay_send(payload, reqid, PKCS_SUB_DH_GEN, it, owner, fn,
	    "%s(%d): DH Generation failed with error %s\n");
}

int
ipsec_do_pkcs_dh_comp(const pkcs_items &it, uint32_t reqid, const void *owner)
{
	static const char fn[] = "ipsec_do_pkcs_dh_comp";
	const uint32_t nlen = it.len[PKCS_N], ylen = it.len[PKCS_Y], xlen = it.len[PKCS_X];
	// The public value must be as long as the modulus, while x may be shorter: 128, 128 and 20
	// bytes pass.
	if (nlen != ylen || ylen < xlen) {
		ipseclog(LOG_ERR, "Error in dh_comp lengths => nlen=%d, ylen=%d, xlen=%d\n", int(nlen),
		    int(ylen), int(xlen));
		return EMSGSIZE;
	}
	uint8_t payload[PKCS_PAYLOAD_MAX] = {};
	put32(payload + 4, reqid);
	const field fs[] = {{PKCS_Y, 12, 128}, {PKCS_X, 140, 128}, {PKCS_N, 268, 128}};
	if (!copy_all(fn, payload, it, fs, 3)) {
		key_wipe(payload, sizeof payload);
		return EMSGSIZE;
	}
	put16(payload + 8, bits(it, PKCS_N));
	put16(payload + 10, bits(it, PKCS_X));
	return relay_send(payload, reqid, PKCS_SUB_DH_COMP, it, owner, fn,
	    "%s(%d): DH Computation failed with error %s\n");
}

int
ipsec_do_pkcs_rsa_sign(const pkcs_items &it, uint32_t reqid, const void *owner)
{
	static const char fn[] = "ipsec_do_pkcs_rsa_sign";
	const uint32_t p = it.len[PKCS_P], q = it.len[PKCS_Q], dp = it.len[PKCS_DP],
		       dq = it.len[PKCS_DQ], pinv = it.len[PKCS_PINV];
	// Each CRT value must match its prime: dp with p, dq and pinv with q. The two primes may
	// differ in length.
	if (p != dp || q != pinv || q != dq) {
		ipseclog(LOG_ERR,
		    "Error in rsa_sign lengths => plen=%d, qlen=%d, dplen=%d, dqlen=%d, pinvlen=%d\n",
		    int(p), int(q), int(dp), int(dq), int(pinv));
		return EMSGSIZE;
	}
	uint8_t payload[PKCS_PAYLOAD_MAX] = {};
	put32(payload + 4, reqid);
	// The fields are contiguous: pinv ends at 528 + 128 = 656, where the input starts, and the
	// input ends at 912, which is PKCS_RSA_SIGN_LEN.
	const field fs[] = {{PKCS_P, 16, 128}, {PKCS_Q, 144, 128}, {PKCS_DP, 272, 128},
	    {PKCS_DQ, 400, 128}, {PKCS_PINV, 528, 128}, {PKCS_INPUT, 656, 256}};
	if (!copy_all(fn, payload, it, fs, 6)) {
		key_wipe(payload, sizeof payload);
		return EMSGSIZE;
	}
	put32(payload + 8, bits(it, PKCS_INPUT));
	put16(payload + 12, bits(it, PKCS_P));
	put16(payload + 14, bits(it, PKCS_Q));
	return relay_send(payload, reqid, PKCS_SUB_RSA_SIGN, it, owner, fn,
	    "%s(%d): RSA Sign failed with error %s\n");
}

int
ipsec_do_pkcs_rsa_verf(const pkcs_items &it, uint32_t reqid, const void *owner)
{
	static const char fn[] = "ipsec_do_pkcs_rsa_verf";
	uint8_t payload[PKCS_PAYLOAD_MAX] = {};
	put32(payload + 4, reqid);
	// Lengths are bounded only by the field limits here. The last field ends at 788 + 256 = 1044,
	// the size of the whole payload buffer.
	const field fs[] = {{PKCS_N, 20, 256}, {PKCS_E, 276, 256}, {PKCS_INPUT, 532, 256},
	    {PKCS_OUTPUT, 788, 256}};
	if (!copy_all(fn, payload, it, fs, 4))
		return EMSGSIZE;
	put32(payload + 8, bits(it, PKCS_INPUT));
	put32(payload + 12, bits(it, PKCS_OUTPUT));
	put16(payload + 16, bits(it, PKCS_N));
	put16(payload + 18, bits(it, PKCS_E));
	return relay_send(payload, reqid, PKCS_SUB_RSA_VERF, it, owner, fn,
	    "%s(%d): RSA Verification failed with error %s\n");
}

// Only signing and verifying reach a builder; encryption and decryption are logged and refused
// with EINVAL.
int
ipsec_do_pkcs_rsa(uint32_t op, const pkcs_items &it, uint32_t reqid, const void *owner)
{
	switch (op) {
	case PKCS_RSA_SIGN:
		return ipsec_do_pkcs_rsa_sign(it, reqid, owner);
	case PKCS_RSA_VERIFY:
		return ipsec_do_pkcs_rsa_verf(it, reqid, owner);
	case PKCS_RSA_ENCRYPT:
		ipseclog(LOG_ERR, "RSA Encryption not supported\n");
		return EINVAL;
	default:
		ipseclog(LOG_ERR, "RSA Decryption not supported\n");
		return EINVAL;
	}
}

int
ipsec_do_pkcs_dsa_sign(const pkcs_items &it, uint32_t reqid, const void *owner)
{
	static const char fn[] = "ipsec_do_pkcs_dsa_sign";
	const uint32_t p = it.len[PKCS_P], q = it.len[PKCS_Q], g = it.len[PKCS_G],
		       x = it.len[PKCS_X], in = it.len[PKCS_INPUT];
	// The subgroup order, the private value and the input must each be exactly 20 bytes, and g as
	// long as p. The 128-byte limit on p is enforced later by the copy.
	if (p != g || q != 20 || x != 20 || in != 20) {
		ipseclog(LOG_ERR,
		    "Error in dsa_sign lengths => plen=%d, qlen=%d, glen=%d, xlen=%d, inplen=%d\n",
		    int(p), int(q), int(g), int(x), int(in));
		return EMSGSIZE;
	}
	uint8_t payload[PKCS_PAYLOAD_MAX] = {};
	put32(payload + 4, reqid);
	const field fs[] = {{PKCS_Q, 20, 20}, {PKCS_P, 40, 128}, {PKCS_G, 168, 128},
	    {PKCS_X, 296, 20}, {PKCS_INPUT, 316, 20}};
	if (!copy_all(fn, payload, it, fs, 5)) {
		key_wipe(payload, sizeof payload);
		return EMSGSIZE;
	}
	put32(payload + 8, bits(it, PKCS_INPUT));
	put16(payload + 12, 1);
	put16(payload + 14, bits(it, PKCS_P));
	put16(payload + 16, 1);
	return relay_send(payload, reqid, PKCS_SUB_DSA_SIGN, it, owner, fn,
	    "%s(%d): DSA Sign failed with error %s\n");
}

int
ipsec_do_pkcs_dsa_verf(const pkcs_items &it, uint32_t reqid, const void *owner)
{
	static const char fn[] = "ipsec_do_pkcs_dsa_verf";
	const uint32_t p = it.len[PKCS_P], q = it.len[PKCS_Q], g = it.len[PKCS_G],
		       y = it.len[PKCS_Y], in = it.len[PKCS_INPUT], sig = it.len[PKCS_OUTPUT];
	// A signature is two 20-byte halves, so exactly 40 bytes are required; the half copies below
	// rely on this check to stay inside the item.
	if (p != y || y != g || in != 20 || q != 20 || sig != 40) {
		ipseclog(LOG_ERR,
		    "Error in dsa_verf lengths => plen=%d, qlen=%d, glen=%d, ylen=%d, inplen=%d, "
		    "siglen=%d \n", int(p), int(q), int(g), int(y), int(in), int(sig));
		return EMSGSIZE;
	}
	uint8_t payload[PKCS_PAYLOAD_MAX] = {};
	put32(payload + 4, reqid);
	// The signature is missing from this table because reversing all 40 bytes would also swap its
	// halves. Item bytes 0 to 19 go to 548 and bytes 20 to 39 to 568, each reversed.
	const field fs[] = {{PKCS_Q, 16, 20}, {PKCS_P, 36, 128}, {PKCS_G, 164, 128},
	    {PKCS_Y, 292, 128}, {PKCS_INPUT, 420, 20}};
	// Each half of the signature is turned on its own.
	if (!copy_all(fn, payload, it, fs, 5) ||
	    !copy_reversed(fn, __LINE__, payload, it, {PKCS_OUTPUT, 548, 20}, 0, 20) ||
	    !copy_reversed(fn, __LINE__, payload, it, {PKCS_OUTPUT, 568, 20}, 20, 20))
		return EMSGSIZE;
	put32(payload + 8, bits(it, PKCS_INPUT));
	put16(payload + 12, 1);
	put16(payload + 14, bits(it, PKCS_P));
	return relay_send(payload, reqid, PKCS_SUB_DSA_VERF, it, owner, fn,
	    "%s(%d): DSA Verification failed with error %s\n");
}

} // namespace

// Walks the items in enum order, since each start depends on the padded lengths before it. The
// views point into msg, so they are valid only as long as the message is. On false, out may be
// partly filled.
bool
pkcs_items_of(const uint8_t *msg, uint32_t msglen, uint32_t fixlen, pkcs_items *out)
{
	// At least 68 bytes of fixed part guarantee that the fourteen 16-bit lengths at 40 to 67 can
	// be read.
	if (fixlen < PKCS_FIXLEN || msglen < fixlen)
		return false;
	uint32_t at = fixlen;
	for (int i = 0; i < PKCS_NITEMS; i++) {
		uint16_t n;
		memcpy(&n, msg + PKCS_LENS_OFF + 2 * i, 2);
		// Rounds up to a multiple of 4: a length of 5 takes 8 bytes, a length of 8 stays 8.
		const uint32_t padded = (uint32_t(n) + 3) & ~3u;
		// The offset never passes msglen, so the subtraction cannot wrap. Comparing with the
		// remainder also avoids overflowing a sum.
		if (padded > msglen - at)
			return false;
		out->p[i] = n != 0 ? msg + at : nullptr;
		out->len[i] = n;
		at += padded;
	}
	return true;
}

uint32_t
pkcs_answer_min(uint32_t subtype)
{
	switch (subtype) {
	case PKCS_SUB_DH_GEN: return 16 + 2 * 128;
	case PKCS_SUB_DH_COMP: return 16 + 128;
	case PKCS_SUB_RSA_SIGN: return 16 + 256;
	case PKCS_SUB_RSA_VERF:
	case PKCS_SUB_DSA_VERF: return 16;
	case PKCS_SUB_DSA_SIGN: return 12 + 40;
	default: return 0;
	}
}

int
ipsec_pkcs_request(const uint8_t *msg, uint32_t msglen, uint32_t fixlen, const void *owner)
{
	pkcs_items it;
	if (msg == nullptr || !pkcs_items_of(msg, msglen, fixlen, &it))
		return EMSGSIZE;
	ipseclog(LOG_DEBUG, "Dumping PKCS request\n");
	pkcs_dump_cmd_brief(msg, msglen);
	// Both words lie in the fixed part, whose presence pkcs_items_of has just established.
	const uint32_t reqid = get32(msg + PKCS_REQID_OFF), op = get32(msg + PKCS_OP_OFF);
	switch (op) {
	case PKCS_RSA_SIGN:
	case PKCS_RSA_VERIFY:
	case PKCS_RSA_ENCRYPT:
	case PKCS_RSA_DECRYPT:
		return ipsec_do_pkcs_rsa(op, it, reqid, owner);
	case PKCS_DSA_SIGN:
		return ipsec_do_pkcs_dsa_sign(it, reqid, owner);
	case PKCS_DSA_VERIFY:
		return ipsec_do_pkcs_dsa_verf(it, reqid, owner);
	case PKCS_DH_GENERATE:
		return ipsec_do_pkcs_dh_gen(it, reqid, owner);
	case PKCS_DH_COMPUTE:
		return ipsec_do_pkcs_dh_comp(it, reqid, owner);
	default:
		ipseclog(LOG_ERR, "%s(%d): Unknown cryto type - %d\n", "ipsec_pkcs_request", __LINE__,
		    int(op));
		return EINVAL;
	}
}

// Without this, a late answer would be reported with a pointer to an owner that is gone. Once the
// slots are cleared, such an answer is refused as awaited by nobody.
void
ipsec_pkcs_forget(const void *owner)
{
	for (pending_req &p : pending)
		if (p.owner == owner)
			p = {};
}

uint32_t
ipsec_pkcs_pfe2ker_type(uint32_t subtype)
{
	switch (subtype) {
	case PKCS_SUB_DH_GEN: return PKCS_DH_GENERATE;
	case PKCS_SUB_DH_COMP: return PKCS_DH_COMPUTE;
	case PKCS_SUB_RSA_SIGN: return PKCS_RSA_SIGN;
	case PKCS_SUB_RSA_VERF: return PKCS_RSA_VERIFY;
	case PKCS_SUB_DSA_SIGN: return PKCS_DSA_SIGN;
	case PKCS_SUB_DSA_VERF: return PKCS_DSA_VERIFY;
	default: return 0;
	}
}

int
ipsec_pkcs_reply(const uint8_t *answer, uint32_t len, uint32_t subtype)
{
	// A zero here means an unknown subtype; it has to be refused explicitly, since its minimum
	// length is 0 as well.
	const uint32_t op = ipsec_pkcs_pfe2ker_type(subtype);
	if (answer == nullptr || op == 0 || len < pkcs_answer_min(subtype) || len > PKCS_ANSWER_MAX) {
		kern_log(LOG_ERR, "%s: answer of subtype %u and %u bytes refused\n", "ipsec_pkcs_reply",
		    unsigned(subtype), unsigned(len));
		return EINVAL;
	}
	// Known subtypes have a minimum of at least 16 bytes, so the id at offset 4 is present.
	const uint32_t reqid = get32(answer + 4);
	for (pending_req &p : pending) {
		if (p.owner == nullptr || p.reqid != reqid || p.subtype != subtype)
			continue;
		const void *owner = p.owner;
		// The slot is freed before the report, so a repeated answer finds nothing, and a request
		// made from within the report could reuse the slot.
		p = {};
		if (pkcs_reply_report != nullptr)
			pkcs_reply_report(1, op, answer, len, owner);
		return 0;
	}
	kern_log(LOG_ERR, "%s: answer to request id %u of subtype %u awaited by nobody refused\n",
	    "ipsec_pkcs_reply", unsigned(reqid), unsigned(subtype));
	return EINVAL;
}

void
pkcs_dump_cmd_brief(const uint8_t *msg, uint32_t msglen)
{
	if (msglen < PKCS_FIXLEN)
		return;
	// Indexed by item number, so the order must follow the item enum; each string takes exactly
	// one int.
	static const char *const names[PKCS_NITEMS] = {"e len = %d; ", "n len = %d; ",
	    "p len = %d; ", "q len = %d; ", "dp len = %d; ", "dq len = %d; ", "pinv len = %d; ",
	    "g len = %d; ", "x len = %d; ", "y len = %d; ", "input len = %d; ",
	    "output len = %d; ", "ifdname len = %d; ", "other len = %d;"};
	const uint32_t reqid = get32(msg + PKCS_REQID_OFF), op = get32(msg + PKCS_OP_OFF);
	if (reqid != 0)
		ipseclog(LOG_DEBUG, "Async id = %d; ", int(reqid));
	if (op != 0)
		ipseclog(LOG_DEBUG, "Crypt Op = %d; ", int(op));
	for (int i = 0; i < PKCS_NITEMS; i++) {
		uint16_t n;
		memcpy(&n, msg + PKCS_LENS_OFF + 2 * i, 2);
		if (n != 0)
			ipseclog(LOG_DEBUG, names[i], int(n));
	}
	ipseclog(LOG_DEBUG, "\n");
}

void
pkcs_dump_data(const char *label, const uint8_t *bytes, uint32_t len)
{
	ipseclog(LOG_DEBUG, "%s(%d):\n", label, int(len));
	// Sixteen bytes at three characters each need 48, plus the terminator, so a full row fits.
	char line[16 * 3 + 2];
	for (uint32_t i = 0; i < len; i += 16) {
		size_t at = 0;
		for (uint32_t j = i; j < len && j < i + 16; j++)
			at += size_t(snprintf(line + at, sizeof line - at, "%02x ", bytes[j]));
		ipseclog(LOG_DEBUG, "%s\n", line);
	}
}

void
pkcs_dump_cmd(const uint8_t *payload, uint32_t subtype, const char *devname)
{
	// Checked up front so that no formatting is done when the log gate would drop the output.
	if (!ipsec_debug || ipsec_debug_level < LOG_DEBUG || payload == nullptr)
		return;
	ipseclog(LOG_DEBUG, "Ifd Name is %s\n", devname != nullptr ? devname : "");
	// The public values only: never x, the RSA primes and CRT values.
	struct shown {
		uint32_t subtype;
		const char *label;
		uint16_t at, len;
	};
	// The offsets repeat those in the builders and must change with them, or the dump could print
	// a private field. Whole fields are shown in payload order, least significant byte first, so a
	// short value is followed by zeros.
	static const shown table[] = {
	    {PKCS_SUB_DH_GEN, "g", 16, 128}, {PKCS_SUB_DH_GEN, "n", 144, 128},
	    {PKCS_SUB_DH_COMP, "y", 12, 128}, {PKCS_SUB_DH_COMP, "n", 268, 128},
	    {PKCS_SUB_RSA_SIGN, "input", 656, 256},
	    {PKCS_SUB_RSA_VERF, "n", 20, 256}, {PKCS_SUB_RSA_VERF, "e", 276, 256},
	    {PKCS_SUB_RSA_VERF, "input", 532, 256}, {PKCS_SUB_RSA_VERF, "signature", 788, 256},
	    {PKCS_SUB_DSA_SIGN, "q", 20, 20}, {PKCS_SUB_DSA_SIGN, "p", 40, 128},
	    {PKCS_SUB_DSA_SIGN, "g", 168, 128}, {PKCS_SUB_DSA_SIGN, "input", 316, 20},
	    {PKCS_SUB_DSA_VERF, "q", 16, 20}, {PKCS_SUB_DSA_VERF, "p", 36, 128},
	    {PKCS_SUB_DSA_VERF, "g", 164, 128}, {PKCS_SUB_DSA_VERF, "y", 292, 128},
	    {PKCS_SUB_DSA_VERF, "input", 420, 20},
	};
	for (const shown &v : table)
		if (v.subtype == subtype)
			pkcs_dump_data(v.label, payload + v.at, v.len);
}

} // namespace kernel
