// The PIC records (ifstate type 34) to the backup routing engine: each as
// its routing-socket PIC message, which the backup acknowledges by the
// record's cookie in the message's handle word.

#include "ifjournal/ifs_pic_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t IPC_MSG_TYPE_PIC_STATE = 26, PIC_STATE_RTSOCK_MSG = 1;

} // namespace

int
pic_state_re_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	pic *p = pic_of_ifstate(record);
	if (op != IFS_OP_DEL && p == nullptr) {
		re_ack_at_once(peer, record);
		return 1;
	}
	const rts_pic_ops *h = rts_pic_hooks;
	mbuf *msg = nullptr;
	int error = ENOBUFS;
	if (h != nullptr)
		error = op == IFS_OP_DEL ? h->delmput(record, &msg) : h->mput(op, 0, p, &msg);
	if (error != 0 || msg == nullptr) {
		if (msg != nullptr)
			m_freem(msg);
		kern_log(LOG_ERR, "%s could'nt build message!\n", "pic_state_re_update");
		return 0;
	}
	const uint32_t cookie = rts_ifstate_cookie(record);
	memcpy(reinterpret_cast<uint8_t *>(rtsm_hdr(msg)) + RTS_PIC_HANDLE_OFF, &cookie, 4);
	return peer_send_idl(peer, IPC_MSG_TYPE_PIC_STATE, PIC_STATE_RTSOCK_MSG, msg);
}

} // namespace kernel
