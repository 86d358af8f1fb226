// The ATM media module's start: the "at-" prefix is the module's, and the
// units' circuits hand PPPoE discovery frames to the daemon's queue and
// session frames to the pp0 unit riding on them.

#include <gtest/gtest.h>

#include "pppoe_world.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netwan/atm/atm_input.h"
#include "netwan/atmpfe/if_pfe_atm.h"

namespace {

using namespace kernel;
using pppoeworld::bytes;

constexpr uint32_t P2P = 0x10;

TEST(AtmAttach, TheAtPrefixIsTheModulesOnce)
{
	pppoeworld::boot();
	ASSERT_EQ(if_pfe_atm_attach(), 0);
	ASSERT_EQ(if_pfe_atm_attach(), 0);	// a second start changes nothing
	// Each engine closes the module's deleted circuits and paths.
	EXPECT_EQ(if_pfe_atm_ifvc_delete_hook, &if_pfe_atm_ifvc_delete);
	EXPECT_EQ(if_pfe_atm_ifvp_delete_hook, &if_pfe_atm_ifvp_delete);
	const struct {
		const char *name;
		bool atm;
	} rows[] = {{"at-0/1/0", true}, {"at-3/0/1", true}, {"so-0/0/0", false}, {"pp0", false}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		ifd_creator *c = ifd_add_find(int(strlen(r.name)), r.name);
		ASSERT_NE(c, nullptr);
		EXPECT_EQ(c->ifc_create == if_pfe_atm_ifd_add, r.atm);
	}
}

TEST(AtmAttach, PppoeSessionsAndDiscoveryReachTheirLayer)
{
	ASSERT_EQ(if_pfe_atm_attach(), 0);
	ASSERT_EQ(atm_inputs.pppoe_input, &pppoe_input);
	pppoeworld::world w;
	ASSERT_NE(w.pp, nullptr);
	ifl other = {};
	// No session on the carrier yet.
	EXPECT_EQ(atm_inputs.pppoe_session_unit(&w.eunit, 0x1234), nullptr);
	ifl *s = nullptr;
	ASSERT_EQ(w.add(1, 0x1234, P2P, &s), 0);
	EXPECT_EQ(atm_inputs.pppoe_session_unit(&w.eunit, 0x1234), s);
	EXPECT_EQ(atm_inputs.pppoe_session_unit(&w.eunit, 0x1235), nullptr) << "another session";
	EXPECT_EQ(atm_inputs.pppoe_session_unit(&other, 0x1234), nullptr);

	// A discovery frame (0x8863) waits for the daemon with its unit; any
	// other type is dropped.
	while (mbuf *m = ifq_dequeue(&pppoe_intrq))
		m_freem(m);
	struct row {
		uint16_t type;
		bool queued;
	} rows[] = {{0x8863, true}, {0x0800, false}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.type);
		bytes f(60, 0);
		f[12] = uint8_t(r.type >> 8);
		f[13] = uint8_t(r.type);
		EXPECT_EQ(atm_inputs.pppoe_control(&w.eunit, pppoeworld::engine_frame(nullptr, f)), 0);
		mbuf *m = ifq_dequeue(&pppoe_intrq);
		ASSERT_EQ(m != nullptr, r.queued);
		if (m != nullptr) {
			EXPECT_EQ(m_pkthdr(m).rcv_ifl_index, w.eunit.ifl_index);
			m_freem(m);
		}
	}
}

} // namespace
