// The flow collector's configuration through the routing socket: the
// refusals before anything is kept, the store read back, maps keyed and
// walked, long requests in several buffers, reports to listeners, and the
// type-33 records: the messages ifstate-mode sockets read, deletes from
// their snapshots, the info and the trace line.

#include <optional>
#include <string>

#include "ifjournal/rtsock_ifstate.h"
#include "netflow/rtsock_cp.h"

#include "flow_boot.h"
#include "plain_family_fixture.h"

namespace kernel {

namespace {

using namespace plaintest;

request
params(uint8_t op, uint32_t set, uint32_t marker = 0)
{
	request r(RTS_CP_PARAMS_TYPE, RTS_CP_PARAMS_VERSION, op, RTS_CP_PARAMS_LEN,
	    RTS_CP_PARAMS_LEN);
	return r.u32(CPM_INDEX, set).u32(CPM_MARKER, marker);
}

// A map of mo_name to collector cp_name with count entries of 128 bytes,
// entry i filled with i + 1.
request
icpmap(uint8_t op, const char *mo_name, const char *cp_name = "cp-1/2/0", uint32_t count = 0)
{
	request r(RTS_IIF_CP_MAP_TYPE, RTS_CP_MAP_VERSION, op, rts_iif_cp_mapmlen(count),
	    RTS_IIF_CP_MAP_FIXLEN);
	r.u32(ICM_COUNT, count).u32(ICM_DATALEN, count * CP_MAP_ENTRY_LEN).str(ICM_MO_NAME, mo_name)
	    .str(ICM_CP_NAME, cp_name).u32(ICM_WORD, 0x5a);
	for (uint32_t i = 0; i < count; i++)
		r.fill(RTS_IIF_CP_MAP_FIXLEN + CP_MAP_ENTRY_LEN * i, CP_MAP_ENTRY_LEN, uint8_t(i + 1));
	return r;
}

request
fspec(uint8_t op, uint32_t set, uint32_t count = 0)
{
	request r(RTS_CP_FSPEC_TYPE, RTS_CP_MAP_VERSION, op,
	    RTS_CP_FSPEC_FIXLEN + CP_FSPEC_ENTRY_LEN * count, RTS_CP_FSPEC_FIXLEN);
	r.u32(FSM_INDEX, set).u32(FSM_DATALEN, CP_FSPEC_ENTRY_LEN * count);
	for (uint32_t i = 0; i < count * CP_FSPEC_ENTRY_LEN; i++)
		r.b[RTS_CP_FSPEC_FIXLEN + i] = uint8_t(i * 13 + 1);
	return r;
}

request
ifsmap(uint8_t op, const char *cp_name, const char *iif_name, const char *fspec_name = "files")
{
	request r(RTS_IIF_FSPEC_MAP_TYPE, RTS_CP_MAP_VERSION, op, RTS_IIF_FSPEC_MAP_LEN,
	    RTS_IIF_FSPEC_MAP_LEN);
	return r.u32(IFM_WORD, 7).str(IFM_CP_NAME, cp_name).str(IFM_IIF_NAME, iif_name)
	    .str(IFM_FSPEC_NAME, fspec_name);
}

struct CollectorTest : PlainFamilyTest {
	std::optional<test_device> ge, cp;

	void SetUp() override
	{
		PlainFamilyTest::SetUp();
		flow_test_boot();
		ge.emplace("ge-0/0/0", 1, 3);
		cp.emplace("cp-1/2/0", 1, 2);
	}

	void TearDown() override
	{
		// Everything goes through a delete, as a daemon's would.
		int s = rsock();
		for (uint32_t i = 0; i < CP_SETS; i++) {
			(void)send(s, params(3, i));
			(void)send(s, fspec(3, i));
		}
		(void)send(s, params(3, CP_MARKER_SET, 1));
		for (int n = 0; send(s, icpmap(5, ""), &n) == 0 && n > 0;)
			if (send(s, icpmap(3, reinterpret_cast<const char *>(&buf[ICM_MO_NAME]))) != 0)
				break;
		for (int n = 0; send(s, ifsmap(4, "cp-1/2/0", ""), &n) == 0 && n > 0;) {
			std::string iif(reinterpret_cast<const char *>(&buf[IFM_IIF_NAME]));
			if (send(s, ifsmap(3, "cp-1/2/0", iif.c_str())) != 0)
				break;
		}
		do_close(s);
		cp.reset();
		ge.reset();
		SocketTest::TearDown();
	}
};

TEST_F(CollectorTest, RequestsAreRefusedBeforeAnythingIsKept)
{
	int s = rsock();
	ASSERT_EQ(send(s, params(1, 0)), 0);
	ASSERT_EQ(send(s, icpmap(1, "ge-0/0/0.1")), 0);
	const refusal rows[] = {
		{"a parameter set of index 3", params(1, 3), EINVAL},
		{"a second add of a set", params(1, 0), EEXIST},
		{"a change of a set never added", params(2, 1), EINVAL},
		{"a delete of a set never added", params(3, 1), EINVAL},
		{"a get of a set never added", params(4, 1), EINVAL},
		{"a get-next of a set", params(5, 0), EOPNOTSUPP},
		{"a set's text without its NUL", params(1, 1).fill(CPM_TEXT_D, CP_TEXT_LEN, 'x'),
		    EINVAL},
		{"the marker of set 1", params(1, 1, 1), EOPNOTSUPP},
		{"a change of the marker", params(2, CP_MARKER_SET, 1), EOPNOTSUPP},
		{"a delete of no marker", params(3, CP_MARKER_SET, 1), EINVAL},
		{"a version-90 set of 1976 bytes", params(1, 1).total(1976), EMSGSIZE},
		{"an older set with only a header", [] { request r(RTS_CP_PARAMS_TYPE, 89, 1, 24, 24);
		    return r; }(), EMSGSIZE},
		{"a version-90 fixed part of 1976", [] { request r = params(1, 1);
		    r.b[20] = uint8_t(1976 & 0xff); r.b[21] = uint8_t(1976 >> 8); return r; }(),
		    EINVAL},
		{"a map on no device", icpmap(1, "so-9/9/9.0"), ENOENT},
		{"a map of an empty name", icpmap(1, ""), ENOENT},
		{"a map whose count passes its data",
		    icpmap(1, "ge-0/0/0.2", "cp-1/2/0", 1).u32(ICM_COUNT, 2), EINVAL},
		{"a map whose data passes the message",
		    icpmap(1, "ge-0/0/0.2", "cp-1/2/0", 1).u32(ICM_DATALEN, 256), EMSGSIZE},
		{"a map's name without its NUL", icpmap(1, "ge-0/0/0.2").fill(ICM_CP_NAME, 60, 'c'),
		    EINVAL},
		{"a change of a map", icpmap(2, "ge-0/0/0.1"), EOPNOTSUPP},
		{"a delete of no map", icpmap(3, "ge-0/0/0.9"), ENOENT},
		{"a delete of an empty name", icpmap(3, ""), EINVAL},
		{"a get-next after no map", icpmap(5, "ge-0/0/0.9"), ENOENT},
		{"an older map with only a header", [] { request r(RTS_IIF_CP_MAP_TYPE, 88, 1, 24, 24);
		    return r; }(), EMSGSIZE},
		{"a table of index 3", fspec(1, 3), EINVAL},
		{"a table whose data passes the message", fspec(1, 0, 1).u32(FSM_DATALEN, 1048),
		    EMSGSIZE},
		{"a get-next of a table", fspec(5, 0), EOPNOTSUPP},
		{"a change of a table never added", fspec(2, 0), EINVAL},
		{"a file map on no device", ifsmap(1, "cp-7/7/7", "ge-0/0/0.1"), ENOENT},
		{"a file map without its file format", ifsmap(1, "cp-1/2/0", "ge-0/0/0.1", ""),
		    EINVAL},
		{"a file map without its input interface", ifsmap(1, "cp-1/2/0", ""), EINVAL},
		{"a change of a file map", ifsmap(2, "cp-1/2/0", "ge-0/0/0.1"), EOPNOTSUPP},
		{"a get-next of a collector's first file map", ifsmap(5, "cp-1/2/0", ""), EINVAL},
		{"a file map's name without its NUL",
		    ifsmap(1, "cp-1/2/0", "ge-0/0/0.1").fill(IFM_FSPEC_NAME, CP_TEXT_LEN, 'f'), EINVAL},
	};
	expect_refused(s, rows);
	int n = 0;
	EXPECT_EQ(query(params(4, 1)), EINVAL) << "no refused set was kept";
	EXPECT_EQ(query(fspec(4, 0)), EINVAL) << "no refused table was kept";
	EXPECT_EQ(query(icpmap(4, "ge-0/0/0.2")), ENOENT) << "no refused map was kept";
	ASSERT_EQ(query(icpmap(4, "ge-0/0/0.1"), &n), 0);
	EXPECT_EQ(n, int(RTS_IIF_CP_MAP_FIXLEN)) << "the refused change left the map";
	EXPECT_EQ(query(ifsmap(4, "cp-1/2/0", ""), &n), ENOENT);
	do_close(s);
}

TEST_F(CollectorTest, SetsTablesAndMarkersAreStoredAndReadBack)
{
	int s = rsock();
	request set = params(1, 1);
	set.u32(CPM_WORD_A, 11).u32(CPM_WORD_A + 4, 12).str(CPM_TEXT_B + CP_TEXT_LEN, "second b")
	    .u32(CPM_WORD_F, 0xabcdef).str(CPM_TEXT_E, "text e").fill(CPM_TEXT_D, 255, 'd');
	ASSERT_EQ(send(s, set), 0);
	int n = 0;
	ASSERT_EQ(query(params(4, 1).seq(4242), &n), 0);
	ASSERT_EQ(n, int(RTS_CP_PARAMS_LEN));
	EXPECT_EQ(buf[4], RTS_CP_PARAMS_VERSION);
	EXPECT_EQ(buf[6], 4);
	EXPECT_EQ(get<uint32_t>(buf.data(), 12), 4242u) << "the request's sequence";
	EXPECT_EQ(get<uint16_t>(buf.data(), 20), RTS_CP_PARAMS_LEN);
	EXPECT_EQ(get<uint32_t>(buf.data(), CPM_INDEX), 1u);
	EXPECT_EQ(get<uint32_t>(buf.data(), CPM_WORD_A + 4), 12u);
	EXPECT_EQ(get<uint32_t>(buf.data(), CPM_WORD_F), 0xabcdefu);
	EXPECT_STREQ(reinterpret_cast<char *>(&buf[CPM_TEXT_B + CP_TEXT_LEN]), "second b");
	EXPECT_STREQ(reinterpret_cast<char *>(&buf[CPM_TEXT_E]), "text e");
	EXPECT_EQ(std::string(reinterpret_cast<char *>(&buf[CPM_TEXT_D])), std::string(255, 'd'))
	    << "a 255-character text is kept whole";
	EXPECT_EQ(get<uint32_t>(buf.data(), CPM_MARKER), 0u);

	// The marker of set 2: add, delete, add; a second add is refused.
	EXPECT_EQ(send(s, params(1, CP_MARKER_SET, 1)), 0);
	EXPECT_EQ(send(s, params(3, CP_MARKER_SET, 1)), 0);
	EXPECT_EQ(send(s, params(1, CP_MARKER_SET, 1)), 0);
	EXPECT_EQ(send(s, params(1, CP_MARKER_SET, 1)), EEXIST);
	EXPECT_EQ(query(params(4, CP_MARKER_SET)), EINVAL) << "the marker is not the set";

	// Four file formats in one 2132-byte write, which the socket
	// hands over in more than one buffer; its report and record are as
	// long.
	int ear = listener(CP_CONFIG_BIT);
	int ifs = ifstate_reader(CP_CONFIG_BIT, RTS_CP_FSPEC_TYPE);
	const request table = fspec(1, 2, 4);
	ASSERT_EQ(table.b.size(), 2132u);
	ASSERT_EQ(send(s, table), 0);
	for (int reader : {ear, ifs}) {
		auto heard = drain(reader, RTS_CP_FSPEC_TYPE);
		ASSERT_EQ(heard.size(), 1u);
		EXPECT_EQ(heard[0].size(), 2132u);
		EXPECT_EQ(heard[0].back(), table.b.back());
	}
	do_close(ifs);
	do_close(ear);
	ASSERT_EQ(query(fspec(4, 2), &n), 0);
	ASSERT_EQ(n, 2132);
	EXPECT_EQ(get<uint32_t>(buf.data(), FSM_DATALEN), 2096u);
	EXPECT_TRUE(std::equal(table.b.begin() + RTS_CP_FSPEC_FIXLEN, table.b.end(),
	    buf.begin() + RTS_CP_FSPEC_FIXLEN)) << "the entries come back unchanged";
	ASSERT_EQ(send(s, fspec(2, 2, 1)), 0);
	ASSERT_EQ(query(fspec(4, 2), &n), 0);
	EXPECT_EQ(n, int(RTS_CP_FSPEC_FIXLEN + CP_FSPEC_ENTRY_LEN)) << "a change replaces them";
	do_close(s);
}

TEST_F(CollectorTest, MapsAreKeyedByTheirWholeNamesAndWalkedInOrder)
{
	int s = rsock();
	ASSERT_EQ(send(s, icpmap(1, "ge-0/0/0.5", "cp-1/2/0", 2)), 0) << "the device is ge-0/0/0";
	ASSERT_EQ(send(s, icpmap(1, "ge-0/0/0.3")), 0);
	int n = 0;
	ASSERT_EQ(query(icpmap(4, "ge-0/0/0.5"), &n), 0);
	ASSERT_EQ(n, int(rts_iif_cp_mapmlen(2)));
	EXPECT_EQ(get<uint32_t>(buf.data(), ICM_COUNT), 2u);
	EXPECT_EQ(get<uint32_t>(buf.data(), ICM_WORD), 0x5au);
	EXPECT_EQ(buf[RTS_IIF_CP_MAP_FIXLEN + CP_MAP_ENTRY_LEN], 2) << "the second entry";
	EXPECT_EQ(query(icpmap(4, "ge-0/0/0")), ENOENT) << "the device's name is not the key";

	// An add of the same name changes the map.
	int ear = listener(CP_CONFIG_BIT);
	ASSERT_EQ(send(s, icpmap(1, "ge-0/0/0.5", "cp-1/2/1")), 0);
	auto heard = drain(ear, RTS_IIF_CP_MAP_TYPE);
	ASSERT_EQ(heard.size(), 1u);
	EXPECT_EQ(heard[0][6], 2) << "reported as a change";
	EXPECT_STREQ(reinterpret_cast<const char *>(&heard[0][ICM_CP_NAME]), "cp-1/2/1");
	EXPECT_EQ(heard[0].size(), RTS_IIF_CP_MAP_FIXLEN) << "its entries were replaced";

	std::vector<std::string> walked;
	for (std::string at; query(icpmap(5, at.c_str()), &n) == 0 && walked.size() < 5;) {
		at = reinterpret_cast<const char *>(&buf[ICM_MO_NAME]);
		walked.push_back(at);
	}
	EXPECT_EQ(walked, (std::vector<std::string>{"ge-0/0/0.3", "ge-0/0/0.5"}));

	// File maps: keyed by collector and input interface.
	ASSERT_EQ(send(s, ifsmap(1, "cp-1/2/0", "ge-0/0/0.2", "two")), 0);
	const std::string long_name(255, 'n');
	ASSERT_EQ(send(s, ifsmap(1, "cp-1/2/0", "ge-0/0/0.1", long_name.c_str())), 0);
	ASSERT_EQ(query(ifsmap(4, "cp-1/2/0", ""), &n), 0);
	EXPECT_EQ(n, int(RTS_IIF_FSPEC_MAP_LEN));
	EXPECT_STREQ(reinterpret_cast<char *>(&buf[IFM_IIF_NAME]), "ge-0/0/0.1")
	    << "the collector's first map";
	EXPECT_EQ(std::string(reinterpret_cast<char *>(&buf[IFM_FSPEC_NAME])), long_name);
	ASSERT_EQ(query(ifsmap(5, "cp-1/2/0", "ge-0/0/0.1"), &n), 0);
	EXPECT_STREQ(reinterpret_cast<char *>(&buf[IFM_IIF_NAME]), "ge-0/0/0.2");
	EXPECT_STREQ(reinterpret_cast<char *>(&buf[IFM_FSPEC_NAME]), "two");
	EXPECT_EQ(query(ifsmap(5, "cp-1/2/0", "ge-0/0/0.2")), ENOENT) << "the last one";
	do_close(ear);
	do_close(s);
}

// The first record of type 33 still queued whose kind is kind, or null.
rts_ifstate *
cp_record(uint32_t kind)
{
	for (rts_ifstate *r = rts_ifstate_head; r != nullptr; r = r->next)
		if (r->ifs_ident.type == IFS_TYPE_CP_CONFIG && flow_record_of(r)->cfg_kind == kind)
			return r;
	return nullptr;
}

TEST_F(CollectorTest, ListenersAndIfstateSocketsHearEveryChangeAndDeletesCarryTheirKeys)
{
	int s = rsock();
	int ear = listener(CP_CONFIG_BIT);
	int ifs = ifstate_reader(CP_CONFIG_BIT, RTS_CP_PARAMS_TYPE);

	ASSERT_EQ(send(s, fspec(1, 1, 2)), 0);
	ASSERT_EQ(send(s, fspec(2, 1, 1)), 0);
	ASSERT_EQ(send(s, icpmap(1, "ge-0/0/0.7", "cp-1/2/0", 3)), 0);
	ASSERT_EQ(send(s, params(1, CP_MARKER_SET, 1)), 0);
	ASSERT_EQ(send(s, ifsmap(1, "cp-1/2/0", "ge-0/0/0.7", "daily")), 0);

	// What the ifstate socket reads of the records, the change of the
	// table folded into its add.
	auto records = [&] {
		std::vector<std::vector<uint8_t>> out;
		for (int i = 0; i < 100; i++) {
			int n = recv_bytes(ifs, buf.data(), buf.size(), MSG_DONTWAIT);
			if (n <= 0)
				break;
			if (buf[5] >= RTS_CP_PARAMS_TYPE && buf[5] <= RTS_IIF_FSPEC_MAP_TYPE)
				out.emplace_back(buf.begin(), buf.begin() + n);
		}
		return out;
	};
	auto recs = records();
	ASSERT_EQ(recs.size(), 4u);
	const uint8_t types[] = {RTS_CP_FSPEC_TYPE, RTS_IIF_CP_MAP_TYPE, RTS_CP_PARAMS_TYPE,
	    RTS_IIF_FSPEC_MAP_TYPE};
	const size_t lens[] = {36 + 524, 160 + 3 * 128, 1980, 408};
	for (size_t i = 0; i < 4; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(recs[i][5], types[i]);
		EXPECT_EQ(recs[i].size(), lens[i]);
	}
	EXPECT_EQ(get<uint32_t>(recs[2].data(), CPM_MARKER), 1u);
	EXPECT_EQ(get<uint32_t>(recs[2].data(), CPM_INDEX), 0u) << "the marker's value";
	EXPECT_EQ(recs[1][RTS_IIF_CP_MAP_FIXLEN + 2 * CP_MAP_ENTRY_LEN], 3) << "the third entry";

	rts_ifstate *map_rec = cp_record(CP_KIND_IIF_CP_MAP);
	ASSERT_NE(map_rec, nullptr);
	const rts_ifstate_methods *methods = rts_ifstate_type_methods(IFS_TYPE_CP_CONFIG);
	ASSERT_NE(methods, nullptr);
	char line[200];
	methods->log(map_rec, "t", line, sizeof line, 0);
	EXPECT_STREQ(line, "t CP_CFG(params): iftype (iif_cp_map) mo_name (ge-0/0/0.7) "
	    "num_entries(3)\n");
	rts_ifstate *file_rec = cp_record(CP_KIND_IIF_FSPEC_MAP);
	ASSERT_NE(file_rec, nullptr);
	EXPECT_EQ(methods->ifstate_info(file_rec, nullptr, nullptr), 436);
	std::vector<char> info(436, 'x');
	ASSERT_EQ(methods->ifstate_info(file_rec, nullptr, info.data()), 436);
	EXPECT_EQ(info[0], 0) << "no collector-map name";
	EXPECT_STREQ(&info[60], "cp-1/2/0");
	EXPECT_STREQ(&info[120], "ge-0/0/0.7");
	EXPECT_STREQ(&info[180], "daily");

	ASSERT_EQ(send(s, fspec(3, 1)), 0);
	ASSERT_EQ(send(s, icpmap(3, "ge-0/0/0.7")), 0);
	ASSERT_EQ(send(s, params(3, CP_MARKER_SET, 1)), 0);
	ASSERT_EQ(send(s, ifsmap(3, "cp-1/2/0", "ge-0/0/0.7")), 0);

	// The deleted map's record lives on for the ifstate socket.
	map_rec = cp_record(CP_KIND_IIF_CP_MAP);
	ASSERT_NE(map_rec, nullptr);
	methods->log(map_rec, "t", line, sizeof line, 0);
	EXPECT_STREQ(line, "t CP_CFG(params): iftype (iif_cp_map) mo_name (ge-0/0/0.7) "
	    "num_entries(0)\n");
	file_rec = cp_record(CP_KIND_IIF_FSPEC_MAP);
	ASSERT_NE(file_rec, nullptr);
	ASSERT_EQ(methods->ifstate_info(file_rec, nullptr, info.data()), 436);
	EXPECT_STREQ(&info[180], "daily") << "the info of a deleted map comes from its snapshot";

	// Every change reached the listener, in order, with its operation.
	struct heard {
		uint8_t type, op;
		uint32_t len;
	};
	std::vector<heard> got;
	for (int i = 0; i < 100; i++) {
		int n = recv_bytes(ear, buf.data(), buf.size(), MSG_DONTWAIT);
		if (n <= 0)
			break;
		got.push_back({buf[5], buf[6], uint32_t(n)});
	}
	const heard want[] = {
		{RTS_CP_FSPEC_TYPE, 1, 36 + 2 * 524}, {RTS_CP_FSPEC_TYPE, 2, 36 + 524},
		{RTS_IIF_CP_MAP_TYPE, 1, 160 + 3 * 128}, {RTS_CP_PARAMS_TYPE, 1, 1980},
		{RTS_IIF_FSPEC_MAP_TYPE, 1, 408}, {RTS_CP_FSPEC_TYPE, 3, 36},
		{RTS_IIF_CP_MAP_TYPE, 3, 160 + 3 * 128}, {RTS_CP_PARAMS_TYPE, 3, 1980},
		{RTS_IIF_FSPEC_MAP_TYPE, 3, 408},
	};
	ASSERT_EQ(got.size(), std::size(want));
	for (size_t i = 0; i < got.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(got[i].type, want[i].type);
		EXPECT_EQ(got[i].op, want[i].op);
		EXPECT_EQ(got[i].len, want[i].len);
	}

	// Then the deletes, built from the snapshots.
	recs = records();
	ASSERT_EQ(recs.size(), 4u);
	for (const auto &r : recs)
		EXPECT_EQ(r[6], 3);
	EXPECT_EQ(recs[0][5], RTS_CP_FSPEC_TYPE);
	EXPECT_EQ(recs[0].size(), 36u);
	EXPECT_EQ(get<uint32_t>(recs[0].data(), FSM_INDEX), 1u);
	EXPECT_EQ(get<uint32_t>(recs[0].data(), FSM_DATALEN), 0u);
	EXPECT_EQ(recs[1][5], RTS_IIF_CP_MAP_TYPE);
	EXPECT_EQ(recs[1].size(), 160u);
	EXPECT_EQ(get<uint32_t>(recs[1].data(), ICM_COUNT), 0u);
	EXPECT_STREQ(reinterpret_cast<const char *>(&recs[1][ICM_MO_NAME]), "ge-0/0/0.7");
	EXPECT_EQ(recs[2][5], RTS_CP_PARAMS_TYPE);
	EXPECT_EQ(recs[2].size(), 1980u);
	EXPECT_EQ(get<uint32_t>(recs[2].data(), CPM_MARKER), 1u);
	EXPECT_EQ(get<uint32_t>(recs[2].data(), CPM_INDEX), 0u) << "the marker's value";
	EXPECT_EQ(recs[3][5], RTS_IIF_FSPEC_MAP_TYPE);
	EXPECT_STREQ(reinterpret_cast<const char *>(&recs[3][IFM_FSPEC_NAME]), "daily");
	EXPECT_STREQ(reinterpret_cast<const char *>(&recs[3][IFM_IIF_NAME]), "ge-0/0/0.7");
	EXPECT_EQ(cp_record(CP_KIND_IIF_CP_MAP), nullptr) << "read by every client, released";
	do_close(ifs);
	do_close(ear);
	do_close(s);
}

} // namespace

} // namespace kernel
