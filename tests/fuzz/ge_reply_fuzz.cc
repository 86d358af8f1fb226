// Fuzz target for what the engines send an Ethernet port's media driver:
// the input is one IF-management message (its subtype picked by the low
// seven bits of the first byte among alarm assert, alarm clear, MAC
// statistics, MAC database, "Ether get info", "SONET get info" and "SONET
// get rx j1msg", its stated length by the next two, the rest its
// payload), handed to the reply handler of a plain port or, with the top
// bit of the first byte, of a WAN-PHY port. A statistics reply long enough
// for its record carries the id of a request waiting for it, so that it
// reaches the port's state. The port's alarm word may hold only the link
// bit afterwards, and a refused message must change nothing.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_reply_fuzz.h"
#include "ge_fuzz_world.h"

#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netwan/if_pfe_sonet.h"

using namespace gefuzz;

namespace {

ifd *ports[2];

void
boot()
{
	boot_ports(ports, {{"ge-0/0/5", 57}, {"xe-0/0/6", 89}}, 0x61);
}

} // namespace

FUZZ_TARGET(boot, 3, 4096)
{
	static const uint16_t subtypes[] = {IF_MSG_IFD_ALARM_ASSERT, IF_MSG_IFD_ALARM_CLEAR,
	    IF_MSG_IFD_MAC_STATS, IF_MSG_IFD_MACDB_STATS, IF_MSG_GE_GET_INFO, IF_MSG_SONET_GET_INFO,
	    IF_MSG_SONET_GET_RX_J1MSG};
	ifd *port = ports[data[0] >> 7];
	const size_t body = size - 3;
	std::vector<uint8_t> m = engine_msg(subtypes[(data[0] & 0x7f) % 7], data + 3, body,
	    stated_length(data + 1, body));
	const auto *h = reinterpret_cast<const ipc_msg_hdr *>(m.data());
	// A statistics reply answers the port's own question: where its record
	// has room, its id is that of a request waiting for it.
	struct steer {
		uint16_t subtype;
		uint32_t len, id_at;
	};
	static const steer steers[] = {
	    {IF_MSG_GE_GET_INFO, IF_MSG_GE_GET_INFO_REPLY_LEN, 756},
	    {IF_MSG_SONET_GET_INFO, IF_MSG_SONET_INFO_LEN, 4},
	    {IF_MSG_SONET_GET_RX_J1MSG, IF_MSG_SONET_J1_LEN, 8},
	};
	pfestat_req *req = nullptr;
	for (const steer &st : steers) {
		if (h->subtype == st.subtype && body >= st.len)
			req = expect_reply(port, st.subtype, m, st.id_at);
	}
	const uint32_t before = ge_state_of(port)->gs_alarms;
	int error = if_pfe_ge_ifdstat_ipc(port, m.data(), 0);
	if (req != nullptr)
		pfestat_req_destroy(req);
	const uint32_t after = ge_state_of(port)->gs_alarms;
	if (after & ~1u)
		abort();	// only the link alarm bit is kept
	if (error != 0 && after != before)
		abort();	// a refused message changed the port
}
