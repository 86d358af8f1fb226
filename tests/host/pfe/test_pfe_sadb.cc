// Security associations to the backup routing engine: adds in their
// replication form (SPIs in host order, keys and replication information,
// the record as cookie), deletes from the record's snapshot, and nothing
// for changes, private SAs, SAs gone or a raised FIPS level. To the
// forwarding engines: tunnel SAs in the engines' SA message when an IPsec
// computation module is installed, and each engine's channel on the card
// kept in the record.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "ifjournal/rtsock_ifstate_cookie.h"
#include "ifjournal/ifs_sadb_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "netipsec/ipsec_module.h"
#include "net/ipsec/ipsec_sadb.h"
#include "net/if_var.h"
#include "netpfe/families/if_pfe_es.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netrtsock/rtsock_ipsec_ifstate.h"
#include "netrtsock/rtsock_ipsec_msg.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/ptrace.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/itable.h"
#include "sys/socketvar.h"
#include "pfe_wire.h"
#include "pfe_suite_boot.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);

namespace {

using namespace pfetest;

const uint8_t KEY[8] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};
uint8_t auth_block[12] = {0, 0, 64, 0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};
uint8_t rep[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// An SA of the database hung on its record, as the routing socket makes it.
struct sa_record {
	ipsec_sadb_entry sa{};
	rts_sadb_ifstate rec{};
	sadb_del_ident id{};
	sa_record()
	{
		strcpy(sa.sadbe_name, "abc");
		sa.sadbe_index = 9;
		sa.sadbe_spi = be32(0x1234);
		sa.sadbe_dir = SADB_DIR_OUT;
		sa.sadbe_type = SADB_SATYPE_MAN;
		sa.sadbe_key_auth = {auth_block, sizeof auth_block};
		sa.repinfo = {rep, sizeof rep};
		sa.sadbe_ifstate = &rec.ifs;
		rec.ifs.rts_ifs_ptr = &sa.sadbe_ifstate;
	}
	// The SA deleted: the record keeps its snapshot.
	void gone()
	{
		id.spi = sa.sadbe_spi;
		id.sa_index = sa.sadbe_index;
		strcpy(id.name, sa.sadbe_name);
		rec.del_ident = &id;
		rec.ifs.rts_ifs_ptr = nullptr;
	}
};

bool
contains(const std::vector<uint8_t> &b, const uint8_t *what, size_t len)
{
	for (size_t i = 0; i + len <= b.size(); i++)
		if (memcmp(b.data() + i, what, len) == 0)
			return true;
	return false;
}

struct PfeSadbTest : ::testing::Test {
	pfe_peer *p = nullptr;

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] {
			for (malloc_type *t : {M_IFSTATE})
				malloc_init(t);
		});
	}

	void SetUp() override
	{
		rts_ipsec_init(nullptr);
		ASSERT_TRUE(fresh_engines());
		p = online_engine(0, 0);
		ASSERT_NE(p, nullptr);
	}

	void TearDown() override
	{
		fips_level = 0;
		pfe_peer_free(p);
		pfe_listener_init();
	}

	std::vector<wire_msg> flushed()
	{
		return flushed_from(p);
	}
};

TEST_F(PfeSadbTest, AddsGoInReplicationFormAndDeletesFromTheSnapshot)
{
	sa_record r;
	EXPECT_EQ(sadb_re_update(p, IFS_OP_ADD, &r.rec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].type, 3);
	EXPECT_EQ(w[0].subtype, 114);
	const std::vector<uint8_t> &m = w[0].payload;
	ASSERT_EQ(m.size(), size_t(88 + 4 + 12 + 8));
	rts_sadb_msg f;
	memcpy(&f, m.data(), sizeof f);
	EXPECT_EQ(f.hdr.rtm_type, RTS_SADB_TYPE);
	EXPECT_EQ(f.spi, 0x1234u) << "host order for the backup";
	EXPECT_EQ(f.rep_len, 8u);
	EXPECT_TRUE(contains(m, KEY, sizeof KEY)) << "the backup keeps the keys";
	EXPECT_TRUE(contains(m, rep, sizeof rep));
	uint32_t cookie;
	memcpy(&cookie, m.data() + 24, 4);
	EXPECT_EQ(rts_ifstate_cookie_lookup(cookie), &r.rec.ifs) << "the record's opaque cookie";

	r.gone();
	EXPECT_EQ(sadb_re_update(p, IFS_OP_DEL, &r.rec.ifs, nullptr), 1);
	w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].payload.size(), 92u) << "the deletion message of a three-letter name";
	EXPECT_EQ(w[0].payload[6], SADB_OP_DELETE);
}

TEST_F(PfeSadbTest, ChangesPrivateSasAndGoneSasAreNotSent)
{
	struct row {
		const char *what;
		int op;
		bool priv, gone;
		int fips;
	} rows[] = {
		{"a change", IFS_OP_CHG, false, false, 0},
		{"a private SA", IFS_OP_ADD, true, false, 0},
		{"an add of an SA gone", IFS_OP_ADD, false, true, 0},
		{"a raised FIPS level", IFS_OP_ADD, false, false, 1},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		sa_record r;
		if (c.priv)
			r.rec.ifs.ifs_ident.flags |= RTS_IFS_FLAG_PRIVATE;
		if (c.gone)
			r.gone();
		fips_level = c.fips;
		EXPECT_EQ(sadb_re_update(p, c.op, &r.rec.ifs, nullptr), 1) << "done for the backup";
		EXPECT_TRUE(flushed().empty());
	}
}

// ----- to the forwarding engines

constexpr uint32_t UNIT_INDEX = 0x321;
constexpr uint16_t COOKIE = 0x21;
constexpr uint16_t DEV_INDEX = 17;
constexpr uint8_t FPC = 3;
constexpr uint16_t IFM = 3, SA_MSG = 10, CHAN_ADD = 107, CHAN_DEL = 108;

// The services unit an SA is bound to: a device on FPC 3, its unit and
// the unit's IPv4 family, found by the unit's index.
struct services_unit {
	ifd dev{};
	ifl unit{};
	iff fam{};
	services_unit()
	{
		ifinit(nullptr);
		strcpy(dev.ifd_name, "es-3/0/0");
		dev.ifd_index = DEV_INDEX;
		dev.ifd_fpc = FPC;
		unit.ifl_ifd = &dev;
		unit.ifl_index = UNIT_INDEX;
		fam.iff_af = AF_INET;
		fam.iff_ifl = &unit;
		unit.ifl_families = &fam;
		EXPECT_EQ(itable32_insert(iftable[0], &unit, UNIT_INDEX), 0);
	}
	~services_unit() { itable32_remove(iftable[0], UNIT_INDEX); }
};

// The engine on FPC 3 takes the SA and channel messages of its own slot.
void
engine_of_fpc3(pfe_peer *p)
{
	p->pfe_slot = FPC;
	for (uint16_t st : {SA_MSG, CHAN_ADD, CHAN_DEL})
		p->pfe_rcv_info_eff.rcv_if_stypes[st] = 1;
}

// A tunnel SA bound to the unit, its record as the routing socket makes it.
struct tunnel_sa : sa_record {
	explicit tunnel_sa(uint16_t dir)
	{
		sa.sadbe_mode = SADB_MODE_TUNNEL;
		sa.sadbe_dir = dir;
		sa.sadbe_ifl_index = UNIT_INDEX;
		sa.sadbe_cookie = rec.channel = COOKIE;
		rec.channel_open = dir == SADB_DIR_IN ? 1 : 0;
		for (uint16_t &c : rec.peer_channels)
			c = SADB_NO_CHANNEL;
		id.mode = SADB_MODE_TUNNEL;
		id.direction = uint8_t(dir);
		id.dev_index = DEV_INDEX;
		id.fpc = FPC;
		id.ifl_index = UNIT_INDEX;
	}
};

std::vector<uint16_t>
subtypes(const std::vector<wire_msg> &w)
{
	std::vector<uint16_t> out;
	for (const wire_msg &m : w) {
		EXPECT_EQ(m.type, IFM);
		out.push_back(m.subtype);
	}
	return out;
}

using V = std::vector<uint16_t>;

TEST_F(PfeSadbTest, EachEngineKeepsItsChannelInTheRecord)
{
	services_unit su;
	engine_of_fpc3(p);
	int saved_ack = pfe_platform_ack_required;
	pfe_platform_ack_required = 1;

	// An inbound SA wants its channel from the add on: the channel add
	// names the unit, the cookie and no encapsulation unit.
	tunnel_sa in(SADB_DIR_IN);
	EXPECT_EQ(sadb_pfe_update(p, IFS_OP_ADD, &in.rec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(subtypes(w), V{CHAN_ADD}) << "no SA message without the IPsec module";
	ASSERT_EQ(w[0].payload.size(), 12u);
	EXPECT_EQ(rd32(&w[0].payload[0]), UNIT_INDEX);
	EXPECT_EQ(rd32(&w[0].payload[4]), 0u);
	EXPECT_EQ(rd16(&w[0].payload[8]), COOKIE);
	EXPECT_EQ(in.rec.peer_mask, 1u);
	EXPECT_EQ(in.rec.peer_channels[0], COOKIE);
	// A change moves nothing for an inbound SA.
	EXPECT_EQ(sadb_pfe_update(p, IFS_OP_CHG, &in.rec.ifs, nullptr), 1);
	EXPECT_TRUE(flushed().empty());
	// Its delete closes the channel from the snapshot and asks for an
	// acknowledgement.
	in.gone();
	p->pfe_ack_required = 0;
	EXPECT_EQ(sadb_pfe_update(p, IFS_OP_DEL, &in.rec.ifs, nullptr), 1);
	w = flushed();
	ASSERT_EQ(subtypes(w), V{CHAN_DEL});
	EXPECT_EQ(rd32(&w[0].payload[0]), UNIT_INDEX);
	EXPECT_EQ(rd16(&w[0].payload[8]), COOKIE);
	EXPECT_EQ(in.rec.peer_mask, 0u);
	EXPECT_EQ(in.rec.peer_channels[0], SADB_NO_CHANNEL);
	EXPECT_EQ(p->pfe_ack_required, 1);
	// A second delete finds no channel left to close.
	EXPECT_EQ(sadb_pfe_update(p, IFS_OP_DEL, &in.rec.ifs, nullptr), 1);
	EXPECT_TRUE(flushed().empty());

	// An outbound SA whose channel is not wanted: its add clears the
	// engine's slot; a change of one that held a channel closes it.
	tunnel_sa out(SADB_DIR_OUT);
	out.rec.peer_mask = 1;
	out.rec.peer_channels[0] = 0x44;
	EXPECT_EQ(sadb_pfe_update(p, IFS_OP_ADD, &out.rec.ifs, nullptr), 1);
	EXPECT_TRUE(flushed().empty());
	EXPECT_EQ(out.rec.peer_mask, 0u);
	EXPECT_EQ(out.rec.peer_channels[0], SADB_NO_CHANNEL);
	out.rec.peer_mask = 1;
	out.rec.peer_channels[0] = 0x44;
	EXPECT_EQ(sadb_pfe_update(p, IFS_OP_CHG, &out.rec.ifs, nullptr), 1);
	w = flushed();
	ASSERT_EQ(subtypes(w), V{CHAN_DEL});
	EXPECT_EQ(rd16(&w[0].payload[8]), 0x44) << "the channel the engine holds";
	EXPECT_EQ(out.rec.peer_mask, 0u);

	// An unbound SA's record stands for the old binding's delete.
	tunnel_sa moved(SADB_DIR_IN);
	EXPECT_EQ(sadb_pfe_update(p, IFS_OP_ADD, &moved.rec.ifs, nullptr), 1);
	(void)flushed();
	moved.rec.del_ident = &moved.id;
	moved.rec.unbound = 1;
	EXPECT_EQ(sadb_pfe_update(p, IFS_OP_CHG, &moved.rec.ifs, nullptr), 1);
	EXPECT_EQ(subtypes(flushed()), V{CHAN_DEL});
	EXPECT_EQ(moved.rec.peer_mask, 0u);
	pfe_platform_ack_required = saved_ack;
}

TEST_F(PfeSadbTest, WhatGetsNoChannel)
{
	services_unit su;
	engine_of_fpc3(p);
	struct row {
		const char *what;
		uint16_t mode, cookie;
		bool bound;
		uint32_t slot;	// the peer's listener slot
	} rows[] = {
		{"a transport SA", SADB_MODE_TRANSPORT, COOKIE, true, 0},
		{"an SA without a cookie", SADB_MODE_TUNNEL, SADB_NO_CHANNEL, true, 0},
		{"an SA without a family", SADB_MODE_TUNNEL, COOKIE, false, 0},
		{"an engine past the record's slots", SADB_MODE_TUNNEL, COOKIE, true, 40},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		tunnel_sa in(SADB_DIR_IN);
		in.sa.sadbe_mode = c.mode;
		in.sa.sadbe_cookie = in.rec.channel = c.cookie;
		if (!c.bound)
			in.sa.sadbe_ifl_index = 0;
		pfe_listeners[0] = nullptr;
		pfe_listeners[c.slot] = p;
		p->pfe_listener_slot = &pfe_listeners[c.slot];
		EXPECT_EQ(sadb_pfe_update(p, IFS_OP_ADD, &in.rec.ifs, nullptr), 1) << "dealt with";
		EXPECT_TRUE(flushed().empty());
		EXPECT_EQ(in.rec.peer_mask, 0u);
		pfe_listeners[c.slot] = nullptr;
		pfe_listeners[0] = p;
		p->pfe_listener_slot = &pfe_listeners[0];
	}
}

// A module whose pad export writes the key's first bytes after a marker,
// so the test sees which state went where.
void
fake_pads(const uint8_t *blob, uint8_t *inner, uint8_t *outer)
{
	for (int i = 0; i < 64; i++) {
		inner[i] = uint8_t(0x36 ^ blob[4 + i % 8]);
		outer[i] = uint8_t(0x5c ^ blob[4 + i % 8]);
	}
}
const ipsec_module_ops fake_module = {nullptr, nullptr, fake_pads, nullptr};

TEST_F(PfeSadbTest, TunnelSasGoToTheEnginesWhenTheModuleIsThere)
{
	services_unit su;
	engine_of_fpc3(p);
	ipsec_module_vector = &fake_module;
	// 3DES with a 24-byte key, HMAC-SHA1, an outbound SA to 198.51.100.7.
	uint8_t enc_block[4 + 24];
	const uint16_t alg3 = 3, bits192 = 192, bits64 = 64;
	memcpy(enc_block, &alg3, 2);
	memcpy(enc_block + 2, &bits192, 2);
	for (int i = 0; i < 24; i++)
		enc_block[4 + i] = uint8_t(0xe0 + i);
	uint8_t sha_block[12];
	memcpy(sha_block, &alg3, 2);
	memcpy(sha_block + 2, &bits64, 2);
	memcpy(sha_block + 4, KEY, 8);
	const uint8_t dst[8] = {8, AF_INET, 0, 0, 198, 51, 100, 7};
	struct row {
		uint32_t replay;
		uint8_t mode;
	} replays[] = {{0, 1}, {32, 3}, {64, 0}};
	for (const row &r : replays) {
		tunnel_sa out(SADB_DIR_OUT);
		out.sa.sadbe_proto = 50;
		out.sa.sadbe_aux_spi = be32(0x5678);
		out.sa.sadbe_replay.wsize = r.replay;
		out.sa.sadbe_key_auth = {sha_block, sizeof sha_block};
		out.sa.sadbe_key_enc = {enc_block, sizeof enc_block};
		memcpy(out.sa.sadbe_dst, dst, sizeof dst);
		out.sa.dst_len = sizeof dst;
		EXPECT_EQ(sadb_pfe_update(p, IFS_OP_ADD, &out.rec.ifs, nullptr), 1);
		std::vector<wire_msg> w = flushed();
		ASSERT_EQ(subtypes(w), V{SA_MSG}) << "no channel is wanted";
		const std::vector<uint8_t> &m = w[0].payload;
		ASSERT_EQ(m.size(), IF_PFE_ES_SA_LEN);
		EXPECT_EQ(rd32(&m[0]), DEV_INDEX);
		EXPECT_EQ(m[4], 1);
		EXPECT_EQ(rd32(&m[8]), 0x1234u) << "the SPI in network order";
		EXPECT_EQ(rd32(&m[12]), 0x5678u);
		EXPECT_EQ(rd32(&m[16]), r.mode) << r.replay;
		EXPECT_EQ(rd16(&m[20]), COOKIE);
		const uint8_t reversed[4] = {7, 100, 51, 198};
		EXPECT_EQ(memcmp(&m[22], reversed, 4), 0);
		EXPECT_EQ(m[26], 0x36 ^ KEY[0]);
		EXPECT_EQ(m[45], 0x36 ^ KEY[19 % 8]);
		EXPECT_EQ(m[46], 0x5c ^ KEY[0]);
		EXPECT_EQ(memcmp(&m[66], enc_block + 4, 24), 0);
		EXPECT_EQ(m[90], 2) << "a pair of SPIs";
		EXPECT_EQ(m[91], 8);
		EXPECT_EQ(m[92], 2) << "HMAC-SHA1";
		EXPECT_EQ(m[93], 24);
		EXPECT_EQ(m[94], 1) << "3DES-CBC";
		EXPECT_EQ(m[95], 1);
		EXPECT_EQ(m[96], 0);
		EXPECT_EQ(m[97], 1);
		EXPECT_EQ(m[98], 1);
		EXPECT_EQ(m[99], 1);
		EXPECT_EQ(rd32(&m[100]), 0u);
	}

	// The delete, from the snapshot: SPI, cookie, peer address and
	// protocol code, nothing else.
	tunnel_sa in(SADB_DIR_IN);
	in.sa.sadbe_proto = 51;
	(void)sadb_pfe_update(p, IFS_OP_ADD, &in.rec.ifs, nullptr);
	EXPECT_EQ(subtypes(flushed()), (V{SA_MSG, CHAN_ADD})) << "the SA before its channel";
	in.gone();
	in.id.proto = 51;
	memcpy(in.id.src, dst, sizeof dst);
	EXPECT_EQ(sadb_pfe_update(p, IFS_OP_DEL, &in.rec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(subtypes(w), (V{SA_MSG, CHAN_DEL}));
	const std::vector<uint8_t> &d = w[0].payload;
	ASSERT_EQ(d.size(), IF_PFE_ES_SA_LEN);
	EXPECT_EQ(rd32(&d[0]), DEV_INDEX);
	EXPECT_EQ(d[4], 2);
	EXPECT_EQ(rd32(&d[8]), 0x1234u);
	EXPECT_EQ(rd16(&d[12]), COOKIE);
	const uint8_t reversed[4] = {7, 100, 51, 198};
	EXPECT_EQ(memcmp(&d[14], reversed, 4), 0);
	EXPECT_EQ(d[18], 1) << "AH";
	EXPECT_EQ(std::vector<uint8_t>(d.begin() + 19, d.end()), std::vector<uint8_t>(85, 0));

	// A pass-through SA (neither direction): the cookie and the one flag.
	tunnel_sa pass(0);
	pass.sa.sadbe_key_auth = {sha_block, sizeof sha_block};
	EXPECT_EQ(sadb_pfe_update(p, IFS_OP_ADD, &pass.rec.ifs, nullptr), 1);
	w = flushed();
	ASSERT_EQ(subtypes(w), V{SA_MSG});
	std::vector<uint8_t> want(IF_PFE_ES_SA_LEN, 0);
	want[3] = DEV_INDEX;
	want[4] = 1;
	want[21] = COOKIE;
	want[95] = 1;
	EXPECT_EQ(w[0].payload, want);
	ipsec_module_vector = nullptr;
}

} // namespace

} // namespace kernel
