// PPP options, CHAP and PAP blocks and destination profiles of PPP and
// bundle units: the options container's checks and what it stores, the
// information written back, and the passwords: zeroed for unprivileged
// readers, never in the log, zeroed when the blocks are freed.

#include "../net/net_fixture.h"

#include <sanitizer/asan_interface.h>
#include <string>
#include <vector>

#include "machine/host_console.h"
#include "net/ml/if_mlsubr.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp_opts.h"
#include "sys/cons.h"
#include "sys/errno.h"

namespace uppp_opts_t {

using namespace kernel;
using bytes = std::vector<uint8_t>;

int changes;
void on_ifl(int, ifl *) { changes++; }
ml_bundle bundle_area;
ml_bundle *area_of(const ifl *) { return &bundle_area; }

void
put16(bytes &b, uint16_t v)
{
	b.push_back(uint8_t(v));
	b.push_back(uint8_t(v >> 8));
}

uint16_t
get16(const uint8_t *p)
{
	return uint16_t(p[0] | p[1] << 8);
}

// A TLV of type t around value v, padded to 4 when pad is set.
bytes
tlv(uint16_t t, const bytes &v, bool pad = true, int len = -1)
{
	bytes b;
	put16(b, t);
	put16(b, uint16_t(len >= 0 ? len : int(v.size()) + 4));
	b.insert(b.end(), v.begin(), v.end());
	while (pad && b.size() % 4)
		b.push_back(0);
	return b;
}

bytes
cat(std::initializer_list<bytes> parts)
{
	bytes b;
	for (const auto &p : parts)
		b.insert(b.end(), p.begin(), p.end());
	return b;
}

bytes
container(const bytes &subs)
{
	return tlv(IFTLV_TYPE_PPP_OPTIONS_T, subs, false);
}

// A field of a block written with text at off.
void
fill(bytes &b, size_t off, const char *text)
{
	memcpy(b.data() + off, text, strlen(text));
}

bytes
pap_value(const char *local_pw, const char *default_pw)
{
	bytes v(sizeof(uppp_pap), 0);
	fill(v, offsetof(uppp_pap, access_profile), "papprof");
	fill(v, offsetof(uppp_pap, local_name), "papname");
	fill(v, offsetof(uppp_pap, local_password), local_pw);
	v[offsetof(uppp_pap, passive)] = 1;
	fill(v, offsetof(uppp_pap, default_password), default_pw);
	return v;
}

bytes
chap_value(const char *default_pw)
{
	bytes v(sizeof(uppp_chap), 0);
	fill(v, offsetof(uppp_chap, access_profile), "chapprof");
	fill(v, offsetof(uppp_chap, local_name), "chapname");
	v[offsetof(uppp_chap, passive)] = 1;
	fill(v, offsetof(uppp_chap, default_password), default_pw);
	return v;
}

bool
contains(const uint8_t *p, size_t n, const char *s)
{
	return std::string(reinterpret_cast<const char *>(p), n).find(s) != std::string::npos;
}

// The same over a freed block, which the address sanitizer marks unreadable:
// the test reads it on purpose, to see that nothing secret was left.
bool
freed_contains(const uint8_t *p, size_t n, const char *s)
{
	ASAN_UNPOISON_MEMORY_REGION(p, n);
	const bool found = contains(p, n, s);
	ASAN_POISON_MEMORY_REGION(p, n);
	return found;
}

// A device with one unit of the given encapsulation: a PPP unit (with
// its record), a Cisco HDLC unit, or a bundle unit.
struct unit_env {
	if_report_hooks hooks = {nullptr, on_ifl, nullptr, nullptr, nullptr};
	const if_report_hooks *saved = if_reports;
	ifd dev = {};
	ifl unit = {};
	bool record;
	unit_env(uint8_t encaps, bool cisco = false, const char *name = "so-0/0/0")
	    : record(encaps != UPPP_ENC_MLPPP)
	{
		strcpy(dev.ifd_name, name);
		EXPECT_EQ(ifd_attach(&dev), 0);
		unit.ifl_encaps = encaps;
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		if (record)
			EXPECT_EQ(sppp_attach(&unit, cisco), 0);
		bundle_area = {};
		ml_bundle_of = area_of;
		if_reports = &hooks;
		changes = 0;
		cninit();
		host_console_clear();
	}
	~unit_env()
	{
		if_reports = saved;
		ml_bundle_of = nullptr;
		ml_bundle_release(&bundle_area);
		if (record)
			sppp_detach(&unit);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	int apply(const bytes &c) { return uppp_ifl_ppp_options_tlv(&unit, c.data()); }
	bytes info(bool privileged)
	{
		uint8_t type = 0;
		const uint32_t n = uppp_ifl_ppp_options_info(&unit, &type, nullptr, 0, privileged);
		bytes b(n + 8, 0xee);
		EXPECT_EQ(uppp_ifl_ppp_options_info(&unit, &type, b.data(), 4, privileged), n);
		EXPECT_EQ(type, 1);
		EXPECT_EQ(b[n + 4], 0xee);	// nothing past the size query
		return bytes(b.begin() + 4, b.begin() + 4 + n);
	}
};

const bytes timers = tlv(IFTLV_UPPP_OPT_RESTART_TIMERS, {3, 0, 7, 0});

TEST(UpppOptions, ContainerChecksAndChanges)
{
	struct {
		const char *what;
		uint8_t encaps;
		bytes subs;
		int result;
		int changes;
		const char *log;
	} cases[] = {
		{"empty container", UPPP_ENC_SERIAL, {}, 0, 0, nullptr},
		{"restart timers", UPPP_ENC_SERIAL, timers, 0, 1, nullptr},
		{"timers of length 10", UPPP_ENC_SERIAL,
		    tlv(IFTLV_UPPP_OPT_RESTART_TIMERS, {3, 0, 7, 0, 0, 0}), EINVAL, 0,
		    "IFTLV_UPPP_OPT_RESTART_TIMERS: Invalid TLV length (Actual: 10, Expected 8)"},
		{"common of length 8", UPPP_ENC_SERIAL, tlv(IFTLV_UPPP_OPT_COMMON, {1, 0, 0, 0}), EINVAL,
		    0, "IFTLV_UPPP_OPT_COMMONInvalid TLV length (Actual: 8, Expected 6)"},
		{"sub-TLV below its header", UPPP_ENC_SERIAL, tlv(9, {}, false, 2), EINVAL, 0,
		    "Short length IFTLV_TYPE_PPP_OPTIONS_T: TLV length 2"},
		{"sub-TLV past the container", UPPP_ENC_SERIAL, tlv(9, {0, 0, 0, 0}, true, 40), EINVAL,
		    0, "Giant length IFTLV_TYPE_PPP_OPTIONS_T: TLV length 40, Remaining length 8"},
		{"unknown type skipped", UPPP_ENC_SERIAL, cat({tlv(99, {1, 2, 3}), timers}), 0, 1,
		    nullptr},
		{"no term request on serial PPP", UPPP_ENC_SERIAL,
		    tlv(IFTLV_UPPP_OPT_NO_TERM_REQUEST, {1, 0}), 0, 0, nullptr},
		{"no term request on an MLPPP member", UPPP_ENC_ML_ATM_LLC,
		    tlv(IFTLV_UPPP_OPT_NO_TERM_REQUEST, {1, 0}), 0, 1, nullptr},
		{"fast route add on a PPP unit", UPPP_ENC_SERIAL,
		    tlv(IFTLV_UPPP_OPT_FAST_ROUTE_ADD, {1, 0}), 0, 0, nullptr},
		{"fast route add on a bundle", UPPP_ENC_MLPPP, tlv(IFTLV_UPPP_OPT_FAST_ROUTE_ADD, {1, 0}),
		    0, 1, nullptr},
		{"common on a bundle ignored", UPPP_ENC_MLPPP, tlv(IFTLV_UPPP_OPT_COMMON, {1, 0}), 0, 0,
		    nullptr},
		{"PAP on a bundle, timers before it kept", UPPP_ENC_MLPPP,
		    cat({timers, tlv(IFTLV_UPPP_OPT_PAP, pap_value("a", "b"))}), EOPNOTSUPP, 0, nullptr},
		{"Cisco HDLC unit", UPPP_ENC_CHDLC, timers, EOPNOTSUPP, 0, "Unexpected TLV on IFL so-0/0/0.0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		unit_env e(c.encaps, c.encaps == UPPP_ENC_CHDLC);
		EXPECT_EQ(e.apply(container(c.subs)), c.result);
		EXPECT_EQ(changes, c.changes);
		if (c.log != nullptr)
			EXPECT_NE(std::string(host_console_text()).find(c.log), std::string::npos)
			    << host_console_text();
	}
	{
		// Refused sub-TLVs leave what came before them applied.
		unit_env b(UPPP_ENC_MLPPP);
		EXPECT_EQ(b.apply(container(cat({timers,
		    tlv(IFTLV_UPPP_OPT_PAP, pap_value("a", "b"))}))), EOPNOTSUPP);
		ASSERT_NE(bundle_area.mb_restart, nullptr);
		EXPECT_EQ(static_cast<uppp_restart_timers *>(bundle_area.mb_restart)->ncp_restart_timer,
		    7);
	}
	// The same value again is no change.
	unit_env p(UPPP_ENC_SERIAL);
	EXPECT_EQ(p.apply(container(timers)), 0);
	EXPECT_EQ(p.apply(container(timers)), 0);
	EXPECT_EQ(changes, 1);
}

TEST(UpppOptions, InformationLayout)
{
	struct {
		const char *what;
		uint8_t encaps;
		bytes subs;
		std::vector<uint16_t> types;	// sub-TLVs written, in order
	} cases[] = {
		{"nothing stored", UPPP_ENC_SERIAL, {}, {}},
		{"no term request ignored on serial PPP", UPPP_ENC_SERIAL,
		    tlv(IFTLV_UPPP_OPT_NO_TERM_REQUEST, {1, 0}), {}},
		{"PPP unit in order", UPPP_ENC_SERIAL,
		    cat({tlv(IFTLV_UPPP_OPT_PAP, pap_value("x", "y")), timers,
		        tlv(IFTLV_UPPP_OPT_COMMON, {9, 0})}),
		    {IFTLV_UPPP_OPT_COMMON, IFTLV_UPPP_OPT_RESTART_TIMERS, IFTLV_UPPP_OPT_PAP}},
		{"MLPPP member", UPPP_ENC_FR, tlv(IFTLV_UPPP_OPT_NO_TERM_REQUEST, {1, 0}),
		    {IFTLV_UPPP_OPT_NO_TERM_REQUEST}},
		{"bundle", UPPP_ENC_MLPPP, timers,
		    {IFTLV_UPPP_OPT_RESTART_TIMERS, IFTLV_UPPP_OPT_FAST_ROUTE_ADD}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		unit_env e(c.encaps);
		ASSERT_EQ(e.apply(container(c.subs)), 0);
		const bytes b = e.info(true);
		if (c.types.empty()) {
			EXPECT_TRUE(b.empty());
			continue;
		}
		ASSERT_GE(b.size(), 4u);
		EXPECT_EQ(get16(&b[0]), IFTLV_TYPE_PPP_OPTIONS_T);
		EXPECT_EQ(get16(&b[2]), b.size());
		std::vector<uint16_t> seen;
		for (size_t at = 4; at + 4 <= b.size(); at += (get16(&b[at + 2]) + 3u) & ~3u) {
			seen.push_back(get16(&b[at]));
			const uint16_t want = seen.back() == IFTLV_UPPP_OPT_PAP ? 838 :
			    seen.back() == IFTLV_UPPP_OPT_RESTART_TIMERS ? 8 : 6;
			EXPECT_EQ(get16(&b[at + 2]), want);
			if (seen.back() == IFTLV_UPPP_OPT_RESTART_TIMERS)
				EXPECT_EQ(get16(&b[at + 6]), 7);
			if (seen.back() == IFTLV_UPPP_OPT_COMMON)
				EXPECT_EQ(b[at + 4], 9);
		}
		EXPECT_EQ(seen, c.types);
	}
}

TEST(UpppOptions, ChapBlock)
{
	unit_env e(UPPP_ENC_SERIAL);
	const bytes c = tlv(IFTLV_TYPE_PPP_CHAP_OPTIONS_T, chap_value("chappw"), false);
	EXPECT_EQ(uppp_handle_chap_options(&e.unit, c.data()), 0);
	EXPECT_EQ(uppp_handle_chap_options(&e.unit, c.data()), 0);
	EXPECT_EQ(changes, 1);	// the same block twice changes once
	bytes bad = tlv(IFTLV_TYPE_PPP_CHAP_OPTIONS_T, bytes(577, 1), false);
	EXPECT_EQ(uppp_handle_chap_options(&e.unit, bad.data()), EINVAL);
	EXPECT_NE(std::string(host_console_text()).find("TLV size mismatch (tlv_len = 581)"),
	    std::string::npos);
	const bytes b = e.info(true);
	ASSERT_EQ(b.size(), 584u);
	EXPECT_EQ(get16(&b[0]), IFTLV_TYPE_PPP_CHAP_OPTIONS_T);
	EXPECT_EQ(get16(&b[2]), 582);
	EXPECT_TRUE(std::equal(c.begin() + 4, c.end(), b.begin() + 4));	// the refusal kept it
	unit_env h(UPPP_ENC_CHDLC, true, "so-0/0/1");
	EXPECT_EQ(uppp_handle_chap_options(&h.unit, c.data()), EOPNOTSUPP);
}

// Passwords: in the information of privileged readers only, never in the
// log, zeroed in a freed block.
TEST(UpppOptions, PasswordsStayPrivate)
{
	const char *secrets[] = {"LOCALSECRET", "PAPDEFSECRET", "CHAPDEFSECRET"};
	unit_env e(UPPP_ENC_SERIAL);
	const int saved_debug = ppp_debug;
	ppp_debug = 1;
	ASSERT_EQ(e.apply(container(tlv(IFTLV_UPPP_OPT_PAP, pap_value(secrets[0], secrets[1])))), 0);
	const bytes c = tlv(IFTLV_TYPE_PPP_CHAP_OPTIONS_T, chap_value(secrets[2]), false);
	ASSERT_EQ(uppp_handle_chap_options(&e.unit, c.data()), 0);
	ppp_debug = saved_debug;
	const std::string log = host_console_text();
	EXPECT_NE(log.find("papname"), std::string::npos) << log;
	EXPECT_NE(log.find("chapname"), std::string::npos) << log;
	const bytes priv = e.info(true), other = e.info(false);
	ASSERT_EQ(priv.size(), other.size());
	for (const char *s : secrets) {
		EXPECT_EQ(log.find(s), std::string::npos) << s;
		EXPECT_TRUE(contains(priv.data(), priv.size(), s)) << s;
		EXPECT_FALSE(contains(other.data(), other.size(), s)) << s;
	}
	// Only the password fields differ.
	size_t differ = 0;
	for (size_t i = 0; i < priv.size(); i++)
		differ += priv[i] != other[i];
	EXPECT_EQ(differ, strlen(secrets[0]) + strlen(secrets[1]) + strlen(secrets[2]));
	EXPECT_TRUE(contains(other.data(), other.size(), "papname"));
	// The unit's information items: the state container, then the same.
	const int n = sppp_linfo(&e.unit, nullptr, 0);
	ASSERT_GT(n, int(priv.size()));
	for (int reader : {0, 1}) {
		bytes items(size_t(n), 0);
		ASSERT_EQ(sppp_linfo(&e.unit, items.data(), reader), n);
		EXPECT_EQ(get16(&items[0]), IFTLV_TYPE_UPPP_T);
		EXPECT_TRUE(std::equal(items.end() - long(priv.size()), items.end(),
		    (reader ? priv : other).begin()));
	}

	// Freed blocks are zeroed first: their bytes read back from the
	// allocator's memory after the free (PAP by request, CHAP with the
	// record).
	sppp *sp = sppp_of(e.unit.ifl_index);
	auto *pap = static_cast<const uint8_t *>(sp->pp_pap);
	auto *chap = static_cast<const uint8_t *>(sp->pp_chap);
	uppp_ifl_free_pap(&e.unit);
	EXPECT_EQ(sp->pp_pap, nullptr);
	EXPECT_FALSE(freed_contains(pap, sizeof(uppp_pap), secrets[0]));
	EXPECT_FALSE(freed_contains(pap, sizeof(uppp_pap), secrets[1]));
	sppp_detach(&e.unit);
	e.record = false;
	EXPECT_FALSE(freed_contains(chap, sizeof(uppp_chap), secrets[2]));
}

TEST(UpppOptions, DestinationProfile)
{
	bytes pool(UPPP_DEST_LEN + 10, 0x5a);
	pool[0] = UPPP_DEST_POOL;
	bytes plain(20, 0x33);
	plain[0] = 0;
	struct {
		const char *what;
		uint8_t encaps;
		const bytes *profile;
		bool has_addr;
		int result;
		bool stored;
	} cases[] = {
		{"no profile", UPPP_ENC_SERIAL, nullptr, false, 0, false},
		{"pool, first address", UPPP_ENC_SERIAL, &pool, false, 0, true},
		{"pool, second address", UPPP_ENC_SERIAL, &pool, true, EADDRNOTAVAIL, false},
		{"no pool, second address", UPPP_ENC_SERIAL, &plain, true, 0, true},
		{"bundle", UPPP_ENC_MLPPP, &pool, false, 0, true},
		{"Cisco HDLC unit holds none", UPPP_ENC_CHDLC, &pool, false, 0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		unit_env e(c.encaps, c.encaps == UPPP_ENC_CHDLC);
		const int r = uppp_add_dest_profile(&e.unit, c.has_addr,
		    c.profile != nullptr ? c.profile->data() : nullptr,
		    c.profile != nullptr ? c.profile->size() : 0);
		EXPECT_EQ(r, c.result);
		sppp *sp = sppp_of(e.unit.ifl_index);
		void *held = c.encaps == UPPP_ENC_MLPPP ? bundle_area.mb_dest : sp->pp_dest;
		EXPECT_EQ(held != nullptr, c.stored);
		if (held != nullptr) {
			const bytes want(c.profile->begin(),
			    c.profile->begin() + std::min(c.profile->size(), UPPP_DEST_LEN));
			EXPECT_EQ(memcmp(held, want.data(), want.size()), 0);
			uppp_del_dest_profile(&e.unit);
			EXPECT_EQ(c.encaps == UPPP_ENC_MLPPP ? bundle_area.mb_dest : sp->pp_dest, nullptr);
		}
		if (c.result == EADDRNOTAVAIL)
			EXPECT_NE(std::string(host_console_text()).find(
			    "so-0/0/0.0: multiple addresses not allowed if address-pool is specified"),
			    std::string::npos);
	}
}

} // namespace uppp_opts_t
