#pragma once
// The IPC messages of a unit as it leaves for an engine: after the unit's
// 8-byte header, each message's 8-byte header (type, subtype, payload
// length, two spare) and its payload.

#include <cstdint>
#include <utility>
#include <vector>

#include "sys/mbuf.h"

namespace kernel::pfetest {

// each(type, subtype, payload) for every message of the unit m, in order;
// m is freed.
template <class Each>
void
unit_messages(mbuf *m, Each each)
{
	std::vector<uint8_t> u(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(u.size()), u.data());
	m_freem(m);
	for (size_t off = 8; off + 8 <= u.size();) {
		const uint16_t len = uint16_t(u[off + 4] << 8 | u[off + 5]);
		each(uint16_t(u[off] << 8 | u[off + 1]), uint16_t(u[off + 2] << 8 | u[off + 3]),
		    std::vector<uint8_t>(u.begin() + long(off) + 8, u.begin() + long(off) + 8 + len));
		off += 8 + len;
	}
}

// A unit sender that keeps each message as a Msg of {type, subtype,
// payload} at the end of into.
template <class Msg>
int
capture_into(std::vector<Msg> &into, mbuf *m)
{
	unit_messages(m, [&into](uint16_t type, uint16_t subtype, std::vector<uint8_t> payload) {
		into.push_back({type, subtype, std::move(payload)});
	});
	return 0;
}

} // namespace kernel::pfetest
