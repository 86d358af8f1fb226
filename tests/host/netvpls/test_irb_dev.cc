// The IRB device and its units as the interface daemon makes them: the
// device add's checks, the unit's start, configuration and information,
// point changes binding it to a VPLS table, family MTUs, and the
// destination-filter messages an engine gets.

#include "irb_fixture.h"

#include "../ether/ge_peer_fixture.h"
#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/if_fambind.h"
#include "net/if_pointchange.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "vlx/vlx_caps.h"
#include "machine/host_mbuf.h"

namespace irbtest {
namespace dev {

using gepeer::wire;
using gepeer::wires;

// These tests call the IRB device's entry points directly with requests built by hand. dev_request
// holds a valid add request, which the refusal test spoils one detail at a time and the IrbDevice
// fixture uses to make the device; unit() and point() then add units and bind them to the
// fixture's table. What an engine would hear is read back as the messages flushed from a peer.
// There is one device, held in the global the_irbifd, so teardown has to delete the units and then
// the device before the next test can add its own.
const uint8_t dev_mac[6] = {0x00, 0x05, 0x85, 0x7e, 0x00, 0x01};

// A device add request for the IRB device.
struct dev_request {
	// The message points into these two buffers, so a request has to outlive the calls that use
	// it, and a copy would still point at the original's buffers.
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	uint8_t lladdr[18] = {};
	ifdev_msg msg = {};
	// The defaults make a request that the add accepts, so a row of the refusal test fails for the
	// one thing it changes.
	dev_request(uint16_t porttype = IRB_PORT_TYPE, bool with_media = true)
	{
		reinterpret_cast<if_pfe_media *>(media)->pm_porttype = porttype;
		ether_sdl_init(reinterpret_cast<sockaddr_dl *>(lladdr), dev_mac);
		if (with_media) {
			msg.ifdm_media = media;
			msg.ifdm_media_len = sizeof(media);
		}
		msg.ifdm_lladdr = lladdr;
		msg.ifdm_lladdr_len = sizeof(lladdr);
	}
	int add(const char *name, ifd **out)
	{
		return irb_ifd_add(nullptr, 1, int(std::strlen(name)), name, &msg, out);
	}
};

TEST(IrbDeviceAdd, BadRequestsAreRefusedAndNothingStays)
{
	struct row {
		const char *what;
		const char *name;
		uint16_t porttype;
		bool media;
		// An index of -1 leaves the record as it is. For example, 0 and 19 make the record claim
		// 19 bytes where the request carries 18.
		int lladdr_byte, lladdr_value;	// one byte of the record changed
		// The length given in the request, apart from the one inside the record; 0 also takes the
		// pointer away.
		uint32_t lladdr_len;
		int error;
	} rows[] = {
	    {"no media record", "irb", IRB_PORT_TYPE, false, -1, 0, 18, EINVAL},
	    {"another port type", "irb", 6, true, -1, 0, 18, EINVAL},
	    {"slot 3", "irb-3/0/0", IRB_PORT_TYPE, true, -1, 0, 18, EINVAL},
	    {"PIC 4", "irb-255/4/0", IRB_PORT_TYPE, true, -1, 0, 18, EINVAL},
	    {"no link address", "irb", IRB_PORT_TYPE, true, -1, 0, 0, EINVAL},
	    {"record shorter than received", "irb", IRB_PORT_TYPE, true, -1, 0, 17, EINVAL},
	    {"record past its name", "irb", IRB_PORT_TYPE, true, 0, 19, 18, EINVAL},
	    {"another family", "irb", IRB_PORT_TYPE, true, 1, 17, 18, EINVAL},
	    {"five-byte address", "irb", IRB_PORT_TYPE, true, 10, 5, 18, EINVAL},
	};
	for (const row &r : rows) {
		dev_request rq(r.porttype, r.media);
		if (r.lladdr_byte >= 0)
			rq.lladdr[r.lladdr_byte] = uint8_t(r.lladdr_value);
		rq.msg.ifdm_lladdr_len = r.lladdr_len;
		if (r.lladdr_len == 0)
			rq.msg.ifdm_lladdr = nullptr;
		ifd *d = nullptr;
		EXPECT_EQ(rq.add(r.name, &d), r.error) << r.what;
		// Both the global and the name lookup must come up empty, as a device left behind would
		// make the fixture's later add fail with EEXIST.
		EXPECT_EQ(the_irbifd, nullptr) << r.what;
		EXPECT_EQ(ifd_find(r.name, int(std::strlen(r.name))), nullptr) << r.what;
	}
}

// The one IRB device of these tests, made for each and deleted after.
struct IrbDevice : ::testing::Test {
	dev_request rq;
	ifd *d = nullptr;
	vrtb *t = nullptr;
	// Set only by a test that brings an engine online; TearDown frees it if it is not null.
	pfe_peer *p = nullptr;

	static void SetUpTestSuite()
	{
		host_mbuf_boot();
		malloc_init(M_PFEIPC);
		malloc_init(M_PFEPEER);
		gepeer::unit_journal::init_registry();
	}
	void SetUp() override
	{
		irb_initialize();
		ASSERT_EQ(rq.add("irb", &d), 0);
		ASSERT_EQ(the_irbifd, d);
		t = make_vrtb();
	}
	void TearDown() override
	{
		// The listener is set up anew and the recorded messages are dropped, so that the next test
		// with a peer starts from nothing.
		if (p != nullptr) {
			pfe_peer_free(p);
			pfe_listener_init();
			wires.clear();
		}
		// Deleting a unit takes it off the device, so the search starts from the beginning each
		// time until nothing is left. A unit that still has a family is refused and would be found
		// forever; the ASSERT leaves the loop then. Tests therefore have to unlink their families
		// before they end.
		for (ifl *l; (l = ifl_findnext(d, nullptr)) != nullptr;)
			ASSERT_EQ(irb_iflconfig(d, l, 3, nullptr, nullptr), 0);
		EXPECT_EQ(irb_ifdconfig(d, 3, &rq.msg), 0);
		EXPECT_EQ(the_irbifd, nullptr);
	}
	// Makes a unit with op 1 and returns it, or null if that failed. Without link parameters it
	// gets the default MTU, kind and encapsulation. TearDown deletes it unless the test did.
	ifl *unit(uint32_t nr, const uint8_t *params = nullptr, uint32_t params_len = 0)
	{
		ifl_msg m = {};
		m.iflm_unit = nr;
		m.iflm_link_params = const_cast<uint8_t *>(params);
		m.iflm_link_params_len = params_len;
		ifl *l = nullptr;
		EXPECT_EQ(irb_iflconfig(d, nullptr, 1, &m, &l), 0);
		return l;
	}
	uint16_t index() const { return t->vrtb_rtb.rtb_index; }
	// A point change of the unit with the TLVs.
	int point(ifl *l, std::vector<uint8_t> tlvs, uint64_t flags = 0, uint64_t values = 0)
	{
		if_pointchange pc = {};
		// The flags item is announced only for a non-zero mask, so a call with TLVs alone says
		// nothing about flags.
		pc.items = flags != 0 ? IF_PC_ITEM_FLAGS : 0;
		pc.flags = flags;
		pc.values = values;
		pc.info = tlvs.empty() ? nullptr : tlvs.data();
		pc.infolen = uint32_t(tlvs.size());
		return if_pfe_irb_iflpointchange(d, l, &pc);
	}
	// Builds a TLV of three 16-bit fields, type, length and table index, with zeros after them. A
	// len other than the default gives a malformed one.
	static std::vector<uint8_t> table_tlv(uint16_t table, uint16_t len = IRB_TLV_RTB_LEN)
	{
		// At least 8 bytes are there whatever len says: with a len of 6 only the length field is
		// short, and the copies below stay inside the buffer.
		std::vector<uint8_t> v(len < 8 ? 8 : len, 0);
		const uint16_t type = IRB_TLV_RTB;
		std::memcpy(v.data(), &type, 2);
		std::memcpy(v.data() + 2, &len, 2);
		std::memcpy(v.data() + 4, &table, 2);
		return v;
	}
};

TEST_F(IrbDevice, IsOneEthernetPseudoDevice)
{
	EXPECT_EQ(d->ifd_type, IRB_PORT_TYPE);
	EXPECT_EQ(d->ifd_fpc, 255);
	EXPECT_EQ(d->ifd_encaps, 1);
	EXPECT_EQ(std::memcmp(d->ifd_ether->ed_lladdr.sdl_data, dev_mac, 6), 0);
	ifd *second = nullptr;
	EXPECT_EQ(rq.add("irb", &second), EEXIST);
	EXPECT_EQ(second, nullptr);
	// Configuration ops, statistics and the information record.
	EXPECT_EQ(irb_ifdconfig(d, 1, &rq.msg), EINVAL);
	EXPECT_EQ(irb_ifdconfig(d, 4, &rq.msg), 0);
	EXPECT_EQ(irb_ifdconfig(d, 9, &rq.msg), EOPNOTSUPP);
	EXPECT_EQ(if_pfe_irb_stat(d, 0, nullptr, 6, nullptr), 0);
	EXPECT_EQ(if_pfe_irb_stat(d, 0, nullptr, 1, nullptr), -1);
	// A null buffer asks for the size alone.
	EXPECT_EQ(if_pfe_irb_devinfo(d, nullptr), 44);
	uint8_t info[64];
	std::memset(info, 0xee, sizeof(info));
	// The first byte is read as the kind of request before the record overwrites it: 0 asks for
	// the record, and 7 further down is refused.
	info[0] = 0;
	EXPECT_EQ(if_pfe_irb_devinfo(d, info), 1);
	uint16_t type, len;
	std::memcpy(&type, info, 2);
	std::memcpy(&len, info + 2, 2);
	EXPECT_EQ(type, 4);
	// The length counts the 4-byte type and length header too, so it equals the size reported for
	// a null buffer.
	EXPECT_EQ(len, 44);
	EXPECT_EQ(info[44], 0xee);	// nothing past the record
	info[0] = 7;
	EXPECT_EQ(if_pfe_irb_devinfo(d, info), EOPNOTSUPP);
}

TEST_F(IrbDevice, FlagChangeTakesOnlyTheMaskedBits)
{
	rq.msg.ifdm_snmp_index.iflx_index = 77;
	const uint32_t before = d->ifd_ifflags;
	if_pfe_ifd_config_req r;
	ASSERT_EQ(if_pfe_ifd_config_req_decode(&rq.msg, &r), 0);
	EXPECT_EQ(irb_ifdconfig(d, 2, &rq.msg), 0);
	EXPECT_EQ(d->ifd_snmp, 77u);
	// The mask holds the bits a change may touch. Comparing the rest before and after shows that
	// they keep their values whatever the request carries.
	EXPECT_EQ(d->ifd_ifflags & ~0x26808f0eu, before & ~0x26808f0eu);
}

TEST_F(IrbDevice, NewUnitStartsUnboundAndHardDown)
{
	struct row {
		const char *what;
		// Link parameters as bytes: a 32-bit MTU with the low byte first, then optionally the kind
		// and the encapsulation. 0x28, 0x23 is 0x2328, or 9000; 0xdc, 0x05 is 0x05dc, or 1500.
		std::vector<uint8_t> params;
		uint32_t mtu;
		uint8_t kind, encaps;
	} rows[] = {
	    {"no record", {}, 1514, 3, 14},
	    {"MTU only", {0x28, 0x23, 0, 0}, 9000, 3, 14},
	    {"MTU, kind and encapsulation", {0xdc, 0x05, 0, 0, 5, 27}, 1500, 5, 27},
	};
	// Units of earlier rows stay until TearDown, so each row needs a number of its own.
	uint32_t nr = 0;
	for (const row &r : rows) {
		ifl *l = unit(nr++, r.params.empty() ? nullptr : r.params.data(),
		    uint32_t(r.params.size()));
		ASSERT_NE(l, nullptr) << r.what;
		EXPECT_EQ(l->ifl_mtu, r.mtu) << r.what;
		EXPECT_EQ(l->ifl_linkkind, r.kind) << r.what;
		EXPECT_EQ(l->ifl_encaps, r.encaps) << r.what;
		EXPECT_TRUE(l->ifl_flags & IRB_IFL_HARDDOWN) << r.what;
		EXPECT_EQ(l->ifl_bandwidth, IRB_DEFAULT_BANDWIDTH) << r.what;
		EXPECT_EQ(irb_unit_get(l)->iu_rtb_index, IRB_RTB_NONE) << r.what;
	}
}

TEST_F(IrbDevice, UnitChangeAndDelete)
{
	ifl *l = unit(1);
	ifl_msg m = {};
	m.iflm_unit = 1;
	m.iflm_bandwidth = 5000;
	m.iflm_snmp_index.iflx_index = 33;
	EXPECT_EQ(irb_iflconfig(d, l, 2, &m, nullptr), 0);
	EXPECT_EQ(l->ifl_bandwidth, 5000u);
	EXPECT_EQ(l->ifl_snmp, 33u);
	// A bandwidth of 0 stands for the default and is not stored as 0.
	m.iflm_bandwidth = 0;
	EXPECT_EQ(irb_iflconfig(d, l, 2, &m, nullptr), 0);
	EXPECT_EQ(l->ifl_bandwidth, IRB_DEFAULT_BANDWIDTH);
	EXPECT_EQ(irb_iflconfig(d, l, 7, &m, nullptr), EOPNOTSUPP);
	// A unit with a family stays.
	iff f = {};
	// This family lives on the stack and is linked in by hand, so it has to be unlinked again
	// before the delete below and before the test returns.
	f.iff_ifl = l;
	f.iff_af = 2;
	l->ifl_families = &f;
	EXPECT_EQ(irb_iflconfig(d, l, 3, nullptr, nullptr), IRB_EBUSY_UNIT);
	l->ifl_families = nullptr;
	// The index is copied first because the unit must not be read after its delete.
	const uint32_t idx = l->ifl_index;
	EXPECT_EQ(irb_iflconfig(d, l, 3, nullptr, nullptr), 0);
	EXPECT_EQ(irb_ifl_by_index(idx), nullptr);
}

TEST_F(IrbDevice, PointChangeBindsTheTable)
{
	ifl *l = unit(2);
	struct row {
		const char *what;
		std::vector<uint8_t> tlv;
		int error;
		uint16_t bound;
	} rows[] = {
	    {"short table TLV", table_tlv(index(), 6), EINVAL, IRB_RTB_NONE},
	    {"long table TLV", table_tlv(index(), 12), EINVAL, IRB_RTB_NONE},
	    {"no such table", table_tlv(uint16_t(index() + 100)), ENOENT, IRB_RTB_NONE},
	    {"the table", table_tlv(index()), 0, index()},
	    {"the same table again", table_tlv(index()), 0, index()},
	    {"unbound", table_tlv(IRB_RTB_NONE), 0, IRB_RTB_NONE},
	};
	// The rows share one unit and depend on their order: the repeated table needs the binding made
	// by the row before it. irb_set_new_rtid answers EEXIST there, but a point change reports
	// success, so a repeated request does no harm.
	for (const row &r : rows) {
		EXPECT_EQ(point(l, r.tlv), r.error) << r.what;
		EXPECT_EQ(irb_unit_get(l)->iu_rtb_index, r.bound) << r.what;
	}
	// The hard-down flag follows the request's value.
	l->ifl_flags |= IRB_IFL_HARDDOWN;
	// The bit is in the mask but not in the values, so it is cleared, even though the unit is
	// unbound. The next call has it in both and sets it.
	EXPECT_EQ(point(l, {}, IRB_IFL_HARDDOWN, 0), 0);
	EXPECT_FALSE(l->ifl_flags & IRB_IFL_HARDDOWN);
	EXPECT_EQ(point(l, {}, IRB_IFL_HARDDOWN, IRB_IFL_HARDDOWN), 0);
	EXPECT_TRUE(l->ifl_flags & IRB_IFL_HARDDOWN);
}

TEST_F(IrbDevice, InformationCarriesFiltersAndTable)
{
	ifl *l = unit(3);
	ASSERT_EQ(point(l, table_tlv(index())), 0);
	const uint8_t mac_a[6] = {0x00, 0x0a, 0, 0, 0, 1};
	ASSERT_EQ(if_pfe_irb_filter_mod(l, 1, mac_a, 48), 0);
	const int size = if_pfe_irb_linfo(l, nullptr, 1);
	ASSERT_GT(size, 0);
	// Eight spare bytes follow the reported size; the first of them shows whether the writer ran
	// over.
	std::vector<uint8_t> buf(size_t(size) + 8, 0xee);
	buf[0] = 0;
	ASSERT_EQ(if_pfe_irb_linfo(l, buf.data(), 1), size);
	EXPECT_EQ(buf[size_t(size)], 0xee);
	// Find the filter record and the table's object-index item.
	bool filters = false, table = false;
	// The scan tries each 4-byte boundary instead of stepping by TLV length, so it also finds
	// items nested in others. The address comparison can read up to i + 18, two bytes past the
	// size at most, which the spare bytes cover.
	for (size_t i = 0; i + 16 <= size_t(size); i += 4) {
		uint16_t type, len;
		std::memcpy(&type, &buf[i], 2);
		std::memcpy(&len, &buf[i + 2], 2);
		// A length of 18 is an 8-byte header and one 10-byte entry. The address is at 12, after
		// the header and the entry's first 4 bytes.
		if (type == IRB_TLV_FILTERS && len == 18 && std::memcmp(&buf[i + 12], mac_a, 6) == 0)
			filters = true;
		if (type == IRB_TLV_OBJ_INDEX && len == 16) {
			// Three 32-bit words follow the item's header: the kind, the slot and the value, here
			// the table index.
			uint32_t e[3];
			std::memcpy(e, &buf[i + 4], 12);
			table = e[0] == IRB_OBJ_REPLY_KIND && e[1] == IRB_OBJ_SLOT_RTB && e[2] == index();
		}
	}
	EXPECT_TRUE(filters);
	EXPECT_TRUE(table);
	buf[0] = 9;
	EXPECT_EQ(if_pfe_irb_linfo(l, buf.data(), 1), EOPNOTSUPP);
	EXPECT_EQ(if_pfe_irb_linfo(l, nullptr, 3), 0);
	EXPECT_EQ(if_pfe_irb_filter_mod(l, 3, mac_a, 48), 0);
}

TEST_F(IrbDevice, NewEngineGetsEveryFilterOfABoundUnit)
{
	p = gepeer::online_peer();
	ASSERT_NE(p, nullptr);
	ifl *l = unit(4);
	const uint8_t macs[2][6] = {{0x00, 0x0a, 0, 0, 0, 1}, {0x00, 0x0b, 0, 0, 0, 2}};
	for (const auto &m : macs)
		ASSERT_EQ(if_pfe_irb_filter_mod(l, 1, m, 48), 0);
	// Unbound: the engine hears nothing of its filters.
	EXPECT_EQ(if_pfe_irb_ifl_update(l, 1, p), 0);
	EXPECT_TRUE(kernel::pfetest::flushed_from(p).empty());
	ASSERT_EQ(point(l, table_tlv(index())), 0);
	EXPECT_EQ(if_pfe_irb_ifl_update(l, 1, p), 0);
	std::vector<wire> w = kernel::pfetest::flushed_from(p);
	// Every entry of the unit's filter (its own ones and the two added),
	// each as an add (17).
	size_t entries = 0;
	// The unit has entries of its own besides the two added here, so the expected number is taken
	// from the list itself.
	for (const i802_entry *e = irb_unit_get(l)->iu_filter.root; e != nullptr; e = e->next)
		entries++;
	ASSERT_EQ(w.size(), entries);
	int added = 0;
	// In each message the device index is at 0, the operation at 6, the prefix length at 8, the
	// address at 12 and the unit index at 20. The order of the messages is not checked; the two
	// added addresses are only counted.
	for (const wire &x : w) {
		for (const auto &m : macs)
			added += std::memcmp(&x.payload[12], m, 6) == 0;
		EXPECT_EQ(x.subtype, IRB_MSG_DMAC);
		ASSERT_EQ(x.payload.size(), size_t(IRB_MSG_DMAC_LEN));
		EXPECT_EQ(gepeer::be32(&x.payload[0]), d->ifd_index);
		EXPECT_EQ(gepeer::be16(&x.payload[6]), IRB_DMAC_ADD);
		EXPECT_EQ(gepeer::be16(&x.payload[8]), 48);
		EXPECT_EQ(x.payload[19], 0);
		EXPECT_EQ(gepeer::be32(&x.payload[20]), l->ifl_index);
	}
	EXPECT_EQ(added, 2);
	// A change tells the table (subtype 115).
	EXPECT_EQ(if_pfe_irb_ifl_update(l, 2, p), 0);
	w = kernel::pfetest::flushed_from(p);
	ASSERT_FALSE(w.empty());
	// Only the first message is examined, so the table has to be announced ahead of anything else
	// the change may send.
	EXPECT_EQ(w[0].subtype, IRB_MSG_RTB);
	ASSERT_EQ(w[0].payload.size(), size_t(IRB_MSG_RTB_LEN));
	EXPECT_EQ(gepeer::be32(&w[0].payload[0]), l->ifl_index);
	EXPECT_EQ(gepeer::be16(&w[0].payload[4]), index());
	EXPECT_EQ(if_pfe_irb_ifl_update(nullptr, 2, p), EINVAL);
	for (const auto &m : macs)
		EXPECT_EQ(if_pfe_irb_filter_mod(l, 3, m, 48), 0);
}

// An Ethernet family binding that makes a bare family of the unit's MTU.
int
bare_family(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *)
{
	// One static family serves every call, which keeps its address valid after the return but
	// allows only one family at a time. Each add resets it.
	static iff fam;
	if (op == 1) {
		fam = {};
		fam.iff_ifl = l;
		fam.iff_af = rq->af;
		fam.iff_mtu = l->ifl_mtu;
		l->ifl_families = &fam;
		*out = &fam;
		return 0;
	}
	if (op == 3 && f == &fam)
		l->ifl_families = nullptr;
	return 0;
}

TEST_F(IrbDevice, FamilyMtuIsCappedByTheUnitAndRemembered)
{
	struct row {
		uint8_t af;
		// The family's MTU right after the request for 9000, then after the unit's own MTU has
		// gone from 1500 to 1514. ISO is 3 less both times: 1497, then 1511.
		uint32_t sent, recomputed;
	} rows[] = {{2, 1500, 1514}, {IRB_AF_ISO, 1497, 1511}};
	const uint8_t params[4] = {0xdc, 0x05, 0, 0};	// a unit MTU of 1500
	ifl *l = unit(6, params, sizeof(params));
	for (const row &w : rows) {
		ASSERT_EQ(iff_binding_find(IFF_LINK_ETHER, w.af), nullptr);
		ASSERT_EQ(iff_binding_register(IFF_LINK_ETHER, w.af, bare_family), 0);
		// The recompute of the row before left 1514 here.
		l->ifl_mtu = 1500;
		iff_req r = {};
		r.af = w.af;
		// 40 is too small to be accepted, and the refusal has to come without a family being made.
		r.mtu = 40;
		r.flags = IRB_IFF_EXPLICIT_MTU;
		iff *f = nullptr;
		EXPECT_EQ(if_pfe_irb_iffconfig(l, nullptr, 1, &r, &f, nullptr), EINVAL);
		EXPECT_EQ(l->ifl_families, nullptr);
		r.mtu = 9000;
		ASSERT_EQ(if_pfe_irb_iffconfig(l, nullptr, 1, &r, &f, nullptr), 0);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_mtu, w.sent) << int(w.af);
		// The unit keeps the 9000 asked for, not the capped value; otherwise the family could not
		// grow when the unit's MTU does.
		EXPECT_EQ(irb_unit_fam_mtu(irb_unit_get(l), w.af), 9000u);
		// Without layer-2 units the unit takes the device's MTU, which
		// the family follows up to what it asked for.
		irb_recompute_link_mtu(l);
		EXPECT_EQ(f->iff_mtu, w.recomputed) << int(w.af);
		EXPECT_EQ(if_pfe_irb_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
		// Deleting the family also drops the remembered request, so a later family does not
		// inherit it.
		EXPECT_EQ(irb_unit_fam_mtu(irb_unit_get(l), w.af), 0u);
		EXPECT_EQ(l->ifl_families, nullptr);
		// Registering null takes the binding away again, which the check at the top of the loop
		// relies on.
		EXPECT_EQ(iff_binding_register(IFF_LINK_ETHER, w.af, nullptr), 0);
	}
}

TEST_F(IrbDevice, ReplicaTakesTheTableTheMasterNames)
{
	ifl *l = unit(7);
	static vlx_kernel_caps caps;
	// The capabilities are global and are put back at the end. The loop uses EXPECT, not ASSERT,
	// so that a failing row cannot skip that.
	vlx_kernel_caps *old = vlx_cap_p;
	caps.is_state_replica = 1;
	vlx_cap_p = &caps;
	struct row {
		const char *what;
		// False leaves the slot zeroed. That differs from carrying IRB_RTB_NONE, which is an order
		// to unbind.
		bool carried;
		uint32_t value;
		uint16_t bound;
	} rows[] = {
	    {"the master's table", true, index(), index()},
	    {"a request without it keeps the binding", false, 0, index()},
	    {"a table that does not exist", true, uint32_t(index() + 50), index()},
	    {"unbound by the master", true, IRB_RTB_NONE, IRB_RTB_NONE},
	};
	for (const row &r : rows) {
		if_obj_entry entries[IF_OBJ_IFL_SLOTS] = {};
		if (r.carried)
			entries[IRB_OBJ_SLOT_RTB] = {IF_OBJ_IFL, IRB_OBJ_SLOT_RTB, r.value};
		uint8_t type = uint8_t(IF_OBJ_IFL), flags = 0;
		void *addi = nullptr;
		net_request req = {nullptr, nullptr, nullptr, false, &type, &flags, &addi, nullptr};
		net_req_set_addi(&req, entries);
		// The configuration call below gets no message, so the master's table can reach it only
		// through the request served in this scope.
		net_serving_scope scope(&req);
		// A table the replica does not have is no error to the caller: the call returns 0 and the
		// old binding stays.
		EXPECT_EQ(if_pfe_irb_iflconfig(l, 2, nullptr), 0) << r.what;
		EXPECT_EQ(irb_unit_get(l)->iu_rtb_index, r.bound) << r.what;
	}
	vlx_cap_p = old;
}

TEST_F(IrbDevice, FamilyGroupAddressesJoinTheUnitsOwnFilter)
{
	ifl *l = unit(8);
	const uint8_t group[6] = {0x09, 0x00, 0x2b, 0x00, 0x00, 0x05};
	i802_filter *own = &irb_unit_get(l)->iu_filter;
	// With a unit the lookup gives that unit's own list; without one an IRB device has no list to
	// offer.
	EXPECT_EQ(ifd_i802_filter_list(d, l), own);
	EXPECT_EQ(ifd_i802_filter_list(d, nullptr), nullptr);
	ASSERT_EQ(ether_da_prefix_filter(d, 48, group, l, true), 0);
	EXPECT_NE(i802_filter_find(own, 48, group), nullptr);
	// The device's shared filter must stay untouched, or the group address would not belong to
	// this unit alone.
	EXPECT_EQ(i802_filter_find(&d->ifd_ether->ed_filter, 48, group), nullptr);
	ASSERT_EQ(ether_da_prefix_filter(d, 48, group, l, false), 0);
	EXPECT_EQ(i802_filter_find(own, 48, group), nullptr);
}

TEST_F(IrbDevice, MfilterChecksItsRequest)
{
	ifl *l = unit(5);
	EXPECT_EQ(irb_mfilter(d, nullptr, 1), EINVAL);
	ether_mfilter_req rq = {};
	rq.op = ETHER_MFILTER_ADD;
	EXPECT_EQ(irb_mfilter(d, &rq, 1), EINVAL);	// no unit
	rq.l = l;
	EXPECT_EQ(irb_mfilter(d, &rq, 1), EINVAL);	// no new entry
	// The unit is set by now, so what is wrong here is the operation, which is not an add.
	rq.op = 2;
	EXPECT_EQ(irb_mfilter(d, &rq, 2), EINVAL);
}

} // namespace dev
} // namespace irbtest
