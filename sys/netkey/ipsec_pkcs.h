#pragma once
// Public-key requests of the key-management daemon (routing-socket type
// 42), relayed to an encryption-services card as IF-management messages
// of subtypes 99 to 104, and the card's answers handed back to the
// socket that asked.
//
// The private values a request carries (the Diffie-Hellman x, the RSA
// primes and CRT values, the DSA x) are never logged, and every buffer
// that held them is wiped after use.

#include "sys/types.h"

namespace kernel {

// The request (type 42) and answer (type 45) layout: fixed part 68, then
// fourteen items, each padded to 4.
constexpr uint32_t PKCS_FIXLEN = 68;
constexpr int PKCS_NITEMS = 14;
enum : int { PKCS_E, PKCS_N, PKCS_P, PKCS_Q, PKCS_DP, PKCS_DQ, PKCS_PINV, PKCS_G, PKCS_X,
	PKCS_Y, PKCS_INPUT, PKCS_OUTPUT, PKCS_DEVNAME, PKCS_OTHER };
constexpr uint32_t PKCS_REQID_OFF = 24, PKCS_OP_OFF = 28, PKCS_STATUS_OFF = 32,
	PKCS_VERIFY_OFF = 36, PKCS_LENS_OFF = 40;

enum : uint32_t { PKCS_RSA_SIGN = 2, PKCS_RSA_VERIFY = 3, PKCS_RSA_ENCRYPT = 4,
	PKCS_RSA_DECRYPT = 5, PKCS_DSA_SIGN = 7, PKCS_DSA_VERIFY = 8, PKCS_DH_GENERATE = 9,
	PKCS_DH_COMPUTE = 10 };

// The card's subtypes, 99 to 104.
enum : uint32_t { PKCS_SUB_DH_GEN = 99, PKCS_SUB_DH_COMP = 100, PKCS_SUB_RSA_SIGN = 101,
	PKCS_SUB_RSA_VERF = 102, PKCS_SUB_DSA_SIGN = 103, PKCS_SUB_DSA_VERF = 104 };
constexpr uint32_t PKCS_CARD_CODE_FIRST = 99, PKCS_CARD_CODE_LAST = 104;

// The card payload of each subtype (after the IPC header): u32 device
// index at 0, u32 request id at 4, then the operation's fields.
constexpr uint32_t PKCS_DH_GEN_LEN = 400, PKCS_DH_COMP_LEN = 396, PKCS_RSA_SIGN_LEN = 912,
	PKCS_RSA_VERF_LEN = 1044, PKCS_DSA_SIGN_LEN = 572, PKCS_DSA_VERF_LEN = 588;
constexpr uint32_t PKCS_PAYLOAD_MAX = PKCS_RSA_VERF_LEN;

// A card's answer record: u32 request id at 4, u32 error at 8, then the
// operation's data (bit counts at 12 and 14, values at 16 and 144, each
// least significant byte first). Values are at most this many bytes.
constexpr uint32_t PKCS_ANSWER_VALUE_MAX = 256;
constexpr uint32_t PKCS_ANSWER_MAX = 16 + 2 * PKCS_ANSWER_VALUE_MAX;
// The shortest answer of a subtype that holds what the subtype carries;
// 0 for another subtype.
uint32_t pkcs_answer_min(uint32_t subtype);

// A checked view of a request message's items.
struct pkcs_items {
	const uint8_t *p[PKCS_NITEMS];
	uint16_t len[PKCS_NITEMS];
};
// Locates the items of a message of msglen bytes whose fixed part is
// fixlen: false when they run past the message.
bool pkcs_items_of(const uint8_t *msg, uint32_t msglen, uint32_t fixlen, pkcs_items *out);

// The card's transport (the encryption-services module's): sends one
// payload, in host order, to the named device's card; null without it.
extern int (*pkcs_card_send)(uint8_t *payload, const char *devname, uint32_t subtype);
// net.inet.ipsec.pkcs_testing: requests are answered here with fixed
// values, without a card.
extern int pkcs_testing;

// Relays a PKCS request by operation (RSA sign and verify, DSA sign and
// verify, Diffie-Hellman generate and compute) for the requester owner,
// which alone gets the answer: 22 for other operations, a request naming
// no device or an unknown device, 40 for lengths the card cannot take, 55
// while too many requests await their answers, else the send's result.
[[nodiscard]] int ipsec_pkcs_request(const uint8_t *msg, uint32_t msglen, uint32_t fixlen,
    const void *owner);
// A requester that goes away: its pending answers are dropped.
void ipsec_pkcs_forget(const void *owner);

// A card's answer (host order, len bytes) of the subtype: published to
// the requester of its request id; an answer to no pending request of
// that subtype is refused and logged (22).
int ipsec_pkcs_reply(const uint8_t *answer, uint32_t len, uint32_t subtype);
uint32_t ipsec_pkcs_pfe2ker_type(uint32_t subtype);	// 0 for other subtypes
// The routing socket's delivery of an answer to its requester.
extern void (*pkcs_reply_report)(int op, uint32_t crypto_op, const uint8_t *answer,
    uint32_t len, const void *owner);

// Logs the item lengths of a PKCS message at debug level through the
// IPsec log gate; never the items.
void pkcs_dump_cmd_brief(const uint8_t *msg, uint32_t msglen);
// The device name and the public values of a card payload, at debug
// level; private values are never printed.
void pkcs_dump_cmd(const uint8_t *payload, uint32_t subtype, const char *devname);
void pkcs_dump_data(const char *label, const uint8_t *bytes, uint32_t len);

} // namespace kernel
