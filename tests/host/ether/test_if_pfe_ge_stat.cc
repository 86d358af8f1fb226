// Alarms and MAC questions of Ethernet ports: the engines' alarm
// messages move only the link alarm bit and report its changes; entries
// shorter than their record are refused.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "net/if_var.h"
#include "netl2/if_pfe_ge.h"
#include "netpfe/if_pfe_bulk.h"
#include "netpfe/pfe_ipc.h"
#include "sys/errno.h"
#include "machine/host_mbuf.h"
#include "ge_peer_fixture.h"

namespace gestat {

using namespace kernel;

struct alarm_seen {
	uint8_t kind;
	uint32_t alarms, changed;
	bool operator==(const alarm_seen &) const = default;
};
std::vector<alarm_seen> seen;

void
record_alarm(ifd *, uint8_t kind, uint32_t alarms, uint32_t changed)
{
	seen.push_back({kind, alarms, changed});
}

// An alarm message: the entry's kind bytes and words as the engine sent them.
std::vector<uint8_t>
alarm_msg(uint16_t subtype, uint32_t devindex, std::initializer_list<std::pair<uint8_t, uint32_t>>
    kinds, uint16_t len = IF_PFE_ALARM_ENTRY_LEN)
{
	std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + IF_PFE_ALARM_ENTRY_LEN, 0);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	h->type = IPC_MSG_TYPE_IFM;
	h->subtype = subtype;
	h->length = len;
	uint8_t *e = m.data() + sizeof(ipc_msg_hdr);
	memcpy(e, &devindex, 4);
	memset(e + 4, 0xff, 7);	// kinds not given match nothing
	int i = 0;
	for (auto [kind, word] : kinds) {
		e[4 + i] = kind;
		memcpy(e + 12 + 4 * i, &word, 4);
		i++;
	}
	return m;
}

TEST(GeStat, AlarmsMoveOnlyTheLinkBit)
{
	host_mbuf_boot();
	gepeer::port_request req;
	ifd *d = req.add("ge-0/3/3", 7, 0x51);
	ASSERT_NE(d, nullptr);
	static if_report_hooks hooks{};
	if (if_reports != nullptr)
		hooks = *if_reports;
	hooks.ifd_alarm = record_alarm;
	const if_report_hooks *saved = if_reports;
	if_reports = &hooks;
	seen.clear();
	auto deliver = [&](std::vector<uint8_t> m) { return if_pfe_ge_ifdstat_ipc(d, m.data(), 0); };
	// The Ethernet word is the one of kind 5, wherever it stands.
	EXPECT_EQ(deliver(alarm_msg(16, d->ifd_index, {{0, 0x1}, {5, 0x1}})), 0);
	EXPECT_EQ(ge_state_of(d)->gs_alarms, 1u);
	EXPECT_EQ(seen, (std::vector<alarm_seen>{{3, 1, 1}}));
	// Asserting it again, or a word without bit 0, reports nothing.
	EXPECT_EQ(deliver(alarm_msg(16, d->ifd_index, {{5, 0x1}})), 0);
	EXPECT_EQ(deliver(alarm_msg(17, d->ifd_index, {{5, 0x100}})), 0);
	EXPECT_EQ(seen.size(), 1u);
	// No Ethernet kind: no alarm bits.
	EXPECT_EQ(deliver(alarm_msg(17, d->ifd_index, {{0, 0x1}})), 0);
	EXPECT_EQ(ge_state_of(d)->gs_alarms, 1u);
	EXPECT_EQ(deliver(alarm_msg(17, d->ifd_index, {{5, 0x1}})), 0);
	EXPECT_EQ(ge_state_of(d)->gs_alarms, 0u);
	EXPECT_EQ(seen.back(), (alarm_seen{3, 0, 1}));
	// A message shorter than its entry is refused and changes nothing.
	EXPECT_EQ(deliver(alarm_msg(16, d->ifd_index, {{5, 0x1}}, 36)), EINVAL);
	EXPECT_EQ(ge_state_of(d)->gs_alarms, 0u);
	// A MAC question of a kind the port does not serve.
	uint8_t rec[512] = {};
	EXPECT_EQ(d->ifd_m.mac_stats(d, 4, nullptr, 7, rec), -1);
	if_reports = saved;
	EXPECT_EQ(req.remove(d), 0);
}

} // namespace gestat
