// PKCS operations to and from the encryption-services card: the relay's
// payload in network order to every engine that carries the device's
// messages, and the card's answers back in host order.

#include "netpfe/families/if_pfe_es.h"

#include "net/if_var.h"
#include "netkey/ipsec_pkcs.h"
#include "netkey/key_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

uint32_t
payload_len(uint32_t subtype)
{
	switch (subtype) {
	case PKCS_SUB_DH_GEN: return PKCS_DH_GEN_LEN;
	case PKCS_SUB_DH_COMP: return PKCS_DH_COMP_LEN;
	case PKCS_SUB_RSA_SIGN: return PKCS_RSA_SIGN_LEN;
	case PKCS_SUB_RSA_VERF: return PKCS_RSA_VERF_LEN;
	case PKCS_SUB_DSA_SIGN: return PKCS_DSA_SIGN_LEN;
	case PKCS_SUB_DSA_VERF: return PKCS_DSA_VERF_LEN;
	default: return 0;
	}
}

// The words of a payload or answer that cross in network order, by
// offset: u32s, then u16s; 0 ends a list (offset 0 is always a u32).
struct word_map {
	uint8_t w32[5];
	uint8_t w16[5];
};

const word_map *
request_words(uint32_t subtype)
{
	static const word_map maps[] = {
	    {{4}, {8, 10, 12, 14}},	// 99
	    {{4}, {8, 10}},		// 100
	    {{4, 8}, {12, 14}},		// 101
	    {{4, 8, 12}, {16, 18}},	// 102
	    {{4, 8}, {12, 14, 16}},	// 103
	    {{4, 8}, {12, 14}},		// 104
	};
	return subtype >= PKCS_CARD_CODE_FIRST && subtype <= PKCS_CARD_CODE_LAST
	    ? &maps[subtype - PKCS_CARD_CODE_FIRST] : nullptr;
}

const word_map *
answer_words(uint32_t subtype)
{
	static const word_map maps[] = {
	    {{4, 8}, {12, 14}},		// 99
	    {{4, 8}, {12}},		// 100
	    {{4, 8, 12}, {}},		// 101
	    {{4, 8, 12}, {}},		// 102
	    {{4, 8}, {}},		// 103
	    {{4, 8, 12}, {}},		// 104
	};
	return subtype >= PKCS_CARD_CODE_FIRST && subtype <= PKCS_CARD_CODE_LAST
	    ? &maps[subtype - PKCS_CARD_CODE_FIRST] : nullptr;
}

// Swaps the map's words between host and network order.
void
swap_words(uint8_t *p, const word_map *m)
{
	auto swap32 = [&](uint32_t at) {
		uint32_t v;
		memcpy(&v, p + at, 4);
		v = be32(v);
		memcpy(p + at, &v, 4);
	};
	swap32(0);
	for (uint8_t at : m->w32)
		if (at != 0)
			swap32(at);
	for (uint8_t at : m->w16) {
		if (at == 0)
			continue;
		uint16_t v;
		memcpy(&v, p + at, 2);
		v = uint16_t(v << 8 | v >> 8);
		memcpy(p + at, &v, 2);
	}
}

} // namespace

int
if_pfe_es_pkcs_op(uint8_t *payload, const char *devname, uint32_t subtype)
{
	static const char fn[] = "if_pfe_es_pkcs_op";
	if (payload == nullptr || devname == nullptr) {
		kern_log(LOG_ERR, "CRYPTO:%s: data is null.\n", fn);
		return EINVAL;
	}
	ifd *d = ifd_find(devname, int(uint8_t(strlen(devname))));
	if (d == nullptr || if_pfe_es_cookie_bitmap(d) == nullptr) {
		kern_log(LOG_ERR, "CRYPTO:%s: Invalid ifd (%s).\n", fn, devname);
		return EINVAL;
	}
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	const uint32_t len = payload_len(subtype);
	if (len == 0)
		return EINVAL;
	memcpy(payload, &d->ifd_index, 4);
	swap_words(payload, request_words(subtype));
	int result = 0;
	for (pfe_peer *p : pfe_listeners) {
		if (p == nullptr || !if_pfe_state_active(p))
			continue;
		int error;
		uint8_t *m = ifm::build(p, uint16_t(subtype), len, d->ifd_fpc, ifm::peer_class_bit(p),
		    &error, 1);
		if (m == nullptr) {
			if (error != 0)
				result = error;
			continue;
		}
		memcpy(m, payload, len);
		if (int e = peer_send(p, m))
			result = e;
	}
	return result;
}

int
if_pfe_es_pkcs_answer(ifd *d, const ipc_msg_hdr *msg)
{
	static const char fn[] = "if_pfe_es_pkcs_answer";
	const uint32_t subtype = msg->subtype, len = msg->length;
	const uint32_t min = pkcs_answer_min(subtype);
	// The card's answer is outside input: what does not hold its fields,
	// or holds more than any answer, is refused.
	if (min == 0 || len < min || len > PKCS_ANSWER_MAX) {
		kern_log(LOG_ERR, "%s: %s answer of %u bytes (subtype %u) refused\n", fn,
		    d != nullptr ? d->ifd_name : "", unsigned(len), unsigned(subtype));
		return EINVAL;
	}
	uint8_t answer[PKCS_ANSWER_MAX];
	memcpy(answer, msg + 1, len);
	swap_words(answer, answer_words(subtype));
	const int error = ipsec_pkcs_reply(answer, len, subtype);
	key_wipe(answer, sizeof answer);
	return error;
}

} // namespace kernel
