// The send-file buffer cache: nsfbufs one-page windows, hashed by the page
// they map. A freed buffer keeps its mapping on the free list, so mapping
// the same page again before the buffer is reused finds it in the hash.

#include "sys/sf_buf.h"

#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vm/pmap.h"
#include "vm/vm_kern.h"
#include "vm/vm_page.h"

namespace kernel {

int nsfbufs;
int nsfbufspeak;
int nsfbufsused;
sf_buf_bucket *sf_buf_active;
u_long sf_buf_hashmask;
tailq_head<sf_buf, &sf_buf::sf_free> sf_buf_freelist;
u_int sf_buf_alloc_want;
mtx sf_buf_lock;

SYSCTL_DECL(_kern_ipc);
SYSCTL_INT(_kern_ipc, OID_AUTO, nsfbufs, CTLFLAG_RD, &nsfbufs, 0,
    "Maximum number of sendfile(2) sf_bufs available");
SYSCTL_INT(_kern_ipc, OID_AUTO, nsfbufspeak, CTLFLAG_RD, &nsfbufspeak, 0,
    "Number of sendfile(2) sf_bufs at peak usage");
SYSCTL_INT(_kern_ipc, OID_AUTO, nsfbufsused, CTLFLAG_RD, &nsfbufsused, 0,
    "Number of sendfile(2) sf_bufs in use");

namespace {

sf_buf *sf_bufs;

sf_buf_bucket &
bucket_of(vm_page *m)
{
	return sf_buf_active[u_long(m - vm_page_array) & sf_buf_hashmask];
}

void
count_used()
{
	nsfbufsused++;
	if (nsfbufsused > nsfbufspeak)
		nsfbufspeak = nsfbufsused;
}

} // namespace

void
sf_buf_init(void *)
{
	nsfbufs = 512 + 16 * maxusers;
	TUNABLE_INT_FETCH("kern.ipc.nsfbufs", &nsfbufs);
	nsfbufspeak = nsfbufsused = 0;
	sf_buf_alloc_want = 0;
	sf_buf_active = reinterpret_cast<sf_buf_bucket *>(
	    hashinit(nsfbufs, M_TEMP, &sf_buf_hashmask));
	sf_buf_freelist.init();
	vm_offset_t base = kmem_alloc_nofault(kernel_map, vm_size_t(nsfbufs) * PAGE_SIZE);
	sf_bufs = static_cast<sf_buf *>(malloc(u_long(nsfbufs) * sizeof(sf_buf), M_TEMP,
	    M_NOWAIT | M_ZERO));
	if (base == 0 || sf_bufs == nullptr)
		panic("sf_buf_init: no room for %d buffers", nsfbufs);
	for (int i = 0; i < nsfbufs; i++) {
		sf_bufs[i].kva = base + vm_offset_t(i) * PAGE_SIZE;
		sf_buf_freelist.insert_tail(&sf_bufs[i]);
	}
	mtx_init(&sf_buf_lock, "sf_buf", nullptr, MTX_DEF);
}
SYSINIT(sock_sf, SI_SUB_MBUF, SI_ORDER_ANY, sf_buf_init, nullptr);

sf_buf *
sf_buf_alloc(vm_page *m, int flags)
{
	sf_buf_bucket &b = bucket_of(m);
	mtx_lock(&sf_buf_lock);
	for (sf_buf *sf = b.first(); sf != nullptr; sf = sf_buf_bucket::next(sf)) {
		if (sf->m != m)
			continue;
		if (sf->ref_count++ == 0) {
			sf_buf_freelist.remove(sf);
			count_used();
		}
		mtx_unlock(&sf_buf_lock);
		return sf;
	}
	sf_buf *sf;
	while ((sf = sf_buf_freelist.first()) == nullptr) {
		if (flags & SFB_NOWAIT) {
			mtx_unlock(&sf_buf_lock);
			return nullptr;
		}
		sf_buf_alloc_want++;
		mbstat.sf_allocwait++;
		int error = msleep(&sf_buf_freelist, &sf_buf_lock,
		    PVM | ((flags & SFB_CATCH) ? PCATCH : 0), "sfbufa", 0);
		sf_buf_alloc_want--;
		// A signal ends the wait; the buffer may still be had later.
		if (error != 0) {
			mtx_unlock(&sf_buf_lock);
			return nullptr;
		}
	}
	sf_buf_freelist.remove(sf);
	if (sf->m != nullptr)
		sf_buf_bucket::remove(sf);
	b.insert_head(sf);
	sf->ref_count = 1;
	sf->m = m;
	count_used();
	// The window is used only by the buffer's owner; entering the new
	// page also drops any stale translation of the old one.
	pmap_qenter(sf->kva, &m, 1);
	mtx_unlock(&sf_buf_lock);
	return sf;
}

void
sf_buf_free(sf_buf *sf)
{
	mtx_lock(&sf_buf_lock);
	if (sf->ref_count <= 0)
		panic("sf_buf_free: buffer %p is not in use", sf);
	if (--sf->ref_count == 0) {
		sf_buf_freelist.insert_tail(sf);
		nsfbufsused--;
		if (sf_buf_alloc_want > 0)
			wakeup_one(&sf_buf_freelist);
	}
	mtx_unlock(&sf_buf_lock);
}

} // namespace kernel
