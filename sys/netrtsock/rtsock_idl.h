#pragma once
// Encoded routing-socket messages: the decode-and-dispatch path of TLV and
// IDR requests, IDR delivery of built messages, and the memory builders
// carve unencoded messages from.
//
// An unencoded message lives in one mbuf chain that its builder owns: the
// family's record (beginning with the decoded header rts_hdr) at the start
// of the first mbuf's data, and every variable part carved from the same
// chain. Several messages form a list through m_nextpkt.

#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/mbuf.h"

namespace kernel {

struct mbuf;
struct rts_hdr;
struct rts_msg_info;
struct rts_ifstate_ident;
struct iftlv_type_id_idx_idl;

bool rts_is_idl_msg(mbuf *m);
[[nodiscard]] int rts_output_idl(mbuf *m, socket *so);
// Serves the encoded request of len bytes at off in m (one request of a
// write of several); m stays the caller's.
[[nodiscard]] int rts_output_idl_at(mbuf *m, int off, int len, socket *so);
int rts_input_idl(mbuf *msg, int family, rts_list *list, uint8_t lrid, int filter,
    void *object);
[[nodiscard]] int rts_inputifstate_idl(mbuf *msg, rts_ifstate_ident *ident, rtcb *cb);
// The same for a message built outside any mbuf, which stays the caller's.
[[nodiscard]] int rts_inputifstate_hdr(rts_hdr *hdr, rts_ifstate_ident *ident, rtcb *cb);
// Encodes one unencoded message as IDR and appends it; the encoded length,
// or 12 when it does not fit or no buffer is left. The message stays the
// caller's.
int rts_sockappendmsg(mbuf *msg, int bump, rtcb *cb);
// The IDR-encoded length of one unencoded message (of a message built
// outside any mbuf).
int32_t rts_msg_idr_len(mbuf *msg);
int32_t rts_hdr_idr_len(rts_hdr *hdr);
// Encodes one unencoded message into buf (len from rts_msg_idr_len).
int32_t rts_msg_idr_encode(mbuf *msg, void *buf, uint32_t len);
// Where an IDR record holds its header's length: the 12-byte envelope,
// then the header's length word.
constexpr int RTS_IDR_MSGLEN_AT = 12 + 8;
// Encodes one unencoded message into buf of room bytes in a single pass;
// the record's length, which when above room means buf holds no record.
int32_t rts_msg_idr_encode_once(mbuf *msg, void *buf, uint32_t room);
int32_t rts_hdr_idr_encode_once(rts_hdr *hdr, void *buf, uint32_t room);

void *rts_m_alloc(uint32_t size);
void rts_m_free(void *p);
enum : int { RTSM_PKTHDR = 0x2 };
void *rtsm_mbuf_alloc(mbuf **chain, int len, int flags);
[[nodiscard]] int rtsm_info_add(rts_hdr *hdr, rts_msg_info *item, mbuf **chain);
// Adds an object array (info kind 104) of n zeroed entries to the message
// and gives its entries; null when the chain has no room left.
iftlv_type_id_idx_idl *rtsm_objarray_add(rts_hdr *hdr, uint32_t n, mbuf **chain);
// Appends msg at the end of the message list *list.
void rtsm_list_append(mbuf **list, mbuf *msg);
// The end of a message's build: a whole message (ok) joins *list, 0; a
// part that could not be added frees the chain, 55.
[[nodiscard]] int rtsm_list_finish(mbuf **list, mbuf *chain, bool ok);

// The header of a message being built: its type's version and number, the
// operation, the sequence and the fixed length; the other fields keep what
// they hold (zero in a fresh record).
void rtsm_hdr_init(rts_hdr *h, uint8_t version, uint8_t type, int op, uint32_t seq,
    uint16_t fixlen);

// A zeroed record of type M at the start of a new message chain (len bytes
// carved, M's size unless the message's fixed length says otherwise); null
// without mbufs.
template <typename M>
M *
rtsm_msg_alloc(mbuf **chain, int len = int(sizeof(M)))
{
	auto *msg = static_cast<M *>(rtsm_mbuf_alloc(chain, len, RTSM_PKTHDR));
	if (msg != nullptr)
		__builtin_memset(msg, 0, sizeof(M));
	return msg;
}

// rtsm_hdr, the decoded header of a message being built or a request being
// served: rtsmsg/rtsock_decoded.h.

} // namespace kernel
