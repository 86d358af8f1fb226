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
	int stat_result = -1;
	bool fill = false;
	std::vector<uint8_t> tlv;
	int calls = 0, last_op = 0, last_devonly = -1;
	ifl *last_ifl = nullptr;
	uint32_t words[3] = {};
	uint8_t own[140] = {};
};
media *cur;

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

struct stats_env {
	media m;
	ifd dev = {};
	ifl unit = {};
	explicit stats_env(bool with_slots, const char *name = "st-0/0/0")
	{
		cur = &m;
		strcpy(dev.ifd_name, name);
		if (with_slots) {
			dev.ifd_m.stat = m_stat;
			dev.ifd_m.mac_stats = m_mac_stats;
			dev.ifd_m.mac_db = m_mac_db;
			dev.ifd_m.clear_mac_db = m_clear_mac_db;
			dev.ifd_m.clear_mac_stats = m_clear_mac_stats;
		}
		for (int i = 0; i < 140; i++)
			dev.ifd_counters[i] = uint8_t(i);
		EXPECT_EQ(ifd_attach(&dev), 0);
		unit.ifl_unit = 3;
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		cninit();
		host_console_clear();
	}
	~stats_env()
	{
		ifl_detach(&unit);
		ifd_detach(&dev);
		free(dev.ifd_snapshot, M_IFSTAT);
		cur = nullptr;
	}
	int get(int kind, if_stats_desc *desc)
	{
		ifd *out = nullptr;
		return ifd_getstats(RTM_GET, dev.ifd_index, 0, nullptr, kind, desc, &out);
	}
	int clear()
	{
		ifd *out = nullptr;
		return ifd_getstats(RTM_CLEAR, dev.ifd_index, 0, nullptr, 0, nullptr, &out);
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
	uint16_t len = uint16_t(4 + body.size());
	size_t at = b.size();
	b.resize(at + ((len + 3u) & ~3u));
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
		if (r.want != 0)
			continue;
		EXPECT_EQ(d.kernel_filled, r.marker) << r.what;
		EXPECT_EQ(d.counters, r.own ? static_cast<const void *>(e.m.own)
		    : static_cast<const void *>(e.dev.ifd_counters)) << r.what;
	}
}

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
		e.dev.ifd_counters[0] = 77;
		e.m.stat_result = refusal;
		EXPECT_EQ(e.clear(), refusal);
		EXPECT_EQ(e.dev.ifd_snapshot, snap);
		EXPECT_EQ(static_cast<uint8_t *>(snap)[0], 0) << "the baseline moved";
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
	EXPECT_EQ(memcmp(d.counters, d.baseline, 128), 0);
}

TEST(MacStats, Requests)
{
	stats_env e(true);
	stats_env bare_env(false, "sb-0/0/0");
	cur = &e.m;
	ifd *out = nullptr;
	EXPECT_EQ(ifd_getmacstats(RTM_GET, 9999, 0, nullptr, &out), ENOENT);
	EXPECT_NE(console().find("Invalid ifl 9999"), std::string::npos);
	EXPECT_EQ(ifd_getmacstats(RTM_CLEAR, e.unit.ifl_index, 0, nullptr, &out), -1);
	EXPECT_EQ(e.m.calls, 0) << "a clear through the get path calls nothing";
	EXPECT_EQ(ifd_getmacstats(7, e.unit.ifl_index, 0, nullptr, &out), EOPNOTSUPP);
	EXPECT_EQ(ifd_getmacstats(RTM_GET, e.unit.ifl_index, 0, nullptr, &out), 0);
	EXPECT_EQ(out, &e.dev);
	EXPECT_EQ(e.m.last_ifl, &e.unit);
	cur = &bare_env.m;
	EXPECT_EQ(ifd_getmacstats(RTM_GET, bare_env.unit.ifl_index, IFSTAT_KIND_MEDIA, nullptr,
	    &out), EPROTONOSUPPORT);
	EXPECT_EQ(ifd_getmacstats(RTM_GET, bare_env.unit.ifl_index, 0, nullptr, &out),
	    EOPNOTSUPP);
	cur = &e.m;
}

TEST(MacDb, Requests)
{
	stats_env e(true);
	ifd *out = nullptr;
	EXPECT_EQ(ifd_getmacdb(RTM_CLEAR, e.dev.ifd_index, 0, nullptr, 0, nullptr, 0, 0, &out),
	    EOPNOTSUPP);
	EXPECT_NE(console().find("EOPNOTSUPP ifd "), std::string::npos);
	EXPECT_EQ(ifd_getmacdb(RTM_GET, 0, 0, nullptr, 0, nullptr, IFMACDB_BY_IFL, 9999, &out),
	    EINVAL);
	EXPECT_EQ(ifd_getmacdb(RTM_GET, 0, 8, "st-0/0/0", 0, nullptr, 0, 0, &out), 0);
	EXPECT_EQ(e.m.last_ifl, nullptr);
	EXPECT_EQ(ifd_getmacdb(RTM_GETNEXT, 0, 0, nullptr, 0, nullptr, IFMACDB_BY_IFL,
	    e.unit.ifl_index, &out), 0);
	EXPECT_EQ(e.m.last_ifl, &e.unit);
	EXPECT_EQ(e.m.last_op, RTM_GETNEXT);
	EXPECT_EQ(out, &e.dev);
	e.dev.ifd_m.mac_db = nullptr;
	EXPECT_EQ(ifd_getmacdb(RTM_GET, e.dev.ifd_index, 0, nullptr, 0, nullptr, 0, 0, &out),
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
	rows[0].index = e.dev.ifd_index;
	for (auto &r : rows) {
		for (int db = 0; db < 2; db++) {
			host_console_clear();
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
			if (db)
				EXPECT_EQ(e.m.words[2], 3u) << r.what;
		}
	}
	e.dev.ifd_m.clear_mac_stats = nullptr;
	EXPECT_EQ(ifd_clearmacstats(e.dev.ifd_index, 0, 0, nullptr, 0, 1), EOPNOTSUPP);
}

TEST(IfdAlarm, KindAndBitsFromTheStatisticsTlvs)
{
	std::vector<uint8_t> eleven = words({2, 0, 0x1, 0});
	eleven.resize(4 + 8 + 204 + 4);
	uint32_t second = 0x30;
	memcpy(&eleven[8 + 204], &second, 4);
	struct row {
		const char *what;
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
		uint8_t kind = 0xff;
		uint32_t alarms = 0xffffffff;
		ifd *out = nullptr;
		ASSERT_EQ(ifdalarm_request(RTM_GET, e.dev.ifd_index, 0, nullptr, &kind, &alarms, &out),
		    0) << r.what;
		EXPECT_EQ(kind, r.kind) << r.what;
		EXPECT_EQ(alarms, r.alarms) << r.what;
	}
	stats_env e(true);
	uint8_t kind;
	uint32_t alarms;
	ifd *out = nullptr;
	EXPECT_EQ(ifdalarm_request(RTM_GET, 999, 0, nullptr, &kind, &alarms, &out), ENOENT);
}

TEST(IfdAlarm, ChangeReachesTheListeners)
{
	static std::vector<uint32_t> heard;
	if_report_hooks hooks = {};
	hooks.ifd_alarm = [](ifd *, uint8_t kind, uint32_t alarms, uint32_t changed) {
		heard = {kind, alarms, changed};
	};
	const if_report_hooks *saved = if_reports;
	if_reports = &hooks;
	stats_env e(false);
	ifdalarm_change(&e.dev, 3, 0x5, 0x4);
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
	static struct timecounter tc = {};
	tc.tc_get_timecount = fake_read;
	tc.tc_counter_mask = 0xffffffffu;
	tc.tc_frequency = 1000000;
	tc.tc_name = "statsfake";
	tc.tc_quality = 1000;
	tc_init(&tc);
	tc_windup();
	fake_count += 20000000;	// 20 s on
	tc_windup();
	kernel::timeval up;
	getmicrouptime(&up);
	uint32_t now = uint32_t(up.tv_sec) * 10u + uint32_t(up.tv_usec) / 100000u;
	ASSERT_GE(now, 20u);
	stats_agging_delta_time = 10;
	uint32_t hits = stats_cache_hit, misses = stats_cache_miss;
	EXPECT_EQ(stats_need_refresh(0), 1);
	EXPECT_EQ(stats_need_refresh(now - 5), 0) << "half a second old";
	EXPECT_EQ(stats_need_refresh(now - 15), 1) << "a second and a half old";
	EXPECT_EQ(stats_cache_hit, hits + 1);
	EXPECT_EQ(stats_cache_miss, misses + 1);
	stats_agging_delta_time = 20;
	EXPECT_EQ(stats_need_refresh(now - 15), 0);
	stats_agging_delta_time = 10;
	kernel::timecounter = was;
	tc_windup();
}

} // namespace nettest
