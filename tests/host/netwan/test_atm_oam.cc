// ATM OAM on a fake clock: loopback cells at the period, a circuit taken
// down after the down count of unanswered cells and brought up by the up
// count of answers, AIS and RDI holding circuits down, far-end loopback
// requests reflected, and cells with a bad CRC-10 or function dropped.

#include "atm_fixture.h"

#include "netwan/atm/atm_input.h"
#include "netwan/atm/atm_oamcell.h"
#include "vlx/vlx_caps.h"

namespace atmtest {
namespace {

bytes
loop_payload(uint8_t indication, uint8_t seq)
{
	bytes p(48, 0);
	p[0] = 0x18;
	p[1] = indication;
	p[2] = seq;
	std::fill(p.begin() + 6, p.begin() + 38, 0xff);
	std::fill(p.begin() + 38, p.end(), 0x6a);
	atm_crc10_set(p.data());
	return p;
}

bytes
defect_payload(uint8_t func)
{
	bytes p(48, 0x6a);
	p[0] = uint8_t(0x10 | func);
	p[46] = p[47] = 0;
	atm_crc10_set(p.data());
	return p;
}

// A cell as a second-generation card hands it up: the cell mark in the
// first word, the circuit's key in the second, the extra word of a unit
// with down bits, the cell header and the payload.
bytes
rx_cell(const ifl &l, uint16_t key, uint32_t vpi, uint32_t vci, const bytes &payload)
{
	bytes f = {0, 0, 0x08, 0, uint8_t(key >> 8), uint8_t(key), 0, 0};
	if (l.ifl_flags & 0x7)
		f.insert(f.end(), {0x08, 0x38, 0, 0});
	const uint32_t h = vpi << 20 | vci << 4 | 0xa;
	f.insert(f.end(), {uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)});
	f.insert(f.end(), payload.begin(), payload.end());
	return f;
}

// Hands a frame to the ATM input and runs the OAM queue.
int
receive(atm_dev &d, const bytes &f)
{
	const int r = atm_input(&d.dev, packet(f));
	while (mbuf *m = ifq_dequeue(&atm_oam_q))
		atm_oam_intr(m);
	return r;
}

struct sent_cell {
	uint8_t func, indication, seq;
	uint32_t hdr;
	bool crc_ok;
};
// The cells the kernel sent, after the 8-byte cookie header (and the
// extra word, when the unit has down bits).
std::vector<sent_cell>
cells(size_t from = 0)
{
	std::vector<sent_cell> r;
	for (size_t i = from; i < sent.size(); i++) {
		const bytes &f = sent[i];
		const size_t at = f.size() == 60 ? 8 : 12;
		EXPECT_EQ(f.size() - at, 52u);
		const uint8_t *c = f.data() + at;
		r.push_back({uint8_t(c[4] & 0xf), c[5], c[6],
		    uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3],
		    atm_crc10(c + 4) == 0});
	}
	return r;
}

struct AtmOam : ::testing::Test {
	void SetUp() override
	{
		card = {};
		sent.clear();
		use_fake_clock();
	}
	// Runs the callout at its armed time.
	void expire()
	{
		ASSERT_FALSE(oam_armed.empty());
		now += oam_armed.back();
		atm_oamexpire_timer(nullptr);
	}
};

TEST_F(AtmOam, TheFirstCellWaitsThePeriodAndLongPeriodsRunAt900Seconds)
{
	atm_dev d("at-4/0/0", 1);
	atm_unit u(d, 0, ATMU_SNAP);
	struct {
		uint16_t secs;
		uint32_t rand;
		uint16_t period;
	} cases[] = {{10, 0, 100}, {10, 199, 100}, {900, 0, 9000}, {901, 0, 9000}, {65535, 5, 9000}};
	uint32_t vci = 40;
	for (const auto &c : cases) {
		rnd = c.rand;
		const vinfo p = vinfo().oam(c.secs, 3, 5);
		uint32_t cookie = 0;
		vpci_node *n = nullptr;
		ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, vci++), &cookie, p.b), 0);
		ASSERT_NE(n->oam, nullptr);
		EXPECT_EQ(n->oam->period, c.period);
		EXPECT_EQ(n->oam->on_q, OAM_Q_LOOP);
		EXPECT_EQ(n->oam->oam_state, OAM_LOOP);
		EXPECT_EQ(n->oam->expire, now + c.period + 2 + c.rand % 100);
		EXPECT_TRUE(n->vn_flags & VN_OAM);
		atm_vpci_delete(&u.unit, cookie);
	}
	EXPECT_EQ(atm_oam_first(OAM_Q_LOOP), nullptr);
}

TEST_F(AtmOam, MissedCellsTakeTheCircuitDownAndAnswersBringItBack)
{
	atm_dev d("at-4/0/1", 1);
	atm_unit u(d, 0, ATMU_SNAP);
	const vinfo p = vinfo().oam(1, 2, 3);
	uint32_t cookie = 0;
	vpci_node *n = nullptr;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 32), &cookie, p.b), 0);
	// The first cell, then three unanswered: down at the third miss.
	for (int i = 0; i < 4; i++) {
		EXPECT_TRUE(n->vn_flags & VN_UP) << i;
		expire();
	}
	EXPECT_FALSE(n->vn_flags & VN_UP);
	EXPECT_TRUE(u.unit.ifl_flags & IFL_OAM_DOWN);
	EXPECT_EQ(u.u->al_upvcs, 0);
	std::vector<sent_cell> out = cells();
	ASSERT_EQ(out.size(), 4u);
	for (size_t i = 0; i < out.size(); i++) {
		EXPECT_EQ(out[i].func, 8);
		EXPECT_EQ(out[i].indication, 1);
		EXPECT_EQ(out[i].seq, i + 1);
		EXPECT_EQ(out[i].hdr, 1u << 20 | 32u << 4 | 0xa);
		EXPECT_TRUE(out[i].crc_ok);
	}
	EXPECT_EQ(n->vn_oamstats.lb_sent.n, 4u);
	// The far end answers again: up at the second answer.
	for (int i = 0; i < 2; i++) {
		expire();
		const uint8_t seq = cells().back().seq;
		EXPECT_EQ(receive(d, rx_cell(u.unit, 1, 1, 32, loop_payload(0, seq))), 0);
	}
	EXPECT_TRUE(n->vn_flags & VN_UP);
	EXPECT_FALSE(u.unit.ifl_flags & IFL_OAM_DOWN);
	EXPECT_EQ(u.u->al_upvcs, 1);
	EXPECT_EQ(n->vn_oamstats.lb_rcvd.n, 2u);
	atm_vpci_delete(&u.unit, cookie);
}

TEST_F(AtmOam, PppCircuitsAreNeverTakenDownByOam)
{
	for (uint8_t e : {ATMU_PPP_VCMUX, ATMU_PPP_LLC, ATMU_PPP_MLLLC}) {
		atm_dev d("at-4/0/2", 1);
		atm_unit u(d, 0, e);
		const vinfo p = vinfo().oam(1, 1, 1);
		uint32_t cookie = 0;
		vpci_node *n = nullptr;
		ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 33), &cookie, p.b), 0);
		for (int i = 0; i < 5; i++)
			expire();
		EXPECT_TRUE(n->vn_flags & VN_UP) << int(e);
		EXPECT_FALSE(u.unit.ifl_flags & IFL_OAM_DOWN);
		EXPECT_EQ(receive(d, rx_cell(u.unit, uint16_t(cookie >> 16), 1, 33, defect_payload(0))), 0);
		EXPECT_TRUE(n->vn_flags & VN_UP) << int(e);
		atm_vpci_delete(&u.unit, cookie);
		sent.clear();
	}
}

TEST_F(AtmOam, AisHoldsTheCircuitDownUntilThreeSecondsAfterTheLastCell)
{
	atm_dev d("at-4/0/3", 1);
	atm_unit u(d, 0, ATMU_SNAP);
	const vinfo p = vinfo().oam(10, 1, 3);
	uint32_t cookie = 0;
	vpci_node *n = nullptr;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(2, 50), &cookie, p.b), 0);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(receive(d, rx_cell(u.unit, 1, 2, 50, defect_payload(0))), 0);
		EXPECT_FALSE(n->vn_flags & VN_UP);
		EXPECT_EQ(n->oam->oam_state, OAM_AIS_RCVD);
		EXPECT_EQ(n->oam->on_q, OAM_Q_AIS);
		EXPECT_EQ(n->oam->expire, now + 30);
		now += 20;
		atm_oamexpire_timer(nullptr);
		EXPECT_FALSE(n->vn_flags & VN_UP);
	}
	EXPECT_EQ(n->vn_oamstats.ais_rcvd.n, 3u);
	// Each AIS is answered with RDI.
	std::vector<sent_cell> out = cells();
	ASSERT_EQ(out.size(), 3u);
	for (const auto &c : out)
		EXPECT_EQ(c.func, 1);
	EXPECT_EQ(n->vn_oamstats.rdi_sent.n, 3u);
	now += 10;
	atm_oamexpire_timer(nullptr);
	EXPECT_TRUE(n->vn_flags & VN_UP);
	EXPECT_EQ(n->oam->oam_state, OAM_LOOP);
	EXPECT_EQ(n->oam->on_q, OAM_Q_LOOP);
	EXPECT_EQ(n->oam->expire, now + 100 + 1);
	atm_vpci_delete(&u.unit, cookie);
}

TEST_F(AtmOam, RdiHoldsAndPassiveCircuitsOnlyCount)
{
	atm_dev d("at-4/0/4", 1);
	atm_unit u(d, 0, ATMU_SNAP);
	const vinfo active = vinfo().oam(10, 1, 3);
	const vinfo passive = vinfo().oam(10, 1, 3).flags(VI_PASSIVE);
	uint32_t c1 = 0, c2 = 0;
	vpci_node *n1 = nullptr, *n2 = nullptr;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n1, vpci_net(2, 51), &c1, active.b), 0);
	ASSERT_EQ(atm_vpci_add(&u.unit, &n2, vpci_net(2, 52), &c2, passive.b), 0);
	const uint16_t k2 = uint16_t(c2 >> 16);
	EXPECT_EQ(receive(d, rx_cell(u.unit, 1, 2, 51, defect_payload(1))), 0);
	EXPECT_EQ(receive(d, rx_cell(u.unit, k2, 2, 52, defect_payload(1))), 0);
	EXPECT_EQ(receive(d, rx_cell(u.unit, k2, 2, 52, defect_payload(0))), 0);
	EXPECT_FALSE(n1->vn_flags & VN_UP);
	EXPECT_EQ(n1->oam->oam_state, OAM_RDI_RCVD);
	EXPECT_EQ(n1->oam->on_q, OAM_Q_RDI);
	EXPECT_TRUE(n2->vn_flags & VN_UP);
	EXPECT_EQ(n2->vn_oamstats.rdi_rcvd.n, 1u);
	EXPECT_EQ(n2->vn_oamstats.ais_rcvd.n, 1u);
	EXPECT_TRUE(sent.empty());
	// One circuit is still up: the unit stays up.
	EXPECT_FALSE(u.unit.ifl_flags & IFL_OAM_DOWN);
	now += 30;
	atm_oamexpire_timer(nullptr);
	EXPECT_TRUE(n1->vn_flags & VN_UP);
	EXPECT_EQ(n1->oam->oam_state, OAM_LOOP);
	atm_vpci_delete(&u.unit, c1);
	atm_vpci_delete(&u.unit, c2);
}

TEST_F(AtmOam, AFarEndLoopbackRequestGoesBackOnItsCircuit)
{
	atm_dev d("at-4/0/5", 1);
	atm_unit u(d, 0, ATMU_SNAP);
	uint32_t cookie = 0;
	vpci_node *n = nullptr;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(3, 60), &cookie, nullptr), 0);
	EXPECT_EQ(receive(d, rx_cell(u.unit, 1, 3, 60, loop_payload(1, 77))), 0);
	ASSERT_EQ(sent.size(), 1u);
	const sent_cell c = cells()[0];
	EXPECT_EQ(c.func, 8);
	EXPECT_EQ(c.indication, 0);
	EXPECT_EQ(c.seq, 77);
	EXPECT_TRUE(c.crc_ok);
	EXPECT_EQ(c.hdr, 3u << 20 | 60u << 4 | 0xa);
	// The cookie header is the circuit's, with the OAM marks.
	EXPECT_EQ(sent[0][0], uint8_t(cookie >> 24));
	EXPECT_EQ(sent[0][2] & 0x07, 0x03);
	EXPECT_EQ(n->vn_oamstats.lb_rcvd.n, 1u);
	EXPECT_EQ(n->vn_oamstats.lb_sent.n, 1u);
	atm_vpci_delete(&u.unit, cookie);
}

TEST_F(AtmOam, BadCellsAreCountedAndDropped)
{
	atm_dev d("at-4/0/6", 1);
	atm_unit u(d, 0, ATMU_SNAP);
	const vinfo p = vinfo().oam(10, 1, 3);
	uint32_t cookie = 0;
	vpci_node *n = nullptr;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 70), &cookie, p.b), 0);
	bytes bad_crc = defect_payload(0);
	bad_crc[20] ^= 0x01;
	bytes bad_func = loop_payload(0, 1);
	bad_func[0] = 0x1c;
	atm_crc10_set(bad_func.data());
	bytes type3 = defect_payload(0);
	type3[0] = 0x30;
	atm_crc10_set(type3.data());
	bytes cc = defect_payload(4);
	struct {
		const bytes *payload;
		uint32_t bad, other;
	} cases[] = {{&bad_crc, 1, 0}, {&bad_func, 2, 0}, {&type3, 2, 0}, {&cc, 2, 1}};
	for (const auto &c : cases) {
		EXPECT_EQ(receive(d, rx_cell(u.unit, 1, 1, 70, *c.payload)), 0);
		EXPECT_EQ(d.a->aifd_oam_bad, c.bad);
		EXPECT_EQ(n->vn_oamstats.other_rcvd.n, c.other);
	}
	// A cell cut short of its fields.
	bytes shortc = rx_cell(u.unit, 1, 1, 70, defect_payload(0));
	shortc.resize(shortc.size() - 10);
	EXPECT_EQ(receive(d, shortc), 0);
	EXPECT_EQ(d.a->aifd_oam_bad, 3u);
	EXPECT_TRUE(n->vn_flags & VN_UP);
	EXPECT_EQ(n->oam->oam_state, OAM_LOOP);
	EXPECT_EQ(n->vn_oamstats.ais_rcvd.n, 0u);
	EXPECT_TRUE(sent.empty());
	atm_vpci_delete(&u.unit, cookie);
}

TEST_F(AtmOam, TheCorrelationTagWrapsFrom255To1)
{
	atm_dev d("at-4/0/7", 1);
	atm_unit u(d, 0, ATMU_SNAP);
	const vinfo p = vinfo().oam(1, 1, 255);
	uint32_t cookie = 0;
	vpci_node *n = nullptr;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 71), &cookie, p.b), 0);
	n->oam->vci_oam->seq = 254;
	for (int i = 0; i < 3; i++)
		expire();
	const std::vector<sent_cell> out = cells();
	ASSERT_EQ(out.size(), 3u);
	EXPECT_EQ(out[0].seq, 255);
	EXPECT_EQ(out[1].seq, 1);
	EXPECT_EQ(out[2].seq, 2);
	atm_vpci_delete(&u.unit, cookie);
}

TEST(AtmCrc10, KnownCellsCheck)
{
	// An all-zero payload has the zero check field; one flipped bit
	// anywhere is caught.
	bytes z(48, 0);
	EXPECT_EQ(atm_crc10(z.data()), 0);
	bytes p = loop_payload(1, 9);
	EXPECT_EQ(atm_crc10(p.data()), 0);
	EXPECT_NE(p[46] & 0x03 | p[47], 0);
	for (int bit = 0; bit < 48 * 8; bit++) {
		bytes q = p;
		q[size_t(bit / 8)] ^= uint8_t(1 << (bit % 8));
		EXPECT_NE(atm_crc10(q.data()), 0) << bit;
	}
}

} // namespace
} // namespace atmtest

namespace atmtest {
namespace {

// A backup follows the master's circuit records: its circuits open and
// close as the master's, and when the up bits differ the master's OAM
// state is replayed on the backup's own.
struct AtmReplica : AtmOam {
	void SetUp() override
	{
		AtmOam::SetUp();
		vlx_cap_p->is_state_replica = 1;
	}
	void TearDown() override { vlx_cap_p->is_state_replica = 0; }
	// The unit's circuit VPI 1 with its parameters, up.
	static vpci_node *open(atm_unit &u, uint32_t vci, const vinfo &p, uint32_t *cookie)
	{
		vpci_node *n = nullptr;
		EXPECT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, vci), cookie, p.b), 0);
		EXPECT_TRUE(n != nullptr && (n->vn_flags & VN_UP));
		return n;
	}
};

TEST_F(AtmReplica, MasterRecordsReplayUpDownAndOamState)
{
	struct row {
		const char *what;
		bool oam;		// the backup's circuit runs loopback
		uint16_t master;	// master's node flags
		uint8_t master_oam;
		bool want_up;
		bool want_closed;
		uint8_t want_state;	// the backup's OAM state after (oam rows)
		int want_q;		// the list the block is on after
		uint16_t want_upvcs;	// the unit's circuits counted up
	} rows[] = {
	    {"master down, no OAM here", false, 0, OAM_IDLE, false, false, 0, 0, 0},
	    {"master down in loopback", true, 0, OAM_LOOP, false, false, OAM_LOOP, OAM_Q_LOOP, 0},
	    {"master down and idle", true, 0, OAM_IDLE, false, false, OAM_IDLE, OAM_Q_NONE, 0},
	    {"master receiving AIS", true, 0, OAM_AIS_RCVD, false, false, OAM_AIS_RCVD, OAM_Q_AIS,
	     0},
	    {"master receiving RDI", true, 0, OAM_RDI_RCVD, false, false, OAM_RDI_RCVD, OAM_Q_RDI,
	     0},
	    {"master closed", true, VN_CLOSED, OAM_IDLE, false, true, OAM_IDLE, OAM_Q_NONE, 1},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		atm_dev d("at-4/1/0", 1);
		atm_unit u(d, 0, ATMU_SNAP);
		uint32_t cookie = 0;
		vpci_node *n = open(u, 32, r.oam ? vinfo().oam(1, 2, 3) : vinfo(), &cookie);
		ASSERT_NE(n, nullptr);
		atm_master_vc m = {r.master, r.master_oam};
		EXPECT_EQ(atm_vcconfig(&u.unit, n, 1, &m), 0);
		EXPECT_EQ(bool(n->vn_flags & VN_UP), r.want_up);
		EXPECT_EQ(bool(n->vn_flags & VN_CLOSED), r.want_closed);
		EXPECT_EQ(n->vn_flags, r.master);
		// The replay went through the OAM machine: the unit's count and
		// its OAM-down bit follow.
		EXPECT_EQ(u.u->al_upvcs, r.want_upvcs);
		EXPECT_EQ(bool(u.unit.ifl_flags & IFL_OAM_DOWN), r.want_upvcs == 0);
		if (r.oam) {
			ASSERT_NE(n->oam, nullptr);
			EXPECT_EQ(n->oam->oam_state, r.want_state);
			EXPECT_EQ(n->oam->on_q, r.want_q);
		}
		atm_vpci_delete(&u.unit, cookie);
	}
}

TEST_F(AtmReplica, MatchingUpBitsChangeNothingAndBadStatesAreRefused)
{
	atm_dev d("at-4/1/1", 1);
	atm_unit u(d, 0, ATMU_SNAP);
	uint32_t cookie = 0;
	vpci_node *n = open(u, 33, vinfo().oam(1, 2, 3), &cookie);
	ASSERT_NE(n, nullptr);
	const uint8_t state = n->oam->oam_state;
	atm_master_vc m = {VN_UP, OAM_RDI_RCVD};
	EXPECT_EQ(atm_vcconfig(&u.unit, n, 2, &m), 0);
	EXPECT_EQ(n->oam->oam_state, state);
	EXPECT_TRUE(n->vn_flags & VN_UP);
	atm_handle_oam_state_chg(&d.dev, &u.unit, n, 9, 0);
	EXPECT_EQ(n->oam->oam_state, state);
	EXPECT_TRUE(n->vn_flags & VN_UP);
	atm_handle_oam_state_chg(&d.dev, &u.unit, nullptr, 0, 0);	// logged, nothing done
	// A master's record is the master's own business.
	vlx_cap_p->is_state_replica = 0;
	atm_master_vc closed = {VN_CLOSED, OAM_IDLE};
	EXPECT_EQ(atm_vcconfig(&u.unit, n, 1, &closed), 0);
	EXPECT_FALSE(n->vn_flags & VN_CLOSED);
	atm_vpci_delete(&u.unit, cookie);
}

} // namespace
} // namespace atmtest
