#pragma once
// Packet buffers: the mbuf record with the router's packet header, its
// external-storage record, the zones behind them and the inline allocation
// and release primitives every caller uses.

#include "sys/types.h"
#include "vm/uma.h"

namespace kernel {

inline constexpr int MSIZE = 256;
inline constexpr int MLEN = 232;
inline constexpr int MHLEN = 204;
inline constexpr int MINCLSIZE = MHLEN + 1;
inline constexpr int MCLBYTES = 2048;
inline constexpr int MJUMPAGESIZE = 4096;
inline constexpr int MJUM9BYTES = 9216;
inline constexpr int MJUM16BYTES = 16384;

// A length meaning "to the end of the chain".
inline constexpr int M_COPYALL = 1000000000;

enum : int32_t {
	M_EXT = 0x1,
	M_PKTHDR = 0x2,
	M_EOR = 0x4,
	M_RDONLY = 0x8,
	M_PROTO1 = 0x10,
	M_PROTO2 = 0x20,
	M_PROTO3 = 0x40,
	M_PROTO4 = 0x80,
	M_PROTO5 = 0x100,
	M_SKIP_FIREWALL = 0x4000,
	M_FREELIST = 0x8000,
	// What a destination takes from a source when a header moves.
	M_COPYFLAGS = 0x7fffe,
};

// The bit names the chain printer uses, in %b form.
#define M_FLAG_BITS                                                           \
	"\20\1ext\2pkthdr\3eor\4rdonly\5proto1\6proto2\7proto3\10proto4"      \
	"\11proto5\17skipfw\20freelist"

enum : uint16_t {
	MT_DATA = 1,
	MT_HEADER = 2,
	MT_SONAME = 8,
	MT_CONTROL = 14,
	MT_OOBDATA = 15,
	MT_FREED = 99,		// parked by free debugging
	MT_NTYPES = 102,
	MT_NOINIT = 255,	// asks the constructor to leave the mbuf alone
};

// Wait flags of the allocation calls (those of the zone allocator).
enum : int { M_DONTWAIT = 1, M_TRYWAIT = 2 };

inline constexpr uint32_t null_ifl_idx = 0;
inline constexpr uint32_t null_nh_idx = 0;

struct m_tag;

struct pkthdr {
	uint32_t rcv_ifl_index;		// receiving logical interface
	// One word with a name for each way a packet goes. lookup_ifl_index,
	// going out: the unit whose route table host output uses, then the
	// unit a frame leaves by. rcv_nh_index, coming in: once the packet's
	// route is found, the next hop it resolved to.
	union {
		uint32_t lookup_ifl_index;
		uint32_t rcv_nh_index;
	};
	int32_t len;			// total packet length
	void *proto_ptr;		// owned by the protocol layers
	uint32_t proto_word1;
	uint32_t proto_word2;
	m_tag *tags;
};
static_assert(sizeof(pkthdr) == 28);
static_assert(offsetof(pkthdr, lookup_ifl_index) == 4 && offsetof(pkthdr, rcv_nh_index) == 4);

struct m_ext {
	caddr_t ext_buf;
	void (*ext_free)(void *, void *);
	void *ext_args;
	u_int ext_size;
	volatile u_int *ref_cnt;	// null while the storage has one owner
	int ext_type;
};
static_assert(sizeof(m_ext) == 24);

enum : int {
	EXT_CLUSTER = 1,
	EXT_PACKET = 3,
	EXT_JUMBOP = 4,
	EXT_JUMBO9 = 5,
	EXT_JUMBO16 = 6,
	EXT_EXTREF = 400,	// the caller owns the count word
};

struct mbuf {
	mbuf *next;
	mbuf *nextpkt;
	caddr_t data;
	int32_t len;
	int32_t flags;
	uint16_t type;
	union {
		struct {
			pkthdr hdr;
			union {
				m_ext ext;
				char pktdat[MHLEN];
			} u;
		} mh;
		m_ext ext;
		char dat[MLEN];
	} M_dat;
};
static_assert(sizeof(mbuf) == MSIZE);
static_assert(offsetof(mbuf, next) == 0);
static_assert(offsetof(mbuf, nextpkt) == 4);
static_assert(offsetof(mbuf, data) == 8);
static_assert(offsetof(mbuf, len) == 12);
static_assert(offsetof(mbuf, flags) == 16);
static_assert(offsetof(mbuf, type) == 20);
static_assert(offsetof(mbuf, M_dat.mh.hdr) == 24);
static_assert(offsetof(mbuf, M_dat.mh.u.pktdat) == 52);
static_assert(offsetof(mbuf, M_dat.dat) == 24);
static_assert(offsetof(mbuf, M_dat.ext) == 24);

// Statistics, exported read-only as kern.ipc.mbstat.
struct mbstat {
	u_int m_mbufs;		// mbufs in use
	u_int m_mclusts;	// clusters in use
	u_int m_drain;		// times the protocols were drained
	u_int m_mcfail;		// chain copy failures
	u_int m_mpfail;		// pull-up failures without a cluster
	u_int m_msize;
	u_int m_mclbytes;
	u_int m_minclsize;
	u_int m_mlen;
	u_int m_mhlen;
	u_int m_mpfail_clust;	// pull-up failures after taking a cluster
	u_int m_drops_eth;	// Ethernet input drops for lack of clusters
	uint16_t m_numtypes;
	uint16_t m_pad;
	u_int sf_iocnt;		// sendfile disk reads
	u_int sf_allocfail;
	u_int sf_allocwait;
};
static_assert(offsetof(mbstat, m_numtypes) == 48);
static_assert(sizeof(mbstat) == 64);

// The argument record the constructors receive.
struct mb_args {
	int32_t flags;
	uint16_t type;
};

extern mbstat mbstat;
extern int nmbclusters, nmbufs, nmbjumbop, nmbjumbo9, nmbjumbo16;
extern u_int m_ncl_sys_thresh_low, m_ncl_sys_thresh_medium, m_ncl_sys_thresh_high;
extern int max_linkhdr, max_protohdr, max_hdr, max_datalen;
extern u_int MSFail;	// m_copyup failures

extern uma_zone_t zone_mbuf, zone_clust, zone_pack, zone_jumbop, zone_jumbo9, zone_jumbo16;

inline pkthdr &m_pkthdr(mbuf *m) { return m->M_dat.mh.hdr; }

// The external-storage record sits behind the packet header when there is one.
inline m_ext &m_ext_of(mbuf *m)
{
	return (m->flags & M_PKTHDR) ? m->M_dat.mh.u.ext : m->M_dat.ext;
}

// Start and size of an mbuf's storage: the external buffer, else the
// header data area, else the plain data area.
inline char *m_storage(mbuf *m)
{
	if (m->flags & M_EXT)
		return m_ext_of(m).ext_buf;
	return (m->flags & M_PKTHDR) ? m->M_dat.mh.u.pktdat : m->M_dat.dat;
}

inline uint32_t m_capacity(const mbuf *m)
{
	mbuf *mm = const_cast<mbuf *>(m);
	if (m->flags & M_EXT)
		return m_ext_of(mm).ext_size;
	return (m->flags & M_PKTHDR) ? MHLEN : MLEN;
}

// Changes the flags; the external-storage record follows the header bit
// to its place.
inline void
m_setflags(mbuf *m, int32_t flags)
{
	if ((m->flags & M_EXT) && ((m->flags ^ flags) & M_PKTHDR)) {
		m_ext e = m_ext_of(m);
		m->flags = flags;
		m_ext_of(m) = e;
	} else {
		m->flags = flags;
	}
}

template <typename T> inline T mtod(mbuf *m) { return reinterpret_cast<T>(m->data); }

// Writable: not read-only, and the storage (if any) has one holder.
inline bool m_writable(mbuf *m)
{
	if (m->flags & M_RDONLY)
		return false;
	if (!(m->flags & M_EXT))
		return true;
	volatile u_int *rc = m_ext_of(m).ref_cnt;
	return rc == nullptr || *rc <= 1;
}

inline int m_leadingspace(mbuf *m)
{
	if ((m->flags & M_EXT) && !m_writable(m))
		return 0;
	return static_cast<int>(m->data - m_storage(m));
}

inline int m_trailingspace(mbuf *m)
{
	if (!m_writable(m))
		return 0;
	return static_cast<int>(m_storage(m) + m_capacity(m) - (m->data + m->len));
}

void mb_uma_zalloc_fail(uma_zone_t zone, mb_args *args, int how);
void mb_free_ext(mbuf *m);

// Free debugging: released mbufs parked in a bounded queue.
inline constexpr int MBUF_DEBUG_MAX_DEPTH = 30;
struct mbuf_debug {
	u_int pend_free;	// park released mbufs (read without the lock)
	u_int info_enable;	// stamp them with the release stack
	int trace_depth;
	u_int max_pending;
	u_int num_pending;
	mbuf *head;		// oldest
	mbuf *tail;		// newest
};
static_assert(offsetof(mbuf_debug, head) == 20);
extern mbuf_debug m_mbuf_debug;
struct mtx;
extern mtx mbuf_debug_lock;
mbuf *m_free_debug(mbuf *m);
mbuf *m_free_no_debug(mbuf *m);
void mbuf_debug_init();

inline mbuf *
m_mb_alloc(uma_zone_t zone, int how, uint16_t type, int32_t flags)
{
	mb_args args = {flags, type};
	auto *m = static_cast<mbuf *>(uma_zalloc_arg(zone, &args, how));
	if (m == nullptr)
		mb_uma_zalloc_fail(zone, &args, how);
	return m;
}

// An mbuf without header; null when memory is short and how is M_DONTWAIT.
inline mbuf *m_get(int how, uint16_t type) { return m_mb_alloc(zone_mbuf, how, type, 0); }
inline mbuf *m_gethdr(int how, uint16_t type)
{
	return m_mb_alloc(zone_mbuf, how, type, M_PKTHDR);
}
// An mbuf with its cluster, in one allocation.
inline mbuf *m_getcl(int how, uint16_t type, int32_t flags)
{
	return m_mb_alloc(zone_pack, how, type, flags);
}

// Attaches a cluster; on failure M_EXT stays clear.
inline void
m_clget(mbuf *m, int how)
{
	if (uma_zalloc_arg(zone_clust, m, how) == nullptr)
		mb_uma_zalloc_fail(zone_clust, nullptr, how);
}

// Releases one mbuf and its storage; returns the next one.
inline mbuf *
m_free(mbuf *m)
{
	if (m_mbuf_debug.pend_free)
		return m_free_debug(m);
	m->data = reinterpret_cast<caddr_t>(0xdead);
	return m_free_no_debug(m);
}

void m_freem(mbuf *m);
// Releases every packet of a list linked through nextpkt (m_freem follows
// only the next links of one packet).
void m_freem_list(mbuf *list);
void m_extadd(mbuf *m, caddr_t buf, u_int size, void (*freef)(void *, void *),
    void *args, int32_t flags, int type);
void mb_reclaim(void *);
int vlx_get_nmbclusters();
void tunable_mbinit(void *);
void mbuf_init(void *);
void mbuf_limits();
const char *mb_zone_str(uma_zone_t zone);

// Chain operations.
mbuf *m_getm(mbuf *m, int len, int how, uint16_t type);
void m_move_pkthdr(mbuf *to, mbuf *from);
int m_dup_pkthdr(mbuf *to, mbuf *from, int how);
mbuf *m_copym(mbuf *m, int off, int len, int how);
mbuf *m_copypacket(mbuf *m, int how);
mbuf *m_dup(mbuf *m, int how);
mbuf *m_dup1(mbuf *m, int off, int len, int how);
void m_copydata(const mbuf *m, int off, int len, void *buf);
int m_copydata_nopanic(const mbuf *m, int off, int len, void *buf);
// The Internet checksum of len bytes from off bytes into the chain (the
// bytes the chain holds, when it holds fewer).
uint16_t m_cksum(const mbuf *m, int off, int len);
// The same, continuing a sum already started (a pseudo-header).
struct in_cksum_state;
uint16_t m_cksum_from(in_cksum_state *st, const mbuf *m, int off, int len);
mbuf *m_prepend(mbuf *m, int len, int how);
void m_cat(mbuf *m, mbuf *n);
void m_adj(mbuf *m, int req);
mbuf *m_split(mbuf *m0, int len0, int how);
void m_copyback(mbuf *m0, int off, int len, const void *buf);
int m_append(mbuf *m0, int len, const void *buf);
int m_align(mbuf *m, int len);
int m_fixhdr(mbuf *m);
int m_length(mbuf *m, mbuf **last);
mbuf *m_pullup(mbuf *m, int len);
mbuf *m_copyup(mbuf *n, int len, int dstoff);
mbuf *m_pulldown(mbuf *m, int off, int len, int *offp);
mbuf *m_devget(const char *buf, int totlen, int off, uint32_t ifl_index,
    void (*copy)(const char *from, caddr_t to, u_int len));
struct uio;
mbuf *m_uiotombuf(uio *uio, int how, int len, int align);
mbuf *m_defrag(mbuf *m, int how);
mbuf *m_unshare(mbuf *m0, int how);
int m_apply(mbuf *m, int off, int len, int (*f)(void *arg, void *data, u_int len), void *arg);
mbuf *m_getptr(mbuf *m, int loc, int *off);
void m_print(const mbuf *m, int maxlen);

// Packet tags: a singly linked list hanging off the packet header.
struct m_tag {
	m_tag *next;
	uint16_t type;
	uint16_t len;		// bytes of data after the tag
	uint32_t cookie;	// owner space; 0 is the system's
	void (*free)(m_tag *);
};
static_assert(sizeof(m_tag) == 16);

enum : uint16_t { MTAG_PERSISTENT = 0x800 };

m_tag *m_tag_alloc(uint32_t cookie, int type, int len, int wait);
void m_tag_free_default(m_tag *t);
inline void m_tag_free(m_tag *t) { t->free(t); }
inline void m_tag_prepend(mbuf *m, m_tag *t)
{
	t->next = m_pkthdr(m).tags;
	m_pkthdr(m).tags = t;
}
void m_tag_delete(mbuf *m, m_tag *t);
void m_tag_delete_chain(mbuf *m, m_tag *t);
void m_tag_delete_nonpersistent(mbuf *m);
m_tag *m_tag_locate(mbuf *m, uint32_t cookie, int type, m_tag *t);
// A copy has the data of t; a tag whose release routine is not the
// default one is copied only when its owner gave a copy rule (the copy
// takes its own hold through it, and keeps the release routine); null
// otherwise and on failure.
m_tag *m_tag_copy(m_tag *t, int how);
// The copy rule of the tags released by free: hold(copy) runs on each copy.
void m_tag_set_copy_rule(void (*free)(m_tag *), void (*hold)(m_tag *copy));
int m_tag_copy_chain(mbuf *to, mbuf *from, int how);
inline m_tag *m_tag_first(mbuf *m) { return m_pkthdr(m).tags; }
inline m_tag *m_tag_next(mbuf *, m_tag *t) { return t->next; }
inline m_tag *m_tag_find(mbuf *m, int type, m_tag *start)
{
	return m_tag_locate(m, 0, type, start);
}

} // namespace kernel
