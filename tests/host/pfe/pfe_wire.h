#pragma once
// What the engine-relay host tests share: engines of one test type, online
// behind a fake socket, whose unit sender keeps every IPC message as it
// leaves on the wire.

#include <gtest/gtest.h>
#include <cstdint>
#include <vector>

#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "pfe_units.h"

namespace kernel::pfetest {

inline uint16_t rd16(const uint8_t *p) { return kernel::be16_get(p); }
inline uint32_t rd32(const uint8_t *p) { return kernel::be32_get(p); }

// One message as it left on the wire.
struct wire_msg {
	uint16_t type, subtype, length;
	std::vector<uint8_t> payload;
};
inline std::vector<wire_msg> sent;

inline int
capture_unit(pfe_peer *, mbuf *m)
{
	pfetest::unit_messages(m, [](uint16_t type, uint16_t subtype, std::vector<uint8_t> payload) {
		const uint16_t length = uint16_t(payload.size());
		sent.push_back({type, subtype, length, std::move(payload)});
	});
	return 0;
}

// What p sent since the last look, its queue flushed first.
inline std::vector<wire_msg>
flushed_from(pfe_peer *p)
{
	EXPECT_EQ(peer_flush(p), 0);
	std::vector<wire_msg> w = sent;
	sent.clear();
	return w;
}

alignas(8) inline uint8_t fake_socket[sizeof(socket)];
inline peertype_attr pfe_attr = {0x1c, 16};
inline peertype_t pfe_type = {&pfe_attr, "PFE", 16376, 0, 0, 253, 0, nullptr, nullptr, nullptr,
	nullptr};
inline int pfe_init(pfe_peer *p) { p->pfe_peertype = &pfe_type; return 0; }

// Fresh listener and peer tables, the test type 11 registered, nothing
// sent yet.
inline bool
fresh_engines()
{
	sent.clear();
	pfe_unit_send = capture_unit;
	pfe_listener_init();
	pfe_peer_init();
	return peertype_register(11, pfe_init, &pfe_attr) == 11;
}

// A peer of class cls and registered type with the given id, online in
// listener slot `slot`.
inline pfe_peer *
online_peer(uint32_t cls, uint32_t type, uint32_t id, int slot)
{
	pfe_peer *p = pfe_peer_alloc(cls, type, id);
	if (p == nullptr || peertype_init(p) != 0)
		return nullptr;
	p->pfe_so = reinterpret_cast<socket *>(fake_socket);
	p->pfe_mgmt_state = PFE_STATE_ONLINE;
	pfe_listeners[slot] = p;
	p->pfe_listener_slot = &pfe_listeners[slot];
	return p;
}

// An engine of the test type with the given id, online in listener slot
// `slot`.
inline pfe_peer *
online_engine(uint32_t id, int slot)
{
	return online_peer(PFE_PEER_CLASS_PFE, 11, id, slot);
}

} // namespace kernel::pfetest
