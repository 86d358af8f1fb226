// Device statistics through the media module's slot, MAC statistics and
// databases, device alarms read from the statistics TLVs, and the age test
// of cached statistics.

#include "net_fixture.h"
#include "net/if_stats.h"
#include "netrtsock/rtsock_var.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/timetc.h"

namespace nettest {
namespace {

// What the pretend media module answers and what it was asked.
struct media {
	// What m_stat returns: 0 means it answered, an errno is passed on as its error, and -1 says it
	// has no counters, so that the caller falls back to the kernel's.
	int stat_result = -1;
	bool fill = false;
	// Handed out by pointer, so it must stay unchanged while a descriptor filled from it is still
	// in use.
	std::vector<uint8_t> tlv;
	// last_devonly starts at -1 because the clears pass 0 or 1; a -1 left over means no clear
	// arrived.
	int calls = 0, last_op = 0, last_devonly = -1;
	ifl *last_ifl = nullptr;
	uint32_t words[3] = {};
	// Recognised by address, not by content: the tests compare desc->counters with this array.
	uint8_t own[140] = {};
};
// The slots are plain function pointers with no context argument, so they find their record here.
// The newest stats_env takes it over, and the destructor of any stats_env sets it to null.
media *cur;

// A clear passes no descriptor, hence the null checks. The TLVs are handed out whatever
// stat_result is, so a module can report alarms while it has no counters.
int
m_stat(ifd *, int op, ifl *, int, if_stats_desc *desc)
{
	cur->calls++;
	cur->last_op = op;
	if (desc != nullptr && cur->fill)
		desc->counters = cur->own;
	if (desc != nullptr && !cur->tlv.empty()) {
		desc->tlv = cur->tlv.data();
		desc->tlv_len = uint16_t(cur->tlv.size());
	}
	return cur->stat_result;
}
int
m_mac_stats(ifd *, int op, ifl *l, int, void *)
{
	cur->calls++;
	cur->last_op = op;
	cur->last_ifl = l;
	return 0;
}
int
m_mac_db(ifd *, int op, ifl *l, int, void *)
{
	cur->calls++;
	cur->last_op = op;
	cur->last_ifl = l;
	return 0;
}
int
m_clear_mac_db(ifd *, ifl *l, const uint32_t w[3], int devonly)
{
	cur->calls++;
	cur->last_ifl = l;
	cur->last_devonly = devonly;
	memcpy(cur->words, w, sizeof cur->words);
	return 0;
}
int
m_clear_mac_stats(ifd *, ifl *l, int devonly)
{
	cur->calls++;
	cur->last_ifl = l;
	cur->last_devonly = devonly;
	return 0;
}

// One attached device with unit 3 on it, and the media record its slots write to. The objects live
// inside the struct, so the destructor must detach them, the unit before its device.
struct stats_env {
	media m;
	ifd dev = {};
	ifl unit = {};
	explicit stats_env(bool with_slots, const char *name = "st-0/0/0")
	{
		cur = &m;
		strcpy(dev.ifd_name, name);
		// Without slots the pointers stay null from the initialiser of dev, which stands for a
		// media type that offers none of these calls.
		if (with_slots) {
			dev.ifd_m.stat = m_stat;
			dev.ifd_m.mac_stats = m_mac_stats;
			dev.ifd_m.mac_db = m_mac_db;
			dev.ifd_m.clear_mac_db = m_clear_mac_db;
			dev.ifd_m.clear_mac_stats = m_clear_mac_stats;
		}
		// Each byte holds its own offset. Byte 0 is therefore 0, which the baseline tests rely on
		// to tell the first snapshot from later values.
		for (int i = 0; i < 140; i++)
			dev.ifd_counters[i] = uint8_t(i);
		EXPECT_EQ(ifd_attach(&dev), 0);
		unit.ifl_unit = 3;
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		cninit();
		// Drops anything printed while attaching, so a later search of the console sees just what
		// the test itself caused.
		host_console_clear();
	}
	~stats_env()
	{
		ifl_detach(&unit);
		ifd_detach(&dev);
		// The snapshot is made by an accepted clear and is still null if the test made none.
		free(dev.ifd_snapshot, M_IFSTAT);
		cur = nullptr;
	}
	int get(int kind, if_stats_desc *desc)
	{
		ifd *out = nullptr;
		return ifd_getstats(nullptr, RTM_GET, dev.ifd_index, 0, nullptr, kind, desc, &out);
	}
	int clear()
	{
		ifd *out = nullptr;
		return ifd_getstats(nullptr, RTM_CLEAR, dev.ifd_index, 0, nullptr, 0, nullptr,
		    &out);
	}
};

std::string
console()
{
	return host_console_text();
}

// A TLV {type, length} with a body.
void
put_tlv(std::vector<uint8_t> &b, uint16_t type, const std::vector<uint8_t> &body)
{
	// The length counts the 4-byte header and the body but not the padding. A 5-byte body gives
	// length 9 and takes 12 bytes in the list, so the next TLV starts on a word boundary.
	uint16_t len = uint16_t(4 + body.size());
	size_t at = b.size();
	b.resize(at + ((len + 3u) & ~3u));
	// memcpy stores the fields in host byte order and needs no alignment of the vector's bytes.
	memcpy(&b[at], &type, 2);
	memcpy(&b[at + 2], &len, 2);
	memcpy(&b[at + 4], body.data(), body.size());
}

std::vector<uint8_t>
words(std::initializer_list<uint32_t> w)
{
	std::vector<uint8_t> b(w.size() * 4);
	size_t i = 0;
	for (uint32_t v : w)
		memcpy(&b[4 * i++], &v, 4);
	return b;
}

} // namespace

TEST(IfStatsSlot, WhatTheModuleAnswersDecides)
{
	struct row {
		const char *what;
		int result;
		bool fill;
		int kind;
		int want;
		// Expected kernel_filled: 1 when the module declined with -1, 0 when it returned success,
		// even if it then left the counters to the kernel.
		int marker;
		bool own;	// the module's counters, not the kernel's
	} rows[] = {
	    {"no counters: the kernel's, marked", -1, false, 0, 0, 1, false},
	    {"no counters, media required", -1, false, 2, EPROTONOSUPPORT, 0, false},
	    {"its own counters as they are", 0, true, 0, 0, 0, true},
	    {"success without counters: the kernel's, unmarked", 0, false, 0, 0, 0, false},
	    {"its error", EIO, false, 0, EIO, 0, false},
	};
	for (auto &r : rows) {
		stats_env e(true);
		e.m.stat_result = r.result;
		e.m.fill = r.fill;
		if_stats_desc d;
		EXPECT_EQ(e.get(r.kind, &d), r.want) << r.what;
		EXPECT_EQ(e.m.calls, 1) << r.what;
		// After an error the descriptor's contents are not part of what is checked.
		if (r.want != 0)
			continue;
		EXPECT_EQ(d.kernel_filled, r.marker) << r.what;
		EXPECT_EQ(d.counters, r.own ? static_cast<const void *>(e.m.own)
		    : static_cast<const void *>(e.dev.ifd_counters)) << r.what;
	}
}

// Walks one device through refused, accepted and refused clears. The first refusal must leave no
// snapshot; the second must leave the existing one at the same address with the same bytes.
TEST(IfStatsSlot, RefusedClearKeepsTheBaseline)
{
	for (int refusal : {ENOENT, EAGAIN}) {
		stats_env e(true);
		e.m.stat_result = refusal;
		EXPECT_EQ(e.clear(), refusal);
		EXPECT_EQ(e.dev.ifd_snapshot, nullptr) << "a snapshot made for the refused clear";
		e.m.stat_result = 0;
		ASSERT_EQ(e.clear(), 0);
		void *snap = e.dev.ifd_snapshot;
		ASSERT_NE(snap, nullptr);
		// The live byte now differs from the 0 in the snapshot, so a copy taken by the refused
		// clear would show as 77.
		e.dev.ifd_counters[0] = 77;
		e.m.stat_result = refusal;
		EXPECT_EQ(e.clear(), refusal);
		EXPECT_EQ(e.dev.ifd_snapshot, snap);
		EXPECT_EQ(static_cast<uint8_t *>(snap)[0], 0) << "the baseline moved";
		// Declining sends the get to the kernel's counters, whose answer carries the baseline.
		e.m.stat_result = -1;
		if_stats_desc d;
		ASSERT_EQ(e.get(0, &d), 0);
		EXPECT_EQ(d.baseline, snap);
	}
}

TEST(IfStatsSlot, ClearThenGetDiffersByNothing)
{
	stats_env e(false);
	ASSERT_EQ(e.clear(), 0);
	if_stats_desc d;
	ASSERT_EQ(e.get(0, &d), 0);
	EXPECT_EQ(d.kernel_filled, 1);
	ASSERT_NE(d.baseline, nullptr);
	// Compares the first 128 bytes; the word at offset 128 holds flags, as the unit counter test
	// below uses it.
	EXPECT_EQ(memcmp(d.counters, d.baseline, 128), 0);
}

TEST(MacStats, Requests)
{
	stats_env e(true);
	stats_env bare_env(false, "sb-0/0/0");
	// Constructing bare_env moved cur to its own record, so it has to be pointed back before e's
	// slots are called.
	cur = &e.m;
	ifd *out = nullptr;
	EXPECT_EQ(ifd_getmacstats(nullptr, RTM_GET, 9999, 0, nullptr, &out), ENOENT);
	EXPECT_NE(console().find("Invalid ifl 9999"), std::string::npos);
	EXPECT_EQ(ifd_getmacstats(nullptr, RTM_CLEAR, e.unit.ifl_index, 0, nullptr, &out), -1);
	EXPECT_EQ(e.m.calls, 0) << "a clear through the get path calls nothing";
	EXPECT_EQ(ifd_getmacstats(nullptr, 7, e.unit.ifl_index, 0, nullptr, &out), EOPNOTSUPP);
	EXPECT_EQ(ifd_getmacstats(nullptr, RTM_GET, e.unit.ifl_index, 0, nullptr, &out), 0);
	EXPECT_EQ(out, &e.dev);
	EXPECT_EQ(e.m.last_ifl, &e.unit);
	cur = &bare_env.m;
	// With no slot, the error depends on the kind: EPROTONOSUPPORT when media statistics are
	// demanded, EOPNOTSUPP for kind 0.
	EXPECT_EQ(ifd_getmacstats(nullptr, RTM_GET, bare_env.unit.ifl_index, IFSTAT_KIND_MEDIA,
	    nullptr,
	    &out), EPROTONOSUPPORT);
	EXPECT_EQ(ifd_getmacstats(nullptr, RTM_GET, bare_env.unit.ifl_index, 0, nullptr, &out),
	    EOPNOTSUPP);
	cur = &e.m;
}

TEST(MacDb, Requests)
{
	stats_env e(true);
	ifd *out = nullptr;
	EXPECT_EQ(ifd_getmacdb(nullptr, RTM_CLEAR, e.dev.ifd_index, 0, nullptr, 0, nullptr, 0, 0,
	    &out),
	    EOPNOTSUPP);
	EXPECT_NE(console().find("EOPNOTSUPP ifd "), std::string::npos);
	// An unknown unit gives EINVAL here, where ifd_getmacstats gives ENOENT.
	EXPECT_EQ(ifd_getmacdb(nullptr, RTM_GET, 0, 0, nullptr, 0, nullptr, IFMACDB_BY_IFL, 9999,
	    &out),
	    EINVAL);
	// Index 0 selects lookup by name, with 8 the length of the name. A request for the device
	// reaches the module with a null unit.
	EXPECT_EQ(ifd_getmacdb(nullptr, RTM_GET, 0, 8, "st-0/0/0", 0, nullptr, 0, 0, &out), 0);
	EXPECT_EQ(e.m.last_ifl, nullptr);
	EXPECT_EQ(ifd_getmacdb(nullptr, RTM_GETNEXT, 0, 0, nullptr, 0, nullptr, IFMACDB_BY_IFL,
	    e.unit.ifl_index, &out), 0);
	EXPECT_EQ(e.m.last_ifl, &e.unit);
	EXPECT_EQ(e.m.last_op, RTM_GETNEXT);
	EXPECT_EQ(out, &e.dev);
	e.dev.ifd_m.mac_db = nullptr;
	EXPECT_EQ(ifd_getmacdb(nullptr, RTM_GET, e.dev.ifd_index, 0, nullptr, 0, nullptr, 0, 0,
	    &out),
	    EOPNOTSUPP);
}

TEST(MacClear, FindsTheObjectOrSaysWhy)
{
	stats_env e(true);
	const uint32_t w[3] = {1, 2, 3};
	struct row {
		const char *what;
		uint16_t index;
		uint32_t iflidx;
		const char *name;
		uint32_t unit;
		int devonly;
		int want;
		// Searched for letter by letter in the console text, so the spelling must match the
		// message exactly.
		const char *log;
	} rows[] = {
	    {"device by index", 0, 0, nullptr, 0, 1, 0, nullptr},
	    {"device by name", 0, 0, "st-0/0/0", 0, 1, 0, nullptr},
	    {"missing device index", 999, 0, nullptr, 0, 1, ENOENT,
		"cannot retrive ifd ptr from index=999"},
	    {"missing device name", 0, 0, "zz-9/9/9", 0, 1, ENOENT,
		"Cannot retrieve ifd ptr for zz-9/9/9"},
	    {"unit by name", 0, 0, "st-0/0/0", 3, 0, 0, nullptr},
	    {"missing unit by name", 0, 0, "st-0/0/0", 4, 0, ENOENT,
		"canot retrieve ifl ptr for st-0/0/0.4"},
	    {"missing unit index", 0, 9999, nullptr, 0, 0, ENOENT,
		"cannot retrieve ifl ptr from index=9999"},
	};
	// The index is known once the device is attached, so this row is completed here.
	rows[0].index = e.dev.ifd_index;
	for (auto &r : rows) {
		for (int db = 0; db < 2; db++) {
			host_console_clear();
			// Resets the record in place, so cur stays valid and the call count starts at 0 for
			// each clear.
			e.m = {};
			int namelen = r.name ? int(strlen(r.name)) : 0;
			int got = db ? ifd_clearmacdb(r.index, r.iflidx, namelen, r.name, r.unit, w,
			    r.devonly) : ifd_clearmacstats(r.index, r.iflidx, namelen, r.name, r.unit,
			    r.devonly);
			EXPECT_EQ(got, r.want) << r.what << " db " << db;
			if (r.log)
				EXPECT_NE(console().find(r.log), std::string::npos) << r.what;
			if (r.want != 0)
				continue;
			EXPECT_EQ(e.m.calls, 1) << r.what;
			EXPECT_EQ(e.m.last_devonly, r.devonly) << r.what;
			EXPECT_EQ(e.m.last_ifl, r.devonly ? nullptr : &e.unit) << r.what;
			// The three words are passed by the database clear alone; the statistics clear has no
			// such argument.
			if (db)
				EXPECT_EQ(e.m.words[2], 3u) << r.what;
		}
	}
	e.dev.ifd_m.clear_mac_stats = nullptr;
	EXPECT_EQ(ifd_clearmacstats(e.dev.ifd_index, 0, 0, nullptr, 0, 1), EOPNOTSUPP);
}

TEST(IfdAlarm, KindAndBitsFromTheStatisticsTlvs)
{
	// Type 11 body with a leading 2 and two alarm words 204 bytes apart: 0x1 at offset 8 and 0x30
	// at offset 212. Together they give 0x31. The resize must come before the second word is
	// copied in.
	std::vector<uint8_t> eleven = words({2, 0, 0x1, 0});
	eleven.resize(4 + 8 + 204 + 4);
	uint32_t second = 0x30;
	memcpy(&eleven[8 + 204], &second, 4);
	struct row {
		const char *what;
		// Order matters: an unknown type 5 is passed over, and in the type 150 row the type 28
		// behind it changes neither kind nor alarms.
		std::vector<std::pair<uint16_t, std::vector<uint8_t>>> tlvs;
		uint8_t kind;
		uint32_t alarms;
	} rows[] = {
	    {"nothing known", {{5, words({7})}}, 0, 0},
	    {"type 28 after an unknown one", {{5, words({7})}, {28, words({0x11})}}, 2, 0x11},
	    {"type 129 reads the second word", {{129, words({0xff, 0x44})}}, 7, 0x44},
	    {"type 150", {{150, words({0x8})}, {28, words({1})}}, 9, 0x8},
	    {"type 11 ORs its entries", {{11, eleven}}, 1, 0x31},
	};
	for (auto &r : rows) {
		stats_env e(true);
		for (auto &[t, body] : r.tlvs)
			put_tlv(e.m.tlv, t, body);
		// Seeded with values no row expects, so the row with nothing known proves that zeros are
		// written rather than the outputs left alone.
		uint8_t kind = 0xff;
		uint32_t alarms = 0xffffffff;
		ifd *out = nullptr;
		ASSERT_EQ(ifdalarm_request(nullptr, RTM_GET, e.dev.ifd_index, 0, nullptr, &kind,
		    &alarms, &out),
		    0) << r.what;
		EXPECT_EQ(kind, r.kind) << r.what;
		EXPECT_EQ(alarms, r.alarms) << r.what;
	}
	stats_env e(true);
	uint8_t kind;
	uint32_t alarms;
	ifd *out = nullptr;
	EXPECT_EQ(ifdalarm_request(nullptr, RTM_GET, 999, 0, nullptr, &kind, &alarms, &out),
	    ENOENT);
}

TEST(IfdAlarm, ChangeReachesTheListeners)
{
	// Static so that the lambda can use it without a capture; a capturing lambda would not convert
	// to the hook's function pointer.
	static std::vector<uint32_t> heard;
	if_report_hooks hooks = {};
	hooks.ifd_alarm = [](ifd *, uint8_t kind, uint32_t alarms, uint32_t changed) {
		heard = {kind, alarms, changed};
	};
	const if_report_hooks *saved = if_reports;
	if_reports = &hooks;
	stats_env e(false);
	ifdalarm_change(&e.dev, 3, 0x5, 0x4);
	// hooks is a local, so the global pointer must be put back before the test returns.
	if_reports = saved;
	EXPECT_EQ(heard, (std::vector<uint32_t>{3, 0x5, 0x4}));
}

namespace {
u_int fake_count;
u_int
fake_read(struct timecounter *)
{
	return fake_count;
}
} // namespace

TEST(StatsCache, AgeInTenthsOfASecond)
{
	// The fake counter is current for this case only; later cases keep the
	// clock they had.
	struct timecounter *was = kernel::timecounter;
	ASSERT_NE(was, nullptr);
	// Static so that the address given to tc_init stays valid after the case ends.
	static struct timecounter tc = {};
	tc.tc_get_timecount = fake_read;
	tc.tc_counter_mask = 0xffffffffu;
	// At 1 MHz one count is a microsecond, so adding 20000000 below moves the clock 20 s. The
	// windup before the step sets the starting point and the one after it takes the step into the
	// uptime.
	tc.tc_frequency = 1000000;
	tc.tc_name = "statsfake";
	tc.tc_quality = 1000;
	tc_init(&tc);
	tc_windup();
	fake_count += 20000000;	// 20 s on
	tc_windup();
	kernel::timeval up;
	getmicrouptime(&up);
	// Uptime in tenths of a second: 20.35 s gives 200 + 3 = 203.
	uint32_t now = uint32_t(up.tv_sec) * 10u + uint32_t(up.tv_usec) / 100000u;
	// Keeps the unsigned now - 15 below from wrapping.
	ASSERT_GE(now, 20u);
	stats_agging_delta_time = 10;
	uint32_t hits = stats_cache_hit, misses = stats_cache_miss;
	// A zero stamp asks for a refresh whatever the age limit. Of the three calls here two ask for
	// a refresh, yet the miss counter rises by one, so one of those two is not counted.
	EXPECT_EQ(stats_need_refresh(nullptr, 0), 1);
	EXPECT_EQ(stats_need_refresh(nullptr, now - 5), 0) << "half a second old";
	EXPECT_EQ(stats_need_refresh(nullptr, now - 15), 1) << "a second and a half old";
	EXPECT_EQ(stats_cache_hit, hits + 1);
	EXPECT_EQ(stats_cache_miss, misses + 1);
	// With the limit at 20 tenths, the age of 15 that was too old a moment ago is accepted.
	stats_agging_delta_time = 20;
	EXPECT_EQ(stats_need_refresh(nullptr, now - 15), 0);
	stats_agging_delta_time = 10;
	kernel::timecounter = was;
	tc_windup();
}

} // namespace nettest

namespace nettest {

TEST(IfStatsSlot, UnitCountersThroughTheDeviceSlot)
{
	struct row {
		const char *what;
		int result;
		bool fill;
		int kind;
		uint32_t iflflags;
		bool unit_counters;
		uint32_t devstatflags;
		int want;
		int calls;
		// Index into the want array below.
		int counters;	// 0 none, 1 the module's, 2 the unit's, 3 the device's
	} rows[] = {
	    {"the module's answer", 0, true, 0, 0, false, 0, 0, 1, 1},
	    {"module without counters: the device's", -1, false, 0, 0, false, 0, 0, 1, 3},
	    {"module without counters: the unit's own first", -1, false, 0, 0, true, 0, 0, 1, 2},
	    {"the device forbids the fallback", -1, false, 0, 0, false, 0x10, 0, 1, 0},
	    {"media counters required", -1, false, 2, 0, false, 0, EPROTONOSUPPORT, 1, 0},
	    {"kernel counters only: the module is not asked", 0, true, 1, 0, false, 0, 0, 0, 3},
	    {"a unit with logical flag 0x2 is not asked", 0, true, 0, 0x2, false, 0, 0, 0, 3},
	    {"the module's error", EIO, false, 0, 0, false, 0, EIO, 1, 0},
	};
	for (auto &r : rows) {
		stats_env e(true);
		e.m.stat_result = r.result;
		e.m.fill = r.fill;
		e.unit.ifl_flags = r.iflflags;
		uint8_t own[140] = {};
		if (r.unit_counters)
			e.unit.ifl_counters = own;
		// Written even when 0, because the constructor's byte pattern would otherwise be read as
		// flags. Bit 0x10 is the one that forbids falling back to the device's counters.
		memcpy(e.dev.ifd_counters + 128, &r.devstatflags, 4);
		if_stats_desc d;
		ifl *out = nullptr;
		EXPECT_EQ(ifl_getstats(nullptr, RTM_GET, e.unit.ifl_index, 0, 0, nullptr, 0, r.kind,
		    0, 0, &d,
		    &out), r.want) << r.what;
		EXPECT_EQ(e.m.calls, r.calls) << r.what;
		// own goes out of scope before e is destroyed, so the unit must drop the pointer first,
		// also on the rows that continue early.
		e.unit.ifl_counters = nullptr;
		if (r.want != 0)
			continue;
		EXPECT_EQ(out, &e.unit) << r.what;
		const void *want[] = {nullptr, e.m.own, own, e.dev.ifd_counters};
		EXPECT_EQ(d.counters, want[r.counters]) << r.what;
		// The mark is set when the module declined or was not asked. With the fallback forbidden
		// it is still 1, although the counters are null.
		EXPECT_EQ(d.kernel_filled, r.result == -1 || r.calls == 0 ? 1 : 0) << r.what;
	}
}

TEST(IfStatsSlot, UnitClearsAskTheModuleFirst)
{
	stats_env e(true);
	uint8_t cur1[140], cur2[140];
	// Each source has its own fill value, 1, 2 and 9, so the first byte of a baseline tells where
	// it was copied from.
	memset(cur1, 1, sizeof cur1);
	memset(cur2, 2, sizeof cur2);
	e.unit.ifl_counters = cur1;
	e.unit.ifl_counters2 = cur2;
	uint8_t pol[IFSTAT_POLICER_LEN];
	memset(pol, 9, sizeof pol);
	e.unit.ifl_polstats = pol;
	// A refusal with 2 keeps no baseline copy; the module's other answers
	// are the result with the copy taken.
	e.m.stat_result = ENOENT;
	EXPECT_EQ(ifl_clearstats(&e.dev, RTM_CLEAR, &e.unit, IFSTAT_KIND_KERNEL), ENOENT);
	ASSERT_NE(e.unit.ifl_counters_base, nullptr) << "allocated before the module is asked";
	// Still 0 and not 1: the refusal left the new baseline without a copy.
	EXPECT_EQ(static_cast<uint8_t *>(e.unit.ifl_counters_base)[0], 0);
	e.m.stat_result = -1;
	EXPECT_EQ(ifl_clearstats(&e.dev, RTM_CLEAR, &e.unit, IFSTAT_KIND_KERNEL), 0);
	EXPECT_EQ(static_cast<uint8_t *>(e.unit.ifl_counters_base)[0], 1);
	// Unlike ENOENT, EIO is returned with the copies taken. The media kind covers both the second
	// counter set and the policer statistics.
	e.m.stat_result = EIO;
	EXPECT_EQ(ifl_clearstats(&e.dev, RTM_CLEAR, &e.unit, IFSTAT_KIND_MEDIA), EIO);
	EXPECT_EQ(static_cast<uint8_t *>(e.unit.ifl_counters2_base)[0], 2);
	ASSERT_NE(e.unit.ifl_polstats_base, nullptr);
	EXPECT_EQ(static_cast<uint8_t *>(e.unit.ifl_polstats_base)[0], 9);
	EXPECT_EQ(e.m.calls, 3);
	EXPECT_EQ(ifl_clearstats(&e.dev, RTM_CLEAR, &e.unit, 3), EINVAL);
	// Kind 0 through the request clears both kinds.
	e.m.stat_result = 0;
	cur1[0] = cur2[0] = 5;
	ifl *out = nullptr;
	EXPECT_EQ(ifl_getstats(nullptr, RTM_CLEAR, e.unit.ifl_index, 0, 0, nullptr, 0, 0, 0, 0,
	    nullptr,
	    &out), 0);
	EXPECT_EQ(static_cast<uint8_t *>(e.unit.ifl_counters_base)[0], 5);
	EXPECT_EQ(static_cast<uint8_t *>(e.unit.ifl_counters2_base)[0], 5);
	// The baselines were allocated by the clears and are released here, the policer one under its
	// own malloc type.
	free(e.unit.ifl_counters_base, M_IFSTAT);
	free(e.unit.ifl_counters2_base, M_IFSTAT);
	free(e.unit.ifl_polstats_base, M_IFLPOLSTAT);
	e.unit.ifl_counters_base = e.unit.ifl_counters2_base = e.unit.ifl_polstats_base = nullptr;
	// These point at arrays on the stack that are gone before e's destructor detaches the unit.
	e.unit.ifl_counters = e.unit.ifl_counters2 = e.unit.ifl_polstats = nullptr;
}

namespace {
int fam_stat_calls;
int
fam_stats(iff *, int, void *desc)
{
	fam_stat_calls++;
	static_cast<uint8_t *>(desc)[0] = 0xab;
	return 0;
}
const iff_procs vpls_procs = {.stats = fam_stats};
} // namespace

TEST(IfStatsSlot, FamilyStatisticsAreVplsOnly)
{
	constexpr int AF_VPLS = 50;
	stats_env e(true);
	static iff fam;
	// Being static, the family keeps its state between runs in one process, so it is reset before
	// use.
	fam = {};
	fam.iff_af = AF_VPLS;
	fam.iff_proc = &vpls_procs;
	iff_add(&e.unit, &fam);
	uint8_t desc[IFF_STATS_DESC_LEN];
	iff *out = nullptr;
	uint32_t li = e.unit.ifl_index;
	struct {
		const char *what;
		int op, kind, af;
		uint32_t ifl;
		int want;
	} rows[] = {
	    {"another family", RTM_GET, 2, 2, li, EOPNOTSUPP},
	    {"no unit", RTM_GET, 2, AF_VPLS, 99999, ENOENT},
	    {"operation 6", RTM_CLEAR, 2, AF_VPLS, li, EOPNOTSUPP},
	    {"kind 0", RTM_GET, 0, AF_VPLS, li, EOPNOTSUPP},
	    {"through the slot", RTM_GET, 2, AF_VPLS, li, 0},
	};
	for (auto &r : rows) {
		fam_stat_calls = 0;
		// Overwritten before each row, so the 0xab checked after the loop must come from the last
		// row, the one that succeeds.
		desc[0] = 1;
		EXPECT_EQ(iff_getstats(nullptr, r.op, r.ifl, r.kind, desc, r.af, &out),
		    r.want) << r.what;
		EXPECT_EQ(fam_stat_calls, r.want == 0 ? 1 : 0) << r.what;
	}
	EXPECT_EQ(desc[0], 0xab);
	EXPECT_EQ(out, &fam);
	// The family outlives this test, so it is unlinked before the unit goes away.
	iff_remove(&fam);
}

} // namespace nettest
