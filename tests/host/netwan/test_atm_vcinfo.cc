// An ATM circuit through the circuit messages: a request's VPCI becomes
// the circuit's number, and a reply's ATM section carries the head and
// exactly the sections the circuit's state calls for, their lengths in
// the message's part lengths.

#include "atm_fixture.h"

#include <string>

#include "machine/host_console.h"
#include "sys/cons.h"

#include "netrtsock/rtsock_ifvc.h"
#include "netwan/atm/atm_vcinfo.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "net/if_gen.h"
#include "vlx/vlx_caps.h"

namespace kernel {
MALLOC_DECLARE(M_IFSTAT);
}

namespace atmtest {
namespace {

struct circuit_world {
	atm_dev d{"at-3/0/0", 1};
	atm_unit u{d, 7, ATMU_SNAP};
	vpci_node *n = nullptr;
	circuit_world(const uint8_t *params, uint32_t vpi, uint32_t vci)
	{
		card = fake_card{};
		d.dev.ifd_m.vcinfo = atm_vcinfo;
		u.unit.ifl_flags = ATM_IFL_MULTI;
		uint32_t cookie = 0;
		EXPECT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(vpi, vci), &cookie, params), 0);
	}
	~circuit_world()
	{
		if (n != nullptr)
			atm_vpci_delete(&u.unit, n->vn_cookie);
	}
};

// Requests: the VPCI names the circuit; what names none is refused.
TEST(AtmVcInfo, RequestsNameTheCircuitByItsVpci)
{
	circuit_world w(nullptr, 2, 77);
	ASSERT_NE(w.n, nullptr);
	const uint32_t known = 2u << 16 | 77;
	struct row {
		int op;
		uint32_t vpci;
		int error;
		uint32_t word;	// after the call
	} rows[] = {
		{4, known, 0, w.n->vn_vc.ifvc_num},
		{5, known, 0, w.n->vn_vc.ifvc_num},
		{6, known, 0, w.n->vn_vc.ifvc_num},
		{4, 2u << 16 | 78, ENOENT, 2u << 16 | 78},
		{1, known, 0, known},
		{2, known, 0, known},
		{2, 3u << 16 | 77, ENOENT, 3u << 16 | 77},
		{3, known, EOPNOTSUPP, known},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << "op " << r.op << " vpci " << std::hex << r.vpci);
		uint32_t word = r.vpci;
		EXPECT_EQ(atm_vcinfo(nullptr, 0, nullptr, &w.u.unit, &word, r.op, nullptr), r.error);
		EXPECT_EQ(word, r.word);
	}
	// Through the circuit layer: a get by VPCI finds the circuit.
	ifvc *vc = nullptr;
	w.d.dev.ifd_m.vcstats = [](ifl *, int, ifvc *, uint8_t) { return 0; };
	EXPECT_EQ(ifvc_request(4, w.u.unit.ifl_index, 0, 0, nullptr, 0, known, 0, nullptr, &vc), 0);
	EXPECT_EQ(vc, &w.n->vn_vc);
	EXPECT_EQ(ifvc_request(4, w.u.unit.ifl_index, 0, 0, nullptr, 0, known + 1, 0, nullptr, &vc),
	    ENOENT);
}

// The reply's ATM section: the head, then each section the circuit's
// state asks for, in the full form the counters too.
TEST(AtmVcInfo, TheReplyCarriesTheSectionsTheCircuitHas)
{
	struct row {
		const char *what;
		uint16_t flags;		// parameter flags
		bool shaped, oam, summary;
		uint8_t l8[7];
		uint16_t l16[4];
		uint8_t l8b[3];
	} rows[] = {
		{"plain, full", 0, false, false, false, {0, 0, 0, 0, 0, 44, 44}, {}, {0, 8, 8}},
		{"plain, summary", 0, false, false, true, {}, {}, {0, 8, 8}},
		{"shaped", 0, true, false, true, {20, 0, 0, 0, 0, 0, 0}, {}, {0, 8, 8}},
		{"OAM", 0, false, true, true, {0, 4, 0, 0, 56, 0, 0}, {}, {0, 8, 8}},
		{"InATMARP", VI_INARP, false, false, true, {0, 0, 0, 48, 0, 0, 0}, {}, {0, 8, 8}},
		{"four queues", VI_COS, false, false, true, {0, 0, 80, 0, 0, 0, 0}, {}, {0, 8, 8}},
		{"eight queues, full", VI_COS | VI_COS8, true, true, false,
		    {20, 4, 160, 0, 56, 44, 44}, {}, {0, 8, 8}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		vinfo p;
		p.flags(r.flags).put32(VINFO_EPD, 0x1234).put32(VINFO_EPD_PLP1, 0x5678)
		    .put16(VINFO_WEIGHT, 9).put32(VINFO_TRUNKBW, 0xabcd);
		p.b[VINFO_HPQ_FULL] = 3;
		p.b[VINFO_HPQ] = 1;
		if (r.shaped)
			p.shaping(3, 40000, 20000, 100);
		if (r.oam)
			p.oam(10, 3, 5);
		for (uint32_t q = 0; q < 8; q++)
			p.b[VINFO_COSQ + q * VINFO_Q_LEN + VQ_WEIGHT] = uint8_t(0x40 + q);
		circuit_world w(p.b, 1, 40 + r.flags);
		ASSERT_NE(w.n, nullptr);
		w.n->vn_flags |= VN_UP;
		w.n->vn_media[0] = 0x1111;
		w.n->vn_media[1] = 0x2222;
		w.n->vn_inarp[INARP_ANSWERED] = 6;

		const uint32_t len = rts_ifvcmlen(&w.n->vn_vc, r.summary);
		std::vector<uint8_t> buf(len + 64, 0xee);
		ASSERT_EQ(rts_ifvcmput(2, 1, r.summary, &w.n->vn_vc, buf.data()), len);
		rts_ifvcm msg;
		std::memcpy(&msg, buf.data(), sizeof msg);
		uint32_t body = sizeof(atm_vcinfo_head);
		for (int i = 0; i < 7; i++) {
			EXPECT_EQ(msg.len8[i], r.l8[i]) << "byte length " << i;
			body += msg.len8[i];
		}
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(msg.len16[i], r.l16[i]) << "u16 length " << i;
			body += msg.len16[i];
		}
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(msg.len8b[i], r.l8b[i]) << "further length " << i;
			body += msg.len8b[i];
		}
		const uint32_t at = sizeof(rts_ifvcm) + 12;	// "at-3/0/0" and its NUL, padded
		EXPECT_EQ(len, at + body);

		atm_vcinfo_head h;
		std::memcpy(&h, buf.data() + at, sizeof h);
		EXPECT_EQ(h.avh_epd, 0x1234u);
		EXPECT_EQ(h.avh_epd_plp1, 0x5678u);
		EXPECT_EQ(h.avh_weight, 9);
		EXPECT_EQ(h.avh_sched, 0xabcdu);
		EXPECT_EQ(h.avh_hpq_full, (r.flags & VI_COS) ? 3 : 0);
		EXPECT_TRUE(h.avh_flags & AVH_UP);
		const uint8_t *s = buf.data() + at + sizeof h;
		if (r.shaped) {
			EXPECT_EQ(std::memcmp(s, p.b + VINFO_PEAK, ATM_VCI_SHAPE), 0);
			s += ATM_VCI_SHAPE;
		}
		if (r.oam) {
			EXPECT_EQ(std::memcmp(s, p.b + VINFO_OAM_PERIOD, ATM_VCI_OAMPARM), 0);
			s += ATM_VCI_OAMPARM;
		}
		if (r.flags & VI_COS) {
			// Each queue's entry, its class name zero.
			EXPECT_EQ(s[VQ_WEIGHT], 0x40);
			EXPECT_EQ(s[ATM_VCI_COSQ_ENTRY + VQ_WEIGHT], 0x41);
			EXPECT_EQ(s[VINFO_Q_LEN], 0);
			s += msg.len8[ATM_VCI_L8_COSQ];
		}
		if (r.flags & VI_INARP) {
			uint32_t answered;
			std::memcpy(&answered, s, 4);
			EXPECT_EQ(answered, 6u);
		}
		uint64_t media[2];
		std::memcpy(media, buf.data() + len - 16, 16);
		EXPECT_EQ(media[0], 0x1111u);
		EXPECT_EQ(media[1], 0x2222u);
		EXPECT_EQ(buf[len], 0xee);	// nothing past the length
	}
}

// A circuit with the engines' counters reports them, current and
// baseline, and its queue blocks by the queues it has.
TEST(AtmVcInfo, TheFullFormCarriesTheEnginesCounters)
{
	circuit_world w(nullptr, 1, 33);
	ASSERT_NE(w.n, nullptr);
	ifvc *vc = &w.n->vn_vc;
	auto *x = static_cast<atm_vc_xstats *>(calloc(1, sizeof(atm_vc_xstats)));
	ASSERT_NE(x, nullptr);
	x->xs_q[0][0] = 0x77;
	x->xs_q2_base[3][5] = 0x99;
	x->xs_extra64[0] = 0x55;
	x->xs_extra32[3] = 0x66;
	vc->ifvc_stats[ATM_VC_XSTATS] = kernel::malloc(sizeof *x, M_IFSTAT, M_WAITOK);
	std::memcpy(vc->ifvc_stats[ATM_VC_XSTATS], x, sizeof *x);
	::free(x);
	static_cast<ifvc_statblk *>(vc->ifvc_stats[IFVC_PFE_CUR])->c[IFVC_C_IPACKETS] = 12;

	const uint32_t len = rts_ifvcmlen(vc, 0);
	std::vector<uint8_t> buf(len, 0);
	ASSERT_EQ(rts_ifvcmput(2, 1, 0, vc, buf.data()), len);
	rts_ifvcm msg;
	std::memcpy(&msg, buf.data(), sizeof msg);
	const uint16_t q16[4] = {4 * 32, 4 * 32, 4 * 48, 4 * 48};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(msg.len16[i], q16[i]);
	EXPECT_EQ(msg.len8b[ATM_VCI_L8B_EXTRA], ATM_VCI_EXTRA);
	const uint8_t *s = buf.data() + sizeof(rts_ifvcm) + 12 + sizeof(atm_vcinfo_head);
	ifvc_statblk cur;
	std::memcpy(&cur, s, sizeof cur);
	EXPECT_EQ(cur.c[IFVC_C_IPACKETS], 12u);
	s += 2 * ATM_VCI_TRAFFIC;
	uint64_t v;
	std::memcpy(&v, s, 8);
	EXPECT_EQ(v, 0x77u);
	std::memcpy(&v, s + 2 * 4 * 32 + 4 * 48 + 3 * 48 + 40, 8);
	EXPECT_EQ(v, 0x99u);
	s += 2 * 4 * 32 + 2 * 4 * 48;
	std::memcpy(&v, s, 8);
	EXPECT_EQ(v, 0x55u);
	uint32_t w32;
	std::memcpy(&w32, s + 48 + 12, 4);
	EXPECT_EQ(w32, 0x66u);
}

// On a backup a circuit request carries the master's circuit: its flags
// become the circuit's, closed or open; a request's items that hold no
// whole entry are passed over.
TEST(AtmVcInfo, ABackupTakesTheMastersCircuitState)
{
	circuit_world w(nullptr, 2, 77);
	ASSERT_NE(w.n, nullptr);
	const int32_t was = vlx_cap_p->is_state_replica;
	vlx_cap_p->is_state_replica = 1;
	const if_obj_entry oam = {ATM_OBJ_OAM_STATE, 0, 0};
	struct row {
		const char *what;
		uint16_t master;
		const void *items;
		uint32_t items_len;
		uint16_t after;
	} rows[] = {
		{"closed", VN_CLOSED, nullptr, 0, VN_CLOSED},
		{"open again, with its OAM state", VN_COOKIE_OK, &oam, sizeof oam, VN_COOKIE_OK},
		{"items short of an entry", VN_CLOSED, &oam, sizeof oam - 1, VN_CLOSED},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		rts_ifvc_rq rq = {r.master, uint8_t(r.items != nullptr), uint8_t(r.items != nullptr),
		    static_cast<const uint8_t *>(r.items), r.items_len};
		uint32_t word = 2u << 16 | 77;
		EXPECT_EQ(atm_vcinfo(nullptr, 0, nullptr, &w.u.unit, &word, 2, &rq), 0);
		EXPECT_EQ(w.n->vn_flags, r.after);
	}
	vlx_cap_p->is_state_replica = was;
}

// On a backup a circuit change request's info area carries the master's
// OAM state of the circuit: where the master's up bit differs, the
// change replays that state; an area without the entry replays state 0.
// (The circuit starts up.)
TEST(AtmVcInfo, ABackupsCircuitChangeReplaysTheMastersOamState)
{
	cninit();
	circuit_world w(nullptr, 2, 77);
	ASSERT_NE(w.n, nullptr);
	w.d.dev.ifd_m.vcstats = [](ifl *, int, ifvc *, uint8_t) { return 0; };
	const int32_t was = vlx_cap_p->is_state_replica;
	vlx_cap_p->is_state_replica = 1;
	uint8_t type = RTS_IFVC_TYPE, flags = 0;
	void *slot = nullptr;
	const net_request req = {nullptr, nullptr, nullptr, false, &type, &flags, &slot};
	struct row {
		const char *what;
		uint16_t master;
		bool entry;
		const char *logged;
	} rows[] = {
		{"goes down with the master's state", 0, true, "state inactive oam_state 2"},
		{"no change", 0, true, "No OAM change"},
		{"comes up without an entry", VN_UP, false, "state active oam_state 0"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		uint8_t area[4 + sizeof(if_obj_entry)];
		const uint16_t tlv[2] = {104, uint16_t(sizeof area)};
		const if_obj_entry e = {ATM_OBJ_OAM_STATE, 0, 2};
		memcpy(area, tlv, sizeof tlv);
		memcpy(area + 4, &e, sizeof e);
		const if_info info = {area, uint16_t(r.entry ? sizeof area : 0), IFINFO_TLVS};
		const rts_ifvc_rq rq = {r.master, 0, 0, nullptr, 0};
		host_console_clear();
		ifvc *vc = nullptr;
		EXPECT_EQ(ifvc_request(2, w.u.unit.ifl_index, 0, 0, nullptr, 0, 2u << 16 | 77, 0, &rq,
		    &vc, &req, &info), 0);
		EXPECT_NE(std::string(host_console_text()).find(r.logged), std::string::npos)
		    << host_console_text();
		EXPECT_EQ(w.n->vn_flags, r.master);
		EXPECT_EQ(net_req_addi(&req), nullptr);
	}
	vlx_cap_p->is_state_replica = was;
}

// A circuit's counter blocks go with it, also when its unit became
// point-to-point (whose circuits take no blocks) after they were made.
TEST(AtmVcInfo, ADeletedCircuitFreesItsBlocks)
{
	if (M_IFSTAT->ks_handle == nullptr)
		malloc_init(M_IFSTAT);
	auto live = [] {
		auto *s = static_cast<malloc_type_stats *>(M_IFSTAT->ks_handle);
		return int64_t(s->mts_numallocs - s->mts_numfrees);
	};
	for (bool to_p2p : {false, true}) {
		SCOPED_TRACE(to_p2p ? "made point-to-point" : "multipoint");
		const int64_t before = live();
		{
			circuit_world w(nullptr, 1, 50);
			ASSERT_NE(w.n, nullptr);
			ifvc *vc = &w.n->vn_vc;
			ASSERT_NE(vc->ifvc_stats[IFVC_PFE_CUR], nullptr);
			vc->ifvc_stats[ATM_VC_XSTATS] = malloc(sizeof(atm_vc_xstats), M_IFSTAT,
			    M_WAITOK | M_ZERO);
			EXPECT_EQ(live(), before + 3);
			if (to_p2p)
				w.u.unit.ifl_flags = ATM_IFL_P2P;
		}
		EXPECT_EQ(live(), before);
	}
}

} // namespace
} // namespace atmtest
