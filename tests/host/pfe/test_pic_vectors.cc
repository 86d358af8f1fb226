// PIC type vectors: the vector of each card type, what each add leaves on
// the record (flags, index strings, the queuing cards' maps, the services
// card's cores), the channel limits, configuration changes and deletes
// with their refusals, point changes by item kind, the peer binding and
// the TLV walk of an information block.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "machine/host_console.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "net/pic.h"
#include "netpfe/if/pic_pfe_qpic.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/pic/pic_vectors.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {
namespace {

std::vector<int> reports;
// Keeps only the operation number of a report, so a test can compare the whole vector: {1} after
// an add, {2} after a point change that is reported, {3} after a delete. Tests clear it just
// before the step they check.
void report_fake(pic *, int op) { reports.push_back(op); }

// Cards live in a global table that outlasts a test. The constructor sets the globals the vectors
// read, and the destructor deletes each card still in a slot, so a test may end with cards in
// place.
struct PicVectorTest : ::testing::Test {
	// Member initialisers run before the constructor's body, so this holds the slot limit as it
	// was before the body sets it to 8.
	uint32_t saved_fpcs = vlx_router_max_fpc_slots;

	static void SetUpTestSuite()
	{
		cninit();
		pic_table_init(nullptr);
	}

	PicVectorTest()
	{
		vlx_router_max_fpc_slots = 8;
		pic_pfe_report_hook = report_fake;
		reports.clear();
		vlx_cap_p->is_state_replica = 0;
	}

	~PicVectorTest() override
	{
		for (uint32_t f = 0; f < 8; f++)
			for (uint32_t s = 0; s < PIC_PER_FPC; s++)
				if (pic *p = pic_find(f, s)) {
					// Operation 3 refuses a card in use with ENOTEMPTY, and ChangesAndDeletes ends
					// with its card still marked busy. Without this reset that card would stay and
					// its slot would be taken for the next test.
					p->pic_busy = 0;
					pic_config_fn cfg = pic_pfe_of(p)->pic_config;
					EXPECT_EQ(cfg(3, p, nullptr), 0) << "the delete of " << f << "/" << s;
				}
		// Cleared only after the loop, because the deletes above still report through the hook.
		pic_pfe_report_hook = nullptr;
		vlx_cap_p->is_state_replica = 0;
		vlx_router_max_fpc_slots = saved_fpcs;
	}

	// Adds the card through its type's vector, as the routing socket does.
	pic *add(uint16_t type, uint16_t mode = 0, std::vector<pic_item> items = {},
	    uint16_t fpc = 1, uint16_t slot = 2)
	{
		// The items go into the fixture before msg() runs, because the request takes its item
		// count and pointer from held. A local list would do for the add, but point changes build
		// their request from held as well.
		held = std::move(items);
		pic_req m = msg(fpc, slot, type, mode);
		EXPECT_EQ(pic_pfe_get_vectors(type)->add(&m), 0) << type;
		return pic_find(fpc, slot);
	}

	pic_req msg(uint16_t fpc, uint16_t slot, uint16_t type, uint16_t mode = 0,
	    uint16_t flags = 0)
	{
		// The request points into held rather than copying it, so held must not change while the
		// request is in use. The 0x55 is the value the tests later look for in pic_info.
		return {fpc, slot, type, flags, 0x55, mode, 0, uint8_t(held.size()), held.data()};
	}

	std::vector<pic_item> held;
};

TEST_F(PicVectorTest, EachCardTypeHasItsVector)
{
	struct row {
		uint16_t type;
		const pic_vector *v;
	} rows[] = {
	    {633, &pic_vector_pelgar}, {668, &pic_vector_merrow}, {672, &pic_vector_merrow},
	    {673, &pic_vector_merrow}, {677, &pic_vector_merrow}, {681, &pic_vector_merrow},
	    {659, &pic_vector_calder}, {665, &pic_vector_calder}, {697, &pic_vector_calder},
	    {678, &pic_vector_tesca}, {679, &pic_vector_tesca}, {680, &pic_vector_tesca},
	    {1596, &pic_vector_ovmk}, {0, &pic_vector_generic}, {634, &pic_vector_generic},
	    {669, &pic_vector_generic}, {691, &pic_vector_generic}, {0xffff, &pic_vector_generic},
	    // 16 bits: a type past them is not mistaken for one of the families.
	    {uint16_t(633 + 0x10000), &pic_vector_pelgar},
	};
	for (const row &r : rows)
		EXPECT_EQ(pic_pfe_get_vectors(r.type), r.v) << r.type << " got "
		    << pic_pfe_get_vectors(r.type)->name;
	// The per-family lookups answer null for a type outside their family: 659 is a calder type,
	// 633 a pelgar one. The general lookup never does so for the rows above; it falls back to the
	// generic vector, as for 0 and 0xffff.
	EXPECT_EQ(pic_pfe_qpic_get_vectors(659), nullptr);
	EXPECT_EQ(pic_pfe_serv_get_vectors(633), nullptr);
	EXPECT_EQ(pic_vector_tesca.send_ifd_ipc, nullptr) << "services cards take no device messages";
	EXPECT_EQ(pic_vector_ovmk.send_ifl_ipc, nullptr);
}

TEST_F(PicVectorTest, AddLeavesWhatTheTypeNeeds)
{
	struct row {
		uint16_t type;
		uint32_t indexstr;	// 0: none
		bool bitmap, chan_map;
		// -1 is the answer expected for a card without channel limits; of these rows only 633 has
		// them.
		int max_channels, max_groups;
	} rows[] = {
	    {633, 0, false, true, 768, 48},
	    {668, 512, true, false, -1, -1},
	    {681, 512, true, false, -1, -1},
	    {689, 2048, false, false, -1, -1},
	    {692, 2048, false, false, -1, -1},
	    {693, 0, false, false, -1, -1},
	    {659, 0, false, false, -1, -1},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.type);
		reports.clear();
		pic *p = add(r.type);
		ASSERT_NE(p, nullptr);
		pic_pfe_layer *l = pic_pfe_of(p);
		EXPECT_EQ(p->pic_type, r.type);
		EXPECT_EQ(p->pic_flags, PIC_FLAG_UP);
		EXPECT_EQ(p->pic_info, 0x55);
		EXPECT_EQ(reports, std::vector<int>{1}) << "reported once as added";
		EXPECT_EQ(l->pic_indexstr != nullptr, r.indexstr != 0);
		// The null test in the condition keeps a missing string from being read, since the
		// mismatch above is not fatal and the loop would still run.
		for (uint32_t i = 0; l->pic_indexstr != nullptr && i < r.indexstr; i++)
			ASSERT_EQ(l->pic_indexstr[i], 0) << "index string byte " << i;
		EXPECT_EQ(l->pic_qpic_data != nullptr, r.bitmap);
		if (r.bitmap) {
			const uint8_t *b = l->pic_qpic_data;
			// 25 bits set from bit 0 up fill three whole bytes and one bit of the fourth, hence
			// 0xff, 0xff, 0xff, 0x01 and zero from there on.
			EXPECT_EQ(b[0], 0xff);
			EXPECT_EQ(b[1], 0xff);
			EXPECT_EQ(b[2], 0xff);
			EXPECT_EQ(b[3], 0x01) << "bits 0 to 24";
			for (uint32_t i = 4; i < PIC_MERROW_BITMAP_BYTES; i++)
				ASSERT_EQ(b[i], 0) << i;
		}
		uint8_t *map = pic_pfe_glob_chan_map(p);
		EXPECT_EQ(map != nullptr, r.chan_map);
		if (map != nullptr) {
			EXPECT_EQ(map[0], 0xff);
			EXPECT_EQ(map[1], 0xff);
			for (uint32_t i = 2; i < PIC_QPIC_MAP_BYTES; i++)
				ASSERT_EQ(map[i], 0) << i;
		}
		EXPECT_EQ(pic_pfe_max_channels(p), r.max_channels);
		EXPECT_EQ(pic_pfe_max_channel_groups(p), r.max_groups);
		EXPECT_EQ(pic_pfe_get_id(1, 2), r.type);
		reports.clear();
		// Operation 3 with a null message deletes the card. p must not be read after this, so the
		// checks below go through the slot lookup instead.
		EXPECT_EQ(pic_pfe_of(p)->pic_config(3, p, nullptr), 0);
		EXPECT_EQ(pic_find(1, 2), nullptr);
		EXPECT_EQ(reports, std::vector<int>{3}) << "reported once as gone";
		EXPECT_EQ(pic_pfe_get_id(1, 2), 0);
	}
	// A slot that is taken is refused, the first card kept.
	pic *p = add(633);
	// The request names another family than the card in the slot, 659 against 633, and is refused
	// all the same: what counts is that slot 1/2 is taken.
	pic_req again = msg(1, 2, 659);
	EXPECT_EQ(pic_pfe_get_vectors(659)->add(&again), ENOMEM);
	EXPECT_EQ(pic_find(1, 2), p);
	EXPECT_EQ(p->pic_type, 633);
}

TEST_F(PicVectorTest, ServicesCardTakesItsCoresOnlyInSdkMode)
{
	// The item's value packs one core number per byte, low byte first: 0x0302 gives core[0] = 2
	// and core[1] = 3.
	pic *sdk = add(678, PIC_MODE_SDK, {{PIC_ITEM_CORES, 0x0302}}, 0, 0);
	ASSERT_NE(sdk, nullptr);
	const pic_tesca_cores *c = pic_pfe_serv_get_options_tesca(0, 0);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->core[0], 2);
	EXPECT_EQ(c->core[1], 3);
	EXPECT_EQ(pic_pfe_of(sdk)->pic_config, &pic_pfe_config_tesca);
	// The same core item in another mode is not kept, and the card gets the generic configuration
	// routine instead of the tesca one.
	pic *other_mode = add(679, 3, {{PIC_ITEM_CORES, 0x0302}}, 0, 1);
	EXPECT_EQ(pic_pfe_serv_get_options_tesca(0, 1), nullptr);
	EXPECT_EQ(pic_pfe_of(other_mode)->pic_config, &pic_pfe_config_generic);
	add(680, PIC_MODE_SDK, {}, 0, 2);
	EXPECT_EQ(pic_pfe_serv_get_options_tesca(0, 2), nullptr) << "no core item";
	EXPECT_EQ(pic_pfe_serv_get_options_tesca(7, 3), nullptr) << "no card";
}

TEST_F(PicVectorTest, ChangesAndDeletes)
{
	pic *p = add(633);
	// Flags 0x2 leave bit 0 clear, so an accepted change must drop PIC_FLAG_UP as well as set bit
	// 1. That shows the two bits are replaced, not added to.
	pic_req change = msg(1, 2, 633, 0, 0x2);
	reports.clear();
	EXPECT_EQ(pic_pfe_of(p)->pic_config(2, p, &change), EPERM)
	    << "a master that replicates no state takes no change";
	EXPECT_EQ(p->pic_flags, PIC_FLAG_UP);
	vlx_cap_p->is_state_replica = 1;
	EXPECT_EQ(pic_pfe_of(p)->pic_config(2, p, &change), 0);
	EXPECT_EQ(p->pic_flags, PIC_FLAG_BIT1) << "bits 0 and 1 from the message";
	EXPECT_TRUE(reports.empty()) << "a backup's change is not reported";
	vlx_cap_p->is_state_replica = 0;

	// The four delete routines are tried on one pelgar card, so the busy check must hold whatever
	// the card's own family is. The channel map is checked afterwards because a refused delete may
	// not have released anything first.
	p->pic_busy = 1;
	for (pic_config_fn cfg : {pic_pfe_config_generic, pic_pfe_qpic_config_pelgar,
	    pic_pfe_qpic_config_merrow, pic_pfe_config_tesca}) {
		EXPECT_EQ(cfg(3, p, nullptr), ENOTEMPTY);
		EXPECT_EQ(pic_find(1, 2), p) << "a card in use stays";
	}
	EXPECT_NE(pic_pfe_glob_chan_map(p), nullptr) << "its map too";
	EXPECT_EQ(pic_pfe_config_generic(3, nullptr, nullptr), ENOENT);
	EXPECT_EQ(pic_pfe_qpic_config_merrow(2, nullptr, nullptr), ENOENT);
	EXPECT_EQ(pic_pfe_config_generic(5, p, nullptr), 0) << "other operations do nothing";
	EXPECT_EQ(pic_find(1, 2), p);
}

TEST_F(PicVectorTest, PointChangesByItemKind)
{
	struct row {
		const char *what;
		uint16_t type;
		std::vector<pic_item> items;
		uint16_t flags;	// after the change, from PIC_FLAG_UP | PIC_FLAG_OVMK
		uint8_t mode;
		bool reported;
	} rows[] = {
	    {"generic, up cleared", 0, {{PIC_ITEM_UP, 0}}, PIC_FLAG_OVMK, 0, true},
	    {"generic, mode alone", 0, {{PIC_ITEM_MODE, 4}}, PIC_FLAG_UP | PIC_FLAG_OVMK, 0, false},
	    {"generic, first up item wins", 0, {{PIC_ITEM_UP, 0}, {PIC_ITEM_UP, 1}}, PIC_FLAG_OVMK,
		0, true},
	    {"calder, mode", 659, {{PIC_ITEM_MODE, 4}}, PIC_FLAG_UP | PIC_FLAG_OVMK, 4, true},
	    {"calder, none", 665, {}, PIC_FLAG_UP | PIC_FLAG_OVMK, 0, false},
	    {"ovmk, present", 1596, {{PIC_ITEM_PRESENT, 0}}, PIC_FLAG_UP | PIC_FLAG_OVMK, 0, true},
	    {"ovmk, none clears bit 2 silently", 1596, {}, PIC_FLAG_UP, 0, false},
	    {"ovmk, up cleared", 1596, {{PIC_ITEM_UP, 0}}, 0, 0, true},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		pic *p = add(r.type);
		ASSERT_NE(p, nullptr);
		// Set by hand so that each row starts from both bits, whatever the add left behind. The
		// ovmk rows need bit 2 set to show that a change without a present item clears it.
		p->pic_flags = PIC_FLAG_UP | PIC_FLAG_OVMK;
		p->pic_mode = 0;
		// This must follow add(), which replaces held with its own empty list.
		held = r.items;
		pic_req m = msg(1, 2, r.type);
		m.req_flags = PIC_REQ_POINTCHANGE;
		reports.clear();
		EXPECT_EQ(pic_pfe_of(p)->pic_pointchange(p, &m), 0);
		EXPECT_EQ(p->pic_flags, r.flags);
		EXPECT_EQ(p->pic_mode, r.mode);
		EXPECT_EQ(reports, r.reported ? std::vector<int>{2} : std::vector<int>{});
		// The next row adds its card at the same 1/2, which would be refused with ENOMEM if this
		// one stayed.
		EXPECT_EQ(pic_pfe_of(p)->pic_config(3, p, nullptr), 0);
	}
	EXPECT_EQ(pic_pointchange_generic(nullptr, nullptr), ENOENT);
}

TEST_F(PicVectorTest, PeerBindingKeepsTheFirstPeer)
{
	// Zeroed, aligned storage stands for two peers; the binding needs their addresses and finds
	// zeros in the fields it prints.
	alignas(8) uint8_t a[sizeof(pfe_peer)] = {}, b[sizeof(pfe_peer)] = {};
	auto *pa = reinterpret_cast<pfe_peer *>(a), *pb = reinterpret_cast<pfe_peer *>(b);
	pic *p = add(659, 0, {}, 1, 2);
	// The slot number counts four PICs to an FPC, so 1 * 4 + 2 = 6 names the card at 1/2. The last
	// argument is 1 to bind and 0 to unbind.
	pic_pfe_peer_op(pa, 1 * 4 + 2, 1);
	EXPECT_EQ(pic_pfe_of(p)->pic_pfe_peer, pa);
	host_console_clear();
	pic_pfe_peer_op(pb, 1 * 4 + 2, 1);
	EXPECT_EQ(pic_pfe_of(p)->pic_pfe_peer, pa) << "a card bound to another peer keeps it";
	EXPECT_NE(strstr(host_console_text(), "pic_pfe_peer_op: Error, op 1"), nullptr);
	pic_pfe_peer_op(pb, 1 * 4 + 3, 1);	// no card there
	// The lines name the peers by listener index, never by address.
	for (const void *v : {static_cast<const void *>(pa), static_cast<const void *>(pb),
	    static_cast<const void *>(p)}) {
		char at[32];
		snprintf(at, sizeof at, "%p", v);
		EXPECT_EQ(strstr(host_console_text(), at), nullptr) << host_console_text();
	}
	EXPECT_NE(strstr(host_console_text(), "pic bound to peer idx"), nullptr)
	    << host_console_text();
	pic_pfe_peer_op(pa, 1 * 4 + 2, 0);
	EXPECT_EQ(pic_pfe_of(p)->pic_pfe_peer, nullptr);
	pic_pfe_peer_op(pb, 1 * 4 + 2, 1);
	EXPECT_EQ(pic_pfe_of(p)->pic_pfe_peer, pb);
	// The card outlives this function's buffers, as the fixture deletes it later, so the binding
	// to pb is taken off while pb still exists.
	pic_pfe_peer_op(pb, 1 * 4 + 2, 0);
}

// Which devices and units a card must hear of: every card but the merrow
// family all of them; a merrow card its own media devices on itself, the
// PPPoE device always, and a PPPoE session by the unit that carries it.
wan_unit session_unit;
// Answers the same unit for each interface; a row chooses the session's carrier by writing
// wu_under into it before the calls.
wan_unit *unit_fake(const ifl *) { return &session_unit; }
const wan_media_ops session_media = {nullptr, unit_fake};

TEST(PicSendRoutines, WhichCardsHearOfWhichInterfaces)
{
	cninit();
	if (iftable[0] == nullptr)
		iftable[0] = itable32_create(0, 64);
	constexpr uint32_t CARRIER = 4321;
	ifd carrier_dev{};
	carrier_dev.ifd_fpc = 3;
	carrier_dev.ifd_picslot = 1;
	ifl carrier{};
	carrier.ifl_ifd = &carrier_dev;
	carrier.ifl_index = CARRIER;
	// The carrier sits on device 3/1, so a session whose wu_under is 4321 leads through this table
	// to the very card the rows ask about. A session's own device slot plays no part, as the rows
	// with 0/0 and 3/1 show.
	ASSERT_EQ(itable32_insert(iftable[0], &carrier, CARRIER), 0);
	const wan_media_ops *saved = wan_media;
	wan_media = &session_media;

	struct row {
		const char *what;
		const pic_vector *v;
		uint16_t ifd_type;
		uint8_t fpc, slot, encaps;
		uint32_t under;		// a session's carrier, 0 none
		// The two answers can differ: a merrow card hears of the PPPoE device itself in each case,
		// but of a unit on it only when the carrier is on that card.
		bool ifd, ifl;		// for the card at 3/1
		const char *log;
	} rows[] = {
	    {"generic, another card's device", &pic_vector_generic, 5, 0, 0, 9, 0, true, true},
	    {"pelgar, another card's device", &pic_vector_pelgar, 5, 0, 0, 9, 0, true, true},
	    {"calder, another card's device", &pic_vector_calder, 5, 0, 0, 9, 0, true, true},
	    {"merrow, its own media device", &pic_vector_merrow, 77, 3, 1, 9, 0, true, true},
	    {"merrow, type 89 on it", &pic_vector_merrow, 89, 3, 1, 9, 0, true, true},
	    {"merrow, its media on another PIC", &pic_vector_merrow, 78, 3, 2, 9, 0, false, false},
	    {"merrow, its media on another FPC", &pic_vector_merrow, 88, 2, 1, 9, 0, false, false},
	    {"merrow, a device of other media", &pic_vector_merrow, 5, 3, 1, 9, 0, false, false},
	    {"merrow, the PPPoE device's unit elsewhere", &pic_vector_merrow, 67, 0, 0, 9, 0, true,
		false},
	    {"merrow, a session carried on it", &pic_vector_merrow, 67, 0, 0, 63, CARRIER, true, true},
	    {"merrow, a session carried elsewhere", &pic_vector_merrow, 67, 3, 1, 63, 0, true, false,
		"pic_pfe_qpic_send_ifl_ipc_merrow: invalid pppoe ifl pp0.5."},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		host_console_clear();
		ifd d{};
		// The name and the unit number 5 make the pp0.5 that the refusal's log line must contain.
		strcpy(d.ifd_name, "pp0");
		d.ifd_type = r.ifd_type;
		d.ifd_fpc = r.fpc;
		d.ifd_picslot = r.slot;
		ifl l{};
		l.ifl_ifd = &d;
		l.ifl_unit = 5;
		l.ifl_encaps = r.encaps;
		session_unit.wu_under = r.under;
		EXPECT_EQ(r.v->send_ifd_ipc(&d, {3, 1}), r.ifd);
		EXPECT_EQ(r.v->send_ifl_ipc(&l, {3, 1}), r.ifl);
		if (r.log != nullptr)
			EXPECT_NE(strstr(host_console_text(), r.log), nullptr) << host_console_text();
	}
	EXPECT_FALSE(pic_vector_merrow.send_ifd_ipc(nullptr, {3, 1}));
	EXPECT_FALSE(pic_vector_merrow.send_ifl_ipc(nullptr, {3, 1}));

	// Both start at 9, a value no lookup here would give, so that an output written before the
	// refusal would show.
	uint16_t fpc = 9, slot = 9;
	ifd other{};
	other.ifd_type = 77;
	ifl not_session{};
	not_session.ifl_ifd = &other;
	EXPECT_EQ(ifget_nic_pic_from_pppoe_ifl(&not_session, &fpc, &slot), EINVAL);
	EXPECT_EQ(fpc, 9) << "a refusal leaves the outputs";
	// The carrier is on this function's stack, so its table entry is emptied before return, and
	// the media hooks go back for later tests.
	wan_media = saved;
	(void)itable32_replace(iftable[0], CARRIER, nullptr);
}

TEST(PicTlvWalk, BoundedByTheBlock)
{
	// A header is the type and then the length in host byte order. The length counts the header
	// itself, so 4 is the smallest valid one and 3 is short.
	auto tlv = [](uint16_t type, uint16_t len) {
		std::vector<uint8_t> b(4);
		memcpy(&b[0], &type, 2);
		memcpy(&b[2], &len, 2);
		return b;
	};
	cninit();
	pic_tlv_hdr h = {3, 1};
	struct row {
		const char *what;
		std::vector<uint8_t> block;
		// Offsets from the start of the block. A TLV of length 5 takes 8 bytes with its padding,
		// so the next one is found at 8.
		std::vector<uint32_t> offsets;	// the TLVs the walk returns
		const char *log;
	} rows[] = {
	    {"one TLV of length 4 ends the walk", tlv(1, 4), {0}, nullptr},
	    {"padded to 4", [&] { auto b = tlv(1, 5); b.resize(8); auto c = tlv(2, 4);
		 b.insert(b.end(), c.begin(), c.end()); return b; }(), {0, 8}, nullptr},
	    {"short length", tlv(1, 3), {}, "short length TLV for PIC at fpc-slot 3, pic-slot 1"},
	    {"past the block", tlv(1, 12), {}, "giant length TLV for PIC at fpc-slot 3"},
	    {"a good one, then a giant", [&] { auto b = tlv(1, 4); auto c = tlv(2, 40);
		 b.insert(b.end(), c.begin(), c.end()); return b; }(), {0}, "giant length TLV"},
	    {"fewer bytes than a header", {1, 0}, {}, nullptr},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		host_console_clear();
		const uint8_t *cursor = r.block.data();
		uint32_t remaining = uint32_t(r.block.size());
		std::vector<uint32_t> got;
		// The walk moves the cursor and lowers the remaining count itself. It returns null both at
		// the end of the block and at a malformed TLV, and only the log line tells the two apart.
		while (const uint8_t *t = pic_pfe_tlv_getnext(&h, &cursor, &remaining))
			got.push_back(uint32_t(t - r.block.data()));
		EXPECT_EQ(got, r.offsets);
		if (r.log != nullptr)
			EXPECT_NE(strstr(host_console_text(), r.log), nullptr) << host_console_text();
	}
	const uint8_t *none = nullptr;
	uint32_t n = 4;
	// A null cursor and a null pointer to the cursor are both accepted and end the walk, even with
	// 4 bytes said to remain.
	EXPECT_EQ(pic_pfe_tlv_getnext(&h, &none, &n), nullptr);
	EXPECT_EQ(pic_pfe_tlv_getnext(&h, nullptr, &n), nullptr);
}

} // namespace
} // namespace kernel
