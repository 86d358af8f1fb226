// The forwarding-engine taps: listener counts and the discard-sample mode
// they give, the system configuration's field, the tap device's
// configuration methods, and tap input.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_tap.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/socketvar.h"
#include "netrtsock/rtsock_registry.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "vlx/vlx_caps.h"
#include "pfe_suite_boot.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);

namespace {

// Filled through rts_sysconf_ifstate_change_hook while the fixture has tap_record_sysconf
// installed. SetUp clears it as its second-last step, so flags raised while booting or attaching
// do not count towards a test's expectation.
std::vector<uint32_t> tap_sysconf;
void tap_record_sysconf(uint32_t f) { tap_sysconf.push_back(f); }

struct PfeTap : ::testing::Test {
	// These saved pointers are taken when the fixture is constructed, before SetUp replaces the
	// globals, so TearDown puts back the values from before the test.
	void (*saved_hook)(uint32_t) = rts_sysconf_ifstate_change_hook;
	vlx_kernel_caps caps{};
	vlx_kernel_caps *saved_caps = vlx_cap_p;
	void SetUp() override
	{
		pfe_suite_boot([] {
			sysctl_register_all(nullptr);
			ifinit(nullptr);
			malloc_init(M_IFLOGICAL);
			ASSERT_EQ(if_pfe_tap_attach(), 0);
		});
		vlx_cap_p = &caps;
		rts_sysconf_ifstate_change_hook = tap_record_sysconf;
		tap_sysconf.clear();
		// The counts are global and outlive a test, while the tests expect exact totals, so they
		// start from zero here.
		memset(if_pfe_tap_type_listeners, 0, sizeof(if_pfe_tap_type_listeners));
	}
	void TearDown() override
	{
		rts_sysconf_ifstate_change_hook = saved_hook;
		vlx_cap_p = saved_caps;
	}
};

TEST_F(PfeTap, TheDeviceIsAttachedOnce)
{
	ifd *d = ifd_find("tap", 3);
	ASSERT_EQ(d, &if_pfe_tap_ifd);
	EXPECT_EQ(d->ifd_index, 12);
	EXPECT_EQ(d->ifd_fpc, 255);
	EXPECT_EQ(d->ifd_encaps, 255);
	EXPECT_EQ(d->ifd_pfe_context, nullptr);
	EXPECT_EQ(rts_ifmmregister_callback, if_pfe_tap_ifmismatch_register);
}

TEST_F(PfeTap, ListenerCountsGiveTheDiscardSampleMode)
{
	EXPECT_EQ(if_pfe_tap_discard_sample_mode(), 0);
	if_pfe_tap_remove_listener(1);
	EXPECT_EQ(if_pfe_tap_type_listeners[1], 0u) << "no underflow";
	if_pfe_tap_add_listener(3);
	EXPECT_EQ(if_pfe_tap_type_listeners[0] + if_pfe_tap_type_listeners[1] +
	    if_pfe_tap_type_listeners[2], 0u) << "type 3 changes no count";
	// Registering with 0 acts as adding a type 1 listener and with 1 as removing it: the mode
	// reads 1 after this call and falls back to 0 after the later one.
	if_pfe_tap_ifmismatch_register(0);
	EXPECT_EQ(if_pfe_tap_discard_sample_mode(), 1);
	if_pfe_tap_add_listener(2);
	EXPECT_EQ(if_pfe_tap_discard_sample_mode(), 2) << "type 2 wins";
	if_pfe_tap_remove_listener(2);
	if_pfe_tap_ifmismatch_register(1);
	EXPECT_EQ(if_pfe_tap_discard_sample_mode(), 0);
	// Six calls were made: two removes, two adds and two registrations. The remove at count zero
	// and the add of type 3 changed no count but still raised the flag, so callers cannot take the
	// flag as proof of a change.
	EXPECT_EQ(tap_sysconf, std::vector<uint32_t>(6, 2u)) << "every call raises flag 2";
}

TEST_F(PfeTap, SystemConfigurationField)
{
	uint32_t v = 0;
	EXPECT_EQ(rt_msg_discard_sample(nullptr), 0) << "a peer that takes nothing";
	if_pfe_tap_discard_sample_set(&v);
	EXPECT_TRUE(tap_sysconf.empty()) << "the current count raises nothing";
	v = 3;
	caps.is_primary_master = 1;
	if_pfe_tap_discard_sample_set(&v);
	EXPECT_EQ(if_pfe_tap_type_listeners[1], 0u) << "ignored on a single-chassis master";
	caps.is_primary_master = 0;
	if_pfe_tap_discard_sample_set(&v);
	EXPECT_EQ(if_pfe_tap_type_listeners[1], 3u);
	EXPECT_EQ(tap_sysconf, std::vector<uint32_t>{2});
	uint32_t out = 0;
	if_pfe_tap_discard_sample_get(&out);
	EXPECT_EQ(out, 3u);
}

// The units an engine is sent.
std::vector<std::vector<uint8_t>> tap_units;
// Takes the place of pfe_unit_send and owns the mbuf it is given: the bytes are copied out of the
// chain before it is freed, and 0 reports the unit as sent.
int
tap_capture_unit(pfe_peer *, mbuf *m)
{
	std::vector<uint8_t> u(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(u.size()), u.data());
	m_freem(m);
	tap_units.push_back(u);
	return 0;
}
// Zeroed, aligned storage that gives the peer a non-null pfe_so. No socket is constructed in it.
alignas(8) uint8_t tap_fake_socket[sizeof(socket)];
peertype_attr tap_attr = {0x10, 4};
peertype_t tap_type = {&tap_attr, "PFE", 16376, 0, 0, 253, 0, nullptr, nullptr, nullptr,
	nullptr};
int tap_init(pfe_peer *p) { p->pfe_peertype = &tap_type; return 0; }

TEST_F(PfeTap, EnginesAreSentTheDiscardSampleMode)
{
	malloc_init(M_PFEPEER);
	malloc_init(M_PFEIPC);
	auto saved_send = pfe_unit_send;
	pfe_unit_send = tap_capture_unit;
	tap_units.clear();
	pfe_peer *p = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 2, 0);
	ASSERT_NE(p, nullptr);
	p->pfe_peertype = &tap_type;
	p->pfe_so = reinterpret_cast<socket *>(tap_fake_socket);
	p->pfe_mgmt_state = PFE_STATE_ONLINE;
	EXPECT_EQ(rt_msg_discard_sample(p), 0) << "a peer that does not take subtype 6";
	peer_flusher(p);
	EXPECT_TRUE(tap_units.empty());
	// Entry [9][6] is the peer's setting for message type 9, subtype 6. While it was zero the call
	// above still returned 0 but left nothing for the flusher to send.
	p->pfe_rcv_info_eff.rcv_ipc_stypes[9].stype_mode[6] = 4;
	const std::pair<std::vector<int>, uint8_t> rows[] = {
	    {{}, 0}, {{1}, 1}, {{1, 2}, 2}, {{2}, 2},
	};
	for (const auto &[types, mode] : rows) {
		memset(if_pfe_tap_type_listeners, 0, sizeof(if_pfe_tap_type_listeners));
		for (int t : types)
			if_pfe_tap_add_listener(uint32_t(t));
		tap_units.clear();
		ASSERT_EQ(rt_msg_discard_sample(p), 0);
		// The flusher is run by hand so that the message has reached tap_capture_unit before the
		// units are counted.
		peer_flusher(p);
		ASSERT_EQ(tap_units.size(), 1u);
		const std::vector<uint8_t> &u = tap_units[0];
		// Unit header, then one message: type 9, subtype 6, 4 bytes.
		ASSERT_EQ(u.size(), 8u + 8u + 4u);
		EXPECT_EQ(u[8] << 8 | u[9], 9);
		EXPECT_EQ(u[10] << 8 | u[11], 6);
		EXPECT_EQ(u[12] << 8 | u[13], 4);
		EXPECT_EQ(std::vector<uint8_t>(u.begin() + 16, u.end()),
		    (std::vector<uint8_t>{mode, 0, 0, 0}));
	}
	pfe_peer_free(p);
	pfe_unit_send = saved_send;
}

TEST_F(PfeTap, UnitAndFamilyConfiguration)
{
	ifd *d = &if_pfe_tap_ifd;
	ifl_msg msg{};
	msg.iflm_unit = 1;
	ifl *u = nullptr;
	EXPECT_EQ(if_pfe_tap_iflconfig(d, nullptr, 1, &msg, &u), EINVAL) << "unit 1";
	msg.iflm_unit = 0;
	msg.iflm_flags = 0xffffffff;
	ASSERT_EQ(if_pfe_tap_iflconfig(d, nullptr, 1, &msg, &u), 0);
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(ifl_find(d, 0), u);
	// All bits were asked for, so what remains is the mask itself.
	EXPECT_EQ(u->ifl_flags, 0x191cacd6u) << "flags masked";
	EXPECT_EQ(if_pfe_tap_type_listeners[2], 1u);
	EXPECT_EQ(if_pfe_tap_discard_sample_mode(), 2);
	EXPECT_EQ(if_pfe_tap_iffconfig(u, nullptr, 1, nullptr, nullptr, nullptr),
	    EPROTONOSUPPORT);
	msg.iflm_flags = 0x4;
	EXPECT_EQ(if_pfe_tap_iflconfig(d, u, 2, &msg, nullptr), 0);
	EXPECT_EQ(u->ifl_flags, 0x4u);
	// Operation 3 deletes the unit, and with it goes the type 2 listener that creating the unit
	// had added, so the count returns to 0.
	EXPECT_EQ(if_pfe_tap_iflconfig(d, u, 3, &msg, nullptr), 0);
	EXPECT_EQ(ifl_find(d, 0), nullptr);
	EXPECT_EQ(if_pfe_tap_type_listeners[2], 0u);
}

TEST_F(PfeTap, DeviceChangeFlags)
{
	ifd *d = &if_pfe_tap_ifd;
	ifdev_msg msg{};
	EXPECT_EQ(if_pfe_tap_ifdconfig(d, 1, &msg), EOPNOTSUPP);
	uint32_t flags = d->ifd_ifflags;
	msg.ifdm_state = 0x0002 | 0x0100;
	ASSERT_EQ(if_pfe_tap_ifdconfig(d, 2, &msg), 0);
	EXPECT_EQ(d->ifd_ifflags & 0x0302, 0x0002u) << "0x0100 is cleared by a change";
	EXPECT_EQ(d->ifd_hwstate & 0x2, 0) << "flag 0x0002 set: hardware bit cleared";
	msg.ifdm_state = 0;
	ASSERT_EQ(if_pfe_tap_ifdconfig(d, 2, &msg), 0);
	EXPECT_EQ(d->ifd_hwstate & 0x2, 0x2) << "flag 0x0002 cleared: hardware bit set";
	// The device is a global that other tests use too, so its earlier flags go back through the
	// same change operation.
	msg.ifdm_state = flags;
	ASSERT_EQ(if_pfe_tap_ifdconfig(d, 2, &msg), 0);
}

TEST_F(PfeTap, InputFreesEveryPacket)
{
	// 224.0.0.5 is not looked up; an IPv6 copy is not examined; both are
	// freed.
	u_int before = mbstat.m_mbufs;
	std::vector<uint8_t> ip(20, 0);
	ip[0] = 0x45;
	ip[16] = 224, ip[19] = 5;
	if_pfe_tap_input(2, m_devget(reinterpret_cast<const char *>(ip.data()), 20, 0, 0,
	    nullptr));
	// Two bytes are too few for the 20-byte header that 0x45 announces, so this packet takes the
	// path for a truncated header.
	std::vector<uint8_t> cut = {0x45, 0};
	if_pfe_tap_input(2, m_devget(reinterpret_cast<const char *>(cut.data()), 2, 0, 0,
	    nullptr));
	if_pfe_tap_input(6, m_devget(reinterpret_cast<const char *>(ip.data()), 20, 0, 0,
	    nullptr));
	EXPECT_EQ(mbstat.m_mbufs, before);
}

} // namespace
} // namespace kernel
