#pragma once
// Opaque queries between the routing socket (type 79) and the engines
// (IPC type 30): the engines' replies collected for one answer, the answer
// built from them, and the engines' side the peers install.

#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

MALLOC_DECLARE(M_ASYNC_OPAQUE_QUERY);

struct ifd;

// The opaque block both ways: a 12-byte head, then its data. In IPC
// messages the first five 16-bit fields are in network order.
constexpr uint32_t ASYNC_OPAQUE_HEAD_LEN = 12;
enum : uint32_t { ASYNC_OPAQUE_HEAD_IFD = 0, ASYNC_OPAQUE_HEAD_REQ_ID = 2,
	ASYNC_OPAQUE_HEAD_PEER = 4, ASYNC_OPAQUE_HEAD_SEQ = 6, ASYNC_OPAQUE_HEAD_LEN_FIELD = 8,
	ASYNC_OPAQUE_HEAD_ECHO = 10, ASYNC_OPAQUE_HEAD_STATUS = 11 };
// Request flag: a blocking request waits for the engines' answers.
constexpr uint32_t ASYNC_OPAQUE_NONBLOCKING = 0x10;
// The answer: the fixed part and the reply head before the replies.
constexpr uint32_t ASYNC_OPAQUE_REPLY_LIST_FIXED = 44;

// One engine's reply (M_ASYNC_OPAQUE_QUERY): its status byte and data.
struct async_opaque_reply {
	async_opaque_reply *next;
	uint8_t status;
	uint32_t len;
	uint8_t data[];
};

// The replies of one query, the latest first, and their padded total.
struct async_opaque_replies {
	async_opaque_reply *head;
	uint32_t total;
};

// Keeps one reply at the head of the list; one that finds no memory is
// logged and dropped.
void rts_async_opaque_pfe_msg_reply(async_opaque_replies *q, const uint8_t *data, uint32_t len,
    uint8_t status);
void async_opaque_replies_free(async_opaque_replies *q);
// The answer into buf (44 + total bytes): the message of type 79 whose
// payload is the request's head (its first 8 bytes kept, the total at 8,
// the request's byte 10, the combined status: 2 when any reply has 2,
// else 1 when any has 1, else 0) and the replies, each padded to 4.
uint32_t rts_async_opaque_reply_list_mput(int op, uint32_t seq, uint16_t subtype,
    const async_opaque_replies *q, const uint8_t *request_head, uint8_t *buf);

// The engines' side (the peers install it): sends the opaque block
// (head and data, host order) of a request of operation op to the engines
// of the device with the IPC subtype; with wait, waits for every engine's
// answer and collects the replies in *out. 0, or the error of the
// sending or the wait.
struct pfe_async_opaque_ops {
	int (*query)(uint8_t subtype, ifd *d, int op, uint32_t seq, bool wait, uint8_t *block,
	    uint32_t block_len, async_opaque_replies *out);
};
extern const pfe_async_opaque_ops *pfe_async_opaque;

} // namespace kernel
