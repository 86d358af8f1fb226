// The send queue of a routing-engine Ethernet port: what the start
// routines of the port drivers take from it.

#include "dev/em/if_em_ifd.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

mbuf *
ifd_sndq_dequeue(em_ifd *ifdp)
{
	ifd_sndq *q = &ifdp->ifd_snd;
	mtx_lock(&q->ifq_mtx);
	mbuf *m = q->ifq_head;
	if (m == nullptr) {
		mtx_unlock(&q->ifq_mtx);
		return nullptr;
	}
	q->ifq_head = m->nextpkt;
	if (q->ifq_head == nullptr)
		q->ifq_tail = nullptr;
	m->nextpkt = nullptr;
	q->ifq_len -= uint32_t(m->M_dat.mh.hdr.len);
	q->ifq_packets--;
	if (int32_t(q->ifq_len) < 0)
		printf("ifq_len? %d", int(q->ifq_len));
	if (q->ifq_len < q->ifq_maxlen && q->ifq_packets < q->ifq_maxpackets)
		ifdp->ifd_flags &= uint16_t(~IFD_OACTIVE);
	mtx_unlock(&q->ifq_mtx);
	return m;
}

int
ifd_sndq_admit(em_ifd *ifdp, mbuf *m)
{
	ifd_sndq *q = &ifdp->ifd_snd;
	if (q->ifq_len >= q->ifq_maxlen || q->ifq_packets >= q->ifq_maxpackets) {
		if (ifdp->ifd_flags & IFD_OACTIVE) {
			q->ifq_drops++;
			m_freem(m);
			return ENOBUFS;
		}
		ifdp->ifd_flags |= IFD_OACTIVE;
	}
	ifd_sndq_enqueue(q, m);
	return 0;
}

} // namespace kernel
