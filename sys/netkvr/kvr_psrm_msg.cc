// The protocol-state layer's messages in both byte orders, its counters,
// and the copy of a control block and connection between the engines.

#include "netkvr/kvr_psrm.h"

#include "sys/systm.h"

#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp_var.h"
#include "netkvr/kvr_stats.h"
#include "sys/endian.h"

namespace kernel {

// Moves a connection between the engines by way of a host-order record. The sender collects it
// from its control blocks with kvr_psrm_fill and serialises it here; the receiver decodes it with
// kvr_psrm_replicate_get, then installs it with kvr_psrm_apply_pcb and, for TCP,
// kvr_psrm_apply_tcp. The put and get sides must agree on each field and on the order of their TCP
// word lists. The smaller builders clear the message before setting its header, so bytes they do
// not set travel as zero.
void
kvr_psrm_replicate_put(kvr_psrm_replicate_wire *w, const kvr_psrm_replicate &r)
{
	*w = {};
	kkcm_hdr_set(&w->hdr, KVR_IPC_PSRM, KVR_PSRM_REPLICATE, KVR_PSRM_VERSION,
	    KVR_PSRM_REPLICATE_LEN);
	be64_put(w->rcv_handle, r.rcv_handle);
	be64_put(w->snd_handle, r.snd_handle);
	be32_put(w->kind, r.kind);
	be32_put(w->inp_flags, r.inp_flags);
	be32_put(w->inp_flow, r.inp_flow);
	memcpy(w->faddr, r.faddr, 16);
	memcpy(w->laddr, r.laddr, 16);
	be32_put(w->ifl_idx, r.ifl_idx);
	be32_put(w->mcast_addr, r.mcast_addr);
	// The ports travel as the control block holds them: network order.
	memcpy(w->fport, &r.fport, 2);
	memcpy(w->lport, &r.lport, 2);
	be16_put(w->rtbl_idx, r.rtbl_idx);
	be16_put(w->pcb_values[0], r.mttl);
	be16_put(w->pcb_values[1], r.ip6_hops);
	be16_put(w->pcb_values[2], r.ip6_mhops);
	w->vflag = r.vflag;
	w->ttl = r.ttl;
	w->proto = r.proto;
	w->minttl = r.minttl;
	w->tos = r.tos;
	// The order must match both the wire struct and the pointer list in kvr_psrm_replicate_get.
	// Entry 7, rcv_nxt, for example, lands 28 bytes after t_flags.
	const uint32_t tcp[] = {r.t_flags, r.snd_una, r.snd_max, r.snd_nxt, r.snd_up, r.snd_wl1,
	    r.snd_wl2, r.rcv_nxt, r.rcv_adv, r.rcv_wnd, r.rcv_up, r.snd_wnd, r.iss, r.irs,
	    r.rt_selector, r.t_maxopd, r.send_mss, r.peer_mss, r.t_starttime, r.t_maxseg,
	    r.ts_recent, r.last_ack_sent, r.ts_delta, r.now};
	// Compares the total size only, 24 words or 96 bytes: two swapped entries still compile and
	// would land in each other's fields.
	static_assert(sizeof(tcp) == offsetof(kvr_psrm_replicate_wire, snd_scale) -
	    offsetof(kvr_psrm_replicate_wire, t_flags));
	// The 24 words lie back to back from t_flags on.
	uint8_t *words = reinterpret_cast<uint8_t *>(w) + offsetof(kvr_psrm_replicate_wire, t_flags);
	for (size_t i = 0; i < sizeof(tcp) / 4; i++)
		be32_put(words + 4 * i, tcp[i]);
	w->snd_scale = r.snd_scale;
	w->rcv_scale = r.rcv_scale;
	w->request_r_scale = r.request_r_scale;
	w->requested_s_scale = r.requested_s_scale;
	w->rt_selector_set = r.rt_selector_set;
}

void
kvr_psrm_replicate_get(const kvr_psrm_replicate_wire *w, kvr_psrm_replicate *r)
{
	*r = {};
	// The header is not read here, so the caller must already know that w is a whole replicate
	// message.
	r->rcv_handle = be64_get(w->rcv_handle);
	r->snd_handle = be64_get(w->snd_handle);
	r->kind = be32_get(w->kind);
	r->inp_flags = be32_get(w->inp_flags);
	r->inp_flow = be32_get(w->inp_flow);
	memcpy(r->faddr, w->faddr, 16);
	memcpy(r->laddr, w->laddr, 16);
	r->ifl_idx = be32_get(w->ifl_idx);
	r->mcast_addr = be32_get(w->mcast_addr);
	memcpy(&r->fport, w->fport, 2);
	memcpy(&r->lport, w->lport, 2);
	r->rtbl_idx = be16_get(w->rtbl_idx);
	r->mttl = be16_get(w->pcb_values[0]);
	r->ip6_hops = be16_get(w->pcb_values[1]);
	r->ip6_mhops = be16_get(w->pcb_values[2]);
	r->vflag = w->vflag;
	r->ttl = w->ttl;
	r->proto = w->proto;
	r->minttl = w->minttl;
	r->tos = w->tos;
	// Pointers in the order of the put side's list, so word i of the message is stored in the
	// field it was taken from.
	uint32_t *tcp[] = {&r->t_flags, &r->snd_una, &r->snd_max, &r->snd_nxt, &r->snd_up,
	    &r->snd_wl1, &r->snd_wl2, &r->rcv_nxt, &r->rcv_adv, &r->rcv_wnd, &r->rcv_up,
	    &r->snd_wnd, &r->iss, &r->irs, &r->rt_selector, &r->t_maxopd, &r->send_mss,
	    &r->peer_mss, &r->t_starttime, &r->t_maxseg, &r->ts_recent, &r->last_ack_sent,
	    &r->ts_delta, &r->now};
	const uint8_t *words = reinterpret_cast<const uint8_t *>(w) +
	    offsetof(kvr_psrm_replicate_wire, t_flags);
	// Divides by the size of a pointer, not by 4: the array holds addresses, and with 8-byte
	// pointers a division by 4 would run to twice its length.
	for (size_t i = 0; i < sizeof(tcp) / sizeof(tcp[0]); i++)
		*tcp[i] = be32_get(words + 4 * i);
	r->snd_scale = w->snd_scale;
	r->rcv_scale = w->rcv_scale;
	r->request_r_scale = w->request_r_scale;
	r->requested_s_scale = w->requested_s_scale;
	r->rt_selector_set = w->rt_selector_set;
}

void
kvr_psrm_ack_put(kvr_psrm_ack_wire *w, kvr_handle h, uint8_t reason)
{
	*w = {};
	kkcm_hdr_set(&w->hdr, KVR_IPC_PSRM, KVR_PSRM_ACK, KVR_PSRM_VERSION, KVR_PSRM_ACK_LEN);
	be64_put(w->rcv_handle, h);
	w->reason = reason;
}

void
kvr_psrm_flow_put(kvr_psrm_flow_wire *w, kvr_handle h, int32_t space, uint32_t flowseq)
{
	*w = {};
	kkcm_hdr_set(&w->hdr, KVR_IPC_PSRM, KVR_PSRM_FLOWCONTROL, KVR_PSRM_VERSION,
	    KVR_PSRM_FLOWCONTROL_LEN);
	be64_put(w->rcv_handle, h);
	// A negative space travels as its two's complement, -1 as 0xffffffff, so the reader has to
	// convert it back to a signed value.
	be32_put(w->space, uint32_t(space));
	be32_put(w->flowseq, flowseq);
}

void
kvr_psrm_ts_put(kvr_psrm_ts_wire *w, uint32_t ticks_now)
{
	*w = {};
	kkcm_hdr_set(&w->hdr, KVR_IPC_PSRM, KVR_PSRM_TS, KVR_PSRM_VERSION, KVR_PSRM_TS_LEN);
	be32_put(w->ticks, ticks_now);
}

void
kvr_psrm_close_put(kvr_psrm_close_wire *w, kvr_handle h, uint32_t error)
{
	*w = {};
	kkcm_hdr_set(&w->hdr, KVR_IPC_PSRM, KVR_PSRM_ASYNC_CLOSE, KVR_PSRM_VERSION,
	    KVR_PSRM_CLOSE_LEN);
	be64_put(w->rcv_handle, h);
	be32_put(w->error, error);
}

// A null tp marks a datagram socket: the kind says UDP and the TCP fields keep whatever r held, so
// r should come in cleared. The handles, rt_selector, rt_selector_set and now are not set here in
// either case and are left to the caller.
void
kvr_psrm_fill(kvr_psrm_replicate *r, const inpcb *inp, const tcpcb *tp)
{
	// One protocol bit joined with one address family bit. INP_IPV6 decides the family, even if
	// other version flags are set beside it.
	r->kind = (tp != nullptr ? KVR_PSRM_KIND_TCP : KVR_PSRM_KIND_UDP) |
	    ((inp->inp_vflag & INP_IPV6) ? KVR_PSRM_KIND_V6 : KVR_PSRM_KIND_V4);
	r->inp_flags = inp->inp_flags;
	r->inp_flow = inp->inp_flow;
	// All 16 bytes are copied whatever the family, so an IPv4 address keeps its position inside
	// the field.
	memcpy(r->faddr, &inp->inp_faddr, 16);
	memcpy(r->laddr, &inp->inp_laddr, 16);
	r->ifl_idx = inp->inp_ifl_idx;
	r->mcast_addr = inp->inp_mcast_addr;
	r->fport = inp->inp_fport;
	r->lport = inp->inp_lport;
	r->rtbl_idx = inp->inp_rtbl_idx;
	r->mttl = inp->inp_ip_mttl;
	// The hop limit is signed in the control block: -1 becomes 0xffff here and turns into -1 again
	// in kvr_psrm_apply_pcb.
	r->ip6_hops = uint16_t(inp->in6p_hops);
	r->ip6_mhops = inp->in6p_mhops;
	r->vflag = inp->inp_vflag;
	r->ttl = inp->inp_ip_ttl;
	r->proto = inp->inp_ip_p;
	r->minttl = inp->inp_ip_minttl;
	r->tos = inp->inp_ip_tos;
	if (tp == nullptr)
		return;
	r->t_flags = tp->t_flags;
	r->snd_una = tp->snd_una;
	r->snd_max = tp->snd_max;
	r->snd_nxt = tp->snd_nxt;
	r->snd_up = tp->snd_up;
	r->snd_wl1 = tp->snd_wl1;
	r->snd_wl2 = tp->snd_wl2;
	r->rcv_nxt = tp->rcv_nxt;
	r->rcv_adv = tp->rcv_adv;
	r->rcv_wnd = tp->rcv_wnd;
	r->rcv_up = tp->rcv_up;
	r->snd_wnd = tp->snd_wnd;
	r->iss = tp->iss;
	r->irs = tp->irs;
	r->t_maxopd = tp->t_maxopd;
	r->send_mss = tp->send_mss;
	r->peer_mss = tp->peer_mss;
	r->t_starttime = tp->t_starttime;
	r->t_maxseg = tp->t_maxseg;
	r->ts_recent = tp->ts_recent;
	r->last_ack_sent = tp->last_ack_sent;
	r->ts_delta = tp->ts_delta;
	r->snd_scale = tp->snd_scale;
	r->rcv_scale = tp->rcv_scale;
	r->request_r_scale = tp->request_r_scale;
	r->requested_s_scale = tp->requested_s_scale;
}

void
kvr_psrm_apply_pcb(inpcb *inp, const kvr_psrm_replicate &r)
{
	inp->inp_flags = r.inp_flags;
	inp->inp_flow = r.inp_flow;
	memcpy(&inp->inp_faddr, r.faddr, 16);
	memcpy(&inp->inp_laddr, r.laddr, 16);
	inp->inp_ifl_idx = r.ifl_idx;
	inp->inp_mcast_addr = r.mcast_addr;
	inp->inp_fport = r.fport;
	inp->inp_lport = r.lport;
	inp->inp_rtbl_idx = r.rtbl_idx;
	// The message has 16 bits for this value and the control block 8, so only 0 to 255 come
	// through unchanged.
	inp->inp_ip_mttl = uint8_t(r.mttl);
	inp->in6p_hops = int16_t(r.ip6_hops);
	inp->in6p_mhops = uint8_t(r.ip6_mhops);
	inp->inp_vflag = r.vflag;
	inp->inp_ip_ttl = r.ttl;
	inp->inp_ip_p = r.proto;
	inp->inp_ip_minttl = r.minttl;
	inp->inp_ip_tos = r.tos;
}

// The sequence check comes before the first store, so a refused record leaves tp as it was. snd_cc
// is the number of bytes in the twin's send buffer, now is this engine's tick count.
uint8_t
kvr_psrm_apply_tcp(tcpcb *tp, const kvr_psrm_replicate &r, uint32_t snd_cc, uint32_t now,
    int rate)
{
	// The sequence number just past the twin's buffered bytes. With snd_una 1000 and snd_cc 500 it
	// is 1500: a primary snd_max of 1400 passes, one of 1600 gives -100 and is refused. Taking the
	// difference as signed keeps the comparison right when sequence numbers wrap past 2^32.
	uint32_t next = r.snd_una + snd_cc;
	// The twin's send buffer holds what the primary's did at the handshake:
	// it must reach at least as far as the primary has sent.
	if (int32_t(next - r.snd_max) < 0 || int32_t(next - r.snd_nxt) < 0)
		return KVR_PSRM_ACK_BAD_SEQ;
	tp->t_flags = r.t_flags;
	tp->snd_una = r.snd_una;
	// Both go to the end of the twin's buffer, not to the primary's values: everything buffered
	// counts as sent, and kvr_psrm_advance adds later lengths from this point.
	tp->snd_max = tp->snd_nxt = next;
	tp->snd_up = r.snd_up;
	tp->snd_wl1 = r.snd_wl1;
	tp->snd_wl2 = r.snd_wl2;
	tp->rcv_nxt = r.rcv_nxt;
	tp->rcv_adv = r.rcv_adv;
	tp->rcv_wnd = r.rcv_wnd;
	tp->rcv_up = r.rcv_up;
	tp->snd_wnd = r.snd_wnd;
	tp->iss = r.iss;
	tp->irs = r.irs;
	tp->t_maxopd = r.t_maxopd;
	tp->send_mss = r.send_mss;
	tp->peer_mss = r.peer_mss;
	tp->t_starttime = r.t_starttime;
	tp->t_maxseg = r.t_maxseg;
	tp->ts_recent = r.ts_recent;
	tp->last_ack_sent = r.last_ack_sent;
	tp->snd_scale = r.snd_scale;
	tp->rcv_scale = r.rcv_scale;
	tp->request_r_scale = r.request_r_scale;
	tp->requested_s_scale = r.requested_s_scale;
	// The offset between the two engines' clocks is kept by itself in ts_init_delta, then joined
	// with the offset the primary already applied to its timestamps. It must be set first, as the
	// next line reads it.
	tp->ts_init_delta = kvr_psrm_delta(r.now, now, rate);
	tp->ts_delta = tp->ts_init_delta + r.ts_delta;
	// The record carries no connection state, so whatever is installed here becomes established.
	tp->t_state = TCPS_ESTABLISHED;
	return KVR_PSRM_ACK_OK;
}

// Accounts for length more bytes as sent. snd_max only moves forward: with snd_nxt and snd_max at
// 1500, a length of 200 takes both to 1700, but from a snd_nxt of 1000 only snd_nxt moves, to
// 1200. urgent is an increment to snd_up, not a sequence number.
void
kvr_psrm_advance(tcpcb *tp, uint32_t length, uint32_t urgent)
{
	tp->snd_nxt += length;
	if (int32_t(tp->snd_nxt - tp->snd_max) > 0)
		tp->snd_max = tp->snd_nxt;
	tp->snd_up += urgent;
}

// Each counter takes two 32-bit words, the low one first: counter 3 is at KVRSTAT_PSRM_FIRST + 6
// and + 7.
uint64_t
kvr_psrm_stat_get(int s)
{
	int w = KVRSTAT_PSRM_FIRST + 2 * s;
	return uint64_t(kvr_stats.w[w]) | uint64_t(kvr_stats.w[w + 1]) << 32;
}

void
kvr_psrm_count(int s)
{
	int w = KVRSTAT_PSRM_FIRST + 2 * s;
	// The low word reads zero after the increment only when it wrapped from 0xffffffff, which is
	// when the high word takes the carry.
	if (++kvr_stats.w[w] == 0)
		kvr_stats.w[w + 1]++;
}

} // namespace kernel
