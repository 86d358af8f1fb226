#pragma once
// What the message-codec targets share: the check that names the target
// (fuzz_check.h), and chains of plain mbufs (no mbuf layer behind them)
// that the decoders read and the encoders write.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.h"
#include "sys/mbuf.h"

namespace idlfuzz {

using namespace kernel;

using fuzzcheck::check;
using fuzzcheck::target_name;

// A chain holding the n bytes at data, cut every `cut` bytes (0: at most
// MLEN per mbuf); with data null, empty mbufs with room for mbufs_for bytes.
// Storage is the mbufs' own, so encoders may write into it.
inline mbuf *
make_chain(const uint8_t *data, size_t n, size_t cut, size_t mbufs_for = 0)
{
	mbuf *head = nullptr, **tail = &head;
	size_t per = cut ? cut : MLEN;
	if (per > MLEN)
		per = MLEN;
	size_t left = mbufs_for;
	do {
		auto *m = static_cast<mbuf *>(std::calloc(1, sizeof(mbuf)));
		m->data = m->M_dat.dat;
		size_t k = n < per ? n : per;
		if (data != nullptr && k != 0)
			std::memcpy(m->data, data, k);
		m->len = data != nullptr ? static_cast<int32_t>(k) : 0;
		if (data != nullptr) {
			data += k;
			n -= k;
		}
		*tail = m;
		tail = &m->next;
		left = left > MLEN ? left - MLEN : 0;
	} while ((data != nullptr && n > 0) || (data == nullptr && left > 0));
	return head;
}

inline void
free_chain(mbuf *m)
{
	while (m != nullptr) {
		mbuf *n = m->next;
		std::free(m);
		m = n;
	}
}

} // namespace idlfuzz
