// The flow aggregator's configuration through the routing socket: the
// refusals before anything is kept, ids given lowest first, the stored
// objects read back, reports to listeners, and the type-40 records: an
// instance delivered after what it uses, a collector's commit marker
// after the instances, the deletes from the snapshots, info and trace;
// the instance-statistics request, and its answer for the asker.

#include <string>

#include "ifjournal/rtsock_ifstate.h"
#include "netflow/rtsock_aggr.h"
#include "netflow/rtsock_cp.h"
#include "netflow/rtsock_flow_stats.h"

#include "flow_boot.h"
#include "plain_family_fixture.h"

namespace kernel {

namespace {

using namespace plaintest;

// The names after the fixed part, each with its NUL and padded; their
// lengths (NUL counted) where lens says, unless given.
request
with_names(request r, uint32_t fixlen, std::initializer_list<const char *> names)
{
	// Places the strings and nothing else: the length fields in the fixed part stay with the
	// caller, so a row that swaps a name must also correct its length.
	uint32_t at = fixlen;
	for (const char *n : names) {
		// The room counts the NUL and rounds up to four bytes: "flt" takes 4, "fspec" takes 8, an
		// 8-character name takes 12.
		const uint32_t room = aggr_name_room(uint32_t(strlen(n)));
		// The message has to grow before the string is written, as the string lands in the bytes
		// just added.
		r.total(at + room);
		r.str(at, n);
		at += room;
	}
	return r;
}

request
hist(uint8_t op, uint32_t id, const char *name = "h", uint8_t bucket_bytes = 0)
{
	request r(RTS_AGGR_HIST_TYPE, RTS_AGGR_VERSION, op, RTS_AGGR_HIST_FIXLEN,
	    RTS_AGGR_HIST_FIXLEN);
	r.u32(AHM_ID, id).u32(AHM_WORD, 0x33);
	r = with_names(r, RTS_AGGR_HIST_FIXLEN, {name});
	// The NUL is counted but the padding is not: "h" gives 2, though it takes up 4 bytes.
	r.b[AHM_NAMELEN] = uint8_t(strlen(name) + 1);
	r.b[AHM_BUCKET_BYTES] = bucket_bytes;
	// Taken after the name is in place, so the buckets start behind its padding. They are numbered
	// from 1, so that with 16 of them the last byte reads 16 and a bucket area that is cut or
	// shifted shows up when read back.
	const uint32_t at = uint32_t(r.b.size());
	r.total(at + bucket_bytes);
	for (uint32_t i = 0; i < bucket_bytes; i++)
		r.b[at + i] = uint8_t(i + 1);
	return r;
}

request
inst(uint8_t op, uint32_t id, const char *name = "inst", uint32_t values = 2)
{
	request r(RTS_AGGR_INST_TYPE, RTS_AGGR_VERSION, op, RTS_AGGR_INST_FIXLEN,
	    RTS_AGGR_INST_FIXLEN);
	// Entries and values get recognisable bytes, so that a read-back can check the last of the 768
	// entry bytes and the second value, and not just that something came back.
	r.u32(AIM_ID, id).u32(AIM_VALUE_COUNT, values).fill(AIM_ENTRIES, 768, 0x5e);
	r.b[AIM_VALUES] = 7;
	r.b[AIM_VALUES + 1] = 9;
	r = with_names(r, RTS_AGGR_INST_FIXLEN, {name, "fspec", "flt"});
	// 6 and 4 are the lengths of "fspec" and "flt" with their NULs. They are fixed because those
	// two names are; the instance's own name varies, so its length is worked out.
	return r.u32(AIM_NAMELEN, uint32_t(strlen(name) + 1)).u32(AIM_FSPECLEN, 6)
	    .u32(AIM_ST_FLTLEN, 4);
}

request
flt(uint8_t op, uint32_t id, const char *name = "filter", uint32_t data = 0)
{
	request r(RTS_AGGR_FLT_TYPE, RTS_AGGR_VERSION, op, RTS_AGGR_FLT_FIXLEN,
	    RTS_AGGR_FLT_FIXLEN);
	r = with_names(r, RTS_AGGR_FLT_FIXLEN, {name});
	// The data area starts behind the padded name and is given a size but no contents of its own;
	// the tests look at its length alone.
	r.total(uint32_t(r.b.size()) + data);
	return r.u32(AFM_ID, id).u32(AFM_NAMELEN, uint32_t(strlen(name) + 1)).u32(AFM_DATALEN, data);
}

request
flft(uint8_t op, uint32_t count)
{
	request r(RTS_AGGR_FLFT_TYPE, RTS_AGGR_VERSION, op, RTS_AGGR_FLFT_FIXLEN + 16 * count,
	    RTS_AGGR_FLFT_FIXLEN);
	// The pattern runs over the entries without a break, so a swapped or missing neighbour changes
	// the bytes. Being cut to a byte, it repeats after 256 bytes, that is after 16 entries.
	for (uint32_t i = 0; i < 16 * count; i++)
		r.b[RTS_AGGR_FLFT_FIXLEN + i] = uint8_t(i * 3 + 1);
	return r.u32(AFFM_COUNT, count);
}

request
cfg(uint8_t op, uint32_t pic_id, const char *name = "pic")
{
	request r(RTS_AGGR_CFG_TYPE, RTS_AGGR_VERSION, op, RTS_AGGR_CFG_FIXLEN,
	    RTS_AGGR_CFG_FIXLEN);
	r = with_names(r, RTS_AGGR_CFG_FIXLEN, {name});
	return r.u32(ACM_ID, pic_id).u32(ACM_WORD_A, 1).u32(ACM_WORD_B, 2)
	    .u32(ACM_NAMELEN, uint32_t(strlen(name) + 1));
}

struct AggregatorTest : PlainFamilyTest {
	void SetUp() override
	{
		PlainFamilyTest::SetUp();
		// Comes after the base set-up and before any test body sends a request.
		flow_test_boot();
	}

	void TearDown() override
	{
		// Everything goes through a delete, as a daemon's would.
		int s = rsock();
		// The kept objects outlive a test's sockets, so each test has to hand the next one empty
		// tables. The results are dropped because most of these ids were not in use. Instances,
		// filters and configurations are cleared for ids 0 to 15; a test that goes higher has to
		// delete the rest itself.
		for (uint32_t i = 0; i < AGGR_HIST_SLOTS; i++)
			(void)send(s, hist(3, i));
		(void)send(s, flft(3, 0));
		(void)send(s, params_marker(3));
		// The plus sign turns each lambda into a plain function pointer. Without it the three
		// would have three different types and could not stand in one braced list.
		for (auto make : {+[](uint32_t id) { return inst(3, id); },
		    +[](uint32_t id) { return flt(3, id); }, +[](uint32_t id) { return cfg(3, id); }})
			for (uint32_t id = 0; id < 16; id++)
				(void)send(s, make(id));
		do_close(s);
		SocketTest::TearDown();
	}

	static request params_marker(uint8_t op)
	{
		request r(RTS_CP_PARAMS_TYPE, RTS_CP_PARAMS_VERSION, op, RTS_CP_PARAMS_LEN,
		    RTS_CP_PARAMS_LEN);
		return r.u32(CPM_INDEX, CP_MARKER_SET).u32(CPM_MARKER, 1);
	}
};

TEST_F(AggregatorTest, RequestsAreRefusedBeforeAnythingIsKept)
{
	// Operations go by number throughout: 1 adds, 2 changes, 3 deletes, 4 gets, 5 gets the next, 8
	// adds and answers with the object, 9 changes and answers likewise.
	int s = rsock();
	// Takes id 4 first, so that the row adding the same id again meets EEXIST.
	ASSERT_EQ(send(s, cfg(1, 4)), 0);
	// Nearly all rows start from a request that would pass and spoil one thing. A length that runs
	// past the message gives EMSGSIZE; a value that fits but is not allowed gives EINVAL; an
	// operation the type does not offer gives EOPNOTSUPP.
	const refusal rows[] = {
		{"an instance add naming an id", inst(1, 3), EINVAL},
		{"an instance without its filter name", inst(1, 0).u32(AIM_ST_FLTLEN, 0), EINVAL},
		{"an instance of 3 values", inst(1, 0, "inst", 3), EINVAL},
		{"an instance name past the message", inst(1, 0).u32(AIM_NAMELEN, 200), EMSGSIZE},
		{"an instance name without its NUL", inst(1, 0).fill(RTS_AGGR_INST_FIXLEN, 8, 'x'),
		    EINVAL},
		{"a filter-name longer than its field", [] {
		    const std::string l(70, 'f');
		    // Lays the three names again from the same offset, over those inst() put there. The
		    // length is then set to 71, 70 characters and the NUL, so the name is whole and inside
		    // the message and its size alone is refused.
		    request r = with_names(inst(1, 0), RTS_AGGR_INST_FIXLEN, {"inst", "fspec",
		        l.c_str()});
		    return r.u32(AIM_ST_FLTLEN, 71); }(), EINVAL},
		{"an older instance with only a header", [] {
		    request r(RTS_AGGR_INST_TYPE, 89, 1, 24, 24); return r; }(), EMSGSIZE},
		{"an instance's fixed part of 840", [] { request r = inst(1, 0);
		    // Bytes 20 and 21 hold the length of the fixed part, low byte first: 840 is written as
		    // 72 and 3.
		    r.b[20] = uint8_t(840 & 0xff); r.b[21] = uint8_t(840 >> 8); return r; }(), EINVAL},
		{"a change of no instance", inst(2, 5), EINVAL},
		{"a histogram of slot 2", hist(1, 2), EINVAL},
		{"a histogram without a name", [] { request r = hist(1, 0); r.b[AHM_NAMELEN] = 0;
		    return r; }(), EINVAL},
		{"a histogram name of 255 characters", [] {
		    // The length is one byte, so 255 is the most it can say. All 255 counted bytes are
		    // letters, which leaves no NUL among them, while the message is long enough not to be
		    // refused for its size.
		    request r(RTS_AGGR_HIST_TYPE, RTS_AGGR_VERSION, 1, 40 + 256, 40);
		    r.fill(40, 255, 'n'); r.b[AHM_NAMELEN] = 255; return r; }(), EINVAL},
		{"buckets past the message", [] { request r = hist(1, 0, "h", 16);
		    // The message holds 16 bucket bytes and now claims 24, so the buckets would end 8
		    // bytes past it.
		    r.b[AHM_BUCKET_BYTES] = 24; return r; }(), EMSGSIZE},
		{"a histogram add and get", hist(8, 0), EOPNOTSUPP},
		{"a change of an empty slot", hist(2, 1), EINVAL},
		{"a filter add naming an id", flt(1, 2), EINVAL},
		{"a filter without a name", flt(1, 0).u32(AFM_NAMELEN, 0), EINVAL},
		{"a filter's data past the message", flt(1, 0, "f", 8).u32(AFM_DATALEN, 12), EMSGSIZE},
		{"a fast-filter table of 33 entries", flft(1, 33), EINVAL},
		{"fast filters past the message", flft(1, 2).u32(AFFM_COUNT, 3), EMSGSIZE},
		{"a change of no fast-filter table", flft(2, 1), EINVAL},
		{"a get-next of the fast filters", flft(5, 0), EOPNOTSUPP},
		{"a configuration of a taken id", cfg(1, 4), EEXIST},
		{"a configuration without a name", cfg(1, 5).u32(ACM_NAMELEN, 0), EINVAL},
		{"a configuration add and get", cfg(8, 5), EOPNOTSUPP},
	};
	expect_refused(s, rows);
	EXPECT_EQ(query(inst(4, 0)), EINVAL) << "no instance was kept";
	EXPECT_EQ(query(flt(4, 0)), EINVAL) << "no filter was kept";
	EXPECT_EQ(query(flft(4, 0)), EINVAL) << "no fast filters were kept";
	int n = 0;
	// Unlike the other kinds, an empty histogram slot is not an error: it answers with the bare
	// 40-byte fixed part.
	ASSERT_EQ(query(hist(4, 0), &n), 0);
	EXPECT_EQ(n, 40) << "the slot stays empty";
	ASSERT_EQ(query(cfg(4, 4), &n), 0);
	EXPECT_STREQ(reinterpret_cast<char *>(&buf[RTS_AGGR_CFG_FIXLEN]), "pic");
	do_close(s);
}

TEST_F(AggregatorTest, IdsAreGivenLowestFirstAndObjectsReadBack)
{
	int s = rsock();
	int n = 0;
	ASSERT_EQ(send(s, inst(8, 0, "first"), &n), 0);
	// The three names take 8, 8 and 4 bytes: "first", "fspec" and "flt" with NUL and padding.
	ASSERT_EQ(n, int(RTS_AGGR_INST_FIXLEN + 8 + 8 + 4));
	EXPECT_EQ(buf[6], 8) << "the answer carries the request's operation";
	const uint32_t first = get<uint32_t>(buf.data(), AIM_ID);
	ASSERT_EQ(send(s, inst(8, 0, "second"), &n), 0);
	const uint32_t second = get<uint32_t>(buf.data(), AIM_ID);
	EXPECT_EQ(second, first + 1);
	EXPECT_EQ(get<uint32_t>(buf.data(), AIM_VALUE_COUNT), 2u);
	EXPECT_EQ(buf[AIM_VALUES + 1], 9);
	EXPECT_EQ(buf[AIM_ENTRIES + 767], 0x5e);
	EXPECT_STREQ(reinterpret_cast<char *>(&buf[RTS_AGGR_INST_FIXLEN]), "second");
	EXPECT_STREQ(reinterpret_cast<char *>(&buf[RTS_AGGR_INST_FIXLEN + 8]), "fspec");
	// Makes a hole below the second id. An allocator that just counted upwards would pass the
	// check above but give the third instance a new id here.
	ASSERT_EQ(send(s, inst(3, first)), 0);
	ASSERT_EQ(send(s, inst(8, 0, "third"), &n), 0);
	EXPECT_EQ(get<uint32_t>(buf.data(), AIM_ID), first) << "the freed id again";
	// Starts from the reused id, now held by the youngest instance, so an answer in order of
	// creation would differ from one in id order.
	ASSERT_EQ(query(inst(5, first), &n), 0);
	EXPECT_EQ(get<uint32_t>(buf.data(), AIM_ID), second) << "get-next in id order";
	ASSERT_EQ(send(s, inst(9, second, "renamed"), &n), 0);
	EXPECT_STREQ(reinterpret_cast<char *>(&buf[RTS_AGGR_INST_FIXLEN]), "renamed");

	// Histogram slots answer whether in use or not.
	ASSERT_EQ(query(hist(4, 1), &n), 0);
	EXPECT_EQ(n, 40);
	// An unused slot answers with id 0 and not with the slot number asked for, so the id does not
	// tell whether a slot is in use; the answer's length does.
	EXPECT_EQ(get<uint32_t>(buf.data(), AHM_ID), 0u) << "a slot never added";
	EXPECT_EQ(query(hist(5, 1)), EINVAL) << "no slot after 1";
	ASSERT_EQ(send(s, hist(1, 1, "buckets", 16)), 0);
	ASSERT_EQ(query(hist(5, 0), &n), 0);
	// The fixed part, "buckets" with its NUL in exactly 8 bytes, then the 16 bucket bytes.
	ASSERT_EQ(n, 40 + 8 + 16);
	EXPECT_EQ(buf[AHM_NAMELEN], 8);
	EXPECT_EQ(buf[AHM_BUCKET_BYTES], 16);
	EXPECT_EQ(buf[40 + 8 + 15], 16) << "the last bucket byte";

	// A filter keeps its name, not its data.
	ASSERT_EQ(send(s, flt(8, 0, "f", 8), &n), 0);
	// 40 bytes of fixed part and 4 for "f"; the 8 data bytes sent are not in the answer.
	ASSERT_EQ(n, 44);
	EXPECT_EQ(get<uint32_t>(buf.data(), AFM_DATALEN), 0u);

	// The fullest table that is accepted; one of 33 entries is refused. The request is kept to
	// compare the answer with.
	const request table = flft(1, AGGR_FLFT_MAX);
	ASSERT_EQ(send(s, table), 0);
	ASSERT_EQ(query(flft(4, 0), &n), 0);
	ASSERT_EQ(size_t(n), table.b.size());
	// Compares from byte 28, where the entries begin, because the header of an answer need not
	// match that of the request.
	EXPECT_TRUE(std::equal(table.b.begin() + 28, table.b.end(), buf.begin() + 28));
	do_close(s);
}

TEST_F(AggregatorTest, AnInstanceComesAfterWhatItUsesAndTheMarkerAfterTheInstances)
{
	int s = rsock();
	// Opened before the first add, so it hears the changes as they are made, while the second
	// reader below starts only once all of them are queued.
	int ear = listener(AGGR_CONFIG_BIT);

	// Queued in this order: the marker, two instances, then what the
	// instances use; a reader that comes later reads them all.
	ASSERT_EQ(send(s, params_marker(1)), 0);
	ASSERT_EQ(send(s, inst(1, 0, "a")), 0);
	ASSERT_EQ(send(s, inst(1, 0, "b")), 0);
	ASSERT_EQ(send(s, hist(1, 0, "h0")), 0);
	ASSERT_EQ(send(s, cfg(1, 3)), 0);
	ASSERT_EQ(send(s, hist(1, 1, "h1")), 0);
	ASSERT_EQ(send(s, flt(1, 0, "unused")), 0);

	int ifs = rsock();
	// Both bits are asked for on one socket, so that the marker and the aggregator's objects
	// arrive in a single stream and their places can be compared.
	uint64_t flags = (1ull << AGGR_CONFIG_BIT) | (1ull << CP_CONFIG_BIT);
	uint32_t mode = RTS_ASYNC_IFSTATE | RTS_ASYNC_NEED_RESYNC;
	ASSERT_EQ(setopt(ifs, SOL_ROUTE, ROUTE_FLAGS, &flags, sizeof flags), 0);
	ASSERT_EQ(setopt(ifs, SOL_ROUTE, ROUTE_ASYNC_MODE, &mode, sizeof mode), 0);

	std::vector<std::pair<uint8_t, std::string>> order;
	// The loop normally ends when a read that does not wait finds nothing; the count of 100 stops
	// the test from hanging if delivery went round in circles.
	for (int i = 0; i < 100; i++) {
		int n = recv_bytes(ifs, buf.data(), buf.size(), MSG_DONTWAIT);
		if (n <= 0)
			break;
		// Just instances and histograms are told apart by name, as there are two of each. The
		// other types keep an empty string and are looked up with one.
		std::string what;
		if (buf[5] == RTS_AGGR_INST_TYPE)
			what = reinterpret_cast<char *>(&buf[RTS_AGGR_INST_FIXLEN]);
		else if (buf[5] == RTS_AGGR_HIST_TYPE)
			what = reinterpret_cast<char *>(&buf[RTS_AGGR_HIST_FIXLEN]);
		order.emplace_back(buf[5], what);
	}
	auto pos = [&](uint8_t type, const std::string &what) {
		for (size_t i = 0; i < order.size(); i++)
			if (order[i].first == type && order[i].second == what)
				return int(i);
		// -1 would pass as earlier than everything, which is why positions are checked to be at
		// least 0 before they are compared.
		return -1;
	};
	// One marker, two instances, two histograms, one configuration and one filter: each object is
	// delivered once.
	ASSERT_EQ(order.size(), 7u);
	const int a = pos(RTS_AGGR_INST_TYPE, "a"), b = pos(RTS_AGGR_INST_TYPE, "b");
	const int marker = pos(RTS_CP_PARAMS_TYPE, "");
	ASSERT_GE(a, 0);
	ASSERT_GE(b, 0);
	ASSERT_GE(marker, 0);
	for (int used : {pos(RTS_AGGR_HIST_TYPE, "h0"), pos(RTS_AGGR_HIST_TYPE, "h1"),
	    pos(RTS_AGGR_CFG_TYPE, "")}) {
		ASSERT_GE(used, 0);
		EXPECT_LT(used, a) << "an instance waits for what it uses";
		EXPECT_LT(used, b);
	}
	// The filter the instances name (id 0) was added last: it too goes
	// first.
	EXPECT_LT(pos(RTS_AGGR_FLT_TYPE, ""), a);
	EXPECT_GT(marker, a) << "the marker waits for the instances";
	EXPECT_GT(marker, b);

	// The deletes, from the snapshots.
	const rts_ifstate_methods *methods = rts_ifstate_type_methods(IFS_TYPE_AGGR_CONFIG);
	ASSERT_NE(methods, nullptr);
	ASSERT_EQ(send(s, hist(3, 0)), 0);
	ASSERT_EQ(send(s, flt(3, 0)), 0);
	// The record is looked up before the reader takes the deletes, while it is still queued. The
	// walk goes by record type and then by kind, since the aggregator's objects share one type.
	rts_ifstate *filter_rec = nullptr;
	for (rts_ifstate *r = rts_ifstate_head; r != nullptr; r = r->next)
		if (r->ifs_ident.type == IFS_TYPE_AGGR_CONFIG &&
		    flow_record_of(r)->cfg_kind == AGGR_KIND_FLT)
			filter_rec = r;
	ASSERT_NE(filter_rec, nullptr) << "the deleted filter's record waits for the reader";
	// 7 is "unused" with its NUL, not padded.
	EXPECT_EQ(methods->ifstate_info(filter_rec, nullptr, nullptr), 16 + 7);
	char line[200];
	methods->log(filter_rec, "t", line, sizeof line, 0);
	EXPECT_STREQ(line, "t AG_CFG(Filter): iftype (aggr filter) filter_id (0) filter_name "
	    "(unused)\n");
	std::vector<std::vector<uint8_t>> dels;
	for (int i = 0; i < 10; i++) {
		int n = recv_bytes(ifs, buf.data(), buf.size(), MSG_DONTWAIT);
		if (n <= 0)
			break;
		dels.emplace_back(buf.begin(), buf.begin() + n);
	}
	ASSERT_EQ(dels.size(), 2u);
	EXPECT_EQ(dels[0][5], RTS_AGGR_HIST_TYPE);
	EXPECT_EQ(dels[0][6], 3);
	// 40 bytes and "h0" with its NUL. A delete carries its name without padding, where the answer
	// to a get would round it up to 44.
	EXPECT_EQ(dels[0].size(), 43u) << "a 2-character name";
	EXPECT_EQ(dels[0][AHM_NAMELEN], 3);
	EXPECT_STREQ(reinterpret_cast<const char *>(&dels[0][40]), "h0");
	EXPECT_EQ(dels[1][5], RTS_AGGR_FLT_TYPE);
	EXPECT_EQ(dels[1].size(), 40u + 7);
	EXPECT_EQ(get<uint32_t>(dels[1].data(), AFM_NAMELEN), 7u);
	EXPECT_STREQ(reinterpret_cast<const char *>(&dels[1][40]), "unused");
	ASSERT_EQ(send(s, flft(1, 2)), 0);
	// Takes the add off the queue first, so that the next drain counts the delete alone.
	ASSERT_EQ(drain(ifs, RTS_AGGR_FLFT_TYPE).size(), 1u);
	ASSERT_EQ(send(s, flft(3, 0)), 0);
	dels = drain(ifs, RTS_AGGR_FLFT_TYPE);
	ASSERT_EQ(dels.size(), 1u);
	// With entries starting at byte 28, 32 bytes leave no room for even one of 16 bytes; the add
	// of two entries was 60 bytes long.
	EXPECT_EQ(dels[0].size(), 32u);

	// The listener heard every change of the aggregator's objects.
	auto heard = drain(ear, RTS_AGGR_INST_TYPE);
	// The two adds; the test neither changes nor deletes an instance.
	EXPECT_EQ(heard.size(), 2u);
	do_close(ifs);
	do_close(ear);
	do_close(s);
}

// An instance-statistics request: flags, id, and the two names (null:
// none) each with its NUL and padded.
request
inst_stats(uint8_t op, uint32_t flags, uint32_t id, const char *inst_name,
    const char *pic = nullptr)
{
	request r(RTS_AGGR_STATS_TYPE, RTS_FLOW_STATS_VERSION, op, RTS_AGGR_STATS_FIXLEN,
	    RTS_AGGR_STATS_FIXLEN);
	r.u32(ASM_FLAGS, flags).u32(ASM_INST_ID, id);
	uint32_t at = RTS_AGGR_STATS_FIXLEN;
	// Pairs each name with the field that holds its length. The order of the list is the order in
	// the message, and a name left out takes no room, so a PIC name given alone would start right
	// at the end of the fixed part.
	for (auto [field, name] : {std::pair{ASM_INST_NAMELEN, inst_name}, std::pair{ASM_IF_NAMELEN,
	    pic}}) {
		if (name == nullptr)
			continue;
		const uint32_t room = aggr_name_room(uint32_t(strlen(name)));
		r.total(at + room).str(at, name).u32(field, uint32_t(strlen(name) + 1));
		at += room;
	}
	return r;
}

struct stats_question {
	std::string device;	// "" for none
	bool wait;
	struct socket *so;
	std::vector<uint8_t> request;
};
std::vector<stats_question> stats_questions;
const pfe_flow_stats_ops fake_aggr_pics = {
	nullptr,
	[](ifd *d, struct socket *so, const uint8_t *req, uint32_t len, bool wait) {
		// A null device is recorded as an empty string, which is how the rows tell "asked without
		// a device" from "not asked".
		stats_questions.push_back({d != nullptr ? d->ifd_name : "", wait, so,
		    {req, req + len}});
		return 0;
	},
};

TEST_F(AggregatorTest, InstanceStatisticsAskThePicsOfAnInstanceThatExists)
{
	test_device pic("sp-1/0/0", 1, 0);
	// The driver's table is a global, so the former one is put back at the end for later tests.
	const pfe_flow_stats_ops *saved = pfe_flow_stats;
	pfe_flow_stats = &fake_aggr_pics;
	rts_flow_stats_install(nullptr);
	stats_questions.clear();
	int s = rsock();
	ASSERT_EQ(send(s, inst(1, 0, "alpha")), 0);
	ASSERT_EQ(send(s, inst(1, 0, "beta")), 0);
	// "alpha" takes 8 bytes with its padding. A length of 9 therefore runs past the message and
	// gives EMSGSIZE, while a length of 4 stays inside it but ends at "alph" without a NUL and
	// gives EINVAL. A PIC name that matches no device is not refused: the question goes out
	// without a device.
	struct row {
		const char *what;
		request r;
		int error;
		const char *asked;	// the device asked, "" none, null: nothing asked
	} rows[] = {
		{"flags 0 ask nothing", inst_stats(4, 0, 0, "alpha"), 0, nullptr},
		{"an add", inst_stats(1, 1, 0, "alpha"), EOPNOTSUPP, nullptr},
		{"no instance of the id", inst_stats(4, 1, 77, nullptr), EINVAL, nullptr},
		{"no instance of the name", inst_stats(4, 1, 0, "gamma"), EINVAL, nullptr},
		{"a name past the message", inst_stats(4, 1, 0, "alpha").u32(ASM_INST_NAMELEN, 9),
		    EMSGSIZE, nullptr},
		{"a name without its NUL", inst_stats(4, 1, 0, "alpha").u32(ASM_INST_NAMELEN, 4),
		    EINVAL, nullptr},
		{"by name whatever the id", inst_stats(4, 1, 77, "beta"), 0, ""},
		{"get-next after an id", inst_stats(5, 1, 0, nullptr), 0, ""},
		{"the PIC of the device named", inst_stats(4, 1, 0, "alpha", "sp-1/0/0"), 0,
		    "sp-1/0/0"},
		{"a PIC name no device has", inst_stats(4, 1, 0, "alpha", "sp-9/0/0"), 0, ""},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		stats_questions.clear();
		EXPECT_EQ(send(s, c.r), c.error);
		if (c.asked == nullptr) {
			EXPECT_TRUE(stats_questions.empty());
			continue;
		}
		ASSERT_EQ(stats_questions.size(), 1u);
		EXPECT_EQ(stats_questions[0].device, c.asked);
		EXPECT_TRUE(stats_questions[0].wait);
		// The driver sees the request byte for byte as it was sent, names included.
		EXPECT_EQ(stats_questions[0].request, c.r.b);
	}

	// The answer: the block's two names, padded, then the block; 844 +
	// 8 + 12 bytes for names of 5 and 8 characters.
	uint8_t block[AGGR_INST_STATS_LEN] = {};
	// Numbered bytes before the names make a block copied from the wrong offset fail the
	// comparison below.
	for (uint32_t i = 0; i < AGGR_STATS_INST_NAME; i++)
		block[i] = uint8_t(i + 1);
	strcpy(reinterpret_cast<char *>(block + AGGR_STATS_INST_NAME), "alpha");
	strcpy(reinterpret_cast<char *>(block + AGGR_STATS_IF_NAME), "sp-1/0/0");
	// This is the question of the last row, which named "sp-9/0/0" and had flags 1. The answer
	// shows "sp-1/0/0" and flags 0, so its names come from the block and its flags are not carried
	// over; the operation, 4, is.
	const stats_question &q = stats_questions.at(0);
	rts_flow_stats->inst_stats_reply(q.so, q.request.data(), uint32_t(q.request.size()), block);
	std::vector<std::vector<uint8_t>> got = drain(s, RTS_AGGR_STATS_TYPE);
	ASSERT_EQ(got.size(), 1u);
	const std::vector<uint8_t> &m = got[0];
	ASSERT_EQ(m.size(), 864u);
	EXPECT_EQ(m[6], 4);
	EXPECT_EQ(get<uint16_t>(m.data(), 20), RTS_AGGR_STATS_FIXLEN);
	EXPECT_EQ(get<uint32_t>(m.data(), ASM_INST_NAMELEN), 6u);
	EXPECT_EQ(get<uint32_t>(m.data(), ASM_IF_NAMELEN), 9u);
	EXPECT_EQ(get<uint32_t>(m.data(), ASM_BLOCK_LEN), AGGR_INST_STATS_LEN);
	EXPECT_EQ(get<uint32_t>(m.data(), ASM_FLAGS), 0u);
	EXPECT_STREQ(reinterpret_cast<const char *>(m.data() + 44), "alpha");
	EXPECT_STREQ(reinterpret_cast<const char *>(m.data() + 52), "sp-1/0/0");
	// The block follows both names: 44 and 8 is 52, and 12 more is 64. The remaining 800 bytes are
	// the block.
	EXPECT_EQ(memcmp(m.data() + 64, block, sizeof block), 0);
	do_close(s);
	pfe_flow_stats = saved;
}

// The kept objects are bounded: a table holds AGGR_TABLE_SLOTS of them.
// Ids the kernel gives run out with ENOMEM and come back with a delete; a
// configuration's own id must lie below the bound. A refused add keeps
// nothing.
TEST_F(AggregatorTest, TablesHoldABoundedNumberOfObjects)
{
	int s = rsock();
	struct row {
		const char *name;
		request (*make)(uint8_t op, uint32_t id);
		// Where the id stands in the answer, which lets one loop serve both kinds.
		uint32_t id_at;
	} given[] = {
		{"instances", +[](uint8_t op, uint32_t id) { return inst(op, id); }, AIM_ID},
		{"filters", +[](uint8_t op, uint32_t id) { return flt(op, id); }, AFM_ID},
	};
	for (const row &w : given) {
		SCOPED_TRACE(w.name);
		std::vector<uint32_t> ids;
		for (uint32_t i = 0; i < AGGR_TABLE_SLOTS; i++) {
			int n = 0;
			ASSERT_EQ(send(s, w.make(8, 0), &n), 0) << i;
			ASSERT_GT(n, 0);
			ids.push_back(get<uint32_t>(buf.data(), w.id_at));
			ASSERT_LT(ids.back(), AGGR_TABLE_SLOTS);
		}
		EXPECT_EQ(send(s, w.make(8, 0)), ENOMEM) << "the table is full";
		// Ids are given lowest first, so the last one is the highest. Anything the refused add had
		// left behind it would turn up as its successor.
		EXPECT_EQ(query(w.make(5, ids.back())), EINVAL) << "the refused add kept nothing";
		// An id from the middle is then the sole hole in a full table, so the next add has to get
		// exactly this one.
		const uint32_t freed = ids[AGGR_TABLE_SLOTS / 2];
		ASSERT_EQ(send(s, w.make(3, freed)), 0);
		int n = 0;
		ASSERT_EQ(send(s, w.make(8, 0), &n), 0);
		EXPECT_EQ(get<uint32_t>(buf.data(), w.id_at), freed) << "a delete makes room";
		// The freed id is in the list and in use again, so one pass over the list empties the
		// table. This is needed here because TearDown stops at id 15.
		for (uint32_t id : ids)
			EXPECT_EQ(send(s, w.make(3, id)), 0);
		EXPECT_EQ(query(w.make(4, freed)), EINVAL) << "all gone";
	}

	struct cfg_row {
		const char *name;
		uint32_t pic_id;
		int error;
	} asked[] = {
		{"the last id below the bound", AGGR_TABLE_SLOTS - 1, 0},
		{"the bound", AGGR_TABLE_SLOTS, EINVAL},
		{"far beyond", 0xfffffff0u, EINVAL},
	};
	for (const cfg_row &w : asked) {
		SCOPED_TRACE(w.name);
		EXPECT_EQ(send(s, cfg(1, w.pic_id)), w.error);
		// A refused id cannot be read back either, so the get must fail just where the add did.
		EXPECT_EQ(query(cfg(4, w.pic_id)), w.error == 0 ? 0 : EINVAL);
		if (w.error == 0)
			EXPECT_EQ(send(s, cfg(3, w.pic_id)), 0);
	}
	do_close(s);
}

// The table stores on their own: the record holds the image with the id
// its table gave (instances, filters) or the one it names
// (configurations); a refused set keeps nothing; change replaces the
// image only; clear frees the id.
TEST_F(AggregatorTest, TableStoresKeepRecordsAtTheirIds)
{
	ASSERT_EQ(query(cfg(4, 0)), EINVAL) << "a first request makes the tables";
	uint8_t img[AGGR_INST_LEN] = {};
	memcpy(img + AGI_NAME, "direct", 7);
	aggr_inst *a = nullptr, *b = nullptr;
	ASSERT_EQ(rts_set_inst_def(img, &a), 0);
	// The same image is stored twice. Each object holds its own copy with its own id, which is why
	// the two ids read below differ.
	ASSERT_EQ(rts_set_inst_def(img, &b), 0);
	const uint32_t ida = get<uint32_t>(a->img, AGI_ID), idb = get<uint32_t>(b->img, AGI_ID);
	EXPECT_EQ(idb, ida + 1);
	EXPECT_EQ(itable32_lookup(aggr_inst_table, idb), b);
	EXPECT_STREQ(aggr_str(b->img, AGI_NAME), "direct");
	EXPECT_EQ(b->ifs, nullptr) << "no record before it is published";
	memcpy(img + AGI_NAME, "other", 6);
	// A change replaces the stored image, so the new one has to name the id under which the table
	// holds b.
	flow_put_u32(img, AGI_ID, idb);
	rts_change_inst_def(b, img);
	EXPECT_STREQ(aggr_str(b->img, AGI_NAME), "other");
	rts_clear_inst_def(a);
	EXPECT_EQ(itable32_lookup(aggr_inst_table, ida), nullptr);
	// The image still names b's id here, yet the new object gets the freed one: for instances the
	// table chooses the id and ignores what the image says.
	ASSERT_EQ(rts_set_inst_def(img, &a), 0);
	EXPECT_EQ(get<uint32_t>(a->img, AGI_ID), ida) << "the freed id again";
	rts_clear_inst_def(a);
	rts_clear_inst_def(b);

	uint8_t fimg[AGGR_FLT_LEN] = {};
	aggr_flt *f = nullptr;
	ASSERT_EQ(rts_set_flt_def(fimg, &f), 0);
	EXPECT_EQ(itable32_lookup(aggr_flt_table, get<uint32_t>(f->img, AGF_ID)), f);
	rts_clear_flt_def(f);

	uint8_t cimg[AGGR_CFG_LEN] = {};
	aggr_cfg *c = nullptr;
	flow_put_u32(cimg, AGC_ID, 9);
	ASSERT_EQ(rts_set_cfg_def(cimg, &c), 0);
	EXPECT_EQ(itable32_lookup(aggr_cfg_table, 9), c);
	// Starts as null so that the checks can tell that a refused set hands out no object.
	aggr_cfg *twice = nullptr;
	EXPECT_EQ(rts_set_cfg_def(cimg, &twice), EEXIST) << "the id is taken";
	EXPECT_EQ(twice, nullptr);
	EXPECT_EQ(itable32_lookup(aggr_cfg_table, 9), c);
	flow_put_u32(cimg, AGC_ID, AGGR_TABLE_SLOTS);
	EXPECT_EQ(rts_set_cfg_def(cimg, &twice), EINVAL) << "beyond the bound";
	EXPECT_EQ(twice, nullptr);
	// The caller's image names another id by now, yet id 9 is the one freed: the clear works from
	// the stored record.
	rts_clear_cfg_def(c);
	EXPECT_EQ(itable32_lookup(aggr_cfg_table, 9), nullptr);
}

} // namespace

} // namespace kernel
