// Services-PIC configuration blobs in the ifstate queue (type 28): what
// a deleted blob leaves for the clients that have not seen its delete,
// and the messages ifstate-mode sockets read.

#include "ifjournal/rtsock_ifstate_log.h"
#include "netrtsock/rtsock_ifs.h"
#include "netrtsock/rtsock_ifstate_stamped.h"
#include "netrtsock/rtsock_kelvad.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Publishes each blob as a queue record and builds the messages that clients read from it. Add and
// change messages are filled from the live node, while a delete message comes from a small
// identity that rts_kelvad_ifstate_detach hangs on the record, since the node is freed right
// after. The identity and its deletion blob then belong to the record until
// rts_kelvad_cfg_ifstate_free releases them together.
rts_kelvad_ifstate *
rec_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_kelvad_ifstate *>(record);
}

// One 40-byte message for the client, built by put: 55 without mbufs or
// the delivery's error.
template <typename Put>
int
deliver(rts_ifstate_ident *ident, rtcb *cb, Put put, const char *mismatch)
{
	mbuf *m = rts_getbuf(int(RTS_KELVAD_MSGLEN), nullptr, M_DONTWAIT);
	if (m == nullptr)
		return ENOBUFS;
	uint8_t *buf = mtod<uint8_t *>(m);
	memset(buf, 0, RTS_KELVAD_MSGLEN);
	if (put(buf) != RTS_KELVAD_MSGLEN)
		panic("%s", mismatch);
	m_pkthdr(m).len = int32_t(RTS_KELVAD_MSGLEN);
	// On success the mbuf belongs to the delivery and must not be touched again; on error it is
	// still ours to free.
	int error = rts_inputifstate(m, ident, cb);
	if (error != 0)
		m_freem(m);
	return error;
}

int
rts_kelvadasyncdelmsg(rts_ifstate_ident *ident, rtcb *cb, rts_ifstate *record)
{
	const kelvad_del_ident *id = rec_of(record)->del;
	if (id == nullptr)
		return EINVAL;
	return deliver(ident, cb, [&](uint8_t *buf) { return rts_kelvaddelmput(id, buf); },
	    "rts_kelvaddelmput length mismatch");
}

int
rts_kelvadasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	// Deletes are split off first: by then kelvad_delete may have freed the node, and only the
	// identity is left to read.
	if (op == IFS_OP_DEL)
		return rts_kelvadasyncdelmsg(ident, cb, record);
	const kelvad_node *n = kelvad_node_of(record);
	if (n == nullptr)
		return EINVAL;
	return deliver(ident, cb, [&](uint8_t *buf) { return rts_kelvadmput(op, 0, n, buf); },
	    "rts_kelvadasyncmsg length mismatch");
}

void
rts_kelvad_cfg_ifstate_free(rts_ifstate *record)
{
	if (kelvad_del_ident *id = rec_of(record)->del) {
		// The blob was allocated under M_KELVAD, unlike the identity that points to it, so the two
		// frees name different types.
		if (id->blob != nullptr)
			free(id->blob, M_KELVAD);
		free(id, M_IFSTATE);
	}
	free(record, M_IFSTATE);
}

const rts_ifstate_methods rts_kelvad_cfg_methods = {rts_kelvadasyncmsg, nullptr, nullptr,
    rts_kelvad_cfg_ifstate_free, nullptr, nullptr, nullptr, nullptr, nullptr};

} // namespace

void
rts_kelvad_ifstate_attach(kelvad_node *n)
{
	auto *rec = rts_ifstate_alloc<rts_kelvad_ifstate>();
	// The record is tied to the node's kelvad_ifstate slot, through which change and detach find
	// it later.
	rts_ifstate_new(&rec->ifs, IFS_TYPE_KELVAD_CFG, &n->kelvad_ifstate, nullptr, 0,
	    IFS_MODE_TAIL);
	rts_ifstate_stamp_sender(&rec->ifs);
}

void
rts_kelvad_ifstate_change(kelvad_node *n)
{
	rts_ifstate_change_stamped(n->kelvad_ifstate);
}

void
rts_kelvad_ifstate_fill_del_ident(kelvad_del_ident *id, const kelvad_node *n,
    uint8_t *del_blob, uint16_t len)
{
	id->pic = n->kelvad_pic;
	id->cfg_type = n->kelvad_cfg_type;
	id->cfg_id = n->kelvad_cfg_id;
	id->len = len;
	id->blob = del_blob;
}

void
rts_kelvad_ifstate_detach(kelvad_node *n, uint8_t *del_blob, uint16_t len)
{
	rts_ifstate *record = n->kelvad_ifstate;
	if (record == nullptr) {
		// With no record to take the blob it is freed here, since the caller gives it up either
		// way.
		if (del_blob != nullptr)
			free(del_blob, M_KELVAD);
		return;
	}
	auto *id = rts_ifstate_alloc<kelvad_del_ident>();
	rts_kelvad_ifstate_fill_del_ident(id, n, del_blob, len);
	// Must be set before the delete is queued: a delete message without an identity fails with
	// EINVAL.
	rec_of(record)->del = id;
	rts_ifstate_delete_stamped(record);
}

void
rts_kelvad_cfg_ifstate_init(void *)
{
	// The 0 declares no change flags for this type.
	if (rts_ifstate_register(IFS_TYPE_KELVAD_CFG, &rts_kelvad_cfg_methods, 0) != 0)
		panic("ret == 0");
}
SYSINIT(rts_kelvad_cfg_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND,
    rts_kelvad_cfg_ifstate_init, nullptr);

} // namespace kernel
