// PKCS requests to the encryption card and its answers.

#include "netkey/ipsec_pkcs.h"

#include "netipsec/ipsec_log.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

void (*pkcs_reply_report)(int, uint32_t, const uint8_t *, uint32_t);

bool
pkcs_items_of(const uint8_t *msg, uint32_t msglen, uint32_t fixlen, pkcs_items *out)
{
	if (fixlen < PKCS_FIXLEN || msglen < fixlen)
		return false;
	uint32_t at = fixlen;
	for (int i = 0; i < PKCS_NITEMS; i++) {
		uint16_t n;
		memcpy(&n, msg + PKCS_LENS_OFF + 2 * i, 2);
		const uint32_t padded = (uint32_t(n) + 3) & ~3u;
		if (padded > msglen - at)
			return false;
		out->p[i] = n != 0 ? msg + at : nullptr;
		out->len[i] = n;
		at += padded;
	}
	return true;
}

int
ipsec_pkcs_request(const uint8_t *msg, uint32_t msglen, uint32_t fixlen)
{
	uint32_t op;
	memcpy(&op, msg + PKCS_OP_OFF, 4);
	switch (op) {
	case PKCS_RSA_SIGN:
	case PKCS_RSA_VERIFY:
	case PKCS_RSA_ENCRYPT:
	case PKCS_RSA_DECRYPT:
	case PKCS_DSA_SIGN:
	case PKCS_DSA_VERIFY:
	case PKCS_DH_GENERATE:
	case PKCS_DH_COMPUTE:
		break;
	default:
		return EINVAL;
	}
	if (pkcs_card == nullptr || pkcs_card->request == nullptr)
		return ENXIO;
	pkcs_dump_cmd_brief(msg, msglen);
	return pkcs_card->request(msg, msglen, fixlen);
}

uint32_t
ipsec_pkcs_code_to_op(uint32_t card_code)
{
	static constexpr uint32_t ops[] = {PKCS_DH_GENERATE, PKCS_DH_COMPUTE, PKCS_RSA_SIGN,
	    PKCS_RSA_VERIFY, PKCS_DSA_SIGN, PKCS_DSA_VERIFY};
	if (card_code < PKCS_CARD_CODE_FIRST || card_code > PKCS_CARD_CODE_LAST)
		return 0;
	return ops[card_code - PKCS_CARD_CODE_FIRST];
}

void
ipsec_pkcs_reply(const uint8_t *answer, uint32_t len, uint32_t card_code)
{
	const uint32_t op = ipsec_pkcs_code_to_op(card_code);
	if (op == 0) {
		kern_log(LOG_ERR, "%s: unknown card answer code %u\n", "ipsec_pkcs_reply",
		    unsigned(card_code));
		return;
	}
	if (pkcs_reply_report != nullptr)
		pkcs_reply_report(1, op, answer, len);
}

void
pkcs_dump_cmd_brief(const uint8_t *msg, uint32_t msglen)
{
	if (msglen < PKCS_FIXLEN)
		return;
	uint16_t l[PKCS_NITEMS];
	memcpy(l, msg + PKCS_LENS_OFF, sizeof l);
	uint32_t op;
	memcpy(&op, msg + PKCS_OP_OFF, 4);
	ipseclog(LOG_DEBUG, "pkcs op %u: e %u n %u p %u q %u dp %u dq %u pinv %u g %u x %u y %u "
	    "in %u out %u dev %u other %u\n", unsigned(op), l[0], l[1], l[2], l[3], l[4], l[5],
	    l[6], l[7], l[8], l[9], l[10], l[11], l[12], l[13]);
}

} // namespace kernel
