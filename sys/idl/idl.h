#pragma once
// Shared runtime of the generated message codecs: the callback types, the
// cursors that write into a chain's storage and read through its data
// pointers, and the small inline steps that every generated codec is
// written out of. Nothing here interprets a record description.

#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

// Allocator and free callbacks of the decoders and releases; the cookie is
// handed through untouched.
using idl_alloc_t = void *(*)(uint32_t size, void *cookie);
using idl_free_t = void (*)(void *block, void *cookie);

namespace idl {

// Pads and short fields are a few bytes whose count the compiler cannot
// see: they are moved by plain stores, not by a call to the string
// routines, whose setup costs more than the bytes (an emulated machine
// runs each repetition of a string instruction on its own).
inline void
zero(void *p, uint32_t n)
{
	auto *d = static_cast<uint8_t *>(p);
	if (n >= 8) {
		__builtin_memset(d, 0, n);
		return;
	}
	if (n & 4) {
		__builtin_memset(d, 0, 4);
		d += 4;
	}
	if (n & 2) {
		__builtin_memset(d, 0, 2);
		d += 2;
	}
	if (n & 1)
		*d = 0;
}

// An empty array may have no storage at all: copy nothing from null.
inline void
copy(void *dst, const void *src, uint32_t n)
{
	auto *d = static_cast<uint8_t *>(dst);
	auto *s = static_cast<const uint8_t *>(src);
	if (n >= 8) {
		__builtin_memcpy(d, s, n);
		return;
	}
	if (n & 4) {
		__builtin_memcpy(d, s, 4);
		d += 4;
		s += 4;
	}
	if (n & 2) {
		__builtin_memcpy(d, s, 2);
		d += 2;
		s += 2;
	}
	if (n & 1)
		*d = *s;
}

// Presence-map access: bit k of the group word at byte offset g.
inline bool
bit(const uint8_t *map, uint32_t g, uint32_t k)
{
	return map[g + k / 8] & (1u << (k % 8));
}

inline void
set_bit(uint8_t *map, uint32_t g, uint32_t k)
{
	if (map != nullptr)
		map[g + k / 8] |= static_cast<uint8_t>(1u << (k % 8));
}

// The 4-byte pointer slots of a map (element-map arrays, envelope slot).
inline void *
map_ptr(const uint8_t *map, uint32_t off)
{
	void *p;
	copy(&p, map + off, sizeof p);
	return p;
}

inline void
set_map_ptr(uint8_t *map, uint32_t off, void *p)
{
	copy(map + off, &p, sizeof p);
}

// ---- Writing into a chain's storage ---------------------------------------

// Encoders write into storage, not through the data pointers; off may lie
// beyond the current mbuf and is carried forward on the next write.
struct wcur {
	mbuf *m;
	uint32_t off;
};

void put_slow(wcur &c, const void *src, uint32_t n, bool zeros);

inline void
put(wcur &c, const void *src, uint32_t n)
{
	mbuf *m = c.m;
	if (m != nullptr && c.off + n <= m_capacity(m)) {
		copy(m_storage(m) + c.off, src, n);
		c.off += n;
		if (static_cast<uint32_t>(m->len) < c.off)
			m->len = static_cast<int32_t>(c.off);
		return;
	}
	put_slow(c, src, n, false);
}

inline void
put_zeros(wcur &c, uint32_t n)
{
	mbuf *m = c.m;
	if (m != nullptr && c.off + n <= m_capacity(m)) {
		zero(m_storage(m) + c.off, n);
		c.off += n;
		if (static_cast<uint32_t>(m->len) < c.off)
			m->len = static_cast<int32_t>(c.off);
		return;
	}
	put_slow(c, nullptr, n, true);
}

inline void
put_head(wcur &c, uint32_t type, uint32_t len)
{
	uint32_t h[2] = {type, len};
	put(c, h, 8);
}

inline bool
fits(int32_t limit, uint32_t end)
{
	return limit < 0 || static_cast<uint32_t>(limit) >= end;
}

// One TLV of a scalar, fixed array or counted scalar array, with padding.
inline void
tlv_value(wcur &c, bool out, int32_t limit, uint32_t &t, uint32_t type,
    const void *v, uint32_t vlen)
{
	t += 8 + vlen;
	if (out && fits(limit, t)) {
		put_head(c, type, vlen);
		put(c, v, vlen);
	}
	if (t & 3) {
		uint32_t pad = 4 - (t & 3);
		t += pad;
		if (out && fits(limit, t))
			put_zeros(c, pad);
	}
}

// Limit handed to a nested encoder whose content starts at t + 8.
inline int32_t
sub_limit(int32_t limit, uint32_t t)
{
	return limit < 0 ? -1 : limit - static_cast<int32_t>(t + 8);
}

// ---- Reading through the data pointers --------------------------------------

struct rcur {
	mbuf *m;
	uint32_t off;	// within m's data
};

// A record whose whole length lies in one mbuf is read from its bytes at b,
// bounded by its length alone; (m, off) is where b lies, for the decoders
// that read only chains.
struct fcur {
	const uint8_t *b;
	mbuf *m;
	uint32_t off;
};

uint32_t start_slow(rcur &c, int32_t len);
bool get_slow(rcur &c, void *dst, uint32_t n);
bool skip_slow(rcur &c, uint32_t n);

// Positions c at data offset off and returns the length the decoder may
// use: the given one, or what the chain holds from off when it is negative.
inline uint32_t
start(rcur &c, mbuf *m, uint32_t off, int32_t len)
{
	c.m = m;
	c.off = off;
	if (len >= 0 && m != nullptr && off < static_cast<uint32_t>(m->len))
		return static_cast<uint32_t>(len);
	return start_slow(c, len);
}

// The bytes of the len bytes at a started c when they all lie in its
// mbuf, else null.
inline const uint8_t *
whole(const rcur &c, uint32_t len)
{
	if (c.m == nullptr || c.off > static_cast<uint32_t>(c.m->len) ||
	    len > static_cast<uint32_t>(c.m->len) - c.off)
		return nullptr;
	return reinterpret_cast<const uint8_t *>(c.m->data) + c.off;
}

inline bool
skip(rcur &c, uint32_t n)
{
	mbuf *m = c.m;
	if (m != nullptr && c.off <= static_cast<uint32_t>(m->len) &&
	    n <= static_cast<uint32_t>(m->len) - c.off) {
		c.off += n;
		return true;
	}
	return skip_slow(c, n);
}

// Within one mbuf every step is bounded by the length, checked by the step
// itself: moving past bytes already bounded costs nothing.
[[gnu::always_inline]] inline bool
skip(fcur &, uint32_t)
{
	return true;
}

inline bool
get(rcur &c, void *dst, uint32_t n)
{
	mbuf *m = c.m;
	if (m != nullptr && c.off + n <= static_cast<uint32_t>(m->len)) {
		copy(dst, m->data + c.off, n);
		c.off += n;
		return true;
	}
	return get_slow(c, dst, n);
}

// True when no data byte is left in the chain.
inline bool
exhausted(rcur &c)
{
	while (c.m != nullptr && c.off >= static_cast<uint32_t>(c.m->len)) {
		c.off -= c.m->len;
		c.m = c.m->next;
	}
	return c.m == nullptr;
}

inline uint32_t
align(uint32_t p, uint32_t a)
{
	return (p + a - 1) & ~(a - 1);
}

// A nested record or union as one TLV: its content is written behind the
// place of the head, then the head with the content's size.
template <auto Encode, typename R>
inline void
tlv_nest(wcur &c, bool out, int32_t limit, uint32_t &t, uint32_t type,
    const R *rec, const uint8_t *map)
{
	uint32_t s;
	if (out && fits(limit, t + 8)) {
		s = static_cast<uint32_t>(Encode(rec, map, c.m, c.off + 8, sub_limit(limit, t)));
		put_head(c, type, s);
		c.off += s;
	} else {
		s = static_cast<uint32_t>(Encode(rec, map, nullptr, 0, 0));
	}
	t += 8 + s;
}

// The TLV decoders' walk: pads p, then reads the next whole head whose
// value lies within the length. False ends the decode at p.
inline bool
tlv_next(rcur &c, uint32_t len, uint32_t &p, uint32_t h[2])
{
	uint32_t rp = align(p, 4);
	if (exhausted(c) || rp > len)
		return false;
	if (rp != p && !skip(c, rp - p))
		return false;
	p = rp;
	if (len - p < 8)
		return false;
	rcur at = c;
	if (!get(c, h, 8)) {
		c = at;
		return false;
	}
	if (h[1] > len - p - 8) {
		c = at;
		return false;
	}
	return true;
}

// Counts the run of heads of one type that starts with the field at p:
// every directly following head that lies within the length. 0 when a head
// is cut short by the end of the chain.
inline uint32_t
tlv_run(const rcur &c0, uint32_t len, uint32_t p, uint32_t type, uint32_t vlen)
{
	rcur c = c0;
	uint64_t q = uint64_t(p) + 8 + vlen;
	uint32_t n = 1;
	if (!skip(c, vlen))
		return n;
	while (q + 8 <= len) {
		uint32_t h[2];
		if (!get(c, h, 8))
			return 0;
		if (h[0] != type)
			break;
		n++;
		q += 8 + uint64_t(h[1]);
		if (q > len || !skip(c, h[1]))
			break;
	}
	return n;
}

// The head of a further element of a run at q: within the length, of the
// run's type, its value within the length.
inline bool
tlv_run_head(rcur &c, uint32_t len, uint32_t &q, uint32_t type, uint32_t &vl)
{
	uint32_t h[2];
	if (q > len || len - q < 8 || !get(c, h, 8) || h[0] != type)
		return false;
	if (h[1] > len - q - 8)
		return false;
	q += 8;
	vl = h[1];
	return true;
}

// ---- IDR into a flat buffer ---------------------------------------------------

inline void
idr_put(uint8_t *b, uint32_t blen, uint32_t p, const void *src, uint32_t n)
{
	if (b != nullptr && p <= blen && n <= blen - p)
		copy(b + p, src, n);
}

// Pads p to a, writing the gap's zeros when they fit.
inline uint32_t
idr_pad(uint8_t *b, uint32_t blen, uint32_t p, uint32_t a)
{
	uint32_t np = align(p, a);
	if (np != p && b != nullptr && np <= blen)
		zero(b + p, np - p);
	return np;
}

// A run of fixed fields of size n at p: where it goes when it fits whole,
// else null (the run is then written field by field, as far as it fits).
inline uint8_t *
idr_room(uint8_t *b, uint32_t blen, uint32_t p, uint32_t n)
{
	return b != nullptr && p <= blen && n <= blen - p ? b + p : nullptr;
}

// Writes the elements of a counted scalar array that fit whole.
inline void
idr_put_elems(uint8_t *b, uint32_t blen, uint32_t p, const void *src,
    uint32_t count, uint32_t width)
{
	if (b == nullptr || p >= blen || count == 0)
		return;
	uint64_t room = (blen - p) / width;
	uint32_t n = room < count ? static_cast<uint32_t>(room) : count;
	copy(b + p, src, n * width);
}

inline uint8_t *
sub_buf(uint8_t *b, uint32_t blen, uint32_t p)
{
	return b != nullptr && p <= blen ? b + p : nullptr;
}

inline uint32_t
sub_len(uint8_t *b, uint32_t blen, uint32_t p)
{
	return b != nullptr && p <= blen ? blen - p : 0;
}

// A union's or envelope's member into the room behind its head, whole or
// not at all: when the member's bound fits the room it is encoded in one
// pass straight into it, else it is sized first and written only when it
// fits. Its length; b null sizes only.
template <auto Bound, auto Encode, typename R>
inline uint32_t
idr_member(const R *rec, uint8_t *b, uint32_t room)
{
	if (b != nullptr && Bound(rec) <= room)
		return static_cast<uint32_t>(Encode(rec, b, room));
	const auto s = static_cast<uint32_t>(Encode(rec, nullptr, 0));
	if (b != nullptr && s != 0 && s <= room)
		(void)Encode(rec, b, room);
	return s;
}

// Reads a field at alignment a; false when it leaves the length or chain.
inline bool
idr_take(rcur &c, uint32_t len, uint32_t &p, uint32_t a, void *dst, uint32_t n)
{
	uint32_t np = align(p, a);
	if (np > len || n > len - np)
		return false;
	if (np != p && !skip(c, np - p))
		return false;
	if (!get(c, dst, n))
		return false;
	p = np + n;
	return true;
}

// Within one mbuf a field only has to lie within the length.
[[gnu::always_inline]] inline bool
idr_take(fcur &c, uint32_t len, uint32_t &p, uint32_t a, void *dst, uint32_t n)
{
	uint32_t np = align(p, a);
	if (np > len || n > len - np)
		return false;
	copy(dst, c.b + np, n);
	p = np + n;
	return true;
}

// A run of fixed fields of size n at p that lies whole within the length
// and the current mbuf: its bytes, with c and p moved past it. Else null,
// nothing moved, and the run is read field by field.
inline const uint8_t *
idr_span(rcur &c, uint32_t len, uint32_t &p, uint32_t n)
{
	mbuf *m = c.m;
	if (p > len || n > len - p || m == nullptr ||
	    c.off > static_cast<uint32_t>(m->len) ||
	    n > static_cast<uint32_t>(m->len) - c.off)
		return nullptr;
	const uint8_t *s = reinterpret_cast<const uint8_t *>(m->data) + c.off;
	c.off += n;
	p += n;
	return s;
}

// Within one mbuf a run only has to lie within the length.
[[gnu::always_inline]] inline const uint8_t *
idr_span(fcur &c, uint32_t len, uint32_t &p, uint32_t n)
{
	if (p > len || n > len - p)
		return nullptr;
	const uint8_t *s = c.b + p;
	p += n;
	return s;
}

template <typename C>
[[gnu::always_inline]] inline bool
idr_skip_to(C &c, uint32_t len, uint32_t &p, uint32_t a)
{
	uint32_t np = align(p, a);
	if (np > len)
		return false;
	if (np != p && !skip(c, np - p))
		return false;
	p = np;
	return true;
}

// A nested record at p of a chain: its decoder starts its own cursor there.
template <auto Chain, auto, typename R>
inline int32_t
idr_nest(R *rec, rcur &c, uint32_t, uint32_t len, idl_alloc_t alloc, void *cookie)
{
	return Chain(rec, c.m, c.off, static_cast<int32_t>(len), alloc, cookie);
}

// A nested record at p within one mbuf: its bytes are handed on as they
// are, into the record the caller already cleared.
template <auto, auto Within, typename R>
inline int32_t
idr_nest(R *rec, fcur &c, uint32_t p, uint32_t len, idl_alloc_t alloc, void *cookie)
{
	return Within(rec, fcur{c.b + p, c.m, c.off + p}, len, alloc, cookie);
}

// Count bound applied before any allocation: the block must fit in 32 bits
// and the elements' smallest encodings in what remains.
inline bool
count_ok(uint32_t count, uint32_t elem_size, uint32_t min_wire, uint32_t remain)
{
	if (static_cast<uint64_t>(count) * elem_size > 0xffffffffu)
		return false;
	return static_cast<uint64_t>(count) * min_wire <= remain;
}

// ---- Flat big-endian buffers ------------------------------------------------------

inline uint16_t be(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t be(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t be(uint64_t v) { return __builtin_bswap64(v); }
inline uint8_t be(uint8_t v) { return v; }

// Piece writes of the flat forms: whole or not at all.
inline void
flat_put(uint8_t *b, uint32_t limit, uint32_t p, const void *src, uint32_t n)
{
	if (b != nullptr && p <= limit && n <= limit - p)
		copy(b + p, src, n);
}

template <typename T>
inline void
flat_put_be(uint8_t *b, uint32_t limit, uint32_t p, T v)
{
	v = be(v);
	flat_put(b, limit, p, &v, sizeof v);
}

inline void
flat_zeros(uint8_t *b, uint32_t limit, uint32_t p, uint32_t n)
{
	if (b != nullptr && p <= limit && n <= limit - p)
		zero(b + p, n);
}

template <typename T>
inline T
flat_get_be(const uint8_t *b, uint32_t p)
{
	T v;
	copy(&v, b + p, sizeof v);
	return be(v);
}

} // namespace idl
} // namespace kernel
