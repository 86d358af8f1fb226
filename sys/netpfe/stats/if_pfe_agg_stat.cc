// Summing the engines' aggregate statistics replies.

#include "netpfe/stats/if_pfe_agg_stat.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "net/if_stats.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "sys/endian.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Gathers an aggregate unit's counters from its engines and hands them to a reader as two TLVs. A
// read enters at agg_iflstat, which joins a pending request or starts one; if_msg_agg_get_info
// zeroes the accum block and sends the question, agg_iflstat_reply adds matching replies to accum,
// and agg_stat_publish adds the local output and copies the result to published. These steps share
// the one accum block per unit, so zeroing must come before the first reply and publishing once
// after the last.
constexpr uint32_t REPLY_MEMBERS = 64, REPLY_MEMBER_LEN = 64, REPLY_ID = 1088;

// The eight counters at p (network order) added to c.
void
add_counters(agg_counters *c, const uint8_t *p)
{
	// Adds onto what earlier replies left in c. The record is 56 bytes: six 8-byte words, then two
	// 4-byte words at 48 and 52, which wrap at 2^32 in the sum as well.
	c->in_packets += be64_get(p);
	c->in_bytes += be64_get(p + 8);
	c->third += be64_get(p + 16);
	c->out_packets += be64_get(p + 24);
	c->out_bytes += be64_get(p + 32);
	c->sixth += be64_get(p + 40);
	c->seventh += be32_get(p + 48);
	c->eighth += be32_get(p + 52);
}

} // namespace

int
agg_stat_accumulate(agg_statblk *acc, const uint8_t *payload, uint32_t len, uint32_t nslots,
    agg_slot_of_fn slot_of, void *arg)
{
	// This one test covers the reads below: with 16 slots the last record starts at 64 + 15 * 64 =
	// 1024 and ends at 1088, inside the 1092 bytes required.
	if (len < IF_MSG_AGG_GET_INFO_REPLY_LEN)
		return 22;
	if (nslots > AGG_STAT_SLOTS)
		nslots = AGG_STAT_SLOTS;
	// Assigned rather than summed, so the last reply wins. The two words are stored in the
	// opposite order to the payload.
	acc->bundle.word_a = be32_get(payload + 4);
	acc->bundle.word_b = be32_get(payload);
	add_counters(&acc->bundle.c, payload + 8);
	for (uint32_t i = 0; i < nslots; i++) {
		const uint8_t *r = payload + REPLY_MEMBERS + i * REPLY_MEMBER_LEN;
		uint32_t index = be32_get(r), valid = be32_get(r + 4);
		if (valid == 0)
			continue;
		int slot = slot_of(arg, index);
		// A record's position says nothing about its slot: record 0 may describe the unit in slot
		// 3. The bound also keeps a slot number from the callback inside member[].
		if (slot < 0 || uint32_t(slot) >= nslots)
			continue;
		agg_member_stat *m = &acc->member[slot];
		m->valid = valid;
		m->ifl_index = index;
		add_counters(&m->c, r + 8);
	}
	return 0;
}

uint16_t
agg_stat_reply_id(const uint8_t *payload)
{
	return be16_get(payload + REPLY_ID);
}

void
agg_stat_request(uint8_t out[IF_MSG_AGG_GET_INFO_LEN], uint32_t ifl_index, uint16_t id)
{
	be32_put(out, ifl_index);
	out[4] = uint8_t(id >> 8);
	out[5] = uint8_t(id);
	out[6] = out[7] = 0;
}

void
agg_stat_clear_slot(agg_stat_area *a, uint32_t slot)
{
	if (slot >= AGG_STAT_SLOTS)
		return;
	// Both blocks go together, because readers subtract baseline from published; clearing just one
	// would leave a false difference. The output count goes too, or the slot's next member would
	// inherit it.
	memset(&a->published.member[slot], 0, sizeof(agg_member_stat));
	memset(&a->baseline.member[slot], 0, sizeof(agg_member_stat));
	a->slot_out[slot] = {};
}

void
agg_stat_clear(agg_stat_area *a)
{
	// Published stays as it is and reads as zero because the blocks are now equal. If 500 packets
	// are published at the clear and 620 later, a reader sees 120.
	memcpy(&a->baseline, &a->published, sizeof(agg_statblk));
}

agg_stat_area *
agg_stat_area_of(const ifl *l)
{
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	return x != nullptr ? x->pe_aggstats : nullptr;
}

agg_stat_area *
agg_stat_area_alloc()
{
	return static_cast<agg_stat_area *>(
	    malloc(sizeof(agg_stat_area), M_IFLOGICAL, M_NOWAIT | M_ZERO));
}

void
agg_stat_area_free(agg_stat_area *a)
{
	if (a != nullptr)
		free(a, M_IFLOGICAL);
}

int
agg_stat_area_attach(ifl *l, agg_stat_area *a)
{
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	if (x == nullptr || a == nullptr || x->pe_aggstats != nullptr)
		return 22;
	x->pe_aggstats = a;
	return 0;
}

int
agg_iflstat_reply(ifd *d, ifl *l, ipc_msg_hdr *msg, uint32_t listener_index, uint32_t nslots,
    agg_slot_of_fn slot_of, void *arg, const char *trace)
{
	if (msg->subtype != IF_MSG_AGG_GET_INFO)
		return 0;
	agg_stat_area *a = agg_stat_area_of(l);
	if (a == nullptr)
		return 22;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s:(%s #%d) - reply\n", trace, d->ifd_name, int(l->ifl_index));
	// Must come before the request lookup, which is handed pointers to payload bytes 1088 and
	// 1090.
	if (msg->length < IF_MSG_AGG_GET_INFO_REPLY_LEN) {
		if_pfestat_drops.bad_length++;
		return 22;
	}
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	pfestat_req *req = nullptr;
	int error = if_pfestat_ntoh_get_and_relay(p + REPLY_ID, p + REPLY_ID + 2, listener_index,
	    msg, &req);
	if (error != 0 || req == nullptr) {
		if_pfestat_drops.no_request++;
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s: Could not get req for id=%d iflname=%s ifl_index=%d\n",
			    "agg_iflstat_reply", int(agg_stat_reply_id(p)), d->ifd_name,
			    int(l->ifl_index));
		return 0;
	}
	if (!if_pfestat_expected(req, msg, 0, listener_index))
		return 0;
	// The relay flag is tested before the cast, which relies on the request having the size
	// agg_iflstat allocates, that of ifl_pfestat_req_t.
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		if (reinterpret_cast<const ifl_pfestat_req_t *>(req)->ifl_index != l->ifl_index)
			return 22;
		(void)agg_stat_accumulate(&a->accum, p, msg->length, nslots, slot_of, arg);
	}
	(void)pfestat_req_receive(req, 0, msg, listener_index);
	return 0;
}

void
agg_stat_count_output(agg_stat_area *a, uint32_t slot, uint32_t len)
{
	if (slot >= AGG_STAT_SLOTS)
		return;
	a->local_out.packets++;
	a->local_out.bytes += len;
	a->slot_out[slot].packets++;
	a->slot_out[slot].bytes += len;
}

void
agg_stat_publish(agg_stat_area *a, uint32_t nslots)
{
	if (nslots > AGG_STAT_SLOTS)
		nslots = AGG_STAT_SLOTS;
	// The local counts are running totals that publishing does not reset, so they may be added
	// once to a freshly zeroed accum; a second call for the same request would count them twice.
	// Engines reporting 1000 packets and 20 sent locally publish as 1020.
	a->accum.bundle.c.out_packets += a->local_out.packets;
	a->accum.bundle.c.out_bytes += a->local_out.bytes;
	for (uint32_t i = 0; i < nslots; i++) {
		agg_member_stat *m = &a->accum.member[i];
		// A slot that no reply described stays zero here, though its local output is still part of
		// the bundle's sum above.
		if (m->valid == 0)
			continue;
		m->c.out_packets += a->slot_out[i].packets;
		m->c.out_bytes += a->slot_out[i].bytes;
	}
	memcpy(&a->published, &a->accum, sizeof(agg_statblk));
}

int
if_msg_agg_get_info(ifl *l, pfestat_req *req, const char *trace)
{
	ifd *d = l->ifl_ifd;
	agg_stat_area *a = agg_stat_area_of(l);
	if (d == nullptr || a == nullptr || if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: %s #%d\n", trace, d->ifd_name, int(l->ifl_index));
	// Done for a new request only. A reader that joins a pending one does not come through here,
	// so the partial sum survives.
	memset(&a->accum, 0, sizeof(a->accum));
	const uint32_t index = l->ifl_index;
	const uint16_t id = req->id;
	return if_pfestat_send(IF_MSG_AGG_GET_INFO, IF_MSG_AGG_GET_INFO_LEN, 255, 0, l->ifl_ifstate,
	    nullptr, 0, req, [&](uint8_t *p) { agg_stat_request(p, index, id); });
}

namespace {

// The unit's statistics buffer with room for both blocks.
uint8_t *
tlv_buffer(ifl *l)
{
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	const uint32_t need = 2 * AGG_STAT_TLV_LEN;
	if (x->pe_qbuf != nullptr && x->pe_qbuf_len >= need)
		return x->pe_qbuf;
	// The new buffer, 2 * (4 + 2516) = 5040 bytes, is obtained before the old one is freed, so a
	// failure leaves pointer and length as they were. The queue statistics of the unit use the
	// same buffer.
	auto *b = static_cast<uint8_t *>(malloc(need, M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (b == nullptr)
		return nullptr;
	if (x->pe_qbuf != nullptr)
		free(x->pe_qbuf, M_IFLOGICAL);
	x->pe_qbuf = b;
	x->pe_qbuf_len = need;
	return b;
}

void
put_block(uint8_t *p, uint16_t type, const agg_statblk *blk)
{
	if_tlv t = {type, uint16_t(AGG_STAT_TLV_LEN)};
	memcpy(p, &t, sizeof(t));
	memcpy(p + sizeof(t), blk, sizeof(*blk));
}

} // namespace

int
agg_iflstat(ifd *d, int op, ifl *l, if_stats_desc *reply, agg_stat_post_fn post,
    agg_stat_ask_fn ask, const char *trace, const char *timeout_msg)
{
	agg_stat_area *a = agg_stat_area_of(l);
	if (a == nullptr)
		return -1;
	pfestat_req *req = nullptr;
	int error;
	if (ifl_pfestat_req_pending(l, &req)) {
		error = pfestat_req_join(req);
	} else {
		if (int e = ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, post, l))
			return e;
		error = if_msg_agg_get_info(l, req, trace);
		if (error == 0 && ask != nullptr)
			error = ask(l, req);
		if (error == 0)
			error = if_msg_ifl_stats(l, 1, req);
		// A question that could not be sent ends the request here; without the free it would be
		// left behind with nobody waiting for it.
		if (error != 0) {
			ifl_pfestat_req_free(req);
			return error;
		}
		error = ifl_pfestat_req_wait(l, "iflaggstat", req);
	}
	if (error == ENOENT || error == EWOULDBLOCK)
		return error;
	if (error != 0) {
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s", timeout_msg);
		return error;
	}
	// The wait may have seen the unit go.
	if ((a = agg_stat_area_of(l)) == nullptr)
		return -1;
	// The clear follows the completed request, so the baseline is taken from fresh counters and
	// not from those of an earlier read.
	if (op == 6) {
		agg_stat_clear(a);
		return 0;
	}
	if (op != 4 && op != 5)
		return 0;
	uint8_t *buf = tlv_buffer(l);
	if (buf == nullptr)
		return ENOMEM;
	put_block(buf, AGG_STAT_TLV_PUBLISHED, &a->published);
	put_block(buf + AGG_STAT_TLV_LEN, AGG_STAT_TLV_BASELINE, &a->baseline);
	reply->counters = l->ifl_counters;
	reply->baseline = l->ifl_counters_base;
	// The reply borrows the unit's buffer: it stays owned by the unit's extension, and the next
	// read of this unit overwrites it.
	reply->tlv = buf;
	reply->tlv_len = uint16_t(2 * AGG_STAT_TLV_LEN);
	return 0;
}

} // namespace kernel
