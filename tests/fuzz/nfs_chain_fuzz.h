#pragma once
// What the NFS decoder targets share: the check that names the target,
// the cursor that must stay on the chain, the reply cut into mbufs by the
// input's cut bytes, and the decoders run in turn over it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/mbuf.h"

namespace nfsfuzz {

using namespace kernel;

// The name a failed check prints; the target sets it.
inline const char *target_name = "nfs fuzz";

inline void
check(bool ok, const char *what)
{
	if (!ok) {
		std::fprintf(stderr, "%s: %s\n", target_name, what);
		std::abort();
	}
}

// The cursor lies inside (or at the end of) an mbuf of the chain.
inline void
check_cursor(mbuf *top, mbuf *md, caddr_t dpos)
{
	for (mbuf *m = top; m != nullptr; m = m->next)
		if (m == md) {
			check(dpos >= m->data && dpos <= m->data + m->len, "cursor outside its mbuf");
			return;
		}
	check(false, "cursor on no mbuf of the chain");
}

// The n bytes at p behind an empty header mbuf, each further mbuf taking
// 1 + (cut & 31) bytes, or none when the cut's top bit is set; the ncuts
// cuts repeat, and past 512 mbufs the rest is cut off.
inline mbuf *
cut_chain(const uint8_t *cuts, size_t ncuts, const uint8_t *p, size_t n)
{
	mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), *last = top;
	check(top != nullptr, "no mbuf");
	top->len = 0;
	size_t off = 0, i = 0;
	while (off < n) {
		uint8_t c = cuts[i++ % ncuts];
		size_t take = (c & 0x80) ? 0 : 1 + (c & 31);
		if (take > n - off)
			take = n - off;
		mbuf *m = m_get(M_DONTWAIT, MT_DATA);
		check(m != nullptr, "no mbuf");
		memcpy(m->data, p + off, take);
		m->len = int(take);
		off += take;
		last->next = m;
		last = m;
		if (i > 512)
			break;
	}
	m_pkthdr(top).len = int(n);
	return top;
}

// The decoders of codes ops run in turn until one fails or the chain ends;
// the cursor is checked before the first and after each.
template <typename Run>
void
run_decoders(mbuf *top, mbuf **md, caddr_t *dpos, const uint8_t *ops, size_t nops, Run run)
{
	if (*md != nullptr)
		check_cursor(top, *md, *dpos);
	for (size_t i = 0; i < nops && *md != nullptr; i++) {
		if (run(ops[i]) != 0)
			break;
		if (*md != nullptr)
			check_cursor(top, *md, *dpos);
	}
}

} // namespace nfsfuzz
