// Security associations to the peers. To the backup routing engine: each
// SA's add in its replication form, and its delete, as IPC 3/114 flat
// messages with the record as the acknowledgement cookie; changes,
// private SAs and everything while the FIPS level is raised are not sent,
// the backup counts them as seen. To the forwarding engines: a tunnel SA
// itself, and the channel on the card that ties its cookie to its
// services unit, kept per engine in the SA's record.

#include "ifjournal/ifs_sadb_records.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/ipsec/ipsec_sadb.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/families/if_pfe_es.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/libkern.h"
#include "sys/ptrace.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t IPC_MSG_TYPE_IFM_RE = 3, IPC_IFM_SADB = 114;
constexpr uint32_t SADB_HANDLE_OFF = 24;

int
client_id(const pfe_peer *peer)
{
	return peer->pfe_ifs_client != nullptr ? int(peer->pfe_ifs_client->id) : -1;
}

// The unit whose traffic an outbound SA encrypts: the encapsulation unit
// of its unit's tunnel.
ifl *
encap_unit_of(ifl *unit)
{
	return if_pfe_es_encap_unit(unit);
}

// One engine's channel bookkeeping for the record (op 1, 2 or 3 after
// the SA message went): 0, or the error of a channel message, which
// leaves the bookkeeping as it was.
int
channel_update(pfe_peer *peer, int op, rts_sadb_ifstate *rec, bool decrypt, ifl *unit,
    uint16_t fpc)
{
	const uint32_t i = peer_index(peer);
	if (i >= uint32_t(SADB_PEER_SLOTS)) {
		if (op == IFS_OP_ADD && rec->channel_open)
			kern_log(LOG_ERR, "CRYPTO:%s: peer %u has no channel slot, no channel\n",
			    "sadb_pfe_update", i);
		return 0;
	}
	const uint32_t bit = 1u << i;
	uint16_t &slot = rec->peer_channels[i];
	// A channel needs the SA's cookie and its unit.
	const bool wanted = rec->channel_open && rec->channel != SADB_NO_CHANNEL && unit != nullptr;
	int error = 0;
	auto open = [&](ifl *encap) {
		if ((error = if_msg_es_ifl_channel_add(unit, rec->channel, encap, peer)) != 0)
			return;
		slot = rec->channel;
		rec->peer_mask |= bit;
	};
	auto close = [&](uint32_t ifl_index, uint16_t channel) {
		if ((error = if_msg_es_ifl_channel_delete(ifl_index, channel, peer, fpc)) != 0)
			return false;
		slot = SADB_NO_CHANNEL;
		rec->peer_mask &= ~bit;
		return true;
	};
	const uint32_t ifl_index = op == IFS_OP_DEL ? rec->del_ident->ifl_index :
	    unit != nullptr ? unit->ifl_index : 0;
	if (decrypt) {
		if (op == IFS_OP_ADD) {
			if (wanted)
				open(nullptr);
			else
				rec->peer_mask &= ~bit;
		} else if (op == IFS_OP_DEL && (rec->peer_mask & bit))
			(void)close(ifl_index, slot);
		return error;
	}
	if (op == IFS_OP_ADD) {
		if (wanted) {
			open(encap_unit_of(unit));
		} else {
			rec->peer_mask &= ~bit;
			slot = SADB_NO_CHANNEL;
		}
	} else if (op == IFS_OP_CHG) {
		if ((rec->peer_mask & bit) && !close(ifl_index, slot))
			return error;
		if (wanted)
			open(encap_unit_of(unit));
	} else if (op == IFS_OP_DEL && (rec->peer_mask & bit)) {
		(void)close(ifl_index, rec->channel);
	}
	return error;
}

} // namespace

int
sadb_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	auto *rec = reinterpret_cast<rts_sadb_ifstate *>(record);
	// An SA whose binding went stands for the delete of the old one.
	if (rec->unbound)
		op = IFS_OP_DEL;
	ipsec_sadb_entry *sa = rts_sadb_of(record);
	const sadb_del_ident *id = rec->del_ident;
	if (op == IFS_OP_DEL ? id == nullptr : sa == nullptr)
		return 1;
	const uint16_t mode = op == IFS_OP_DEL ? id->mode : sa->sadbe_mode;
	if (mode != SADB_MODE_TUNNEL)
		return 1;
	const uint16_t dir = op == IFS_OP_DEL ? id->direction : sa->sadbe_dir;
	const bool decrypt = dir == SADB_DIR_IN;
	const bool pass = dir != SADB_DIR_IN && dir != SADB_DIR_OUT;
	ifl *unit = nullptr;
	uint16_t fpc = 0;
	uint32_t ifl_index = 0;
	if (op == IFS_OP_DEL) {
		fpc = id->fpc;
		ifl_index = id->ifl_index;
	} else if (iff *f = sadbe_iff(sa)) {
		unit = f->iff_ifl;
		ifl_index = unit->ifl_index;
		fpc = unit->ifl_ifd != nullptr ? unit->ifl_ifd->ifd_fpc : 0;
	}
	kern_log(LOG_DEBUG, "CRYPTO: %s: **********\n", "sadb_pfe_update");
	kern_log(LOG_DEBUG, "CRYPTO:%s: ifl %u op %d cookie %d is_en %d is_pass %d\n",
	    "sadb_pfe_update", ifl_index, op, int(rec->channel), decrypt ? 0 : 1, pass ? 1 : 0);
	int error = 0;
	if (op != IFS_OP_CHG)
		error = pass ? if_pfe_es_pass_through_sa_update(peer, op, rec) :
		    if_pfe_es_sa_update(peer, op, rec);
	if (error == 0) {
		error = channel_update(peer, op, rec, decrypt, unit, fpc);
		if (op == IFS_OP_DEL)
			peer_set_ack_required(peer);
	}
	rts_ifstate_log_consumer(client_id(peer), &record->ifs_ident, "%s: op %d error %d",
	    "sadb_pfe_update", op, error);
	return error == 0 ? 1 : 0;
}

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
	// The backup names the record in its acknowledgement by its opaque
	// cookie, never by its address.
	const uint32_t cookie = rts_ifstate_cookie(record);
	memcpy(p + SADB_HANDLE_OFF, &cookie, 4);
	return peer_send(peer, p) == 0 ? 1 : 0;
}

} // namespace kernel
