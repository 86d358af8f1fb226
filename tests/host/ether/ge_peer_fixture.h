#pragma once
// An engine peer for the Ethernet module's host tests: every message the
// module sends it is captured, subtype and payload, in the order sent.

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "idl/ifdev_idl.h"
#include "ifjournal/ifs_if_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/ether/if_ether.h"
#include "netl2/if_pfe_ge.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "sys/endian.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "../pfe/pfe_wire.h"

namespace kernel {
MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);
} // namespace kernel

namespace gepeer {

inline uint16_t be16(const uint8_t *p) { return kernel::be16_get(p); }
inline uint32_t be32(const uint8_t *p) { return kernel::be32_get(p); }

// One message as the engine got it.
using wire = kernel::pfetest::wire_msg;
inline std::vector<wire> &wires = kernel::pfetest::sent;

// An online engine of type 11 whose rules take every IF-management
// subtype; its messages land in wires.
inline kernel::pfe_peer *
online_peer()
{
	using namespace kernel;
	if (!pfetest::fresh_engines())
		return nullptr;
	pfe_peer *p = pfetest::online_engine(0, 0);
	if (p == nullptr)
		return nullptr;
	for (uint8_t &r : p->pfe_rcv_info_eff.rcv_if_stypes)
		r = 4;
	return p;
}

// A device request for an Ethernet port and the port it makes.
struct port_request {
	uint8_t media[kernel::IF_PFE_MEDIA_REC_LEN] = {};
	uint8_t lladdr[18] = {};
	kernel::ifdev_msg msg = {};

	// The port, or null (with the error) when refused.
	kernel::ifd *add(const char *name, uint16_t porttype, uint8_t mac_last = 0x22,
	    int *error = nullptr)
	{
		using namespace kernel;
		memset(media, 0, sizeof(media));
		auto *m = reinterpret_cast<if_pfe_media *>(media);
		m->pm_porttype = porttype;
		m->pm_mtu = 1500;
		m->pm_link = 1;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof(media);
		const uint8_t mac[6] = {0x00, 0x05, 0x85, 0, 0, mac_last};
		ether_sdl_init(reinterpret_cast<sockaddr_dl *>(lladdr), mac);
		msg.ifdm_lladdr = lladdr;
		msg.ifdm_lladdr_len = sizeof(lladdr);
		ifd *n = nullptr;
		int e = if_pfe_ge_ifd_add(nullptr, 1, int(strlen(name)), name, &msg, &n);
		if (error != nullptr)
			*error = e;
		return e == 0 ? n : nullptr;
	}
	int remove(kernel::ifd *d) { return kernel::if_pfe_ge_ifdconfig(d, 3, &msg); }
};

// An ifstate record (a port's or a unit's) with one interested engine
// client, so that substructures queued on it wait until that engine is
// handed them.
template <class Rec, class Obj, int Type, int Client, kernel::rts_ifstate *Obj::*Slot>
struct ifstate_journal {
	Rec rec{};
	kernel::rts_ifstate_client client{};

	static void init_registry()
	{
		using namespace kernel;
		if (rts_ifstate_registry == nullptr)
			rts_ifstate_init(44, 4);
		if (rts_ifstate_registry[IFS_TYPE_IFD].methods == nullptr)
			rts_if_ifstate_init(nullptr);
	}
	void attach(Obj *o, kernel::pfe_peer *p)
	{
		using namespace kernel;
		rec.ifs.ifs_ident.type = Type;
		rec.ifs.rts_ifs_ptr = &(o->*Slot);
		o->*Slot = &rec.ifs;
		rts_ifstate_substructs(&rec.ifs)->init();
		client.id = Client;
		rts_ifstate_registry[Type].interested = 1ull << client.id;
		p->pfe_ifs_client = &client;
		rec.ifs.rts_ifs_ops.chg = 1ull << client.id;	// queued for the engine
	}
	// The engine was handed the record: it leaves the queue, and the
	// changes every client has seen are finished.
	void settle(Obj *o)
	{
		if (o->*Slot != &rec.ifs)
			return;
		rec.ifs.rts_ifs_ops.chg = 0;
		kernel::rts_ifstate_substruct_release(&rec.ifs, 0);
		rec.ifs.rts_ifs_ops.chg = 1ull << client.id;
	}
	void detach(Obj *o)
	{
		if (o->*Slot == &rec.ifs) {
			kernel::rts_ifstate_substruct_release(&rec.ifs, 1);
			o->*Slot = nullptr;
		}
		kernel::rts_ifstate_registry[Type].interested = 0;
	}
};
using port_journal = ifstate_journal<kernel::rts_ifd_ifstate, kernel::ifd,
    kernel::IFS_TYPE_IFD, 5, &kernel::ifd::ifd_ifstate>;
using unit_journal = ifstate_journal<kernel::rts_ifl_ifstate, kernel::ifl,
    kernel::IFS_TYPE_IFL, 6, &kernel::ifl::ifl_ifstate>;

// A point change's TLV {u16 type, u16 length with the header, value},
// padded to 4.
inline std::vector<uint8_t>
point_tlv(uint16_t type, const std::vector<uint8_t> &value)
{
	std::vector<uint8_t> t(4 + value.size());
	const uint16_t len = uint16_t(t.size());
	memcpy(t.data(), &type, 2);
	memcpy(t.data() + 2, &len, 2);
	memcpy(t.data() + 4, value.data(), value.size());
	t.resize((t.size() + 3) & ~size_t(3), 0);
	return t;
}

// An options TLV's value: {u16 code, u16 value} pairs.
inline std::vector<uint8_t>
option_pairs(std::initializer_list<std::pair<uint16_t, uint16_t>> list)
{
	std::vector<uint8_t> v;
	for (auto [code, value] : list) {
		uint8_t b[4];
		memcpy(b, &code, 2);
		memcpy(b + 2, &value, 2);
		v.insert(v.end(), b, b + 4);
	}
	return v;
}

} // namespace gepeer
