// Security associations to the backup routing engine: each SA's add in
// its replication form, and its delete, as IPC 3/114 flat messages with
// the record as the acknowledgement cookie. Changes, private SAs and
// everything while the FIPS level is raised are not sent; the backup
// counts them as seen.

#include "ifjournal/ifs_sadb_records.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netpfe/pfe_ipc.h"
#include "netpfe/pfe_peer.h"
#include "netpfe/pfe_update_slots.h"
#include "sys/libkern.h"
#include "sys/ptrace.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t IPC_MSG_TYPE_IFM_RE = 3, IPC_IFM_SADB = 114;
constexpr uint32_t SADB_HANDLE_OFF = 24;

} // namespace

int
sadb_re_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	const bool gone = record->rts_ifs_ptr == nullptr;
	if (fips_level > 0 || op == IFS_OP_CHG || (record->ifs_ident.flags & RTS_IFS_FLAG_PRIVATE) ||
	    (gone && op != IFS_OP_DEL)) {
		re_ack_at_once(peer, record);
		return 1;
	}
	const rts_sadb_re_ops *h = rts_sadb_re_hooks;
	const uint32_t len = h != nullptr ? h->mput(op, record, nullptr) : 0;
	if (len == 0) {
		kern_log(LOG_ERR, "%s Could'nt build message!\n", "sadb_re_update");
		return 0;
	}
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_IFM_RE, IPC_IFM_SADB,
	    len));
	if (p == nullptr) {
		kern_log(LOG_ERR, "%s Could'nt allocate ipc space!\n", "sadb_re_update");
		return 0;
	}
	memset(p, 0, len);
	if (h->mput(op, record, p) != len) {
		peer_free_ipc(p);
		kern_log(LOG_ERR, "%s Could'nt build message!\n", "sadb_re_update");
		return 0;
	}
	// The backup names the record in its acknowledgement; the master
	// compares the cookie with the records it holds, never follows it.
	const uint32_t cookie = uint32_t(uintptr_t(record));
	memcpy(p + SADB_HANDLE_OFF, &cookie, 4);
	return peer_send(peer, p) == 0 ? 1 : 0;
}

} // namespace kernel
