// The sender's SACK scoreboard: holes of data neither acknowledged nor
// SACKed, kept ascending, updated from each acknowledgement in one pass
// from the top, and the hint of the next hole to retransmit. Every
// routine runs under the connection's PCB lock.

#include "netinet/tcp/tcp_var.h"

#include "netinet/tcp/tcp_timer.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vm/uma.h"

namespace kernel {

int tcp_sack_maxholes = 128;
int tcp_sack_globalmaxholes = 65536;
// Copied into every new control block (net.inet.tcp.sack.enable).
int tcp_do_sack = 1;
// Shared by every connection, updated without a lock of its own.
int tcp_sack_globalholes;

SYSCTL_DECL(_net_inet_tcp);
SYSCTL_NODE(_net_inet_tcp, OID_AUTO, sack, CTLFLAG_RW, nullptr, "TCP SACK");
SYSCTL_DECL(_net_inet_tcp_sack);
SYSCTL_INT(_net_inet_tcp_sack, OID_AUTO, enable, CTLFLAG_RW, &tcp_do_sack, 0,
    "Enable/Disable TCP SACK support");
SYSCTL_INT(_net_inet_tcp_sack, OID_AUTO, maxholes, CTLFLAG_RW, &tcp_sack_maxholes, 0,
    "Maximum number of TCP SACK holes allowed per connection");
SYSCTL_INT(_net_inet_tcp_sack, OID_AUTO, globalmaxholes, CTLFLAG_RW, &tcp_sack_globalmaxholes, 0,
    "Global maximum number of TCP SACK holes");
SYSCTL_INT(_net_inet_tcp_sack, OID_AUTO, globalholes, CTLFLAG_RD, &tcp_sack_globalholes, 0,
    "Global number of TCP SACK holes currently allocated");

namespace {

constexpr int MAX_SACK_BLKS = 5;	// the cumulative block and four of the option

sackhole *
tcp_sackhole_alloc(tcpcb *tp, tcp_seq start, tcp_seq end)
{
	if (tp->snd_numholes >= tcp_sack_maxholes ||
	    tcp_sack_globalholes >= tcp_sack_globalmaxholes) {
		tcpstat.tcps_sack_sboverflow++;
		return nullptr;
	}
	auto *h = static_cast<sackhole *>(uma_zalloc(sack_hole_zone, M_NOWAIT));
	if (h == nullptr)
		return nullptr;
	h->start = start;
	h->end = end;
	h->rxmit = start;
	h->next = nullptr;
	h->prev = nullptr;
	tp->snd_numholes++;
	tcp_sack_globalholes++;
	return h;
}

void
tcp_sackhole_free(tcpcb *tp, sackhole *h)
{
	uma_zfree(sack_hole_zone, h);
	tp->snd_numholes--;
	tcp_sack_globalholes--;
}

// Links a new hole behind after, or at the tail when after is null.
sackhole *
tcp_sackhole_insert(tcpcb *tp, tcp_seq start, tcp_seq end, sackhole *after)
{
	sackhole *h = tcp_sackhole_alloc(tp, start, end);
	if (h == nullptr)
		return nullptr;
	sackhole **link = after != nullptr ? &after->next : tp->snd_holes_last;
	h->next = *link;
	h->prev = link;
	if (h->next != nullptr)
		h->next->prev = &h->next;
	else
		tp->snd_holes_last = &h->next;
	*link = h;
	if (tp->sack_nexthole == nullptr)
		tp->sack_nexthole = h;
	return h;
}

void
tcp_sackhole_remove(tcpcb *tp, sackhole *h)
{
	if (tp->sack_nexthole == h)
		tp->sack_nexthole = h->next;
	*h->prev = h->next;
	if (h->next != nullptr)
		h->next->prev = h->prev;
	else
		tp->snd_holes_last = h->prev;
	tcp_sackhole_free(tp, h);
}

// The hole before h in the list, or null for the first.
sackhole *
hole_before(tcpcb *tp, sackhole *h)
{
	if (h->prev == &tp->snd_holes_first)
		return nullptr;
	// prev is the address of the previous hole's next field.
	return reinterpret_cast<sackhole *>(reinterpret_cast<char *>(h->prev) -
	    offsetof(sackhole, next));
}

sackhole *
last_hole(tcpcb *tp)
{
	if (tp->snd_holes_first == nullptr)
		return nullptr;
	return reinterpret_cast<sackhole *>(reinterpret_cast<char *>(tp->snd_holes_last) -
	    offsetof(sackhole, next));
}

// The reference walk the hint is checked against.
sackhole *
tcp_sack_output_debug(tcpcb *tp, int *bytes)
{
	*bytes = 0;
	for (sackhole *p = tp->snd_holes_first; p != nullptr; p = p->next) {
		if (SEQ_GEQ(p->rxmit, p->end)) {
			*bytes += int(p->rxmit - p->start);
			continue;
		}
		if (SEQ_LT(p->rxmit, tp->snd_una))
			continue;
		*bytes += int(p->rxmit - p->start);
		return p;
	}
	return nullptr;
}

} // namespace

// An empty list has its last link at its head.
static inline void
holes_init_if_needed(tcpcb *tp)
{
	if (tp->snd_holes_first == nullptr)
		tp->snd_holes_last = &tp->snd_holes_first;
}

void
tcp_sack_doack(tcpcb *tp, tcpopt *to, tcp_seq ack)
{
	holes_init_if_needed(tp);
	sackblk blocks[MAX_SACK_BLKS];
	int n = 0;
	if (SEQ_LT(tp->snd_una, ack) && tp->snd_holes_first != nullptr) {
		blocks[n].start = tp->snd_una;
		blocks[n].end = ack;
		n++;
	}
	for (int i = 0; i < to->to_nsacks && n < MAX_SACK_BLKS; i++) {
		sackblk b;
		memcpy(&b.start, to->to_sacks + i * TCPOLEN_SACK, 4);
		memcpy(&b.end, to->to_sacks + i * TCPOLEN_SACK + 4, 4);
		b.start = be32(b.start);
		b.end = be32(b.end);
		// Measured from snd_una, so that a block starting past snd_max
		// cannot wrap round to end inside the window.
		const uint32_t from = b.start - tp->snd_una, to_end = b.end - tp->snd_una;
		if (from > 0 && from < to_end && to_end <= tp->snd_max - tp->snd_una &&
		    SEQ_GT(b.start, ack))
			blocks[n++] = b;
	}
	if (n == 0)
		return;
	// Ascending by end: at most five, an insertion sort.
	for (int i = 1; i < n; i++)
		for (int j = i; j > 0 && SEQ_LT(blocks[j].end, blocks[j - 1].end); j--) {
			sackblk t = blocks[j];
			blocks[j] = blocks[j - 1];
			blocks[j - 1] = t;
		}
	if (tp->snd_holes_first == nullptr)
		tp->snd_fack = SEQ_MAX(tp->snd_una, ack);

	int b = n - 1;
	if (SEQ_GT(blocks[b].start, tp->snd_fack)) {
		if (tcp_sackhole_insert(tp, tp->snd_fack, blocks[b].start, nullptr) == nullptr)
			return;
		tp->snd_fack = blocks[b].end;
		b--;
	} else if (SEQ_GT(blocks[b].end, tp->snd_fack)) {
		tp->snd_fack = blocks[b].end;
	}

	sackhole *cur = last_hole(tp);
	while (b >= 0 && cur != nullptr) {
		const sackblk &blk = blocks[b];
		if (SEQ_GEQ(blk.start, cur->end)) {
			b--;
			continue;
		}
		if (SEQ_LEQ(blk.end, cur->start)) {
			cur = hole_before(tp, cur);
			continue;
		}
		tp->sack_bytes_rexmit -= int(cur->rxmit - cur->start);
		if (SEQ_LEQ(blk.start, cur->start)) {
			if (SEQ_GEQ(blk.end, cur->end)) {
				// Covered whole: the same block may cover lower holes too.
				sackhole *prev = hole_before(tp, cur);
				tcp_sackhole_remove(tp, cur);
				cur = prev;
				continue;
			}
			cur->start = blk.end;
			cur->rxmit = SEQ_MAX(cur->rxmit, cur->start);
		} else if (SEQ_GEQ(blk.end, cur->end)) {
			cur->end = blk.start;
			cur->rxmit = SEQ_MIN(cur->rxmit, cur->end);
		} else {
			sackhole *upper = tcp_sackhole_insert(tp, blk.end, cur->end, cur);
			if (upper != nullptr) {
				if (SEQ_GT(cur->rxmit, upper->rxmit)) {
					upper->rxmit = cur->rxmit;
					tp->sack_bytes_rexmit += int(upper->rxmit - upper->start);
				}
				cur->end = blk.start;
				cur->rxmit = SEQ_MIN(cur->rxmit, cur->end);
			}
		}
		tp->sack_bytes_rexmit += int(cur->rxmit - cur->start);
		if (SEQ_LEQ(blk.start, cur->start))
			cur = hole_before(tp, cur);
		else
			b--;
	}
}

void
tcp_free_sackholes(tcpcb *tp)
{
	while (tp->snd_holes_first != nullptr)
		tcp_sackhole_remove(tp, tp->snd_holes_first);
	tp->snd_holes_last = &tp->snd_holes_first;
	tp->sack_bytes_rexmit = 0;
	tp->sack_nexthole = nullptr;
}

void
tcp_sack_partialack(tcpcb *tp, tcphdr *th)
{
	callout_stop(tp->rexmt_timer);
	tp->t_rtttime = 0;
	int segs = tp->t_maxseg != 0 && (th->th_ack - tp->snd_una) / tp->t_maxseg > 2 ? 2 : 1;
	uint32_t cwnd = uint32_t(tp->sack_bytes_rexmit) + (tp->snd_nxt - tp->sack_newdata) +
	    uint32_t(segs) * tp->t_maxseg;
	tp->snd_cwnd = cwnd < tp->snd_ssthresh ? cwnd : tp->snd_ssthresh;
	tp->t_flags |= TF_ACKNOW;
	(void)tcp_output(tp);
}

sackhole *
tcp_sack_output(tcpcb *tp, int *bytes)
{
	*bytes = tp->sack_bytes_rexmit;
	sackhole *hint = tp->sack_nexthole;
	if (hint != nullptr && SEQ_GEQ(hint->rxmit, hint->end)) {
		sackhole *p = hint->next;
		while (p != nullptr && SEQ_GEQ(p->rxmit, p->end))
			p = p->next;
		if (p != nullptr)
			hint = tp->sack_nexthole = p;
	}
	int dbytes;
	sackhole *ref = tcp_sack_output_debug(tp, &dbytes);
	if (ref != hint)
		printf("%s: Computed sack hole not the same as cached value\n", "tcp_sack_output");
	if (dbytes != *bytes) {
		printf("%s: Computed sack_bytes_retransmitted (%d) not the same as cached value (%d)\n",
		    "tcp_sack_output", dbytes, *bytes);
		*bytes = dbytes;
	}
	return ref;
}

void
tcp_sack_adjust(tcpcb *tp)
{
	sackhole *p = tp->snd_holes_first;
	if (p == nullptr || SEQ_GEQ(tp->snd_nxt, tp->snd_fack))
		return;
	for (; p != nullptr; p = p->next) {
		if (SEQ_LT(tp->snd_nxt, p->start)) {
			tp->snd_nxt = p->start;
			return;
		}
		if (SEQ_LT(tp->snd_nxt, p->end))
			return;
	}
	tp->snd_nxt = tp->snd_fack;
}

} // namespace kernel
