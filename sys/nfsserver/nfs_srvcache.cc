// The duplicate-request cache: recent datagram requests by transaction
// identifier, procedure and client, so that a retransmission still being
// executed is dropped and one of a finished non-idempotent request gets
// the saved reply instead of running twice.

#include "nfsserver/nfs_srv.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum : uint8_t { RC_UNUSED = 0, ce_inprog = 1, ce_done = 2 };
// RC_REPSTATUS and RC_REPMBUF tell which member of rc_un is valid, RC_INETADDR and RC_NAM which
// one of rc_haddr. With neither of a pair set, that union must not be read.
enum : uint8_t { RC_LOCKED = 0x01, RC_WANTED = 0x02, RC_REPSTATUS = 0x04,
	RC_REPMBUF = 0x08, RC_INETADDR = 0x20, RC_NAM = 0x40 };

struct nfsrv_cache_entry {
	tailq_entry<nfsrv_cache_entry> rc_lru;
	tailq_entry<nfsrv_cache_entry> rc_hash;
	uint32_t rc_xid;
	union {
		mbuf *repmb;
		int repstat;
	} rc_un;
	union {
		uint32_t inetaddr;
		sockaddr *nam;
	} rc_haddr;
	int rc_proc;
	uint8_t rc_state;
	uint8_t rc_flag;
};
using lru_t = tailq_head<nfsrv_cache_entry, &nfsrv_cache_entry::rc_lru>;
using bucket_t = tailq_head<nfsrv_cache_entry, &nfsrv_cache_entry::rc_hash>;

// Both the number of buckets and the threshold for recycling entries. It must stay a power of two,
// because nfsrvhash uses it as a mask.
constexpr int desirednfsrvcache = 2048;
int numnfsrvcache;
bucket_t nfsrvhashtbl[desirednfsrvcache];
constexpr uint32_t nfsrvhash = desirednfsrvcache - 1;
lru_t nfsrvlruhead;

// Folds the top byte of the identifier into the low bits: 0x01000005 lands in bucket 6.
bucket_t &
bucket_of(uint32_t xid)
{
	return nfsrvhashtbl[(xid + (xid >> 24)) & nfsrvhash];
}

bool
entry_matches(const nfsrv_cache_entry *rp, const nfsrv_desc *nd)
{
	if (rp->rc_xid != nd->nd_xid || rp->rc_proc != nd->nd_proc)
		return false;
	if (rp->rc_flag & RC_NAM)
		return netaddr_match(rp->rc_haddr.nam->sa_family, rp->rc_haddr.nam,
		    nd->nd_addr) != 0;
	// Only the four address bytes are kept for an IPv4 client, so its port plays no part in the
	// match.
	if (rp->rc_flag & RC_INETADDR)
		return netaddr_match(AF_INET, &rp->rc_haddr.inetaddr, nd->nd_addr) != 0;
	return false;
}

// The caller holds nfsd_mtx and owns RC_LOCKED. All sleepers wake and compete for the entry again.
void
entry_unlock(nfsrv_cache_entry *rp)
{
	rp->rc_flag &= ~RC_LOCKED;
	if (rp->rc_flag & RC_WANTED) {
		rp->rc_flag &= ~RC_WANTED;
		wakeup(rp);
	}
}

// The matching entry, locked, or null; sleeps on a locked one.
nfsrv_cache_entry *
find_locked(const nfsrv_desc *nd)
{
	for (;;) {
		nfsrv_cache_entry *rp;
		for (rp = bucket_of(nd->nd_xid).first(); rp != nullptr; rp = bucket_t::next(rp))
			if (entry_matches(rp, nd))
				break;
		if (rp == nullptr)
			return nullptr;
		if (rp->rc_flag & RC_LOCKED) {
			rp->rc_flag |= RC_WANTED;
			(void)msleep(rp, &nfsd_mtx, PZERO - 1, "nfsrc", 0);
			// The entry may have been recycled for another request during the sleep, so the search
			// starts over.
			continue;
		}
		rp->rc_flag |= RC_LOCKED;
		return rp;
	}
}

// Drops nfsd_mtx because the copy may sleep. The caller must hold the entry's RC_LOCKED, which
// keeps it from being recycled meanwhile. Returns null when no mbufs are available.
mbuf *
copy_chain(mbuf *m)
{
	mtx_unlock(&nfsd_mtx);
	mbuf *c = m_copym(m, 0, M_COPYALL, M_TRYWAIT);
	mtx_lock(&nfsd_mtx);
	return c;
}

} // namespace

// Indexed by version 3 procedure number.
const int nonidempotent[NFS_NPROCS] = { 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0,
	0, 0, 0, 0, 0 };
// Indexed by version 2 number: procedures whose reply is a bare status, so that saving the status
// is enough.
const int nfsv2_repstat[NFS_NPROCS] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0,
	0, 0, 0, 0, 0 };
// From version 3 to version 2 numbers: REMOVE is 12 here and maps to 10, which nfsv2_repstat marks
// as status only.
const int nfsrvv2_procid[NFS_NPROCS] = { 0, 1, 2, 4, 3, 5, 6, 8, 9, 14, 13, 9, 10, 15, 11, 12,
	16, 3, 17, 3, 3, 3, 3 };

void
nfsrv_initcache()
{
	for (bucket_t &b : nfsrvhashtbl)
		b.init();
	nfsrvlruhead.init();
	numnfsrvcache = 0;
}

// Decides whether a request is run, answered from the cache or dropped. Requests without a
// datagram sender bypass the cache. On a miss the request is entered as in progress, and
// nfsrv_updatecache later records its outcome.
int
nfsrv_getcache(nfsrv_desc *nd, mbuf **repp)
{
	kassert(mtx_owned(&nfsd_mtx));
	if (nd->nd_dgram_addr == nullptr || (nd->nd_flags & ND_NOCACHE))
		return cache_doit;
	nfsrv_cache_entry *rp = find_locked(nd);
	if (rp != nullptr) {
		int ret;
		// A hit moves the entry to the tail, away from the end where recycling starts.
		if (rp != nfsrvlruhead.last()) {
			nfsrvlruhead.remove(rp);
			nfsrvlruhead.insert_tail(rp);
		}
		if (rp->rc_state == RC_UNUSED)
			panic("nfsrv cache");
		if (rp->rc_state == ce_inprog) {
			// The first copy is still running and its reply will serve the client.
			nfsrvstats.cache_inprog_hits++;
			ret = cache_drop;
		} else if (rp->rc_flag & RC_REPSTATUS) {
			nfsrvstats.cache_nonidem_done_hits++;
			mbuf *mb;
			caddr_t bpos;
			*repp = nfs_rephead(0, nd, rp->rc_un.repstat, &mb, &bpos);
			ret = cache_reply;
		} else if (rp->rc_flag & RC_REPMBUF) {
			nfsrvstats.cache_nonidem_done_hits++;
			*repp = copy_chain(rp->rc_un.repmb);
			// If the saved reply cannot be copied, dropping the request leaves the client to
			// retry; running it would repeat its effect.
			ret = *repp != nullptr ? cache_reply : cache_drop;
		} else {
			nfsrvstats.cache_idem_done_hits++;
			// No reply was saved, so the request runs again, and further copies are dropped until
			// it finishes.
			rp->rc_state = ce_inprog;
			ret = cache_doit;
		}
		entry_unlock(rp);
		return ret;
	}
	nfsrvstats.cache_misses++;
	if (numnfsrvcache < desirednfsrvcache) {
		mtx_unlock(&nfsd_mtx);
		rp = static_cast<nfsrv_cache_entry *>(malloc(sizeof(*rp), M_NFSD,
		    M_WAITOK | M_ZERO));
		mtx_lock(&nfsd_mtx);
		numnfsrvcache++;
		rp->rc_flag = RC_LOCKED;
	} else {
		for (;;) {
			// The head is read anew after each sleep, as the order may have changed.
			rp = nfsrvlruhead.first();
			if ((rp->rc_flag & RC_LOCKED) == 0)
				break;
			rp->rc_flag |= RC_WANTED;
			(void)msleep(rp, &nfsd_mtx, PZERO - 1, "nfsrc", 0);
		}
		rp->rc_flag |= RC_LOCKED;
		// The bucket is derived from the old identifier, so this must precede the assignment of
		// rc_xid.
		bucket_of(rp->rc_xid).remove(rp);
		nfsrvlruhead.remove(rp);
		if (rp->rc_flag & RC_REPMBUF)
			m_freem(rp->rc_un.repmb);
		if (rp->rc_flag & RC_NAM)
			free(rp->rc_haddr.nam, M_SONAME);
		// RC_WANTED survives so that threads sleeping on the old entry are woken by entry_unlock
		// and search again.
		rp->rc_flag &= (RC_LOCKED | RC_WANTED);
	}
	nfsrvlruhead.insert_tail(rp);
	rp->rc_state = ce_inprog;
	rp->rc_xid = nd->nd_xid;
	const sockaddr *saddr = nd->nd_addr;
	if (saddr != nullptr && saddr->sa_family == AF_INET) {
		// In an IPv4 socket address the address follows length, family and port, at byte 4.
		bcopy(reinterpret_cast<const uint8_t *>(saddr) + 4, &rp->rc_haddr.inetaddr, 4);
		rp->rc_flag |= RC_INETADDR;
	} else if (saddr != nullptr && saddr->sa_len >= 2) {
		// Copied without waiting; an entry without an address never
		// matches anything.
		auto *copy = static_cast<sockaddr *>(malloc(saddr->sa_len, M_SONAME, M_NOWAIT));
		if (copy != nullptr) {
			bcopy(saddr, copy, saddr->sa_len);
			rp->rc_haddr.nam = copy;
			rp->rc_flag |= RC_NAM;
		}
	}
	rp->rc_proc = nd->nd_proc;
	bucket_of(nd->nd_xid).insert_head(rp);
	entry_unlock(rp);
	return cache_doit;
}

// Marks a finished request as done and, for a non-idempotent one with a valid reply, saves the
// status or a copy of the reply. Nothing is recorded if the entry has been recycled.
void
nfsrv_updatecache(nfsrv_desc *nd, int repvalid, mbuf *repmbuf)
{
	kassert(mtx_owned(&nfsd_mtx));
	if (nd->nd_dgram_addr == nullptr || (nd->nd_flags & ND_NOCACHE))
		return;
	nfsrv_cache_entry *rp = find_locked(nd);
	if (rp == nullptr)
		return;
	// The old reply is freed before rc_un is overwritten, or its chain would leak.
	if (rp->rc_state == ce_done && (rp->rc_flag & RC_REPMBUF)) {
		m_freem(rp->rc_un.repmb);
		rp->rc_flag &= ~RC_REPMBUF;
	}
	rp->rc_state = ce_done;
	if (repvalid && nonidempotent[nd->nd_proc]) {
		if (!nd_v3(nd) && nfsv2_repstat[nfsrvv2_procid[nd->nd_proc]]) {
			rp->rc_un.repstat = nd->nd_status;
			rp->rc_flag |= RC_REPSTATUS;
		} else {
			mbuf *c = copy_chain(repmbuf);
			if (c != nullptr) {
				rp->rc_un.repmb = c;
				rp->rc_flag |= RC_REPMBUF;
			}
		}
	}
	entry_unlock(rp);
}

// Frees every entry with the reply and address it owns; nfsd_mtx must be held.
void
nfsrv_cleancache()
{
	kassert(mtx_owned(&nfsd_mtx));
	nfsrv_cache_entry *rp;
	while ((rp = nfsrvlruhead.first()) != nullptr) {
		bucket_of(rp->rc_xid).remove(rp);
		nfsrvlruhead.remove(rp);
		if (rp->rc_flag & RC_REPMBUF)
			m_freem(rp->rc_un.repmb);
		if (rp->rc_flag & RC_NAM)
			free(rp->rc_haddr.nam, M_SONAME);
		free(rp, M_NFSD);
	}
	numnfsrvcache = 0;
}

} // namespace kernel
