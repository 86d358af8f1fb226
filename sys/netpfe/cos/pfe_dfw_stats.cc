// Firewall questions to the engines (IPC type 11): a filter's counters,
// PSA counters and log records, route-class statistics of an interface,
// and the resets. Every engine asked answers in numbered blocks; each
// engine's blocks are joined in the request, and once all have answered
// the counters are summed (log records joined) into one chain for the
// asker.

#include "netpfe/cos/pfe_dfw.h"
#include "netpfe/cos/pfe_dfw_stats.h"

#include "net/dfw/dfw_store.h"
#include "net/if_var.h"
#include "net/route/rt_pfeproto.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// Callers have to test for null, since the index may have no filter.
dfw_t *
filter_at(uint16_t index)
{
	return static_cast<dfw_t *>(ift_lookup(&dfw_tables, index));
}

// The key is the position of the peer's slot in pfe_listeners. A peer without a slot gets
// PFE_LISTENERS, one past the last valid position, so it cannot be taken for a real one.
uint32_t
peer_key_of(const pfe_peer *peer)
{
	return peer != nullptr && peer->pfe_listener_slot != nullptr
	    ? uint32_t(peer->pfe_listener_slot - pfe_listeners) : uint32_t(PFE_LISTENERS);
}

// The bytes of a chain, read and written in place across its mbufs.
uint64_t
chain_get64(const mbuf *m, uint32_t off)
{
	// The copy through a local buffer is needed because a field may straddle two mbufs and need
	// not be aligned. The value in the chain is big-endian, as the engine sent it.
	uint8_t b[8];
	m_copydata(m, int(off), 8, b);
	return be64_get(b);
}

// Writes in host order, so it belongs only on a chain whose fields were already converted; the
// counterpart for reading back is host_chain_get64, not chain_get64.
void
chain_put64(mbuf *m, uint32_t off, uint64_t v)
{
	m_copyback(m, int(off), 8, &v);
}

// Turns one big-endian field to host order in place. Each field must pass through here exactly
// once, as a second pass on a little-endian machine would swap it back. Any width other than 2 or
// 4 is handled as 8, the size of the buffer.
void
chain_convert(mbuf *m, uint32_t off, uint32_t width)
{
	uint8_t b[8];
	m_copydata(m, int(off), int(width), b);
	if (width == 2) {
		uint16_t v = be16_get(b);
		m_copyback(m, int(off), 2, &v);
	} else if (width == 4) {
		uint32_t v = be32_get(b);
		m_copyback(m, int(off), 4, &v);
	} else {
		uint64_t v = be64_get(b);
		m_copyback(m, int(off), 8, &v);
	}
}

uint32_t
host_chain_get32(const mbuf *m, uint32_t off)
{
	uint32_t v;
	m_copydata(m, int(off), 4, &v);
	return v;
}

uint64_t
host_chain_get64(const mbuf *m, uint32_t off)
{
	uint64_t v;
	m_copydata(m, int(off), 8, &v);
	return v;
}

// Frees the entries together with the chains they still hold. A postprocess step that wants to
// keep a chain has to clear the entry's first pointer before calling this.
void
release_entries(dfw_pfe_req *r)
{
	while (dfw_reasm *e = r->list) {
		r->list = e->next;
		m_freem(e->first);
		free(e, M_PFESTAT);
	}
}

// Unlinks through the pointer that leads to the entry, so the head of the list needs no case of
// its own. After the call the entry is gone and its engine's next block would have to start a new
// reply.
void
drop_entry(dfw_pfe_req *r, dfw_reasm *gone)
{
	for (dfw_reasm **p = &r->list; *p != nullptr; p = &(*p)->next)
		if (*p == gone) {
			*p = gone->next;
			m_freem(gone->first);
			free(gone, M_PFESTAT);
			return;
		}
}

// Counts whole records only, a partial one at the end being rounded away. The length comes from
// the packet header, which dfw_pfe_block_handler fills in when the reply is complete.
uint32_t
records_in(const mbuf *m, uint32_t size)
{
	return m == nullptr ? 0 : uint32_t(m_pkthdr(const_cast<mbuf *>(m)).len) / size;
}

// Counters (and PSA counters): the first engine's chain, its two
// counters per record turned to host order, takes the others' sums.
void
dfw_pfe_counter_postprocess(dfw_pfe_req *r)
{
	dfw_reasm *first = r->list;
	if (first == nullptr)
		return;
	// The chain is taken out of its entry here, or release_entries below would free the result as
	// well.
	mbuf *result = first->first;
	first->first = first->last = nullptr;
	const uint32_t n = records_in(result, DFW_PFE_COUNTER_REC);
	uint32_t count = n;
	// The first chain is converted before anything is added, so that the sums below are taken
	// between host-order values.
	for (uint32_t i = 0; i < n; i++)
		for (uint32_t at : {DFW_PFE_COUNTER_A, DFW_PFE_COUNTER_B})
			chain_convert(result, i * DFW_PFE_COUNTER_REC + at, 8);
	for (dfw_reasm *e = first->next; e != nullptr; e = e->next) {
		const uint32_t k = records_in(e->first, DFW_PFE_COUNTER_REC);
		count += k;
		// Records are matched by position, and the bound by n keeps the writes inside the first
		// chain. If record 0 holds 5 in the first reply and 7 in the second, the result holds 12.
		for (uint32_t i = 0; i < k && i < n; i++)
			for (uint32_t at : {DFW_PFE_COUNTER_A, DFW_PFE_COUNTER_B}) {
				const uint32_t off = i * DFW_PFE_COUNTER_REC + at;
				chain_put64(result, off,
				    host_chain_get64(result, off) + chain_get64(e->first, off));
			}
	}
	release_entries(r);
	if (result != nullptr)
		m_setflags(result, result->flags | M_EOR);
	r->result = result;
	r->nrecs = uint16_t(count);
}

// Log records: converted in place, the chains joined in list order.
void
dfw_pfe_log_postprocess(dfw_pfe_req *r)
{
	mbuf *result = nullptr;
	uint32_t count = 0;
	for (dfw_reasm *e = r->list; e != nullptr; e = e->next) {
		// Detached at once, so that from here on the chain belongs to the result and not to the
		// entry.
		mbuf *c = e->first;
		e->first = e->last = nullptr;
		if (c == nullptr)
			continue;
		const uint32_t k = records_in(c, DFW_PFE_LOG_REC);
		for (uint32_t i = 0; i < k; i++) {
			const uint32_t base = i * DFW_PFE_LOG_REC;
			// Only these four fields of a log record are numbers to convert, at offsets 2, 4, 14
			// and 20; the other bytes stay as the engine sent them.
			chain_convert(c, base + 2, 2);
			chain_convert(c, base + 4, 8);
			chain_convert(c, base + 14, 2);
			chain_convert(c, base + 20, 4);
		}
		count += k;
		if (result == nullptr) {
			result = c;
		} else {
			// The joint length is worked out before m_cat, which does not update the packet header
			// and may free the second chain's first mbuf.
			const int32_t len = m_pkthdr(result).len + m_pkthdr(c).len;
			m_cat(result, c);
			m_pkthdr(result).len = len;
		}
	}
	release_entries(r);
	r->result = result;
	r->nrecs = uint16_t(count);
}

// Route classes: like counters, with two 64-bit and two 32-bit counters.
void
dfw_pfe_rt_class_stats_postprocess(dfw_pfe_req *r)
{
	dfw_reasm *first = r->list;
	if (first == nullptr)
		return;
	// As with the counters, the chain leaves its entry before release_entries runs.
	mbuf *result = first->first;
	first->first = first->last = nullptr;
	const uint32_t n = records_in(result, DFW_PFE_RTCLASS_REC);
	uint32_t count = n;
	for (uint32_t i = 0; i < n; i++) {
		const uint32_t base = i * DFW_PFE_RTCLASS_REC;
		// The first six bytes, a 4-byte and a 2-byte field, are converted but not summed; the four
		// counters follow from offset 142.
		chain_convert(result, base, 4);
		chain_convert(result, base + 4, 2);
		chain_convert(result, base + 142, 8);
		chain_convert(result, base + 150, 8);
		chain_convert(result, base + 158, 4);
		chain_convert(result, base + 162, 4);
	}
	for (dfw_reasm *e = first->next; e != nullptr; e = e->next) {
		// The other engines' chains stay big-endian, so their values are converted as they are
		// read, while the result is read in host order.
		const uint32_t k = records_in(e->first, DFW_PFE_RTCLASS_REC);
		count += k;
		for (uint32_t i = 0; i < k && i < n; i++) {
			const uint32_t base = i * DFW_PFE_RTCLASS_REC;
			for (uint32_t at : {142u, 150u})
				chain_put64(result, base + at,
				    host_chain_get64(result, base + at) + chain_get64(e->first, base + at));
			for (uint32_t at : {158u, 162u}) {
				uint8_t b[4];
				m_copydata(e->first, int(base + at), 4, b);
				// This sum is kept in 32 bits, the width of the field, and wraps there.
				uint32_t v = host_chain_get32(result, base + at) + be32_get(b);
				m_copyback(result, int(base + at), 4, &v);
			}
		}
	}
	release_entries(r);
	r->result = result;
	r->nrecs = uint16_t(count);
}

// The question's record: every hook reads it back from the table's
// request.
dfw_pfe_req *
as_dfw(pfestat_req *req)
{
	// The cast works because the request is allocated with the size of dfw_pfe_req and the table's
	// head lies at its start. It is valid only for requests made by dfw_pfe_request_alloc.
	return reinterpret_cast<dfw_pfe_req *>(req);
}

int
send_question(uint16_t subtype, uint64_t mask, const void *question, uint32_t len)
{
	// With no engine to ask this is a success, and ask goes on to the relay.
	if (mask == 0)
		return 0;
	// The builder gets the address of a copy, so the mask used for sending is the one the caller
	// passed, whatever the builder writes.
	uint64_t m = mask;
	void *p = peer_build_ipc_stats_msg(IPC_MSG_TYPE_DFW, subtype, len, 255, &m);
	if (p == nullptr)
		return ENOMEM;
	memcpy(p, question, len);
	// The 64-bit mask travels as its low and high halves: 0x300000001 goes as 1 and 3.
	return peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), p);
}

// A bounded name into a zero-filled field of 128 bytes.
void
put_name(uint8_t *field, const char *name, int len)
{
	if (name == nullptr || len <= 0)
		return;
	// A name of 128 bytes or more fills the field without a terminating zero, which is why the
	// questions carry the length separately.
	memcpy(field, name, size_t(len < int(DFW_PFE_NAME_FIELD) ? len : int(DFW_PFE_NAME_FIELD)));
}

bool
replicating_backup()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica != 0;
}

// The steps every counter, PSA and log question shares once its bytes
// are built: ask, expect, relay, wait, and hand the chain over.
int
ask(dfw_pfe_req *r, uint16_t subtype, uint64_t mask, const uint8_t *q, uint32_t qlen,
    const dfw_t *filter, int (*relay)(pfestat_req *, const void *), const void *relay_arg,
    mbuf **out, uint16_t *nrecs)
{
	pfestat_req *req = &r->head;
	// Each step runs only if the one before it succeeded. With an empty mask nothing is sent or
	// expected from the engines, but the relay still runs and may add answers to wait for.
	int error = send_question(subtype, mask, q, qlen);
	if (error == 0 && mask != 0)
		error = pfestat_req_expect(req, IPC_MSG_TYPE_DFW, subtype, 1, mask);
	if (error == 0 && relay != nullptr)
		error = relay(req, relay_arg);
	if (error == 0)
		error = dfw_pfe_request_wait(filter, req);
	if (error == EWOULDBLOCK)
		return error;	// the request now belongs to the table
	if (error == 0) {
		*out = r->result;
		// Cleared because the chain is now the caller's; the request's release hook frees whatever
		// result still points at.
		r->result = nullptr;
		if (nrecs != nullptr)
			*nrecs = r->nrecs;
	}
	// Reached on success and on every error but EWOULDBLOCK, so the caller must not touch the
	// request after ask returns.
	dfw_pfe_request_destroy(req);
	return error;
}

} // namespace

// Returns null when there is no origin block, when the flags are refused or when the table cannot
// create the request; the callers here turn all three into ENOMEM.
pfestat_req *
dfw_pfe_request_alloc(uint16_t subtype)
{
	dfw_stat_origin o{};
	if (dfw_stat_origin_get == nullptr || !dfw_stat_origin_get(&o)) {
		kern_log(LOG_ERR, "%s: pfestat info block not present\n", "dfw_pfe_request_alloc");
		return nullptr;
	}
	// Non-blocking is accepted only together with the relay flag. A blocking request passes with
	// or without that flag.
	if ((o.cflags & (PFESTAT_CF_NONBLOCKING | PFESTAT_CF_RELAY)) == PFESTAT_CF_NONBLOCKING) {
		kern_log(LOG_ERR, "%s: pfestat flags 0x%x unsupported\n", "dfw_pfe_request_alloc",
		    unsigned(o.cflags));
		return nullptr;
	}
	pfestat_info info = {o.cflags, o.relay_id, o.type, subtype};
	// The table is static because requests refer to it after this function returns. The last hook
	// frees the partial replies and any result nobody collected.
	static const pfestat_hooks hooks = {nullptr, dfw_pfe_request_postprocess, nullptr,
	    [](pfestat_req *req, void *) {
		    dfw_pfe_req *r = as_dfw(req);
		    release_entries(r);
		    m_freem(r->result);
		    r->result = nullptr;
	    }};
	pfestat_req *req = pfestat_req_create(sizeof(dfw_pfe_req), &info, &hooks);
	if (req == nullptr)
		return nullptr;
	dfw_pfe_req *r = as_dfw(req);
	// The release hook reads result and list, so both have to be null before anything can destroy
	// the request.
	r->result = nullptr;
	r->nrecs = 0;
	r->rtc_key = 0;
	r->af = 0;
	r->rtc_flags = 0;
	r->family = nullptr;
	r->list = nullptr;
	return req;
}

// Finds a request by the id an engine sent back. The table may hold requests of another kind under
// that id, so the postprocess hook serves as the type tag that makes the cast in as_dfw valid.
dfw_pfe_req *
dfw_pfe_request_lookup(uint16_t id)
{
	pfestat_req *req = pfestat_req_lookup(id);
	if (req == nullptr || req->hooks.postprocess != dfw_pfe_request_postprocess)
		return nullptr;
	return as_dfw(req);
}

int
dfw_pfe_request_wait(const dfw_t *filter, pfestat_req *req)
{
	// Index, generation and family are copied before the wait because the filter may be freed
	// while this sleeps; after the wait its pointer is tested only for null.
	const uint16_t index = filter != nullptr ? filter->dfw_index : 0;
	const uint32_t gen = filter != nullptr ? filter->dfw_gen : 0;
	const int af = filter != nullptr ? filter->dfw_af : 0;
	int error = pfestat_req_wait(req);
	if (error != 0 || filter == nullptr)
		return error;
	const dfw_t *now = filter_at(index);
	// The index alone is not enough, since it may now belong to a changed filter with another
	// generation. The collected counters would then describe a program that is no longer
	// installed, hence ENOENT.
	if (now == nullptr || now->dfw_gen != gen) {
		kern_log(LOG_DEBUG, "%s:Filter num=%d, af=%d got deleted/changed\n",
		    "dfw_pfe_request_wait", int(index), af);
		return ENOENT;
	}
	return 0;
}

// Turns the per-engine replies into r->result according to the subtype. An unknown subtype leaves
// the result unset and the replies on the list, for the release hook to free.
void
dfw_pfe_request_postprocess(pfestat_req *req, void *)
{
	dfw_pfe_req *r = as_dfw(req);
	switch (req->subtype) {
	case DFW_PFE_LOG:
		dfw_pfe_log_postprocess(r);
		break;
	case DFW_PFE_COUNTERS:
	case DFW_PFE_PSA_COUNTERS:
		dfw_pfe_counter_postprocess(r);
		break;
	case DFW_PFE_RTCLASS_SRC:
	case DFW_PFE_RTCLASS_DST:
	case DFW_PFE_RTCLASS_TOTAL:
		dfw_pfe_rt_class_stats_postprocess(r);
		break;
	default:
		kern_log(LOG_ERR, "%s: dfw request %d subtype %d not supported for post process\n",
		    "dfw_pfe_request_postprocess", int(req->id), int(req->subtype));
	}
}

void
dfw_pfe_request_destroy(pfestat_req *req)
{
	pfestat_req_destroy(req);
}

// Adds one block to the reply of the engine named by key. Returns -1 while more blocks are due, 0
// when the reply is complete, or an error, after which nothing of that reply is kept. For a total
// of 1500, a block of 1000 at offset 0 gives -1, and block 1 with 500 bytes at offset 1000 gives
// 0.
int
dfw_pfe_block_handler(dfw_pfe_req *r, const dfw_reply_head *h, const uint8_t *data,
    uint32_t key)
{
	dfw_reasm *e = r->list;
	while (e != nullptr && e->key != key)
		e = e->next;
	if (e != nullptr) {
		// A block continues its engine's reply, at the offset the
		// reply has reached.
		const dfw_reply_head &p = e->head;
		if (h->id != p.id || h->context != p.context || h->total != p.total ||
		    h->seq != p.seq + 1 || h->offset != e->rcvd) {
			// A gap, a repeat or a changed total spoils the whole reply: the blocks already joined
			// are freed too.
			drop_entry(r, e);
			return EINVAL;
		}
	} else {
		// An engine's first block must be number 0 at offset 0; otherwise the start of its reply
		// was lost.
		if (h->seq != 0 || h->offset != 0)
			return EINVAL;
		// The zeroed entry starts with no chain and with rcvd at 0, as the checks and the joining
		// below expect. M_NOWAIT means the allocation can fail rather than sleep.
		e = static_cast<dfw_reasm *>(malloc(sizeof(dfw_reasm), M_PFESTAT, M_NOWAIT | M_ZERO));
		if (e == nullptr)
			return ENOMEM;
		e->key = uint16_t(key);
		// New entries go to the front, so the chain that becomes the result of a sum is that of
		// the engine whose reply began last.
		e->next = r->list;
		r->list = e;
	}
	// One cluster per block, and no reply past what 16 bits count.
	if (h->len > MCLBYTES || e->rcvd + h->len > h->total ||
	    h->total > DFW_PFE_REPLY_MAX) {
		drop_entry(r, e);
		return EINVAL;
	}
	// Kept for the next block, whose id, context, total and sequence number are compared with this
	// one.
	e->head = *h;
	// Only the first mbuf of a chain carries a packet header; it holds the length of the whole
	// reply.
	mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, e->first == nullptr ? M_PKTHDR : 0);
	if (m == nullptr) {
		drop_entry(r, e);
		return ENOMEM;
	}
	memcpy(m->data, data, h->len);
	m->len = h->len;
	if (e->first == nullptr)
		e->first = m;
	else
		e->last->next = m;
	e->last = m;
	e->rcvd += h->len;
	if (e->rcvd < h->total)
		return -1;
	// Set only now that every byte is in, for records_in divides this length into records.
	m_pkthdr(e->first).len = int32_t(h->total);
	return 0;
}

int
dfw_pfe_common_handler(const ipc_msg_hdr *msg, const uint8_t *payload, uint32_t plen,
    uint32_t peer_index)
{
	// This test also keeps the subtraction in the length check below from wrapping.
	if (plen < sizeof(dfw_reply_head))
		return EINVAL;
	dfw_reply_head h;
	h.id = be16_get(payload);
	h.peer = be16_get(payload + 2);
	h.seq = be32_get(payload + 4);
	h.total = be32_get(payload + 8);
	h.offset = be32_get(payload + 12);
	h.len = be16_get(payload + 16);
	h.context = be16_get(payload + 18);
	if (h.len > plen - sizeof(dfw_reply_head))
		return EINVAL;
	dfw_pfe_req *r = dfw_pfe_request_lookup(h.id);
	// A reply that comes after the request has stopped waiting is turned away, so the list is not
	// changed while or after the results are joined.
	if (r == nullptr || pfestat_req_state(&r->head) != PFESTAT_STATE_WAITING)
		return ENOENT;
	// Relayed replies of every chassis carry global peer indexes.
	const bool scc_master = vlx_cap_p != nullptr && vlx_cap_p->is_main_master_mc != 0;
	// The peer index from the message head is used on the main master, the local listener's index
	// elsewhere. The same key selects the reply being joined and the expected answer ticked off
	// below.
	const uint32_t key = scc_master ? h.peer : peer_index;
	// Only an engine that was asked may answer.
	if (!pfestat_req_expects(&r->head, msg->type, msg->subtype, 1, key))
		return ENOENT;
	// A result of -1 reports the engine as not finished. Completion and errors both report it as
	// finished, so a bad reply does not leave the request waiting for more blocks from that
	// engine.
	const int result = dfw_pfe_block_handler(r, &h, payload + sizeof(dfw_reply_head), key);
	(void)pfestat_req_receive(&r->head, result != -1 ? 1 : 0, msg, key);
	// The value -1 is private to these two functions, and to the caller a block accepted with more
	// to come is a success.
	return result == -1 ? 0 : result;
}

int
dfw_pfe_rt_class_stats_error_handler(const ipc_msg_hdr *msg, const uint8_t *payload,
    uint32_t plen, uint32_t peer_index)
{
	// The request id sits in bytes 8 and 9, where dfw_pfe_rt_stats_get_internal put it in the
	// question.
	if (plen < 10)
		return EINVAL;
	dfw_pfe_req *r = dfw_pfe_request_lookup(be16_get(payload + 8));
	if (r == nullptr)
		return ENOENT;
	(void)pfestat_req_receive(&r->head, 1, msg, peer_index);
	// The engine counts as having answered, with no records added, so its error does not hold up
	// the others' statistics.
	return 0;
}

int
dfw_pfe_msg_relay(ipc_msg_hdr *msg, uint8_t *payload, uint32_t plen, uint32_t peer_index)
{
	switch (msg->subtype) {
	case DFW_PFE_LOG:
	case DFW_PFE_COUNTERS:
	case DFW_PFE_RTCLASS_SRC:
	case DFW_PFE_RTCLASS_DST:
	case DFW_PFE_RTCLASS_TOTAL:
	case DFW_PFE_PSA_COUNTERS:
		// The four bytes are the request id and the peer index that open a reply head, and the
		// relay is given a pointer to each.
		if (plen < 4)
			return EINVAL;
		return pfestat_msg_relay(payload, payload + 2, peer_index, msg);
	default:
		kern_log(LOG_ERR, "%s: msg subtype %d not supported for relay\n", "dfw_pfe_msg_relay",
		    int(msg->subtype));
		return EOPNOTSUPP;
	}
}

int
dfw_pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload, uint32_t plen)
{
	// For a peer without a listener slot this is PFE_LISTENERS, which then serves as the key in
	// the calls below.
	const uint32_t index = peer_key_of(peer);
	// A message with an error set is logged or ticked off here and never reaches the block
	// handler, as its payload need not be a reply.
	if (h->error != 0) {
		if (h->type == IPC_MSG_TYPE_DFW && (h->subtype == DFW_PFE_ADD ||
		    h->subtype == DFW_PFE_CHANGE) && h->error == 6) {
			// One byte more than the name field, for the terminating zero. The name stays empty if
			// the payload is too short to hold the block head with the filter's index.
			char name[DFW_PFE_NAME_FIELD + 1] = {};
			if (plen >= sizeof(dfw_block_head))
				dfw_get_filter_name(be16_get(payload + offsetof(dfw_block_head, index)),
				    name, sizeof(name));
			kern_log(LOG_ALERT,
			    "DFW_PFE: add/change for filter %s failed due to lack of memory space. \n",
			    name);
		} else if (h->type == IPC_MSG_TYPE_DFW && h->error == 7 &&
		    (h->subtype == DFW_PFE_RTCLASS_SRC || h->subtype == DFW_PFE_RTCLASS_DST)) {
			(void)dfw_pfe_rt_class_stats_error_handler(h, payload, plen, index);
		} else {
			kern_log(LOG_ALERT, "DFW_PFE: msg type %u subtype %u opcode %u failed (err %u)\n",
			    unsigned(h->type), unsigned(h->subtype), unsigned(h->marker),
			    unsigned(h->error));
		}
		return 0;
	}
	if (h->type != IPC_MSG_TYPE_DFW)
		return 0;
	switch (h->subtype) {
	case DFW_PFE_LOG:
	case DFW_PFE_COUNTERS:
	case DFW_PFE_RTCLASS_SRC:
	case DFW_PFE_RTCLASS_DST:
	case DFW_PFE_RTCLASS_TOTAL:
	case DFW_PFE_PSA_COUNTERS:
		// The relay rewrites the head's fields and puts them back.
		(void)dfw_pfe_msg_relay(const_cast<ipc_msg_hdr *>(h), const_cast<uint8_t *>(payload),
		    plen, index);
		return dfw_pfe_common_handler(h, payload, plen, index);
	default:
		return EOPNOTSUPP;
	}
}

namespace {

// What both counter queries share before their layout: the origin, a
// request, the filter, the backup and flavour-2 answer (nothing asked),
// and the engines to ask. 0 with *req set (or left null when nothing is
// to be asked), or the error with nothing left allocated.
struct counter_ask {
	dfw_stat_origin origin;
	pfestat_req *req;
	const dfw_t *filter;
	uint64_t mask;
};

int
counter_prologue(uint16_t subtype, uint16_t index, counter_ask *c)
{
	*c = {};
	if (dfw_stat_origin_get != nullptr)
		(void)dfw_stat_origin_get(&c->origin);
	// The request is made before the filter is looked up, so each early return from here on has to
	// destroy it.
	pfestat_req *req = dfw_pfe_request_alloc(subtype);
	if (req == nullptr)
		return ENOMEM;
	const dfw_t *e = filter_at(index);
	// A missing filter is an error. A replicating backup and a flavour 2 filter return 0 with
	// c->req still null, which the callers pass on as success with no chain.
	if (e == nullptr || replicating_backup() || e->dfw_dph->dph_flavor == 2) {
		dfw_pfe_request_destroy(req);
		return e == nullptr ? ENOENT : 0;
	}
	// The filter's own ifstate record narrows the mask of engines to ask.
	if (int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_DFW, subtype, 255, 0, &c->mask,
	    e->dfw_ifstate)) {
		dfw_pfe_request_destroy(req);
		return error;
	}
	// Set only on the last path, so a non-null req tells the caller that it now has a request to
	// hand to ask.
	c->req = req;
	c->filter = e;
	return 0;
}

// The length as the question states it, held to what put_name copies: -1 gives 0, 20 stays 20 and
// 200 gives 128.
uint16_t
name_field_len(int namelen)
{
	return uint16_t(namelen > 0 ? (namelen < 128 ? namelen : 128) : 0);
}

int
counter_reply(pfestat_req *r, const void *rec)
{
	return dfw_re_fwstats_get(r, rec);
}

} // namespace

int
dfw_pfe_counter_get(int, uint16_t index, const char *name, int namelen, uint32_t, int,
    mbuf **out)
{
	*out = nullptr;
	counter_ask c;
	if (int error = counter_prologue(DFW_PFE_COUNTERS, index, &c); error != 0 || c.req == nullptr)
		return error;
	uint8_t q[DFW_PFE_COUNTER_Q] = {};
	// The id is what leads the replies back to this request through dfw_pfe_request_lookup. Bytes
	// not set here stay zero.
	be16_put(q + 8, c.req->id);
	be32_put(q + 16, c.origin.first);
	be16_put(q + 20, index);
	q[22] = c.origin.kind;
	be16_put(q + 26, name_field_len(namelen));
	put_name(q + 28, name, namelen);
	// Passing the filter makes the wait check its generation, so counters of a filter changed
	// meanwhile end in ENOENT. From here on ask owns the request.
	return ask(as_dfw(c.req), DFW_PFE_COUNTERS, c.mask, q, sizeof q, c.filter, counter_reply,
	    c.filter->dfw_ifstate, out, nullptr);
}

int
dfw_pfe_psa_counter_get(int, uint16_t index, const char *name, int namelen, uint32_t, int,
    mbuf **out)
{
	*out = nullptr;
	counter_ask c;
	if (int error = counter_prologue(DFW_PFE_PSA_COUNTERS, index, &c);
	    error != 0 || c.req == nullptr)
		return error;
	// This layout differs from the counter question's: the id comes first, and the name starts at
	// the odd offset 17, directly after the kind byte.
	uint8_t q[DFW_PFE_PSA_Q] = {};
	be16_put(q, c.req->id);
	be32_put(q + 4, c.origin.first);
	be32_put(q + 8, c.origin.value);
	be16_put(q + 12, index);
	be16_put(q + 14, name_field_len(namelen));
	q[16] = c.origin.kind;
	put_name(q + 17, name, namelen);
	return ask(as_dfw(c.req), DFW_PFE_PSA_COUNTERS, c.mask, q, sizeof q, nullptr,
	    counter_reply, c.filter->dfw_ifstate, out, nullptr);
}

int
dfw_pfe_log_get(int af, uint16_t index, uint32_t ifindex, const timeval *since, int *count,
    mbuf **out)
{
	(void)af;
	(void)since;
	*out = nullptr;
	*count = 0;
	pfestat_req *req = dfw_pfe_request_alloc(DFW_PFE_LOG);
	if (req == nullptr)
		return ENOMEM;
	uint64_t mask = 0;
	// No record is given, so the choice of engines does not depend on one filter.
	if (int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_DFW, DFW_PFE_LOG, 255, 0, &mask,
	    nullptr)) {
		dfw_pfe_request_destroy(req);
		return error;
	}
	uint8_t q[DFW_PFE_LOG_Q] = {};
	be16_put(q + 8, req->id);
	be32_put(q + 12, ifindex);
	be16_put(q + 20, index);
	// Stays 0 if ask fails, and so does the caller's count.
	uint16_t n = 0;
	int error = ask(as_dfw(req), DFW_PFE_LOG, mask, q, sizeof q, nullptr,
	    [](pfestat_req *r, const void *) { return dfw_re_fwlog_get(r, nullptr); }, nullptr,
	    out, &n);
	*count = n;
	return error;
}

int
dfw_pfe_rt_stats_get_internal(int kind, uint16_t class_index, uint32_t ifl_index, int af,
    uint16_t flags, mbuf **result, iff *family)
{
	// The kind is used directly as the message subtype, so only the three route-class subtypes may
	// pass.
	if (kind != DFW_PFE_RTCLASS_SRC && kind != DFW_PFE_RTCLASS_DST &&
	    kind != DFW_PFE_RTCLASS_TOTAL)
		return EINVAL;
	pfestat_req *req = dfw_pfe_request_alloc(uint16_t(kind));
	if (req == nullptr)
		return ENOMEM;
	uint64_t mask = 0;
	// Without a family the mask is asked for with no record.
	void *record = family != nullptr ? family->iff_ifstate : nullptr;
	if (int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_DFW, uint32_t(kind), 255, 0,
	    &mask, record)) {
		dfw_pfe_request_destroy(req);
		return error;
	}
	dfw_pfe_req *r = as_dfw(req);
	r->rtc_key = ifl_index;
	r->af = uint8_t(af);
	r->rtc_flags = uint8_t(flags);
	r->family = family;
	uint8_t q[DFW_PFE_RTCLASS_Q] = {};
	be16_put(q + 8, req->id);
	be32_put(q + 12, ifl_index);
	// The total covers no single class, so its question carries index 0 whatever the caller
	// passed.
	be16_put(q + 16, kind == DFW_PFE_RTCLASS_TOTAL ? 0 : class_index);
	q[18] = rt_pfe_af_to_proto(af);
	// Carries what the relay needs through ask's single pointer argument. It can live on the stack
	// because ask calls the relay before it returns.
	struct rt_relay {
		void *family_record;
		uint16_t class_index;
		int kind;
	} arg = {record, class_index, kind};
	mbuf *chain = nullptr;
	int error = ask(r, uint16_t(kind), mask, q, sizeof q, nullptr,
	    [](pfestat_req *rq, const void *a) {
		    auto *ra = static_cast<const rt_relay *>(a);
		    return dfw_re_rt_class_stats_get(rq, ra->family_record, nullptr);
	    }, &arg, &chain, nullptr);
	// The chain is handed over only on success, so there is nothing to free here.
	if (error != 0)
		return error;
	// A caller that passes no result pointer, as rt_stats_clear does, wants no records, and the
	// chain has to be freed here or it would leak.
	if (result != nullptr)
		*result = chain;
	else
		m_freem(chain);
	return 0;
}

namespace {

// The 134-byte reset of subtype 7 or 13 to the engines holding the filter.
int
reset(uint16_t subtype, uint16_t index, const char *name, int namelen, bool all)
{
	const dfw_t *e = filter_at(index);
	if (e == nullptr)
		return ENOENT;
	// Flavour 2 filters have nothing to reset here, just as counter_prologue asks nothing about
	// them.
	if (e->dfw_dph->dph_flavor == 2)
		return 0;
	uint64_t mask = 0;
	if (int error = peer_get_multi_slot_ifs_mask(IPC_MSG_TYPE_DFW, subtype, 255, 0, &mask,
	    e->dfw_ifstate))
		return error;
	if (mask == 0)
		return 0;
	uint64_t m = mask;
	auto *p = static_cast<uint8_t *>(peer_build_ipc_slot_multi_msg(IPC_MSG_TYPE_DFW, subtype,
	    DFW_PFE_RESET_LEN, 255, &m));
	if (p == nullptr)
		return ENOMEM;
	// Clears the buffer first, since the name may fill only part of its field.
	memset(p, 0, DFW_PFE_RESET_LEN);
	be16_put(p, index);
	// The head is the index at 0, the name length at 2 and the whole-filter mark at 4. The name
	// follows at 5 and takes at most 128 bytes, so it ends within the 134.
	be16_put(p + 2, uint16_t(all || namelen <= 0 ? 0 : (namelen < 128 ? namelen : 128)));
	p[4] = all ? 1 : 0;
	if (!all)
		put_name(p + 5, name, namelen);
	if (int error = peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), p))
		return error;
	// Unlike the questions, a reset expects no answer: its success means only that the message was
	// sent and flushed.
	return peer_flush_multi(uint32_t(mask), uint32_t(mask >> 32));
}

} // namespace

int
dfw_pfe_counter_reset_all(uint16_t index)
{
	return reset(DFW_PFE_COUNTER_RESET, index, nullptr, 0, true);
}

int
dfw_pfe_counter_reset(uint16_t index, const char *name, int namelen)
{
	// A missing name turns the call into the whole-filter form, so a length of 0 resets all
	// counters of the filter and not none.
	return reset(DFW_PFE_COUNTER_RESET, index, name, namelen, namelen <= 0);
}

int
dfw_pfe_psa_reset_all(uint16_t index)
{
	return reset(DFW_PFE_PSA_RESET, index, nullptr, 0, true);
}

int
dfw_pfe_psa_reset(uint16_t index)
{
	return reset(DFW_PFE_PSA_RESET, index, nullptr, 0, true);
}

namespace {

int
rt_stats_get(int kind, uint16_t class_index, uint32_t ifl_index, int af, uint16_t flags,
    mbuf **out, iff *f)
{
	return dfw_pfe_rt_stats_get_internal(kind, class_index, ifl_index, af, flags, out, f);
}

int
rt_stats_clear(int kind, uint16_t class_index, uint32_t ifl_index, int af, iff *f)
{
	return dfw_pfe_rt_stats_get_internal(kind, class_index, ifl_index, af, 1, nullptr, f);
}

// The entries are matched by position, so their order has to follow the members of dfw_pfe_ops.
// The lambda relays with a null request, which sends the question on without registering any
// expected answer.
const dfw_pfe_ops pfe_dfw_ops = {dfw_pfe_counter_reset_all, dfw_pfe_psa_reset_all,
    dfw_pfe_counter_reset, dfw_pfe_psa_reset, dfw_pfe_counter_get, dfw_pfe_psa_counter_get,
    dfw_pfe_log_get, [](int, int) { return dfw_re_fwstats_get(nullptr, nullptr); },
    rt_stats_get, rt_stats_clear};

} // namespace

// Publishes the table through the dfw_pfe pointer, by which code elsewhere reaches these functions
// without naming them.
void
pfe_dfw_stats_init(void *)
{
	dfw_pfe = &pfe_dfw_ops;
}
// Runs during system start-up in the SI_SUB_IFSTATE stage; SI_ORDER_ANY puts it at the end of that
// stage.
SYSINIT(pfe_dfw_stats_init, SI_SUB_IFSTATE, SI_ORDER_ANY, pfe_dfw_stats_init, nullptr);

} // namespace kernel
