// Fuzz target for what "at-" devices take from outside: byte 0's low two
// bits pick the device (a first-generation OC12, a second-generation OC3,
// an ADSL or an SHDSL port). Without bit 2 the rest is a configuration
// TLV block as the routing socket's configuration walk hands it; with it,
// byte 1 picks an engine reply or alarm (ATM get info, alarm assert or
// clear, the line layers' info replies) and the rest is its payload, a
// reply long enough for its record naming a request waiting for it.
// Afterwards the VPI table holds at most 256 entries, and the device
// information fills exactly the size it announced.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_reply_fuzz.h"
#include "ge_fuzz_world.h"

#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netwan/atmpfe/if_pfe_dsl.h"
#include "netwan/atmpfe/if_pfe_atm.h"

using namespace gefuzz;

namespace {

ifd *ports[4];

void
boot()
{
	boot_interfaces();
	ports[0] = make_port("at-0/0/0", ATM_PT_OC12, 1, if_pfe_atm_ifd_add, 0);
	ports[1] = make_port("at-0/1/0", ATM_PT_OC3, 2, if_pfe_atm_ifd_add, 549);
	ports[2] = make_port("at-0/2/0", ATM_PT_ADSL, 3, if_pfe_atm_ifd_add, 1550);
	ports[3] = make_port("at-0/3/0", ATM_PT_SHDSL2, 4, if_pfe_atm_ifd_add, 1551);
}

} // namespace

FUZZ_TARGET(boot, 1, 8192)
{
	ifd *d = ports[data[0] & 3];
	if ((data[0] & 4) && size >= 2) {
		static const uint16_t subtypes[] = {IF_MSG_ATM_GET_INFO, IF_MSG_IFD_ALARM_ASSERT,
		    IF_MSG_IFD_ALARM_CLEAR, IF_MSG_ADSL_GET_INFO, IF_MSG_SHDSL_GET_INFO,
		    IF_MSG_SONET_GET_INFO, 113, 99};
		const uint16_t subtype = subtypes[data[1] & 7];
		const size_t body = size - 2;
		std::vector<uint8_t> m = engine_msg(subtype, data + 2, body);
		pfestat_req *req = nullptr;
		if (body >= 8 && subtype != IF_MSG_IFD_ALARM_ASSERT && subtype != IF_MSG_IFD_ALARM_CLEAR)
			req = expect_reply(d, subtype, m, 4);
		(void)if_pfe_atm_ifdstat_ipc(d, m.data(), 0);
		if (req != nullptr)
			pfestat_req_destroy(req);
	} else {
		std::vector<uint8_t> block(data + 1, data + size);
		if_tlv_block b{block.data(), uint16_t(block.size()), 1};
		(void)if_pfe_ifdconfig_tlv(d, nullptr, &b);
	}
	const atm_pfe_area *a = if_pfe_atm_area(d);
	if (a == nullptr || a->aa_vpi_count > ATM_MAX_VPIS)
		abort();
	const int len = if_pfe_atm_devinfo(d, nullptr);
	if (len <= 0)
		abort();
	std::vector<uint8_t> info(size_t(len) + 16, 0xa5);
	if (if_pfe_atm_devinfo(d, info.data()) != 1)
		abort();
	for (size_t i = size_t(len); i < info.size(); i++)
		if (info[i] != 0xa5)
			abort();
}
