// The STP indexes to the engines, PICs and the backup routing engine, and
// the engines' reports of cleared epochs and completed blocks handed to
// the interface layer's STP records.

#include "idl/stp_idl.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "ifjournal/ifs_stp_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_slave_ack.h"
#include "net/if_stp.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Carries STP forwarding state out to peers and brings the engines' reports back. stp_pfe_update
// packs a record into an eight-byte IPC message for an engine, while stp_re_update has the
// routing-socket hooks build an mbuf message and stamps the record's cookie into it. Both return 1
// for a record they skip and 0 when no message could be built. Inward, the hooks that pfe_stp_init
// installs turn a client pointer into its id and pass the report to the STP handlers.
constexpr uint16_t IPC_MSG_TYPE_STP = 31, IPC_STP_FORWARDING_STATE = 1;
constexpr uint32_t IPC_STP_STATE_LEN = 8;
// The backup names the record in the message's first word after the
// routing-socket header.
constexpr size_t STP_HANDLE_OFF = 32;
// The cookie is written at a fixed byte offset, so if stm_reserved moved, the write would land on
// another field; the build stops instead.
static_assert(offsetof(stp_msg, stm_reserved) == STP_HANDLE_OFF);

int
client_of(rts_ifstate_client *c)
{
	// A report without a client goes on with the id -1.
	return c != nullptr ? int(c->id) : -1;
}

void
epoch_clear(rts_ifstate_client *c, uint16_t index, uint8_t from, uint8_t to)
{
	stp_handle_epoch_clear(client_of(c), index, from, to);
}

void
latest_clear(rts_ifstate_client *c, uint16_t index, uint8_t epoch)
{
	stp_handle_latest_clear_epoch_msg(client_of(c), index, epoch);
}

void
block_complete(rts_ifstate_client *c, uint16_t index, uint8_t seq)
{
	stp_handle_block_complete_msg(client_of(c), index, seq);
}

// The backup will never acknowledge a record it is not sent.
void
backup_moves_past(pfe_peer *peer, rts_ifstate *record)
{
	if (peer_is_slave(peer))
		rts_advance_slave_ack_ptr(record);
}

} // namespace

void
pfe_stp_init(void *)
{
	if_pfe_stp_hooks = {epoch_clear, latest_clear, block_complete};
}
SYSINIT(pfe_stp_init, SI_SUB_IFSTATE, SI_ORDER_ANY, pfe_stp_init, nullptr);

int
stp_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (stp_kernel_debug)
		kern_log(LOG_DEBUG, "%s Entered for peer %d\n", "stp_pfe_update",
		    int(peer_index(peer)));
	stp_forw_state *r = stp_forw_state_of(record);
	// A delete sends only the index and op, so it goes ahead without a forwarding state; the other
	// operations read r below and cannot.
	if (op != IFS_OP_DEL && r == nullptr) {
		kern_log(LOG_ERR, "%s (&ifsp 0x%p, ident 0x%p, op %d) stp_forw_state not found\n",
		    "stp_pfe_update", static_cast<void *>(record), object, op);
		return 1;
	}
	const uint16_t index = stp_ifstate_index(record);
	if (!peer_need_send(peer, IPC_MSG_TYPE_STP, IPC_STP_FORWARDING_STATE, 255, 0, 0))
		return 1;
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_STP,
	    IPC_STP_FORWARDING_STATE, IPC_STP_STATE_LEN));
	if (p == nullptr) {
		kern_log(LOG_ERR, "%s Could'nt allocate ipc space!\n", "stp_pfe_update");
		return 0;
	}
	// A delete fills only bytes 0 to 2, so the clearing is what makes bytes 3 to 7 zero in its
	// message.
	memset(p, 0, IPC_STP_STATE_LEN);
	// The index goes out high byte first: 258 becomes the bytes 1 and 2.
	be16_put(p, index);
	p[2] = uint8_t(op);
	if (op != IFS_OP_DEL) {
		p[3] = r->state;
		p[4] = r->action;
		p[5] = r->epoch;
		p[6] = r->learning_disabled;
		p[7] = r->block_seq;
	}
	if (int e = peer_send(peer, p)) {
		kern_log(LOG_ERR, "%s: For peer %d sending %d returns %d\n", "stp_pfe_update",
		    int(peer_index(peer)), op, e);
		return 0;
	}
	return 1;
}

int
stp_re_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	stp_forw_state *r = stp_forw_state_of(record);
	if (op != IFS_OP_DEL && r == nullptr) {
		kern_log(LOG_ERR, "%s (&ifsp 0x%p, ident 0x%p, op %d) stp_forw_state not found\n",
		    "stp_re_update", static_cast<void *>(record), object, op);
		backup_moves_past(peer, record);
		return 1;
	}
	// Records with index 0 are not sent, so the acknowledgement pointer has to move here. A delete
	// must skip this test, as r may be null.
	if (op != IFS_OP_DEL && r->index == 0) {
		backup_moves_past(peer, record);
		return 1;
	}
	const rts_stp_ops *h = rts_stp_hooks;
	mbuf *msg = nullptr;
	// This value stands when no hooks are installed, so that case takes the failure path below and
	// returns 0 without moving the acknowledgement pointer.
	int error = ENOBUFS;
	if (h != nullptr)
		error = op == IFS_OP_DEL ? h->delmput(record, &msg)
		    : h->mput(op, 0, r, op == IFS_OP_ADD, &msg);
	// Success needs both a zero error and a message; a message left behind by a failed build is
	// freed here.
	if (error != 0 || msg == nullptr) {
		if (msg != nullptr)
			m_freem(msg);
		if (stp_kernel_debug)
			kern_log(LOG_DEBUG, "%s Could'nt build message!\n", "stp_re_update");
		return 0;
	}
	// The backup names the record in its acknowledgement by its opaque
	// cookie, never by its address.
	const uint32_t cookie = rts_ifstate_cookie(record);
	// Fills bytes 32 to 35 after the build and before the send, in host byte order.
	memcpy(reinterpret_cast<uint8_t *>(rtsm_hdr(msg)) + STP_HANDLE_OFF, &cookie, 4);
	return peer_send_idl(peer, IPC_MSG_TYPE_STP, IPC_STP_FORWARDING_STATE, msg);
}

} // namespace kernel
