#pragma once
// Empties an input queue whose consumer a test or fuzz target runs itself:
// each packet, unlinked, goes to the caller's function (which frees it),
// and the queue is left empty and counted empty.

#include "net/netisr.h"
#include "sys/mbuf.h"

namespace nettest {

template <typename Take>
inline void
drain_queue(kernel::ifqueue &q, Take take)
{
	while (q.ifq_head != nullptr) {
		kernel::mbuf *m = q.ifq_head;
		q.ifq_head = m->nextpkt;
		m->nextpkt = nullptr;
		take(m);
	}
	q.ifq_tail = nullptr;
	q.ifq_count = q.ifq_len = 0;
}

} // namespace nettest
