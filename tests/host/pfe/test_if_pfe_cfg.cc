// The PFE context of an engine-backed device: option TLV blocks (valid,
// truncated, unknown, repeated), the generic configuration change, the
// counter blocks, and the payloads of the builders against their layouts.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "net/if_alias.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "pfe_suite_boot.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);
extern int vlx_product_type;

namespace {


// A TLV block built in host order.
struct block {
	std::vector<uint8_t> b;
	// Appends one TLV: a two-byte type, a two-byte length that counts this four-byte header, then
	// the value. A len of 0 or more replaces just the length field, not the bytes stored, so a row
	// can claim 0, 3 or 400 bytes whatever it holds. Returning the block lets calls be chained.
	block &tlv(uint16_t type, std::vector<uint8_t> value, int len = -1)
	{
		uint16_t l = len < 0 ? uint16_t(4 + value.size()) : uint16_t(len);
		// An offset is kept rather than a pointer, because the resize below may move the storage.
		size_t at = b.size();
		b.resize(at + 4);
		memcpy(&b[at], &type, 2);
		memcpy(&b[at + 2], &l, 2);
		b.insert(b.end(), value.begin(), value.end());
		// The padding is left out of the length field. A value of 18 bytes gets length 22 but
		// takes 24 bytes, so the next header starts on a four-byte boundary.
		while (b.size() % 4)
			b.push_back(0);
		return *this;
	}
	// Each pair becomes two 16-bit words, the opcode and its value, so a TLV with one pair is 8
	// bytes long and one with three pairs is 16.
	block &pairs(uint16_t type, std::vector<std::pair<uint16_t, uint16_t>> ps)
	{
		std::vector<uint8_t> v(4 * ps.size());
		for (size_t i = 0; i < ps.size(); i++) {
			memcpy(&v[4 * i], &ps[i].first, 2);
			memcpy(&v[4 * i + 2], &ps[i].second, 2);
		}
		return tlv(type, v);
	}
	// The descriptor points into b and owns nothing, so it is usable while the block lives and is
	// not extended. Format 1 is the one the parser takes; passing 2 gets the block refused.
	if_tlv_block desc(uint8_t format = 1) const
	{
		return {b.data(), uint16_t(b.size()), format};
	}
};

// Keeps the pointers the stub driver was handed, not copies, so that a test can check that they
// lie inside the block it passed in.
std::vector<const if_tlv *> media_tlvs;
// What the stub driver returns. SetUp puts it back to 0, so a test that wants a driver failure
// sets it after SetUp has run.
int media_result;
int
media_tlv(ifd *, const if_tlv *t)
{
	media_tlvs.push_back(t);
	return media_result;
}
const if_pfe_driver driver = {media_tlv, nullptr, nullptr};

// Gives a test one device with a PFE context and a media record. Row loops call TearDown and SetUp
// by hand to get a fresh context. SetUp does not zero the device itself, so flags and fields that
// a row changed stay unless the loop resets them.
struct IfPfeCfg : ::testing::Test {
	ifd d{};
	uint8_t media[92]{};

	void SetUp() override
	{
		pfe_suite_boot([] {
			malloc_init(M_PFECTX);
			ifinit(nullptr);
		});
		strcpy(d.ifd_name, "xt-0/0/0");
		d.ifd_media_rec = media;
		d.ifd_type = 1;
		ASSERT_EQ(if_pfe_context_alloc(&d, &driver, sizeof(if_pfe_context) + 16), 0);
		media_tlvs.clear();
		media_result = 0;
	}
	void TearDown() override { if_pfe_context_free(&d); }
	// Looks the context up on each call, because a row's TearDown and SetUp replace it and a
	// reference kept across them would dangle.
	if_pfe_ifd_opts &opts() { return if_pfe_ctx(&d)->pc_opts; }
};

// One cell from each area of the record stands for that area. Types 1, 2 and 3 carry pairs for the
// RED bytes, the bucket words and the trace word, type 4 carries the whole record, and types 200
// and 201 go to the driver.
TEST_F(IfPfeCfg, DeviceBlocksFillTheOptionRecord)
{
	struct row {
		const char *what;
		block blk;
		int result;
		bool changed;		// device flag 0x4000
		uint8_t red3;
		uint32_t bucket2;
		uint32_t trace;
		size_t media;
	};
	// The 40-byte value is an image of the record. Bucket words start at offset 0, so word 2 is at
	// 2 * 4 = 8, and RED bytes start at 24, so byte 3 is at 27.
	std::vector<uint8_t> full(40, 0);
	full[24 + 3] = 0x77;	// RED byte 3
	full[8] = 9;		// bucket word 2 (host order)
	// The RED row sends 0x1a5 and expects 0xa5, the low byte. The changed flag goes up for bucket
	// pairs and media TLVs but not for RED, trace or full blocks, and an unknown bucket opcode
	// still raises it. A bad length ends the parse without an error and keeps what came before: in
	// the giant-length row RED byte 3 stays 4.
	const row rows[] = {
	    {"RED only", block().pairs(1, {{3, 0x1a5}, {9, 1}, {10, 1}}), 0, false, 0xa5, 0, 0, 0},
	    {"one bucket pair", block().pairs(2, {{2, 500}}), 0, true, 0, 500, 0, 0},
	    {"repeated: the last wins", block().pairs(2, {{2, 5}}).pairs(2, {{2, 6}}), 0, true, 0, 6,
		0, 0},
	    {"trace flags", block().pairs(3, {{1, 3}}), 0, false, 0, 0, 3, 0},
	    {"unknown opcodes are logged", block().pairs(1, {{8, 1}}).pairs(2, {{6, 1}}), 0, true, 0,
		0, 0, 0},
	    {"full block", block().tlv(4, full), 0, false, 0x77, 9, 0, 0},
	    {"full block of 36 bytes changes nothing", block().tlv(4, std::vector<uint8_t>(36, 1)),
		0, false, 0, 0, 0, 0},
	    {"object index skipped", block().tlv(104, {1, 2, 3, 4}), 0, false, 0, 0, 0, 0},
	    {"media TLV to the driver", block().tlv(200, {1, 2, 3, 4}).tlv(201, {}), 0, true, 0, 0,
		0, 2},
	    {"zero length ends the parse", block().tlv(2, {}, 0).pairs(2, {{2, 7}}), 0, false, 0, 0,
		0, 0},
	    {"length 1 to 3 ends the parse", block().tlv(200, {}, 3).pairs(2, {{2, 7}}), 0, false,
		0, 0, 0, 0},
	    {"giant length ends the parse", block().pairs(1, {{3, 4}}).tlv(2, {0, 0, 7, 0}, 400), 0,
		false, 4, 0, 0, 0},
	};
	for (const row &r : rows) {
		// The fixture has already run SetUp, so its context is freed before a new one is made for
		// the row.
		TearDown();
		SetUp();
		// The device outlives the context, so a changed flag raised by an earlier row would
		// otherwise still be set here.
		d.ifd_ifflags = 0;
		if_tlv_block b = r.blk.desc();
		EXPECT_EQ(if_pfe_ifdconfig_tlv(&d, nullptr, &b), r.result) << r.what;
		EXPECT_EQ((d.ifd_ifflags & IFD_PFE_CONFIG_CHANGED) != 0, r.changed) << r.what;
		EXPECT_EQ(opts().po_red[3], r.red3) << r.what;
		EXPECT_EQ(opts().po_bucket[2], r.bucket2) << r.what;
		EXPECT_EQ(opts().po_trace, r.trace) << r.what;
		EXPECT_EQ(media_tlvs.size(), r.media) << r.what;
		for (const if_tlv *t : media_tlvs) {
			auto *p = reinterpret_cast<const uint8_t *>(t);
			EXPECT_TRUE(p >= r.blk.b.data() && p + t->it_len <= r.blk.b.data() + r.blk.b.size())
			    << r.what << ": the driver is handed a TLV inside the block";
		}
	}
}

TEST_F(IfPfeCfg, TruncatedBlocksAreNotReadPastTheirEnd)
{
	// The block's length stops short of the TLVs it holds: nothing past
	// tb_len may be used, whatever the bytes there say.
	block blk = block().pairs(2, {{0, 11}}).pairs(2, {{1, 12}});
	// The two TLVs take 8 bytes each, so cut runs from 0 to 16. At 12 the second header is
	// complete but its value is missing, and bucket 1 has to stay 0.
	for (uint16_t cut = 0; cut <= blk.b.size(); cut++) {
		TearDown();
		SetUp();
		// The copy holds exactly cut bytes, so a memory checker can catch a read past the end that
		// would go unnoticed in the full block.
		std::vector<uint8_t> heap(blk.b.begin(), blk.b.begin() + cut);
		if_tlv_block b = {heap.data(), cut, 1};
		EXPECT_EQ(if_pfe_ifdconfig_tlv(&d, nullptr, &b), 0) << cut;
		EXPECT_EQ(opts().po_bucket[0], cut >= 8 ? 11u : 0u) << cut;
		EXPECT_EQ(opts().po_bucket[1], cut >= 16 ? 12u : 0u) << cut;
	}
}

TEST_F(IfPfeCfg, RefusedBlocksAndDriverErrors)
{
	block blk = block().pairs(2, {{0, 1}});
	if_tlv_block bad = blk.desc(2);
	EXPECT_EQ(if_pfe_ifdconfig_tlv(&d, nullptr, &bad), EINVAL) << "format byte not 1";
	ifd bare{};
	if_tlv_block ok = blk.desc();
	EXPECT_EQ(if_pfe_ifdconfig_tlv(&bare, nullptr, &ok), EINVAL) << "no PFE context";
	media_result = ENOSPC;
	// The media TLV that fails comes first. Bucket 4 staying 0 shows that the pairs after it were
	// not parsed, and the clear flag shows that a media TLV counts as a change only when the
	// driver accepts it.
	block two = block().tlv(200, {}).pairs(2, {{4, 9}});
	if_tlv_block b2 = two.desc();
	EXPECT_EQ(if_pfe_ifdconfig_tlv(&d, nullptr, &b2), ENOSPC);
	EXPECT_EQ(opts().po_bucket[4], 0u) << "the parse ends at the failing TLV";
	EXPECT_EQ(d.ifd_ifflags & IFD_PFE_CONFIG_CHANGED, 0u);
}

TEST_F(IfPfeCfg, UnitBlocks)
{
	ifl l{};
	l.ifl_ifd = &d;
	l.ifl_unit = 4;
	struct row {
		const char *what;
		block blk;
		int result;
		// Opcode 8 lands in pl_opt[0] and opcode 18 in pl_opt[8], so the index is not simply the
		// opcode minus 8.
		uint16_t opt0, opt8;	// opcodes 8 and 18
	};
	// The 18 bytes are nine 16-bit options, so option 0 starts at byte 0 and option 8 at byte 16.
	std::vector<uint8_t> full(18, 0);
	full[0] = 3;
	full[16] = 5;
	// Errors and skips differ by type. An unknown type or a dialer TLV of 4 + 327 = 331 bytes
	// stops the parse with an error, so the pair behind it is not applied. An LLC2 TLV or a full
	// block of the wrong length is passed over without one.
	const row rows[] = {
	    {"three pairs then another TLV",
		block().pairs(1, {{8, 1}, {18, 2}, {11, 3}}).tlv(102, {}), 0, 1, 2},
	    {"repeated", block().pairs(1, {{8, 1}}).pairs(1, {{8, 6}}), 0, 6, 0},
	    {"full block", block().tlv(4, full), 0, 3, 5},
	    {"full block of the wrong length", block().tlv(4, std::vector<uint8_t>(16, 1)), 0, 0, 0},
	    {"unknown type", block().tlv(250, {}).pairs(1, {{8, 1}}), EOPNOTSUPP, 0, 0},
	    {"dialer of 331 bytes", block().tlv(139, std::vector<uint8_t>(327)).pairs(1, {{8, 1}}),
		EINVAL, 0, 0},
	    {"LLC2 of the wrong length is skipped",
		block().tlv(145, std::vector<uint8_t>(8)).pairs(1, {{8, 1}}), 0, 1, 0},
	    {"length 2 ends the parse", block().tlv(1, {}, 2).pairs(1, {{8, 1}}), 0, 0, 0},
	};
	for (const row &r : rows) {
		// Dropping the extension makes the options start from zero for the row. The delete also
		// has to succeed when there is no extension, as is the case on the first pass.
		ASSERT_EQ(if_pfe_iflconfig_delete(&l), 0);
		if_tlv_block b = r.blk.desc();
		EXPECT_EQ(if_pfe_iflconfig_tlv(&d, &l, &b), r.result) << r.what;
		// The extension is there even when the block was refused, so a caller that gets an error
		// still has one to delete.
		ASSERT_NE(if_pfe_ext(&l), nullptr) << r.what;
		EXPECT_EQ(if_pfe_ext(&l)->pe_opts.pl_opt[0], r.opt0) << r.what;
		EXPECT_EQ(if_pfe_ext(&l)->pe_opts.pl_opt[8], r.opt8) << r.what;
	}
	EXPECT_EQ(if_pfe_ifl_add(&l), EINVAL) << "the extension exists";
	EXPECT_EQ(if_pfe_iflconfig_delete(&l), 0);
	EXPECT_EQ(l.ifl_pfe_ext, nullptr);
}

// Requests are refused as a whole or applied as a whole. The MTU goes into the media record, while
// the physical selector, hold time and link flags go into the device. A pm_porttype of 0 asks for
// no change, whereas 3 on a device of type 14 is refused.
TEST_F(IfPfeCfg, ConfigurationChangeReportsWhatChanged)
{
	d.ifd_encaps = 1;
	if_pfe_ifd_config_req rq{};
	EXPECT_EQ(if_pfe_ifdconfig_change(&d, nullptr, &rq), 0) << "identical: nothing";
	if_pfe_media m{};
	m.pm_mtu = 9000;
	m.pm_link = 50;
	rq.media = &m;
	d.ifd_type = 14;
	EXPECT_EQ(if_pfe_ifdconfig_change(&d, nullptr, &rq), EINVAL)
	    << "Flexible-frame-relay on port type 14";
	EXPECT_EQ(d.ifd_encaps, 1);
	// The check writes the name of the encapsulation here when it refuses it. Encapsulation 48 is
	// refused on PIC type 1543 and legal on 1544.
	char name[32] = "";
	d.ifd_pictype = 1543;
	EXPECT_FALSE(if_pfe_check_encap_legal(&d, 48, name, sizeof(name)));
	EXPECT_STREQ(name, "Extended FR CCC/TCC");
	d.ifd_pictype = 1544;
	EXPECT_TRUE(if_pfe_check_encap_legal(&d, 48, name, sizeof(name)));
	m.pm_link = 0;
	// The product type is a global that the MTU and scheduling limits depend on, so it is saved
	// here and put back for later tests. The checks in between are EXPECTs, which carry on after a
	// failure, so the restore is reached.
	int product = vlx_product_type;
	vlx_product_type = 6;
	EXPECT_EQ(if_pfe_ifdconfig_change(&d, nullptr, &rq), EINVAL) << "9000 past 4500";
	vlx_product_type = 12;
	EXPECT_TRUE(if_pfe_ifd_mtu_invalid(&d, 9200));
	EXPECT_FALSE(if_pfe_ifd_mtu_invalid(&d, 9000)) << "limit 9192";
	vlx_product_type = product;
	m.pm_mtu = 4000;
	m.pm_physsel = 2;
	m.pm_uphold = 300;
	EXPECT_EQ(if_pfe_ifdconfig_change(&d, nullptr, &rq), 0);
	uint32_t mtu;
	// The MTU sits at byte 8 of the media record. It is copied out because the record is a plain
	// byte array with no alignment promised.
	memcpy(&mtu, media + 8, 4);
	EXPECT_EQ(mtu, 4000u);
	EXPECT_EQ(d.ifd_physsel, 2);
	EXPECT_EQ(d.ifd_uphold, 300);
	m.pm_porttype = 3;
	EXPECT_EQ(if_pfe_ifdconfig_change(&d, nullptr, &rq), EINVAL) << "port type is fixed";
	m.pm_porttype = 0;
	// Scheduling the port cannot do is refused, and nothing is applied.
	struct row {
		uint16_t type, linkflags;
		int result;
	};
	// Type 14 refuses the three bits one by one. Type 77 takes 0x0010 and 0x0400 together but not
	// 0x4000, and type 99 takes all three.
	const row rows[] = {
	    {14, 0x0010, EINVAL}, {14, 0x0400, EINVAL}, {14, 0x4000, EINVAL}, {77, 0x0410, 0},
	    {77, 0x4000, EINVAL}, {99, 0x4410, 0},
	};
	vlx_product_type = 12;
	for (const row &r : rows) {
		d.ifd_type = r.type;
		d.ifd_linkflags = 0;
		// A new MTU travels with the link flags, so a refused row that still changed the record
		// would show up as 1500 instead of 4000.
		m.pm_mtu = 1500;
		m.pm_linkflags = r.linkflags;
		EXPECT_EQ(if_pfe_ifdconfig_change(&d, nullptr, &rq), r.result) << r.type;
		EXPECT_EQ(d.ifd_linkflags, r.result == 0 ? r.linkflags : 0) << r.type;
		memcpy(&mtu, media + 8, 4);
		EXPECT_EQ(mtu, r.result == 0 ? 1500u : 4000u) << r.type;
		// Puts 4000 back so that the next row starts from the same record. In C++ the assignment
		// yields mtu itself, so its address can be taken.
		memcpy(media + 8, &(mtu = 4000), 4);
	}
	vlx_product_type = product;
}

// Two units on two devices name each other in TLV 167, and TLV 175 then moves the working status
// between them. Status 1 marks the active unit and 2 its partner.
TEST_F(IfPfeCfg, RedundantUnitsAndTheirSwitchover)
{
	ifd pd{};
	strcpy(pd.ifd_name, "xt-0/0/1");
	ASSERT_EQ(ifd_attach(&d), 0);
	ASSERT_EQ(ifd_attach(&pd), 0);
	ifl l{}, partner{};
	l.ifl_unit = 1;
	partner.ifl_unit = 2;
	ASSERT_EQ(ifl_attach(&d, &l, 0), 0);
	ASSERT_EQ(ifl_attach(&pd, &partner, 0), 0);
	// The 68-byte value holds the partner's device name from byte 0, its unit number at 60 and a
	// status at 64. The zero fill ends the name.
	auto info = [](const char *name, uint32_t unit, uint32_t status) {
		std::vector<uint8_t> v(68, 0);
		strcpy(reinterpret_cast<char *>(v.data()), name);
		memcpy(&v[60], &unit, 4);
		memcpy(&v[64], &status, 4);
		return v;
	};
	auto status = [](uint32_t s) {
		std::vector<uint8_t> v(4);
		memcpy(v.data(), &s, 4);
		return v;
	};
	// Follows the redundancy pointer unchecked, so it may be called only for a unit that has taken
	// a redundancy block.
	auto working = [](const ifl &u) {
		return static_cast<ifl_redundancy_state *>(u.ifl_redundancy)->irs_working;
	};
	// Each names the other.
	block a = block().tlv(167, info("xt-0/0/1", 2, 1));
	block b = block().tlv(167, info("xt-0/0/0", 1, 2));
	if_tlv_block ab = a.desc(), bb = b.desc();
	ASSERT_EQ(if_pfe_iflconfig_tlv(&d, &l, &ab), 0);
	ASSERT_EQ(if_pfe_iflconfig_tlv(&pd, &partner, &bb), 0);
	EXPECT_EQ(ifl_get_redundant_ifl(&l), &partner);
	EXPECT_EQ(ifl_get_redundant_ifl(&partner), &l);
	EXPECT_EQ(working(partner), 2u) << "its partner is active";

	struct row {
		const char *what;
		block blk;
		ifl *unit;
		int result;
		uint32_t self, other;	// working status of unit and partner after
	};
	// The rows build on each other. The first makes partner active (1) and l standby (2), and the
	// later three have to leave that as it is, whether they succeed or fail.
	const row rows[] = {
	    {"switchover to this unit", block().tlv(175, status(1)), &partner, 0, 1, 2},
	    {"status 0 while the partner switched", block().tlv(175, status(0)), &l, 0, 2, 1},
	    {"a status of the wrong length", block().tlv(175, {1, 0}), &l, EINVAL, 2, 1},
	    {"a redundancy block of the wrong length", block().tlv(167, std::vector<uint8_t>(64)),
		&l, EINVAL, 2, 1},
	};
	for (const row &r : rows) {
		if_tlv_block x = r.blk.desc();
		ifl *other = r.unit == &l ? &partner : &l;
		EXPECT_EQ(if_pfe_iflconfig_tlv(r.unit->ifl_ifd, r.unit, &x), r.result) << r.what;
		EXPECT_EQ(working(*r.unit), r.self) << r.what;
		EXPECT_EQ(working(*other), r.other) << r.what;
	}
	EXPECT_EQ(if_pfe_ext(&partner)->pe_switchover, 1u);
	// Without redundancy a switchover is refused.
	ifl plain{};
	plain.ifl_ifd = &d;
	block sw = block().tlv(175, status(1));
	if_tlv_block swb = sw.desc();
	EXPECT_EQ(if_pfe_iflconfig_tlv(&d, &plain, &swb), EINVAL);
	// Length 8 is right for a switchover TLV, so the type alone is what gets this header refused.
	if_tlv wrong = {167, 8};
	EXPECT_EQ(if_pfe_ifl_switchover_status_tlv(&l, &wrong), EINVAL) << "not a switchover TLV";

	// The units and pd are locals, so they have to be detached before they go out of scope, units
	// before their devices. d is detached here too, before TearDown frees its context. plain was
	// never attached.
	for (ifl *u : {&l, &partner, &plain}) {
		ifl_free_redundancy_state(u);
		(void)if_pfe_iflconfig_delete(u);
	}
	ifl_detach(&partner);
	ifl_detach(&l);
	ifd_detach(&pd);
	ifd_detach(&d);
}

TEST_F(IfPfeCfg, Llc2OptionsDifference)
{
	// Static, so that the lambda below can return it without a capture and still convert to a
	// plain function pointer. It is all zeros, equal to same and different from other at byte 100.
	static uint8_t stored[IF_LLC2_OPTIONS_LEN];
	ifl l{};
	l.ifl_ifd = &d;
	std::vector<uint8_t> same(IF_LLC2_OPTIONS_LEN, 0), other(IF_LLC2_OPTIONS_LEN, 0);
	other[100] = 1;
	struct row {
		const char *what;
		uint16_t type;
		bool have_stored;
		block blk;
		int result, changed;
	};
	// With nothing stored, even all-zero options count as a change. A wrong or zero length is an
	// error here, although the parse that applies a unit block passes over the first and stops
	// quietly at the second.
	const row rows[] = {
	    {"same options", 6, true, block().tlv(145, same), 0, 0},
	    {"other options", 7, true, block().tlv(145, other), 0, 1},
	    {"none stored", 6, false, block().tlv(145, same), 0, 1},
	    {"not an Ethernet port", 1, true, block().tlv(145, other), 0, 0},
	    {"other TLVs only", 6, true, block().pairs(1, {{8, 1}}), 0, 0},
	    {"wrong length", 6, true, block().tlv(145, std::vector<uint8_t>(100)), EINVAL, 0},
	    {"zero length", 6, true, block().tlv(1, {}, 0), EINVAL, 0},
	};
	for (const row &r : rows) {
		d.ifd_type = r.type;
		if_get_llc2_options = nullptr;
		if (r.have_stored)
			if_get_llc2_options = [](const ifl *) -> const uint8_t * { return stored; };
		// Starting at -1 shows that the result is written in each row, including those that return
		// EINVAL.
		int changed = -1;
		if_tlv_block b = r.blk.desc();
		EXPECT_EQ(if_pfe_diff_iflconfig_tlv(&d, &l, &b, &changed), r.result) << r.what;
		EXPECT_EQ(changed, r.changed) << r.what;
	}
	if_tlv_block bad = block().tlv(145, same).desc(2);
	int changed;
	EXPECT_EQ(if_pfe_diff_iflconfig_tlv(&d, &l, &bad, &changed), EINVAL) << "format byte";
	// The hook is global, so it is cleared to keep the stub out of later tests.
	if_get_llc2_options = nullptr;
}

TEST_F(IfPfeCfg, CounterBlocks)
{
	d.ifd_nqueues = 8;
	d.ifd_qflags = 0x40;
	ASSERT_EQ(ifd_q_stats_alloc(&d), 0);
	if_pfe_context *c = if_pfe_ctx(&d);
	for (if_pfe_counters *b : {&c->pc_cur, &c->pc_saved}) {
		ASSERT_NE(b->pc_egress, nullptr);
		EXPECT_EQ(b->pc_egress->qa_n, 8);
		ASSERT_NE(b->pc_remaining, nullptr);
		ASSERT_NE(b->pc_chassis, nullptr);
		EXPECT_EQ(b->pc_ingress, nullptr);
	}
	c->pc_cur.pc_t[0] = 5;
	c->pc_cur.pc_egress->qa_q[7].q[27] = 99;
	// The values are copied but the destination keeps its own arrays. Copying the pointers would
	// leave both blocks sharing one array, and the saved values would then move with the current
	// ones.
	if_pfe_copy_counters(&d, &c->pc_cur, &c->pc_saved);
	EXPECT_EQ(c->pc_saved.pc_t[0], 5u);
	EXPECT_EQ(c->pc_saved.pc_egress->qa_q[7].q[27], 99u);
	EXPECT_NE(c->pc_saved.pc_egress, c->pc_cur.pc_egress) << "arrays stay the destination's";
	// An ingress array on the source only: nothing is copied at all.
	c->pc_cur.pc_ingress = if_pfe_queue_counters_alloc(M_IFDEVICE, 8);
	c->pc_cur.pc_t[0] = 6;
	if_pfe_copy_counters(&d, &c->pc_cur, &c->pc_saved);
	EXPECT_EQ(c->pc_saved.pc_t[0], 5u);

	if_pfe_q_counters q{};
	// Counters arrive in network order: the last two bytes 1 and 2 give 1 * 256 + 2 = 258. In the
	// second value the 1 ends the upper half and gives 2^32; swapping bytes only within each
	// 32-bit half would give 1.
	const uint8_t head[8] = {0, 0, 0, 0, 0, 0, 1, 2};
	memcpy(&q.q[0], head, 8);
	const uint8_t g[8] = {0, 0, 0, 1, 0, 0, 0, 0};
	memcpy(&q.q[13], g, 8);
	if_pfe_q_counter_vars_ntoh(&q);
	EXPECT_EQ(q.q[0], 258u);
	EXPECT_EQ(q.q[13], 1ull << 32);

	d.ifd_nqueues = 0;
	if_pfe_context_free(&d);
	ASSERT_EQ(if_pfe_context_alloc(&d, &driver, 0), 0);
	EXPECT_EQ(ifd_q_stats_alloc(&d), EINVAL) << "0 queues";
	ifd bare{};
	EXPECT_EQ(ifd_q_stats_alloc(&bare), EINVAL) << "no context";
	EXPECT_EQ(if_rpfe_counters_stats_alloc(if_pfe_ctx(&d), 4), 0);
	EXPECT_EQ(if_pfe_ctx(&d)->pc_rpfe->pc_chassis->qa_n, 4);
}

TEST_F(IfPfeCfg, UnitQueueStatisticsAndTheirTlvs)
{
	d.ifd_nqueues = 2;
	d.ifd_linkflags = 0x0010;
	ifl l{};
	l.ifl_ifd = &d;
	if_pfe_ifl_config_req rq{};
	// With link flag 0x0010 set on the device, an empty request is enough to create the unit's
	// extension and its queue statistics.
	ASSERT_EQ(if_pfe_iflconfig_change(&d, &l, &rq), 0);
	ASSERT_NE(if_pfe_ext(&l), nullptr);
	ASSERT_NE(if_pfe_ext(&l)->pe_qstats, nullptr);
	EXPECT_EQ(if_pfe_ext(&l)->pe_qstats->qs_ingress, nullptr);
	uint32_t n = if_pfe_ifl_q_stats_tlvs(&l);
	// The first TLV takes 8 bytes. Each of the two after it takes a 12-byte head and 224 bytes for
	// each of 2 queues, which is 460, so the total is 8 + 920 = 928.
	EXPECT_EQ(n, 8u + 2 * (12 + 224 * 2));
	const uint8_t *p = if_pfe_ext(&l)->pe_qbuf;
	if_tlv t;
	memcpy(&t, p, 4);
	EXPECT_EQ(t.it_type, IFL_QTLV_VALUE);
	EXPECT_EQ(t.it_len, 8);
	memcpy(&t, p + 8, 4);
	EXPECT_EQ(t.it_type, IFL_QTLV_EGRESS);
	EXPECT_EQ(t.it_len, 12 + 224 * 2);
	EXPECT_EQ(if_pfe_iflconfig_delete(&l), 0);
	d.ifd_type = 64;
	EXPECT_FALSE(if_pfe_ifl_generic_q_stats_needed(&l));
	EXPECT_TRUE(if_pfe_driver_handles_ifd_q_stats(&d));
}

TEST(IfPfeModules, EventsAndMessageBlocks)
{
	static int attached;
	// Succeeds once and then reports EEXIST, so the second load shows that the attach error is
	// passed on.
	auto attach = []() { return attached++ == 0 ? 0 : EEXIST; };
	EXPECT_EQ(if_pfe_module_event("if_pfe_tap", 0, attach), 0);
	EXPECT_EQ(if_pfe_module_event("if_pfe_tap", 0, attach), EEXIST) << "the load fails";
	EXPECT_EQ(if_pfe_module_event("if_pfe_tap", 1, attach), EINVAL);
	EXPECT_EQ(if_pfe_module_event("if_pfe_tap", 7, attach), EOPNOTSUPP);
	// Subtype 100 is in both tables, and the one registered later wins. The entry for 5 stands
	// behind the closing 176 and is not reached.
	static const if_pfe_msg_entry a[] = {{16, 1, "IFD alarm"}, {100, 2, "old"}, {0, 0, nullptr}};
	static const if_pfe_msg_entry b[] = {{100, 2, "new"}, {176, 0, nullptr}, {5, 1, "after"}};
	if_pfe_msg_register(a);
	if_pfe_msg_register(b);
	EXPECT_STREQ(if_pfe_msg_block[16]->pm_name, "IFD alarm");
	EXPECT_STREQ(if_pfe_msg_block[100]->pm_name, "new");
	EXPECT_EQ(if_pfe_msg_block[5], nullptr) << "the block ends at subtype 176";
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

std::vector<std::vector<uint8_t>> ka_seen;	// the structures configured; empty: none
int
ka_config(ifd *, void *, const uint8_t *ka)
{
	// A null structure is recorded as an empty vector, so a call without a structure can be told
	// from no call at all.
	ka_seen.push_back(ka != nullptr ? std::vector<uint8_t>(ka, ka + 4) : std::vector<uint8_t>{});
	return 0;
}

// A keepalive record: length, name length at byte 9, the 12-byte head,
// the name, then the structure.
std::vector<uint8_t>
ka_rec(const char *name, std::vector<uint8_t> ka, int total = -1)
{
	std::vector<uint8_t> r(12, 0);
	r[9] = uint8_t(strlen(name));
	r.insert(r.end(), name, name + strlen(name));
	r.insert(r.end(), ka.begin(), ka.end());
	// A given total changes the length byte alone, so a record can claim more or fewer bytes than
	// it has. With name ka0 and four bytes the true length is 12 + 3 + 4 = 19.
	r[0] = uint8_t(total < 0 ? r.size() : size_t(total));
	return r;
}

} // namespace

TEST_F(IfPfeCfg, KeepaliveRecordsAreSavedAndHandedToTheMedia)
{
	struct row {
		const char *what;
		std::vector<uint8_t> rec;	// empty: no record
		bool config;
		uint32_t min;
		int result;
		std::vector<std::vector<uint8_t>> seen;
		bool saved;
	};
	// The second record is 12 + 3 + 2 = 17 bytes, below its minimum of 18. The kaname record
	// claims 14 bytes while its name runs to 12 + 6 = 18.
	const row rows[] = {
	    {"a record", ka_rec("ka0", {1, 2, 3, 4}), true, 16, 0, {{1, 2, 3, 4}}, true},
	    {"shorter than the structure", ka_rec("ka0", {1, 2}), true, 18, EINVAL, {}, false},
	    {"a length past the bytes held", ka_rec("ka0", {1, 2, 3, 4}, 40), true, 4, EINVAL, {},
		false},
	    {"a name past the record", ka_rec("kaname", {}, 14), true, 4, EINVAL, {}, false},
	    {"no record", {}, true, 4, 0, {{}}, false},
	    {"a record without a function", ka_rec("ka0", {1, 2, 3, 4}), false, 4, 0, {}, false},
	};
	for (const row &r : rows) {
		ka_seen.clear();
		if_pfe_ctx(&d)->pc_ka = nullptr;
		// Each row starts with a known record already saved, so it can show whether that one is
		// kept, replaced or dropped. Its structure starts at byte 12 + 3 = 15 and holds nines.
		ASSERT_EQ(if_pfe_set_ka_func(&d, ka_rec("ka1", {9, 9, 9, 9}).data(), 19, ka_config, 4), 0);
		// Installing the first record called ka_config as well, so that call is cleared away
		// before the row's own.
		ka_seen.clear();
		EXPECT_EQ(if_pfe_set_ka_func(&d, r.rec.empty() ? nullptr : r.rec.data(),
		    uint32_t(r.rec.size()), r.config ? ka_config : nullptr, r.min), r.result) << r.what;
		EXPECT_EQ(ka_seen, r.seen) << r.what;
		uint8_t *saved = if_pfe_ctx(&d)->pc_ka;
		if (r.result != 0) {
			ASSERT_NE(saved, nullptr) << r.what << ": a refused record leaves the saved one";
			EXPECT_EQ(saved[15], 9) << r.what;
		} else if (r.saved) {
			ASSERT_NE(saved, nullptr) << r.what;
			EXPECT_EQ(std::vector<uint8_t>(saved, saved + r.rec.size()), r.rec) << r.what;
		} else {
			EXPECT_EQ(saved, nullptr) << r.what;
		}
		if (if_pfe_ctx(&d)->pc_ka != nullptr) {
			// Freed here because the next row sets the pointer to null without freeing it.
			free(if_pfe_ctx(&d)->pc_ka, M_PFECTX);
			if_pfe_ctx(&d)->pc_ka = nullptr;
		}
	}
	ifd bare{};
	EXPECT_EQ(if_pfe_set_ka_func(&bare, nullptr, 0, ka_config, 4), EINVAL);
}

} // namespace kernel
