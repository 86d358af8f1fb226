// The LMI procedures of both sides and both types on a fake device: the
// user side's polls, its error counting and recovery, full status merged
// into the DLCI tree; the network side's answers and its watch; the
// messages that count as unexpected or invalid.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "netwan/fr/fr_lmi.h"

using namespace kernel;

namespace {

using bytes = std::vector<uint8_t>;

// Stands in for a device: it answers the LMI procedures' questions from plain fields and records
// what they do, in sent for messages and downs for link changes. env() hands out the object's own
// address, so it must stay in place for as long as that environment is used.
struct FakeDev {
	uint8_t role = 0;
	uint32_t flags = 0;
	fr_dlci *root = nullptr;
	// Owns the DLCI records. The tree at root links the same ones, so they are freed through this
	// map alone.
	std::map<uint32_t, fr_dlci *> nodes;
	std::map<uint32_t, uint8_t> status;	// DCE: the status octet of each DLCI
	std::vector<bytes> sent;
	std::vector<bool> downs;		// each set_lmi_down
	uint32_t now = 1000;

	~FakeDev()
	{
		for (auto &n : nodes)
			delete n.second;
	}
	// A new DLCI starts out active on both sides, in its flags and in its status octet. Each
	// number may be added just once, as the map would otherwise lose the earlier record.
	fr_dlci *add(uint32_t dlci)
	{
		auto *n = new fr_dlci{};
		n->dn.dn_dlci = fr_dlci_key_of(dlci);
		n->dn_flags = FR_DLCI_ACTIVE;
		fr_tree_insert(&root, n);
		nodes[dlci] = n;
		status[dlci] = 0x82;
		return n;
	}
	bool active(uint32_t dlci) { return nodes.at(dlci)->dn_flags & FR_DLCI_ACTIVE; }

	static FakeDev *of(void *p) { return static_cast<FakeDev *>(p); }
	fr_lmi_env env()
	{
		// The callbacks are matched to the members of fr_lmi_env by position, so their order here
		// has to follow that struct.
		return {this,
		    [](void *p) { return of(p)->role; },
		    [](void *p) { return of(p)->flags; },
		    [](void *p, bool down) {
			    FakeDev *d = of(p);
			    d->downs.push_back(down);
			    d->flags = down ? d->flags | 0x8 : d->flags & ~0x8u;
			    // A link change sweeps over all DLCIs. Coming up makes every one active, including
			    // those a report had marked inactive.
			    for (auto &n : d->nodes)
				    n.second->dn_flags = uint16_t(down ?
					n.second->dn_flags & ~FR_DLCI_ACTIVE :
					n.second->dn_flags | FR_DLCI_ACTIVE);
		    },
		    [](void *p) { return of(p)->root; },
		    [](void *, fr_dlci *n, bool active) {
			    n->dn_flags = uint16_t(active ? n->dn_flags | FR_DLCI_ACTIVE :
				n->dn_flags & ~FR_DLCI_ACTIVE);
		    },
		    [](void *p, fr_dlci *n) {
			    return of(p)->status.at(fr_key_dlci(n->dn.dn_dlci));
		    },
		    [](void *p, const uint8_t *b, uint32_t len) {
			    // The bytes are copied, so a test can look at a message after the sender's buffer
			    // is gone.
			    of(p)->sent.emplace_back(b, b + len);
			    return 0;
		    },
		    [] { return 1000u; }};
	}
};

// Every test runs once for each LMI type. The template t supplies the message words and the
// offsets of the sequence numbers, so the tests must go through it and not use fixed positions
// beyond the common header.
class Lmi : public ::testing::TestWithParam<uint8_t> {
protected:
	FakeDev dev;
	fr_ifd_state s = {};
	// Has to be declared after dev, because it is built from it and keeps its address.
	fr_lmi_env e = dev.env();
	const fr_lmi_template &t = fr_lmi_template_of(GetParam());

	void SetUp() override
	{
		// In order: N392, N393 and T392 of the network side, then N391, N392, N393 and T391 of the
		// user side, and the type. Three errors among four events take the link down, and every
		// sixth poll asks for full status.
		const uint8_t data[8] = {3, 4, 15, 6, 3, 4, 10, GetParam()};
		fr_lmi_reset(&s, false);
		(void)fr_lmi_config_dte(&s, data, false, false);
		(void)fr_lmi_config_dce(&s, data, false);
	}
	void receive(const bytes &m) { fr_lmi_receive(&s, e, m.data(), uint32_t(m.size())); }
	// A message of the peer: type, report word, its send and receive
	// sequences, then elements.
	bytes msg(bool status, bool full, uint8_t send, uint8_t recv, bytes elems = {})
	{
		bytes m = {0x00, 0x01, 0x03, 0x08};
		const uint8_t *w = status ? t.status : t.enquiry;
		m.insert(m.end(), w, w + 4);
		const uint8_t *r = full ? t.full : t.link;
		m.insert(m.end(), r, r + 4);
		// The header is brought to the type's length before the sequences go in. In a type whose
		// sequence lies inside the four report bytes just copied, the number overwrites one of
		// them.
		m.resize(t.hdrlen);
		m[t.seq_send] = send;
		m[t.seq_recv] = recv;
		m.insert(m.end(), elems.begin(), elems.end());
		return m;
	}
	bytes pvc(uint32_t dlci, bool active)
	{
		// DLCI 500 becomes 0x1f 0xa0: 500 >> 4 is 31, and the remaining 4 shifted left by three
		// gives 0x20 under the 0x80 bit.
		return {t.pvc_id, 3, uint8_t(dlci >> 4), uint8_t(0x80 | (dlci & 0xf) << 3),
		    uint8_t(active ? 0x82 : 0x80)};
	}
	// The peer's answer to the last poll.
	void answer(bytes elems = {})
	{
		// At least one poll must have been sent. The reply echoes the poll's send sequence as its
		// receive sequence and carries the next number of its own, which is what makes it
		// acceptable.
		const bytes &q = dev.sent.back();
		const bool full = (s.flags & FR_LMI_POLLED_FULL) != 0;
		receive(msg(true, full, uint8_t(s.dte_rseq + 1), q[t.seq_send], elems));
	}
};

TEST_P(Lmi, PollsAskForFullStatusEveryN391AndWrapTheSequence)
{
	for (int i = 1; i <= 12; i++) {
		fr_lmi_dte_poll(&s, e);
		const bytes &m = dev.sent.back();
		ASSERT_EQ(m.size(), t.hdrlen);
		EXPECT_EQ(bytes(m.begin(), m.begin() + 4), (bytes{0, 1, 3, 8}));
		EXPECT_EQ(bytes(m.begin() + 4, m.begin() + 8), bytes(t.enquiry, t.enquiry + 4));
		bytes w(m.begin() + 8, m.begin() + 12);
		// Here the sequence number shares the compared bytes, so it is zeroed first and checked on
		// its own below.
		if (t.seq_send < 12)
			w[t.seq_send - 8] = 0;
		// Polls 6 and 12 ask for full status and the other ten for link integrity, which gives the
		// totals after the loop.
		const bool full = i % 6 == 0;
		EXPECT_EQ(w, full ? bytes(t.full, t.full + 4) : bytes(t.link, t.link + 4)) << i;
		EXPECT_EQ(m[t.seq_send], i);
		answer();
	}
	EXPECT_EQ(s.stats.li_enq_sent, 10u);
	EXPECT_EQ(s.stats.full_enq_sent, 2u);
	EXPECT_EQ(s.dte_rseq, 12);
	// The next poll carries 255 and the one after it 1, so 0 is never sent on the wrap.
	s.dte_seq = 254;
	fr_lmi_dte_poll(&s, e);
	answer();
	fr_lmi_dte_poll(&s, e);
	EXPECT_EQ(dev.sent.back()[t.seq_send], 1) << "255 is followed by 1";
	EXPECT_TRUE(dev.downs.empty());
}

TEST_P(Lmi, ThreeMissedOfFourTakeTheLinkDownAndThreeAnsweredBringItBack)
{
	dev.add(16);
	// A missed answer is noticed when the next poll is due, so three unanswered polls make two
	// errors and the fourth makes the third.
	for (int poll = 1; poll <= 3; poll++)
		fr_lmi_dte_poll(&s, e);
	EXPECT_TRUE(dev.downs.empty()) << "two errors among the last events";
	fr_lmi_dte_poll(&s, e);
	ASSERT_EQ(dev.downs, std::vector<bool>{true});
	EXPECT_EQ(s.stats.down_events, 1u);
	EXPECT_FALSE(dev.active(16));
	// Answered polls while down: up at the third one whose predecessor
	// was answered.
	int polls = 0;
	answer();
	// The limit of ten just keeps a link that never recovers from looping for ever.
	while (dev.downs.size() == 1 && polls < 10) {
		fr_lmi_dte_poll(&s, e);
		polls++;
		answer();
	}
	EXPECT_EQ(polls, 3);
	EXPECT_EQ(dev.downs, (std::vector<bool>{true, false}));
	EXPECT_TRUE(dev.active(16));
}

TEST_P(Lmi, FullStatusSetsEachDlciAndMapsTheUnconfigured)
{
	dev.add(16);
	dev.add(17);
	dev.add(500);
	s.n391 = 1;	// every poll asks for full status
	fr_lmi_dte_poll(&s, e);
	bytes el = pvc(16, true);
	for (const bytes &x : {pvc(500, false), pvc(700, true)})
		el.insert(el.end(), x.begin(), x.end());
	answer(el);
	EXPECT_TRUE(dev.active(16));
	EXPECT_FALSE(dev.active(17)) << "left out of the report";
	EXPECT_FALSE(dev.active(500));
	EXPECT_TRUE(dev.nodes[16]->dn_flags & FR_DLCI_REPORTED);
	EXPECT_FALSE(dev.nodes[17]->dn_flags & FR_DLCI_REPORTED);
	EXPECT_TRUE(dev.nodes[500]->dn_flags & FR_DLCI_REPORTED);
	// The map has one bit for each DLCI: 700 / 8 is byte 87 and the remainder 4 is bit 4, or 0x10.
	// DLCIs 16 and 17 would fall into byte 2.
	EXPECT_EQ(s.stats.unconfigured[87], 0x10) << "DLCI 700";
	EXPECT_EQ(s.stats.unconfigured[2], 0) << "DLCI 16 and 17 are configured";
	EXPECT_EQ(s.stats.full_recv, 1u);
	EXPECT_FALSE(s.flags & FR_LMI_POLLED);
	// The next report brings 17 back.
	fr_lmi_dte_poll(&s, e);
	// Each full status replaces the one before. DLCI 16 is left out this time and goes inactive,
	// and 700 is no longer in the map.
	answer(pvc(17, true));
	EXPECT_TRUE(dev.active(17));
	EXPECT_FALSE(dev.active(16));
	EXPECT_EQ(s.stats.unconfigured[87], 0);
}

TEST_P(Lmi, BadElementsAreCountedAndSkipped)
{
	dev.add(16);
	dev.add(17);
	s.n391 = 1;
	fr_lmi_dte_poll(&s, e);
	bytes el = {0x42, 2, 0xaa, 0xbb};	// another element: skipped by its length
	for (const bytes &x : {pvc(16, true), pvc(17, true)})
		el.insert(el.end(), x.begin(), x.end());
	// Cutting the last octet leaves DLCI 17's element announcing three bytes with two present.
	// Together with the unknown element that makes two invalid ones, and DLCI 16 between them must
	// still be read.
	el.resize(el.size() - 1);		// the last runs past the message
	const uint32_t before = s.stats.invalid;
	answer(el);
	EXPECT_EQ(s.stats.invalid, before + 2);
	EXPECT_TRUE(dev.active(16));
	EXPECT_FALSE(dev.active(17));
}

TEST_P(Lmi, UnexpectedAndInvalidMessages)
{
	struct {
		const char *what;
		bool poll_full;
		bytes m;
		uint32_t fr_lmi_stats::*counter;
		bool still_polled;
	} rows[] = {
	    {"unsolicited full status", false, msg(true, true, 1, 0), &fr_lmi_stats::unexpected,
		false},
	    {"wrong receive sequence", false, msg(true, false, 1, 9), &fr_lmi_stats::unexpected,
		true},
	    {"link integrity for a full poll", true, msg(true, false, 1, 1),
		&fr_lmi_stats::unexpected, true},
	    {"short", false, bytes{0, 1, 3, 8, 0, 0x7d}, &fr_lmi_stats::invalid, true},
	    {"not DLCI 0's header", false, bytes(16, 0), &fr_lmi_stats::invalid, true},
	    {"unknown message type", false, [&] {
		    bytes m = msg(true, false, 1, 1);
		    m[5] = 0x42;
		    return m;
	    }(), &fr_lmi_stats::invalid, true},
	};
	for (auto &r : rows) {
		// Starts the sequences afresh for each row, so the poll below is number 1 and a receive
		// sequence of 1 would match it.
		fr_lmi_reset(&s, false);
		if (std::string(r.what) != "unsolicited full status") {
			s.n391 = r.poll_full ? 1 : 6;
			fr_lmi_dte_poll(&s, e);
		}
		const fr_lmi_stats before = s.stats;
		receive(r.m);
		EXPECT_EQ(s.stats.*r.counter, before.*r.counter + 1) << r.what;
		EXPECT_EQ((s.flags & FR_LMI_POLLED) != 0, r.still_polled &&
		    std::string(r.what) != "unsolicited full status") << r.what;
	}
	// The other type's enquiry on this device.
	const fr_lmi_template &other = fr_lmi_template_of(GetParam() == FR_LMI_ANSI ? FR_LMI_ITU :
	    FR_LMI_ANSI);
	bytes m = {0, 1, 3, 8};
	m.insert(m.end(), other.enquiry, other.enquiry + 4);
	m.insert(m.end(), other.link, other.link + 4);
	m.resize(other.hdrlen);
	// The network side does expect enquiries, so the message is wrong in its type of LMI alone. It
	// has to be counted as invalid and left unanswered.
	dev.role = FR_ROLE_DCE;
	const uint32_t inv = s.stats.invalid;
	receive(m);
	EXPECT_EQ(s.stats.invalid, inv + 1);
	EXPECT_TRUE(dev.sent.empty() || dev.sent.back()[5] != FR_MSG_STATUS);
}

TEST_P(Lmi, TheNetworkSideAnswersWithEveryDlci)
{
	dev.role = FR_ROLE_DCE;
	dev.flags = 0x8;	// LMI down: a valid enquiry brings it up at once
	fr_lmi_reset(&s, true);
	dev.add(16);
	dev.add(500);
	// Added out of order on purpose: the answer has to list 16, 17 and 500 in ascending order.
	dev.add(17);
	dev.status[17] = 0x80;
	receive(msg(false, true, 5, 0));
	EXPECT_EQ(dev.downs, std::vector<bool>{false});
	ASSERT_EQ(dev.sent.size(), 1u);
	const bytes &r = dev.sent[0];
	// Three DLCIs at five bytes each follow the header.
	ASSERT_EQ(r.size(), t.hdrlen + 15u);
	EXPECT_EQ(bytes(r.begin() + 4, r.begin() + 8), bytes(t.status, t.status + 4));
	EXPECT_EQ(r[t.seq_send], 1);
	EXPECT_EQ(r[t.seq_recv], 5);
	bytes want;
	for (const bytes &x : {pvc(16, true), pvc(17, false), pvc(500, true)})
		want.insert(want.end(), x.begin(), x.end());
	EXPECT_EQ(bytes(r.begin() + t.hdrlen, r.end()), want);
	EXPECT_EQ(s.stats.full_status_sent, 1u);
	EXPECT_EQ(s.stats.full_status_done, 1u);
	// A link-integrity enquiry: the header only, the sequences moving on.
	receive(msg(false, false, 6, 1));
	ASSERT_EQ(dev.sent.size(), 2u);
	EXPECT_EQ(dev.sent[1].size(), t.hdrlen);
	EXPECT_EQ(dev.sent[1][t.seq_send], 2);
	EXPECT_EQ(dev.sent[1][t.seq_recv], 6);
	EXPECT_EQ(s.stats.li_status_sent, 1u);
	EXPECT_EQ(s.stats.other_sent, 1u);
}

// A thousand DLCIs in one full status, both ways: the user side takes each
// one's state from the report, the network side lists them all in order.
TEST_P(Lmi, AThousandDlcisInFullStatus)
{
	constexpr uint32_t first = 16, count = 1000;
	for (uint32_t d = first; d < first + count; d++) {
		dev.add(d);
		// Every DLCI divisible by three is inactive. The same rule builds the report below, so the
		// two directions can be compared.
		dev.status[d] = d % 3 ? 0x82 : 0x80;
	}
	s.n391 = 1;
	fr_lmi_dte_poll(&s, e);
	bytes el;
	for (uint32_t d = first; d < first + count; d++) {
		const bytes x = pvc(d, d % 3 != 0);
		el.insert(el.end(), x.begin(), x.end());
	}
	answer(el);
	EXPECT_EQ(s.stats.full_recv, 1u);
	for (uint32_t d = first; d < first + count; d++) {
		ASSERT_EQ(dev.active(d), d % 3 != 0) << d;
		ASSERT_TRUE(dev.nodes[d]->dn_flags & FR_DLCI_REPORTED) << d;
	}
	dev.role = FR_ROLE_DCE;
	// The poll of the first half is dropped, so the first entry is the network side's answer.
	dev.sent.clear();
	fr_lmi_reset(&s, true);
	receive(msg(false, true, 5, 0));
	ASSERT_EQ(dev.sent.size(), 1u);
	const bytes &r = dev.sent[0];
	ASSERT_EQ(r.size(), t.hdrlen + 5u * count);
	// The report that was fed to the user side and the one the network side builds have to be the
	// same bytes, in the same order.
	EXPECT_EQ(bytes(r.begin() + t.hdrlen, r.end()), el);
	EXPECT_EQ(dn_top, 0);
}

TEST_P(Lmi, TheNetworkSideGoesDownWithoutEnquiries)
{
	dev.role = FR_ROLE_DCE;
	fr_lmi_reset(&s, true);
	dev.add(16);
	receive(msg(false, false, 1, 0));
	// Two watches change nothing and the third takes the link down, in line with the N392 of 3
	// from SetUp.
	for (int i = 0; i < 2; i++)
		fr_lmi_dce_watch(&s, e);
	EXPECT_TRUE(dev.downs.empty());
	fr_lmi_dce_watch(&s, e);
	EXPECT_EQ(dev.downs, std::vector<bool>{true});
	EXPECT_EQ(s.stats.down_events, 1u);
	// A link already down is not taken down a second time.
	fr_lmi_dce_watch(&s, e);
	EXPECT_EQ(dev.downs.size(), 1u) << "only an enquiry brings it back";
	receive(msg(false, false, 2, 1));
	EXPECT_EQ(dev.downs, (std::vector<bool>{true, false}));
}

TEST_P(Lmi, AsynchronousStatusBothWays)
{
	dev.add(16);
	uint8_t m[16];
	const uint32_t n = fr_lmi_async_status(&s, fr_dlci_key_of(16), false, m);
	// The length differs by one byte between the types, and both fit the 16-byte buffer.
	EXPECT_EQ(n, GetParam() == FR_LMI_ANSI ? 15u : 14u);
	EXPECT_EQ(m[t.async_elem - 1], FR_REPORT_ASYNC);
	EXPECT_EQ(bytes(m + t.async_elem, m + n), pvc(16, false));
	// The message built for the network side is fed back to the user side. It is accepted with no
	// poll outstanding, unlike a full status.
	fr_lmi_receive(&s, e, m, n);
	EXPECT_FALSE(dev.active(16));
	EXPECT_EQ(s.stats.async_recv, 1u);
	fr_lmi_receive(&s, e, m, n - 1);
	EXPECT_EQ(s.stats.invalid, 1u) << "an element cut short";
}

// The last argument names each run, and gtest needs those names to be distinct.
INSTANTIATE_TEST_SUITE_P(BothTypes, Lmi, ::testing::Values(FR_LMI_ANSI, FR_LMI_ITU),
    [](const auto &i) { return i.param == FR_LMI_ANSI ? "Ansi" : "Itu"; });

TEST(LmiConfig, ValuesOutsideTheirRangeTakeTheDefaults)
{
	fr_ifd_state s = {};
	// All eight values differ from the defaults, so a value that was not taken over shows. The two
	// calls read one array: the first three bytes are for the network side, the rest for the user
	// side.
	const uint8_t good[8] = {5, 6, 20, 3, 2, 5, 25, 2};
	EXPECT_TRUE(fr_lmi_config_dce(&s, good, false));
	EXPECT_TRUE(fr_lmi_config_dte(&s, good, false, true));
	EXPECT_EQ(s.dce_n392, 5);
	EXPECT_EQ(s.dce_n393, 6);
	EXPECT_EQ(s.t392, 20);
	EXPECT_EQ(s.n391, 3);
	EXPECT_EQ(s.dte_n392, 2);
	EXPECT_EQ(s.dte_n393, 5);
	EXPECT_EQ(s.t391, 25);
	EXPECT_EQ(s.type, FR_LMI_ITU);
	EXPECT_FALSE(fr_lmi_config_dte(&s, good, false, true)) << "no interval change";
	// Each value is outside its range, some at the low end, as the 4 for T391, and some at the
	// high end, as the 31 for T392. Every one falls back to its own default and the others are not
	// affected.
	const uint8_t bad[8] = {0, 11, 31, 0, 11, 0, 4, 7};
	(void)fr_lmi_config_dce(&s, bad, false);
	(void)fr_lmi_config_dte(&s, bad, false, false);
	EXPECT_EQ(s.dce_n392, 3);
	EXPECT_EQ(s.dce_n393, 4);
	EXPECT_EQ(s.t392, 15);
	EXPECT_EQ(s.n391, 6);
	EXPECT_EQ(s.dte_n392, 3);
	EXPECT_EQ(s.dte_n393, 4);
	EXPECT_EQ(s.t391, 10);
	EXPECT_EQ(s.type, FR_LMI_ANSI);
	// Defaults by device: ITU on a multilink frame-relay bundle.
	(void)fr_lmi_config_dte(&s, nullptr, true, false);
	// A null array asks for the defaults of the device.
	EXPECT_EQ(s.type, FR_LMI_ITU);
	(void)fr_lmi_config_dte(&s, nullptr, false, true);
	EXPECT_EQ(s.type, FR_LMI_ITU) << "a DCE keeps the type its own side chose";
	// The role picks the timer: T392 for the network side and T391 for the user side.
	EXPECT_EQ(fr_lmi_interval(&s, FR_ROLE_DCE), 15);
	EXPECT_EQ(fr_lmi_interval(&s, 0), 10);
}

} // namespace
