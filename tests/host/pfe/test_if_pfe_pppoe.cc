// PPPoE session units of the pp device as the daemon and the engines
// meet them: option and session TLVs, the session's header and the
// length field of frames sent on it, its channel on a queuing-PIC
// carrier, the channel substructure and its completions, and the unit
// information.

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "idl/ifdev_idl.h"
#include "machine/host_console.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_pppoe.h"
#include "netpfe/if/if_pfe_svc_dev.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "sys/cons.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "vlx/vlx_prodinfo.h"
#include "../ether/ge_peer_fixture.h"
#include "pfe_suite_boot.h"
#include "pfe_wire.h"

namespace kernel {
namespace {

// Drives a PPPoE session unit of a pp device from its option and session TLVs to its header,
// channel, frame length and unit information, with the layer above replaced by lambdas that record
// into a global. The fixture attaches a pp device, a carrier with one unit, and the session unit.
// Tests call options() before change(), because the options name the carrier that a session change
// looks up. A change that needs the engines leaves a channel substructure on the session's
// interface state; pending() finds it and deliver() takes it as the engine would, which lets the
// completion run.
bool
console_has(const char *s)
{
	return std::string(host_console_text()).find(s) != std::string::npos;
}

// What the PPPoE layer above was asked.
struct wan_calls {
	// Pairs of unit index and flag in call order: a session going up adds {S, true}, one going
	// down {S, false}.
	std::vector<std::pair<uint32_t, bool>> idle;
	std::vector<ifl *> attached, detached;
	std::vector<ifl *> atm_server;	// the session tied, null untied
	// Handed out by the VC lambda below; ServerResourcesByTheCarriersKind sets 0x42 and expects it
	// back as the session id.
	uint16_t atm_id = 0;
	int atm_error = 0;
} calls;

// The entries are positional, so their order has to follow the members of pfe_pppoe_wan_ops. The
// lambdas capture nothing and reach the test only through the global calls.
const pfe_pppoe_wan_ops wan = {
    [](ifd *, ifl *l) { calls.attached.push_back(l); },
    [](ifl *l) { calls.detached.push_back(l); },
    [](uint32_t index, bool on) { calls.idle.push_back({index, on}); },
    [](ifd *, uint16_t *id) {
	    *id = calls.atm_id;
	    return calls.atm_error;
    },
    [](ifl *, ifl *session) { calls.atm_server.push_back(session); },
    [](ifl *, uint8_t out[24]) {
	    // Fills 0xa0 to 0xb7, so that UnitInformationCarriesTheSession can tell the first and the
	    // last byte of the copied block.
	    for (int i = 0; i < 24; i++)
		    out[i] = uint8_t(0xa0 + i);
    },
};

const uint8_t PEER[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t CARRIER_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};

// The carrier and both units are members, so they must be detached before the fixture is
// destroyed; pp is made by if_pfe_pppoe_ifd_add and goes through if_pfe_ifdconfig_delete instead.
struct PppoeTest : ::testing::Test {
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	ifdev_msg msg = {};
	ifd *pp = nullptr;
	ifd carrier{};
	ifl under{}, session{};
	pfe_peer *p = nullptr;
	gepeer::unit_journal journal;
	uint32_t U = 0, S = 0;	// the carrying and the session unit's indexes
	// Read while the fixture is constructed, before a test body can change the product type;
	// TearDown writes it back, as the variable is global.
	int saved_product = vlx_product_type;

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] { ifinit(nullptr); });
	}
	void SetUp() override
	{
		cninit();
		host_console_clear();
		// The record is global and would otherwise carry one test's calls into the next.
		calls = {};
		pfe_pppoe_wan = &wan;
		ASSERT_TRUE(pfetest::fresh_engines());
		p = pfetest::online_engine(0, 0);
		ASSERT_NE(p, nullptr);
		auto *m = reinterpret_cast<if_pfe_media *>(media);
		m->pm_porttype = PPPOE_PORTTYPE;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof media;
		// The static counters here and below keep counting across tests, so no test reuses an
		// index of an earlier one: units get 700 and 701 in the first test, 702 and 703 in the
		// second.
		static uint16_t next_index = 180;
		msg.ifdm_index = next_index++;
		ASSERT_EQ(if_pfe_pppoe_ifd_add(nullptr, 1, 3, "pp0", &msg, &pp), 0);
		strcpy(carrier.ifd_name, "ge-1/0/3");
		static uint16_t next_dev = 90;
		carrier.ifd_index = next_dev++;
		static uint32_t next_unit = 700;
		U = next_unit;
		S = next_unit + 1;
		next_unit += 2;
		carrier.ifd_type = 64;
		carrier.ifd_fpc = 1;
		// The device keeps a pointer to a constant array, so nothing may write through ifd_lladdr.
		// These six bytes are expected as the source address of the session's header.
		carrier.ifd_lladdr = const_cast<uint8_t *>(CARRIER_MAC);
		ASSERT_EQ(ifd_attach(&carrier), 0);
		// Must equal the po_uifl_unit that options() sends, or the options would name a unit the
		// carrier lacks.
		under.ifl_unit = 7;
		under.ifl_linkkind = PPPOE_UNDER_ETHER;
		under.ifl_mtu = 1500;
		ASSERT_EQ(ifl_attach(&carrier, &under, U), 0);
		session.ifl_unit = 1;
		ASSERT_EQ(ifl_attach(pp, &session, S), 0);
		ASSERT_EQ(if_pfe_ifl_add(&session), 0);
		gepeer::unit_journal::init_registry();
		journal.attach(&session, p);
	}
	// Undoes SetUp from the units down to the devices. It also runs after a test that has already
	// detached the journal or deleted the session record, so those first calls must bear being
	// repeated.
	void TearDown() override
	{
		journal.detach(&session);
		if_pfe_pppoe_sess_free(&session);
		ifl_detach(&session);
		ifl_detach(&under);
		// Only tests that gave the carrier a channel map or a context have these to free; the map
		// goes before the context, the reverse of how they are allocated.
		if (if_pfe_ifc_of(&carrier) != nullptr)
			(void)if_pfe_free_ifc(&carrier);
		if (if_pfe_ctx(&carrier) != nullptr)
			if_pfe_context_free(&carrier);
		ifd_detach(&carrier);
		pfe_peer_free(p);
		pfe_listener_init();
		EXPECT_EQ(if_pfe_ifdconfig_delete(pp), 0);
		EXPECT_EQ(ifd_find("pp0", 3), nullptr);
		pfetest::sent.clear();
		pfe_pppoe_wan = nullptr;
		vlx_product_type = saved_product;
	}
	int options(uint8_t mode, const char *under_name = "ge-1/0/3", uint32_t idle = 300)
	{
		pppoe_opts_rec o = {};
		strncpy(o.po_uifd_name, under_name, sizeof o.po_uifd_name);
		o.po_uifl_unit = 7;
		o.po_mode = mode;
		strcpy(o.po_text2, "isp-a");
		o.po_idle_timeout = idle;
		o.po_timer2 = 9;
		return if_pfe_pppoe_unit_tlv(pp, &session, PPPOE_TLV_OPTIONS,
		    reinterpret_cast<const uint8_t *>(&o), sizeof o);
	}
	// Returns what the TLV handler returns, which is 0 even when the carrier is not found. Whether
	// the session really changed has to be read from sess(), pending() or the console.
	int change(uint8_t op, uint32_t uifl, uint16_t sid, uint8_t flags = 0)
	{
		pppoe_sess_rec v = {};
		v.pr_op = op;
		v.pr_flags = flags;
		v.pr_uifl_index = uifl;
		v.pr_session_id = sid;
		// A pattern that must survive into the state TLV, where the last byte of the block is
		// checked.
		memset(v.pr_block, 0x5a, sizeof v.pr_block);
		memcpy(v.pr_peer, PEER, 6);
		v.pr_max_payload = 1480;
		return if_pfe_pppoe_unit_tlv(pp, &session, PPPOE_TLV_SESSION,
		    reinterpret_cast<const uint8_t *>(&v), sizeof v);
	}
	// Looks the record up afresh each time, and gives null once a delete has removed it. A pointer
	// kept from an earlier call must not be used past if_pfe_pppoe_sess_free.
	if_pfe_pppoe_sess *sess() { return if_pfe_pppoe_sess_of(&session, false); }
	// Returns the first channel substructure in the list, or null if none waits. The cast relies
	// on the list node being at the start of pppoe_chan_ss.
	pppoe_chan_ss *pending()
	{
		rts_ifstate_substruct_list *l = rts_ifstate_substructs(session.ifl_ifstate);
		for (rts_ifstate_substruct *n = l->tqh_first; n != nullptr; n = l->next(n))
			if (n->subtype == PPPOE_CHAN_SUBSTRUCT)
				return reinterpret_cast<pppoe_chan_ss *>(n);
		return nullptr;
	}
	// Takes the substructure as the journal's client, with a callback that accepts it, then
	// settles so that the completion runs. A failed ASSERT here leaves only this helper; the
	// calling test goes on.
	void deliver()
	{
		ASSERT_EQ(rts_ifstate_substruct_update(session.ifl_ifstate, &journal.client,
		    PPPOE_CHAN_SUBSTRUCT, [](void *, rts_ifstate_substruct *, int) { return 0; },
		    nullptr), 0);
		journal.settle(&session);
	}
};

TEST_F(PppoeTest, OptionsAreStoredBoundedAndReportedAgain)
{
	pppoe_opts_rec o = {};
	memset(o.po_uifd_name, 'x', sizeof o.po_uifd_name);	// no NUL at all
	memset(o.po_text3, 'y', sizeof o.po_text3);
	o.po_mode = PPPOE_MODE_SERVER;
	o.po_idle_timeout = 120;
	ASSERT_EQ(if_pfe_pppoe_unit_tlv(pp, &session, PPPOE_TLV_OPTIONS,
	    reinterpret_cast<const uint8_t *>(&o), sizeof o), 0);
	ASSERT_NE(sess(), nullptr);
	// A name that fills its field without a NUL is cut to 59 characters and the text to 63, which
	// leaves room for the terminator.
	EXPECT_EQ(strlen(sess()->ps_uifd_name), 59u);
	EXPECT_EQ(sess()->ps_uifd_namelen, 59);
	EXPECT_EQ(strlen(sess()->ps_text3), 63u);
	EXPECT_EQ(sess()->ps_mode, PPPOE_MODE_SERVER);
	EXPECT_EQ(sess()->ps_idle_timeout, 120u);
	EXPECT_TRUE(console_has("if_pfe_pppoe_options_proc: (pp0.1) session_mode=1\n"));

	// The exact lengths are 204 for options and 84 for a session; the first two rows miss them by
	// one byte, the last two have a good length but the wrong unit.
	struct row {
		const char *what;
		ifd *d;
		ifl *l;
		uint16_t type;
		uint32_t len;
		int error;
	} rows[] = {
	    {"options one byte short", pp, &session, PPPOE_TLV_OPTIONS, 203, EINVAL},
	    {"session one byte long", pp, &session, PPPOE_TLV_SESSION, 85, EINVAL},
	    {"a unit of another device", &carrier, &under, PPPOE_TLV_OPTIONS, 204, EINVAL},
	    {"no unit", pp, nullptr, PPPOE_TLV_SESSION, 84, EINVAL},
	};
	// Zeroes would set the mode to 0 if a row were accepted, so finding the server mode still in
	// place shows that nothing was stored.
	uint8_t zero[256] = {};
	for (const row &r : rows) {
		EXPECT_EQ(if_pfe_pppoe_unit_tlv(r.d, r.l, r.type, zero, r.len), r.error) << r.what;
		EXPECT_EQ(sess()->ps_mode, PPPOE_MODE_SERVER) << r.what << ": nothing changed";
	}
}

TEST_F(PppoeTest, AClientSessionComesUpThroughItsChannelAndGoesDown)
{
	ASSERT_EQ(options(0), 0);
	ASSERT_EQ(change(PPPOE_SESS_UP, U, 0x1234), 0);
	if_pfe_pppoe_sess *s = sess();
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->ps_up, 1u);
	EXPECT_EQ(s->ps_session_id, 0x1234);
	EXPECT_EQ(s->ps_max_payload, 1480);
	// Destination, the carrier's source, 0x8864, VER/TYPE, CODE, the id
	// and the length field left for each frame (RFC 2516 section 4).
	const std::vector<uint8_t> hdr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0x00, 0x00,
	    0x00, 0x00, 0x07, 0x88, 0x64, 0x11, 0x00, 0x12, 0x34, 0x00, 0x00};
	uint8_t len = 0;
	const uint8_t *rw = if_pfe_pppoe_getrewrite(&session, &len);
	ASSERT_NE(rw, nullptr);
	EXPECT_EQ(std::vector<uint8_t>(rw, rw + len), hdr);
	// 6 + 6 + 2 bytes of Ethernet, then 1 + 1 + 2 + 2 of PPPoE, make 20; the length field is the
	// last two, hence offset 18.
	EXPECT_EQ(s->ps_hdrlen, 20);
	EXPECT_EQ(s->ps_lenoff, 18);
	EXPECT_EQ(calls.idle, (std::vector<std::pair<uint32_t, bool>>{{S, true}}));

	// The engines learn the session first; PPP starts when they have.
	pppoe_chan_ss *n = pending();
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->pc_op, 1u);
	EXPECT_EQ(n->pc_session_id, 0x1234);
	EXPECT_EQ(n->pc_uifl_index, U);
	EXPECT_EQ(n->pc_ifl_index, S);
	EXPECT_EQ(n->pc_fpc, 1) << "the carrier's slot";
	EXPECT_EQ(n->pc_pp_index, pp->ifd_index);
	EXPECT_EQ(n->pc_uifd_index, carrier.ifd_index);
	EXPECT_TRUE(calls.attached.empty());
	deliver();
	EXPECT_EQ(pending(), nullptr);
	EXPECT_EQ(calls.attached, std::vector<ifl *>{&session});
	EXPECT_EQ(s->ps_ppp_attached, 1u);

	ASSERT_EQ(change(PPPOE_SESS_DOWN, U, 0), 0);
	// Going down takes effect at once: the record is cleared and PPP detached before the engines
	// take the delete, whereas PPP's attach had to wait for them.
	EXPECT_EQ(s->ps_up, 0u);
	EXPECT_EQ(s->ps_ppp_attached, 0u);
	EXPECT_EQ(s->ps_session_id, 0) << "a client's id goes with the session";
	EXPECT_EQ(s->ps_uifl_index, 0u);
	EXPECT_EQ(calls.detached, std::vector<ifl *>{&session});
	EXPECT_EQ(calls.idle.back(), (std::pair<uint32_t, bool>{S, false}));
	n = pending();
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->pc_op, 3u);
	deliver();
}

TEST_F(PppoeTest, SessionChangesThatFindNothingChangeNothing)
{
	struct row {
		const char *what;
		const char *under_name;
		uint8_t op;
		uint32_t uifl;
		std::string log;
	} rows[] = {
	    {"no such carrying unit", "ge-1/0/3", PPPOE_SESS_UP, 999,
		"if_pfe_pppoe_update: uifl indx 0 not found while bringing session up"},
	    {"no such carrying device", "ge-9/9/9", PPPOE_SESS_UP, U,
		"if_pfe_pppoe_update: uifd not found for pseudo ifl " + std::to_string(S) + "\n"},
	};
	for (const row &r : rows) {
		host_console_clear();
		ASSERT_EQ(options(0, r.under_name), 0) << r.what;
		// The TLV itself is accepted; only the log and the untouched record show that no session
		// came up.
		ASSERT_EQ(change(r.op, r.uifl, 0x77), 0) << r.what;
		EXPECT_TRUE(console_has(r.log.c_str())) << r.what << "\n" << host_console_text();
		EXPECT_EQ(sess()->ps_up, 0u) << r.what;
		EXPECT_EQ(sess()->ps_session_id, 0) << r.what;
		EXPECT_EQ(pending(), nullptr) << r.what;
		EXPECT_TRUE(calls.idle.empty()) << r.what;
	}
}

TEST_F(PppoeTest, ServerResourcesByTheCarriersKind)
{
	vlx_product_type = 20;
	struct row {
		const char *what;
		uint8_t linkkind;
		uint16_t porttype;
		// Once a row has allocated the map it stays until TearDown, so the row without a map must
		// come before the one with it.
		bool map;
		uint16_t sid;		// afterwards
		std::string log;
	} rows[] = {
	    {"ATM carrier: the ATM layer's VC", PPPOE_UNDER_ATM, 64, false, 0x0042, ""},
	    {"Ethernet on another port", PPPOE_UNDER_ETHER, 64, false, 0,
		"PPPoE server not supported for non-Merrow device for session (ifl idx " +
		    std::to_string(S) + ")"},
	    {"queuing PIC without a map", PPPOE_UNDER_ETHER, 77, false, 0,
		"failed to get PPPoE chan id for underlying ifd ge-1/0/3"},
	    {"queuing PIC: the lowest free channel", PPPOE_UNDER_ETHER, 77, true, 0, ""},
	    {"another kind", 5, 64, false, 0,
		"if_pfe_pppoe_update:PPPoE server supported only onATM/Merrow interfaces "},
	};
	calls.atm_id = 0x42;
	for (const row &r : rows) {
		host_console_clear();
		under.ifl_linkkind = r.linkkind;
		carrier.ifd_type = r.porttype;
		if (r.map) {
			ASSERT_EQ(if_pfe_context_alloc(&carrier, nullptr, 0), 0);
			ASSERT_EQ(if_pfe_alloc_ifc(&carrier, IFC_ALLOC_MAP, nullptr), 0);
			// These ports keep no map of their own; the sessions' map
			// stands in as the module would see one.
			ifc *c = if_pfe_ifc_of(&carrier);
			// One bit for each channel, zeroed so that all start free. M_NOWAIT may return null,
			// hence the check that follows.
			c->ifc_bitstr = static_cast<uint8_t *>(
			    malloc(if_pfe_max_chan(&carrier) / 8, M_DEVBUF, M_NOWAIT | M_ZERO));
			ASSERT_NE(c->ifc_bitstr, nullptr);
		}
		// Drops the previous row's record; otherwise the id taken from the ATM row would still be
		// there when the next row expects 0.
		if_pfe_pppoe_sess_free(&session);
		ASSERT_EQ(options(PPPOE_MODE_SERVER), 0);
		ASSERT_EQ(change(PPPOE_SESS_RESOURCES, U, 0), 0);
		// For the queuing PIC with a map, 0 is the number of the channel taken and not a sign of
		// failure, which is why the count and bit 0 of the map are checked as well.
		EXPECT_EQ(sess()->ps_session_id, r.sid) << r.what;
		EXPECT_EQ(sess()->ps_uifl_index, U) << r.what;
		if (!r.log.empty())
			EXPECT_TRUE(console_has(r.log.c_str())) << r.what << "\n" << host_console_text();
		if (r.map) {
			ASSERT_EQ(if_pfe_ifc_of(&carrier)->ifc_nchans, 1) << r.what;
			EXPECT_EQ(if_pfe_ifc_of(&carrier)->ifc_bitstr[0] & 1, 1) << r.what;
			// The clean-up gives back the count, the session's delete
			// with the remove flag the channel itself.
			if_pfe_pppoe_release_session_resrc(&session);
			EXPECT_EQ(if_pfe_ifc_of(&carrier)->ifc_nchans, 0) << r.what;
			ASSERT_EQ(if_pfe_pppoe_chan_update_done(&session, 3), 0);
			EXPECT_EQ(if_pfe_ifc_of(&carrier)->ifc_bitstr[0] & 1, 0) << r.what;
			// And it is the lowest free one again.
			sess()->ps_session_id = 0;
			ASSERT_EQ(change(PPPOE_SESS_RESOURCES, U, 0), 0);
			EXPECT_EQ(if_pfe_ifc_of(&carrier)->ifc_nchans, 1) << r.what;
		}
	}
}

TEST_F(PppoeTest, AServerSessionTiesItsAtmCarrier)
{
	vlx_product_type = 7;
	under.ifl_linkkind = PPPOE_UNDER_ATM;
	ASSERT_EQ(options(PPPOE_MODE_SERVER), 0);
	ASSERT_EQ(change(PPPOE_SESS_UP, U, 0x99), 0);
	// The tie is made while the session comes up, before the engines have taken the channel.
	EXPECT_EQ(calls.atm_server, std::vector<ifl *>{&session});
	EXPECT_NE(pending(), nullptr);
	deliver();
	ASSERT_EQ(change(PPPOE_SESS_DOWN, U, 0x99), 0);
	EXPECT_EQ(calls.atm_server, (std::vector<ifl *>{&session, nullptr}));
	EXPECT_EQ(sess()->ps_session_id, 0x99) << "a server keeps its VC";
	deliver();
	// Deleting the unit unties it too.
	ASSERT_EQ(change(PPPOE_SESS_UP, U, 0x99), 0);
	deliver();
	calls.atm_server.clear();
	sess()->ps_uifl_index = U;
	journal.detach(&session);
	ASSERT_EQ(if_pfe_pppoe_iflconfig(&session, 3, nullptr), 0);
	EXPECT_EQ(calls.atm_server, std::vector<ifl *>{nullptr});
	EXPECT_EQ(sess(), nullptr) << "the session record goes with the unit";
}

TEST_F(PppoeTest, FramesGetTheirLengthField)
{
	// The field is the frame length less the header length: 100 - 22 = 78, and a frame that is all
	// header gets 0. In the last row the field would end at 21 + 2 = 23, past the 22-byte header.
	struct row {
		int framelen;
		uint8_t hdrlen, lenoff;
		int error;
		uint16_t field;
	} rows[] = {
	    {100, 22, 18, 0, 78},
	    {22, 22, 18, 0, 0},
	    {1514, 20, 18, 0, 1494},
	    {21, 22, 18, ENETDOWN, 0},	// shorter than its header
	    {100, 0, 0, ENETDOWN, 0},	// no header yet
	    {100, 22, 21, ENETDOWN, 0},	// the field past the header
	};
	if_pfe_pppoe_sess s = {};
	for (const row &r : rows) {
		s.ps_hdrlen = r.hdrlen;
		s.ps_lenoff = r.lenoff;
		// The fill makes an unwritten length field read 0xeeee, which the failing rows expect.
		std::vector<uint8_t> f(size_t(r.framelen), 0xee);
		mbuf *m = m_devget(reinterpret_cast<const char *>(f.data()), r.framelen, 0, 0, nullptr);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(if_pfe_pppoe_frame_length(&s, m), r.error) << r.framelen << "/" << int(r.hdrlen);
		uint8_t got[2] = {0xee, 0xee};
		if (r.lenoff + 2 <= r.framelen)
			m_copydata(m, r.lenoff, 2, got);
		if (r.error == 0)
			EXPECT_EQ(be16_get(got), r.field) << r.framelen;
		else
			EXPECT_EQ(be16_get(got), 0xeeee) << r.framelen << ": the frame is left alone";
		// if_pfe_pppoe_frame_length leaves the buffer with its caller, also when it fails.
		m_freem(m);
	}
}

TEST_F(PppoeTest, OutputDropsWithoutASessionOrWithTheCarrierDown)
{
	ASSERT_EQ(options(0), 0);
	ASSERT_EQ(change(PPPOE_SESS_UP, U, 0x1234), 0);
	// The first two rows keep the carrier up, so the unit alone causes the drop; the last two name
	// the proper session unit, so the carrier's flags do.
	struct row {
		const char *what;
		uint32_t unit_index;
		uint32_t carrier_flags;
	} rows[] = {
	    {"no such unit", 999, 0},
	    {"a unit of another device", U, 0},
	    {"carrier down (0x2)", S, 0x2},
	    {"carrier down (0x1)", S, 0x1},
	};
	for (const row &r : rows) {
		carrier.ifd_ifflags = r.carrier_flags;
		std::vector<uint8_t> f(100, 0);
		mbuf *m = m_devget(reinterpret_cast<const char *>(f.data()), 100, 0, 0, nullptr);
		ASSERT_NE(m, nullptr);
		m_pkthdr(m).lookup_ifl_index = r.unit_index;
		// The test does not free the buffer afterwards: the output method owns it even when it
		// drops the frame.
		EXPECT_EQ(pp->ifd_m.output(pp, m), ENETDOWN) << r.what;
	}
	EXPECT_EQ(pp->ifd_m.output, if_pfe_pppoe_output);
	EXPECT_EQ(pp->ifd_m.getrewrite, ttp_method_slot(if_pfe_pppoe_getrewrite));
}

TEST_F(PppoeTest, UnitInformationCarriesTheSession)
{
	ASSERT_EQ(options(0), 0);
	ASSERT_EQ(change(PPPOE_SESS_UP, U, 0x1234), 0);
	// A null buffer asks only for the size. The session adds 208 + 28 + 80 = 316 bytes to the
	// generic part, the 78-byte state TLV being padded to 80.
	const int base = if_pfe_linfo(2, &session, nullptr, 0);
	ASSERT_EQ(if_pfe_pppoe_linfo(2, &session, nullptr, 0), base + 316);
	// Eight bytes more than needed, filled with 0xcc, so that a write past the reported length
	// shows.
	std::vector<uint8_t> buf(size_t(base) + 316 + 8, 0xcc);
	const int n = if_pfe_pppoe_linfo(2, &session, buf.data(), uint32_t(buf.size()));
	ASSERT_EQ(n, base + 316);
	const uint8_t *t = buf.data() + base;
	auto hdr = [](const uint8_t *at, uint16_t *type, uint16_t *len) {
		memcpy(type, at, 2);
		memcpy(len, at + 2, 2);
	};
	uint16_t type, len;
	hdr(t, &type, &len);
	EXPECT_EQ(type, PPPOE_TLV_OPTIONS);
	EXPECT_EQ(len, 208);
	pppoe_opts_rec o;
	memcpy(&o, t + 4, sizeof o);
	EXPECT_STREQ(o.po_uifd_name, "ge-1/0/3");
	EXPECT_STREQ(o.po_text2, "isp-a");
	EXPECT_EQ(o.po_idle_timeout, 300u);
	EXPECT_EQ(o.po_timer2, 9u);
	hdr(t + 208, &type, &len);
	EXPECT_EQ(type, PPPOE_TLV_ENCAP_STATS);
	EXPECT_EQ(len, 28);
	EXPECT_EQ(t[212], 0xa0);
	EXPECT_EQ(t[235], 0xa0 + 23);
	hdr(t + 236, &type, &len);
	EXPECT_EQ(type, PPPOE_TLV_STATE);
	// The length leaves the padding out: the TLV starts at 236 and ends at 314, and the two bytes
	// after it must be zero.
	EXPECT_EQ(len, 78);
	pppoe_state_rec st;
	memcpy(&st, t + 240, sizeof st);
	EXPECT_EQ(st.pt_up, 1);
	EXPECT_EQ(st.pt_session_id, 0x1234);
	EXPECT_EQ(st.pt_block[63], 0x5a);
	EXPECT_EQ(memcmp(st.pt_peer, PEER, 6), 0);
	EXPECT_EQ(t[314], 0) << "padding";
	EXPECT_EQ(t[315], 0) << "padding";
	EXPECT_EQ(buf[size_t(n)], 0xcc) << "nothing past the TLVs";
	// One byte short of the full size yields 0, not a cut-off list of TLVs.
	EXPECT_EQ(if_pfe_pppoe_linfo(2, &session, buf.data(), uint32_t(base) + 315), 0)
	    << "too little room";
	EXPECT_EQ(if_pfe_pppoe_linfo(3, &session, nullptr, 0), base) << "a delete has none";
	deliver();
}

TEST_F(PppoeTest, TheDaemonsTlvsReachTheSessionThroughTheUnitParser)
{
	pppoe_opts_rec o = {};
	strcpy(o.po_uifd_name, "ge-1/0/3");
	o.po_mode = PPPOE_MODE_SERVER;
	std::vector<uint8_t> b(4 + sizeof o);
	// The TLV length counts its own 4-byte header: 4 + 204 = 208.
	const if_tlv h = {PPPOE_TLV_OPTIONS, uint16_t(b.size())};
	memcpy(b.data(), &h, 4);
	memcpy(b.data() + 4, &o, sizeof o);
	if_tlv_block blk = {};
	blk.tb_format = 1;
	blk.tb_data = b.data();
	blk.tb_len = uint16_t(b.size());
	ASSERT_EQ(if_pfe_iflconfig_tlv(pp, &session, &blk), 0);
	ASSERT_NE(sess(), nullptr);
	EXPECT_EQ(sess()->ps_mode, PPPOE_MODE_SERVER);
	// One byte short is refused.
	const if_tlv bad = {PPPOE_TLV_OPTIONS, uint16_t(b.size() - 1)};
	memcpy(b.data(), &bad, 4);
	// Header and block are shortened together, so the TLV still fits its block exactly and the
	// refusal comes from the size of the record.
	blk.tb_len = uint16_t(b.size() - 1);
	EXPECT_EQ(if_pfe_iflconfig_tlv(pp, &session, &blk), EINVAL);
}

} // namespace
} // namespace kernel
