// Point changes through the generic handlers that ifd_attach installs:
// what each object accepts, what it refuses (and logs), what is reported,
// and the TLV walker's bounds.

#include "net_fixture.h"
#include "net/if_pointchange.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/errno.h"

namespace nettest {
namespace {

std::vector<std::string> reports;
void on_ifd(int op, ifd *, uint32_t mask) { reports.push_back("ifd " + std::to_string(op) +
    " " + std::to_string(mask)); }
void on_ifl(int op, ifl *l) { reports.push_back("ifl " + std::to_string(op) + " " +
    std::to_string(l->ifl_unit)); }
void on_iff(int op, iff *f) { reports.push_back("iff " + std::to_string(op) + " " +
    std::to_string(f->iff_af)); }

struct pc_env {
	if_report_hooks hooks = {on_ifd, on_ifl, on_iff, nullptr, nullptr};
	const if_report_hooks *saved = if_reports;
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	pc_env()
	{
		strcpy(dev.ifd_name, "pc-0/0/0");
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fam.iff_af = 2;
		fam.iff_ifl = &unit;
		if_reports = &hooks;
		reports.clear();
		cninit();
		host_console_clear();
	}
	~pc_env()
	{
		if_reports = saved;
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
};

// TLVs {type, length} with the value bytes zero, each padded to 4.
std::vector<uint8_t>
tlvs(std::initializer_list<std::pair<uint16_t, uint16_t>> list)
{
	std::vector<uint8_t> b;
	for (auto [type, len] : list) {
		size_t at = b.size();
		b.resize(at + (len < 4 ? 4u : (len + 3u) & ~3u));
		memcpy(&b[at], &type, 2);
		memcpy(&b[at + 2], &len, 2);
	}
	return b;
}

std::vector<uint8_t>
cut(std::vector<uint8_t> b, size_t n)
{
	b.resize(n);
	return b;
}

std::string
console()
{
	return host_console_text();
}

} // namespace

TEST(PointChange, AttachInstallsTheGenericHandlers)
{
	pc_env e;
	EXPECT_EQ(e.dev.ifd_m.ifdpointchange, if_generic_ifdpointchange);
	EXPECT_EQ(e.dev.ifd_m.iflpointchange, if_generic_iflpointchange);
	EXPECT_EQ(e.dev.ifd_m.iffpointchange, if_generic_iffpointchange);
}

TEST(PointChange, WhatEachObjectAcceptsAndRefuses)
{
	std::vector<uint8_t> objidx = tlvs({{IFTLV_OBJ_INDEX, 12}});
	std::vector<uint8_t> other = tlvs({{7, 8}});
	uint8_t filters[60];
	memset(filters, 0x5a, sizeof filters);
	struct row {
		const char *what;
		char obj;	// d, l, f
		if_pointchange rq;
		int want;
		const char *report;	// null: nothing reported
		const char *log;	// null: nothing logged
	} rows[] = {
	    {"empty device change: only the time", 'd', {}, 0, nullptr, nullptr},
	    {"device flag", 'd', {0x1, 0x40, nullptr, 0, nullptr}, EOPNOTSUPP, nullptr,
		"pointchange for flag 00000040 not supported on IFD pc-0/0/0"},
	    {"device field", 'd', {0x8, 0, nullptr, 0, nullptr}, EOPNOTSUPP, nullptr,
		"pointchange for field 00000008 not supported on IFD pc-0/0/0"},
	    {"device TLV", 'd', {0, 0, other.data(), uint32_t(other.size()), nullptr}, EOPNOTSUPP,
		nullptr, "pointchange for TLV type 00000007 not supported on IFD pc-0/0/0"},
	    {"unit object indexes", 'l', {0, 0, objidx.data(), uint32_t(objidx.size()), nullptr},
		0, "ifl 2 0", nullptr},
	    {"unit field", 'l', {0x4, 0, nullptr, 0, nullptr}, EOPNOTSUPP, nullptr,
		"pointchange for field 00000004 not supported on IFL pc-0/0/0.0"},
	    {"unit TLV after accepted indexes", 'l',
		{0, 0, nullptr, 0, nullptr}, EOPNOTSUPP, nullptr,
		"pointchange for TLV type 00000007 not supported on IFL pc-0/0/0.0"},
	    {"family filters", 'f', {0x2, 0, nullptr, 0, filters}, 0, "iff 2 2", nullptr},
	    {"family 64-bit flag", 'f', {0x1, 1ull << 40, nullptr, 0, nullptr}, EOPNOTSUPP, nullptr,
		"pointchange for flag 0000010000000000 not supported on IFF pc-0/0/0.0"},
	    {"family field 4", 'f', {0x4, 0, nullptr, 0, nullptr}, EOPNOTSUPP, nullptr,
		"pointchange for field 00000004 not supported on IFF pc-0/0/0.0"},
	};
	std::vector<uint8_t> both = tlvs({{IFTLV_OBJ_INDEX, 12}, {7, 4}});
	rows[6].rq.info = both.data();
	rows[6].rq.infolen = uint32_t(both.size());
	for (auto &r : rows) {
		pc_env e;
		int got = r.obj == 'd' ? e.dev.ifd_m.ifdpointchange(&e.dev, &r.rq)
		    : r.obj == 'l' ? e.dev.ifd_m.iflpointchange(&e.dev, &e.unit, &r.rq)
		    : e.dev.ifd_m.iffpointchange(&e.unit, &e.fam, &r.rq);
		EXPECT_EQ(got, r.want) << r.what;
		EXPECT_EQ(reports, r.report ? std::vector<std::string>{r.report}
		    : std::vector<std::string>{}) << r.what;
		std::string log = console();
		if (r.log != nullptr)
			EXPECT_NE(log.find(r.log), std::string::npos) << r.what << ": " << log;
		else
			EXPECT_EQ(log.find("pointchange"), std::string::npos) << r.what << ": " << log;
	}
}

TEST(PointChange, FamilyFiltersAreCopied)
{
	pc_env e;
	uint8_t filters[60];
	for (int i = 0; i < 60; i++)
		filters[i] = uint8_t(i + 1);
	// Every value present: the family takes them all, not the presence
	// bytes and spares.
	filters[0] = 0xff, filters[1] = 0xff, filters[2] = 0x1f;
	EXPECT_EQ(iff_copy_filter(&e.fam, nullptr), 0);
	EXPECT_EQ(iff_copy_filter(&e.fam, filters), 1);
	for (int i = 0; i < 60; i++) {
		bool value = i == 4 || (i >= 6 && i < 58);
		EXPECT_EQ(e.fam.iff_filters[i], value ? filters[i] : 0) << "byte " << i;
	}
	EXPECT_EQ(iff_copy_filter(&e.fam, filters), 0) << "nothing changed the second time";
}

TEST(PointChange, ShortTlvEndsTheWalkWithoutFailing)
{
	pc_env e;
	std::vector<uint8_t> b = tlvs({{IFTLV_OBJ_INDEX, 2}, {7, 4}});
	if_pointchange rq = {0, 0, b.data(), uint32_t(b.size()), nullptr};
	EXPECT_EQ(if_generic_iflpointchange(&e.dev, &e.unit, &rq), 0);
	EXPECT_EQ(reports, std::vector<std::string>{"ifl 2 0"});
	EXPECT_NE(console().find("iftlv_getnext: short length TLV (pc-0/0/0.0: TLV "
	    "length 2, ifinfo length 8"), std::string::npos) << console();
}

TEST(PointChange, TlvWalkerBounds)
{
	pc_env e;
	struct row {
		const char *what;
		std::vector<uint8_t> buf;
		std::vector<uint16_t> types;	// what the walk returns, in order
		const char *log;
	} rows[] = {
	    {"padded lengths", tlvs({{1, 5}, {2, 4}, {3, 12}}), {1, 2, 3}, nullptr},
	    {"giant length", cut(tlvs({{1, 4}, {2, 40}}), 12), {1}, "giant length TLV"},
	    {"zero length", tlvs({{1, 0}}), {}, "short length TLV"},
	    {"empty area", {}, {}, nullptr},
	};
	for (auto &r : rows) {
		host_console_clear();
		const uint8_t *cur = r.buf.empty() ? nullptr : r.buf.data();
		uint32_t left = uint32_t(r.buf.size());
		std::vector<uint16_t> got;
		while (const iftlv_hdr *t = iftlv_getnext(&e.dev, nullptr, &cur, &left))
			got.push_back(t->type);
		EXPECT_EQ(got, r.types) << r.what;
		if (r.log != nullptr)
			EXPECT_NE(console().find(r.log), std::string::npos) << r.what;
	}
	// The cursor ends at null once everything was taken.
	std::vector<uint8_t> one = tlvs({{9, 4}});
	const uint8_t *cur = one.data();
	uint32_t left = 4;
	ASSERT_NE(iftlv_getnext(&e.dev, nullptr, &cur, &left), nullptr);
	EXPECT_EQ(cur, nullptr);
	EXPECT_EQ(left, 0u);
}

TEST(PointChange, FullChangesFromOthersAreLoggedNotRefused)
{
	pc_env e;
	EXPECT_EQ(if_change_validate_user("ifd_request"), 0);
	EXPECT_NE(console().find("ifd_request: RTM_ID <"), std::string::npos);
}

// A change the kernel made on its own (a tunnel's far end going away)
// reaches the listeners as a unit change; one with nothing changed
// reports nothing.
TEST(PointChange, KernelChangesReportOnlyWithAMask)
{
	pc_env e;
	e.unit.ifl_unit = 7;
	ifl_kern_change(&e.unit, 0);
	EXPECT_TRUE(reports.empty());
	ifl_kern_change(&e.unit, 0x9);
	ASSERT_EQ(reports.size(), 1u);
	EXPECT_EQ(reports[0], "ifl 2 7");
}

} // namespace nettest
