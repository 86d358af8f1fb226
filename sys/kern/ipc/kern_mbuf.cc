// The mbuf zones: sizing from memory, the constructors that turn zone
// items into mbufs and clusters, release of external storage and the
// failure report.

#include "sys/eventhandler.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "machine/atomic.h"
#include "machine/memsize.h"

namespace kernel {

// Creates the mbuf and cluster zones at start-up and supplies the hooks that run as items enter
// and leave them. tunable_mbinit picks a cluster count, mbuf_init settles the limits and builds
// the zones, and allocation then runs the constructors, which attach storage and keep the mbstat
// counts. On release, an mbuf with external storage goes to mb_free_ext, which drops a shared
// reference and returns the storage to its zone or callback. The type recorded by a constructor or
// by m_extadd decides that path, so both sides must agree on it.
MALLOC_DEFINE(M_MBEXTCNT, "mbextcnt", "mbuf external reference counts");

struct mbstat mbstat;
// nmbclusters is kernel malloc's, which sizes its map from it.
int nmbufs, nmbjumbop, nmbjumbo9, nmbjumbo16;
u_int m_ncl_sys_thresh_low, m_ncl_sys_thresh_medium, m_ncl_sys_thresh_high;

uma_zone_t zone_mbuf, zone_clust, zone_pack, zone_jumbop, zone_jumbo9, zone_jumbo16;

SYSCTL_DECL(_kern_ipc);
SYSCTL_INT(_kern_ipc, OID_AUTO, nmbclusters, CTLFLAG_RW, &nmbclusters, 0,
    "Maximum number of mbuf clusters allowed");
SYSCTL_INT(_kern_ipc, OID_AUTO, nmbjumbop, CTLFLAG_RW, &nmbjumbop, 0,
    "Maximum number of mbuf page size jumbo clusters allowed");
SYSCTL_INT(_kern_ipc, OID_AUTO, nmbjumbo9, CTLFLAG_RW, &nmbjumbo9, 0,
    "Maximum number of mbuf 9k jumbo clusters allowed");
SYSCTL_INT(_kern_ipc, OID_AUTO, nmbjumbo16, CTLFLAG_RW, &nmbjumbo16, 0,
    "Maximum number of mbuf 16k jumbo clusters allowed");
SYSCTL_STRUCT(_kern_ipc, OID_AUTO, mbstat, CTLFLAG_RD, &mbstat, mbstat,
    "Mbuf general information and statistics");

// The floor of the cluster count: one cluster per 50 KiB of memory, at
// most 20000, plus 640.
int
vlx_get_nmbclusters()
{
	// Widened before multiplying, as 1048576 pages of 4096 bytes already exceed 32 bits. With 512
	// MiB, n is 10485 and the result 11125; with 1 GiB, n is 20971, is cut to 20000, and the
	// result is 20640.
	uint64_t bytes = uint64_t(physmem) * 4096;
	uint64_t n = bytes / 51200;
	if (n > 20000)
		n = 20000;
	return static_cast<int>(n) + 640;
}

void
tunable_mbinit(void *)
{
	// The default is set first because the fetch changes it only when the kernel environment has a
	// value.
	nmbclusters = maxusers * 64 + 1024;
	TUNABLE_INT_FETCH("kern.ipc.nmbclusters", &nmbclusters);
}
SYSINIT(tunable_mbinit, SI_SUB_TUNABLES, SI_ORDER_ANY, tunable_mbinit, nullptr);

const char *
mb_zone_str(uma_zone_t zone)
{
	if (zone == zone_mbuf)
		return "mbuf";
	if (zone == zone_pack)
		return "mbuf packet";
	if (zone == zone_clust)
		return "mbuf cluster";
	if (zone == zone_jumbop)
		return "mbuf jumbo 4K cluster";
	if (zone == zone_jumbo9)
		return "mbuf jumbo 9K cluster";
	if (zone == zone_jumbo16)
		return "mbuf jumbo 16K cluster";
	return "mbuf unknown";
}

namespace {

u_int mb_fail_count;
time_t mb_fail_last;

void
mb_init_hdr(mbuf *m)
{
	pkthdr &h = m_pkthdr(m);
	h.rcv_ifl_index = null_ifl_idx;
	h.lookup_ifl_index = null_ifl_idx;
	h.len = 0;
	h.proto_ptr = nullptr;
	h.proto_word1 = 0;
	h.proto_word2 = 0;
	h.tags = nullptr;
}

// Most packets carry no tags: their release skips the tag walk.
bool
has_tags(mbuf *m)
{
	// The flag is tested first: without M_PKTHDR the header's place in the mbuf holds ordinary
	// data, and tags would be read from it.
	return (m->flags & M_PKTHDR) && m_pkthdr(m).tags != nullptr;
}

int
mb_ctor_mbuf(void *mem, int, void *arg, int)
{
	auto *m = static_cast<mbuf *>(mem);
	auto *args = static_cast<mb_args *>(arg);
	// MT_NOINIT hands the item back untouched, so the caller has to fill in every field itself.
	if (args->type == MT_NOINIT)
		return 0;
	m->next = nullptr;
	m->nextpkt = nullptr;
	m->len = 0;
	m->flags = args->flags;
	m->type = args->type;
	if (args->flags & M_PKTHDR) {
		m->data = m->M_dat.mh.u.pktdat;
		mb_init_hdr(m);
	} else {
		m->data = m->M_dat.dat;
	}
	mbstat.m_mbufs++;
	return 0;
}

void
mb_dtor_mbuf(void *mem, int, void *)
{
	auto *m = static_cast<mbuf *>(mem);
	if (has_tags(m))
		m_tag_delete_chain(m, nullptr);
	mbstat.m_mbufs--;
}

int
ext_type_of(int size)
{
	// The zone's item size is the only clue to the kind of cluster, so the four sizes must differ;
	// equal case values would not compile.
	switch (size) {
	case MCLBYTES: return EXT_CLUSTER;
	case MJUMPAGESIZE: return EXT_JUMBOP;
	case MJUM9BYTES: return EXT_JUMBO9;
	case MJUM16BYTES: return EXT_JUMBO16;
	default: panic("unknown cluster size");
	}
}

// The cluster zones' constructor: the argument is the mbuf the cluster
// joins, or null for a bare cluster.
int
mb_ctor_clust(void *mem, int size, void *arg, int)
{
	auto *m = static_cast<mbuf *>(arg);
	int type = ext_type_of(size);
	if (m != nullptr) {
		m_ext &e = m_ext_of(m);
		e.ext_buf = static_cast<caddr_t>(mem);
		m->data = e.ext_buf;
		m->flags |= M_EXT;
		e.ext_free = nullptr;
		e.ext_args = nullptr;
		e.ext_size = size;
		// A null count means a single holder, and mb_free_ext then skips the decrement.
		e.ref_cnt = nullptr;
		e.ext_type = type;
	}
	mbstat.m_mclusts++;
	return 0;
}

void
mb_dtor_clust(void *, int, void *)
{
	mbstat.m_mclusts--;
}

// A packet item enters the cache with a cluster attached; while cached
// the cluster does not count as in use.
int
mb_zinit_pack(void *mem, int, int how)
{
	auto *m = static_cast<mbuf *>(mem);
	// Cleared first because mb_ctor_clust, run by the allocation below with m as its argument,
	// only ORs M_EXT into the flags.
	m->flags = 0;
	if (uma_zalloc_arg(zone_clust, m, how) == nullptr)
		return ENOMEM;
	// Replaces the EXT_CLUSTER type set by mb_ctor_clust, so that mb_free_ext returns mbuf and
	// cluster as one item.
	m_ext_of(m).ext_type = EXT_PACKET;
	mbstat.m_mclusts--;
	return 0;
}

void
mb_zfini_pack(void *mem, int)
{
	auto *m = static_cast<mbuf *>(mem);
	uma_zfree_arg(zone_clust, m_ext_of(m).ext_buf, nullptr);
	m_ext_of(m).ext_buf = nullptr;
	mbstat.m_mclusts++;
}

int
mb_ctor_pack(void *mem, int, void *arg, int)
{
	auto *m = static_cast<mbuf *>(mem);
	auto *args = static_cast<mb_args *>(arg);
	m->next = nullptr;
	m->nextpkt = nullptr;
	m->len = 0;
	m_setflags(m, args->flags | M_EXT);
	m->type = args->type;
	m_ext_of(m).ref_cnt = nullptr;
	m->data = m_ext_of(m).ext_buf;
	if (args->flags & M_PKTHDR)
		mb_init_hdr(m);
	mbstat.m_mbufs++;
	mbstat.m_mclusts++;
	return 0;
}

void
mb_dtor_pack(void *mem, int, void *)
{
	auto *m = static_cast<mbuf *>(mem);
	// Has to come before the flags are reset, since has_tags needs M_PKTHDR.
	if (has_tags(m))
		m_tag_delete_chain(m, nullptr);
	// The cached item keeps its cluster in the plain position.
	m_setflags(m, M_EXT);
	mbstat.m_mbufs--;
	mbstat.m_mclusts--;
}

uma_zone_t
jumbo_zone(int type)
{
	switch (type) {
	case EXT_JUMBOP: return zone_jumbop;
	case EXT_JUMBO9: return zone_jumbo9;
	default: return zone_jumbo16;
	}
}

} // namespace

void
mb_uma_zalloc_fail(uma_zone_t zone, mb_args *, int)
{
	mb_fail_count++;
	// Reports the first failure, then at most one a minute. The count includes the silent failures
	// in between.
	if (mb_fail_count == 1 || time_uptime - mb_fail_last >= 60) {
		kern_log(LOG_ERR, "%s zone alloc fail: (count %d)\n", mb_zone_str(zone),
		    mb_fail_count);
		mb_fail_last = time_uptime;
	}
}

void
mb_free_ext(mbuf *m)
{
	m_ext &e = m_ext_of(m);
	// Shared storage goes with its last holder.
	if (e.ref_cnt != nullptr) {
		u_int old;
		// Retries until no other holder changed the count in between. With two holders, the first
		// sees 2 and frees only its own mbuf; the second sees 1 and goes on to release the
		// storage.
		do {
			old = *e.ref_cnt;
		} while (!atomic_cmpset_int(e.ref_cnt, old, old - 1));
		if (old != 1) {
			uma_zfree_arg(zone_mbuf, m, nullptr);
			return;
		}
	}
	switch (e.ext_type) {
	case EXT_CLUSTER:
		uma_zfree_arg(zone_clust, e.ext_buf, nullptr);
		e.ext_buf = nullptr;
		break;
	case EXT_PACKET:
		uma_zfree_arg(zone_pack, m, nullptr);
		// Returns at once because the mbuf went back together with its cluster; the free at the
		// end would release it twice.
		return;
	case EXT_JUMBOP:
	case EXT_JUMBO9:
	case EXT_JUMBO16:
		uma_zfree_arg(jumbo_zone(e.ext_type), e.ext_buf, nullptr);
		e.ext_buf = nullptr;
		break;
	default:
		e.ext_free(e.ext_buf, e.ext_args);
		if (e.ext_type != EXT_EXTREF) {
			free(const_cast<u_int *>(e.ref_cnt), M_MBEXTCNT);
			e.ref_cnt = nullptr;
		}
		e.ext_buf = nullptr;
		break;
	}
	uma_zfree_arg(zone_mbuf, m, nullptr);
}

mbuf *
m_free_no_debug(mbuf *m)
{
	// Read before the release, after which m may already belong to someone else.
	mbuf *n = m->next;
	if (m->flags & M_EXT)
		mb_free_ext(m);
	else
		uma_zfree_arg(zone_mbuf, m, nullptr);
	return n;
}

void
m_freem(mbuf *m)
{
	while (m != nullptr)
		m = m_free(m);
}

void
m_freem_list(mbuf *list)
{
	while (list != nullptr) {
		mbuf *next = list->nextpkt;
		list->nextpkt = nullptr;
		m_freem(list);
		list = next;
	}
}

void
m_extadd(mbuf *m, caddr_t buf, u_int size, void (*freef)(void *, void *), void *args,
    int32_t flags, int type)
{
	m_ext &e = m_ext_of(m);
	volatile u_int *rc = nullptr;
	if (type == EXT_CLUSTER)
		rc = uma_find_refcnt(zone_clust, buf);
	else if (type == EXT_EXTREF)
		rc = e.ref_cnt;
	if (rc == nullptr)
		rc = static_cast<u_int *>(malloc(sizeof(u_int), M_MBEXTCNT, M_NOWAIT));
	if (rc == nullptr) {
		// M_EXT is not set on this path and buf is not attached, so the caller must test the flag
		// and still owns the buffer.
		e.ref_cnt = nullptr;
		return;
	}
	*rc = 1;
	m->flags |= flags | M_EXT;
	e.ref_cnt = rc;
	e.ext_buf = buf;
	m->data = buf;
	e.ext_size = size;
	e.ext_free = freef;
	e.ext_args = args;
	e.ext_type = type;
}

// The cluster count is raised to the memory-based floor; four mbufs per
// cluster; the receive paths shed traffic below the reserve thresholds.
void
mbuf_limits()
{
	int floor = vlx_get_nmbclusters();
	if (nmbclusters < floor)
		nmbclusters = floor;
	nmbufs = 4 * nmbclusters;
	// With 25600 clusters the reserve is 3840 and the thresholds are 3648, 2688 and 1152, so the
	// one named high is the smallest.
	int reserve = nmbclusters * 15 / 100;
	m_ncl_sys_thresh_low = reserve * 95 / 100;
	m_ncl_sys_thresh_medium = reserve * 70 / 100;
	m_ncl_sys_thresh_high = reserve * 30 / 100;
}

void
mbuf_init(void *)
{
	zone_mbuf = uma_zcreate("mbuf", MSIZE, mb_ctor_mbuf, mb_dtor_mbuf, nullptr, nullptr,
	    MSIZE - 1, UMA_ZONE_MAXBUCKET);
	zone_clust = uma_zcreate("mbuf_cluster", MCLBYTES, mb_ctor_clust, mb_dtor_clust,
	    nullptr, nullptr, UMA_ALIGN_PTR, UMA_ZONE_REFCNT);
	mbuf_limits();
	if (nmbufs > 0)
		uma_zone_set_max(zone_mbuf, nmbufs);
	mbuf_debug_init();
	if (nmbclusters > 0)
		uma_zone_set_max(zone_clust, nmbclusters);
	// Comes after both other zones: its items are drawn from zone_mbuf, and mb_zinit_pack
	// allocates from zone_clust.
	zone_pack = uma_zsecond_create("mbuf_packet", mb_ctor_pack, mb_dtor_pack,
	    mb_zinit_pack, mb_zfini_pack, zone_mbuf);

	struct {
		uma_zone_t *zone;
		const char *name;
		int size;
		int limit;
	} const jumbo[] = {
		{&zone_jumbop, "mbuf_jumbo_pagesize", MJUMPAGESIZE, nmbjumbop},
		{&zone_jumbo9, "mbuf_jumbo_9k", MJUM9BYTES, nmbjumbo9},
		{&zone_jumbo16, "mbuf_jumbo_16k", MJUM16BYTES, nmbjumbo16},
	};
	for (auto &j : jumbo) {
		*j.zone = uma_zcreate(j.name, j.size, mb_ctor_clust, mb_dtor_clust, nullptr,
		    nullptr, UMA_ALIGN_PTR, UMA_ZONE_REFCNT);
		// A limit of zero leaves the zone without a maximum.
		if (j.limit > 0)
			uma_zone_set_max(*j.zone, j.limit);
	}

	EVENTHANDLER_REGISTER(vm_lowmem, mb_reclaim, static_cast<void *>(nullptr),
	    EVENTHANDLER_PRI_FIRST);

	mbstat.m_msize = MSIZE;
	mbstat.m_mclbytes = MCLBYTES;
	mbstat.m_minclsize = MINCLSIZE;
	mbstat.m_mlen = MLEN;
	mbstat.m_mhlen = MHLEN;
	mbstat.m_numtypes = MT_NTYPES;
}
SYSINIT(mbuf, SI_SUB_MBUF, SI_ORDER_FIRST, mbuf_init, nullptr);

} // namespace kernel
