// The flow collector's and aggregator's relays to their cards: each
// record kind's message as it leaves on the wire (network order, names
// padded), the deletes from the records' snapshots, and what is not
// sent: a card that does not host the interface, a collector without its
// unit 0, a marker change, an unknown kind.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "net/if_var.h"
#include "netpfe/families/pfe_flow_aggr.h"
#include "netpfe/families/pfe_flow_cp.h"
#include "netpfe/families/pfe_query.h"
#include "netpfe/families/ifd_services_kind.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "ifjournal/ifs_if_watch.h"
#include "ifjournal/ifs_flow_stats.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "sys/endian.h"
#include "netpfe/peer/pfe_info.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "machine/host_console.h"
#include "net/rts_log_limit.h"
#include "sys/cons.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "pfe_suite_boot.h"
#include "pfe_wire.h"

namespace kernel {

namespace {

using namespace pfetest;

// A record hung on its object's slot as the routing socket makes it, or
// (slot null) a deleted object's record holding its snapshot.
struct record {
	// The relays are handed only &rec.ifs, so everything else they need has to be reachable from
	// it: the kind in rec, and either the slot or the snapshot.
	rts_flow_ifstate rec{};
	cp_del_snapshot snap{};
	// A live record is linked both ways: the slot points at the ifstate and the ifstate points
	// back at the slot, which is the relay's only path to the object's fields. The object must
	// therefore outlive the record's use. With a null slot the back pointer stays null and the
	// snapshot inside this same record stands for the object.
	record(uint32_t kind, rts_ifstate **slot)
	{
		rec.cfg_kind = kind;
		if (slot != nullptr) {
			*slot = &rec.ifs;
			rec.ifs.rts_ifs_ptr = slot;
		} else {
			rec.del_snapshot = &snap;
		}
	}
	rts_ifstate *ifs() { return &rec.ifs; }
};

// A device of FPC 1, PIC 2 (the card's peer index 6) with its unit 0.
struct device {
	ifd d{};
	// Value-initialised, so ifl_ifd stays null when no unit is attached; the destructor relies on
	// that.
	ifl unit{};
	// The FPC is fixed at 1, so the PIC alone decides whether the device sits on the fixture's
	// card: 2 does, and a test passes another number for a device elsewhere. The name is not
	// parsed here, so it may disagree with the slots.
	device(const char *name, uint16_t index, bool with_unit, uint8_t pic = 2)
	{
		strcpy(d.ifd_name, name);
		d.ifd_index = index;
		d.ifd_fpc = 1;
		d.ifd_picslot = pic;
		EXPECT_EQ(ifd_attach(&d), 0);
		if (with_unit)
			EXPECT_EQ(ifl_attach(&d, &unit, 0), 0);
	}
	// The unit goes before the device it hangs on. Devices are locals of a test body, so they are
	// detached before TearDown frees the peer.
	~device()
	{
		if (unit.ifl_ifd != nullptr)
			ifl_detach(&unit);
		ifd_detach(&d);
	}
};

// One online PIC peer, with its table of accepted subtypes opened by hand. Each test calls a relay
// directly and then looks at what that peer was sent.
struct PfeFlowTest : ::testing::Test {
	pfe_peer *p = nullptr;

	// PfeFlowStatsTest inherits this, so the boot is asked for once per suite, twice in a full run
	// of the program.
	static void SetUpTestSuite()
	{
		pfe_suite_boot([] { ifinit(nullptr); });
	}

	void SetUp() override
	{
		ASSERT_TRUE(fresh_engines());
		// The 6 is the peer index that matches the FPC and PIC given by device; changing one
		// without the other would make the slot-bound messages miss this card.
		p = online_peer(PFE_PEER_CLASS_PIC, 11, 6, 0);
		ASSERT_NE(p, nullptr);
		// Collector messages to every card; the interface maps only to
		// the card of their slot.
		for (int st = 0; st < 41; st++) {
			// Mode 4 takes a message whatever slot it is for, and mode 1 takes it only when it is
			// for the card's own slot. Later tests write 0 here to make the card refuse a subtype.
			p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_TYPE_COLLECTOR].stype_mode[st] =
			    st == CP_IPC_IIF_FSPEC_ADD || st == CP_IPC_IIF_FSPEC_DELETE ? 1 : 4;
			// The collector map leaves as type 19, not as a collector message, so that type needs
			// its own slot-bound entries.
			p->pfe_rcv_info_eff.rcv_ipc_stypes[19].stype_mode[st] = 1;
			p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_TYPE_AGGR].stype_mode[st] = 4;
		}
	}

	void TearDown() override
	{
		pfe_peer_free(p);
		pfe_listener_init();
	}

	// The update's result and what it sent.
	std::vector<wire_msg> update(int op, rts_ifstate *r, int want = 1)
	{
		// The default of 1 means the relay dealt with the record, even if no card was sent
		// anything; 0 is expected for an operation or kind it does not relay. The result and the
		// messages are checked apart because an empty list alone can't tell the two cases apart.
		EXPECT_EQ(cp_cfg_pfe_update(p, op, r, nullptr), want);
		return flushed_from(p);
	}
	std::vector<wire_msg> aggr_update(int op, rts_ifstate *r, int want = 1)
	{
		EXPECT_EQ(aggr_pfe_update(p, op, r, nullptr), want);
		return flushed_from(p);
	}
};

// Exactly one message was sent, of the type, subtype and length.
::testing::AssertionResult
one(const std::vector<wire_msg> &w, uint16_t type, uint16_t subtype, size_t len)
{
	// The count is checked first because the next test reads w[0], which an empty list does not
	// have.
	if (w.size() != 1)
		return ::testing::AssertionFailure() << w.size() << " messages";
	if (w[0].type != type || w[0].subtype != subtype || w[0].payload.size() != len)
		return ::testing::AssertionFailure() << "type " << w[0].type << " subtype " <<
		    w[0].subtype << " of " << w[0].payload.size() << " bytes";
	return ::testing::AssertionSuccess();
}

// The range is half open: with from 8 and to 12, bytes 8 to 11 may hold anything and every other
// byte must be 0.
bool
zero_except(const std::vector<uint8_t> &b, size_t from, size_t to)
{
	for (size_t i = 0; i < b.size(); i++)
		if ((i < from || i >= to) && b[i] != 0)
			return false;
	return true;
}

TEST_F(PfeFlowTest, SetsMarkersAndTablesGoInNetworkOrderAndDeletesCarryTheirIndex)
{
	cp_params_set set{};
	// Index 1, the second entry, is filled rather than the first so that the checks below also
	// prove the distance between entries.
	set.word_a[1] = 0x0a0b0c0d;
	set.word_b = 1;
	set.word_c = 2;
	set.set_index = 2;
	set.word_f = 0x01020304;
	strcpy(set.text_e, "sixty-four");
	strcpy(set.text_c[1], "c of two");
	// Building the record writes its address into set.ifs, so the relay can get from the ifstate
	// to the set.
	record live(CP_KIND_PARAMS, &set.ifs);
	std::vector<wire_msg> w = update(IFS_OP_CHG, live.ifs());
	ASSERT_TRUE(one(w, IPC_TYPE_COLLECTOR, CP_IPC_CONFIG_CHANGE, CP_IPC_PARAMS_LEN));
	const uint8_t *b = w[0].payload.data();
	EXPECT_EQ(rd32(b), 1u);
	EXPECT_EQ(rd32(b + 4), 2u);
	EXPECT_EQ(rd32(b + 8), 2u) << "the set's index";
	EXPECT_EQ(rd32(b + 20), 0x01020304u);
	EXPECT_STREQ(reinterpret_cast<const char *>(b + 24), "sixty-four");
	// The entries begin at 344 and are 772 bytes apart, so the second starts at 344 + 772 = 1116.
	// Its word comes first and its text_c lies 4 + 512 bytes further, at 1632.
	EXPECT_EQ(rd32(b + 344 + 772), 0x0a0b0c0du) << "the second entry's word";
	EXPECT_STREQ(reinterpret_cast<const char *>(b + 344 + 772 + 4 + 512), "c of two");

	record gone(CP_KIND_PARAMS, nullptr);
	// A different index from the live set's 2, so the value on the wire can only have come from
	// the snapshot.
	gone.snap.index = 1;
	w = update(IFS_OP_DEL, gone.ifs());
	ASSERT_TRUE(one(w, IPC_TYPE_COLLECTOR, CP_IPC_CONFIG_DELETE, CP_IPC_PARAMS_LEN));
	EXPECT_EQ(rd32(&w[0].payload[8]), 1u);
	// The delete keeps the full length of a set, yet only the index at bytes 8 to 11 is filled.
	EXPECT_TRUE(zero_except(w[0].payload, 8, 12));

	cp_cmt_marker mk{};
	mk.marker_value = 0x77;
	record marker(CP_KIND_MARKER, &mk.ifs);
	w = update(IFS_OP_ADD, marker.ifs());
	ASSERT_TRUE(one(w, IPC_TYPE_COLLECTOR, CP_IPC_COMMIT_MARKER, 4u));
	EXPECT_EQ(rd32(w[0].payload.data()), 0x77u);
	EXPECT_TRUE(update(IFS_OP_CHG, marker.ifs(), 0).empty()) << "a marker has no change";
	record marker_gone(CP_KIND_MARKER, nullptr);
	// A marker's delete shares its subtype with a parameter set's delete; here only the length, 4
	// bytes, differs.
	w = update(IFS_OP_DEL, marker_gone.ifs());
	ASSERT_TRUE(one(w, IPC_TYPE_COLLECTOR, CP_IPC_CONFIG_DELETE, 4u));

	// A table of no entries is its 8-byte head; an entry's first three
	// words are turned to network order, the rest goes as it is.
	cp_fspec_table t{};
	t.set_index = 2;
	record table(CP_KIND_FSPEC, &t.ifs);
	w = update(IFS_OP_ADD, table.ifs());
	ASSERT_TRUE(one(w, IPC_TYPE_COLLECTOR, CP_IPC_FSPEC_UPDATE, 8u));
	// The 0xee filler shows where the conversion stops: past the three words it must arrive
	// unchanged.
	std::vector<uint8_t> entry(CP_FSPEC_ENTRY_LEN, 0xee);
	// Stored in host order, as the table holds them; the reads below expect them big-endian.
	const uint32_t words[3] = {0x11223344, 5, 6};
	memcpy(entry.data(), words, sizeof words);
	t.entries = entry.data();
	t.num_entries = 1;
	w = update(IFS_OP_CHG, table.ifs());
	ASSERT_EQ(w.size(), 1u);
	// This also proves that the change sends the entries along with the head, not the head alone.
	ASSERT_EQ(w[0].payload.size(), 8u + CP_FSPEC_ENTRY_LEN);
	EXPECT_EQ(rd32(&w[0].payload[4]), 1u);
	EXPECT_EQ(rd32(&w[0].payload[8]), 0x11223344u);
	EXPECT_EQ(rd32(&w[0].payload[16]), 6u);
	// Byte 20 is the first one after the 8-byte head and the three converted words, 8 + 12; the
	// check after it covers the entry's last byte.
	EXPECT_EQ(w[0].payload[20], 0xee);
	EXPECT_EQ(w[0].payload.back(), 0xee);
	record table_gone(CP_KIND_FSPEC, nullptr);
	// The index goes in the first word and the count of 0 in the second, so the card can tell
	// which table to empty.
	table_gone.snap.index = 2;
	w = update(IFS_OP_DEL, table_gone.ifs());
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, CP_IPC_FSPEC_UPDATE) << "a delete is a table of none";
	ASSERT_EQ(w[0].payload.size(), 8u);
	EXPECT_EQ(rd32(w[0].payload.data()), 2u);
	EXPECT_EQ(rd32(&w[0].payload[4]), 0u);

	// The null slot does no harm here, since a kind the relay does not know is refused with 0
	// before an object matters.
	record odd(9, nullptr);
	EXPECT_TRUE(update(IFS_OP_ADD, odd.ifs(), 0).empty()) << "an unknown kind";
}

TEST_F(PfeFlowTest, MapsGoOnlyToTheCardThatHostsTheirInterfaces)
{
	// The four devices differ in one respect each: collector has all a map needs, bare lacks unit
	// 0, other is on PIC 3 where no card is online, and input is the interface side, with no unit
	// attached.
	device collector("cp-1/2/0", 40, true);
	device bare("cp-1/2/1", 41, false);
	device other("cp-1/3/0", 42, true, 3);
	device input("ge-1/2/0", 43, false);

	struct row {
		const char *what;
		const char *cp_name;
		size_t sent;
	} rows[] = {
		{"a collector of this card", "cp-1/2/0", 1},
		{"a collector without its unit 0", "cp-1/2/1", 0},
		{"a collector of another card", "cp-1/3/0", 0},
		{"no such collector", "cp-9/9/9", 0},
	};
	// The input interface is the same in each row, so the collector's name alone decides whether a
	// message leaves.
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		cp_iif_fspec_map m{};
		strcpy(m.cp_name, c.cp_name);
		strcpy(m.iif_name, "ge-1/2/0.4");
		strcpy(m.fspec_name, "daily");
		m.map_word = 0x0102;
		record r(CP_KIND_IIF_FSPEC_MAP, &m.ifs);
		std::vector<wire_msg> w = update(IFS_OP_ADD, r.ifs());
		// The helper has already checked for a result of 1, so a row with 0 sent is not an error
		// to the caller.
		ASSERT_EQ(w.size(), c.sent) << "nothing sent still counts as done";
		if (w.empty())
			continue;
		EXPECT_EQ(w[0].subtype, CP_IPC_IIF_FSPEC_ADD);
		ASSERT_EQ(w[0].payload.size(), CP_IPC_IIF_FSPEC_LEN);
		EXPECT_EQ(rd32(w[0].payload.data()), 0x0102u);
		// The word takes bytes 0 to 3, the interface name starts at 4 and the fspec name at 64,
		// which leaves 60 bytes for the first name.
		EXPECT_STREQ(reinterpret_cast<const char *>(&w[0].payload[4]), "ge-1/2/0.4");
		EXPECT_STREQ(reinterpret_cast<const char *>(&w[0].payload[64]), "daily");
	}
	record fspec_gone(CP_KIND_IIF_FSPEC_MAP, nullptr);
	// The snapshot holds no collector name, so the card must be found from these two slot numbers
	// rather than by looking up a device.
	fspec_gone.snap.fpc_slot = 1;
	fspec_gone.snap.pic_slot = 2;
	strcpy(fspec_gone.snap.iif_name, "ge-1/2/0.4");
	std::vector<wire_msg> w = update(IFS_OP_DEL, fspec_gone.ifs());
	ASSERT_EQ(w.size(), 1u) << "a delete goes by the slots it kept";
	EXPECT_EQ(w[0].subtype, CP_IPC_IIF_FSPEC_DELETE);
	// With the PIC changed to 3 the same record fits no online card: nothing is sent, and the
	// helper still expects 1.
	fspec_gone.snap.pic_slot = 3;
	EXPECT_TRUE(update(IFS_OP_DEL, fspec_gone.ifs()).empty());

	// The collector map travels as the monitoring type's 19/19 with the
	// input device's index and its entries' two words in network order.
	std::vector<uint8_t> entries(2 * CP_MAP_ENTRY_LEN, 0x61);
	const uint32_t pair[2] = {0x0a000001, 9};
	memcpy(&entries[CP_MAP_ENTRY_LEN], pair, sizeof pair);
	cp_iif_cp_map map{};
	// The name has a unit, .4, but the device attached above has none; the index 43 expected below
	// shows that the match is made on the device part.
	strcpy(map.mo_name, "ge-1/2/0.4");
	strcpy(map.cp_name, "cp-1/2/0");
	map.map_word = 3;
	map.num_entries = 2;
	map.entries = entries.data();
	record mr(CP_KIND_IIF_CP_MAP, &map.ifs);
	w = update(IFS_OP_ADD, mr.ifs());
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].type, 19);
	EXPECT_EQ(w[0].subtype, 19);
	ASSERT_EQ(w[0].payload.size(), CP_IPC_IIF_CP_MAP_FIXLEN + 2 * CP_MAP_ENTRY_LEN);
	const uint8_t *b = w[0].payload.data();
	EXPECT_EQ(rd32(b), 3u);
	EXPECT_EQ(rd32(b + 4), 2u);
	EXPECT_EQ(rd32(b + 8), 43u) << "the input interface's device";
	EXPECT_STREQ(reinterpret_cast<const char *>(b + 12), "ge-1/2/0.4");
	// The entries start at 72 and each takes 128 bytes, so the second is at 200 and its second
	// word at 204. Byte 72 + 136 = 208 is the first past the converted pair and keeps the filler.
	EXPECT_EQ(rd32(b + 72 + 128), 0x0a000001u);
	EXPECT_EQ(rd32(b + 72 + 132), 9u);
	EXPECT_EQ(b[72 + 136], 0x61);
	strcpy(map.mo_name, "so-4/4/4.0");
	EXPECT_TRUE(update(IFS_OP_CHG, mr.ifs()).empty()) << "no device: nothing to send";

	record map_gone(CP_KIND_IIF_CP_MAP, nullptr);
	map_gone.snap.fpc_slot = 1;
	map_gone.snap.pic_slot = 2;
	// The delete takes the device index from the snapshot, where the add had to look it up by
	// name. With no entries to carry, the message is the fixed part alone.
	map_gone.snap.ifd_index = 43;
	w = update(IFS_OP_DEL, map_gone.ifs());
	ASSERT_EQ(w.size(), 1u);
	ASSERT_EQ(w[0].payload.size(), CP_IPC_IIF_CP_MAP_FIXLEN);
	EXPECT_EQ(rd32(&w[0].payload[8]), 43u);
	EXPECT_TRUE(zero_except(w[0].payload, 8, 12));
}

TEST_F(PfeFlowTest, AggregatorImagesGoWithTheirOperationAndNumbersInNetworkOrder)
{
	aggr_inst in{};
	// The image stores 1 here on purpose: the change below must put 2 on the wire, which shows
	// that the relay overwrites this word with the operation it was called for.
	flow_put_u32(in.img, AG_OP, 1);
	flow_put_u32(in.img, AGI_ID, 0x0102);
	// One copy of 4 bytes fills both halves because AGI_HALF_B follows AGI_HALF_A directly. Each
	// must be swapped as 16 bits; a single 32-bit swap would exchange the two.
	const uint16_t halves[2] = {0x0a0b, 0x0c0d};
	memcpy(in.img + AGI_HALF_A, halves, 4);
	in.img[AGI_BYTE_A] = 0x77;
	flow_put_u32(in.img, AGI_VALUES + 4, 9);
	strcpy(reinterpret_cast<char *>(in.img + AGI_NAME), "inst");
	in.img[AGI_FSPEC + 300] = 0x42;
	// A word deep in the array, 4 * 191 = 764 bytes in, so a conversion loop that ends early is
	// caught.
	flow_put_u32(in.img, AGI_ENTRIES + 4 * 191, 0x11223344);
	flow_put_u32(in.img, AGI_TRIPLE + 8, 5);
	record ir(AGGR_KIND_INST, &in.ifs);
	std::vector<wire_msg> w = aggr_update(IFS_OP_CHG, ir.ifs());
	ASSERT_TRUE(one(w, IPC_TYPE_AGGR, AGGR_IPC_INST, AGGR_INST_LEN));
	const uint8_t *b = w[0].payload.data();
	EXPECT_EQ(rd32(b), 2u) << "the operation, not the stored word";
	EXPECT_EQ(rd32(b + AGI_ID), 0x0102u);
	EXPECT_EQ(rd16(b + AGI_HALF_A), 0x0a0b);
	EXPECT_EQ(rd16(b + AGI_HALF_B), 0x0c0d);
	EXPECT_EQ(b[AGI_BYTE_A], 0x77) << "bytes go as they are";
	EXPECT_EQ(rd32(b + AGI_VALUES + 4), 9u);
	EXPECT_STREQ(reinterpret_cast<const char *>(b + AGI_NAME), "inst");
	EXPECT_EQ(b[AGI_FSPEC + 300], 0x42);
	EXPECT_EQ(rd32(b + AGI_ENTRIES + 4 * 191), 0x11223344u);
	EXPECT_EQ(rd32(b + AGI_TRIPLE + 8), 5u);

	// The deletes: the key and name where each kind carries them.
	struct row {
		uint32_t kind;
		uint16_t subtype;
		uint32_t len, key_at, name_at;
	} rows[] = {
		{AGGR_KIND_HIST, AGGR_IPC_HIST, AGGR_HIST_LEN, 4, 16},
		{AGGR_KIND_INST, AGGR_IPC_INST, AGGR_INST_LEN, 8, 32},
		{AGGR_KIND_FLT, AGGR_IPC_FLT, AGGR_FLT_LEN, 4, 12},
		{AGGR_KIND_FLFT, AGGR_IPC_FLFT, AGGR_FLFT_LEN, 0, 0},
		{AGGR_KIND_CFG, AGGR_IPC_CFG, AGGR_CFG_LEN, 4, 16},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.kind);
		// The record is built by hand because the record type above holds the collector's kind of
		// snapshot, not the aggregator's.
		aggr_del_snapshot snap{};
		snap.key = 6;
		strcpy(snap.name, "gone");
		rts_flow_ifstate rec{};
		rec.cfg_kind = c.kind;
		rec.del_snapshot = &snap;
		w = aggr_update(IFS_OP_DEL, &rec.ifs);
		ASSERT_EQ(w.size(), 1u);
		EXPECT_EQ(w[0].subtype, c.subtype);
		ASSERT_EQ(w[0].payload.size(), c.len);
		// The operation words are 2 for a change, as checked above, and 3 for a delete.
		EXPECT_EQ(rd32(w[0].payload.data()), 3u);
		if (c.key_at == 0) {
			EXPECT_TRUE(zero_except(w[0].payload, 0, 4)) << "the operation alone";
			continue;
		}
		EXPECT_EQ(rd32(&w[0].payload[c.key_at]), 6u);
		EXPECT_STREQ(reinterpret_cast<const char *>(&w[0].payload[c.name_at]), "gone");
		// The known fields are blanked in a copy, 4 bytes of key and 5 for "gone" with its
		// terminator, so that only the operation word may still be nonzero.
		std::vector<uint8_t> rest = w[0].payload;
		memset(rest.data() + c.key_at, 0, 4);
		memset(rest.data() + c.name_at, 0, 5);
		EXPECT_TRUE(zero_except(rest, 0, 4)) << "all else zero";
	}
	rts_flow_ifstate odd{};
	// Kind 5 is the first past the known ones; the relay answers 0 and sends nothing.
	odd.cfg_kind = 5;
	EXPECT_TRUE(aggr_update(IFS_OP_ADD, &odd.ifs, 0).empty()) << "a kind above 4";
}

// What the PICs' answers hand to the routing socket.
struct handed {
	uint8_t type;	// the event's, or 66 for a statistics answer
	std::vector<uint8_t> data;
	socket *so;
};
// The lambdas below capture nothing, so they leave their results in this shared vector. It
// outlives a test, which is why SetUp clears it.
std::vector<handed> handed_up;
const rts_flow_stats_ops fake_rtsock = {
	[](uint8_t type, const uint8_t *r) {
		// The event callback is given no length, so the record's size follows from its type. The
		// last choice serves both kinds of overload, which share one layout length.
		const uint32_t len = type == RTS_CP_DST_UNAVAIL_TYPE ? CP_DST_UNAVAIL_REC_LEN :
		    type == RTS_CP_FILE_FAIL_TYPE ? CP_FILE_FAIL_REC_LEN :
		    type == RTS_CP_FILE_STATS_TYPE ? CP_FILE_STATS_BLOCK_LEN : CP_OVLOAD_REC_LEN;
		// The bytes are copied, so a test can look at them after the handler has returned. Events
		// belong to no socket, hence the null.
		handed_up.push_back({type, {r, r + len}, nullptr});
	},
	[](socket *so, const uint8_t *, uint32_t, const uint8_t *b) {
		handed_up.push_back({RTS_CP_STATS_TYPE, {b, b + CP_STATS_BLOCK_LEN}, so});
	},
	[](socket *so, const uint8_t *, uint32_t, const uint8_t *b) {
		handed_up.push_back({RTS_AGGR_STATS_TYPE, {b, b + AGGR_INST_STATS_LEN}, so});
	},
};

// Reads the word as this machine stores it, where rd32 reads it big-endian. memcpy makes any
// offset acceptable, aligned or not.
uint32_t
host_word(const std::vector<uint8_t> &b, uint32_t off)
{
	uint32_t v;
	memcpy(&v, b.data() + off, 4);
	return v;
}

struct PfeFlowStatsTest : PfeFlowTest {
	const rts_flow_stats_ops *saved = nullptr;
	char so_stand_in[8] = {};
	// Used for its address: the tests compare this pointer with the one that comes back along with
	// an answer.
	socket *so = reinterpret_cast<socket *>(so_stand_in);

	void SetUp() override
	{
		// The base comes first here and last in TearDown, so the peer exists for as long as the
		// hooks and the question tables are in use.
		PfeFlowTest::SetUp();
		saved = rts_flow_stats;
		rts_flow_stats = &fake_rtsock;
		handed_up.clear();
	}
	void TearDown() override
	{
		rts_flow_stats = saved;
		// Some tests leave questions unanswered. Resetting both tables frees their slots, which
		// would otherwise still be taken when the next test asks.
		pfe_query_reset(&cp_queries);
		pfe_query_reset(&aggr_queries);
		PfeFlowTest::TearDown();
	}
	int aggr_from_pic(const std::vector<uint8_t> &payload)
	{
		// The payload's length goes in twice, in the header and as an argument, and both come from
		// the vector, so a short vector is a consistently short message.
		ipc_msg_hdr h = {IPC_TYPE_AGGR, AGGR_IPC_STATS_REPLY, uint16_t(payload.size()), 0, 0};
		return aggr_pfe_msg_handler(p, &h, payload.data(), uint32_t(payload.size()));
	}
	// A nonzero error marks the PIC's message as a report of failure rather than an answer.
	int from_pic(uint16_t subtype, const std::vector<uint8_t> &payload, uint8_t error = 0)
	{
		ipc_msg_hdr h = {IPC_TYPE_COLLECTOR, subtype, uint16_t(payload.size()), 0, error};
		return cp_pfe_msg_handler(p, &h, payload.data(), uint32_t(payload.size()));
	}
};

std::vector<uint8_t>
stats_request(uint8_t op, uint32_t seq)
{
	// The handlers are told a length separately and differ in it: the callers pass 612, 280 or 44
	// with this same buffer, which is large enough for all of them.
	std::vector<uint8_t> r(612);
	r[5] = RTS_CP_STATS_TYPE;
	r[6] = op;
	// The sequence is written in host order, since the request comes from the local routing socket
	// and not off the wire.
	memcpy(r.data() + 12, &seq, 4);
	return r;
}

std::vector<uint8_t>
stats_answer(uint32_t slot, uint32_t seq)
{
	std::vector<uint8_t> a(CP_STATS_BLOCK_LEN);
	for (int i = 0; i < 8; i++)
		a[i] = uint8_t(i + 1);	// counter 0 is 0x0102030405060708
	// Set to 50 to match the index of the device that the statistics test asks about.
	be32_put(a.data() + CP_STATS_IFD, 50);
	be32_put(a.data() + CP_STATS_SLOT, slot);
	be32_put(a.data() + CP_STATS_SEQ, seq);
	return a;
}

TEST_F(PfeFlowStatsTest, AStatisticsQuestionIsAnsweredOnceByItsSlotAndSequence)
{
	device cp("cp-1/2/0", 50, true);
	// 0x10005 does not fit in 16 bits: the question carries 0x10005 & 0xffff = 5, and an answer
	// has to repeat that 5.
	std::vector<uint8_t> req = stats_request(4, 0x10005);
	ASSERT_EQ(cp_query_proc(RTS_CP_STATS_TYPE, &cp.d, so, req.data(), 612, false), 0);
	std::vector<wire_msg> w = flushed_from(p);
	ASSERT_TRUE(one(w, IPC_TYPE_COLLECTOR, CP_IPC_QUERY_STATS, CP_STATS_BLOCK_LEN));
	const uint8_t *q = w[0].payload.data();
	EXPECT_EQ(rd32(q + CP_STATS_IFD), 50u);
	// The slot is chosen when the question is recorded, so it is read back from the message and
	// not assumed.
	const uint32_t slot = rd32(q + CP_STATS_SLOT);
	EXPECT_LT(slot, PFE_QUERY_SLOTS);
	EXPECT_EQ(rd32(q + CP_STATS_SEQ), 5u) << "the low half of the request's sequence";

	// The order of the rows matters. The first two are refused and must leave the question
	// standing; the third answers it, since only the low 16 bits of the slot word are looked at;
	// the fourth finds the slot already free.
	struct row {
		const char *what;
		uint32_t slot, seq;
		int want;
	} rows[] = {
		{"a stale sequence", slot, 6, ENOENT},
		{"slot 32", 32, 5, ENOENT},
		{"the high half of the slot word ignored", slot | 0x10000, 5, 0},
		{"answered once", slot, 5, ENOENT},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(from_pic(CP_IPC_REPLY_STATS, stats_answer(c.slot, c.seq)), c.want);
	}
	// Four answers were offered and just one came through, so the refused ones were not handed up
	// either.
	ASSERT_EQ(handed_up.size(), 1u);
	EXPECT_EQ(handed_up[0].so, so);
	uint64_t counter;
	memcpy(&counter, handed_up[0].data.data(), 8);
	EXPECT_EQ(counter, 0x0102030405060708ull) << "in host order";
	EXPECT_EQ(host_word(handed_up[0].data, CP_STATS_IFD), 50u);
	EXPECT_EQ(from_pic(CP_IPC_REPLY_STATS, std::vector<uint8_t>(100)), EINVAL) << "too short";

	// Only a get asks; another routing-socket type is refused; file
	// statistics go out unanswered here.
	std::vector<uint8_t> next = stats_request(5, 7);
	EXPECT_EQ(cp_query_proc(RTS_CP_STATS_TYPE, &cp.d, so, next.data(), 612, false), ENOENT);
	// Type 70 gives EINVAL, while the right type with an operation other than a get gave ENOENT;
	// callers can tell the two apart.
	EXPECT_EQ(cp_query_proc(70, &cp.d, so, req.data(), 612, false), EINVAL);
	EXPECT_TRUE(flushed_from(p).empty());
	EXPECT_EQ(cp_query_proc(RTS_CP_FILE_STATS_TYPE, &cp.d, so, req.data(), 280, false), 0);
	w = flushed_from(p);
	ASSERT_TRUE(one(w, IPC_TYPE_COLLECTOR, CP_IPC_QUERY_FILE_STATS, CP_FILE_STATS_BLOCK_LEN));
	// The file statistics question has no slot or sequence in it: all its bytes are zero, so there
	// is nothing to match an answer to this socket.
	EXPECT_EQ(w[0].payload, std::vector<uint8_t>(CP_FILE_STATS_BLOCK_LEN));
	p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_TYPE_COLLECTOR].stype_mode[CP_IPC_QUERY_STATS] = 0;
	EXPECT_EQ(cp_query_proc(RTS_CP_STATS_TYPE, &cp.d, so, req.data(), 612, false), ENOENT)
	    << "no PIC takes the question";
	EXPECT_TRUE(flushed_from(p).empty());
}

// Statistics gets that no card can answer, as fast as a reader sends
// them: each is refused and counted, and their lines come at the routing
// socket's rate.
TEST_F(PfeFlowStatsTest, UnanswerableGetsAreCountedAndLoggedAtTheLimitedRate)
{
	// The console has to be up before the test can clear it and count the lines logged to it.
	cninit();
	device lone("cp-5/0/0", 80, true);	// FPC 1 PIC 2's card does not take the question
	p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_TYPE_COLLECTOR].stype_mode[CP_IPC_QUERY_STATS] = 0;
	std::vector<uint8_t> req = stats_request(4, 5);
	ASSERT_GT(rts_badmsg_log_pps, 0);
	const int saved = ticks;
	// With the clock held still, all 200 gets fall in the same instant, so the limiter gains no
	// new allowance while the loop runs.
	ticks = 500000;
	// Starts the limiter afresh; lines logged by earlier tests would otherwise count against this
	// one's allowance.
	pfe_query_log_limit = {};
	// The drop counter keeps running across tests, so only its growth is compared.
	const uint32_t before = pfe_query_drops.no_peer;
	host_console_clear();
	for (int i = 0; i < 200; i++)
		EXPECT_EQ(cp_query_proc(RTS_CP_STATS_TYPE, &lone.d, so, req.data(), 612, false), ENOENT);
	EXPECT_EQ(pfe_query_drops.no_peer - before, 200u);
	size_t lines = 0;
	for (const char *c = host_console_text(); *c != 0; c++)
		lines += *c == '\n';
	// Both bounds are needed: the upper one proves the limit, the lower one that the refusals are
	// not silent.
	EXPECT_GE(lines, 1u);
	EXPECT_LE(lines, size_t(rts_badmsg_log_pps)) << host_console_text();
	ticks = saved;
}

TEST_F(PfeFlowStatsTest, ThePicsEventsReachTheRoutingSocketInHostOrder)
{
	// Makes a payload of zeros with 0x11, 0x12 and so on stored big-endian at the given offsets,
	// so each word can be told from its neighbours.
	auto words = [](uint32_t len, std::initializer_list<uint32_t> at) {
		std::vector<uint8_t> b(len);
		uint32_t v = 0x11;
		for (uint32_t off : at)
			be32_put(b.data() + off, v++);
		return b;
	};
	// Words that are converted read back as their plain value. One that is passed on untouched has
	// the bytes 00 00 00 13, which a little-endian host reads as 0x13000000. The last row's
	// 12-byte message is turned into a whole file statistics block: its third word becomes the
	// device index and the end mark is set to 1.
	struct row {
		const char *what;
		uint16_t subtype;
		std::vector<uint8_t> payload;
		uint8_t type;
		std::vector<std::pair<uint32_t, uint32_t>> host;	// offset, host-order value
	} rows[] = {
		{"destination unavailable keeps its third word", CP_IPC_DST_UNAVAIL,
		    words(272, {0, 4, 8}), RTS_CP_DST_UNAVAIL_TYPE,
		    {{0, 0x11}, {4, 0x12}, {8, 0x13000000}}},
		{"a file transfer failure keeps its second", CP_IPC_FILE_FAIL,
		    words(900, {0, 4, 8, 12}), RTS_CP_FILE_FAIL_TYPE,
		    {{0, 0x11}, {4, 0x12000000}, {8, 0x13}, {12, 0x14}}},
		{"overload", CP_IPC_OVLOAD, words(24, {0, 4, 8, 12, 16}), RTS_CP_OVLOAD_TYPE,
		    {{0, 0x11}, {16, 0x15}}},
		{"memory overload", CP_IPC_MEM_OVLOAD, words(24, {0, 4, 8, 12, 16}),
		    RTS_CP_MEM_OVLOAD_TYPE, {{0, 0x11}, {16, 0x15}}},
		{"file statistics", CP_IPC_REPLY_FILE_STATS, words(76, {24, 68, 72}),
		    RTS_CP_FILE_STATS_TYPE, {{24, 0x11}, {68, 0x12}, {72, 0x13}}},
		{"no more file statistics", CP_IPC_FILE_STATS_DONE, words(12, {0, 4, 8}),
		    RTS_CP_FILE_STATS_TYPE, {{CP_FILE_STATS_IFD, 0x13}, {CP_FILE_STATS_END, 1}}},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		handed_up.clear();
		EXPECT_EQ(from_pic(c.subtype, c.payload), 0);
		ASSERT_EQ(handed_up.size(), 1u);
		EXPECT_EQ(handed_up[0].type, c.type);
		for (auto [off, v] : c.host)
			EXPECT_EQ(host_word(handed_up[0].data, off), v) << "at " << off;
		handed_up.clear();
		// Four bytes fewer than each kind needs, which must be refused before anything is handed
		// up.
		std::vector<uint8_t> cut(c.payload.begin(), c.payload.end() - 4);
		EXPECT_EQ(from_pic(c.subtype, cut), EINVAL) << "cut short";
		EXPECT_TRUE(handed_up.empty());
	}
	EXPECT_EQ(from_pic(13, std::vector<uint8_t>(24)), EOPNOTSUPP);
	EXPECT_STREQ(cp_ipc_get_subtype_string(13), "Unknown");
	// The payload has a valid length, so it is the error of 3 alone that keeps the message from
	// being handed up.
	EXPECT_EQ(from_pic(CP_IPC_OVLOAD, std::vector<uint8_t>(24), 3), 0) << "a failure, logged";
	EXPECT_TRUE(handed_up.empty());
}

// A PIC's instance statistics: counter 0 the value, the query id and
// cookie, the PIC's name.
std::vector<uint8_t>
inst_answer(uint32_t id, uint32_t cookie, uint64_t counter, const char *pic)
{
	std::vector<uint8_t> a(AGGR_INST_STATS_LEN);
	// The 64-bit counter goes out high word first, which as two big-endian words is the same as
	// one big-endian 64-bit number.
	be32_put(a.data(), uint32_t(counter >> 32));
	be32_put(a.data() + 4, uint32_t(counter));
	be32_put(a.data() + 336, id);
	be32_put(a.data() + 348, cookie);
	// The name tells which of the PICs asked is answering, as the id and cookie are the same for
	// all of them.
	strcpy(reinterpret_cast<char *>(a.data() + AGGR_STATS_IF_NAME), pic);
	return a;
}

uint64_t
counter0(const std::vector<uint8_t> &b)
{
	uint64_t v;
	memcpy(&v, b.data(), 8);
	return v;
}

TEST_F(PfeFlowStatsTest, InstanceStatisticsAreAnsweredWhenEveryPicAskedHas)
{
	// Both devices are on the same FPC and PIC, so the one peer receives both questions and only
	// the names separate the answers. Neither needs a unit, unlike a collector.
	device a("sp-1/2/0", 51, false);
	device b("sp-1/2/1", 52, false);
	std::vector<uint8_t> req = stats_request(4, 9);
	// A device's PIC: one question, one answer.
	ASSERT_EQ(aggr_inst_stats_query_proc(&a.d, so, req.data(), 44, false), 0);
	std::vector<wire_msg> w = flushed_from(p);
	ASSERT_TRUE(one(w, IPC_TYPE_AGGR, AGGR_IPC_STATS_QUERY, 16));
	// The question's second word is its id and the third repeats the request's sequence as a
	// cookie; an answer must match on both. The three bad answers that follow must not use up the
	// question.
	const uint32_t id = rd32(w[0].payload.data() + 4);
	EXPECT_EQ(rd32(w[0].payload.data() + 8), 9u) << "the cookie";
	EXPECT_EQ(aggr_from_pic(inst_answer(32, 9, 1, "sp-1/2/0")), ENOENT) << "id 32";
	EXPECT_EQ(aggr_from_pic(inst_answer(id, 8, 1, "sp-1/2/0")), ENOENT) << "another cookie";
	EXPECT_EQ(aggr_from_pic(std::vector<uint8_t>(400)), EINVAL) << "cut short";
	EXPECT_EQ(aggr_from_pic(inst_answer(id, 9, 5, "sp-1/2/0")), 0);
	ASSERT_EQ(handed_up.size(), 1u);
	EXPECT_EQ(handed_up[0].so, so);
	EXPECT_EQ(counter0(handed_up[0].data), 5u) << "in host order";
	handed_up.clear();

	// No device: every listed aggregator's PIC; the answer waits for both,
	// takes each PIC's once, and sums their counters.
	EXPECT_EQ(aggr_inst_stats_query_proc(nullptr, so, req.data(), 44, false), ENOENT)
	    << "no aggregator listed";
	pfe_agp_ifd_add(&a.d);
	pfe_agp_ifd_add(&b.d);
	ASSERT_EQ(aggr_inst_stats_query_proc(nullptr, so, req.data(), 44, false), 0);
	w = flushed_from(p);
	ASSERT_EQ(w.size(), 2u);
	// One id covers the whole round: it is taken from the first message, yet the answers of both
	// PICs are accepted under it.
	const uint32_t both = rd32(w[0].payload.data() + 4);
	// An unknown name and a repeated one both give 0, but neither counts towards completion nor
	// adds to the sum. Otherwise the total would not be 3 + 4 = 7.
	EXPECT_EQ(aggr_from_pic(inst_answer(both, 9, 3, "sp-7/0/0")), 0) << "no such client";
	EXPECT_EQ(aggr_from_pic(inst_answer(both, 9, 3, "sp-1/2/0")), 0);
	EXPECT_EQ(aggr_from_pic(inst_answer(both, 9, 3, "sp-1/2/0")), 0) << "a second answer";
	EXPECT_TRUE(handed_up.empty());
	EXPECT_EQ(aggr_from_pic(inst_answer(both, 9, 4, "sp-1/2/1")), 0);
	ASSERT_EQ(handed_up.size(), 1u);
	EXPECT_EQ(handed_up[0].type, RTS_AGGR_STATS_TYPE);
	EXPECT_EQ(counter0(handed_up[0].data), 7u);
	EXPECT_EQ(aggr_from_pic(inst_answer(both, 9, 4, "sp-1/2/1")), ENOENT) << "answered";
	// The devices are locals, so they come off the global list before they are destroyed; the
	// count of 0 shows nothing is left for the next test.
	pfe_agp_ifd_remove(&a.d);
	pfe_agp_ifd_remove(&b.d);
	EXPECT_EQ(agp_num_entries, 0u);
	std::vector<uint8_t> next = stats_request(5, 9);
	// Unlike the collector's query, which gives ENOENT for an operation that is not a get, this
	// one gives EINVAL.
	EXPECT_EQ(aggr_inst_stats_query_proc(&a.d, so, next.data(), 44, false), EINVAL)
	    << "only a get asks";
	EXPECT_STREQ(aggr_ipc_get_subtype_string(7), "Aggr. instance stats reply");
}

// Several aggregators asked: the question stands while any PIC was
// asked, whichever send came last; only a question none could be sent
// fails (and frees its slot).
// A socket that closes takes its questions with it: a late answer finds
// no slot, and never reaches whichever socket is made in its place. The
// questions of another socket stay.
TEST_F(PfeFlowStatsTest, ASocketThatGoesLeavesNoQuestionForItsSuccessor)
{
	char other_stand_in[8] = {};
	socket *other = reinterpret_cast<socket *>(other_stand_in);
	{
		device cp("cp-1/2/0", 70, true);
		// Different sequences, 5 and 6, so that each answer can match only its own socket's
		// question.
		std::vector<uint8_t> req = stats_request(4, 5), kept = stats_request(4, 6);
		ASSERT_EQ(cp_query_proc(RTS_CP_STATS_TYPE, &cp.d, so, req.data(), 612, false), 0);
		const uint32_t slot = rd32(flushed_from(p)[0].payload.data() + CP_STATS_SLOT);
		ASSERT_EQ(cp_query_proc(RTS_CP_STATS_TYPE, &cp.d, other, kept.data(), 612, false),
		    0);
		const uint32_t kept_slot = rd32(flushed_from(p)[0].payload.data() + CP_STATS_SLOT);
		// This one call covers both tables: the collector question is dropped here, and the
		// aggregator question by the same call further down.
		pfestats_forget_socket(so);	// the routing socket's detach
		EXPECT_EQ(from_pic(CP_IPC_REPLY_STATS, stats_answer(slot, 5)), ENOENT);
		EXPECT_TRUE(handed_up.empty()) << "nobody hears the gone socket's answer";
		// The answer to the kept question is still accepted after the other was dropped, so the
		// slots are cleared by owner and not all together.
		EXPECT_EQ(from_pic(CP_IPC_REPLY_STATS, stats_answer(kept_slot, 6)), 0);
		ASSERT_EQ(handed_up.size(), 1u);
		EXPECT_EQ(handed_up[0].so, other) << "another socket's question stays";
		handed_up.clear();
	}
	device sp("sp-1/2/0", 71, false);
	std::vector<uint8_t> inst = stats_request(4, 9);
	ASSERT_EQ(aggr_inst_stats_query_proc(&sp.d, so, inst.data(), 44, false), 0);
	const uint32_t id = rd32(flushed_from(p)[0].payload.data() + 4);
	pfestats_forget_socket(so);
	EXPECT_EQ(aggr_from_pic(inst_answer(id, 9, 5, "sp-1/2/0")), ENOENT);
	EXPECT_TRUE(handed_up.empty()) << "nobody hears the gone socket's answer";
}

TEST_F(PfeFlowStatsTest, InstanceStatisticsWaitForEveryPicAskedWhateverTheLastSendGave)
{
	device a("sp-1/2/0", 61, false);
	// PIC 0 has no online peer, so with the slot-bound mode set below, a question for this device
	// has nowhere to go. With the fixture's mode 4 the card would have taken it as well.
	device lone("sp-1/0/0", 0, false, 0);	// no card of its own is connected
	// The card takes questions of its own slot only.
	p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_TYPE_AGGR].stype_mode[AGGR_IPC_STATS_QUERY] = 1;
	std::vector<uint8_t> req = stats_request(4, 9);
	// Both orders are tried because the outcome must depend on how many questions went out and not
	// on the result of the last attempt. Devices are asked newest first, so in the first row a is
	// asked and then lone fails.
	struct row {
		const char *what;
		std::vector<device *> listed;	// in the order added, newest asked first
		int result;
		size_t asked;
	} rows[] = {
		{"the last send fails", {&lone, &a}, 0, 1},
		{"the first send fails", {&a, &lone}, 0, 1},
		{"no send goes out", {&lone}, ENOENT, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		for (device *d : r.listed)
			pfe_agp_ifd_add(&d->d);
		handed_up.clear();
		EXPECT_EQ(aggr_inst_stats_query_proc(nullptr, so, req.data(), 44, false), r.result);
		std::vector<wire_msg> w = flushed_from(p);
		ASSERT_EQ(w.size(), r.asked);
		if (r.asked != 0) {
			const uint32_t id = rd32(w[0].payload.data() + 4);
			EXPECT_EQ(aggr_from_pic(inst_answer(id, 9, 6, "sp-1/2/0")), 0);
			ASSERT_EQ(handed_up.size(), 1u) << "the one PIC asked decides";
			// One answer completes the round, so the device whose send failed is not waited for;
			// the 6 comes through without anything added.
			EXPECT_EQ(counter0(handed_up[0].data), 6u);
			EXPECT_EQ(aggr_from_pic(inst_answer(id, 9, 6, "sp-1/2/0")), ENOENT)
			    << "the slot is free once answered";
		}
		// The list is global, so it is emptied after each row; a device left on it would be asked
		// again in the next.
		for (device *d : r.listed)
			pfe_agp_ifd_remove(&d->d);
		EXPECT_EQ(agp_num_entries, 0u);
	}
}

// The model's device reports as the routing socket passes them on to the
// kernel's watchers, the aggregator list's among them.
void
to_watchers(int op, ifd *d, uint32_t mask)
{
	ifd_watchers_report(op, d, mask);
}

// A device's services kind comes from the media record of its add or
// change; the change of its flags that follows lists a monitoring,
// services or aggregator device for the questions without a device, and
// unlists it when its deletion is pending.
TEST_F(PfeFlowStatsTest, TheAggregatorListFollowsDevicesOfTheWatchedKinds)
{
	const if_report_hooks *saved_hooks = if_reports;
	// Works on a copy so that the other reports already installed keep working; only the device
	// report is replaced. The copy is a local, so if_reports has to be put back before the test
	// returns.
	if_report_hooks hooks = saved_hooks != nullptr ? *saved_hooks : if_report_hooks{};
	hooks.ifd = to_watchers;
	if_reports = &hooks;
	pfe_aggr_init();
	pfe_aggr_init();	// registered once however often the relays start
	std::vector<uint8_t> req = stats_request(4, 9);
	struct row {
		uint8_t kind;
		bool listed;
	} rows[] = {
		{IFD_SVC_AGGREGATOR, true}, {IFD_SVC_SERVICES, true}, {IFD_SVC_MONITOR, true},
		{IFD_SVC_COLLECTOR, false}, {IFD_SVC_PICPEER, false}, {0, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(int(r.kind));
		device a("ap-1/2/0", 0, false);
		if_pfe_media m{};
		m.pm_class = r.kind;
		if_pfe_ifd_config_req rq{};
		// The request's flags are still 0 here, so the kind is stored but no flag change reaches
		// the watcher, and the list stays empty.
		rq.media = &m;
		ASSERT_EQ(if_pfe_ifdconfig_change(&a.d, nullptr, &rq), 0) << "the media alone";
		EXPECT_EQ(ifd_services_kind(&a.d), r.kind);
		EXPECT_EQ(agp_num_entries, 0u) << "no flag changed";
		rq.flags = 0x2;	// down
		ASSERT_EQ(if_pfe_ifdconfig_change(&a.d, nullptr, &rq), 0);
		ASSERT_EQ(agp_num_entries, r.listed ? 1u : 0u);
		EXPECT_EQ(aggr_inst_stats_query_proc(nullptr, so, req.data(), 44, false),
		    r.listed ? 0 : ENOENT);
		std::vector<wire_msg> w = flushed_from(p);
		EXPECT_EQ(w.size(), r.listed ? 1u : 0u) << "the listed device's PIC is asked";
		// The question just asked is not going to be answered, so its slot is freed before the
		// next one.
		pfe_query_reset(&aggr_queries);
		// Mask 0x02 is the change the watcher acts on. Reporting it twice must not add the device
		// a second time, or its PIC would be asked twice.
		ifd_change(&a.d, 0x02);
		ifd_change(&a.d, 0x02);
		EXPECT_EQ(agp_num_entries, r.listed ? 1u : 0u) << "listed once however often changed";
		if (r.listed) {
			ASSERT_EQ(aggr_inst_stats_query_proc(nullptr, so, req.data(), 44, false), 0);
			EXPECT_EQ(flushed_from(p).size(), 1u) << "its PIC is asked once";
			pfe_query_reset(&aggr_queries);
		}
		// These flag bits mark the deletion as pending. Setting them does nothing by itself: the
		// watcher ignores the 0x04 report and unlists the device at the next 0x02 one.
		a.d.ifd_ifflags |= 0xc00;
		ifd_change(&a.d, 0x04);
		EXPECT_EQ(agp_num_entries, r.listed ? 1u : 0u) << "another change leaves the list";
		ifd_change(&a.d, 0x02);
		EXPECT_EQ(agp_num_entries, 0u) << "a device going away leaves it at once";
		ifd_change(&a.d, 0x02);
		EXPECT_EQ(agp_num_entries, 0u) << "and a second change finds nothing to remove";
		// Puts the flags back before the device is detached at the end of the row.
		a.d.ifd_ifflags &= ~0xc00u;
	}
	pfe_aggr_init();
	if_reports = saved_hooks;
	// pfe_aggr_init ran three times in this test, yet the first unregister finds one registration
	// and the second finds none. This also leaves no watcher behind for later tests.
	EXPECT_EQ(ifd_watcher_unregister(pfe_aggr_ifd_watcher, nullptr), 1);
	EXPECT_EQ(ifd_watcher_unregister(pfe_aggr_ifd_watcher, nullptr), 0) << "it was there once";
}

} // namespace

} // namespace kernel
