// Generic-configuration blobs to the engines and the backup: the 284-byte
// head and the blob in one message whose subtype is the major type (19 for
// a negative one), targeted blobs only to their slot's peers, deletes from
// the record's identity, the backup's type-72 message; the statistics
// questions of blobs and the engines' answers in pieces.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "ifjournal/ifs_gencfg_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "idl/gencfg_idl.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netrtsock/rtsock_gencfg.h"
#include "netrtsock/rtsock_plain.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "pfe_suite_boot.h"
#include "pfe_units.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);

namespace {

uint16_t rd16(const uint8_t *p) { return be16_get(p); }
uint32_t rd32(const uint8_t *p) { return be32_get(p); }

struct wire_msg {
	uint16_t type, subtype, length;
	std::vector<uint8_t> payload;
};
std::vector<wire_msg> sent;

// When set, an engine that answers each statistics question at once with
// these bytes, in pieces of `piece` bytes; `spoil` may change a piece (its
// number, the reply after the IPC header, its sender) before it is handed
// in. The handler's results are kept.
std::vector<uint8_t> answer_bytes;
uint16_t answer_piece = 0;
pfe_peer *answerer = nullptr;
void (*spoil)(int n, uint8_t *reply, pfe_peer **from) = nullptr;
std::vector<int> answer_results;
void answer_question(const std::vector<uint8_t> &q);

int
capture_unit(pfe_peer *, mbuf *m)
{
	pfetest::unit_messages(m, [](uint16_t type, uint16_t subtype, std::vector<uint8_t> payload) {
		const uint16_t length = uint16_t(payload.size());
		sent.push_back({type, subtype, length, std::move(payload)});
		const wire_msg &w = sent.back();
		if (w.type == 27 && w.subtype == 17 && answerer != nullptr)
			answer_question(w.payload);
	});
	return 0;
}

void
answer_question(const std::vector<uint8_t> &q)
{
	const uint16_t total = uint16_t(answer_bytes.size());
	int n = 0;
	for (uint16_t off = 0; off < total || off == 0; off = uint16_t(off + answer_piece), n++) {
		const uint16_t len = uint16_t(total - off < answer_piece ? total - off : answer_piece);
		std::vector<uint8_t> r(sizeof(ipc_msg_hdr) + 280 + len);
		auto *h = reinterpret_cast<ipc_msg_hdr *>(r.data());
		*h = {27, 17, uint16_t(280 + len), 0, 0};
		uint8_t *p = r.data() + sizeof(ipc_msg_hdr);
		memcpy(p, q.data(), 20);		// types, flags, index, qualifier, id, relay
		be16_put(p + 22, total);
		be16_put(p + 24, off);
		be16_put(p + 26, len);
		memcpy(p + 28, q.data() + 20, 2 + 250);	// the name
		memcpy(p + 280, answer_bytes.data() + off, len);
		pfe_peer *from = answerer;
		if (spoil != nullptr)
			spoil(n, p, &from);
		answer_results.push_back(gencfg_pfe_stats_reply_msg_handler(from, h, p, 280 + len));
		if (total == 0)
			break;
	}
}

alignas(8) uint8_t fake_socket[sizeof(socket)];
peertype_attr pfe_attr = {0x1c, 16};
peertype_t pfe_type = {&pfe_attr, "PFE", 16376, 0, 0, 253, 0, nullptr, nullptr, nullptr,
	nullptr};
int pfe_init(pfe_peer *p) { p->pfe_peertype = &pfe_type; return 0; }


// A blob hung on its record, as the store makes it.
struct blob_record {
	uint8_t data[5] = {1, 2, 3, 4, 5};
	uint8_t keybuf[8] = {0, 2, 0, 1, 'k', 'e', 'y', 0};
	gencfg_t g{};
	rts_gencfg_ifstate rec{};
	gencfg_del_ident id{};
	blob_record()
	{
		g.gencfg_blob = data;
		g.gencfg_blob_len = sizeof data;
		g.gencfg_major_type = 2;
		g.gencfg_minor_type = 1;
		g.gencfg_flags = GENCFG_F_KEY | GENCFG_F_INDEX;
		g.gencfg_index = 7;
		g.gencfg_keybuf = keybuf;
		g.gencfg_key_len = 3;
		g.gencfg_ipc_param = 0xbeef;
		g.gencfg_ifstate = &rec.ifs;
		rec.ifs.rts_ifs_ptr = &g.gencfg_ifstate;
	}
	void gone()
	{
		id = gencfg_del_ident{};
		id.major = g.gencfg_major_type;
		id.minor = g.gencfg_minor_type;
		id.index = g.gencfg_index;
		id.flags = g.gencfg_flags;
		id.keybuf = keybuf;
		id.key_len = 3;
		rec.del = &id;
		rec.ifs.rts_ifs_ptr = nullptr;
	}
};

struct PfeGencfgTest : ::testing::Test {
	pfe_peer *p = nullptr;

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] {
			for (malloc_type *t : {M_IFSTATE, M_GENCFG})
				malloc_init(t);
			if (rts_ifstate_client_types == nullptr)
				rts_ifstate_init(44, 4);
			rts_gencfg_ifstate_init(nullptr);
		});
	}

	void SetUp() override
	{
		sent.clear();
		pfe_unit_send = capture_unit;
		pfe_listener_init();
		pfe_peer_init();
		ASSERT_EQ(peertype_register(11, pfe_init, &pfe_attr), 11);
		p = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 11, 0);
		ASSERT_NE(p, nullptr);
		ASSERT_EQ(peertype_init(p), 0);
		p->pfe_so = reinterpret_cast<socket *>(fake_socket);
		p->pfe_mgmt_state = PFE_STATE_ONLINE;
		pfe_listeners[0] = p;
		p->pfe_listener_slot = &pfe_listeners[0];
		for (int st = 0; st < 41; st++)
			p->pfe_rcv_info_eff.rcv_ipc_stypes[27].stype_mode[st] = 4;
	}

	void TearDown() override
	{
		pfe_peer_free(p);
		pfe_listener_init();
	}

	std::vector<wire_msg> flushed()
	{
		EXPECT_EQ(peer_flush(p), 0);
		std::vector<wire_msg> w = sent;
		sent.clear();
		return w;
	}
};

TEST_F(PfeGencfgTest, TheEngineGetsTheHeadAndTheBlobInOneMessage)
{
	blob_record b;
	EXPECT_EQ(gencfg_pfe_update(p, IFS_OP_ADD, &b.rec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].type, 27);
	EXPECT_EQ(w[0].subtype, 2) << "the major type";
	ASSERT_EQ(w[0].length, 284u + 8) << "the blob padded to 4";
	const uint8_t *q = w[0].payload.data();
	EXPECT_EQ(rd16(q), 2);
	EXPECT_EQ(rd16(q + 2), 1);
	EXPECT_EQ(rd32(q + 4), 1u);
	EXPECT_EQ(rd32(q + 8), 7u);
	EXPECT_EQ(rd32(q + 12), 5u);
	EXPECT_EQ(rd32(q + 16), 5u);
	EXPECT_EQ(rd32(q + 20), 0u);
	EXPECT_EQ(rd16(q + 28), 0xbeef);
	EXPECT_EQ(q[30], 0) << "no more pieces";
	EXPECT_EQ(rd16(q + 32), 3);
	EXPECT_EQ(memcmp(q + 34, "key", 3), 0);
	EXPECT_EQ(q[284], 1);
	EXPECT_EQ(q[288], 5);

	// A negative major type travels as 19.
	b.g.gencfg_major_type = 0x8001;
	EXPECT_EQ(gencfg_pfe_update(p, IFS_OP_CHG, &b.rec.ifs, nullptr), 1);
	w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, 19);
	EXPECT_EQ(rd16(w[0].payload.data()), 19);

	// The delete from the identity: no blob bytes.
	b.g.gencfg_major_type = 2;
	b.gone();
	EXPECT_EQ(gencfg_pfe_update(p, IFS_OP_DEL, &b.rec.ifs, nullptr), 1);
	w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(rd32(w[0].payload.data() + 4), 3u);
	EXPECT_EQ(rd32(w[0].payload.data() + 12), 0u);
	EXPECT_EQ(gencfg_pfe_update(p, 4, &b.rec.ifs, nullptr), EOPNOTSUPP);
}

TEST_F(PfeGencfgTest, TargetedBlobsGoOnlyToTheirSlot)
{
	// An engine that takes blobs of its own slot (rule 2).
	for (int st = 0; st < 41; st++)
		p->pfe_rcv_info_eff.rcv_ipc_stypes[27].stype_mode[st] = 2;
	p->pfe_slot = 0;
	blob_record b;
	b.g.gencfg_target_classes = 1;
	b.g.gencfg_target_slot = 5;
	EXPECT_EQ(gencfg_pfe_update(p, IFS_OP_ADD, &b.rec.ifs, nullptr), 1);
	EXPECT_TRUE(flushed().empty()) << "the engine of slot 0 is not slot 5";
	b.g.gencfg_target_slot = 0x100;	// only the low 8 bits name the slot
	EXPECT_EQ(gencfg_pfe_update(p, IFS_OP_ADD, &b.rec.ifs, nullptr), 1);
	EXPECT_EQ(flushed().size(), 1u);
}

TEST_F(PfeGencfgTest, TheBackupGetsTheRoutingSocketMessage)
{
	blob_record b;
	EXPECT_EQ(gencfg_re_update(p, IFS_OP_ADD, &b.rec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].type, 27);
	EXPECT_EQ(w[0].subtype, 2);
	EXPECT_GT(w[0].length, 0u);
	b.gone();
	EXPECT_EQ(gencfg_re_update(p, IFS_OP_DEL, &b.rec.ifs, nullptr), 1);
	EXPECT_EQ(flushed().size(), 1u);
	b.rec.del = nullptr;
	EXPECT_EQ(gencfg_re_update(p, IFS_OP_ADD, &b.rec.ifs, nullptr), 1) << "gone: seen";
	EXPECT_TRUE(flushed().empty());
}

// Blobs of the store for the statistics questions, seen by no engine yet
// so that every engine is asked.
struct StatsTest : PfeGencfgTest {
	uint8_t key[2] = {'s', 't'};
	gencfg_stats_key k = {10, 0, GENCFG_F_KEY, 0, key, 2};
	std::vector<std::pair<gencfg_t *, rts_ifstate *>> blobs;

	void SetUp() override
	{
		PfeGencfgTest::SetUp();
		static bool ready;
		if (!ready) {
			ready = true;
			rts_gencfg_init(nullptr);
			rts_gencfg_stats_init(nullptr);
			pfe_gencfg_init();
		}
		pfestat_init();
		answerer = p;
		answer_piece = 6;
		answer_bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
		answer_results.clear();
		spoil = nullptr;
		add(10);
	}

	void TearDown() override
	{
		answerer = nullptr;
		spoil = nullptr;
		for (auto &[g, record] : blobs) {
			g->gencfg_ifstate = record;
			gencfg_msg del = {};
			del.hdr.rtm_op = 3;
			del.gencfg_major_type = g->gencfg_major_type;
			del.gencfg_flags = GENCFG_F_KEY;
			del.gencfg_key = key;
			del.gencfg_key_len = 2;
			gencfg_t *got = nullptr;
			EXPECT_EQ(gencfg_request(&del, &got), 0);
		}
		(void)flushed();
		PfeGencfgTest::TearDown();
	}

	gencfg_t *add(uint16_t major)
	{
		gencfg_msg add = {};
		add.hdr.rtm_op = 1;
		add.gencfg_major_type = major;
		add.gencfg_flags = GENCFG_F_KEY;
		add.gencfg_key = key;
		add.gencfg_key_len = 2;
		gencfg_t *g = nullptr;
		EXPECT_EQ(gencfg_request(&add, &g), 0);
		if (g == nullptr)
			return nullptr;
		blobs.push_back({g, g->gencfg_ifstate});
		g->gencfg_ifstate = nullptr;
		return g;
	}

	std::vector<wire_msg> questions()
	{
		std::vector<wire_msg> q;
		for (const wire_msg &w : flushed())
			if (w.type == 27 && w.subtype == 17)
				q.push_back(w);
		return q;
	}
};

TEST_F(StatsTest, AGetJoinsTheEnginesPiecesAndAClearKeepsTheBaseline)
{
	gencfg_t *g = blobs[0].first, *got = nullptr;
	ASSERT_EQ(pfe_gencfg_stats->request(4, 7, 0, 0, &k, &got), 0);
	ASSERT_EQ(got, g);
	EXPECT_EQ(answer_results, (std::vector<int>{0, 0}));
	ASSERT_NE(g->gencfg_stats, nullptr);
	ASSERT_EQ(g->gencfg_stats->cur_len, 10u);
	EXPECT_EQ(std::vector<uint8_t>(g->gencfg_stats->cur, g->gencfg_stats->cur + 10),
	    answer_bytes) << "two pieces joined";
	EXPECT_EQ(g->gencfg_stats->base, nullptr);
	std::vector<wire_msg> w = questions();
	ASSERT_EQ(w.size(), 1u);
	ASSERT_EQ(w[0].length, 272u);
	const uint8_t *q = w[0].payload.data();
	EXPECT_EQ(rd16(q), 10);
	EXPECT_EQ(rd32(q + 4), GENCFG_F_KEY);
	EXPECT_EQ(q[18], 7) << "the request's option byte";
	EXPECT_EQ(rd16(q + 20), 2);
	EXPECT_EQ(memcmp(q + 22, "st", 2), 0);

	answer_bytes = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
	ASSERT_EQ(pfe_gencfg_stats->request(6, 0, 0, 0, &k, &got), 0);
	ASSERT_EQ(g->gencfg_stats->base_len, 10u) << "a clear keeps the baseline";
	EXPECT_EQ(std::vector<uint8_t>(g->gencfg_stats->base, g->gencfg_stats->base + 10),
	    answer_bytes);
	EXPECT_EQ(questions().size(), 1u);

	// An engine with nothing to say empties the counters.
	answer_bytes.clear();
	ASSERT_EQ(pfe_gencfg_stats->request(4, 0, 0, 0, &k, &got), 0);
	EXPECT_EQ(g->gencfg_stats->cur_len, 0u);
	EXPECT_EQ(g->gencfg_stats->base_len, 0u);
	EXPECT_EQ(questions().size(), 1u);

	// A drop asks nobody.
	ASSERT_EQ(pfe_gencfg_stats->request(3, 0, 0, 0, &k, &got), 0);
	EXPECT_EQ(g->gencfg_stats, nullptr);
	EXPECT_TRUE(questions().empty());
}

TEST_F(StatsTest, OnlyMajorTypeTenIsAskedAndOnlyForABlobThatExists)
{
	gencfg_t *other = add(2), *got = nullptr;
	k.major = 2;
	EXPECT_EQ(pfe_gencfg_stats->request(4, 0, 0, 0, &k, &got), EOPNOTSUPP);
	EXPECT_EQ(pfe_gencfg_stats->request(6, 0, 0, 0, &k, &got), EOPNOTSUPP);
	EXPECT_TRUE(questions().empty());
	EXPECT_EQ(pfe_gencfg_stats->request(3, 0, 0, 0, &k, &got), 0) << "a drop of any type";
	EXPECT_EQ(got, other);
	k.major = 1;
	EXPECT_EQ(pfe_gencfg_stats->request(3, 0, 0, 0, &k, &got), ENOENT) << "a type with no get";
	k.major = 10;
	k.key_len = 1;
	EXPECT_EQ(pfe_gencfg_stats->request(4, 0, 0, 0, &k, &got), ENOENT);
	EXPECT_EQ(got, nullptr);
	EXPECT_TRUE(questions().empty());
}

TEST_F(StatsTest, PiecesThatDoNotFitTheAnswerEndItWithAnError)
{
	static pfe_peer stranger;
	stranger.pfe_listener_slot = &pfe_listeners[1];
	struct row {
		const char *what;
		void (*spoil)(int n, uint8_t *reply, pfe_peer **from);
		std::vector<int> results;	// of each piece; none counts after the end
		int error;	// of the question
		uint32_t kept;	// bytes of the counters kept from the first piece
	} rows[] = {
		{"the second piece from another engine", [](int n, uint8_t *, pfe_peer **from) {
			if (n == 1)
				*from = &stranger;
		}, {0, EINVAL}, ETIMEDOUT, 6},
		{"the second piece at another offset", [](int n, uint8_t *r, pfe_peer **) {
			if (n == 1)
				be16_put(r + 24, 5);
		}, {0, EINVAL}, 0, 6},
		{"a piece past the total", [](int n, uint8_t *r, pfe_peer **) {
			if (n == 1)
				be16_put(r + 24, 8);
		}, {0, EINVAL}, 0, 6},
		{"a piece longer than its message", [](int n, uint8_t *r, pfe_peer **) {
			if (n == 0)
				be16_put(r + 26, 7);
		}, {EINVAL, ENOENT}, 0, 0},
		{"a blob the store does not have", [](int n, uint8_t *r, pfe_peer **) {
			be16_put(r + 2, uint16_t(9 + n));
		}, {ENOENT, ENOENT}, 0, 0},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		gencfg_t *g = blobs[0].first, *got = nullptr;
		spoil = c.spoil;
		answer_results.clear();
		ASSERT_EQ(pfe_gencfg_stats->request(3, 0, 0, 0, &k, &got), 0);
		EXPECT_EQ(pfe_gencfg_stats->request(4, 0, 0, 0, &k, &got), c.error);
		EXPECT_EQ(answer_results, c.results);
		const uint32_t len = g->gencfg_stats != nullptr ? g->gencfg_stats->cur_len : 0;
		if (c.kept != 0) {
			ASSERT_EQ(len, 10u);
			EXPECT_EQ(memcmp(g->gencfg_stats->cur, answer_bytes.data(), c.kept), 0);
		} else {
			EXPECT_EQ(len, 0u) << "nothing received, nothing kept";
		}
		(void)questions();
	}
}

TEST(PfeGencfgNames, MajorTypesAsTheEnginesNumberThem)
{
	struct row {
		int major;
		const char *name;
	} rows[] = {{0, "Unknown"}, {1, "Address Pool"}, {10, "IFLSET Cfg Blog"}, {12, "Unknown"},
	    {13, "L2 Token"}, {17, "Gencfg stats"}, {18, "Unknown"}, {-1, "Unknown"}};
	for (const row &c : rows)
		EXPECT_STREQ(gencfg_ipc_get_majortype_string(c.major), c.name) << c.major;
}

} // namespace

} // namespace kernel
