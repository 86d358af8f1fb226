#pragma once
// What the NFS decoder targets share: the check that names the target
// (fuzz_check.h), the cursor that must stay on the chain, the input split
// into its cuts, the target's own bytes, the decoder codes and the reply,
// the reply cut into mbufs by the cuts, and the decoders run in turn over
// it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz_check.h"
#include "sys/mbuf.h"

namespace nfsfuzz {

using namespace kernel;

using fuzzcheck::check;
using fuzzcheck::target_name;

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

// A decoder input: a count (1 + byte % 8) of cut bytes and the cuts, the
// target's own bytes, a count (byte % 16) of decoder codes and the codes,
// then the reply.
struct reply_input {
	std::span<const uint8_t> cuts, own, ops, reply;
};

// Splits data with nown bytes of the target's own; false when it is too
// short to hold them all.
inline bool
split_input(const uint8_t *data, size_t size, size_t nown, reply_input *in)
{
	const size_t ncuts = 1 + data[0] % 8;
	if (size < ncuts + nown + 2)
		return false;
	const size_t nops = data[1 + ncuts + nown] % 16;
	const size_t head = 2 + ncuts + nown + nops;
	if (size < head)
		return false;
	in->cuts = {data + 1, ncuts};
	in->own = {data + 1 + ncuts, nown};
	in->ops = {data + 2 + ncuts + nown, nops};
	in->reply = {data + head, size - head};
	return true;
}

// The reply cut into a chain; header(top, &md, &dpos) reads what comes
// before the results and says whether the decoders run; then run(op, &md,
// &dpos) runs each decoder in turn. Freeing the chain must give back every
// mbuf taken.
template <typename Header, typename Run>
void
decode_reply(const reply_input &in, Header header, Run run)
{
	u_int mbufs = mbstat.m_mbufs;
	mbuf *top = cut_chain(in.cuts.data(), in.cuts.size(), in.reply.data(), in.reply.size());
	mbuf *md = top;
	caddr_t dpos = top->data;
	if (header(top, &md, &dpos))
		run_decoders(top, &md, &dpos, in.ops.data(), in.ops.size(),
		    [&](uint8_t op) { return run(op, &md, &dpos); });
	m_freem(top);
	check(mbstat.m_mbufs == mbufs, "mbufs leaked");
}

} // namespace nfsfuzz
