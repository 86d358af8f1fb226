// IFD-ioctl requests of bundle PICs: the names of the codes, which body
// fields each code turns big-endian, and the bundle bodies of the bundle
// operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "netwan/fr/mfr_bundle.h"
#include "netwan/ls/ls_ioctl.h"
#include "sys/endian.h"

namespace {

using namespace kernel;

TEST(LsIoctl, CodeNames)
{
	struct row {
		uint8_t code;
		const char *name;
	};
	// Code 25 is a request in use, the dialer disconnect tested further down, and still its name
	// is UNKNOWN. Codes 8 and 27 sit just outside the named ones, and 0 stands for a code never
	// set.
	const row rows[] = {{9, "IOCTL_ML_BUNDLE_ADD"}, {13, "IOCTL_ML_BUNDLE_CHANGE"},
	    {15, "IOCTL_ML_GLOBAL_ERROR"}, {19, "IOCTL_ML_LINK_DOWN"},
	    {24, "IOCTL_MFR_HELLO_MAGIC_NUM"}, {26, "IOCTL_RLSQ_IFD_UPDATE"}, {25, "UNKNOWN"},
	    {8, "UNKNOWN"}, {27, "UNKNOWN"}, {0, "UNKNOWN"}};
	for (const row &r : rows)
		EXPECT_STREQ(if_pfe_ml_op_to_str(r.code), r.name) << int(r.code);
}

// A body whose every byte is its offset: a field turned big-endian shows
// its bytes reversed.
TEST(LsIoctl, EachCodeTurnsItsFieldsBigEndian)
{
	struct row {
		uint8_t code;
		std::vector<int> u32, u16;
		bool mfr = false;	// the MFR request: 4 at byte 5, its own fields
	};
	// The same code can be laid out differently by each filler, so the flag is part of the case.
	// Code 20 as an MFR request turns 32-bit fields at 12 and 16, but as a multilink request its
	// body passes unchanged; code 9 is the other way round.
	const row rows[] = {
		{20, {12, 16}, {4, 6, 20, 22, 24, 26, 32, 34}, true},
		{21, {12, 16}, {4, 6, 20, 22, 24, 26, 32, 34}, true}, {24, {0}, {}, true},
		{9, {}, {}, true},
		{9, {0, 24, 52, 56}, {4, 8, 10, 12, 16, 28, 30, 32, 34, 36, 38, 40, 42, 44}},
		{13, {0, 24, 52, 56}, {4, 8, 10, 12, 16, 28, 30, 32, 34, 36, 38, 40, 42, 44}},
		{10, {0, 56}, {4, 12}}, {11, {0, 52, 56}, {4}}, {12, {0, 56}, {4}}, {14, {0, 56}, {4}},
		{16, {0, 4, 16, 28}, {8, 12, 20, 22, 34}}, {19, {0, 4, 16, 28}, {8, 12, 20, 22, 34}},
		{22, {0, 28}, {8}}, {23, {0, 28}, {8}}, {25, {0, 4}, {}}, {26, {0, 4, 8}, {}},
		{15, {}, {}}, {20, {}, {}}, {21, {}, {}}, {24, {}, {}},
	};
	// One multilink-sized body serves both fillers; the shorter MFR request takes only its leading
	// bytes.
	uint8_t body[ML_IOCTL_BODY];
	for (int i = 0; i < ML_IOCTL_BODY; i++)
		body[i] = uint8_t(i);
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << int(r.code) << (r.mfr ? " mfr" : ""));
		// Left uninitialised, so the filler itself has to write the bytes compared below.
		uint8_t out[ML_IOCTL_LEN];
		const int len = r.mfr ? MFR_IOCTL_LEN : ML_IOCTL_LEN;
		if (r.mfr)
			if_pfe_ls_mfr_ioctl_fill(out, 0x1234, r.code, body);
		else
			if_pfe_ml_ioctl_fill(out, 0x1234, r.code, body);
		// The header is the IFD index as four big-endian bytes, the code at byte 4 and the
		// request's mark at byte 5. The body starts at byte 8.
		EXPECT_EQ(out[0], 0);
		EXPECT_EQ(out[1], 0);
		EXPECT_EQ(out[2], 0x12);
		EXPECT_EQ(out[3], 0x34);
		EXPECT_EQ(out[4], r.code);
		EXPECT_EQ(out[5], r.mfr ? 4 : 0);
		std::vector<uint8_t> want(body, body + len - 8);
		// Reversing the bytes is the right expectation on a little-endian host only. A 16-bit
		// field at offset 4 goes in as 04 05 and must come out as 05 04. Comparing the whole body
		// also catches a swap at an offset the row doesn't list.
		for (int o : r.u32)
			std::reverse(want.begin() + o, want.begin() + o + 4);
		for (int o : r.u16)
			std::reverse(want.begin() + o, want.begin() + o + 2);
		EXPECT_EQ(std::vector<uint8_t>(out + 8, out + len), want);
	}
	uint8_t out[ML_IOCTL_LEN];
	// A null body is allowed and gives a body of zeros. The comparison starts at byte 5, so it
	// covers the header's last bytes too.
	if_pfe_ml_ioctl_fill(out, 7, IOCTL_ML_GLOBAL_ERROR, nullptr);
	EXPECT_EQ(std::vector<uint8_t>(out + 5, out + ML_IOCTL_LEN),
	    std::vector<uint8_t>(ML_IOCTL_LEN - 5, 0));
}

// A bundle's inputs together with the request built from them. The parent record points at this
// object's own options and counts, so a test can edit them between calls and the next make sees
// the change. A copy would still point into the object it was copied from.
struct world {
	ml_options o = ml_options_default(8);
	uint16_t cur[6] = {6, 16, 4, 5, 6, 168};	// kind, TCP, UDP, period, time, header
	ml_bundle_parent p = {&o, 500, 15, cur, 0};
	ml_bundle_ids c = {"ls-1/0/0", 501, 7, 7, 9, 3, 2};
	uint8_t code = 0;
	uint8_t body[ML_IOCTL_BODY];
	uint8_t msg[ML_IOCTL_LEN];
	// Builds the body in host order, then the message from it. When the operation has no request
	// it returns false with msg unfilled, so check the result before reading b().
	bool make(int op)
	{
		if (!ml_bundle_body(p, c, op, &code, body))
			return false;
		if_pfe_ml_ioctl_fill(msg, 40, code, body);
		return true;
	}
	const uint8_t *b() const { return msg + 8; }
};

TEST(LsIoctl, BundleOperationsAndTheirBodies)
{
	struct row {
		int op;
		uint8_t code;
		bool full, unit;
	};
	// full marks the operations whose body carries the thresholds, MRRU and context counts; the
	// others must send zeros there, although the options are set the same for every row.
	const row rows[] = {{ML_BUNDLE_ADD_OP, 9, true, true}, {ML_BUNDLE_DELETE_OP, 10, false, false},
	    {ML_BUNDLE_UP, 11, false, true}, {ML_BUNDLE_DOWN, 12, false, true},
	    {ML_BUNDLE_CHANGE, 13, true, true}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.op);
		world w;
		w.o.mo_frag_threshold = 1500;
		w.o.mo_mrru = 1524;
		ASSERT_TRUE(w.make(r.op));
		EXPECT_EQ(w.code, r.code);
		const uint8_t *b = w.b();
		EXPECT_EQ(be32_get(b), 501u);
		EXPECT_EQ(be16_get(b + 4), 7);
		EXPECT_EQ(be32_get(b + 56), 500u);
		EXPECT_EQ(b[66], 3);
		EXPECT_EQ(b[67], 2);
		// The channel travels on adds, changes and deletes only.
		EXPECT_EQ(be16_get(b + 12), r.full || r.code == 10 ? 7 : 0);
		EXPECT_EQ(be16_get(b + 8), r.full ? 1500 : 0);
		EXPECT_EQ(be16_get(b + 10), r.full ? 1524 : 0);
		EXPECT_EQ(be16_get(b + 30), r.full ? 16 : 0);
		EXPECT_EQ(be16_get(b + 38), r.full ? 6 : 0);
		// The unit: big-endian on adds, changes and ups, host order on
		// downs.
		uint32_t unit;
		// Copied raw to see the bytes as sent. The field table above lists no swap at offset 52
		// for code 12, so a down's unit 9 stays in host order.
		memcpy(&unit, b + 52, 4);
		if (r.code == 12)
			EXPECT_EQ(unit, 9u);
		else
			EXPECT_EQ(be32_get(b + 52), r.unit ? 9u : 0u);
	}
	world w;
	EXPECT_FALSE(w.make(6));
	EXPECT_FALSE(w.make(0));
}

// A change sends the lower of the two thresholds, but only when both are nonzero: 1500 against
// 1400 sends 1400, an internal 0 sets no limit, and a configured 0 stays 0. An add ignores the
// internal value and sends 1500.
TEST(LsIoctl, AChangeKeepsUnderTheInternalFragmentationThreshold)
{
	struct row {
		int op;
		uint16_t cfg, internal, sent;
	};
	const row rows[] = {{ML_BUNDLE_CHANGE, 1500, 1400, 1400}, {ML_BUNDLE_CHANGE, 1500, 0, 1500},
	    {ML_BUNDLE_CHANGE, 1300, 1400, 1300}, {ML_BUNDLE_CHANGE, 0, 1400, 0},
	    {ML_BUNDLE_ADD_OP, 1500, 1400, 1500}};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.cfg << "/" << r.internal);
		world w;
		w.o.mo_frag_threshold = r.cfg;
		w.p.frag_internal = r.internal;
		ASSERT_TRUE(w.make(r.op));
		EXPECT_EQ(be16_get(w.b() + 8), r.sent);
	}
}

TEST(LsIoctl, KindUdpContextsAndTheDialerDisconnect)
{
	world w;
	w.p.kind = 16;
	// A configured count alone has no effect: until the force flag is set below, the body carries
	// the current count from cur.
	w.o.mo_hc_udp = 30;
	ASSERT_TRUE(w.make(ML_BUNDLE_ADD_OP));
	EXPECT_EQ(w.b()[18], 1);
	EXPECT_EQ(be16_get(w.b() + 32), 4);	// the current count
	w.o.mo_flags |= ML_OPT_FORCE_USER;
	ASSERT_TRUE(w.make(ML_BUNDLE_ADD_OP));
	EXPECT_EQ(be16_get(w.b() + 32), 30);	// the configured count
	ASSERT_TRUE(w.make(ML_DIALER_DISCONNECT_OP));
	EXPECT_EQ(w.code, 25);
	EXPECT_EQ(be32_get(w.b()), 501u);
	EXPECT_EQ(be32_get(w.b() + 4), 2u);
	// The add before it used this same body buffer and put the parent's 500 here, so a zero shows
	// that the builder clears what an earlier operation left.
	EXPECT_EQ(be32_get(w.b() + 56), 0u);
}

TEST(LsIoctl, MemberLinkBodies)
{
	struct row {
		const char *what;
		uint8_t kind, encaps, link;
		uint32_t flags;
		int link_options;
		uint8_t fr_hdrlen;
		bool comp_dev;
		uint16_t overhead;
		uint8_t lflags, pfc;
	};
	// The two serial rows differ in their flags: ACFC brings the overhead from 6 down to 4, while
	// PFC leaves it at 6 and only sets its own byte.
	const row rows[] = {
		{"PPP over ATM, whatever its device", 15, 55, 17, 0, 1, 0, false, 12, 0x0a, 0},
		{"serial PPP with ACFC", 15, 17, 17, ML_MEMBER_FLAG_ACFC, 0, 0, false, 4, 0x08, 0},
		{"serial PPP without ACFC", 15, 17, 17, ML_MEMBER_FLAG_PFC, 0, 0, false, 6, 0x00, 1},
		{"link options", 15, 17, 4, 0, 2, 0, false, 6, 0x08, 0},
		{"MLFR member on frame relay", 16, 12, 18, 0, 0, 2, false, 8, 0x00, 0},
		{"MLFR member, other encapsulation", 16, 29, 18, 0, 0, 2, false, 6, 0x00, 0},
		{"PPP over frame relay", 15, 12, 5, 0, 0, 4, true, 10, 0x09, 0},
		{"frame-relay device, other encapsulation", 16, 17, 5, 0, 0, 4, false, 4, 0x00, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		ml_link_in in = {};
		in.bundle_index = 600;
		in.parent_index = 599;
		in.bid = 300;
		in.lindex = 5;
		in.qpath = 4;
		in.rpath = 6;
		in.bundle_kind = r.kind;
		in.comp_dev = r.comp_dev;
		in.redundancy = 0x05;
		in.nh_index = 1234;
		in.member_index = 77;
		in.member_encaps = r.encaps;
		in.member_flags = r.flags;
		// 1544000 / 64000 is 24.125, sent as the whole number 24.
		in.member_speed = 1544000;
		in.member_mtu = 1500;
		in.link_options = r.link_options;
		in.member_link = r.link;
		in.fr_hdrlen = r.fr_hdrlen;
		in.standby = 255;
		uint8_t body[ML_IOCTL_BODY], msg[ML_IOCTL_LEN];
		ml_link_body(in, body);
		if_pfe_ml_ioctl_fill(msg, 40, IOCTL_ML_LINK_ADD, body);
		const uint8_t *b = msg + 8;
		EXPECT_EQ(be32_get(b), 600u);
		EXPECT_EQ(be32_get(b + 4), 77u);
		EXPECT_EQ(be16_get(b + 8), 300);
		EXPECT_EQ(b[10], 5);
		EXPECT_EQ(be16_get(b + 12), 24);	// 1.544 Mbit/s in 64 kbit/s units
		EXPECT_EQ(be32_get(b + 16), 1234u);
		EXPECT_EQ(be16_get(b + 20), 1500);
		// On frame relay the header length adds to the base of 6: a length of 2 gives 8, and PPP
		// with a length of 4 gives 10. The MLFR member with another encapsulation stays at 6
		// despite its length of 2.
		EXPECT_EQ(be16_get(b + 22), r.overhead);
		EXPECT_EQ(b[24], r.pfc);
		EXPECT_EQ(b[25], r.lflags);
		EXPECT_EQ(be32_get(b + 28), 599u);
		EXPECT_EQ(b[32], 0x05);
		EXPECT_EQ(b[36], 255);
		EXPECT_EQ(b[37], 4);
		EXPECT_EQ(b[38], 6);
	}
}

TEST(LsIoctl, MfrBundleAddAndChangeBodies)
{
	mfr_mb mb;
	mfr_mb_init(&mb, nullptr, nullptr);
	mfr_mb_options &o = mb.opt;
	o.max_dd = 120;
	o.yellow_dd = 60;
	o.frag_thresh = 1500;
	o.mrru = 1524;
	// Sent as a 16-bit field, so -1 arrives as 0xffff.
	o.drop_timeout = -1;
	o.min_links = 3;
	o.dd_action = 1;
	o.link_overhead = 12;
	struct row {
		uint8_t code;
		uint16_t internal;	// the unit's internal threshold
		uint16_t frag, channel;
	};
	// Only a change (21) is held under the internal threshold: 1400 lowers 1500, 1600 doesn't
	// raise it. Only an add (20) carries the channel; a change sends 0.
	const row rows[] = {{20, 0, 1500, 77}, {20, 1400, 1500, 77}, {21, 0, 1500, 0},
	    {21, 1400, 1400, 0}, {21, 1600, 1500, 0}};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << int(r.code) << " " << r.internal);
		// The index is wider than its 16-bit field on purpose: 0x12345 must lose its top bits and
		// arrive as 0x2345.
		const mfr_bundle_in in = {&o, 0x12345, 9, 77, 0x3ff, r.internal, 4, 2};
		uint8_t body[MFR_IOCTL_BODY], msg[MFR_IOCTL_LEN];
		mfr_bundle_body(in, r.code, body);
		if_pfe_ls_mfr_ioctl_fill(msg, 40, r.code, body);
		const uint8_t *b = msg + 8;
		EXPECT_EQ(be32_get(b), 0u);
		EXPECT_EQ(be16_get(b + 4), 0x2345) << "the index's low 16 bits";
		EXPECT_EQ(be16_get(b + 6), 9);
		EXPECT_EQ(be16_get(b + 8), 0);
		EXPECT_EQ(b[10], 4);
		EXPECT_EQ(b[11], 2);
		EXPECT_EQ(be32_get(b + 12), 120u);
		EXPECT_EQ(be32_get(b + 16), 60u);
		EXPECT_EQ(be16_get(b + 20), r.frag);
		EXPECT_EQ(be16_get(b + 22), 0x3ff);
		EXPECT_EQ(be16_get(b + 24), 1524);
		EXPECT_EQ(be16_get(b + 26), 0xffff);
		EXPECT_EQ(b[28], 3);
		EXPECT_EQ(b[29], 1);
		EXPECT_EQ(be16_get(b + 30), 0);
		EXPECT_EQ(be16_get(b + 32), 12);
		EXPECT_EQ(be16_get(b + 34), r.channel);
	}
}

} // namespace
