// Security associations to the backup routing engine: adds in their
// replication form (SPIs in host order, keys and replication information,
// the record as cookie), deletes from the record's snapshot, and nothing
// for changes, private SAs, SAs gone or a raised FIPS level.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "ifjournal/ifs_sadb_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "netkey/ipsec_sadb.h"
#include "netrtsock/rtsock_ipsec_ifstate.h"
#include "netrtsock/rtsock_ipsec_msg.h"
#include "netpfe/pfe_ipc.h"
#include "netpfe/pfe_listener.h"
#include "netpfe/pfe_peer.h"
#include "netpfe/pfe_update_slots.h"
#include "sys/ptrace.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "pfe_wire.h"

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
		strcpy(sa.name, "abc");
		sa.sa_index = 9;
		sa.spi = be32(0x1234);
		sa.direction = SADB_DIR_OUT;
		sa.satype = SADB_SATYPE_MAN;
		sa.auth_key = {auth_block, sizeof auth_block};
		sa.repinfo = {rep, sizeof rep};
		sa.sa_ifstate = &rec.ifs;
		rec.ifs.rts_ifs_ptr = &sa.sa_ifstate;
	}
	// The SA deleted: the record keeps its snapshot.
	void gone()
	{
		id.spi = sa.spi;
		id.sa_index = sa.sa_index;
		strcpy(id.name, sa.name);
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
		static bool done;
		if (done)
			return;
		done = true;
		host_kernel_init();
		host_mbuf_boot();
		for (malloc_type *t : {M_PFEIPC, M_PFEPEER, M_IFSTATE})
			malloc_init(t);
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
		EXPECT_EQ(peer_flush(p), 0);
		std::vector<wire_msg> w = sent;
		sent.clear();
		return w;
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
	EXPECT_EQ(cookie, uint32_t(uintptr_t(&r.rec.ifs)));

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

} // namespace

} // namespace kernel
