// The mbuf walkers of NFS messages: building at the end of a chain and
// dissecting contiguous items out of a received one.

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

void *
nfsm_build_xx(int s, mbuf **mb, caddr_t *bpos)
{
	if (s > m_trailingspace(*mb)) {
		if (s > MLEN)
			panic("build > MLEN");
		mbuf *mb2 = m_get(M_TRYWAIT, MT_DATA);
		mb2->len = 0;
		(*mb)->next = mb2;
		*mb = mb2;
		*bpos = mtod<caddr_t>(mb2);
	}
	void *ret = *bpos;
	(*mb)->len += s;
	*bpos += s;
	return ret;
}

mbuf *
nfsm_reqhead(int hsiz)
{
	mbuf *mb = m_get(M_TRYWAIT, MT_DATA);
	if (hsiz > MHLEN)
		m_clget(mb, M_TRYWAIT);
	mb->len = 0;
	return mb;
}

// Reserves room for n more bytes: the current mbuf's tail, or a new mbuf
// (with a cluster when more than an mbuf's data is still to come).
static int
nfsm_room(mbuf **mb, caddr_t *bpos, int still)
{
	int left = m_trailingspace(*mb);
	if (left > 0)
		return left;
	mbuf *m = m_get(M_TRYWAIT, MT_DATA);
	if (still > MLEN)
		m_clget(m, M_TRYWAIT);
	m->len = 0;
	(*mb)->next = m;
	*mb = m;
	*bpos = mtod<caddr_t>(m);
	return m_trailingspace(m);
}

void
nfsm_append(mbuf **mb, caddr_t *bpos, const char *from, int n)
{
	while (n > 0) {
		int xfer = nfsm_room(mb, bpos, n);
		if (xfer > n)
			xfer = n;
		if (from != nullptr) {
			bcopy(from, *bpos, xfer);
			from += xfer;
		} else {
			bzero(*bpos, xfer);
		}
		(*mb)->len += xfer;
		*bpos += xfer;
		n -= xfer;
	}
}

int
nfsm_strtmbuf(mbuf **mb, caddr_t *bpos, const char *cp, int siz)
{
	// The length word stays whole inside one mbuf.
	if (m_trailingspace(*mb) < NFSX_UNSIGNED) {
		mbuf *m = m_get(M_TRYWAIT, MT_DATA);
		if (siz + NFSX_UNSIGNED > MLEN)
			m_clget(m, M_TRYWAIT);
		m->len = 0;
		(*mb)->next = m;
		*mb = m;
		*bpos = mtod<caddr_t>(m);
	}
	txdr_unsigned(nfsm_build_xx(NFSX_UNSIGNED, mb, bpos), uint32_t(siz));
	nfsm_append(mb, bpos, cp, siz);
	nfsm_append(mb, bpos, nullptr, nfsm_rndup(siz) - siz);
	return 0;
}

int
nfsm_strtom_xx(const char *a, int s, int m, mbuf **mb, caddr_t *bpos)
{
	if (s < 0 || s > m)
		return ENAMETOOLONG;
	int t2 = nfsm_rndup(s) + NFSX_UNSIGNED;
	if (t2 > m_trailingspace(*mb))
		return nfsm_strtmbuf(mb, bpos, a, s);
	caddr_t p = static_cast<caddr_t>(nfsm_build_xx(t2, mb, bpos));
	txdr_unsigned(p, uint32_t(s));
	bcopy(a, p + NFSX_UNSIGNED, s);
	bzero(p + NFSX_UNSIGNED + s, t2 - NFSX_UNSIGNED - s);
	return 0;
}

int
nfsm_uiotombuf(uio *uiop, mbuf **mq, int siz, caddr_t *bpos)
{
	KASSERT(uiop->uio_rw == UIO_WRITE, ("nfsm_uiotombuf: a reading uio"));
	if (siz < 0 || siz > uiop->uio_resid)
		return EFBIG;
	int rem = nfsm_rndup(siz) - siz;
	while (siz > 0) {
		int xfer = nfsm_room(mq, bpos, siz);
		if (xfer > siz)
			xfer = siz;
		if (int error = uiomove(*bpos, xfer, uiop); error != 0)
			return error;
		(*mq)->len += xfer;
		*bpos += xfer;
		siz -= xfer;
	}
	nfsm_append(mq, bpos, nullptr, rem);
	return 0;
}

int
nfsm_fhbytes_tom(const uint8_t *fh, int fhlen, bool v3, mbuf **mb, caddr_t *bpos)
{
	if (!v3) {
		if (fhlen != NFSX_V2FH)
			return EBADRPC;
		bcopy(fh, nfsm_build_xx(NFSX_V2FH, mb, bpos), NFSX_V2FH);
		return 0;
	}
	if (fhlen <= 0 || fhlen > NFSX_FHMAX)
		return EBADRPC;
	return nfsm_strtom_xx(reinterpret_cast<const char *>(fh), fhlen, NFSX_FHMAX, mb, bpos);
}

void *
nfsm_disct(mbuf **mdp, caddr_t *dposp, int siz, int left, int how)
{
	mbuf *mp = *mdp;
	while (left == 0) {
		mp = mp->next;
		*mdp = mp;
		if (mp == nullptr)
			return nullptr;
		left = mp->len;
		*dposp = mtod<caddr_t>(mp);
	}
	if (left >= siz) {
		void *ret = *dposp;
		*dposp += siz;
		return ret;
	}
	if (mp->next == nullptr)
		return nullptr;
	if (siz > MHLEN)
		panic("nfs S too big");
	// Gather the item into a fresh mbuf after the current one: the tail of
	// the current mbuf moves in, the rest is pulled from those behind.
	mbuf *mp2 = m_get(how, MT_DATA);
	if (mp2 == nullptr)
		return nullptr;
	mp2->next = mp->next;
	mp->next = mp2;
	mp->len -= left;
	caddr_t ptr = mtod<caddr_t>(mp2);
	bcopy(*dposp, ptr, left);
	mp2->len = left;
	int siz2 = siz - left;
	mbuf *src = mp2->next;
	while (siz2 > 0) {
		if (src == nullptr)
			return nullptr;
		int xfer = src->len < siz2 ? src->len : siz2;
		bcopy(mtod<caddr_t>(src), ptr + mp2->len, xfer);
		src->data += xfer;
		src->len -= xfer;
		mp2->len += xfer;
		siz2 -= xfer;
		if (siz2 > 0)
			src = src->next;
	}
	// The cursor moves on to what follows the item.
	*mdp = src;
	*dposp = mtod<caddr_t>(src);
	return ptr;
}

void *
nfsm_dissect_xx(int s, mbuf **md, caddr_t *dpos)
{
	return nfsm_disct(md, dpos, s, nfsm_left(*md, *dpos), M_TRYWAIT);
}

void *
nfsm_dissect_xx_nonblock(int s, mbuf **md, caddr_t *dpos)
{
	return nfsm_disct(md, dpos, s, nfsm_left(*md, *dpos), M_DONTWAIT);
}

int
nfs_adv(mbuf **mdp, caddr_t *dposp, int offs, int left)
{
	if (offs < 0)
		return EBADRPC;
	if (left >= offs) {
		*dposp += offs;
		return 0;
	}
	mbuf *m = *mdp;
	int s = left;
	while (s < offs) {
		offs -= s;
		m = m->next;
		if (m == nullptr)
			return EBADRPC;
		s = m->len;
	}
	*mdp = m;
	*dposp = mtod<caddr_t>(m) + offs;
	return 0;
}

int
nfsm_adv_xx(int s, mbuf **md, caddr_t *dpos)
{
	if (s < 0)
		return EBADRPC;
	int left = nfsm_left(*md, *dpos);
	if (left >= s) {
		*dpos += s;
		return 0;
	}
	return nfs_adv(md, dpos, s, left);
}

int
nfsm_strsiz_xx(int *s, int m, mbuf **md, caddr_t *dpos)
{
	auto *tl = nfsm_dissect_xx(NFSX_UNSIGNED, md, dpos);
	if (tl == nullptr)
		return EBADRPC;
	uint32_t len = fxdr_unsigned(tl);
	if ((len & 0x80000000u) || len > uint32_t(m))
		return EBADRPC;
	*s = int(len);
	return 0;
}

int
nfsm_mbuftouio(mbuf **mrep, uio *uiop, int siz, caddr_t *dpos)
{
	KASSERT(uiop->uio_rw == UIO_READ, ("nfsm_mbuftouio: a writing uio"));
	if (siz < 0)
		return EBADRPC;
	int rem = nfsm_rndup(siz) - siz;
	mbuf *mp = *mrep;
	caddr_t mbufcp = *dpos;
	int len = nfsm_left(mp, mbufcp);
	while (siz > 0) {
		if (uiop->uio_iovcnt <= 0 || uiop->uio_iov == nullptr || uiop->uio_resid <= 0)
			return EFBIG;
		while (len == 0) {
			mp = mp->next;
			if (mp == nullptr)
				return EBADRPC;
			mbufcp = mtod<caddr_t>(mp);
			len = mp->len;
		}
		int xfer = len < siz ? len : siz;
		if (xfer > uiop->uio_resid)
			xfer = uiop->uio_resid;
		if (int error = uiomove(mbufcp, xfer, uiop); error != 0)
			return error;
		mbufcp += xfer;
		len -= xfer;
		siz -= xfer;
	}
	*mrep = mp;
	*dpos = mbufcp;
	if (rem > 0)
		return nfsm_adv_xx(rem, mrep, dpos);
	return 0;
}

int
nfsm_getfh_xx(uint8_t **f, int *s, bool v3, mbuf **md, caddr_t *dpos)
{
	int len = NFSX_V2FH;
	if (v3) {
		auto *tl = nfsm_dissect_xx(NFSX_UNSIGNED, md, dpos);
		if (tl == nullptr)
			return EBADRPC;
		uint32_t w = fxdr_unsigned(tl);
		if (w == 0 || w > uint32_t(NFSX_V3FHMAX))
			return EBADRPC;
		len = int(w);
	}
	auto *p = static_cast<uint8_t *>(nfsm_dissect_xx(nfsm_rndup(len), md, dpos));
	if (p == nullptr)
		return EBADRPC;
	*f = p;
	*s = len;
	return 0;
}

// From the first mbuf whose data or length breaks 32-bit alignment on,
// the chain is copied into fresh storage so words can be read in place.
int
nfsm_realign(mbuf **pm, bool *copied)
{
	mbuf **where = pm;
	while (*where != nullptr && !(uintptr_t((*where)->data) & 3) && !((*where)->len & 3))
		where = &(*where)->next;
	if (*where == nullptr)
		return 0;
	// Copy this mbuf and all behind it into fresh, aligned storage.
	mbuf *m = *where;
	int left = 0;
	for (mbuf *s = m; s != nullptr; s = s->next)
		left += s->len;
	mbuf *head = nullptr, *cur = nullptr;
	for (mbuf *s = m; s != nullptr; s = s->next) {
		for (int soff = 0; soff < s->len;) {
			if (cur == nullptr || m_trailingspace(cur) == 0) {
				mbuf *n = m_get(M_DONTWAIT, MT_DATA);
				if (n != nullptr && left > MLEN) {
					m_clget(n, M_DONTWAIT);
					if (!(n->flags & M_EXT)) {
						m_free(n);
						n = nullptr;
					}
				}
				if (n == nullptr) {
					m_freem(head);
					return ENOMEM;
				}
				n->len = 0;
				if (cur == nullptr)
					head = n;
				else
					cur->next = n;
				cur = n;
			}
			int xfer = m_trailingspace(cur);
			if (xfer > s->len - soff)
				xfer = s->len - soff;
			bcopy(s->data + soff, cur->data + cur->len, xfer);
			cur->len += xfer;
			soff += xfer;
			left -= xfer;
		}
	}
	// A packet header on the old front moves to the copy.
	if (m == *pm && (m->flags & M_PKTHDR) && head != nullptr) {
		mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
		if (h == nullptr) {
			m_freem(head);
			return ENOMEM;
		}
		m_move_pkthdr(h, m);
		h->len = 0;
		h->next = head;
		head = h;
	}
	m_freem(m);
	*where = head;
	*copied = true;
	return 0;
}

} // namespace kernel
