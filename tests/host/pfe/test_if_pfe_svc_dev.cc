// The services-card media modules: devices made per module and port
// type with their refusals, the device-information block, module events,
// alarms, health, data units up and down, and the services unit
// information.

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "idl/ifdev_idl.h"
#include "machine/host_console.h"
#include "machine/host_mbuf.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "netpfe/families/ifd_services_kind.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/if/if_pfe_services_chan.h"
#include "netpfe/if/if_pfe_svc_dev.h"
#include "netpfe/peer/pfe_ipc.h"
#include "sys/cons.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {
namespace {

using create_fn = int (*)(ifd *, int, int, const char *, const void *, ifd **);

// The arguments of one call to the alarm hook. Tests look at how many were recorded as well as at
// the values, because an alarm message that changes nothing must not be reported.
struct alarm_seen {
	uint8_t kind;
	uint32_t alarms, changed;
};
std::vector<alarm_seen> alarms_seen;

void
record_alarm(ifd *, uint8_t kind, uint32_t alarms, uint32_t changed)
{
	alarms_seen.push_back({kind, alarms, changed});
}

// Searches all console text since the last clear, so a test that repeats a step must clear the
// console first or it may match an earlier line.
bool
console_has(const char *s)
{
	return std::string(host_console_text()).find(s) != std::string::npos;
}

// Builds services devices through their real add functions and removes them after each test. It
// also replaces the global slot limit and report hooks, whose old values are kept in the fixture
// and put back in TearDown.
struct SvcDevTest : ::testing::Test {
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	ifdev_msg msg = {};
	std::vector<ifd *> made;
	// Read when the fixture is constructed, which is before SetUp writes its own limit.
	uint32_t saved_fpcs = vlx_router_max_fpc_slots;
	if_report_hooks hooks{};
	const if_report_hooks *saved_hooks = nullptr;

	static void SetUpTestSuite()
	{
		// A static local is initialised once per process, so ifinit does not run again even if the
		// suite is set up a second time.
		static const bool booted = (ifinit(nullptr), true);
		(void)booted;
	}

	void SetUp() override
	{
		host_mbuf_boot();
		// Slots 0 to 7 are valid under this limit: mo-7/0/0 is accepted in one test and sp-8/0/0
		// refused in another.
		vlx_router_max_fpc_slots = 8;
		cninit();
		host_console_clear();
		// The existing hooks are copied first, so that replacing the alarm hook leaves the others
		// working.
		if (if_reports != nullptr)
			hooks = *if_reports;
		hooks.ifd_alarm = record_alarm;
		saved_hooks = if_reports;
		if_reports = &hooks;
		alarms_seen.clear();
	}
	void TearDown() override
	{
		// Devices are deleted while the test's hooks and slot limit are still in force, and only
		// then are the old ones restored.
		for (ifd *d : made)
			EXPECT_EQ(if_pfe_ifdconfig_delete(d), 0) << d->ifd_name;
		// The hooks in use live inside this fixture, so the global must stop pointing at them
		// before the fixture is destroyed.
		if_reports = saved_hooks;
		vlx_router_max_fpc_slots = saved_fpcs;
	}
	// Calls an add function with a fresh media record and message. It returns the device, or null
	// with the error in *error; only devices that were really made are noted for deletion in
	// TearDown.
	ifd *add(create_fn fn, const char *name, uint16_t porttype, int *error)
	{
		memset(media, 0, sizeof media);
		auto *m = reinterpret_cast<if_pfe_media *>(media);
		m->pm_porttype = porttype;
		m->pm_pictype = 0x1c;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof media;
		// Static because each test gets a new fixture object: the count carries on, so no two adds
		// share an index.
		static uint16_t next_index = 60;
		msg.ifdm_index = next_index++;
		ifd *d = nullptr;
		*error = fn(nullptr, 1, int(strlen(name)), name, &msg, &d);
		if (*error == 0)
			made.push_back(d);
		return *error == 0 ? d : nullptr;
	}
	// Reads the MTU from the device's own media record and not from the buffer the request was
	// built in.
	static uint32_t mtu_of(const ifd *d)
	{
		return reinterpret_cast<const if_pfe_media *>(d->ifd_media_rec)->pm_mtu;
	}
};

TEST_F(SvcDevTest, DevicesPerModuleAndPortType)
{
	// Each row names the add function, the device name and port type it is given, and what must
	// come out. The slot is taken from the name, as in 2 for ms-2/0/0; of the names without one,
	// rsp0 and st0 give 0 and pp0 gives 255.
	struct row {
		create_fn fn;
		const char *name;
		uint16_t porttype;
		uint8_t devtype, link;
		uint64_t speed;
		uint32_t mtu;
		uint32_t flags;
		uint8_t fpc;
	} rows[] = {
	    {if_pfe_services_ifd_add, "sp-0/1/0", 53, IFD_SVC_SERVICES, 45, 800000000ull, 9192,
		0x20013, 0},
	    {if_pfe_services_ifd_add, "sp-1/1/0", 65, IFD_SVC_SERVICES, 45, 800000000ull, 9192,
		0x20013, 1},
	    {if_pfe_services_ifd_add, "gi-0/2/0", 55, IFD_SVC_GGSN, 51, 800000000ull, 9192,
		0x20013, 0},
	    {if_pfe_services_ifd_add, "cp-0/2/1", 56, IFD_SVC_COLLECTOR, 53, 800000000ull, 9192,
		0x20013, 0},
	    {if_pfe_services_ifd_add, "ap-0/2/2", 58, IFD_SVC_AGGREGATOR, 54, 800000000ull, 9192,
		0x20013, 0},
	    {if_pfe_services_ifd_add, "dfc-0/3/0", 71, IFD_SVC_SERVICES, 59, 2488320000ull, 9192,
		0x20013, 0},
	    {if_pfe_services_ifd_add, "ms-2/0/0", 102, IFD_SVC_SERVICES, 45, 800000000ull, 9192,
		0x20013, 2},
	    // Not held down; the request's down flags still apply.
	    {if_pfe_services_ifd_add, "rsp0", 53, IFD_SVC_SERVICES, 45, 800000000ull, 9192, 0x12, 0},
	    {if_pfe_monitor_ifd_add, "mo-0/1/0", 38, IFD_SVC_MONITOR, 34, 800000000ull, 0xffffffff,
		0x13, 0},
	    {if_pfe_picpeer_ifd_add, "pc-0/1/0", 78, IFD_SVC_PICPEER, 60, 800000000ull, 0xffffffff,
		0x13, 0},
	    {if_pfe_pppoe_ifd_add, "pp0", 67, 26, 56, 0, 1532, 0x10, 255},
	    {if_pfe_st_ifd_add, "st0", 97, 31, 63, 0, 9192, 0x10, 0},
	};
	for (const row &r : rows) {
		// Starts at -1 so that an add function that left the error unset would not pass for a
		// success.
		int e = -1;
		ifd *d = add(r.fn, r.name, r.porttype, &e);
		ASSERT_EQ(e, 0) << r.name;
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(ifd_services_kind(d), r.devtype) << r.name;
		EXPECT_EQ(d->ifd_encaps, r.link) << r.name;
		EXPECT_EQ(d->ifd_speed, r.speed) << r.name;
		EXPECT_EQ(mtu_of(d), r.mtu) << r.name;
		// Only the bits in 0x20013 are compared, so other flags on the device do not matter. For
		// rsp0 the expected 0x12 lacks bits 0x20000 and 0x1 of the usual value.
		EXPECT_EQ(d->ifd_ifflags & 0x20013, r.flags) << r.name;
		EXPECT_EQ(d->ifd_fpc, r.fpc) << r.name;
		EXPECT_EQ(d->ifd_type, r.porttype) << r.name;
		EXPECT_EQ(d->ifd_linksel, 2) << r.name;
		if_pfe_context *c = if_pfe_ctx(d);
		ASSERT_NE(c, nullptr);
		EXPECT_EQ(c->pc_stat_tlv_len, IF_PFE_SVC_STAT_BUF) << r.name;
		EXPECT_NE(c->pc_stat_tlv, nullptr) << r.name;
		if_pfe_svc_device *s = if_pfe_svc_of(d);
		ASSERT_NE(s, nullptr) << r.name;
		// Only the services add function gives a device this state. The alarm and health tests
		// depend on it, and monitoring, peer, pppoe and st devices must be without it.
		EXPECT_EQ(s->sd_services != nullptr, r.fn == if_pfe_services_ifd_add) << r.name;
		EXPECT_EQ(ifd_find(r.name, int(strlen(r.name))), d) << r.name << ": attached";
	}
}

TEST_F(SvcDevTest, RefusedDevicesAreLoggedAndLeaveNothing)
{
	// The module numbers 4 and 5 are refused, and so is slot 8 under the limit set in SetUp. Port
	// types appear in hexadecimal in the log: 99 as 0x63 and 53 as 0x35. The name sp0 without slot
	// numbers is refused too, though rsp0 is accepted elsewhere.
	struct row {
		create_fn fn;
		const char *name;
		uint16_t porttype;
		const char *log;
	} rows[] = {
	    {if_pfe_services_ifd_add, "sp-0/4/0", 53, "if_pfe_services: Add attempted with bad pic 4/n"},
	    {if_pfe_services_ifd_add, "sp-8/0/0", 53, "if_pfe_services: Add attempted with bad nic 8/n"},
	    {if_pfe_services_ifd_add, "sp-0/1/0", 99,
		"if_pfe_services: Add attempted with unknown port type 0x63\n"},
	    {if_pfe_monitor_ifd_add, "mo-0/1/0", 53,
		"if_pfe_monitor: Add attempted with unknown port type 0x35\n"},
	    {if_pfe_picpeer_ifd_add, "pc-0/5/0", 78, "if_pfe_picpeer: Add attempted with bad pic 5/n"},
	    {if_pfe_pppoe_ifd_add, "pp0", 53, "if_pfe_pppoe: Add attempted with unknown port type\n"},
	    {if_pfe_pppoe_ifd_add, "pp-1/0/0", 67, "if_pfe_pppoe: Add attempted with bad nic 1/n"},
	    {if_pfe_st_ifd_add, "st0", 67, "if_pfe_st: Add attempted with unknown port type\n"},
	    {if_pfe_services_ifd_add, "sp0", 53, nullptr},
	};
	for (const row &r : rows) {
		host_console_clear();
		// Starts at 0, the opposite of the success tests, so that a refusal has to set the error
		// itself.
		int e = 0;
		EXPECT_EQ(add(r.fn, r.name, r.porttype, &e), nullptr) << r.name;
		EXPECT_EQ(e, EINVAL) << r.name;
		if (r.log != nullptr)
			EXPECT_TRUE(console_has(r.log)) << r.name << ": " << host_console_text();
		// A refused device must not be left findable by name, since the caller got no pointer with
		// which to remove it.
		EXPECT_EQ(ifd_find(r.name, int(strlen(r.name))), nullptr) << r.name;
	}
	ifd *none = nullptr;
	// A missing configuration message is refused as well, even with a valid name.
	EXPECT_EQ(if_pfe_services_ifd_add(nullptr, 1, 8, "sp-0/1/0", nullptr, &none), EINVAL);
}

TEST_F(SvcDevTest, DeviceInformationBlock)
{
	struct row {
		create_fn fn;
		const char *name;
		uint16_t porttype;
		// For services and monitoring devices the second byte has the bit of the slot set: slot 3
		// gives 1 << 3 = 0x08 and slot 7 gives 0x80. The pppoe and st devices have 1 in the fifth
		// byte instead, and st-5/0/0 shows that their slot leaves no bit.
		uint8_t bytes[6];
	} rows[] = {
	    {if_pfe_services_ifd_add, "sp-3/0/0", 53, {0x00, 0x08, 0, 0, 0, 0}},
	    {if_pfe_monitor_ifd_add, "mo-7/0/0", 38, {0x00, 0x80, 0, 0, 0, 0}},
	    {if_pfe_pppoe_ifd_add, "pp0", 67, {0x00, 0x00, 0, 0, 1, 0}},
	    {if_pfe_st_ifd_add, "st-5/0/0", 97, {0x00, 0x00, 0, 0, 1, 0}},
	};
	for (const row &r : rows) {
		int e = -1;
		ifd *d = add(r.fn, r.name, r.porttype, &e);
		ASSERT_NE(d, nullptr) << r.name << " " << e;
		EXPECT_EQ(memcmp(if_pfe_ctx(d)->pc_addr, r.bytes, 6), 0) << r.name;
	}
}

TEST_F(SvcDevTest, ModuleEvents)
{
	struct row {
		int (*ev)(module_t, int, void *);
		const char *text;
	} rows[] = {
	    {if_pfe_services_modevent, "if_pfe_services module unload - not possible for this module type\n"},
	    {if_pfe_monitor_modevent, "if_pfe_monitor module unload - not possible for this module type\n"},
	    {if_pfe_picpeer_modevent, "if_pfe_picpeer module unload - not possible for this module type\n"},
	    {if_pfe_pppoe_modevent, "if_pfe_pppoe module unload - not possible for this module type\n"},
	    {if_pfe_st_modevent, "if_pfe_st module unload - not possible for this module type\n"},
	};
	for (const row &r : rows) {
		host_console_clear();
		// Event 0 is a load, and loading twice is harmless. Event 1 is an unload, refused with
		// EINVAL and a log line, and an unknown event gives EOPNOTSUPP.
		EXPECT_EQ(r.ev(nullptr, 0, nullptr), 0) << r.text;
		EXPECT_EQ(r.ev(nullptr, 0, nullptr), 0) << r.text << ": a second load";
		EXPECT_EQ(r.ev(nullptr, 1, nullptr), EINVAL) << r.text;
		EXPECT_TRUE(console_has(r.text)) << r.text;
		EXPECT_EQ(r.ev(nullptr, 7, nullptr), EOPNOTSUPP) << r.text;
	}
	// After the loads each prefix must lead to an add function, because a device is matched to its
	// module by the start of its name.
	const char *prefixes[] = {"sp-", "rsp", "gi", "cp", "ap", "dfc", "ms-", "mo-", "pc-", "pp",
	    "st"};
	for (const char *p : prefixes)
		EXPECT_NE(ifd_add_find(int(strlen(p)), p), nullptr) << p << " registered";
}

// Builds an alarm message. After the header come 4 bytes, then seven one-byte kinds at offset 4, a
// spare byte, and seven 32-bit alarm words from offset 12, which ends at 12 + 7 * 4 = 40. There is
// room for seven pairs at most. The len argument changes only the length in the header, so a short
// message can be claimed while the buffer stays whole.
std::vector<uint8_t>
alarm_msg(uint16_t subtype, std::vector<std::pair<uint8_t, uint32_t>> pairs, uint16_t len = 40)
{
	std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + 40);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	h->type = 3;
	h->subtype = subtype;
	h->length = len;
	uint8_t *p = m.data() + sizeof(ipc_msg_hdr);
	// Unused kind slots hold 0xff, so they cannot be taken for kind 10 or any other kind the tests
	// use.
	memset(p + 4, 0xff, 7);
	for (size_t i = 0; i < pairs.size(); i++) {
		// The kind and its alarm word share the index i, so pair 1 has its kind at offset 5 and
		// its word at offset 16.
		p[4 + i] = pairs[i].first;
		memcpy(p + 12 + 4 * i, &pairs[i].second, 4);
	}
	return m;
}

TEST_F(SvcDevTest, AlarmsKeepTheLowSevenBitsOfMediaKind10)
{
	int e = -1;
	ifd *d = add(if_pfe_services_ifd_add, "sp-0/1/0", 53, &e);
	ASSERT_NE(d, nullptr);
	services_state *st = if_pfe_svc_of(d)->sd_services;
	// The rows run on one device, and the alarm word carries over. 0x85 keeps only 0x05 after the
	// top bit is dropped; asserting 0x04 again changes nothing; clearing 0x01 leaves 0x04. A
	// report is expected only where the word changes.
	struct row {
		const char *what;
		uint16_t subtype;
		std::vector<std::pair<uint8_t, uint32_t>> pairs;
		uint32_t word;
		bool reported;
	} rows[] = {
	    {"assert 0x85", IF_MSG_IFD_ALARM_ASSERT, {{3, 0x40}, {10, 0x85}}, 0x05, true},
	    {"assert again", IF_MSG_IFD_ALARM_ASSERT, {{10, 0x04}}, 0x05, false},
	    {"another kind", IF_MSG_IFD_ALARM_ASSERT, {{3, 0x02}}, 0x05, false},
	    {"clear unset bits", IF_MSG_IFD_ALARM_CLEAR, {{10, 0x02}}, 0x05, false},
	    {"clear 0x01", IF_MSG_IFD_ALARM_CLEAR, {{10, 0x01}}, 0x04, true},
	    {"another subtype", 18, {{10, 0x08}}, 0x04, false},
	};
	for (const row &r : rows) {
		alarms_seen.clear();
		std::vector<uint8_t> m = alarm_msg(r.subtype, r.pairs);
		EXPECT_EQ(if_pfe_services_ifdstat_ipc(d, m.data(), 0), 0) << r.what;
		EXPECT_EQ(st->ss_alarms, r.word) << r.what;
		ASSERT_EQ(alarms_seen.size(), r.reported ? 1u : 0u) << r.what;
		if (r.reported) {
			// The report carries 6 as its kind, not the media kind 10 from the message.
			EXPECT_EQ(alarms_seen[0].kind, 6) << r.what;
			EXPECT_EQ(alarms_seen[0].alarms, r.word) << r.what;
		}
	}
	// One byte short of the 40 the message needs. It is refused before the alarm word is touched,
	// which the next check confirms.
	std::vector<uint8_t> m = alarm_msg(IF_MSG_IFD_ALARM_ASSERT, {{10, 0x10}}, 39);
	EXPECT_EQ(if_pfe_services_ifdstat_ipc(d, m.data(), 0), EINVAL) << "a short message";
	EXPECT_EQ(st->ss_alarms, 0x04u);
	// Monitoring devices keep no services state: nothing happens.
	ifd *mo = add(if_pfe_monitor_ifd_add, "mo-0/2/0", 38, &e);
	ASSERT_NE(mo, nullptr);
	m = alarm_msg(IF_MSG_IFD_ALARM_ASSERT, {{10, 0x10}});
	EXPECT_EQ(if_pfe_services_ifdstat_ipc(mo, m.data(), 0), 0);
}

TEST_F(SvcDevTest, HealthOfPortTypes53And72Only)
{
	struct row {
		const char *name;
		uint16_t porttype;
		uint32_t health;
	} rows[] = {{"sp-0/1/0", 53, 1}, {"sp-0/1/1", 72, 1}, {"sp-0/1/2", 65, 0}};
	for (const row &r : rows) {
		int e = -1;
		ifd *d = add(if_pfe_services_ifd_add, r.name, r.porttype, &e);
		ASSERT_NE(d, nullptr);
		// The stored health must be 1, which matches the second word and not the 7 in the first.
		const uint32_t payload[2] = {7, 1};
		if_pfe_services_health_status(d, payload);
		// All three devices have services state and get the same payload, so the port type alone
		// decides whether the value is kept. Type 65 leaves it at 0.
		EXPECT_EQ(if_pfe_svc_of(d)->sd_services->ss_health, r.health) << r.name;
	}
}

TEST_F(SvcDevTest, DataUnitsUpAndDown)
{
	ifl u{}, ctl{};
	u.ifl_unit = 3;
	ctl.ifl_unit = SERVICES_CONTROL_UNIT;
	// Set beforehand, so that a wrong clearing of the control unit would show.
	ctl.ifl_flags = 0x1;
	struct row {
		ifl *l;
		int state;
		uint32_t flags;
	} rows[] = {{&u, 0, 0x1}, {&u, 1, 0x0}, {&ctl, 1, 0x1}};
	// State 0 sets the low flag bit and state 1 clears it again on an ordinary unit. The control
	// unit keeps its bit, as it is not a data unit.
	for (const row &r : rows) {
		ifd_data_ifl_updown(r.state, r.l);
		EXPECT_EQ(r.l->ifl_flags & 1, r.flags) << r.l->ifl_unit << "/" << r.state;
	}
	// A null unit must simply be ignored; the check is that the call returns.
	ifd_data_ifl_updown(1, nullptr);
}

TEST_F(SvcDevTest, ServicesUnitInformationAddsTheOptionsWord)
{
	ifl l{};
	if_pfe_ifl_ext x{};
	x.pe_services_opt = 0xa1b2c3d4;
	l.ifl_pfe_ext = &x;
	// With no buffer the function returns the length it would need. That length is the base to
	// which the services variant adds its own part.
	const int base = if_pfe_linfo(2, &l, nullptr, 0);
	ASSERT_GT(base, 0);
	// The extra 8 bytes are a 4-byte TLV header and the 4-byte options word. They are added for
	// operation 2 but not for operation 3.
	EXPECT_EQ(if_pfe_services_linfo(2, &l, nullptr, 0), base + 8);
	EXPECT_EQ(if_pfe_services_linfo(3, &l, nullptr, 0), base) << "nothing added on delete";
	// Filled with 0xee, so that bytes the function failed to write would not pass for zeros.
	std::vector<uint8_t> buf(base + 8, 0xee);
	ASSERT_EQ(if_pfe_services_linfo(2, &l, buf.data(), uint32_t(buf.size())), base + 8);
	if_tlv h;
	// Copied out because the block starts at whatever offset base is, which need not suit the
	// type's alignment.
	memcpy(&h, &buf[base], sizeof h);
	EXPECT_EQ(h.it_type, IF_PFE_SVC_OPT_TLV);
	EXPECT_EQ(h.it_len, 8);
	uint32_t opt;
	memcpy(&opt, &buf[base + 4], 4);
	EXPECT_EQ(opt, 0xa1b2c3d4u);
	// One byte too few gives 0 and not a shortened result, so a caller can take 0 to mean that the
	// buffer was too small.
	EXPECT_EQ(if_pfe_services_linfo(2, &l, buf.data(), uint32_t(buf.size() - 1)), 0)
	    << "no room";
}

// Builds an engine message from 32-bit words, each written with its high byte first. The header's
// length counts the words alone, without the header itself.
std::vector<uint8_t>
engine_msg(uint16_t subtype, std::vector<uint32_t> words)
{
	std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + 4 * words.size());
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	h->type = 3;
	h->subtype = subtype;
	h->length = uint16_t(4 * words.size());
	for (size_t i = 0; i < words.size(); i++) {
		const uint32_t w = words[i];
		const uint8_t b[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
		memcpy(m.data() + sizeof(ipc_msg_hdr) + 4 * i, b, 4);
	}
	return m;
}

// The engine's messages as the receive path hands them on, with no peer
// behind the listener slot.
TEST_F(SvcDevTest, CardMessagesReachTheServicesModule)
{
	ASSERT_EQ(if_pfe_services_attach(), 0);
	int e = -1;
	ifd *d = add(if_pfe_services_ifd_add, "sp-0/1/0", 53, &e);
	ASSERT_NE(d, nullptr);
	ifl u{}, ctl{};
	u.ifl_unit = 3;
	ctl.ifl_unit = SERVICES_CONTROL_UNIT;
	// The control unit starts with its bit set, and both rows expect it still set. The up message
	// must therefore skip it, not just the down message.
	ctl.ifl_flags = 0x1;
	ASSERT_EQ(ifl_attach(d, &u, 0), 0);
	ASSERT_EQ(ifl_attach(d, &ctl, 0), 0);
	constexpr uint32_t NO_PEER = 200;
	// The down row has to come first: the up row then shows that the same unit and device bits are
	// cleared again.
	struct row {
		uint16_t subtype;
		uint32_t unit_down, control_down, device_down;
	} rows[] = {
	    {IF_MSG_IFD_DATA_IFLS_DOWN, 0x1, 0x1, IFD_DATA_IFLS_DOWN},
	    {IF_MSG_IFD_DATA_IFLS_UP, 0x0, 0x1, 0},
	};
	for (const row &r : rows) {
		std::vector<uint8_t> m = engine_msg(r.subtype, {d->ifd_index});
		// This is the general receive handler. The other tests call the services functions
		// directly; here the message must find its own way to them through the device.
		EXPECT_EQ(if_pfe_msg_ifd_data_ifls(d, reinterpret_cast<ipc_msg_hdr *>(m.data()), NO_PEER,
		    r.subtype == IF_MSG_IFD_DATA_IFLS_UP), 0);
		EXPECT_EQ(u.ifl_flags & 1, r.unit_down) << r.subtype;
		EXPECT_EQ(ctl.ifl_flags & 1, r.control_down) << r.subtype << ": the control unit";
		EXPECT_EQ(d->ifd_ifflags & IFD_DATA_IFLS_DOWN, r.device_down) << r.subtype;
	}
	std::vector<uint8_t> h = engine_msg(IF_MSG_IFD_HEALTH_STATUS, {d->ifd_index, 1});
	EXPECT_EQ(if_msg_ifd_health_status_handler(d, reinterpret_cast<ipc_msg_hdr *>(h.data()), 11,
	    NO_PEER), 0);
	EXPECT_EQ(if_pfe_svc_of(d)->sd_services->ss_health, 1u);
	// The units are locals, so they are detached before they go out of scope and before TearDown
	// deletes the device they hang on.
	ifl_detach(&u);
	ifl_detach(&ctl);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// Builds one configuration TLV in host byte order. Its length field counts the 4-byte header too,
// so a 208-byte value is written with length 212.
std::vector<uint8_t>
tlv(uint16_t type, std::vector<uint8_t> value)
{
	const uint16_t len = uint16_t(value.size() + 4);
	std::vector<uint8_t> out(4);
	memcpy(out.data(), &type, 2);
	memcpy(out.data() + 2, &len, 2);
	out.insert(out.end(), value.begin(), value.end());
	return out;
}

// Packs option entries of 4 bytes each, a 16-bit opcode followed by its 16-bit value, in the order
// given.
std::vector<uint8_t>
pairs(std::initializer_list<std::pair<uint16_t, uint16_t>> list)
{
	std::vector<uint8_t> v;
	for (auto [op, value] : list) {
		v.resize(v.size() + 4);
		memcpy(&v[v.size() - 4], &op, 2);
		memcpy(&v[v.size() - 2], &value, 2);
	}
	return v;
}

// Builds a 136-byte name value: a 4-byte word, then 132 bytes for the name. The buffer starts as
// zeros, which supplies the terminator as long as the name has at most 131 characters.
std::vector<uint8_t>
name_block(uint32_t word, const char *name)
{
	std::vector<uint8_t> v(136);
	memcpy(v.data(), &word, 4);
	memcpy(v.data() + 4, name, strlen(name));
	return v;
}

// The multiservice options as the configuration TLVs set them: option
// entries with an unknown opcode skipped, a name replaced only when it
// differs, an image of the wrong length refused, the card's address from
// its slot on the master, a health word only on a replica.
TEST_F(SvcDevTest, MultiserviceOptionsFromTheirTlvs)
{
	vlx_kernel_caps caps{};
	caps.is_main_master = 1;
	vlx_kernel_caps *saved = vlx_cap_p;
	vlx_cap_p = &caps;
	int e = -1;
	ifd *d = add(if_pfe_services_ifd_add, "sp-2/3/0", 53, &e);
	ASSERT_EQ(e, 0);
	ms_options *o = if_pfe_multiservice_options(d);
	ASSERT_NE(o, nullptr);
	auto apply = [&](const std::vector<uint8_t> &t) {
		return if_pfe_multiservice_ifdconfig_tlv(d, reinterpret_cast<const if_tlv *>(t.data()));
	};
	// Opcode 13 sits between two known ones, so the 300 stored for opcode 11 shows that an unknown
	// entry is stepped over and does not end the parsing.
	EXPECT_EQ(apply(tlv(91, pairs({{1, 5}, {13, 7}, {11, 300}}))), 0);
	EXPECT_EQ(o->mo_opt1, 5);
	EXPECT_EQ(o->mo_opt11, 300u);
	EXPECT_TRUE(console_has("Unknown Multiservice TLV opcode 13 (value 7) (sp-2/3/0)"));
	EXPECT_EQ(o->mo_addr[0], be32(0x0A000033u)) << "10.0.0.51 for FPC 2, PIC 3";
	EXPECT_EQ(o->mo_addr[1], be32(0x0A000001u));
	EXPECT_EQ(o->mo_addr[4], be32(0x0A000006u));

	EXPECT_EQ(apply(tlv(92, name_block(7, "alpha"))), 0);
	// Only the name is compared. Because it is unchanged, the new word 9 is not stored either and
	// 7 stays.
	EXPECT_EQ(apply(tlv(92, name_block(9, "alpha"))), 0);
	EXPECT_EQ(o->mo_name_word, 7u) << "the same name under another word";
	EXPECT_STREQ(o->mo_name, "alpha");

	// A full copy, so the comparison after the refused image covers every option and not just a
	// few.
	const ms_options before = *o;
	// The value is 4 bytes short. The log gives lengths without the TLV header, hence 208 against
	// 212, and the call still returns 0, so the log line and the unchanged options are the only
	// signs of the refusal.
	EXPECT_EQ(apply(tlv(93, std::vector<uint8_t>(208, 0x5a))), 0);
	EXPECT_TRUE(console_has("sp-2/3/0: tlv type 93: invalid len 208, expected 212"));
	EXPECT_EQ(memcmp(&before, o, sizeof before), 0);
	ms_options image{};
	image.mo_opt2 = 4;
	image.mo_opt9 = 99;
	image.mo_control = 1234;
	// Deliberately different from the address already set, to show that the image does not
	// overwrite it.
	image.mo_addr[0] = be32(0x0B000001u);
	// Only the first MS_IMAGE_LEN bytes of the options record travel as the image, since a value
	// of another length is refused.
	std::vector<uint8_t> img(reinterpret_cast<uint8_t *>(&image),
	    reinterpret_cast<uint8_t *>(&image) + MS_IMAGE_LEN);
	EXPECT_EQ(apply(tlv(93, img)), 0);
	EXPECT_EQ(o->mo_opt2, 4);
	// The image started out as zeros, so the 5 set through the first TLV is gone. Options are
	// replaced as a whole and not merged.
	EXPECT_EQ(o->mo_opt1, 0) << "the image replaces every option";
	EXPECT_EQ(o->mo_opt9, 99u);
	EXPECT_EQ(o->mo_control, 1234u);
	EXPECT_EQ(o->mo_addr[0], be32(0x0A000033u)) << "a set address block stays";
	EXPECT_STREQ(o->mo_name, "") << "an empty name is another name";

	EXPECT_EQ(apply(tlv(142, {1, 0, 0, 0})), 0);
	EXPECT_EQ(if_pfe_svc_of(d)->sd_services->ss_health, 0u) << "the master ignores it";
	// The master flag stays set; adding the replica flag is enough for the same TLV to be applied.
	caps.is_state_replica = 1;
	EXPECT_EQ(apply(tlv(142, {1, 0, 0, 0})), 0);
	EXPECT_EQ(if_pfe_svc_of(d)->sd_services->ss_health, 1u);
	// The global must not keep pointing at caps, which lives on this stack frame.
	vlx_cap_p = saved;

	ifd *pp = add(if_pfe_pppoe_ifd_add, "pp0", 67, &e);
	ASSERT_EQ(e, 0);
	EXPECT_EQ(if_pfe_multiservice_ifdconfig_tlv(pp, nullptr), EINVAL) << "no options record";
	// A missing device is ENOENT, while operation 0 or a missing options record is EINVAL.
	EXPECT_EQ(if_pfe_multiservice_sendmsg_bundle(nullptr, o, 1, nullptr), ENOENT);
	EXPECT_EQ(if_pfe_multiservice_sendmsg_bundle(d, o, 0, nullptr), EINVAL);
	EXPECT_EQ(if_pfe_multiservice_sendmsg_bundle(d, nullptr, 1, nullptr), EINVAL);
}

} // namespace
} // namespace kernel
