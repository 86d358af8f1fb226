// The routing engines' control messages of their own (IPC type 20): the
// version tables a routing-engine peer is sent when it resynchronises, and
// the replication-failure report a replicated engine sends its master.
// A report never stops the master: it is logged, counted and, when the
// settings ask for more than a log line, the reporting peer is reset.

#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "nettnp/rdp_var.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

SYSCTL_DECL(_net_pfe);

namespace {

constexpr uint32_t PEER_TYPE_BACKUP_RE = 7;
constexpr uint32_t PEER_TYPE_LCC_RE = 12;

// Versions of routing-socket message types 1 .. 87 this build speaks.
constexpr uint8_t rts_versions[RE_RTS_NTYPES] = {
	88, 88, 93, 93, 91, 93, 95, 90, 90, 0,			// 1 .. 10
	96, 89, 89, 89, 89, 89, 90, 89, 89, 90,			// 11 .. 20
	90, 91, 91, 91, 89, 90, 89, 101, 89, 90,		// 21 .. 30
	88, 88, 88, 89, 88, 89, 88, 89, 88, 88,			// 31 .. 40
	89, 89, 89, 91, 89, 89, 89, 89, 89, 89,			// 41 .. 50
	89, 91, 91, 91, 89, 88, 92, 90, 90, 89,			// 51 .. 60
	89, 89, 89, 89, 89, 89, 89, 89, 89, 90,			// 61 .. 70
	90, 88, 91, 90, 90, 90, 90, 90, 89, 88,			// 71 .. 80
	88, 88, 88, 88, 88, 88, 91,				// 81 .. 87
};

// Versions of IPC types 1 .. 33.
constexpr uint8_t ipc_versions[RE_IPC_NTYPES] = {
	3, 3, 3, 3, 3, 3, 3, 3, 3, 4,				// 1 .. 10
	3, 3, 3, 3, 3, 3, 3, 3, 4, 3,				// 11 .. 20
	3, 3, 3, 3, 3, 5, 3, 3, 3, 0,				// 21 .. 30
	0, 0, 0,						// 31 .. 33
};

// A table's checksum: the same on every engine that runs the same build.
constexpr uint32_t
table_checksum(const uint8_t *t, size_t n)
{
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < n; i++)
		h = (h ^ t[i]) * 16777619u;
	return h;
}

bool message_sent;	// the replication report was delivered

} // namespace

const uint32_t os_rtsock_checksum = table_checksum(rts_versions, sizeof(rts_versions));
const uint32_t os_ipc_checksum = table_checksum(ipc_versions, sizeof(ipc_versions));

int replication_error_threshold_bkup;
int replication_error_threshold_lcc;
uint32_t re_replication_failures[PFE_LISTENERS];

int
re_msg_rts_version_info(pfe_peer *peer)
{
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_RE, RE_MSG_RTS_VERSION,
	    RE_RTS_VERSION_LEN));
	if (p == nullptr)
		return ENOMEM;
	memset(p, 0, RE_RTS_VERSION_LEN);
	memcpy(p, &os_rtsock_checksum, 4);
	p[4] = RE_RTS_NTYPES;
	memcpy(p + 5, rts_versions, RE_RTS_NTYPES);
	return peer_send(peer, p);
}

int
re_msg_ipc_version_info(pfe_peer *peer)
{
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_RE, RE_MSG_IPC_VERSION,
	    RE_IPC_VERSION_LEN));
	if (p == nullptr)
		return ENOMEM;
	memset(p, 0, RE_IPC_VERSION_LEN);
	memcpy(p, &os_ipc_checksum, 4);
	p[4] = RE_IPC_NTYPES;
	memcpy(p + 5, ipc_versions, RE_IPC_NTYPES);
	uint32_t id = tnp_chassis_id << 24 | tnp_local_addr;
	memcpy(p + 40, &id, 4);
	return peer_send(peer, p);
}

int
re_msg_replication_info(uint32_t code)
{
	if (message_sent)
		return 0;
	auto *p = static_cast<uint8_t *>(peer_build_ipc(nullptr, IPC_MSG_TYPE_RE,
	    RE_MSG_REPLICATION_INFO, 4));
	if (p == nullptr)
		return ENOMEM;
	memcpy(p, &code, 4);
	int error = if_pfe_message_forward_to_master(nullptr, peer_ipc_hdr(p));
	peer_free_ipc(p);
	if (error == 0)
		message_sent = true;
	return error;
}

void
re_msg_replication_info_reset()
{
	message_sent = false;
}

int
re_msg_replication_info_handler(pfe_peer *peer, const ipc_msg_hdr *, const uint8_t *payload,
    uint32_t plen)
{
	if (peer == nullptr || peer->pfe_class != PFE_PEER_CLASS_RE || payload == nullptr ||
	    plen < 4)
		return EINVAL;
	uint32_t code;
	memcpy(&code, payload, 4);
	if (code != RE_REPLICATION_FAILED)
		return 0;
	uint32_t i = pfe_peer_listener_index(peer);
	if (i < PFE_LISTENERS)
		re_replication_failures[i]++;
	kern_log(LOG_ERR, "replicated peer idx %d addr 0x%x paniced\n", int(i), peer->pfe_tnpaddr);
	bool strict = (peer->pfe_type == PEER_TYPE_BACKUP_RE &&
			  (replication_error_threshold_bkup & 1)) ||
	    (peer->pfe_type == PEER_TYPE_LCC_RE && (replication_error_threshold_lcc & 1));
	// What a peer says never stops this kernel: the strict setting resets
	// the peer, which connects and takes its state again.
	if (strict)
		pfe_peer_mark_close(peer);
	return 0;
}

namespace {

int
re_force_replication_error_panic(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	if (req->newptr != nullptr && req->td != nullptr)
		if (int error = suser(req->td))
			return error;
	int v = 0;
	if (sysctl_handle_int(oidp, &v, 0, req) != 0 || req->newptr == nullptr)
		return 0;
	if (v == 0 || replication_sock == nullptr)
		return EIO;
	kern_log(LOG_ERR, "%s:Simulating replication error panic thru sysctl..\n",
	    "re_force_replication_error_panic");
	(void)re_msg_replication_info(RE_REPLICATION_FAILED);
	panic("%s: Simulating replication error panic thru sysctl..\n",
	    "re_force_replication_error_panic");
}

} // namespace

SYSCTL_INT(_net_pfe, OID_AUTO, replication_error_threshold_bkup, CTLFLAG_RW,
    &replication_error_threshold_bkup, 0, "Method to handle replication errors from backup");
SYSCTL_INT(_net_pfe, OID_AUTO, replication_error_threshold_lcc, CTLFLAG_RW,
    &replication_error_threshold_lcc, 0, "Method to handle replication errors from LCC");
SYSCTL_PROC(_net_pfe, OID_AUTO, force_replication_panic, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    re_force_replication_error_panic, "I", nullptr);

} // namespace kernel
