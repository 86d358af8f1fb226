// The engines' address messages: each entry bounds-checked against the
// bytes held before it is read, then learnt, aged or accounted.

#include "netvpls/vpls_l2addr_msg.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_learn_query.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

size_t
padded(size_t n)
{
	return (n + 3) & ~size_t(3);
}

// The record of an entry's address in its unit's instance: 0, ENOENT for
// a missing family, table, aux or address, EINVAL for a bad length.
int
find_record(const vpls_l2addr_entry *e, const uint8_t *addr, vpls_learnt_addr **out)
{
	if (e->addr_len == 0 || e->addr_len > VPLS_L2ADDR_MAX)
		return EINVAL;
	iff *f = vpls_ifl_family(ifl_by_index(e->ifl_index));
	if (f == nullptr) {
		vpls_stat.vs_no_iff++;
		return ENOENT;
	}
	rtb *t = rt_table_find(VPLS_AF, f->iff_rtbindex);
	if (t == nullptr) {
		vpls_stat.vs_no_rtb++;
		return ENOENT;
	}
	vpls_rtb_aux *aux = get_vpls_rtb_aux(t->rtb_index);
	if (aux == nullptr) {
		vpls_stat.vs_no_rtb_aux++;
		return ENOENT;
	}
	vpls_learnt_key key;
	key.len[0] = uint8_t(e->addr_len >> 8);
	key.len[1] = uint8_t(e->addr_len);
	memcpy(key.addr, addr, e->addr_len);
	if (patricia_learn_op(&aux->vra_learnt_tree, out, &key, 4) != 0) {
		vpls_stat.vs_msg_unknown++;
		return ENOENT;
	}
	return 0;
}

} // namespace

int
vpls_delete_or_query(pfe_peer *peer, vpls_l2addr_entry *e, const uint8_t *addr,
    vpls_query_batch *batch)
{
	(void)peer;
	vpls_stat.vs_age_req++;
	vpls_learnt_addr *le = nullptr;
	if (int error = find_record(e, addr, &le))
		return error;
	if (le->vla_ifl_index != e->ifl_index) {
		vpls_stat.vs_msg_unknown++;
		return EINVAL;
	}
	if (le->vla_rt != nullptr && (le->vla_rt->rt_flags & VPLS_RTF_STATIC)) {
		vpls_stat.vs_del_static++;
		return EINVAL;
	}
	if (ifl_can_span_fes(ifl_by_index(e->ifl_index)))
		return vpls_start_query(le, e, addr, batch);	// every engine must agree
	free_learn_l2addr(le, true);
	vpls_stat.vs_aged++;
	return 0;
}

int
vpls_account_ack_nack(pfe_peer *peer, const vpls_l2addr_entry *e, const uint8_t *addr)
{
	(void)peer;
	bool ack = e->op == VPLS_L2ADDR_ACK;
	if (ack)
		vpls_stat.vs_acks++;
	else
		vpls_stat.vs_nacks++;
	vpls_learnt_addr *le = nullptr;
	if (int error = find_record(e, addr, &le))
		return error;
	if (le->vla_ifl_index != e->ifl_index || le->vla_outstanding == 0) {
		vpls_stat.vs_msg_unknown++;
		return EINVAL;
	}
	if (ack)
		le->vla_acks++;
	else
		le->vla_nacks++;
	if (le->vla_acks + le->vla_nacks < le->vla_outstanding)
		return 0;
	if (le->vla_nacks != 0) {
		// Some engine still forwards to it: it stays.
		(void)vpls_cancel_query(le);
		if (vpls_debug)
			kern_log(LOG_DEBUG, "%s(): NACK-untimeout; decrement num_vpls_aging_timers to %u\n",
			    "vpls_account_ack_nack", num_vpls_aging_timers);
		return 0;
	}
	free_learn_l2addr(le, true);
	vpls_stat.vs_aged++;
	return 0;
}

int
vpls_process_l2addr_msg(pfe_peer *peer, uint8_t *msg, size_t len)
{
	if (msg == nullptr || len < sizeof(vpls_l2addr_msg_hdr)) {
		vpls_stat.vs_short++;
		return 1;	// not even a count: the whole message failed
	}
	// The buffer need not be aligned: fields go through the byte helpers.
	uint16_t count = be16_get(msg + offsetof(vpls_l2addr_msg_hdr, count));
	host16_put(msg + offsetof(vpls_l2addr_msg_hdr, count), count);
	int failed = 0;
	size_t at = sizeof(vpls_l2addr_msg_hdr);
	// Queries of a message of many entries go out in batches, one per
	// engine list; a single entry's, or all without memory, at once.
	vpls_query_batch *batch = vpls_query_batch_alloc(count);
	for (uint32_t i = 0; i < count; i++) {
		if (len - at < sizeof(vpls_l2addr_entry)) {
			failed += int(count - i);
			vpls_stat.vs_short++;
			break;
		}
		uint8_t *raw = msg + at;
		vpls_l2addr_entry entry;
		entry.ifl_index = be32_get(raw + offsetof(vpls_l2addr_entry, ifl_index));
		entry.addr_len = be16_get(raw + offsetof(vpls_l2addr_entry, addr_len));
		entry.op = raw[offsetof(vpls_l2addr_entry, op)];
		entry.pad = 0;
		host32_put(raw + offsetof(vpls_l2addr_entry, ifl_index), entry.ifl_index);
		host16_put(raw + offsetof(vpls_l2addr_entry, addr_len), entry.addr_len);
		vpls_l2addr_entry *e = &entry;
		size_t body = padded(e->addr_len);
		if (len - at - sizeof(vpls_l2addr_entry) < body) {
			failed += int(count - i);
			vpls_stat.vs_short++;
			break;
		}
		const uint8_t *addr = msg + at + sizeof(vpls_l2addr_entry);
		at += sizeof(vpls_l2addr_entry) + body;
		int error;
		switch (e->op) {
		case VPLS_L2ADDR_LEARN: {
			vpls_learn_req rq = {e->ifl_index, e->addr_len, addr};
			error = vpls_learn_l2addr(peer, &rq, nullptr);
			break;
		}
		case VPLS_L2ADDR_AGED:
			error = vpls_delete_or_query(peer, e, addr, batch);
			raw[offsetof(vpls_l2addr_entry, op)] = e->op;	// a query now
			break;
		case VPLS_L2ADDR_ACK:
		case VPLS_L2ADDR_NACK:
			error = vpls_account_ack_nack(peer, e, addr);
			break;
		default:
			error = EOPNOTSUPP;
			break;
		}
		if (error != 0)
			failed++;
	}
	if (vpls_query_batch_finish(batch) != 0)
		failed++;	// the queries went to fewer engines than asked
	return failed;
}

} // namespace kernel
