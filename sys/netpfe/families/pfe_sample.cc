// The sampling table and its relay to the engines and the backup.

#include "netpfe/families/pfe_sample.h"
#include "ifjournal/rtsock_ifstate_cookie.h"

#include "idl/sample_idl.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

pfe_sample_block sample_blocks[SAMPLE_NCLASSES][SAMPLE_NPROTOS];

namespace {

// The sampling message's own cookie field: the second word after the
// routing-socket header (the other backup messages use the first).
constexpr size_t SAMPLE_HANDLE_OFF = 36;
static_assert(offsetof(sample_msg, ifs_handle) == SAMPLE_HANDLE_OFF);

enum : uint8_t { SAMPLE_OP_ADD = 1, SAMPLE_OP_CHANGE = 2, SAMPLE_OP_DELETE = 3,
	SAMPLE_OP_GET = 4 };

bool
in_range(int sample_class, int proto)
{
	return sample_class >= 0 && sample_class < SAMPLE_NCLASSES && proto >= 0 &&
	    proto < SAMPLE_NPROTOS;
}

const rts_sample_ops *
hooks()
{
	return rts_sample_hooks;
}

void
report(int op, pfe_sample_block *b)
{
	if (hooks() != nullptr && hooks()->report != nullptr)
		hooks()->report(op, b);
}

int
client_id(const pfe_peer *peer)
{
	return peer->pfe_ifs_client != nullptr ? int(peer->pfe_ifs_client->id) : -1;
}

int
send_params(uint16_t subtype, pfe_peer *peer, const pfe_sample_params &sp)
{
	if (peer == nullptr || !peer_need_send(peer, IPC_MSG_TYPE_SAMPLE, subtype, 255, 0, 0))
		return 0;
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_SAMPLE, subtype,
	    IPC_SAMPLE_MSGLEN));
	if (p == nullptr)
		return ENOMEM;
	memset(p, 0, IPC_SAMPLE_MSGLEN);
	be32_put(p, sp.nh_id);
	be32_put(p + 4, sp.clip_size);
	be16_put(p + 8, sp.rate);
	be16_put(p + 10, sp.spare);
	be16_put(p + 12, sp.pps);
	be16_put(p + 14, sp.proto);
	p[16] = sp.sample_class;
	p[17] = sp.run_len;
	p[18] = sp.pkt_cap;
	return peer_send(peer, p);
}

} // namespace

namespace {

pfe_sample_block *
block_at(int sample_class, int proto)
{
	return in_range(sample_class, proto) ? &sample_blocks[sample_class][proto] : nullptr;
}

const pfe_sample_owner_ops owner_ops = {pfe_sample_request, get_sample_params,
	get_sample_params_from_ident, block_at};

} // namespace

void
pfe_sample_init()
{
	memset(sample_blocks, 0, sizeof(sample_blocks));
	pfe_sample_owner = &owner_ops;
}

void
set_pfe_sample_params(const sample_msg *rq, pfe_sample_block *b)
{
	pfe_sample_params &sp = b->params;
	sp.nh_id = rq->nh_id;
	sp.clip_size = rq->clip_size;
	sp.rate = rq->rate;
	sp.spare = rq->spare;
	sp.pps = rq->pps;
	sp.proto = rq->proto;
	sp.sample_class = uint8_t(rq->sample_class);
	sp.run_len = rq->run_len;
	sp.pkt_cap = rq->pkt_cap;
	kern_log(LOG_DEBUG,
	    "%s: rate %d, pps %d, NH-id %u, class %d, proto %d, run-len %d, clip-size %d, "
	    "pkt-cap %d\n", "set_pfe_sample_params", sp.rate, sp.pps, sp.nh_id, sp.sample_class,
	    sp.proto, sp.run_len, int(sp.clip_size), sp.pkt_cap);
}

void
get_sample_params_from_ident(sample_msg *rq, const pfe_sample_params *sp)
{
	rq->nh_id = uint16_t(sp->nh_id);
	rq->clip_size = sp->clip_size;
	rq->rate = sp->rate;
	rq->spare = sp->spare;
	rq->pps = sp->pps;
	rq->proto = uint8_t(sp->proto);
	rq->sample_class = sp->sample_class;
	rq->run_len = sp->run_len;
	rq->pkt_cap = sp->pkt_cap;
}

void
get_pfe_sample_params(sample_msg *rq, const pfe_sample_block *b)
{
	get_sample_params_from_ident(rq, &b->params);
}

void
get_sample_params(sample_msg *rq)
{
	if (in_range(rq->sample_class, rq->proto))
		get_pfe_sample_params(rq, &sample_blocks[rq->sample_class][rq->proto]);
}

int
pfe_sample_request(sample_msg *rq)
{
	if (rq == nullptr || !in_range(rq->sample_class, rq->proto))
		return EINVAL;
	pfe_sample_block *b = &sample_blocks[rq->sample_class][rq->proto];
	int op = rq->smp_hdr.rtm_op;
	if (op == SAMPLE_OP_ADD && b->active)
		op = SAMPLE_OP_CHANGE;
	else if (op == SAMPLE_OP_CHANGE && !b->active)
		op = SAMPLE_OP_ADD;
	const rts_sample_ops *h = hooks();
	switch (op) {
	case SAMPLE_OP_ADD:
		set_pfe_sample_params(rq, b);
		b->last_op = SAMPLE_LAST_ADD;
		b->active = 1;
		report(1, b);
		if (h != nullptr && h->attach != nullptr)
			h->attach(b);
		return 0;
	case SAMPLE_OP_CHANGE:
		set_pfe_sample_params(rq, b);
		b->last_op = SAMPLE_LAST_CHG;
		b->active = 1;
		report(2, b);
		if (b->ifs != nullptr && h != nullptr && h->change != nullptr)
			h->change(b);
		return 0;
	case SAMPLE_OP_DELETE:
		set_pfe_sample_params(rq, b);
		b->last_op = SAMPLE_LAST_DEL;
		b->active = 0;
		report(3, b);
		if (b->ifs != nullptr && h != nullptr && h->detach != nullptr)
			h->detach(b);
		return 0;
	case SAMPLE_OP_GET:
		if (!b->active)
			return ENOENT;
		get_pfe_sample_params(rq, b);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
send_pfe_sample_parms(uint16_t subtype, pfe_peer *peer, int sample_class, int proto)
{
	if (!in_range(sample_class, proto))
		return EINVAL;
	return send_params(subtype, peer, sample_blocks[sample_class][proto].params);
}

int
send_pfe_sample_delete(pfe_peer *peer, rts_ifstate *record)
{
	const pfe_sample_params *saved = record != nullptr
	    ? reinterpret_cast<rts_sample_ifstate *>(record)->del : nullptr;
	if (saved == nullptr)
		return EINVAL;
	if (!in_range(saved->sample_class, saved->proto))
		return EINVAL;
	return send_params(IPC_SAMPLE_DELETE, peer, *saved);
}

int
sample_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	int error = 0;
	if (op == IFS_OP_ADD || op == IFS_OP_CHG) {
		pfe_sample_block *b = pfe_sample_block_of(record);
		if (b != nullptr)
			error = send_pfe_sample_parms(op == IFS_OP_ADD ? IPC_SAMPLE_ADD
			    : IPC_SAMPLE_CHANGE, peer, b->params.sample_class, b->params.proto);
	} else if (op == IFS_OP_DEL) {
		error = send_pfe_sample_delete(peer, record);
	}
	if (record != nullptr)
		rts_ifstate_log_consumer(client_id(peer), &record->ifs_ident, "%s: op %d error=%d",
		    "sample_pfe_update", op, error);
	return error == 0 ? 1 : 0;
}

int
sample_re_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	const rts_sample_ops *h = hooks();
	if (record == nullptr)
		return 1;
	mbuf *list = nullptr;
	int error = ENOBUFS;
	if (h != nullptr && h->mput != nullptr && h->delmput != nullptr) {
		if (op == IFS_OP_DEL) {
			error = h->delmput(record, &list);
		} else if (pfe_sample_block *b = pfe_sample_block_of(record)) {
			error = h->mput(op, 0, b->params.sample_class, b->params.proto, &list);
		} else {
			// The instance is gone: nothing to say.
			re_ack_at_once(peer, record);
			return 1;
		}
	}
	if (error != 0 || list == nullptr) {
		if (list != nullptr)
			m_freem(list);
		kern_log(LOG_ERR, "%s Could'nt build message!\n", "sample_re_update");
		return 0;
	}
	// The backup names the record in its acknowledgement by its opaque
	// cookie, never by its address.
	uint32_t cookie = rts_ifstate_cookie(record);
	memcpy(reinterpret_cast<uint8_t *>(rtsm_hdr(list)) + SAMPLE_HANDLE_OFF, &cookie, 4);
	int sent = peer_send_idl(peer, IPC_MSG_TYPE_SAMPLE, IPC_SAMPLE_RE_STATE, list);
	rts_ifstate_log_consumer(client_id(peer), &record->ifs_ident, "%s: op %d sent=%d",
	    "sample_re_update", op, sent);
	return sent;
}

void
sample_pfe_lock()
{
	if (hooks() != nullptr && hooks()->lock != nullptr)
		hooks()->lock();
}

void
sample_pfe_unlock()
{
	if (hooks() != nullptr && hooks()->unlock != nullptr)
		hooks()->unlock();
}

} // namespace kernel
