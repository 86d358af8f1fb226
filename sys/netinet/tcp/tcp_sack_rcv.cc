// The receiver's SACK report: up to six blocks of out-of-order data, the
// most recent first, the rest in the order they arrived.

#include "netinet/tcp/tcp_var.h"

#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

void
tcp_update_sack_list(tcpcb *tp, tcp_seq start, tcp_seq end)
{
	sackblk head = {start, end};
	sackblk kept[TCP_MAXSACK];
	int n = 0;
	for (int i = 0; i < tp->rcv_numsacks && i < TCP_MAXSACK; i++) {
		sackblk b = tp->sackblks[i];
		if (b.start == b.end || SEQ_LEQ(b.start, tp->rcv_nxt))
			continue;
		if (SEQ_LEQ(head.start, b.end) && SEQ_GEQ(head.end, b.start)) {
			head.start = SEQ_MIN(head.start, b.start);
			head.end = SEQ_MAX(head.end, b.end);
			continue;
		}
		kept[n++] = b;
	}
	int out = 0;
	if (SEQ_GT(head.start, tp->rcv_nxt)) {
		tp->sackblks[out++] = head;
		if (n == TCP_MAXSACK)
			n--;
	}
	for (int i = 0; i < n; i++)
		tp->sackblks[out++] = kept[i];
	for (int i = out; i < TCP_MAXSACK; i++)
		tp->sackblks[i] = sackblk{0, 0};
	tp->rcv_numsacks = out;
}

void
tcp_clean_sackreport(tcpcb *tp)
{
	tp->rcv_numsacks = 0;
	for (auto &b : tp->sackblks)
		b = sackblk{0, 0};
}

} // namespace kernel
