#pragma once
// The services-PIC configuration store and its routing-socket family
// (type 53, plain): blobs keyed by configuration type and id, copied from
// and to the requesting process, reported to listeners (report bit 34)
// and published as ifstate records (type 28) for the cards.

#include "ifjournal/ifs_kelvad_records.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtcb;

constexpr uint8_t RTS_KELVAD_TYPE = 53, RTS_KELVAD_VERSION = 91;
constexpr uint32_t RTS_KELVAD_MSGLEN = 40;
// Older layouts carry only the header and must say so.
constexpr uint32_t RTS_KELVAD_OLD_FIXLEN = 24;

// The message, in host byte order.
struct kelvad_msg {
	rts_msghdr hdr;
	uint32_t cfg_len;	// blob length; a get's buffer size; a reply's stored length
	uint32_t cfg_addr;	// the blob or buffer in the requesting process
	uint16_t pic;
	uint16_t cfg_type;
	uint16_t cfg_id;
	uint16_t cfg_spare;	// kept and returned, never sent to the card
};
static_assert(sizeof(kelvad_msg) == RTS_KELVAD_MSGLEN);
static_assert(offsetof(kelvad_msg, cfg_len) == 24 && offsetof(kelvad_msg, pic) == 32);
static_assert(offsetof(kelvad_msg, cfg_spare) == 38);

// The tree of blobs, made on first use.
extern patroot *kelvad_cfg_patroot;

inline kelvad_node *
patnode_to_kelvadnode(patnode *p)
{
	return reinterpret_cast<kelvad_node *>(p);
}

// The request engine: 0 or the error; the node a get or get-next answers
// with in *out.
[[nodiscard]] int kelvad_request(const kelvad_msg *msg, kelvad_node **out);
int rts_kelvadmproc(void *message, mbuf **reply, rtcb *cb);

uint32_t rts_kelvadmlen();
// The node's message; cfg_addr is left as it is in the buffer.
uint32_t rts_kelvadmput(int op, uint32_t seq, const kelvad_node *node, uint8_t *buf);
uint32_t rts_kelvaddelmlen();
uint32_t rts_kelvaddelmput(const kelvad_del_ident *id, uint8_t *buf);

// The node's message to every listener of report bit 34 (op 1, 2, 3).
void rts_kelvad_cfgreport(int op, const kelvad_node *node);

void rts_kelvad_ifstate_attach(kelvad_node *node);
void rts_kelvad_ifstate_change(kelvad_node *node);
// Takes the deletion blob (M_KELVAD, or none) into the record.
void rts_kelvad_ifstate_detach(kelvad_node *node, uint8_t *del_blob, uint16_t len);
void rts_kelvad_ifstate_fill_del_ident(kelvad_del_ident *id, const kelvad_node *node,
    uint8_t *del_blob, uint16_t len);

// Registers type 28 (start-up).
void rts_kelvad_cfg_ifstate_init(void *);

} // namespace kernel
