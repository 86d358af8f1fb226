// The three MPLS input queues and netisr 9, which drains them: labelled
// input first, then packets to fragment, then expired TTLs, each up to the
// per-pass budget.

#include "nettag/tag_input.h"
#include "nettag/tag_var.h"

#include "net/netisr.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

ifqueue tagintrQ, tagfragQ, tagttlQ;

namespace {

void
switched(mbuf *m)
{
	tag_queued_output(m, TAG_OUT_RECEIVED);
}

void
fragment(mbuf *m)
{
	tag_queued_output(m, TAG_OUT_RECEIVED | TAG_OUT_TTL_DONE);
}

// One pass over a queue: at most the budget and one more packet, then
// what is left waits for the next pass.
void
drain(ifqueue *q, void (*fn)(mbuf *m))
{
	for (int n = 0; n <= tag_max_intr_pkts; n++) {
		mbuf *m = ifq_dequeue(q);
		if (m == nullptr)
			return;
		fn(m);
	}
	if (q->ifq_head != nullptr)
		schednetisr(NETISR_TAG);
}

} // namespace

void
tag_queues_init()
{
	ifq_init(&tagintrQ, "tag_intrq", tagqmaxlen * 1000, tagqmaxlen, 0);
	ifq_init(&tagfragQ, "tag_fraqQ", tagqmaxlen * 1000, tagqmaxlen, 0);
	ifq_init(&tagttlQ, "tag_ttlQ", tagqmaxlen * 1000, tagqmaxlen, 0);
	netisr_register(NETISR_TAG, tagintr, &tagintrQ, NETISR_DRAINS);
}

void
tagintr(mbuf *)
{
	drain(&tagintrQ, switched);
	drain(&tagfragQ, fragment);
	drain(&tagttlQ, tag_icmp_error);
}

int
tag_NQ(ifqueue *q, mbuf *m)
{
	if (!ifq_enqueue(q, m)) {
		m_freem(m);	// counted in the queue's drops alone
		return ENOBUFS;
	}
	schednetisr(NETISR_TAG);
	return 0;
}

} // namespace kernel
