// The packet layer's two messages in both byte orders, and its counters.

#include "netkvr/kvr_prl.h"

#include "netkvr/kvr_stats.h"
#include "sys/endian.h"

namespace kernel {

// Each put clears the whole wire struct, has the common header filled in and stores the fields
// big-endian; each get reads the same fields back and does not look at the header. The counters
// are pairs of 32-bit words in kvr_stats, low word first, which kvr_prl_count raises and
// kvr_prl_stat_get joins.
void
kvr_prl_replicate_put(kvr_prl_replicate_wire *w, const kvr_prl_replicate &r, uint32_t pkt_len)
{
	*w = {};
	// The length covers the packet behind this header too: a 1500-byte packet gives 60 + 1500 =
	// 1560.
	kkcm_hdr_set(&w->hdr, KVR_IPC_PRL, KVR_PRL_REPLICATE, KVR_PRL_VERSION,
	    KVR_PRL_REPLICATE_LEN + pkt_len);
	be64_put(w->rcv_handle, r.rcv_handle);
	be32_put(w->seq, r.seq);
	be64_put(w->snd_handle, r.snd_handle);
	be32_put(w->pkt_word1, r.pkt_word1);
	be32_put(w->pkt_word2, r.pkt_word2);
	be32_put(w->payload_len, r.payload_len);
	be32_put(w->hdr_len, r.hdr_len);
	be32_put(w->common_space, uint32_t(r.common_space));
	be32_put(w->rcv_adv, r.rcv_adv);
	be32_put(w->last_ack_sent, r.last_ack_sent);
}

void
kvr_prl_replicate_get(const kvr_prl_replicate_wire *w, kvr_prl_replicate *r)
{
	r->rcv_handle = be64_get(w->rcv_handle);
	r->seq = be32_get(w->seq);
	r->snd_handle = be64_get(w->snd_handle);
	r->pkt_word1 = be32_get(w->pkt_word1);
	r->pkt_word2 = be32_get(w->pkt_word2);
	r->payload_len = be32_get(w->payload_len);
	r->hdr_len = be32_get(w->hdr_len);
	// Receive space is signed and travels as its two's complement: -1 goes out as 0xffffffff and
	// comes back as -1.
	r->common_space = int32_t(be32_get(w->common_space));
	r->rcv_adv = be32_get(w->rcv_adv);
	r->last_ack_sent = be32_get(w->last_ack_sent);
}

void
kvr_prl_ack_put(kvr_prl_ack_wire *w, const kvr_prl_ack &a)
{
	*w = {};
	kkcm_hdr_set(&w->hdr, KVR_IPC_PRL, KVR_PRL_ACK, KVR_PRL_VERSION, KVR_PRL_ACK_LEN);
	be64_put(w->rcv_handle, a.rcv_handle);
	be32_put(w->seq, a.seq);
	be32_put(w->rcv_space, uint32_t(a.rcv_space));
	be32_put(w->common_space, uint32_t(a.common_space));
	be32_put(w->rcv_adv, a.rcv_adv);
	be32_put(w->last_ack_sent, a.last_ack_sent);
	be32_put(w->rcv_nxt, a.rcv_nxt);
	w->reason = a.reason;
	be32_put(w->flowseq, a.flowseq);
}

void
kvr_prl_ack_get(const kvr_prl_ack_wire *w, kvr_prl_ack *a)
{
	a->rcv_handle = be64_get(w->rcv_handle);
	a->seq = be32_get(w->seq);
	a->rcv_space = int32_t(be32_get(w->rcv_space));
	a->common_space = int32_t(be32_get(w->common_space));
	a->rcv_adv = be32_get(w->rcv_adv);
	a->last_ack_sent = be32_get(w->last_ack_sent);
	a->rcv_nxt = be32_get(w->rcv_nxt);
	a->reason = w->reason;
	a->flowseq = be32_get(w->flowseq);
}

uint64_t
kvr_prl_stat_get(int s)
{
	// Counter s owns words 92 + 2s and the one after: s = 3 reads words 98 and 99.
	int w = KVRSTAT_PRL_FIRST + 2 * s;
	return uint64_t(kvr_stats.w[w]) | uint64_t(kvr_stats.w[w + 1]) << 32;
}

void
kvr_prl_count(int s)
{
	int w = KVRSTAT_PRL_FIRST + 2 * s;
	// When the low word wraps from 0xffffffff to 0, the carry goes into the high word.
	if (++kvr_stats.w[w] == 0)
		kvr_stats.w[w + 1]++;
}

} // namespace kernel
