#pragma once
// A socket's send under its own label stack: the control message that
// asks for it and a stand-in for the label layer that keeps what it was
// handed.

#include <cstring>
#include <vector>

#include "inet_fixture.h"
#include "netinet/ip/ip_output.h"
#include "sys/mbuf.h"

namespace inettest {

using namespace kernel;

// Control message 112 of level 0: operation, count, two bytes, entries.
inline mbuf *
label_control(uint8_t op, const std::vector<uint32_t> &entries)
{
	mbuf *c = m_get(M_DONTWAIT, MT_CONTROL);
	uint32_t h[3] = {uint32_t(12 + 4 + 4 * entries.size()), 0, 112};
	std::memcpy(c->data, h, 12);
	uint8_t head[4] = {op, uint8_t(entries.size()), 0, 0};
	std::memcpy(c->data + 12, head, 4);
	for (size_t i = 0; i < entries.size(); i++) {
		uint8_t e[4] = {uint8_t(entries[i] >> 24), uint8_t(entries[i] >> 16),
		    uint8_t(entries[i] >> 8), uint8_t(entries[i])};
		std::memcpy(c->data + 16 + 4 * i, e, 4);
	}
	c->len = int32_t(h[0]);
	return c;
}

// The label layer in place for a test's duration: each send's next hop,
// instruction bytes (head and entries), packet and flags.
struct label_layer {
	struct sent {
		rnh *nh;
		std::vector<uint8_t> labels;
		std::vector<uint8_t> packet;
		int flags;
	};
	static inline std::vector<sent> sends;
	label_layer()
	{
		sends.clear();
		ip_label_raw_output = [](rnh *nh, const uint8_t *labels, mbuf *m, int flags) {
			sends.push_back({nh, std::vector<uint8_t>(labels, labels + 4 + 4 * labels[1]),
			    packet_bytes(m), flags});
			m_freem(m);
			return 0;
		};
	}
	~label_layer() { ip_label_raw_output = nullptr; }
};

} // namespace inettest
