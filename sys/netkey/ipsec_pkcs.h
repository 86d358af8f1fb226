#pragma once
// Public-key requests of the key-management daemon, relayed to the
// encryption-services card, and the card's answers handed back to the
// routing socket's PKCS listeners.
//
// The card is reached through a channel record; until the card's module
// lands, the channel is a test card of our own that computes RSA sign and
// verify in software (netkey/pkcs_testcard.cc).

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

// The card's answer codes, 99 to 104, and the operations they answer.
constexpr uint32_t PKCS_CARD_CODE_FIRST = 99, PKCS_CARD_CODE_LAST = 104;

// A card's answer record: u32 request id at 4, u32 status at 8, then the
// operation's data (bit counts at 12 and 14, values at 16 and 144, each
// least significant byte first). Values are at most this many bytes.
constexpr uint32_t PKCS_ANSWER_VALUE_MAX = 256;
constexpr uint32_t PKCS_ANSWER_MAX = 16 + 2 * PKCS_ANSWER_VALUE_MAX;

// A checked view of a request message's items.
struct pkcs_items {
	const uint8_t *p[PKCS_NITEMS];
	uint16_t len[PKCS_NITEMS];
};
// Locates the items of a message of msglen bytes whose fixed part is
// fixlen: false when they run past the message.
bool pkcs_items_of(const uint8_t *msg, uint32_t msglen, uint32_t fixlen, pkcs_items *out);

// The channel to the card: takes a request (the whole message, the
// caller's) and answers later through ipsec_pkcs_reply. 0 or an error.
struct pkcs_channel {
	int (*request)(const uint8_t *msg, uint32_t msglen, uint32_t fixlen);
};
extern const pkcs_channel *pkcs_card;
// The test card's pending answers delivered now (host tests run no
// callouts).
void pkcs_testcard_run();

// Relays a PKCS request by operation (RSA 2 to 5, DSA 7 and 8,
// Diffie-Hellman 9 and 10): 22 for other operations, 6 without a card.
[[nodiscard]] int ipsec_pkcs_request(const uint8_t *msg, uint32_t msglen, uint32_t fixlen);

// The card's answer of len bytes with its answer code: mapped to the
// operation and reported to the PKCS listeners (the routing socket
// installs the report).
void ipsec_pkcs_reply(const uint8_t *answer, uint32_t len, uint32_t card_code);
uint32_t ipsec_pkcs_code_to_op(uint32_t card_code);	// 0 for unknown codes
extern void (*pkcs_reply_report)(int op, uint32_t crypto_op, const uint8_t *answer,
    uint32_t len);

// Logs the item lengths of a PKCS message at debug level through the
// IPsec log gate; never the items.
void pkcs_dump_cmd_brief(const uint8_t *msg, uint32_t msglen);

} // namespace kernel
