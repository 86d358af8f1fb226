#pragma once
// Packets as mbuf chains for the filter machine: the records are plain
// structs whose data point into the test's own buffer, split where asked.

#include <cstdint>
#include <cstring>
#include <vector>

#include "net/bpf.h"
#include "sys/mbuf.h"

struct test_chain {
	std::vector<kernel::mbuf> m;

	// Pieces end at the given offsets (ascending, inside the packet).
	test_chain(const uint8_t *pkt, uint32_t len, std::vector<uint32_t> cuts)
	{
		cuts.push_back(len);
		m.resize(cuts.size());
		uint32_t at = 0;
		for (size_t i = 0; i < cuts.size(); i++) {
			std::memset(&m[i], 0, sizeof(kernel::mbuf));
			m[i].data = reinterpret_cast<caddr_t>(const_cast<uint8_t *>(pkt + at));
			m[i].len = int32_t(cuts[i] - at);
			m[i].next = i + 1 < cuts.size() ? &m[i + 1] : nullptr;
			at = cuts[i];
		}
	}
	const uint8_t *head() const { return reinterpret_cast<const uint8_t *>(&m[0]); }
};

inline kernel::bpf_insn
I(uint16_t code, uint32_t k, uint8_t jt = 0, uint8_t jf = 0)
{
	return kernel::bpf_insn{code, jt, jf, k};
}
