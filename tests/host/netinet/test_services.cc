// IPv4 and IPv6 on services units: the services header of every rule
// (ports, cards, internal units, cookies of each kind), the families and
// their next hops, packets leaving with the header in front of each
// packet and fragment and their TTL raised for the card, and the card
// headers of monitoring, PIC-peer and ovmk units.

#include <cstring>
#include <memory>
#include <vector>

#include "inet_fixture.h"

#include "net/if_fambind.h"
#include "net/if_stats.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route_families.h"
#include "netinet/services/in_card.h"
#include "netinet/services/in_services.h"
#include "sys/errno.h"

namespace services_t {

using namespace kernel;
using namespace inettest;

// The kind the unit configuration gives every services unit.
constexpr uint8_t SVC_UNIT_KIND = 36;

// ----- the header rules

struct hdr_row {
	const char *what;
	svc_hdr_in in;
	// The vector's size is part of the expectation: a header of the wrong length fails even if its
	// bytes agree.
	std::vector<uint8_t> want;
	uint8_t flags = 0;	// the cookie flags reported
};

// The session's two halves appear as bytes 0x12, 0x34, 0x56, 0x78 behind the first eight bytes of
// a kind-3 header.
rnh_service_data k3_data = {{0x1234, 0x5678}, {}, 0};
// The last member is filled in by EveryRule before it builds headers. k5 keeps a pointer to this
// object, so it sees the new value.
rnh_service_data k5_data = {{}, {0, 1, 1}, 0};
rnh_service_info cookie(uint32_t c, uint8_t kind, uint8_t flags, const rnh_service_data *d)
{
	// The structure stores the flags before the kind, the reverse of this function's parameters.
	return {c, flags, kind, d};
}
rnh_service_info k1 = cookie(0xabcd, 1, 1, nullptr), k2 = cookie(0x0102, 2, 2, nullptr),
		 k3 = cookie(7, 3, 0, &k3_data), k3bare = cookie(7, 3, 0, nullptr),
		 k4 = cookie(9, 4, 0, nullptr), k5 = cookie(9, 5, 0, &k5_data),
		 k6 = cookie(9, 6, 0, nullptr);

svc_hdr_in
v4(uint32_t unit, uint16_t port = SVC_PT_PLAIN, uint16_t card = 0,
    const rnh_service_info *c = nullptr)
{
	// The values follow the structure's order, so the unit comes after the port and card, unlike
	// in the parameters.
	return {AF_INET_RT, port, card, unit, SVC_ENC_PLAIN, 0, 0, true, false, c};
}

svc_hdr_in
v6(uint32_t unit, uint16_t port = SVC_PT_PLAIN, const rnh_service_info *c = nullptr)
{
	svc_hdr_in in = v4(unit, port, 0, c);
	in.af = AF_INET6_RT;
	return in;
}

svc_hdr_in
with(svc_hdr_in in, uint8_t encaps, uint32_t options = 0, uint32_t ifl_flags = 0,
    bool nh = true)
{
	// All four fields are overwritten, so an argument left out resets its field to the default.
	// The header input is a copy and the caller's stays as it was.
	in.encaps = encaps;
	in.options = options;
	in.ifl_flags = ifl_flags;
	in.nh = nh;
	return in;
}

TEST(ServicesHeader, EveryRule)
{
	// A kind-5 value goes as the card's record stores it.
	k5_data.k5_word = 0x11223344;
	// Copying the word keeps the host's byte order, as the existing comment asks. A little-endian
	// host expects 44 33 22 11, and the check holds on either kind.
	std::vector<uint8_t> k5word(4);
	std::memcpy(k5word.data(), &k5_data.k5_word, 4);
	std::vector<uint8_t> k5want = {0x4b, 0xeb, 0, 3, 0, 0, 0, 0};
	k5want.insert(k5want.end(), k5word.begin(), k5word.end());
	// Bytes 2 and 3 hold the unit or the cookie in network order: unit 3 gives 0, 3 and cookie
	// 0xabcd gives 0xab, 0xcd. For IPv4 the internal units count from 16383, so 16384 gives 1.
	// IPv6 takes 16384 as an ordinary unit and writes 0x40, 0.
	const hdr_row rows[] = {
		{"v4 internal", v4(16383), {0x40, 0xb2, 0, 0, 0x30, 0, 0, 0}},
		{"v4 second internal", v4(16384), {0x40, 0xb2, 0, 1, 0x30, 0, 0, 0}},
		{"v4 internal, card 678", v4(16383, SVC_PT_PLAIN, 678),
		    {0x40, 0xba, 0, 0, 0x30, 0, 0, 0}},
		{"v4 plain unit", v4(3), {0x40, 0xe2, 0, 3, 0, 0x40, 0, 0}},
		{"v4 plain, card 679", v4(3, SVC_PT_PLAIN, 679), {0x40, 0x82, 0, 3, 0, 0x40, 0, 0}},
		{"v4 later card generation", v4(3, SVC_PT_PLAIN3), {0x40, 0xa2, 0, 3, 0, 0x40, 0, 0}},
		{"cookie kind 1", v4(3, SVC_PT_PLAIN, 0, &k1), {0x41, 0xe2, 0xab, 0xcd, 1, 0, 0, 0}, 1},
		{"cookie kind 2", v4(3, SVC_PT_PLAIN, 0, &k2), {0x42, 0xe2, 1, 2, 2, 0, 0, 0}, 2},
		{"cookie kind 3", v4(3, SVC_PT_PLAIN, 0, &k3),
		    {0x44, 0xe3, 0, 7, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78}},
		{"cookie kind 3 without session", v4(3, SVC_PT_PLAIN, 0, &k3bare),
		    {0x44, 0xe2, 0, 7, 0, 0, 0, 0}},
		{"cookie kind 4", v4(3, SVC_PT_PLAIN, 0, &k4), {0x49, 0xe2, 0, 9, 0, 0, 0, 0}},
		{"cookie kind 5: the unit, not the cookie", v4(3, SVC_PT_PLAIN, 0, &k5), k5want},
		{"cookie kind 6", v4(3, SVC_PT_PLAIN, 0, &k6), {0x40, 0xe2, 0, 9, 0, 0, 0, 0}},
		{"collector unit 1", with(v4(1), SVC_ENC_COLLECTOR), {0x40, 0xa2, 0, 1, 0, 0x40, 0, 0}},
		{"collector unit 2", with(v4(2), SVC_ENC_COLLECTOR), {0x40, 0xc2, 0, 2, 0, 0x40, 0, 0}},
		{"DFC encaps unit 1", with(v4(1), SVC_ENC_DFC), {0x40, 0xc2, 0, 1, 0, 0x40, 0, 0}},
		{"L2TP unit", with(v4(4), SVC_ENC_PLAIN, 0, SVC_IFL_L2TP),
		    {0x44, 0xe2, 0, 4, 0, 0x40, 0, 0}},
		{"services options 1", with(v4(4), SVC_ENC_PLAIN, 1), {0x4a, 0xe2, 0, 4, 1, 0x40, 0, 0}},
		{"services options 2", with(v4(4), SVC_ENC_PLAIN, 2), {0x4a, 0xe2, 0, 4, 3, 0x40, 0, 0}},
		{"tesca next hop", v4(4, SVC_PT_TESCA),
		    {0x4b, 0x83, 0, 4, 0, 0x40, 0, 0, 0, 0, 0, 0}},
		{"tesca family", with(v4(4, SVC_PT_TESCA), SVC_ENC_PLAIN, 0, 0, false),
		    {0x4b, 0xbb, 0, 4, 0, 0x40, 0, 0, 0, 0, 0, 0}},
		{"GGSN internal, card 659", v4(16383, SVC_PT_GGSN, 659), {0x48, 0xf2, 0, 0, 0, 0, 0, 0}},
		{"GGSN internal", v4(16383, SVC_PT_GGSN), {0x48, 0xb2, 0, 0, 0, 0, 0, 0}},
		{"GGSN cookie", v4(2, SVC_PT_GGSN, 0, &k1), {0x48, 0xe2, 0xab, 0xcd, 1, 0, 0, 0}, 1},
		{"GGSN no cookie", v4(2, SVC_PT_GGSN), {0x48, 0x82, 0, 2, 0, 0x40, 0, 0}},
		{"DFC internal", v4(16383, SVC_PT_DFC), {0x40, 0xb3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
		{"DFC unit 0", v4(0, SVC_PT_DFC), {0x40, 0xa3, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0}},
		{"DFC unit 2", v4(2, SVC_PT_DFC), {0x40, 0xc3, 0, 2, 0, 0x40, 0, 0, 2, 0, 0, 0}},
		{"v6 DFC unit 2", v6(2, SVC_PT_DFC), {0x40, 0xa3, 0, 2, 0, 0x40, 0, 0, 2, 0, 0, 0}},
		{"v6 internal", v6(16383), {0x40, 0xb0, 0, 0, 0, 0, 0, 0}},
		{"v6 second internal is a unit", v6(16384), {0x40, 0xe2, 0x40, 0, 0, 0x40, 0, 0}},
		{"v6 cookie kind 1", v6(3, SVC_PT_PLAIN, &k1), {0x41, 0xe2, 0xab, 0xcd, 1, 0, 0, 0}, 1},
		{"v6 cookie kind 3 has no word 2", v6(3, SVC_PT_PLAIN, &k3),
		    {0x40, 0xe2, 0, 7, 0, 0, 0, 0}},
		{"v6 later generation", v6(3, SVC_PT_PLAIN3), {0x40, 0xa2, 0, 3, 0, 0x40, 0, 0}},
	};
	for (const hdr_row &r : rows) {
		uint8_t hdr[SVC_HDR_MAX];
		// The filler makes a byte that the builder counts but never writes show up as 0xee instead
		// of passing for a zero.
		std::memset(hdr, 0xee, sizeof hdr);
		uint8_t flags = 0xee;
		const int len = svc_hdr_build(r.in, hdr, &flags);
		EXPECT_EQ(std::vector<uint8_t>(hdr, hdr + len), r.want) << r.what;
		// The DFC rule and the IPv4 internal units report no cookie flags.
		const bool internal = r.in.unit == 16383 || (r.in.af == AF_INET_RT && r.in.unit == 16384);
		// A flag byte still at 0xee was never written. That differs from a written 0, which is
		// what units without a cookie and kinds without flags report.
		EXPECT_EQ(flags, r.in.port_type == SVC_PT_DFC || internal ? 0xee : r.flags) << r.what;
	}
}

// The GGSN and DFC rules by their own names: each builds its header
// whatever the port says, the DFC rules differing by family only in the
// selector of units other than 0 and the internal one.
TEST(ServicesHeader, PortRulesByName)
{
	struct row {
		const char *what;
		int (*rule)(const svc_hdr_in &, uint8_t *);
		svc_hdr_in in;
		std::vector<uint8_t> want;
	} rows[] = {
		{"v4 DFC unit 5", in_dfc_setrewrite, v4(5, SVC_PT_PLAIN),
		    {0x40, 0xc3, 0, 5, 0, 0x40, 0, 0, 2, 0, 0, 0}},
		{"v6 DFC unit 5", in6_dfc_setrewrite, v4(5, SVC_PT_PLAIN),
		    {0x40, 0xa3, 0, 5, 0, 0x40, 0, 0, 2, 0, 0, 0}},
		{"v4 DFC unit 0", in_dfc_setrewrite, v4(0), {0x40, 0xa3, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0}},
		{"v6 DFC unit 0", in6_dfc_setrewrite, v4(0), {0x40, 0xa3, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0}},
		{"v6 DFC internal", in6_dfc_setrewrite, v4(16383),
		    {0x40, 0xb3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
		{"DFC ignores a cookie", in_dfc_setrewrite, v4(3, SVC_PT_PLAIN, 0, &k1),
		    {0x40, 0xc3, 0, 3, 0, 0x40, 0, 0, 2, 0, 0, 0}},
	};
	for (const row &r : rows) {
		uint8_t hdr[SVC_HDR_MAX];
		std::memset(hdr, 0xee, sizeof hdr);
		const int len = r.rule(r.in, hdr);
		EXPECT_EQ(std::vector<uint8_t>(hdr, hdr + len), r.want) << r.what;
	}
	// This rule also reports cookie flags, so it needs a table with a different call. It leaves
	// the flags alone for unit 16383 only; unit 16384 is written as the plain number 0x4000.
	struct grow {
		const char *what;
		svc_hdr_in in;
		std::vector<uint8_t> want;
		uint8_t flags;
	} grows[] = {
		{"GGSN internal, card 665", v4(16383, SVC_PT_PLAIN, 665),
		    {0x48, 0xf2, 0, 0, 0, 0, 0, 0}, 0xee},
		{"GGSN cookie kind 2", v4(7, SVC_PT_PLAIN, 0, &k2), {0x48, 0xe2, 1, 2, 2, 0, 0, 0}, 2},
		{"GGSN cookie kind 3 has no word 2", v4(7, SVC_PT_PLAIN, 0, &k3),
		    {0x48, 0xe2, 0, 7, 0, 0, 0, 0}, 0},
		{"GGSN second internal is a unit", v4(16384), {0x48, 0x82, 0x40, 0, 0, 0x40, 0, 0}, 0},
	};
	for (const grow &r : grows) {
		uint8_t hdr[SVC_HDR_MAX];
		std::memset(hdr, 0xee, sizeof hdr);
		uint8_t flags = 0xee;
		const int len = in_ggsni_setrewrite(r.in, hdr, &flags);
		EXPECT_EQ(std::vector<uint8_t>(hdr, hdr + len), r.want) << r.what;
		EXPECT_EQ(flags, r.flags) << r.what;
	}
}

TEST(ServicesHeader, MacSelectorTunable)
{
	uint8_t hdr[SVC_HDR_MAX];
	// A nonzero value replaces the selector bits of the second byte, turning the usual 0xe2 of a
	// plain IPv4 unit into 0xc2.
	svcs_mac_selector = 0x40;
	// The flags pointer may be null when the caller has no use for them.
	EXPECT_EQ(svc_hdr_build(v4(3), hdr, nullptr), 8);
	EXPECT_EQ(hdr[1], 0xc2);
	// The internal units and IPv6 keep their own.
	(void)svc_hdr_build(v4(16383), hdr, nullptr);
	EXPECT_EQ(hdr[1], 0xb2);
	(void)svc_hdr_build(v6(3), hdr, nullptr);
	EXPECT_EQ(hdr[1], 0xe2);
	// The tunable is global, so it goes back to 0 for the other header tests. The checks above do
	// not leave the function on failure, so this line is reached.
	svcs_mac_selector = 0;
}

// ----- families on a device

class Services : public ::testing::Test {
protected:
	ifd dev = {};
	uint8_t media[16] = {};
	// Units and counters are held through pointers because the attached units are linked by
	// address. Growth of the vector moves the pointers, not the objects.
	std::vector<std::unique_ptr<svc_ifl>> units;
	std::vector<std::unique_ptr<if_traffic>> counters;
	std::vector<std::vector<uint8_t>> frames;

	void SetUp() override
	{
		// The capture function has no fixture argument and finds its destination through this
		// global, so TearDown clears it before the vector goes away.
		frame_sink = &frames;
		std::strcpy(dev.ifd_name, "sp-0/0/0");
		dev.ifd_type = SVC_PT_PLAIN;
		const uint32_t mtu = 1500;
		// The device's MTU is read from offset 8 of the media record. Its 1500 is the upper limit
		// for family MTUs and the value a request with MTU 0 gets.
		std::memcpy(media + 8, &mtu, 4);
		dev.ifd_media_rec = media;
		dev.ifd_m.output = frame_capture;
		ASSERT_EQ(ifd_attach(&dev), 0);
	}
	void TearDown() override
	{
		// Takes things down in the reverse order of their making: families, then the services
		// state, then the unit, and the device last.
		for (auto &u : units) {
			// Each pass deletes the head of the list, so the loop ends only because a successful
			// delete unlinks it. A failed delete leaves TearDown through the ASSERT.
			while (iff *f = u->base.ifl_families) {
				// The delete must go to the function that made the family. IPv6 is told by its
				// family byte, the others by their procedure table.
				auto fn = f->iff_af == AF_INET6_RT ? in6_services_iffconfig :
				    f->iff_proc == &tag_services_procs ? tag_services_iffconfig :
				    f->iff_proc == &in_services_procs ? in_services_iffconfig :
				    in_picpeer_iffconfig;
				if (f->iff_proc == &in_monitor_procs)
					fn = in_monitor_iffconfig;
				// Operation 3 is the delete and carries no request.
				ASSERT_EQ(fn(&u->base, f, 3, nullptr, nullptr, nullptr), 0);
			}
			svc_ifl_leave(u.get());
			// Leaving must end the unit's services standing while it is still attached.
			EXPECT_FALSE(svc_ifl_is(&u->base));
			ifl_detach(&u->base);
		}
		ifd_detach(&dev);
		frame_sink = nullptr;
	}

	// A unit of the services kind with the given link encapsulation, or
	// (0) a unit of no services kind.
	ifl *unit(uint32_t n, uint8_t encaps = SVC_ENC_PLAIN)
	{
		units.push_back(std::make_unique<svc_ifl>());
		counters.push_back(std::make_unique<if_traffic>());
		ifl *l = &units.back()->base;
		l->ifl_unit = n;
		// The unit kind is the same for every services unit and only the link encapsulation
		// varies. With encaps 0 both bytes stay zero and svc_ifl_enter is not called.
		l->ifl_encaps = encaps != 0 ? SVC_UNIT_KIND : 0;
		l->ifl_linkkind = encaps;
		l->ifl_counters = counters.back().get();
		EXPECT_EQ(ifl_attach(&dev, l, 0), 0);
		if (encaps != 0)
			EXPECT_EQ(svc_ifl_enter(units.back().get()), 0);
		return l;
	}

	iff *family(ifl *l, iff_config_fn fn, int af = AF_INET_RT, uint32_t mtu = 0,
	    int *error = nullptr)
	{
		iff_config_req rq = {};
		rq.af = uint8_t(af);
		rq.mtu = mtu;
		iff *f = nullptr;
		// Operation 1 adds a family. A caller that passes error gets the result to judge;
		// otherwise any failure fails the test. A refused request yields a null family.
		const int e = fn(l, nullptr, 1, &rq, &f, nullptr);
		if (error != nullptr)
			*error = e;
		else
			EXPECT_EQ(e, 0);
		return f;
	}
};

TEST_F(Services, FamilyRequestsAndTheirRefusals)
{
	ifl *l = unit(2);
	struct row {
		iff_config_fn fn;
		int af;
		uint32_t mtu;
		int error;
	} rows[] = {
		{in_services_iffconfig, AF_INET_RT, 63, EINVAL},
		{in_services_iffconfig, AF_INET_RT, 1501, EINVAL},
		{in6_services_iffconfig, AF_INET_RT, 0, EPROTONOSUPPORT},
		{in_picpeer_iffconfig, AF_INET6_RT, 0, EPROTONOSUPPORT},
		{in6_services_iffconfig, AF_INET6_RT, 64, 0},
	};
	for (const row &r : rows) {
		int e = -1;
		iff *f = family(l, r.fn, r.af, r.mtu, &e);
		EXPECT_EQ(e, r.error) << r.mtu;
		EXPECT_EQ(f != nullptr, r.error == 0);
		if (f != nullptr)
			EXPECT_EQ(f->iff_mtu, 64u);
	}
	// The media modules' dispatch by the request's family.
	iff_config_req rq7 = {};
	rq7.af = 7;
	// The result starts as a non-null junk pointer, so finding null afterwards proves that the
	// refusal cleared it.
	iff *none = reinterpret_cast<iff *>(1);
	EXPECT_EQ(services_iffconfig(l, nullptr, 1, &rq7, &none, nullptr), EPFNOSUPPORT);
	EXPECT_EQ(none, nullptr);
	iff_config_req rq6 = {};
	rq6.af = AF_INET6_RT;
	EXPECT_EQ(picpeer_iffconfig(l, nullptr, 1, &rq6, &none, nullptr), EPFNOSUPPORT);
	iff *f = l->ifl_families;
	ASSERT_NE(f, nullptr);
	// A change keeps the kernel's bits, takes the configurable ones.
	f->iff_flags |= 0x4 | 0x8;
	iff_config_req rq = {};
	rq.af = AF_INET6_RT;
	// The family holds 0x4 and 0x8, and the request asks for 0x10 and 0x4. The result under the
	// mask is 0x14: 0x10 gained, 0x8 lost, 0x4 still there.
	rq.flags = 0x10 | 0x4;
	EXPECT_EQ(in6_services_iffconfig(l, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(f->iff_flags & 0x1c, 0x14u);
	// The change names no MTU, so the earlier 64 gives way to the device's 1500.
	EXPECT_EQ(f->iff_mtu, 1500u);
	EXPECT_EQ(in6_services_iffconfig(l, f, 7, &rq, nullptr, nullptr), EOPNOTSUPP);
}

// The media modules find their family bindings by link type: nothing
// until a binding is registered (46), then the binding's family, which
// the same dispatcher deletes again.
TEST_F(Services, MediaDispatchGoesToTheRegisteredBinding)
{
	ifl *l = unit(3);
	struct row {
		iff_config_fn media;
		uint8_t link;
		uint8_t af;
		iff_config_fn binding;
		const iff_procs *procs;
	} rows[] = {
		{services_iffconfig, IFF_LINK_SERVICES, AF_INET_RT, in_services_iffconfig,
		    &in_services_procs},
		{services_iffconfig, IFF_LINK_SERVICES, AF_INET6_RT, in6_services_iffconfig,
		    &in6_services_procs},
		{monitor_iffconfig, IFF_LINK_MONITOR, AF_INET_RT, in_monitor_iffconfig,
		    &in_monitor_procs},
		{picpeer_iffconfig, IFF_LINK_PICPEER, AF_INET_RT, in_picpeer_iffconfig,
		    &in_picpeer_procs},
		{ovmk_iffconfig, IFF_LINK_OVMK, AF_INET_RT, in_ovmk_iffconfig, &in_ovmk_procs},
	};
	for (const row &r : rows) {
		iff_config_req rq = {};
		rq.af = r.af;
		iff *f = reinterpret_cast<iff *>(1);
		// Before registration the dispatcher finds nothing and must also clear the junk pointer.
		EXPECT_EQ(r.media(l, nullptr, 1, &rq, &f, nullptr), EPFNOSUPPORT);
		EXPECT_EQ(f, nullptr);
		ASSERT_EQ(iff_binding_register(r.link, r.af, r.binding), 0);
		ASSERT_EQ(r.media(l, nullptr, 1, &rq, &f, nullptr), 0) << int(r.link);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_proc, r.procs);
		EXPECT_EQ(l->ifl_families, f);
		// A delete carries no request: the family's own byte chooses.
		EXPECT_EQ(r.media(l, f, 3, nullptr, nullptr, nullptr), 0);
		// An empty list lets the next row start clean on the same unit and leaves TearDown no
		// family to delete.
		EXPECT_EQ(l->ifl_families, nullptr);
		// Registering null takes the binding out again. Bindings are shared by all tests, and the
		// first check of each row expects none.
		ASSERT_EQ(iff_binding_register(r.link, r.af, nullptr), 0);
	}
}

TEST_F(Services, NextHopsOfTheFamily)
{
	ifl *u0 = unit(0);
	iff *f = family(u0, in_services_iffconfig);
	svc_tail *t = svc_tail_of(f);
	ASSERT_NE(t, nullptr);
	ASSERT_NE(t->svc_unnum_nh, nullptr);	// made at add on unit 0
	EXPECT_TRUE(t->svc_unnum_nh->rnh_kflags & RNHKF_REQUESTED);
	ASSERT_NE(t->svc_l2tp_nh, nullptr);
	// Unlike the shared next hop, this one does not count as asked for by a request.
	EXPECT_FALSE(t->svc_l2tp_nh->rnh_kflags & RNHKF_REQUESTED);
	// The L2TP next hop's header says so.
	const uint8_t *rw = nullptr;
	EXPECT_EQ(in_services_getrewrite(t->svc_l2tp_nh, 2, &rw), 8);
	ASSERT_NE(rw, nullptr);
	EXPECT_EQ(rw[0], 0x44);
	// Kind 0 has no header: the length is 0 and the pointer is cleared, not left at the last
	// result.
	EXPECT_EQ(in_services_getrewrite(t->svc_l2tp_nh, 0, &rw), 0);
	EXPECT_EQ(rw, nullptr);

	rnh *nh = nullptr;
	// Operation 1 hands back the shared next hop that already exists and makes no second one.
	EXPECT_EQ(in_services_unnum_nexthop(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	EXPECT_EQ(nh, t->svc_unnum_nh);
	// Every member request makes a next hop of its own.
	rnh *a = nullptr, *b = nullptr;
	// Operation 5 is the member request.
	EXPECT_EQ(in_services_unnum_nexthop(f, 5, RNH_UNICAST, 0, nullptr, nullptr, &a), 0);
	EXPECT_EQ(in_services_unnum_nexthop(f, 5, RNH_UNICAST, 0, nullptr, nullptr, &b), 0);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(a, b);
	EXPECT_EQ(a->rnh_owner_byte, SVC_NH_DEDICATED);
	// New members go to the head of the list, so the second one made is found first.
	EXPECT_EQ(&t->svc_nh_list->base, b);
	struct bad {
		int op, type, error;
	} bads[] = {{1, RNH_REJECT, EOPNOTSUPP}, {3, RNH_UNICAST, EINVAL}};
	for (const bad &r : bads) {
		// Junk again, to show that a refused request clears the result.
		nh = reinterpret_cast<rnh *>(1);
		EXPECT_EQ(in_services_unnum_nexthop(f, r.op, r.type, 0, nullptr, nullptr, &nh),
		    r.error);
		EXPECT_EQ(nh, nullptr);
	}
	// A member freed goes off the list.
	rnh_detach(b);
	EXPECT_EQ(&t->svc_nh_list->base, a);

	// The internal unit refuses next hops; other units make theirs on demand.
	ifl *internal = unit(16383);
	iff *fi = family(internal, in_services_iffconfig);
	EXPECT_EQ(svc_tail_of(fi)->svc_unnum_nh, nullptr);
	// A family on the internal unit comes up without a shared next hop, and asking for one does
	// not make it.
	EXPECT_EQ(in_services_unnum_nexthop(fi, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), EOPNOTSUPP);
	EXPECT_EQ(in_l2tp_service_unnum_nexthop(fi), EINVAL);

	// The family's delete takes every next hop with it.
	const int64_t before = live(M_RTNEXTHOP);
	ASSERT_EQ(in_services_iffconfig(u0, f, 3, nullptr, nullptr, nullptr), 0);
	// Three are left to go: the shared one, the L2TP one and member a. Member b was freed earlier
	// and is not in the count.
	EXPECT_EQ(live(M_RTNEXTHOP), before - 3);
}

// The MPLS family through the services module: unit 0 only, the MTU
// rule of the others, never changed; its one next hop, made at add,
// sends nothing itself and gives the engines the plain header with the
// no-cookie mark; gone with the family.
TEST_F(Services, MplsFamilyOnUnitZeroWithItsOneNextHop)
{
	ASSERT_EQ(iff_binding_register(IFF_LINK_SERVICES, AF_TAG_RT, tag_services_iffconfig), 0);
	ifl *u0 = unit(0), *u1 = unit(1);
	iff_config_req one = {};
	one.af = AF_TAG_RT;
	iff *none = reinterpret_cast<iff *>(1);
	// The binding is registered, so the refusal comes from the unit number. Nothing may be left
	// attached to unit 1.
	EXPECT_EQ(services_iffconfig(u1, nullptr, 1, &one, &none, nullptr), EOPNOTSUPP);
	EXPECT_EQ(none, nullptr);
	EXPECT_EQ(u1->ifl_families, nullptr);
	// The request's MTU and the outcome on unit 0.
	const struct {
		uint32_t mtu;
		int result;
	} rows[] = {{0, 0}, {1400, 0}, {63, EINVAL}, {1501, EINVAL}};
	for (const auto &w : rows) {
		SCOPED_TRACE(w.mtu);
		ifl *l = u0;
		// Counted for each row, so both a refused add and a complete add and delete must bring the
		// number back.
		const int64_t before = live(M_RTNEXTHOP);
		iff_config_req rq = {};
		rq.af = AF_TAG_RT;
		rq.mtu = w.mtu;
		iff *f = reinterpret_cast<iff *>(1);
		ASSERT_EQ(services_iffconfig(l, nullptr, 1, &rq, &f, nullptr), w.result);
		if (w.result != 0) {
			EXPECT_EQ(f, nullptr);
			EXPECT_EQ(l->ifl_families, nullptr);
			EXPECT_EQ(live(M_RTNEXTHOP), before);
			continue;
		}
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_proc, &tag_services_procs);
		// The family's table offers no handler for next hop requests.
		EXPECT_EQ(f->iff_proc->nh_request, nullptr);
		// An MTU of 0 stands for the device's own, here 1500.
		const uint32_t mtu = w.mtu != 0 ? w.mtu : 1500;
		EXPECT_EQ(f->iff_mtu, mtu);
		svc_tail *t = svc_tail_of(f);
		ASSERT_NE(t, nullptr);
		rnh *nh = t->svc_unnum_nh;
		ASSERT_NE(nh, nullptr);
		EXPECT_EQ(nh->rnh_type, RNH_UNICAST);
		EXPECT_EQ(nh->rnh_output, discard_output);
		EXPECT_TRUE(nh->rnh_kflags & RNHKF_REQUESTED);
		// A change leaves the family as it is.
		rq.mtu = 900;
		// The request asks for 900 and is answered with success, but the family keeps its MTU.
		EXPECT_EQ(services_iffconfig(l, f, 2, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, mtu);
		// Only the shared next hop and the members' are asked for.
		rnh *got = nullptr, *member = nullptr;
		// Here operation 0 asks for the shared next hop. Operation 1, which the IPv4 family
		// accepts, is refused below.
		EXPECT_EQ(tag_services_unnum_nexthop(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &got), 0);
		EXPECT_EQ(got, nh);
		EXPECT_EQ(tag_services_unnum_nexthop(f, 5, RNH_UNICAST, 0, nullptr, nullptr, &member), 0);
		ASSERT_NE(member, nullptr);
		EXPECT_NE(member, nh);
		EXPECT_EQ(member->rnh_output, discard_output);
		const struct {
			int op, type, error;
		} bads[] = {{1, RNH_UNICAST, EINVAL}, {3, RNH_UNICAST, EINVAL}, {0, RNH_REJECT, EOPNOTSUPP}};
		for (const auto &b : bads) {
			got = reinterpret_cast<rnh *>(1);
			EXPECT_EQ(tag_services_unnum_nexthop(f, b.op, b.type, 0, nullptr, nullptr, &got),
			    b.error);
			EXPECT_EQ(got, nullptr);
		}
		// The engines' header: the selector by device and card.
		const struct {
			uint16_t type, card;
			// These are the IPv4 selectors for the same device and card, 0xe2, 0xa2 and 0x82, with
			// the top bit off.
			uint8_t control;
		} headers[] = {{SVC_PT_PLAIN, 0, 0x62}, {SVC_PT_PLAIN3, 0, 0x22}, {SVC_PT_PLAIN, 679, 0x02}};
		for (const auto &h : headers) {
			// The device is altered after the family was added and the header follows, so it is
			// worked out when asked for and not kept from the add.
			dev.ifd_type = h.type;
			dev.ifd_pictype = h.card;
			const uint8_t *rw = nullptr;
			ASSERT_EQ(f->iff_proc->getrewrite(nh, 2, &rw), 8);
			ASSERT_NE(rw, nullptr);
			const uint8_t want[8] = {0x40, h.control, 0, 0, 0, 0x40, 0, 0};
			EXPECT_EQ(std::memcmp(rw, want, 8), 0) << h.type << " " << h.card;
		}
		// The next row's add and the later tests of this body expect the plain device again.
		dev.ifd_type = SVC_PT_PLAIN;
		dev.ifd_pictype = 0;
		// Only kind 2 has a header; the others must give length 0 and clear the junk pointer.
		for (int kind : {0, 1, 3}) {
			const uint8_t *rw = reinterpret_cast<const uint8_t *>(1);
			EXPECT_EQ(f->iff_proc->getrewrite(nh, kind, &rw), 0);
			EXPECT_EQ(rw, nullptr);
		}
		ASSERT_EQ(services_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
		EXPECT_EQ(l->ifl_families, nullptr);
		// This includes the member made with operation 5, which nobody freed by hand.
		EXPECT_EQ(live(M_RTNEXTHOP), before) << "its next hops went with it";
	}
	// A request of another family is not this binding's.
	iff_config_req rq = {};
	rq.af = AF_INET_RT;
	iff *f = nullptr;
	EXPECT_EQ(tag_services_iffconfig(u0, nullptr, 1, &rq, &f, nullptr), EPROTONOSUPPORT);
	// Takes the shared binding out, so MediaDispatchGoesToTheRegisteredBinding and the like start
	// with none.
	ASSERT_EQ(iff_binding_register(IFF_LINK_SERVICES, AF_TAG_RT, nullptr), 0);
}

TEST_F(Services, PacketsLeaveBehindTheHeader)
{
	ifl *l = unit(0);
	// A small family MTU lets the fragment checks below work with short packets.
	iff *f = family(l, in_services_iffconfig, AF_INET_RT, 100);
	rnh *nh = svc_tail_of(f)->svc_unnum_nh;
	ASSERT_NE(nh, nullptr);
	struct row {
		uint8_t ttl;
		std::vector<uint8_t> options;
		uint8_t want_ttl;
	} rows[] = {
		{64, {}, 65},
		{255, {}, 255},	// not raised past the top
		{9, {1, 1, 1, 0}, 10},	// the checksum covers the options
	};
	for (const row &r : rows) {
		frames.clear();
		ip_pkt p;
		p.ttl = r.ttl;
		p.options = r.options;
		// Each 4 bytes of options add one word to the header length, so the third row begins with
		// 0x46.
		p.vhl = uint8_t(0x45 + r.options.size() / 4);
		ASSERT_EQ(nh->rnh_output(nh, make_mbuf(p.bytes(), 0), 0), 0);
		ASSERT_EQ(frames.size(), 1u);
		const std::vector<uint8_t> &fr = frames[0];
		// Bytes 6 and 7 carry the unit's index in network order. svc_hdr_build leaves them zero,
		// so they are filled in on the way out.
		const uint8_t want[8] = {0x40, 0xe2, 0, 0, 0, 0x40, uint8_t(l->ifl_index >> 8),
			uint8_t(l->ifl_index)};
		EXPECT_EQ(std::memcmp(fr.data(), want, 8), 0);
		// The services header takes 8 bytes and the TTL is byte 8 of the IPv4 header behind it.
		EXPECT_EQ(fr[8 + 8], r.want_ttl);
		// Raising the TTL changes a checksummed byte, so the sum must have been brought up to
		// date.
		EXPECT_TRUE(ip_sum_ok(fr.data() + 8));
	}
	auto *c = static_cast<if_traffic *>(l->ifl_counters);
	EXPECT_EQ(c->iftr_opackets, 3u);

	// Above the family MTU every fragment carries the header.
	frames.clear();
	ip_pkt big;
	// 20 + 200 = 220 bytes against an MTU of 100. Each fragment has room for 80 bytes of payload,
	// so 80, 80 and 40 make three.
	big.payload.assign(200, 0x5a);
	ASSERT_EQ(nh->rnh_output(nh, make_mbuf(big.bytes(), 0, 100), 0), 0);
	ASSERT_GE(frames.size(), 3u);
	for (const auto &fr : frames) {
		EXPECT_EQ(fr[0], 0x40);
		EXPECT_EQ(fr[7], uint8_t(l->ifl_index));
		// The MTU bounds the IPv4 packet alone; the 8-byte header comes on top.
		EXPECT_LE(fr.size(), 8u + 100u);
		EXPECT_TRUE(ip_sum_ok(fr.data() + 8));
	}
	// A packet of exactly the MTU goes whole.
	frames.clear();
	ip_pkt exact;
	// 20 + 80 is exactly 100, the largest packet that needs no fragments.
	exact.payload.assign(80, 1);
	ASSERT_EQ(nh->rnh_output(nh, make_mbuf(exact.bytes(), 0), 0), 0);
	EXPECT_EQ(frames.size(), 1u);

	// A busy transmitter drops and counts.
	dev.ifd_devflags |= IFD_XMIT_BLOCKED;
	EXPECT_EQ(nh->rnh_output(nh, make_mbuf(exact.bytes(), 0), 0), ENOBUFS);
	// Cleared before the next send, so that the unit's own flag is the only reason left to refuse
	// it.
	dev.ifd_devflags &= uint16_t(~IFD_XMIT_BLOCKED);
	// Bit 0x1 of the unit's flags makes a send fail as on a network that is down.
	l->ifl_flags |= 0x1;
	EXPECT_EQ(nh->rnh_output(nh, make_mbuf(exact.bytes(), 0), 0), ENETDOWN);
	l->ifl_flags &= ~0x1u;
}

// Collector and aggregator units without a cookie pick their selector
// by their link encapsulation, not by the unit kind beside it.
TEST_F(Services, UnitsTakeTheirSelectorFromTheLinkEncapsulation)
{
	struct row {
		uint32_t unit;
		uint8_t link;
		uint8_t want_control;
	} rows[] = {
		{4, SVC_ENC_PLAIN, 0xe2},
		{1, SVC_ENC_COLLECTOR, 0xa2},
		{2, SVC_ENC_COLLECTOR, 0xc2},
		{3, SVC_ENC_AGGREGATOR, 0xc2},
	};
	for (const row &r : rows) {
		// unit() gives all four the same unit kind, so a differing selector can come only from the
		// link encapsulation.
		ifl *l = unit(r.unit, r.link);
		iff *f = family(l, in_services_iffconfig);
		rnh *nh = nullptr;
		// These units have no next hop from the add; the request makes it.
		ASSERT_EQ(in_services_unnum_nexthop(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		frames.clear();
		ip_pkt p;
		ASSERT_EQ(nh->rnh_output(nh, make_mbuf(p.bytes(), 0), 0), 0);
		ASSERT_EQ(frames.size(), 1u);
		EXPECT_EQ(frames[0][0], 0x40) << int(r.link);
		EXPECT_EQ(frames[0][1], r.want_control) << "unit " << r.unit << " link " << int(r.link);
		// The low byte of the unit shows that no cookie took its place.
		EXPECT_EQ(frames[0][3], uint8_t(r.unit));
	}
}

TEST_F(Services, Ipv6PacketsLeaveBehindTheHeaderWithTheirHopLimitRaised)
{
	ifl *l = unit(0);
	iff *f = family(l, in6_services_iffconfig, AF_INET6_RT);
	rnh *nh = svc_tail_of(f)->svc_unnum_nh;
	ASSERT_NE(nh, nullptr);
	EXPECT_EQ(svc_tail_of(f)->svc_l2tp_nh, nullptr);	// IPv4 only
	for (uint8_t hlim : {uint8_t(64), uint8_t(255)}) {
		frames.clear();
		// 40 bytes of IPv6 header and 8 of payload.
		std::vector<uint8_t> p(48, 0);
		p[0] = 0x60;
		p[5] = 8;	// payload length
		p[6] = 59;	// no next header
		p[7] = hlim;
		// Source 2000:: and destination 2000::1; the other address bytes stay zero.
		p[8] = 0x20;
		p[24] = 0x20;
		p[39] = 1;
		ASSERT_EQ(nh->rnh_output(nh, make_mbuf(p, 0), 0), 0);
		ASSERT_EQ(frames.size(), 1u);
		const uint8_t want[8] = {0x40, 0xe2, 0, 0, 0, 0x40, uint8_t(l->ifl_index >> 8),
			uint8_t(l->ifl_index)};
		EXPECT_EQ(std::memcmp(frames[0].data(), want, 8), 0);
		// The hop limit is byte 7 of the IPv6 header, behind 8 bytes of services header. 64 leaves
		// as 65, and 255 stays, since one more would wrap to 0.
		EXPECT_EQ(frames[0][8 + 7], hlim == 255 ? 255 : hlim + 1);
	}
}

TEST_F(Services, ServicesOptionsOnlyOnServicesDevices)
{
	ifl *l = unit(5);
	// The options are set before the family and its next hop exist, so the header is built with
	// them.
	svc_ifl_set_options(l, 1);
	EXPECT_EQ(svc_ifl_options(l), 1u);
	iff *f = family(l, in_services_iffconfig);
	// Options 1: the unfragmented packet's direction code turns 2.
	rnh *nh = nullptr;
	ASSERT_EQ(in_services_unnum_nexthop(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ip_pkt p;
	ASSERT_EQ(nh->rnh_output(nh, make_mbuf(p.bytes(), 0), 0), 0);
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(frames[0][0], 0x4a);
	// The built header has 1 in this byte, as the row "services options 1" shows, and the low two
	// bits read 2 once the packet is sent.
	EXPECT_EQ(frames[0][4] & 3, 2);
	// The device's name decides. Under this one the request to set 0 is ignored and the earlier 1
	// stays.
	std::strcpy(dev.ifd_name, "ge-0/0/0");
	svc_ifl_set_options(l, 0);
	EXPECT_EQ(svc_ifl_options(l), 1u);
	std::strcpy(dev.ifd_name, "sp-0/0/0");
	// A unit of another kind has no options word, whatever its encapsulation.
	ifl *other = unit(6, 0);
	// Both bytes now look like a services unit, but svc_ifl_enter never ran for it. Being a
	// services unit depends on that entry, so the options word stays out of reach.
	other->ifl_encaps = SVC_UNIT_KIND;
	other->ifl_linkkind = SVC_ENC_PLAIN;
	EXPECT_FALSE(svc_ifl_is(other));
	svc_ifl_set_options(other, 1);
	EXPECT_EQ(svc_ifl_options(other), 0u);
}

TEST_F(Services, CardHeaders)
{
	ifl *l = unit(1, 0);
	iff *f = family(l, in_picpeer_iffconfig);
	// A bare next hop on the stack is enough: the family pointer is the only field set, and it
	// leads to the unit and the device.
	rnh nh = {};
	nh.rnh_iff = f;
	struct row {
		uint16_t card;
		int len;
		std::vector<uint8_t> want;
	} rows[] = {
		{668, 8, {0, 1, 0, 0, 0, 0, 0, 0}},
		{1596, 14, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0}},
		{678, 8, {0x40, 0x82, 0, 1, 0, 0x40, uint8_t(l->ifl_index >> 8),
		    uint8_t(l->ifl_index)}},
		{5, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
	};
	for (const row &r : rows) {
		dev.ifd_pictype = r.card;
		const uint8_t *rw = nullptr;
		// With no place for the pointer, the call still reports the length.
		EXPECT_EQ(in_picpeer_getrewrite(&nh, 2, nullptr), r.len) << r.card;
		ASSERT_EQ(in_picpeer_getrewrite(&nh, 2, &rw), r.len);
		EXPECT_EQ(std::vector<uint8_t>(rw, rw + r.len), r.want) << r.card;
		EXPECT_EQ(in_picpeer_getrewrite(&nh, 1, &rw), 0);
		EXPECT_EQ(rw, nullptr);
	}
	// The card number is cleared first, so the device type alone leads to the 14-byte header.
	dev.ifd_pictype = 0;
	dev.ifd_type = OVMK_PT;
	const uint8_t *rw = nullptr;
	EXPECT_EQ(in_ovmk_getrewrite(&nh, 2, &rw), 14);
	EXPECT_EQ(rw[12], 8);
	dev.ifd_type = SVC_PT_PLAIN;

	// Monitoring: the internal unit has no shared next hop; the others
	// drop the routing engine's packets and give the engines a header.
	ifl *mi = unit(16383, 0);
	iff *fmi = family(mi, in_monitor_iffconfig);
	EXPECT_EQ(svc_tail_of(fmi)->svc_unnum_nh, nullptr);
	ifl *m0 = unit(0, 0);
	iff *fm = family(m0, in_monitor_iffconfig);
	rnh *shared = svc_tail_of(fm)->svc_unnum_nh;
	ASSERT_NE(shared, nullptr);
	EXPECT_EQ(shared->rnh_output, discard_output);
	// The shared next hop discards what the routing engine sends, yet still has a header to offer.
	// Its first byte is 1 on unit 0.
	EXPECT_EQ(in_monitor_getrewrite(shared, 2, &rw), 8);
	const uint8_t want[8] = {1, 0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(std::memcmp(rw, want, 8), 0);
	// The internal unit has no shared next hop to ask with, so a bare one stands in. Its header
	// differs in the first byte, 0 instead of 1.
	rnh inner = {};
	inner.rnh_iff = fmi;
	EXPECT_EQ(in_monitor_getrewrite(&inner, 2, &rw), 8);
	EXPECT_EQ(rw[0], 0);
}

} // namespace services_t
