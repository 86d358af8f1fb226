// The BPF interpreter and validator. The interpreter only reads the packet;
// contiguous packets are read without walking mbufs, chains through
// m_xword/m_xhalf. Every program has passed bpf_validate, so jumps stay in
// the program and the last instruction returns.

#include "net/bpf/bpf.h"

#include "sys/endian.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

inline const uint8_t *
mdata(const mbuf *m)
{
	return reinterpret_cast<const uint8_t *>(m->data);
}

// The byte at offset k of a chain; false when the chain ends first.
bool
m_xbyte(const mbuf *m, uint32_t k, uint32_t *out)
{
	while (m != nullptr && k >= uint32_t(m->len)) {
		k -= uint32_t(m->len);
		m = m->next;
	}
	if (m == nullptr)
		return false;
	*out = mdata(m)[k];
	return true;
}

// Packet reads of width 1, 2 or 4 at offset k; false rejects the packet.
template <int W>
inline bool
load(const uint8_t *p, uint32_t buflen, uint32_t k, uint32_t *out)
{
	if (buflen == 0) {
		const mbuf *m = reinterpret_cast<const mbuf *>(p);
		int err = 0;
		if constexpr (W == 4)
			*out = m_xword(m, k, &err);
		else if constexpr (W == 2)
			*out = m_xhalf(m, k, &err);
		else
			return m_xbyte(m, k, out);
		return err == 0;
	}
	if (k > buflen || uint32_t(W) > buflen - k)
		return false;
	if constexpr (W == 4)
		*out = be32_get(p + k);
	else if constexpr (W == 2)
		*out = be16_get(p + k);
	else
		*out = p[k];
	return true;
}

// Indexed reads: k + X, refusing when X alone passes what is left after k.
template <int W>
inline bool
load_ind(const uint8_t *p, uint32_t buflen, uint32_t k, uint32_t x, uint32_t *out)
{
	if (buflen != 0 && (k > buflen || x > buflen - k))
		return false;
	uint32_t off = k + x;
	if (off < k)	// wrapped: no chain is that long either
		return false;
	return load<W>(p, buflen, off, out);
}

// W bytes in network order at k of a chain. Only two mbufs are ever
// combined: a value split over three is "too short".
template <uint32_t W>
uint32_t
m_xread(const mbuf *m, uint32_t k, int *err)
{
	while (m != nullptr && k >= uint32_t(m->len)) {
		k -= uint32_t(m->len);
		m = m->next;
	}
	*err = 1;
	if (m == nullptr)
		return 0;
	uint32_t left = uint32_t(m->len) - k;
	const uint8_t *cp = mdata(m) + k;
	if (left >= W) {
		*err = 0;
		return W == 4 ? be32_get(cp) : be16_get(cp);
	}
	const mbuf *n = m->next;
	if (n == nullptr || left + uint32_t(n->len) < W)
		return 0;
	const uint8_t *np = mdata(n);
	uint32_t v = 0;
	for (uint32_t i = 0; i < W; i++)
		v = v << 8 | (i < left ? cp[i] : np[i - left]);
	*err = 0;
	return v;
}

} // namespace

uint32_t
m_xword(const mbuf *m, uint32_t k, int *err)
{
	return m_xread<4>(m, k, err);
}

uint32_t
m_xhalf(const mbuf *m, uint32_t k, int *err)
{
	return m_xread<2>(m, k, err);
}

uint32_t
bpf_filter(const bpf_insn *pc, const uint8_t *p, uint32_t wirelen, uint32_t buflen)
{
	if (pc == nullptr)
		return 0xffffffffu;
	uint32_t A = 0, X = 0, v = 0;
	// Cleared for every run: a program may load a word it never stored,
	// and what the stack held must not become its capture length.
	uint32_t mem[BPF_MEMWORDS] = {};

	--pc;
	for (;;) {
		++pc;
		const uint32_t k = pc->k;
		switch (pc->code) {
		case BPF_RET | BPF_K:
			return k;
		case BPF_RET | BPF_A:
			return A;

		case BPF_LD | BPF_W | BPF_ABS:
			if (!load<4>(p, buflen, k, &A))
				return 0;
			break;
		case BPF_LD | BPF_H | BPF_ABS:
			if (!load<2>(p, buflen, k, &A))
				return 0;
			break;
		case BPF_LD | BPF_B | BPF_ABS:
			if (!load<1>(p, buflen, k, &A))
				return 0;
			break;
		case BPF_LD | BPF_W | BPF_IND:
			if (!load_ind<4>(p, buflen, k, X, &A))
				return 0;
			break;
		case BPF_LD | BPF_H | BPF_IND:
			if (!load_ind<2>(p, buflen, k, X, &A))
				return 0;
			break;
		case BPF_LD | BPF_B | BPF_IND:
			if (!load_ind<1>(p, buflen, k, X, &A))
				return 0;
			break;
		case BPF_LDX | BPF_MSH | BPF_B:
			if (!load<1>(p, buflen, k, &v))
				return 0;
			X = (v & 0xf) << 2;
			break;

		case BPF_LD | BPF_W | BPF_LEN:
			A = wirelen;
			break;
		case BPF_LDX | BPF_W | BPF_LEN:
			X = wirelen;
			break;
		case BPF_LD | BPF_IMM:
			A = k;
			break;
		case BPF_LDX | BPF_IMM:
			X = k;
			break;

		// The validator keeps k below 16; the test keeps an unchecked
		// program from reaching past the scratch array.
		case BPF_LD | BPF_MEM:
			if (k >= BPF_MEMWORDS)
				return 0;
			A = mem[k];
			break;
		case BPF_LDX | BPF_MEM:
			if (k >= BPF_MEMWORDS)
				return 0;
			X = mem[k];
			break;
		case BPF_ST:
			if (k >= BPF_MEMWORDS)
				return 0;
			mem[k] = A;
			break;
		case BPF_STX:
			if (k >= BPF_MEMWORDS)
				return 0;
			mem[k] = X;
			break;

		case BPF_JMP | BPF_JA:
			pc += k;
			break;
		case BPF_JMP | BPF_JEQ | BPF_K:
			pc += (A == k) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JGT | BPF_K:
			pc += (A > k) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JGE | BPF_K:
			pc += (A >= k) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JSET | BPF_K:
			pc += (A & k) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JEQ | BPF_X:
			pc += (A == X) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JGT | BPF_X:
			pc += (A > X) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JGE | BPF_X:
			pc += (A >= X) ? pc->jt : pc->jf;
			break;
		case BPF_JMP | BPF_JSET | BPF_X:
			pc += (A & X) ? pc->jt : pc->jf;
			break;

		case BPF_ALU | BPF_ADD | BPF_X:
			A += X;
			break;
		case BPF_ALU | BPF_SUB | BPF_X:
			A -= X;
			break;
		case BPF_ALU | BPF_MUL | BPF_X:
			A *= X;
			break;
		case BPF_ALU | BPF_DIV | BPF_X:
			if (X == 0)
				return 0;
			A /= X;
			break;
		case BPF_ALU | BPF_OR | BPF_X:
			A |= X;
			break;
		case BPF_ALU | BPF_AND | BPF_X:
			A &= X;
			break;
		case BPF_ALU | BPF_LSH | BPF_X:
			A <<= (X & 31);
			break;
		case BPF_ALU | BPF_RSH | BPF_X:
			A >>= (X & 31);
			break;
		case BPF_ALU | BPF_ADD | BPF_K:
			A += k;
			break;
		case BPF_ALU | BPF_SUB | BPF_K:
			A -= k;
			break;
		case BPF_ALU | BPF_MUL | BPF_K:
			A *= k;
			break;
		case BPF_ALU | BPF_DIV | BPF_K:
			if (k == 0)	// refused by the validator
				return 0;
			A /= k;
			break;
		case BPF_ALU | BPF_OR | BPF_K:
			A |= k;
			break;
		case BPF_ALU | BPF_AND | BPF_K:
			A &= k;
			break;
		case BPF_ALU | BPF_LSH | BPF_K:
			A <<= (k & 31);
			break;
		case BPF_ALU | BPF_RSH | BPF_K:
			A >>= (k & 31);
			break;
		case BPF_ALU | BPF_NEG:
			A = 0u - A;
			break;

		case BPF_MISC | BPF_TAX:
			X = A;
			break;
		case BPF_MISC | BPF_TXA:
			A = X;
			break;

		default:
			return 0;
		}
	}
}

int
bpf_validate(const bpf_insn *f, int len)
{
	if (len < 1)
		return 0;
	const uint32_t n = uint32_t(len);
	for (uint32_t i = 0; i < n; i++) {
		const bpf_insn *p = &f[i];
		const uint16_t cls = BPF_CLASS(p->code);
		if (cls == BPF_JMP) {
			const uint32_t from = i + 1;
			if (from >= n)
				return 0;
			if ((p->code & 0xf0) == BPF_JA) {
				if (p->k >= n - from)
					return 0;
			} else if (p->jt >= n - from || p->jf >= n - from) {
				return 0;
			}
		} else if (cls == BPF_ST || cls == BPF_STX ||
		    p->code == (BPF_LD | BPF_MEM) || p->code == (BPF_LDX | BPF_MEM)) {
			if (p->k >= BPF_MEMWORDS)
				return 0;
		} else if (p->code == (BPF_ALU | BPF_DIV | BPF_K) && p->k == 0) {
			return 0;
		}
	}
	return BPF_CLASS(f[n - 1].code) == BPF_RET;
}

} // namespace kernel
