// Fuzz target for what a DSL PIC and configuration hand the DSL line layer
// of ATM ports: byte 0's low three bits pick an "ATM ADSL get info" or
// "ATM SHDSL get info" reply, an alarm assert or clear for either line, or
// an ADSL or SHDSL configuration TLV; bit 3 makes the SHDSL port 2-wire.
// Bytes 1-2 are the stated length, the rest the payload. A reply long
// enough for its record carries the id of a request waiting for it, so
// that it reaches the records. Afterwards the alarm words hold only their
// line's bits, nothing past the records was written, and a reply never
// touches an alarm word.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_reply_fuzz.h"
#include "ge_fuzz_world.h"

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netwan/atmpfe/if_pfe_dsl.h"

using namespace gefuzz;

namespace {

ifd *port;

struct guarded {
	dsl_info dinfo;
	uint8_t guard1[GUARD_LEN];
	dsl_stats dstats;
	uint8_t guard2[GUARD_LEN];
	shdsl_info sinfo;
	uint8_t guard3[GUARD_LEN];
	shdsl_stats sstats;
	uint8_t guard4[GUARD_LEN];
	dsl_options dopt;
	uint8_t guard5[GUARD_LEN];
	shdsl_options sopt;
	uint8_t guard6[GUARD_LEN];
};

void
boot()
{
	boot_interfaces();
	port = make_port("ge-0/3/0", 89, 0x52);
}

} // namespace

FUZZ_TARGET(boot, 3, 4096)
{
	const uint8_t kind = data[0] & 7;
	port->ifd_type = (data[0] & 8) ? ATM_PT_SHDSL2 : ATM_PT_SHDSL4;
	port->ifd_pictype = (data[0] & 0x10) ? 1550 : 1551;
	const size_t body = size - 3;
	const uint16_t stated = stated_length(data + 1, body);

	auto *g = new guarded;
	memset(g, 0, sizeof(*g));
	for (uint8_t *gd : {g->guard1, g->guard2, g->guard3, g->guard4, g->guard5, g->guard6})
		memset(gd, GUARD_FILL, GUARD_LEN);
	g->dinfo.di_alarms = 0x8004;
	g->sinfo.si_alarms = 0x1;

	if (kind >= 6) {
		// A TLV as the configuration walk hands it: its length within the bytes.
		std::vector<uint8_t> t(4 + body);
		const uint16_t type = kind == 6 ? (stated & 1 ? DSL_TLV_RECORD : DSL_TLV_OPTIONS)
		    : (stated & 1 ? SHDSL_TLV_RECORD : SHDSL_TLV_OPTIONS);
		const uint16_t len = uint16_t(4 + body);
		memcpy(t.data(), &type, 2);
		memcpy(t.data() + 2, &len, 2);
		memcpy(t.data() + 4, data + 3, body);
		const auto *tlv = reinterpret_cast<const if_tlv *>(t.data());
		if (kind == 6)
			(void)if_pfe_dsl_ifdconfig_tlv(port, &g->dopt, tlv);
		else
			(void)if_pfe_shdsl_ifdconfig_tlv(port, &g->sopt, tlv);
	} else if (kind >= 2) {
		uint32_t bits = 0;
		memcpy(&bits, data + 3, body < 4 ? body : 4);
		const int assert = kind & 1;
		if (kind < 4)
			if_pfe_dsl_adjust_alarms(port, &g->dinfo, bits, assert, "fuzz");
		else
			if_pfe_shdsl_adjust_alarms(port, &g->sinfo, bits, assert, "fuzz");
	} else {
		const uint16_t subtype = kind == 0 ? IF_MSG_ADSL_GET_INFO : IF_MSG_SHDSL_GET_INFO;
		const uint32_t need = kind == 0 ? IF_MSG_ADSL_INFO_LEN : IF_MSG_SHDSL_INFO_LEN;
		std::vector<uint8_t> m = engine_msg(subtype, data + 3, body, stated);
		auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
		pfestat_req *req = body >= need ? expect_reply(port, subtype, m, 4) : nullptr;
		(void)if_pfe_dsl_ifdstat_ipc(port, &g->dstats, &g->dinfo, h, 0);
		(void)if_pfe_shdsl_ifdstat_ipc(port, &g->sstats, &g->sinfo, h, 0);
		if (req != nullptr)
			pfestat_req_destroy(req);
		if (g->dinfo.di_alarms != 0x8004 || g->sinfo.si_alarms != 0x1)
			abort();
	}
	if ((g->dinfo.di_alarms & ~DSL_ALARM_MASK) || (g->sinfo.si_alarms & ~SHDSL_ALARM_MASK))
		abort();
	for (const uint8_t *gd : {g->guard1, g->guard2, g->guard3, g->guard4, g->guard5, g->guard6})
		if (!intact(gd, GUARD_LEN))
			abort();
	delete g;
}
