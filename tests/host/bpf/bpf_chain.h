#pragma once
// Packets as mbuf chains for the filter machine: the records are plain
// structs whose data point into the test's own buffer, split where asked.

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "net/bpf/bpf.h"
#include "sys/mbuf.h"

struct test_chain {
	// No heap: the comparisons build millions of chains, and the
	// sanitizers' quarantine would run a 32-bit process out of room.
	kernel::mbuf m[4];

	// Pieces end at the given offsets (ascending, inside the packet; at
	// most three cuts).
	test_chain(const uint8_t *pkt, uint32_t len, std::initializer_list<uint32_t> cuts)
	{
		uint32_t ends[4], n = 0;
		for (uint32_t c : cuts)
			ends[n++] = c;
		ends[n++] = len;
		uint32_t at = 0;
		for (uint32_t i = 0; i < n; i++) {
			std::memset(&m[i], 0, sizeof(kernel::mbuf));
			m[i].data = reinterpret_cast<caddr_t>(const_cast<uint8_t *>(pkt + at));
			m[i].len = int32_t(ends[i] - at);
			m[i].next = i + 1 < n ? &m[i + 1] : nullptr;
			at = ends[i];
		}
	}
	const uint8_t *head() const { return reinterpret_cast<const uint8_t *>(&m[0]); }
};

inline kernel::bpf_insn
I(uint16_t code, uint32_t k, uint8_t jt = 0, uint8_t jf = 0)
{
	return kernel::bpf_insn{code, jt, jf, k};
}
