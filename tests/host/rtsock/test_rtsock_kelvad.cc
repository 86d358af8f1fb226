// Services-PIC configuration through the routing socket: the refusals of
// lengths and sizes before anything is kept, blobs read back into the
// caller's buffer and walked in key order, reports to listeners, and the
// type-28 records: their messages to ifstate-mode sockets and what a
// card's sender reads from them, the deletion blob included.

#include <vector>

#include "ifjournal/ifs_kelvad_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "netrtsock/rtsock_kelvad.h"
#include "netrtsock/rtsock_var.h"

#include "request_socket.h"
#include "msg_field.h"
#include "rt_ifstate_boot.h"

namespace kernel {

namespace {

constexpr uint64_t KELVAD_BIT = 1ull << 34;

struct kv_req {
	uint8_t op = 1, version = RTS_KELVAD_VERSION;
	uint16_t fixlen = RTS_KELVAD_MSGLEN;
	uint32_t total = RTS_KELVAD_MSGLEN;
	uint16_t pic = 2, type = 7, id = 9, spare = 0x5a5a;
	uint32_t seq = 0;
	const std::vector<uint8_t> *blob = nullptr;	// or the buffer of a get
	uint32_t len = 0;				// cfg_len when no blob is given
	uint32_t addr = 0;				// cfg_addr when no blob is given
};

std::vector<uint8_t>
kv_bytes(const kv_req &r)
{
	std::vector<uint8_t> b(r.total < 24 ? 24 : r.total);
	kelvad_msg m = {};
	request_header(m.hdr, r, RTS_KELVAD_TYPE, b.size());
	m.cfg_len = r.blob != nullptr ? uint32_t(r.blob->size()) : r.len;
	m.cfg_addr = r.blob != nullptr ? uint32_t(uintptr_t(r.blob->data())) : r.addr;
	m.pic = r.pic;
	m.cfg_type = r.type;
	m.cfg_id = r.id;
	m.cfg_spare = r.spare;
	memcpy(b.data(), &m, b.size() < sizeof m ? b.size() : sizeof m);
	return b;
}

std::vector<uint8_t>
pattern(size_t n, uint8_t seed)
{
	std::vector<uint8_t> b(n);
	for (size_t i = 0; i < n; i++)
		b[i] = uint8_t(seed + i * 7);
	return b;
}

struct KelvadTest : RequestSocketTest<512> {

	void SetUp() override
	{
		rt_ifstate_test_boot([] {
			rts_kelvad_cfg_ifstate_init(nullptr);
		});
		SocketTest::SetUp();
	}

	void TearDown() override
	{
		// Every blob goes through a delete, as a daemon's would.
		int s = rsock();
		kv_req first;
		first.op = 5;
		first.type = 0;
		first.id = 0;
		std::vector<uint8_t> room(KELVAD_BLOB_MAX);
		first.blob = &room;
		while (send(s, first) == int(RTS_KELVAD_MSGLEN)) {
			kv_req d;
			d.op = 3;
			d.type = get<uint16_t>(buf, 34);
			d.id = get<uint16_t>(buf, 36);
			if (send(s, d) != 0)
				break;
		}
		do_close(s);
		SocketTest::TearDown();
	}

	int rsock(bool privileged = true) { return route_sock(privileged); }

	// The request's error, 0, or the reply's length (in buf) for gets.
	int send(int s, const kv_req &r) { return request(s, kv_bytes(r), r.op == 4 || r.op == 5); }

	std::vector<std::vector<uint8_t>> drain(int s)
	{
		return RequestSocketTest::drain(s, RTS_KELVAD_TYPE);
	}

	bool stored(uint16_t type, uint16_t id, std::vector<uint8_t> *out = nullptr)
	{
		int s = rsock();
		std::vector<uint8_t> room(KELVAD_BLOB_MAX);
		kv_req g;
		g.op = 4;
		g.type = type;
		g.id = id;
		g.blob = &room;
		int n = send(s, g);
		do_close(s);
		if (n != int(RTS_KELVAD_MSGLEN))
			return false;
		if (out != nullptr)
			out->assign(room.begin(), room.begin() + get<uint32_t>(buf, 24));
		return true;
	}
};

// A card's blob holds its IPsec and encryption settings: an unprivileged
// get or get-next finds the record but gets no bytes of it, and the reply
// says so; a privileged get gets it whole.
TEST_F(KelvadTest, OnlyPrivilegedReadersGetTheBlob)
{
	int s = rsock();
	const std::vector<uint8_t> blob = pattern(48, 3);
	kv_req add;
	add.blob = &blob;
	ASSERT_EQ(send(s, add), 0);
	for (uint8_t op : {4, 5}) {
		SCOPED_TRACE(op == 4 ? "get" : "get-next");
		int u = rsock(false);
		std::vector<uint8_t> room(blob.size(), 0);
		kv_req g;
		g.op = op;
		if (op == 5)
			g.type = g.id = 0;
		g.blob = &room;
		ASSERT_EQ(send(u, g), int(RTS_KELVAD_MSGLEN));
		EXPECT_EQ(get<uint16_t>(buf, 36), 9u) << "the record is found";
		EXPECT_EQ(get<uint32_t>(buf, 24), 0u) << "no blob stated";
		EXPECT_EQ(room, std::vector<uint8_t>(blob.size(), 0)) << "no blob copied";
		do_close(u);
	}
	std::vector<uint8_t> got;
	ASSERT_TRUE(stored(7, 9, &got));
	EXPECT_EQ(got, blob);
	do_close(s);
}

TEST_F(KelvadTest, RequestsAreRefusedBeforeAnythingIsKept)
{
	int s = rsock();
	const std::vector<uint8_t> blob = pattern(64, 1);
	kv_req stay;
	stay.id = 1;
	stay.blob = &blob;
	ASSERT_EQ(send(s, stay), 0);
	std::vector<uint8_t> huge(KELVAD_BLOB_MAX + 1);
	std::vector<uint8_t> wide_del(KELVAD_DEL_BLOB_MAX + 1);
	struct row {
		const char *what;
		kv_req r;
		int error;
	} rows[] = {
		{"a version-91 message of 36 bytes", [&] { kv_req r; r.total = 36; r.fixlen = 36;
		    r.blob = &blob; return r; }(), EMSGSIZE},
		{"a fixed part past the message", [&] { kv_req r; r.fixlen = 44; r.blob = &blob;
		    return r; }(), EMSGSIZE},
		{"a version-91 fixed part of 36", [&] { kv_req r; r.fixlen = 36; r.blob = &blob;
		    return r; }(), EINVAL},
		{"an older fixed part of 20", [&] { kv_req r; r.version = 90; r.fixlen = 20;
		    r.blob = &blob; return r; }(), EINVAL},
		{"an older message without its fields", [&] { kv_req r; r.version = 90;
		    r.fixlen = 24; r.total = 28; return r; }(), EMSGSIZE},
		{"operation 6", [&] { kv_req r; r.op = 6; r.blob = &blob; return r; }(),
		    EOPNOTSUPP},
		{"a blob of 512001 bytes", [&] { kv_req r; r.blob = &huge; return r; }(), E2BIG},
		{"a change to 512001 bytes", [&] { kv_req r = stay; r.op = 2; r.blob = &huge;
		    return r; }(), E2BIG},
		{"the same key again", stay, EEXIST},
		{"a blob the process does not hold", [&] { kv_req r; r.id = 2; r.len = 16;
		    r.addr = 0; return r; }(), EFAULT},
		{"a change of no blob", [&] { kv_req r; r.op = 2; r.id = 3; r.blob = &blob;
		    return r; }(), ENOENT},
		{"a delete of no blob", [&] { kv_req r; r.op = 3; r.id = 3; return r; }(), ENOENT},
		{"a deletion blob of 65536 bytes", [&] { kv_req r = stay; r.op = 3;
		    r.blob = &wide_del; return r; }(), E2BIG},
		{"a deletion blob the process does not hold", [&] { kv_req r = stay; r.op = 3;
		    r.len = 8; r.addr = 0; r.blob = nullptr; return r; }(), EFAULT},
		{"a get of no blob", [&] { kv_req r; r.op = 4; r.id = 3; return r; }(), ENOENT},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(send(s, c.r), c.error);
	}
	std::vector<uint8_t> back;
	ASSERT_TRUE(stored(7, 1, &back)) << "refused deletes leave the blob";
	EXPECT_EQ(back, blob) << "a refused change leaves its bytes";
	EXPECT_FALSE(stored(7, 2)) << "a failed copy adds nothing";
	int u = rsock(false);
	kv_req other = stay;
	other.id = 4;
	EXPECT_EQ(send(u, other), EPERM);
	do_close(u);
	do_close(s);
}

TEST_F(KelvadTest, BlobsAreReadBackIntoTheCallersBufferAndWalkedInKeyOrder)
{
	int s = rsock();
	const std::vector<uint8_t> a = pattern(300, 3), b = pattern(0, 0), c = pattern(5, 9);
	struct key {
		uint16_t type, id;
		const std::vector<uint8_t> *blob;
	} keys[] = {{0x0102, 1, &a}, {1, 0x0300, &b}, {1, 2, &c}, {0x0100, 0xffff, &a}};
	for (const key &k : keys) {
		kv_req r;
		r.type = k.type;
		r.id = k.id;
		r.blob = k.blob;
		ASSERT_EQ(send(s, r), 0);
	}
	std::vector<uint8_t> exact(a.size()), shorter(a.size() - 1);
	kv_req g;
	g.op = 4;
	g.type = 0x0102;
	g.id = 1;
	g.seq = 777;
	g.blob = &shorter;
	EXPECT_EQ(send(s, g), E2BIG) << "a buffer one byte short";
	g.blob = &exact;
	ASSERT_EQ(send(s, g), int(RTS_KELVAD_MSGLEN));
	EXPECT_EQ(exact, a);
	EXPECT_EQ(buf[4], RTS_KELVAD_VERSION);
	EXPECT_EQ(buf[6], 4);
	EXPECT_EQ(get<uint32_t>(buf, 8), RTS_KELVAD_MSGLEN);
	EXPECT_EQ(get<uint32_t>(buf, 12), 777u) << "the request's sequence";
	EXPECT_EQ(get<uint16_t>(buf, 20), RTS_KELVAD_MSGLEN);
	EXPECT_EQ(get<uint32_t>(buf, 24), a.size()) << "the stored length";
	EXPECT_EQ(get<uint16_t>(buf, 32), 2u);
	EXPECT_EQ(get<uint16_t>(buf, 38), 0x5a5au) << "the spare word comes back";

	// The walk from an absent key of type 0 starts at the first blob and
	// goes in numeric order of type, then id.
	std::vector<std::pair<uint16_t, uint16_t>> walked;
	std::vector<uint8_t> room(1024);
	kv_req next;
	next.op = 5;
	next.type = 0;
	next.id = 0;
	next.blob = &room;
	while (send(s, next) == int(RTS_KELVAD_MSGLEN) && walked.size() < 10) {
		next.type = get<uint16_t>(buf, 34);
		next.id = get<uint16_t>(buf, 36);
		walked.emplace_back(next.type, next.id);
	}
	EXPECT_EQ(walked, (std::vector<std::pair<uint16_t, uint16_t>>{
	    {1, 2}, {1, 0x0300}, {0x0100, 0xffff}, {0x0102, 1}}));
	next.type = 1;
	next.id = 1;
	EXPECT_EQ(send(s, next), ENOENT) << "an absent key of another type starts nothing";
	do_close(s);
}

// The first record of type 28 still in the queue, or null.
rts_ifstate *
first_kelvad_record()
{
	for (rts_ifstate *r = rts_ifstate_head; r != nullptr; r = r->next)
		if (r->ifs_ident.type == IFS_TYPE_KELVAD_CFG)
			return r;
	return nullptr;
}

TEST_F(KelvadTest, ListenersAndIfstateSocketsHearEachChangeAndTheDeleteCarriesItsBlob)
{
	int s = rsock();
	int ear = listener(KELVAD_BIT);
	int ifs = ifstate_listener(KELVAD_BIT);
	(void)drain(ifs);

	const std::vector<uint8_t> blob = pattern(100, 5), bigger = pattern(200, 6);
	const std::vector<uint8_t> farewell = pattern(6, 8);
	kv_req add;
	add.blob = &blob;
	ASSERT_EQ(send(s, add), 0);
	auto recs = drain(ifs);
	ASSERT_EQ(recs.size(), 1u) << "the add is published";
	EXPECT_EQ(get<uint32_t>(recs[0].data(), 24), blob.size());

	// What a card's sender reads from the live record.
	rts_ifstate *rec = first_kelvad_record();
	ASSERT_NE(rec, nullptr);
	kelvad_cfg_node v;
	ASSERT_TRUE(kelvad_cfg_view(rec, IFS_OP_ADD, &v));
	EXPECT_EQ(std::vector<uint8_t>(v.kc_data, v.kc_data + v.kc_len), blob);
	EXPECT_EQ(v.kc_slot, 2);
	EXPECT_EQ(v.kc_kind, 7);
	EXPECT_EQ(v.kc_value, 9);
	EXPECT_FALSE(kelvad_cfg_view(rec, IFS_OP_DEL, &v)) << "no identity while it lives";

	kv_req chg = add;
	chg.op = 2;
	chg.blob = &bigger;
	chg.pic = 3;
	ASSERT_EQ(send(s, chg), 0);
	kv_req del = add;
	del.op = 3;
	del.blob = &farewell;
	ASSERT_EQ(send(s, del), 0);

	// A client that has not seen the delete (the ifstate socket) keeps
	// the record: a card's sender reads the deletion blob from it.
	rec = first_kelvad_record();
	ASSERT_NE(rec, nullptr);
	ASSERT_TRUE(kelvad_cfg_view(rec, IFS_OP_DEL, &v));
	EXPECT_EQ(std::vector<uint8_t>(v.kc_data, v.kc_data + v.kc_len), farewell);
	EXPECT_EQ(v.kc_slot, 3);
	EXPECT_EQ(v.kc_kind, 7);
	EXPECT_FALSE(kelvad_cfg_view(rec, IFS_OP_CHG, &v)) << "the blob itself is gone";

	auto reports = drain(ear);
	ASSERT_EQ(reports.size(), 3u);
	const uint32_t lens[] = {100, 200, 200};
	const uint16_t pics[] = {2, 3, 3};
	for (size_t i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(reports[i].size(), RTS_KELVAD_MSGLEN);
		EXPECT_EQ(reports[i][6], i + 1);
		EXPECT_EQ(get<uint32_t>(reports[i].data(), 24), lens[i]);
		EXPECT_EQ(get<uint16_t>(reports[i].data(), 32), pics[i]);
	}

	recs = drain(ifs);
	ASSERT_EQ(recs.size(), 1u) << "the change is folded into the delete";
	const std::vector<uint8_t> &d = recs[0];
	ASSERT_EQ(d.size(), RTS_KELVAD_MSGLEN);
	EXPECT_EQ(d[6], 3);
	EXPECT_EQ(get<uint32_t>(d.data(), 24), farewell.size()) << "the deletion blob's length";
	EXPECT_EQ(get<uint32_t>(d.data(), 28), 0u) << "no address";
	EXPECT_EQ(get<uint16_t>(d.data(), 32), 3u);
	EXPECT_EQ(get<uint16_t>(d.data(), 34), 7u);
	EXPECT_EQ(get<uint16_t>(d.data(), 36), 9u);
	EXPECT_EQ(get<uint16_t>(d.data(), 38), 0u) << "the spare word is not kept";

	EXPECT_FALSE(stored(7, 9));
	do_close(ifs);
	do_close(ear);
	do_close(s);
}

} // namespace

} // namespace kernel
