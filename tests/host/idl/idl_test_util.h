#pragma once
// Helpers of the codec tests: chains of plain mbufs over test bytes, a
// counting allocator that can be made to fail, little-endian word builders.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "idl/envelope_idl.h"

namespace idltest {

using bytes = std::vector<uint8_t>;

struct counting_alloc {
	long live = 0;
	long calls = 0;
	long fail_at = -1;	// the call of this number fails

	static void *alloc(uint32_t size, void *cookie)
	{
		auto *a = static_cast<counting_alloc *>(cookie);
		if (a->calls++ == a->fail_at)
			return nullptr;
		a->live++;
		return std::malloc(size ? size : 1);
	}
	static void release(void *p, void *cookie)
	{
		static_cast<counting_alloc *>(cookie)->live--;
		std::free(p);
	}
};

// A chain of plain mbufs holding the bytes, at most `per` in each.
inline kernel::mbuf *
chain(const bytes &b, size_t per = kernel::MLEN)
{
	kernel::mbuf *head = nullptr, **tail = &head;
	size_t at = 0;
	do {
		auto *m = static_cast<kernel::mbuf *>(std::calloc(1, sizeof(kernel::mbuf)));
		m->data = m->M_dat.dat;
		size_t k = b.size() - at < per ? b.size() - at : per;
		if (k)
			std::memcpy(m->data, b.data() + at, k);
		m->len = static_cast<int32_t>(k);
		at += k;
		*tail = m;
		tail = &m->next;
	} while (at < b.size());
	return head;
}

// An empty chain whose storage holds n bytes (plain mbufs).
inline kernel::mbuf *
room(size_t n)
{
	kernel::mbuf *head = nullptr, **tail = &head;
	do {
		auto *m = static_cast<kernel::mbuf *>(std::calloc(1, sizeof(kernel::mbuf)));
		m->data = m->M_dat.dat;
		*tail = m;
		tail = &m->next;
		n = n > kernel::MLEN ? n - kernel::MLEN : 0;
	} while (n > 0);
	return head;
}

inline bytes
flatten(kernel::mbuf *m)
{
	bytes out;
	for (; m; m = m->next)
		out.insert(out.end(), m->data, m->data + m->len);
	return out;
}

inline void
drop(kernel::mbuf *m)
{
	while (m) {
		kernel::mbuf *n = m->next;
		std::free(m);
		m = n;
	}
}

// A TLV decoder run without an allocator over the bytes, split into mbufs
// of at most `per` bytes: what it returns.
template <class Decode, class Msg, class Map>
int32_t
decode_tlvs(Decode decode, Msg *out, Map *map, const bytes &b, size_t per)
{
	kernel::mbuf *m = chain(b, per);
	int32_t n = decode(out, map, m, 0, int32_t(b.size()), nullptr, nullptr);
	drop(m);
	return n;
}

inline void
put32(bytes &b, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline bytes
words(std::initializer_list<uint32_t> w)
{
	bytes b;
	for (uint32_t v : w)
		put32(b, v);
	return b;
}

// A TLV field: head, value, zeros to a multiple of 4.
inline bytes
tlv(uint32_t type, const bytes &v)
{
	bytes b = words({type, static_cast<uint32_t>(v.size())});
	b.insert(b.end(), v.begin(), v.end());
	while (b.size() % 4)
		b.push_back(0);
	return b;
}

inline bytes
cat(std::initializer_list<bytes> parts)
{
	bytes b;
	for (auto &p : parts)
		b.insert(b.end(), p.begin(), p.end());
	return b;
}

// TLV-encodes a record through its encoder into a chain and returns the bytes.
template <auto Enc, typename R>
bytes
tlv_bytes(const R *rec, const void *map, size_t per = kernel::MLEN)
{
	int32_t n = Enc(rec, map, nullptr, 0, 0);
	kernel::mbuf *m = room(n);
	Enc(rec, map, m, 0, n);
	bytes b = flatten(m);
	drop(m);
	return b;
}

template <auto Enc, typename R>
bytes
idr_bytes(const R *rec)
{
	int32_t n = Enc(rec, nullptr, 0);
	bytes b(n);
	Enc(rec, b.data(), n);
	return b;
}

} // namespace idltest
