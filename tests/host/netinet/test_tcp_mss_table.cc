// Per-table MSS settings: reference counts per peer, deletes that must
// match, the listener's mark, table deletion and the bounds.

#include "tcb_fixture.h"

#include "net/route/route.h"
#include "netinet/tcp/tcp_mss_table.h"
#include "sys/errno.h"

namespace tcbtest {
namespace {

// A record as a daemon builds it.
struct record {
	// The peer starts at byte 0, the MSS at 16, the operation at 18, the kind at 20, the name's
	// length at 22 and the name at 23.
	std::vector<uint8_t> bytes;
	record(uint32_t peer, uint16_t mss, uint16_t op, uint16_t kind, const char *table)
	{
		// The length counts the terminating NUL, and a record of any other kind carries no name
		// even if the caller passes one.
		size_t n = kind == TCPMSS_KIND_TABLE ? std::strlen(table) + 1 : 0;
		// The name starts at 23 but the size is 24 + n, so one zero byte follows the NUL. For
		// "blue", n is 5 and the record has 29 bytes: the name in 23 to 26, its NUL in 27 and the
		// spare byte in 28.
		bytes.assign(24 + n, 0);
		std::memcpy(bytes.data(), &peer, 4);
		std::memcpy(bytes.data() + 16, &mss, 2);
		std::memcpy(bytes.data() + 18, &op, 2);
		std::memcpy(bytes.data() + 20, &kind, 2);
		bytes[22] = uint8_t(n);
		if (n != 0)
			std::memcpy(bytes.data() + 23, table, n);
		else
			bytes.resize(24);
	}
	// The pointer goes into the vector, so it holds only while the record lives and its bytes are
	// not resized.
	const tcp_mss_record *rec() const { return reinterpret_cast<const tcp_mss_record *>(bytes.data()); }
	int len() const { return int(bytes.size()); }
};

class TcpMssTable : public TcbTest {
protected:
	// The port and lr, along with the table name and the peer, tell settings apart; lookup must be
	// given the same port and lr to find what this listener set.
	tcpcb *listener(int port, uint8_t lr = 0)
	{
		tcpcb *tp = attach();
		tp->t_inpcb->inp_lport = net16(port);
		socket_of(tp)->so_rtblindex = lr;
		return tp;
	}
	static int set(tcpcb *tp, uint32_t peer, int mss, uint16_t op,
	    uint16_t kind = TCPMSS_KIND_TABLE, const char *table = "blue")
	{
		record r(peer, uint16_t(mss), op, kind, table);
		return tcpmss_set_mssinfo(tp, r.rec(), r.len());
	}
	// Returns 0 when no setting matches, so tests use 0 for "absent".
	static int lookup(uint32_t peer, int port, const char *table = "blue", uint8_t lr = 0)
	{
		return tcpmss_get_mss_value(AF_INET, table, reinterpret_cast<const uint8_t *>(&peer),
		    net16(port), lr);
	}
	void TearDown() override
	{
		// The settings hang off a global root that outlives a single test, so each test has to
		// delete as often as it added or the next one starts with leftovers.
		EXPECT_EQ(tcpmss_rtb_aux_root, nullptr) << "every case leaves no settings";
		TcbTest::TearDown();
	}
};

// Two adds of 1200 make one entry with two references. The delete naming 1300 drops neither, the
// first delete of 1200 leaves one, and the second removes the entry and the listener's mark with
// it.
TEST_F(TcpMssTable, AddsCountAndDeletesMustMatch)
{
	tcpcb *tp = listener(179);
	uint32_t p1 = ip4(10, 0, 0, 1), p2 = ip4(10, 0, 0, 2);
	EXPECT_EQ(set(tp, p1, 1200, TCPMSS_OP_ADD), 0);
	EXPECT_EQ(tp->mss_config, TCPMSS_FOLLOW_TABLE);
	EXPECT_EQ(set(tp, p1, 1200, TCPMSS_OP_ADD), 0);
	EXPECT_EQ(lookup(p1, 179), 1200);
	EXPECT_EQ(lookup(p2, 179), 0) << "a peer without a setting: the route's MSS";
	EXPECT_EQ(lookup(p1, 180), 0) << "another listener";
	EXPECT_EQ(lookup(p1, 179, "red"), 0) << "another table";
	EXPECT_EQ(set(tp, p1, 1300, TCPMSS_OP_DELETE), 0);
	EXPECT_EQ(lookup(p1, 179), 1200) << "a different MSS deletes nothing";
	EXPECT_EQ(set(tp, p1, 1200, TCPMSS_OP_DELETE), 0);
	EXPECT_EQ(lookup(p1, 179), 1200) << "one reference left";
	EXPECT_EQ(tp->mss_config, TCPMSS_FOLLOW_TABLE);
	EXPECT_EQ(set(tp, p1, 1200, TCPMSS_OP_DELETE), 0);
	EXPECT_EQ(lookup(p1, 179), 0);
	EXPECT_EQ(tp->mss_config, 0) << "the listener's last setting went";
	EXPECT_EQ(set(tp, p1, 1200, TCPMSS_OP_DELETE), 0) << "nothing to delete: silent";
}

TEST_F(TcpMssTable, ChangeAndReplace)
{
	tcpcb *tp = listener(179);
	uint32_t p1 = ip4(10, 0, 0, 1);
	EXPECT_EQ(set(tp, p1, 1200, TCPMSS_OP_ADD), 0);
	EXPECT_EQ(set(tp, p1, 1100, TCPMSS_OP_CHANGE), 0);
	EXPECT_EQ(lookup(p1, 179), 1100);
	EXPECT_EQ(set(tp, p1, 1000, TCPMSS_OP_ADD), 0) << "another MSS replaces";
	EXPECT_EQ(lookup(p1, 179), 1000);
	// A single delete is enough to tell the cases apart: had the add of 1000 counted as a second
	// reference, the lookup below would still find the entry.
	EXPECT_EQ(set(tp, p1, 1000, TCPMSS_OP_DELETE), 0);
	EXPECT_EQ(lookup(p1, 179), 0) << "replacing kept the count at one";
}

// The mark belongs to the listener and not to one table, so it may be cleared only when the last
// setting in any of its tables is gone.
TEST_F(TcpMssTable, AnotherTableOfTheListenerKeepsItsMark)
{
	tcpcb *tp = listener(179);
	uint32_t p1 = ip4(10, 0, 0, 1);
	EXPECT_EQ(set(tp, p1, 1200, TCPMSS_OP_ADD, TCPMSS_KIND_TABLE, "blue"), 0);
	EXPECT_EQ(set(tp, p1, 1300, TCPMSS_OP_ADD, TCPMSS_KIND_TABLE, "red"), 0);
	EXPECT_EQ(set(tp, p1, 1200, TCPMSS_OP_DELETE, TCPMSS_KIND_TABLE, "blue"), 0);
	EXPECT_EQ(tp->mss_config, TCPMSS_FOLLOW_TABLE) << "red still has settings";
	EXPECT_EQ(set(tp, p1, 1300, TCPMSS_OP_DELETE, TCPMSS_KIND_TABLE, "red"), 0);
	EXPECT_EQ(tp->mss_config, 0);
}

TEST_F(TcpMssTable, DeletingATableTakesOnlyItsSettings)
{
	// The listeners differ from a in one part of the key each: b in the port, c in the logical
	// router. Deleting blue of router 0 must therefore take the entries of a and b and leave c's.
	tcpcb *a = listener(179, 0), *b = listener(180, 0), *c = listener(179, 3);
	uint32_t p1 = ip4(10, 0, 0, 1);
	EXPECT_EQ(set(a, p1, 1200, TCPMSS_OP_ADD, TCPMSS_KIND_TABLE, "blue"), 0);
	EXPECT_EQ(set(b, p1, 1201, TCPMSS_OP_ADD, TCPMSS_KIND_TABLE, "blue"), 0);
	EXPECT_EQ(set(a, p1, 1202, TCPMSS_OP_ADD, TCPMSS_KIND_TABLE, "red"), 0);
	EXPECT_EQ(set(c, p1, 1203, TCPMSS_OP_ADD, TCPMSS_KIND_TABLE, "blue"), 0);
	// Name, address family and router id are filled in and the rest stays zero; the same structure
	// is reused below for the two tables that remain.
	rtb t = {};
	t.rtb_af = AF_INET;
	t.rtb_lrid = 0;
	std::strcpy(t.rtb_name, "blue");
	EXPECT_EQ(tcpmss_rtb_aux_delete(&t), 0);
	EXPECT_EQ(lookup(p1, 179, "blue"), 0);
	EXPECT_EQ(lookup(p1, 180, "blue"), 0);
	EXPECT_EQ(lookup(p1, 179, "red"), 1202);
	EXPECT_EQ(lookup(p1, 179, "blue", 3), 1203) << "another logical router's blue";
	EXPECT_EQ(a->mss_config, TCPMSS_FOLLOW_TABLE) << "configured connections keep their word";
	std::strcpy(t.rtb_name, "red");
	EXPECT_EQ(tcpmss_rtb_aux_delete(&t), 0);
	t.rtb_lrid = 3;
	std::strcpy(t.rtb_name, "blue");
	EXPECT_EQ(tcpmss_rtb_aux_delete(&t), 0);
}

TEST_F(TcpMssTable, OneConnectionAndMalformedRecords)
{
	tcpcb *tp = listener(179);
	struct conn_case {
		uint16_t mss, op;
		int error;
		uint16_t config;
	};
	// On a single connection 20 is raised to 64 and 0xffff lowered to 0xfffe, while 0 stays 0 and
	// so configures nothing. Operations 0 and 4 lie just outside the accepted range and must leave
	// the configured MSS untouched.
	const conn_case cases[] = {
	    {1400, TCPMSS_OP_ADD, 0, 1400}, {1300, TCPMSS_OP_CHANGE, 0, 1300},
	    {1300, TCPMSS_OP_DELETE, 0, 0}, {20, TCPMSS_OP_ADD, 0, 64},
	    {0xffff, TCPMSS_OP_ADD, 0, 0xfffe}, {0, TCPMSS_OP_ADD, 0, 0},
	    {1400, 0, EINVAL, 0}, {1400, 4, EINVAL, 0},
	};
	for (const conn_case &c : cases) {
		// Every case starts with no MSS configured, so none depends on what the one before it
		// stored.
		tp->mss_config = 0;
		EXPECT_EQ(set(tp, 0, c.mss, c.op, TCPMSS_KIND_CONN), c.error) << c.mss << "/" << c.op;
		EXPECT_EQ(tp->mss_config, c.config) << c.mss << "/" << c.op;
	}
	EXPECT_EQ(set(tp, 0, 1400, TCPMSS_OP_ADD, 3), EINVAL) << "unknown kind";
	EXPECT_EQ(set(tp, 0, 1400, 0), EINVAL) << "table, no operation";
	EXPECT_EQ(set(tp, 0, 1400, 4), EINVAL);
	// 128 characters and the NUL make a length of 129, which still fits the one-byte length field,
	// so the refusal is for the name's size and not for a wrapped length.
	std::string longname(128, 'x');
	EXPECT_EQ(set(tp, 1, 1400, TCPMSS_OP_ADD, TCPMSS_KIND_TABLE, longname.c_str()), EINVAL);
	record unterminated(1, 1400, TCPMSS_OP_ADD, TCPMSS_KIND_TABLE, "blue");
	// Overwrites both the NUL at 27 and the spare zero at 28, so no terminator is left anywhere in
	// the record.
	unterminated.bytes[27] = unterminated.bytes[28] = 'x';
	EXPECT_EQ(tcpmss_set_mssinfo(tp, unterminated.rec(), unterminated.len()), EINVAL);
	record table(1, 1400, TCPMSS_OP_ADD, TCPMSS_KIND_TABLE, "blue");
	// The length byte still says 5, but the size passed ends before the name does.
	EXPECT_EQ(tcpmss_set_mssinfo(tp, table.rec(), 24), EINVAL) << "kind 2 needs a name";
	record conn(1, 1400, TCPMSS_OP_ADD, TCPMSS_KIND_CONN, "");
	// One byte short of the 24 that even a record without a name needs.
	EXPECT_EQ(tcpmss_set_mssinfo(tp, conn.rec(), 23), EINVAL);
	EXPECT_EQ(tcpmss_rtb_aux_root, nullptr) << "nothing left allocated";
}

TEST_F(TcpMssTable, TableSettingsNeedPrivilegeAndAreBounded)
{
	// Without privilege a table setting is refused, yet the same credential may set the MSS of its
	// own connection.
	ucred *user = make_cred(1000);
	tcpcb *up = attach(user);
	EXPECT_EQ(set(up, 1, 1400, TCPMSS_OP_ADD), EPERM);
	EXPECT_EQ(set(up, 1, 1400, TCPMSS_OP_ADD, TCPMSS_KIND_CONN), 0) << "its own connection";
	crfree(user);
	tcpcb *tp = listener(179);
	// The floor holds in the table too.
	EXPECT_EQ(set(tp, ip4(10, 9, 9, 9), 0, TCPMSS_OP_ADD), 0);
	// A table entry of 0 becomes 64, unlike 0 on a single connection, which stays 0.
	EXPECT_EQ(lookup(ip4(10, 9, 9, 9), 179), 64);
	// Deletes must match the stored MSS, so this 0 has to be raised to 64 in the same way before
	// it is compared.
	EXPECT_EQ(set(tp, ip4(10, 9, 9, 9), 0, TCPMSS_OP_DELETE), 0);
	for (int i = 0; i < TCPMSS_MAX_ENTRIES; i++)
		ASSERT_EQ(set(tp, ip4(10, 1, i >> 8, i & 0xff), 1400, TCPMSS_OP_ADD), 0) << i;
	// The limit counts entries over all tables: a new peer is refused in blue and, on the next
	// line, in red as well. A further reference to a known peer takes no entry and still succeeds.
	EXPECT_EQ(set(tp, ip4(10, 2, 0, 0), 1400, TCPMSS_OP_ADD), ENOBUFS);
	EXPECT_EQ(set(tp, ip4(10, 2, 0, 0), 1400, TCPMSS_OP_ADD, TCPMSS_KIND_TABLE, "red"), ENOBUFS);
	EXPECT_EQ(set(tp, ip4(10, 1, 0, 0), 1400, TCPMSS_OP_ADD), 0) << "a reference, no entry";
	EXPECT_EQ(lookup(ip4(10, 2, 0, 0), 179), 0);
	// Gives back the extra reference, so that one delete per peer in the loop below empties the
	// table.
	EXPECT_EQ(set(tp, ip4(10, 1, 0, 0), 1400, TCPMSS_OP_DELETE), 0);
	for (int i = 0; i < TCPMSS_MAX_ENTRIES; i++)
		ASSERT_EQ(set(tp, ip4(10, 1, i >> 8, i & 0xff), 1400, TCPMSS_OP_DELETE), 0) << i;
	EXPECT_EQ(tp->mss_config, 0);
}

} // namespace
} // namespace tcbtest
