// Link protection of an aggregated Ethernet bundle of a primary (member 0)
// and a backup (member 1): which member is active and the protection state
// after each link change, timer expiry and operator command, the bundle
// counting the active member only, the next-hop view's active bytes, and
// the commands refused for the state.

#include <cstring>

#include "ae_dev_fixture.h"
#include "net/agg/if_agg_member.h"
#include "net/if_gen.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace lacptest {
namespace {

// UP and DOWN change a member's link, WAIT lets the clock run, and the next three send operator
// commands. OFF and ON toggle protection itself, so one table can mix link, timer and
// configuration events.
enum op { UP, DOWN, WAIT, SWITCH, REVERT, UNKNOWN_CMD, OFF, ON };
constexpr int NONE = -1;

// One action and what must hold right after it. Steps build on each other, so a row's expectation
// depends on the rows before it. Rows other than UP and DOWN carry a 0 in member that run()
// ignores.
struct step {
	op what;
	int member;	// for UP and DOWN
	uint8_t state;
	int active;	// the member that is active, or NONE
	int error;	// of a command
};

struct lp_world : ae_dev_world {
	// Protection on, both members down, the primary in slot 0 and the
	// backup in slot 1.
	lp_world()
	{
		// Protection goes on before the members join, and each member is marked down (flag 0x1)
		// before it is added. Every test therefore starts with nothing active and the state at
		// wait-for-primary.
		protect(true);
		uint8_t opts[LACP_OPTS_LEN] = {};
		for (int i = 0; i < 2; i++) {
			member[i].ifd_ifflags |= 0x1;
			// The first option byte carries the role: 1 makes member 0 the primary, 2 makes member
			// 1 the backup.
			opts[0] = uint8_t(i + 1);
			EXPECT_EQ(ae_add_cifd_to_pifd(&member[i], &ae, opts, uint8_t(i + 1)), 0);
		}
	}
	~lp_world()
	{
		// Results are dropped because a test may already have taken a member out, as the one
		// deleting member 0 does.
		for (int i = 0; i < 2; i++)
			(void)ae_delete_cifd_from_pifd(&member[i], &ae);
	}
	void protect(bool on)
	{
		// The rest of the option block stays zero, so each call sends protection as its only
		// nonzero option.
		std::vector<uint8_t> opts(AE_DEVOPT_LEN);
		opts[AE_DEVOPT_LINK_PROTECT] = on;
		EXPECT_EQ(tlv(70, opts), 0);
	}
	void link(int i, bool up)
	{
		if (up)
			member[i].ifd_ifflags &= ~0x1u;
		else
			member[i].ifd_ifflags |= 0x1;
		// The call passes the device alone, so the flag must already hold the new link state when
		// it is made.
		agg_linkstate_ifd_change(&member[i]);
	}
	// The command code travels in the second byte of the value, after a zero byte.
	int command(uint8_t cmd) { return tlv(138, {0, cmd}); }
	// Reports the lowest active index, so two active ports would read as 0; the table test also
	// checks both children's acr_active while protection is on.
	int active() const
	{
		for (int i = 0; i < 2; i++)
			if (dev.ad_lacp.al_ports[i].lp_active)
				return i;
		return NONE;
	}
	int run(const step &s)
	{
		switch (s.what) {
		case UP:
		case DOWN:
			link(s.member, s.what == UP);
			return 0;
		case WAIT:
			// Long enough for a pending protection timer to fire: after a lone backup comes up,
			// this step moves it from waiting to active.
			run_clock(1.05);
			return 0;
		case SWITCH:
			return command(AE_LP_CMD_SWITCH);
		case REVERT:
			return command(AE_LP_CMD_REVERT);
		case UNKNOWN_CMD:
			return command(3);
		case OFF:
		case ON:
			protect(s.what == ON);
			return 0;
		}
		// Reached only for a value outside the enum; -1 matches no row's expected error, so such a
		// step fails.
		return -1;
	}
	// The run() taking a step hides the base class's run(), hence the qualified call.
	static void run_clock(double secs) { bundle_world::run(secs); }
};

constexpr uint8_t WAIT_P = LINK_PROT_STATE_WAIT_FOR_PRIMARY, P_ACT = LINK_PROT_STATE_PRIMARY_ACTIVE,
	B_ACT = LINK_PROT_STATE_BACKUP_ACTIVE, NONE_ACT = LINK_PROT_STATE_NONE_ACTIVE;

struct lp_case {
	const char *what;
	std::vector<step> steps;
};

TEST(AeLinkProtection, StatesFollowLinksTimerAndCommands)
{
	// In the nothing-up case, the first WAIT changes nothing. UP 1 then starts the wait, DOWN 1
	// leaves it running, and the expiry gives NONE_ACT. From there UP 1 gives B_ACT at once,
	// without a second wait.
	const lp_case cases[] = {
	    {"the primary up first is active at once",
		{{UP, 0, P_ACT, 0, 0}, {UP, 1, P_ACT, 0, 0}, {WAIT, 0, P_ACT, 0, 0}}},
	    {"a backup up first waits for the timer, then takes over",
		{{UP, 1, WAIT_P, NONE, 0}, {WAIT, 0, B_ACT, 1, 0}}},
	    {"the primary coming up before the timer wins, the timer is stopped",
		{{UP, 1, WAIT_P, NONE, 0}, {UP, 0, P_ACT, 0, 0}, {WAIT, 0, P_ACT, 0, 0}}},
	    {"the timer with nothing up leaves none active; the first up member wins",
		{{WAIT, 0, WAIT_P, NONE, 0}, {UP, 1, WAIT_P, NONE, 0}, {DOWN, 1, WAIT_P, NONE, 0},
		    {WAIT, 0, NONE_ACT, NONE, 0}, {UP, 1, B_ACT, 1, 0}}},
	    {"the backup takes over a failed primary and keeps it once the primary is back",
		{{UP, 0, P_ACT, 0, 0}, {UP, 1, P_ACT, 0, 0}, {DOWN, 0, B_ACT, 1, 0},
		    {UP, 0, B_ACT, 1, 0}}},
	    {"a failed primary without a backup leaves none; the primary back is active",
		{{UP, 0, P_ACT, 0, 0}, {DOWN, 0, NONE_ACT, NONE, 0}, {UP, 0, P_ACT, 0, 0}}},
	    {"the backup failing hands back to an up primary",
		{{UP, 1, WAIT_P, NONE, 0}, {WAIT, 0, B_ACT, 1, 0}, {UP, 0, B_ACT, 1, 0},
		    {DOWN, 1, P_ACT, 0, 0}}},
	    {"an inactive member going down changes nothing",
		{{UP, 0, P_ACT, 0, 0}, {UP, 1, P_ACT, 0, 0}, {DOWN, 1, P_ACT, 0, 0}}},
	    {"switch and revert move the role between up members",
		{{UP, 0, P_ACT, 0, 0}, {UP, 1, P_ACT, 0, 0}, {SWITCH, 0, B_ACT, 1, 0},
		    {REVERT, 0, P_ACT, 0, 0}}},
	    {"commands the state does not allow are refused and change nothing",
		{{UP, 0, P_ACT, 0, 0}, {SWITCH, 0, P_ACT, 0, EINVAL}, {REVERT, 0, P_ACT, 0, EINVAL},
		    {UP, 1, P_ACT, 0, 0}, {SWITCH, 0, B_ACT, 1, 0}, {DOWN, 0, B_ACT, 1, 0},
		    {REVERT, 0, B_ACT, 1, EINVAL}, {UNKNOWN_CMD, 0, B_ACT, 1, EINVAL}}},
	    {"switching protection off resets it; on again the up primary is active",
		{{UP, 1, WAIT_P, NONE, 0}, {WAIT, 0, B_ACT, 1, 0}, {UP, 0, B_ACT, 1, 0},
		    {OFF, 0, WAIT_P, NONE, 0}, {ON, 0, P_ACT, 0, 0}}},
	};
	for (const lp_case &c : cases) {
		// A fresh bundle for each case keeps timers and roles from leaking into the next one.
		lp_world w;
		ASSERT_EQ(w.dev.ad_lp_state, WAIT_P) << c.what;
		int n = 0;
		for (const step &s : c.steps) {
			EXPECT_EQ(w.run(s), s.error) << c.what << ", step " << n;
			EXPECT_EQ(w.dev.ad_lp_state, s.state) << c.what << ", step " << n;
			EXPECT_EQ(w.active(), s.active) << c.what << ", step " << n;
			// After OFF no member holds the role, so the checks tying the bundle to its active
			// member apply only while protection is on.
			const bool on = w.dev.ad_bundle.ae_link_protect;
			if (on) {
				// The bundle counts the active member alone, and the next
				// hops weigh by the same bytes.
				EXPECT_EQ(bool(w.ae.ifd_ifflags & 0x1), s.active == NONE)
				    << c.what << ", step " << n;
				for (int i = 0; i < 2; i++)
					EXPECT_EQ(w.dev.ad_bundle.ae_children[i].acr_active, s.active == i)
					    << c.what << ", step " << n;
				// With no active member the expected value is null, which also keeps -1 from being
				// used as an index.
				EXPECT_EQ(ae_get_active_link(&w.ae), s.active == NONE ? nullptr :
				    &w.member[s.active]) << c.what << ", step " << n;
			}
			n++;
		}
	}
}

TEST(AeLinkProtection, MembersAndRolesAsTheBundleSeesThem)
{
	lp_world w;
	// 9 is no valid index, so an output left unwritten would show.
	int pri = 9, bak = 9;
	get_primary_backup_ind(&w.ae, &pri, &bak);
	EXPECT_EQ(pri, 0);
	EXPECT_EQ(bak, 1);
	EXPECT_FALSE(ae_is_primary_up(&w.ae));
	w.link(1, true);
	EXPECT_TRUE(ae_is_backup_up(&w.ae));
	// The active member leaving hands over to the other one.
	w.link(0, true);
	ASSERT_EQ(w.active(), 0);
	// Both links are up here, so the backup takes over within the delete call, with no timer wait.
	ASSERT_EQ(ae_delete_cifd_from_pifd(&w.member[0], &w.ae), 0);
	EXPECT_EQ(w.active(), 1);
	EXPECT_EQ(w.dev.ad_lp_state, B_ACT);
	get_primary_backup_ind(&w.ae, &pri, &bak);
	EXPECT_EQ(pri, -1);
	EXPECT_EQ(bak, 1);
	get_primary_backup_ind(nullptr, &pri, &bak);
	EXPECT_EQ(pri, -1);
	EXPECT_EQ(bak, -1);
	EXPECT_EQ(ae_get_active_link(nullptr), nullptr);
	// A device that is no member is logged and ignored.
	ifd stray = {};
	EXPECT_EQ(if_pfe_ae_handle_event(&stray, AE_CIFD_UP), 0);
	// 42 lies outside the named events, 2 to 9, and must leave the active member alone even for a
	// real member.
	EXPECT_EQ(if_pfe_ae_handle_event(&w.member[1], 42), 0);
	EXPECT_EQ(w.active(), 1);
}

// On a replicated engine a member's active byte follows the state the
// primary engine gave the bundle, by the member's role; elsewhere it is
// the link-protection machine's and stays.
TEST(AeLinkProtection, AReplicaActivatesTheLinkTheStateNames)
{
	lp_world w;
	// In the replica rows before is the opposite of after, so a call that did nothing would fail.
	// The last row names the primary's state, yet its byte stays 0 because the engine is no
	// replica.
	struct row {
		bool replica;
		uint8_t state;
		int port;		// role = port + 1 (primary, backup)
		uint8_t before, after;
	} rows[] = {
		{true, P_ACT, 0, 0, 1}, {true, P_ACT, 1, 1, 0}, {true, B_ACT, 1, 0, 1},
		{true, B_ACT, 0, 1, 0}, {true, NONE_ACT, 0, 1, 0}, {false, P_ACT, 0, 0, 0},
	};
	vlx_kernel_caps caps = {};
	vlx_kernel_caps *saved = vlx_cap_p;
	vlx_cap_p = &caps;
	for (const row &r : rows) {
		SCOPED_TRACE(int(&r - rows));
		caps.is_state_replica = r.replica;
		w.dev.ad_lp_state = r.state;
		lacp_port &p = w.dev.ad_lacp.al_ports[r.port];
		p.lp_active = r.before;
		if_pfe_ae_activate_link(&w.ae, &p);
		EXPECT_EQ(p.lp_active, r.after);
	}
	// A port without a role keeps its byte.
	caps.is_state_replica = 1;
	lacp_port &p = w.dev.ad_lacp.al_ports[0];
	// With role 1 the backup-active state would clear this byte, as the fourth row shows; role 0
	// must leave it at 1.
	p.lp_role = 0;
	p.lp_active = 1;
	w.dev.ad_lp_state = B_ACT;
	if_pfe_ae_activate_link(&w.ae, &p);
	EXPECT_EQ(p.lp_active, 1);
	// Role and byte go back before the world's destructor removes the members.
	p.lp_role = 1;
	p.lp_active = 0;
	// The global must not keep pointing at the local caps, which are destroyed before the world
	// is.
	vlx_cap_p = saved;
}

TEST(AeLinkProtection, NamesOfStatesAndEvents)
{
	// The valid states are single bits; 3, a mix of two, is as invalid as 0.
	const struct { uint8_t state; const char *name; } states[] = {
	    {1, "LINK_PROT_STATE_WAIT_FOR_PRIMARY"}, {2, "LINK_PROT_STATE_PRIMARY_ACTIVE"},
	    {4, "LINK_PROT_STATE_BACKUP_ACTIVE"}, {8, "LINK_PROT_STATE_NONE_ACTIVE"},
	    {3, "INVALID"}, {0, "INVALID"},
	};
	for (auto s : states)
		EXPECT_STREQ(link_prot_state_to_str(s.state), s.name);
	const struct { int event; const char *name; } events[] = {
	    {2, "AE_CIFF_ADD"}, {3, "AE_CIFD_UP"}, {4, "AE_CIFD_DOWN"}, {5, "AE_CIFD_DELETE"},
	    {6, "AE_CIFF_DELETE"}, {7, "AE_REQUEST_SWITCH"}, {8, "AE_REQUEST_REVERT"},
	    {9, "AE_CIFD_ADD"}, {0, "UNKNOWN"}, {1, "UNKNOWN"}, {10, "UNKNOWN"}, {-1, "UNKNOWN"},
	};
	for (auto e : events)
		EXPECT_STREQ(ae_evid_to_name(e.event), e.name);
}

} // namespace
} // namespace lacptest

namespace lacptest {
namespace {

TEST(AeLinkProtection, MemberFamilyInformationTellsWhichMemberIsActive)
{
	lp_world w;
	ifl bundle_unit = {};
	ASSERT_EQ(ifl_attach(&w.ae, &bundle_unit, 0), 0);
	ae_member_ext x = {};
	strcpy(x.amf_bundle, "ae0.0");
	iff fam[2] = {};
	// The families are filled in by hand and share one extension, so both members name the same
	// bundle unit.
	for (int i = 0; i < 2; i++) {
		fam[i].iff_af = AF_AE_MEMBER;
		fam[i].iff_ifl = &w.unit[i];
		fam[i].iff_ext = &x;
	}
	w.link(0, true);
	ASSERT_EQ(w.active(), 0);
	for (int i = 0; i < 2; i++) {
		if_obj_entry reply[IF_OBJ_IFF_SLOTS] = {};
		EXPECT_EQ(ae_ether_iffinfo(1, &fam[i], reinterpret_cast<uint8_t *>(reply)), 0);
		EXPECT_EQ(reply[AE_OBJ_ACTIVE_LINK].kind, IF_OBJ_IFD) << i;
		EXPECT_EQ(reply[AE_OBJ_ACTIVE_LINK].slot, 15u) << i;
		// The inactive member gets an entry too, with value 0, so "not active" differs from "no
		// entry".
		EXPECT_EQ(reply[AE_OBJ_ACTIVE_LINK].value, i == 0 ? 1u : 0u) << i;
		for (uint32_t e = 0; e < IF_OBJ_IFF_SLOTS; e++)
			if (e != AE_OBJ_ACTIVE_LINK)
				EXPECT_EQ(reply[e].kind, 0u) << e;
	}
	// Without protection, without a reply or outside a bundle: nothing.
	if_obj_entry reply[IF_OBJ_IFF_SLOTS] = {};
	EXPECT_EQ(ae_ether_iffinfo(1, &fam[0], nullptr), 0);
	iff loose = fam[0];
	ae_member_ext nowhere = {};
	strcpy(nowhere.amf_bundle, "ae9.0");
	loose.iff_ext = &nowhere;
	EXPECT_EQ(ae_ether_iffinfo(1, &loose, reinterpret_cast<uint8_t *>(reply)), 0);
	w.protect(false);
	EXPECT_EQ(ae_ether_iffinfo(1, &fam[0], reinterpret_cast<uint8_t *>(reply)), 0);
	// One reply array serves both the unknown-bundle and the protection-off call, so an entry
	// written by either would show here.
	for (const if_obj_entry &e : reply)
		EXPECT_EQ(e.kind, 0u);
	// The unit is a local and must leave the bundle device before it goes out of scope.
	ifl_detach(&bundle_unit);
}

} // namespace
} // namespace lacptest
