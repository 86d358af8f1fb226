// Firewall programs to the engines, in blocks, resumed across deliveries.

#include "netpfe/cos/pfe_dfw.h"

#include "ifjournal/ifs_dfw_records.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/dfw/dfw_store.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

// The peer type's fw_families and the program's flavour are bit masks, and one shared bit is
// enough. A peer without a type takes nothing, which the senders below report as success.
bool
takes_flavor(const pfe_peer *peer, uint8_t flavor)
{
	return peer->pfe_peertype != nullptr && (peer->pfe_peertype->fw_families & flavor) != 0;
}

// The microsecond difference may be negative and is corrected by the seconds: from 10.900000 to
// 11.200000 it is 1000000 - 700000 = 300000.
int64_t
elapsed_us(const timeval &since)
{
	timeval now;
	microuptime(&now);
	return (int64_t(now.tv_sec) - int64_t(since.tv_sec)) * 1000000 +
	    (int64_t(now.tv_usec) - int64_t(since.tv_usec));
}

// One block: the head, then n program bytes from the offset (the kernel's
// policer state address left out).
int
send_block(pfe_peer *peer, uint16_t subtype, uint16_t index, const dfw_program_header *program,
    uint32_t total, uint32_t seq, uint32_t offset, uint32_t n)
{
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_DFW, subtype,
	    uint32_t(sizeof(dfw_block_head)) + n));
	if (p == nullptr)
		return ENOMEM;
	be32_put(p + offsetof(dfw_block_head, seq), seq);
	be32_put(p + offsetof(dfw_block_head, total), total);
	be32_put(p + offsetof(dfw_block_head, offset), offset);
	be16_put(p + offsetof(dfw_block_head, len), uint16_t(n));
	be16_put(p + offsetof(dfw_block_head, index), index);
	dfw_image_copy_out(p + sizeof(dfw_block_head), program, offset, n);
	return peer_send(peer, p);
}

} // namespace

dfwpc *
dfwpc_get(pfe_peer *peer)
{
	return static_cast<dfwpc *>(peer_get_update_context(peer, IFS_TYPE_DFW, sizeof(dfwpc)));
}

// Only the valid mark is cleared; dfwpc_match tests it before any other field, so the stale rest
// does no harm.
void
dfwpc_invalidate(dfwpc *c)
{
	if (c != nullptr)
		c->valid = 0;
}

bool
dfwpc_match(const dfwpc *c, int af, uint16_t index, uint32_t gen)
{
	if (c == nullptr || !c->valid || c->af != af || c->index != index || c->gen != gen)
		return false;
	// A cached transfer also has to belong to the installed filter: one deleted or replaced since
	// the last delivery has no entry or another generation here, and its half-sent program is not
	// continued.
	const auto *e = static_cast<const dfw_filter *>(ift_lookup(&dfw_tables, index));
	return e != nullptr && e->dfw_gen == gen;
}

void
dfwpc_write(dfwpc *c, int af, uint16_t index, uint32_t gen, uint32_t next, uint32_t offset)
{
	*c = {1, uint8_t(af), index, gen, next, offset};
}

int
dfw_pfe_program_send(pfe_peer *peer, uint16_t subtype, int af, uint16_t index,
    const dfw_program_header *program, uint32_t gen)
{
	if (peer == nullptr || program == nullptr)
		return EINVAL;
	if (!takes_flavor(peer, program->dph_flavor))
		return 0;
	const uint32_t total = dfw_image_size(program);
	dfwpc *c = dfwpc_get(peer);
	if (c == nullptr)
		return ENOMEM;
	uint32_t seq = 0, offset = 0;
	// The offset bound keeps the loop's unsigned total - offset from wrapping; without a match the
	// transfer starts again at block 0.
	if (dfwpc_match(c, af, index, gen) && c->offset <= total) {
		seq = c->next;
		offset = c->offset;
	} else {
		dfwpc_invalidate(c);
	}
	timeval start;
	microuptime(&start);
	while (offset < total) {
		if (int error = peer_check_socket_writeable(peer); error != 0)
			return error;
		// A program of 2500 bytes goes out as blocks 0, 1 and 2 at offsets 0, 1000 and 2000 with
		// lengths 1000, 1000 and 500.
		const uint32_t n = total - offset < DFW_PFE_BLOCK_MAX ? total - offset : DFW_PFE_BLOCK_MAX;
		const bool last = offset + n == total;
		// Only the final block is wrapped in the session markers.
		if (last)
			(void)pfe_msg_ifstate_record(peer, 1, 0);
		if (int error = send_block(peer, subtype, index, program, total, seq, offset, n);
		    error != 0)
			return error;
		if (last)
			(void)pfe_msg_ifstate_record(peer, 2, 0);
		offset += n;
		seq++;
		// Progress is saved only after the send succeeded, so a failed block is sent again with
		// the same number and offset on the next delivery.
		dfwpc_write(c, af, index, gen, seq, offset);
		// At least one block goes out before the budget is tested, so each delivery that can send
		// makes progress, and a finished program never ends in EAGAIN.
		if (offset < total && elapsed_us(start) > DFW_PFE_SEND_BUDGET_US)
			return EAGAIN;
	}
	dfwpc_invalidate(c);
	return 0;
}

int
dfw_pfe_delete(pfe_peer *peer, int, uint16_t index, uint8_t flavor)
{
	if (peer == nullptr)
		return EINVAL;
	if (!takes_flavor(peer, flavor))
		return 0;
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_DFW, DFW_PFE_DELETE, 4));
	if (p == nullptr)
		return ENOMEM;
	// The message is the index in two bytes and two zero bytes.
	memset(p, 0, 4);
	be16_put(p, index);
	(void)pfe_msg_ifstate_record(peer, 1, 0);
	int error = peer_send(peer, p);
	(void)pfe_msg_ifstate_record(peer, 2, 0);
	return error;
}

// The result is turned round for the caller: 1 means this record is done with, 0 that an error,
// EAGAIN included, left it unfinished. A peer that takes none of the flavour therefore counts as
// done.
int
dfw_pfe_update(pfe_peer *peer, int op, void *object, void *handle)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	int error = 0;
	if (op == IFS_OP_ADD || op == IFS_OP_CHG) {
		dfw_filter *e = dfw_of_owner(static_cast<rts_ifstate **>(handle));
		if (e == nullptr)
			return 1;	// the filter is gone: its delete follows
		error = dfw_pfe_program_send(peer, op == IFS_OP_ADD ? DFW_PFE_ADD : DFW_PFE_CHANGE,
		    e->dfw_af, e->dfw_index, e->dfw_dph, e->dfw_gen);
	} else if (op == IFS_OP_DEL) {
		// The filter may already be gone at a delete, so the index, family and flavour come from
		// the record itself.
		auto *rec = reinterpret_cast<rts_dfw_ifstate *>(record);
		error = dfw_pfe_delete(peer, rec->af, rec->index, rec->flavor);
	}
	rts_ifstate_log_consumer(peer->pfe_ifs_client != nullptr ? int(peer->pfe_ifs_client->id) : -1,
	    &record->ifs_ident, "%s: op %d error=%d", "dfw_pfe_update", op, error);
	return error == 0 ? 1 : 0;
}

} // namespace kernel
