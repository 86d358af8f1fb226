// The MFR options of a bundle device's configuration (option TLV 163, a
// link-level address record with the 30 option bytes after its head and
// name): records checked whole against the TLV's length, the options
// reaching the bundle, its saved copy, its units and their multilink
// options, and a refused record changing nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mfr_link_world.h"

#include "net/if_wan_media.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netwan/fr/mfr_bundle.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_mfr_mb.h"
#include "netwan/ls/ls_mfr_opts.h"
#include "sys/errno.h"

namespace {

using namespace kernel;
using bytes = std::vector<uint8_t>;

ifd *
bundle_dev(const char *name, uint16_t porttype)
{
	frworld::boot();
	wantest::dev_rq rq(name, porttype, uint8_t(IFML_MFR));
	ifd *d = nullptr;
	EXPECT_EQ(rq.add(&d), 0) << name;
	return d;
}

mfr_mb_options
sample_options()
{
	mfr_mb_options o = {};
	o.n392dce = 5;
	o.n393dce = 6;
	o.t392dce = 20;
	o.n391dte = 7;
	o.n392dte = 4;
	o.n393dte = 5;
	o.t391dte = 12;
	o.lmi = 1;
	o.yellow_dd = 9;
	o.mrru = 2000;
	o.max_dd = 50;
	o.frag_thresh = 256;
	o.drop_timeout = 30;
	o.min_links = 2;
	o.dd_action = 0;
	o.hello = 11;
	o.ack = 5;
	o.retries = 3;
	o.link_overhead = 7;
	o.interop = 1;
	return o;
}

// A record {length, family, ..., type, name length, 0, 0, name, options,
// tail}.
bytes
record(const mfr_mb_options &o, uint8_t namelen = 0, uint32_t tail = 0)
{
	bytes r(MFR_OPT_REC_HEAD + namelen + sizeof o + tail, 0);
	r[0] = uint8_t(r.size());
	r[1] = MFR_OPT_REC_FAMILY;
	r[8] = MFR_OPT_REC_TYPE;
	r[9] = namelen;
	for (uint8_t i = 0; i < namelen; i++)
		r[MFR_OPT_REC_HEAD + i] = uint8_t('a' + i % 26);
	memcpy(r.data() + MFR_OPT_REC_HEAD + namelen, &o, sizeof o);
	return r;
}

// The device configuration's TLV walk with one TLV of type 163.
int
send_tlv(ifd *d, const bytes &value)
{
	bytes block(sizeof(if_tlv) + value.size());
	const if_tlv t = {LS_TLV_MFR_OPTIONS, uint16_t(block.size())};
	memcpy(block.data(), &t, sizeof t);
	if (!value.empty())
		memcpy(block.data() + sizeof t, value.data(), value.size());
	const if_tlv_block b = {block.data(), uint16_t(block.size()), 1};
	return if_pfe_ifdconfig_tlv(d, nullptr, &b);
}

bool
same(const mfr_mb_options &a, const mfr_mb_options &b)
{
	return memcmp(&a, &b, sizeof a) == 0;
}

bytes
saved(const ifd *d)
{
	const ls_mfr_saved *s = ls_mfr_saved_of(d);
	if (s == nullptr || s->rec == nullptr)
		return {};
	return bytes(s->rec, s->rec + s->rec[0]);
}

void
remove(ifd *d, std::vector<ifl *> units)
{
	for (ifl *u : units)
		ASSERT_EQ(d->ifd_m.iflconfig(d, u, 3, nullptr, nullptr), 0);
	ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
}

TEST(LsMfrOpts, RecordsAreCheckedWholeAgainstTheirLength)
{
	const mfr_mb_options o = sample_options();
	struct row {
		const char *what;
		bytes rec;
		uint32_t n;	// bytes handed in (0: the record's size)
		int want;
	};
	std::vector<row> rows = {
	    {"plain record", record(o), 0, 0},
	    {"a name before the options", record(o, 5), 0, 0},
	    {"bytes after the record", record(o, 0, 10), 0, 0},
	    {"a longer value than the record", record(o), 60, 0},
	    {"length byte past the value", record(o), 41, EINVAL},
	    {"value shorter than the head", record(o), 11, EINVAL},
	    {"no bytes", record(o), 0, EINVAL},
	};
	rows[6].rec.clear();
	auto edit = [&](const char *what, size_t at, uint8_t v, int want) {
		bytes r = record(o);
		r[at] = v;
		rows.push_back({what, r, 0, want});
	};
	edit("length below the head", 0, 11, EINVAL);
	edit("length short of the options", 0, 41, EINVAL);
	edit("name pushing the options out", 9, 1, EINVAL);
	edit("name past everything", 9, 255, EINVAL);
	edit("another family", 1, 17, EINVAL);
	edit("another type", 8, 162, EINVAL);
	for (row &r : rows) {
		SCOPED_TRACE(r.what);
		bytes buf = r.rec;
		const uint32_t n = r.n != 0 ? r.n : uint32_t(buf.size());
		buf.resize(std::max<size_t>(buf.size(), n), 0xEE);
		mfr_mb_options out = {};
		EXPECT_EQ(mfr_opt_record_parse(buf.empty() ? nullptr : buf.data(), n, &out), r.want);
		if (r.want == 0)
			EXPECT_TRUE(same(out, o));
	}
}

TEST(LsMfrOpts, TheOptionsReachTheBundleItsCopyAndItsUnits)
{
	ifd *b = bundle_dev("ls-3/0/0:1", LS_PT_LS);
	ASSERT_NE(b, nullptr);
	ifl *u = nullptr;
	ASSERT_EQ(wantest::unit_rq(0, 48).add(b, &u), 0);
	mfr_mb *mb = ls_mfr_mb_of(b);
	ASSERT_NE(mb, nullptr);
	const mfr_mb_options o = sample_options();
	const bytes rec = record(o, 3);
	ASSERT_EQ(send_tlv(b, rec), 0);
	EXPECT_TRUE(same(mb->opt, o));
	EXPECT_EQ(saved(b), rec) << "the record kept whole";
	EXPECT_EQ(wan_ifd_mtu(b), 2000u) << "the device MTU is the MRRU";
	EXPECT_EQ(u->ifl_mtu, 2000u);
	const ml_bundle *area = ls_bundle_area(u);
	ASSERT_NE(area, nullptr);
	EXPECT_EQ(area->mb_opts.mo_frag_threshold, 256);
	EXPECT_EQ(area->mb_opts.mo_mrru, 2000);
	EXPECT_EQ(area->mb_opts.mo_min_links, 2);
	EXPECT_EQ(area->mb_opts.mo_opt6, 0) << "no drop timeout off lsq";
	EXPECT_EQ(area->mb_opts.mo_opt30, 7);
	EXPECT_EQ(area->mb_opts.mo_opt8, 0);
	EXPECT_EQ(area->mb_opts.mo_short_seq, 0);
	EXPECT_TRUE(mb->flags & MFR_MB_DOWN) << "no links: below the minimum";
	// A unit added later takes the options as it is made.
	ifl *u2 = nullptr;
	ASSERT_EQ(wantest::unit_rq(1, 48).add(b, &u2), 0);
	EXPECT_EQ(u2->ifl_mtu, 2000u);
	EXPECT_EQ(ls_bundle_area(u2)->mb_opts.mo_min_links, 2);
	remove(b, {u2, u});
}

TEST(LsMfrOpts, ARefusedRecordChangesNothing)
{
	ifd *b = bundle_dev("ls-3/1/0:1", LS_PT_LS);
	ASSERT_NE(b, nullptr);
	ifl *u = nullptr;
	ASSERT_EQ(wantest::unit_rq(0, 48).add(b, &u), 0);
	mfr_mb *mb = ls_mfr_mb_of(b);
	const bytes good = record(sample_options());
	ASSERT_EQ(send_tlv(b, good), 0);
	const mfr_mb_options before = mb->opt;
	const uint32_t flags = mb->flags, mtu = u->ifl_mtu, dev_mtu = wan_ifd_mtu(b);
	const ml_options unit_opts = ls_bundle_area(u)->mb_opts;
	mfr_mb_options other = sample_options();
	other.mrru = 3000;
	other.min_links = 5;
	std::vector<bytes> bad;
	bytes r = record(other);
	r.pop_back();	// the length byte says one more than the TLV holds
	bad.push_back(r);
	r = record(other);
	r[9] = 4;	// the options would run past the record
	bad.push_back(r);
	r = record(other);
	r[8] = 0;
	bad.push_back(r);
	bad.push_back(bytes(5, 0));
	bad.push_back({});
	for (const bytes &v : bad) {
		SCOPED_TRACE(v.size());
		EXPECT_EQ(send_tlv(b, v), EINVAL);
		EXPECT_TRUE(same(mb->opt, before));
		EXPECT_EQ(mb->flags, flags);
		EXPECT_EQ(saved(b), good);
		EXPECT_EQ(u->ifl_mtu, mtu);
		EXPECT_EQ(wan_ifd_mtu(b), dev_mtu);
		EXPECT_EQ(memcmp(&ls_bundle_area(u)->mb_opts, &unit_opts, sizeof unit_opts), 0);
	}
	remove(b, {u});
}

// Without a record a device with no copy takes its port type's defaults;
// one with a copy keeps its options and rewrites the copy from them. A
// longer record than the copy so far gets room of its own.
TEST(LsMfrOpts, WithoutARecordAndTheCopyAcrossRecords)
{
	ifd *ls = bundle_dev("ls-3/2/0:1", LS_PT_LS);
	ifd *lsq = bundle_dev("lsq-3/3/0:1", 64);
	ASSERT_NE(ls, nullptr);
	ASSERT_NE(lsq, nullptr);
	const mfr_mb_options &q = ls_mfr_mb_of(lsq)->opt;
	EXPECT_EQ(q.yellow_dd, 72);
	EXPECT_EQ(q.max_dd, 120);
	EXPECT_EQ(q.drop_timeout, -1);
	EXPECT_EQ(ls_mfr_mb_of(ls)->opt.max_dd, 10);
	bool chg = true;
	ASSERT_EQ(if_pfe_ls_mfr_set_options(lsq, nullptr, 0, MFR_OPT_CHANGE, &chg), 0);
	EXPECT_FALSE(chg) << "the defaults it had";
	ASSERT_EQ(ls_mfr_saved_of(lsq)->len, MFR_OPT_COPY_DEFAULT_LEN);
	EXPECT_EQ(saved(lsq), record(ls_mfr_default_options(64)));

	mfr_mb *mb = ls_mfr_mb_of(ls);
	mfr_mb_options o = sample_options();
	ASSERT_EQ(if_pfe_ls_mfr_set_options(ls, record(o).data(), 42, MFR_OPT_CHANGE, &chg), 0);
	EXPECT_TRUE(chg);
	ASSERT_EQ(ls_mfr_saved_of(ls)->len, 42u);
	// Only LMI bytes differ: taken, not a change of the bundle.
	o.n391dte = 9;
	o.lmi = 3;
	const bytes longer = record(o, 100);
	ASSERT_EQ(if_pfe_ls_mfr_set_options(ls, longer.data(), uint32_t(longer.size()),
	    MFR_OPT_CHANGE, &chg), 0);
	EXPECT_FALSE(chg);
	EXPECT_TRUE(same(mb->opt, o));
	EXPECT_EQ(saved(ls), longer);
	EXPECT_GE(ls_mfr_saved_of(ls)->len, longer.size());
	// No record now: the options stay, the copy is the 42-byte record.
	ASSERT_EQ(if_pfe_ls_mfr_set_options(ls, nullptr, 0, MFR_OPT_CHANGE, &chg), 0);
	EXPECT_FALSE(chg);
	EXPECT_TRUE(same(mb->opt, o));
	EXPECT_EQ(saved(ls), record(o));
	// A change of the differential-delay action alone is a change.
	o.dd_action = 1;
	ASSERT_EQ(if_pfe_ls_mfr_set_options(ls, record(o).data(), 42, MFR_OPT_CHANGE, &chg), 0);
	EXPECT_TRUE(chg);
	// An add copies without comparing.
	o.min_links = 4;
	ASSERT_EQ(if_pfe_ls_mfr_set_options(ls, record(o).data(), 42, MFR_OPT_ADD, &chg), 0);
	EXPECT_FALSE(chg);
	EXPECT_EQ(mb->opt.min_links, 4);
	remove(ls, {});
	remove(lsq, {});
}

// On an lsq bundle device the unit's block carries the drop timeout -1;
// a link-services device that is no MFR bundle takes the TLV and keeps
// nothing.
TEST(LsMfrOpts, LsqUnitsAndDevicesWithoutABundle)
{
	ifd *q = bundle_dev("lsq-4/0/0:2", 64);
	ASSERT_NE(q, nullptr);
	ifl *u = nullptr;
	ASSERT_EQ(wantest::unit_rq(0, 48).add(q, &u), 0);
	ASSERT_EQ(send_tlv(q, record(sample_options())), 0);
	EXPECT_EQ(ls_bundle_area(u)->mb_opts.mo_opt6, -1);
	remove(q, {u});
	ifd *plain = bundle_dev("ls-4/1/0", LS_PT_LS);
	ASSERT_NE(plain, nullptr);
	const uint32_t mtu = wan_ifd_mtu(plain);
	EXPECT_EQ(send_tlv(plain, record(sample_options())), 0);
	EXPECT_EQ(ls_mfr_saved_of(plain), nullptr);
	EXPECT_EQ(wan_ifd_mtu(plain), mtu);
	EXPECT_EQ(if_pfe_ls_mfr_set_options(plain, nullptr, 0, MFR_OPT_CHANGE, nullptr), ENXIO);
	remove(plain, {});
}

} // namespace
