#pragma once
// Packet buffers: the mbuf record with the router's packet header, its
// external-storage record, and the chain helpers the message codecs use.
//
// Until the zone allocator arrives, mbufs and clusters come from kernel
// malloc; the record layout is already the final one.

#include "sys/types.h"

namespace kernel {

inline constexpr int MSIZE = 256;
inline constexpr int MLEN = 232;
inline constexpr int MHLEN = 204;
inline constexpr int MINCLSIZE = MHLEN + 1;
inline constexpr int MCLBYTES = 2048;

enum : int32_t {
	M_EXT = 0x1,
	M_PKTHDR = 0x2,
	M_EOR = 0x4,
	M_RDONLY = 0x8,
	M_PROTO1 = 0x10,
	M_PROTO5 = 0x100,
	M_SKIP_FIREWALL = 0x4000,
	M_FREELIST = 0x8000,
};

enum : uint16_t {
	MT_DATA = 1,
	MT_SONAME = 8,
	MT_CONTROL = 14,
	MT_OOBDATA = 15,
};

// Wait flags of the allocation calls (those of the zone allocator).
enum : int { M_DONTWAIT = 1, M_TRYWAIT = 2 };

inline constexpr uint32_t null_ifl_idx = 0;
inline constexpr uint32_t null_nh_idx = 0;

struct m_tag;

struct pkthdr {
	uint32_t rcv_ifl_index;		// receiving logical interface
	uint32_t lookup_ifl_index;	// route-table owner for host output
	int32_t len;			// total packet length
	void *proto_ptr;		// owned by the protocol layers
	uint32_t proto_word1;
	uint32_t proto_word2;
	m_tag *tags;
};
static_assert(sizeof(pkthdr) == 28);

struct m_ext {
	caddr_t ext_buf;
	void (*ext_free)(void *, void *);
	void *ext_args;
	u_int ext_size;
	volatile u_int *ref_cnt;	// null while the storage has one owner
	int ext_type;
};
static_assert(sizeof(m_ext) == 24);

enum : int { EXT_CLUSTER = 1, EXT_PACKET = 3 };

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

template <typename T> inline T mtod(mbuf *m) { return reinterpret_cast<T>(m->data); }

// Allocation primitives; null when memory is short and how is M_DONTWAIT.
mbuf *m_get(int how, uint16_t type);
mbuf *m_gethdr(int how, uint16_t type);
void m_clget(mbuf *m, int how);		// on failure M_EXT stays clear
mbuf *m_free(mbuf *m);			// returns the next mbuf
void m_freem(mbuf *m);
void mb_free_ext(mbuf *m);

// Appends mbufs with clusters to chain m (or builds a new chain) until it
// holds len more bytes; returns the first new mbuf, or null with nothing
// appended.
mbuf *m_getm(mbuf *m, int len, int how, uint16_t type);
// Writes len bytes at off through the data pointers, extending the chain
// with zeroed plain mbufs as needed.
void m_copyback(mbuf *m0, int off, int len, const void *buf);
// Copies len bytes at off out of the chain; the range must exist.
void m_copydata(const mbuf *m, int off, int len, void *buf);
int m_copydata_nopanic(const mbuf *m, int off, int len, void *buf);
int m_length(mbuf *m, mbuf **last);

} // namespace kernel
