// Device, logical-interface, family and address messages over a media
// module of the test: (request, state) -> (error, replies, state after),
// bad input refused with nothing changed.

#include "msgs_fixture.h"
#include "net/if_var.h"
#include "nfsclient/nfsargs.h"
#include "netrtsock/rtsock_bootif.h"
#include "netrtsock/rtsock_filter.h"
#include "netrtsock/rtsock_if.h"
#include "netrtsock/rtsock_var.h"
#include "../../../user/librtsock/rtsc_filter.h"
#include "sys/errno.h"
#include "sys/socket.h"

#include <type_traits>

namespace msgtest {
namespace {

// The single address the media module can hold. It is handed out by pointer, and test_addr_live
// alone says whether it counts as present, so an add overwrites it and a delete leaves its
// contents.
ifa test_addr;
bool test_addr_live;
// The link-layer address the last add handed the family.
uint8_t seen_lladdr_len;
uint8_t seen_lladdr[8];

// Address routine of the test's families: op 1 adds, 3 deletes and 4 gets, other operations are
// refused. rq->a[0] carries the local address and rq->a[4] the link-layer one.
int
media_ifa_proc(iff *f, int op, const ifa_req *rq, ifa **out)
{
	switch (op) {
	case 1:
		test_addr = {};
		test_addr.ifa_iff = f;
		test_addr.ifa_flags = rq->flags;
		// A prefix length of 24 whatever the request says, so a reply shows which of its prefixes
		// comes from the module: the request's 32 comes back as the local length and this 24 as
		// the destination's.
		test_addr.ifa_plen = 24;
		memcpy(test_addr.ifa_addr, rq->a[0].addr, 4);
		memcpy(test_addr.ifa_dest, rq->a[0].addr, 4);
		test_addr_live = true;
		seen_lladdr_len = rq->a[4].len;
		// Bits are rounded up to bytes: 48 gives (48 + 7) / 8 = 6. seen_lladdr holds 8 bytes, so a
		// test may pass at most 64 bits.
		if (rq->a[4].addr != nullptr)
			memcpy(seen_lladdr, rq->a[4].addr, (rq->a[4].len + 7u) / 8);
		*out = &test_addr;
		return 0;
	case 3:
		test_addr_live = false;
		return 0;
	case 4:
		if (!test_addr_live)
			return ENOENT;
		*out = &test_addr;
		return 0;
	default:
		return EOPNOTSUPP;
	}
}
// Only the address routine is filled in. Families made by media_iffconfig point here, which is how
// address requests reach media_ifa_proc.
const iff_procs media_procs = {nullptr, nullptr, nullptr, nullptr, media_ifa_proc};

int
media_ifdconfig(ifd *, int, const void *)
{
	return 0;
}

// Units and families live on the heap: an add makes one and attaches it
// (freed again when the attach fails), a delete detaches and frees it.
template <class T, class Attach, class Detach>
int
heap_config(int op, T *old, T **out, Attach attach, Detach detach)
{
	if (op == 1) {
		auto *n = new T{};
		// The object is published through *out only after it is attached, so a caller never
		// receives a freed one.
		if (int e = attach(n)) {
			delete n;
			return e;
		}
		*out = n;
		return 0;
	}
	if (op == 3) {
		detach(old);
		delete old;
	}
	// Other operations, such as a change (op 2), are accepted with nothing done and *out
	// untouched.
	return 0;
}

// The request record is the decoded message.
int
media_iflconfig(ifd *d, ifl *l, int op, const void *rqp, ifl **out)
{
	const auto *m = static_cast<const ifl_msg *>(rqp);
	auto attach = [&](ifl *n) {
		n->ifl_unit = m->iflm_unit;
		n->ifl_flags = m->iflm_flags;
		return ifl_attach(d, n, 0);
	};
	return heap_config(op, l, out, attach, ifl_detach);
}

int
media_iffconfig(ifl *l, iff *f, int op, const void *rqp, iff **out, void *)
{
	const auto *rq = static_cast<const iff_req *>(rqp);
	auto attach = [&](iff *n) {
		n->iff_af = rq->af;
		n->iff_rtbindex = rq->rtbindex;
		n->iff_proc = &media_procs;
		return iff_attach(l, n);
	};
	return heap_config(op, f, out, attach, iff_detach);
}

// The device a test works on, attached for the object's lifetime. ifd_index is not set here, and
// tests read it after the attach. They delete the units they made before the object goes out of
// scope.
struct media_dev {
	ifd dev = {};
	media_dev()
	{
		strcpy(dev.ifd_name, "xe-2/0/1");
		dev.ifd_m.ifdconfig = media_ifdconfig;
		dev.ifd_m.iflconfig = media_iflconfig;
		dev.ifd_m.iffconfig = media_iffconfig;
		EXPECT_EQ(ifd_attach(&dev), 0);
	}
	~media_dev() { ifd_detach(&dev); }
};

// Must spell the same name as media_dev's strcpy, since replies are compared with it. It is not
// const because the request's name pointer is writable.
std::string devname = "xe-2/0/1";

// The op numbers used with these builders: 1 add, 2 change, 3 delete, 4 get, 5 get-next, 8
// add-and-get.
ifl_msg
ifl_req(int op, uint32_t unit, uint16_t dev)
{
	ifl_msg m{};
	m.iflm_hdr.rtm_type = 6;
	m.iflm_hdr.rtm_op = uint8_t(op);
	m.iflm_hdr.rtm_seq = 61;
	m.iflm_unit = unit;
	m.iflm_ifd_index = dev;
	return m;
}

iff_msg
iff_req_msg(int op, uint32_t unit, uint16_t dev, uint8_t af)
{
	iff_msg m{};
	m.iffm_hdr.rtm_type = 7;
	m.iffm_hdr.rtm_op = uint8_t(op);
	m.iffm_hdr.rtm_seq = 71;
	m.iffm_subunit = unit;
	m.iffm_ifd_index = dev;
	m.iffm_af = af;
	return m;
}

uint8_t addr4[4] = {192, 0, 2, 9};

// Just the local prefix is filled; the destination and link-layer prefixes stay zeroed until a
// test sets them.
ifa_msg
ifa_req_msg(int op, uint32_t unit, uint16_t dev, uint8_t af, uint16_t plen)
{
	ifa_msg m{};
	m.ifam_hdr.rtm_type = 8;
	m.ifam_hdr.rtm_op = uint8_t(op);
	m.ifam_hdr.rtm_seq = 81;
	m.ifam_unit = uint16_t(unit);
	m.ifam_devindex = dev;
	m.ifam_family = af;
	m.ifam_local.pfx_plen = plen;
	m.ifam_local.pfx_addr = addr4;
	m.ifam_local.pfx_addrlen = 4;
	return m;
}

// One request of each kind handed to its routine, the replies kept in r.
template <class M>
int
send(M m, mbuf **r, rtcb *cb = nullptr)
{
	// The routine is picked from the record's C++ type, not from rtm_type, and whatever is not one
	// of the first three falls to rts_ifamproc. The static_assert below keeps an unrelated record
	// type from ending up there.
	int (*proc)(void *, mbuf **, rtcb *) = std::is_same_v<M, ifdev_msg> ? rts_ifdmproc
	    : std::is_same_v<M, ifl_msg>				      ? rts_iflmproc
	    : std::is_same_v<M, iff_msg>				      ? rts_iffmproc
									      : rts_ifamproc;
	static_assert(std::is_same_v<M, ifdev_msg> || std::is_same_v<M, ifl_msg> ||
	    std::is_same_v<M, iff_msg> || std::is_same_v<M, ifa_msg>);
	// m is this function's own copy, so the handler may write to it without the caller's record
	// changing.
	return proc(&m, r, cb);
}
// The same with the replies dropped.
template <class M>
int
send(M m)
{
	msglist r;
	return send(m, &r.head);
}

ifdev_msg
ifd_req(int op, uint16_t index)
{
	ifdev_msg m{};
	m.ifdm_hdr.rtm_op = uint8_t(op);
	m.ifdm_index = index;
	return m;
}

// Index 0 leaves the device to be found by its name; len is passed as given, so a test can leave
// the NUL out.
ifdev_msg
ifd_named(int op, uint8_t *name, uint32_t len)
{
	ifdev_msg m = ifd_req(op, 0);
	m.ifdm_name = name;
	m.ifdm_name_len = len;
	return m;
}

// The steps form one sequence on unit 7 of a single device, each relying on the state the earlier
// ones left; reordering them or dropping one can change the results expected later. The unit
// delete, for instance, gives EBUSY until the family is deleted.
TEST(InterfaceMessages, DeviceUnitFamilyAddressLifecycle)
{
	media_dev d;
	uint16_t di = d.dev.ifd_index;
	struct step {
		const char *what;
		int (*run)(uint16_t di, mbuf **reply);
		// For a step with a reply, success is -1 for units and 0 for devices, families and
		// addresses.
		int result;
		int replies;
	} steps[] = {
	    {"device get by index", [](uint16_t di, mbuf **r) { return send(ifd_req(4, di), r); }, 0, 1},
	    {"device get by name",
		[](uint16_t, mbuf **r) {
			return send(ifd_named(4, reinterpret_cast<uint8_t *>(devname.data()),
					uint32_t(devname.size() + 1)),
			    r);
		},
		0, 1},
	    {"device add of an existing name",
		[](uint16_t, mbuf **r) {
			return send(ifd_named(1, reinterpret_cast<uint8_t *>(devname.data()),
					uint32_t(devname.size() + 1)),
			    r);
		},
		EEXIST, 0},
	    {"device get of a missing index", [](uint16_t, mbuf **r) { return send(ifd_req(4, 4000), r); }, ENOENT, 0},
	    {"unit add-and-get", [](uint16_t di, mbuf **r) { return send(ifl_req(8, 7, di), r); }, -1, 1},
	    {"unit add again", [](uint16_t di, mbuf **r) { return send(ifl_req(1, 7, di), r); }, EEXIST, 0},
	    {"unit get", [](uint16_t di, mbuf **r) { return send(ifl_req(4, 7, di), r); }, -1, 1},
	    {"unit on a missing device", [](uint16_t, mbuf **r) { return send(ifl_req(4, 7, 4000), r); }, ENOENT, 0},
	    {"family add-and-get", [](uint16_t di, mbuf **r) { return send(iff_req_msg(8, 7, di, 2), r); }, 0, 1},
	    {"family get of another family", [](uint16_t di, mbuf **r) { return send(iff_req_msg(4, 7, di, 28), r); }, ENOENT, 0},
	    {"address add-and-get", [](uint16_t di, mbuf **r) { return send(ifa_req_msg(8, 7, di, 2, 32), r); }, 0, 1},
	    {"address delete", [](uint16_t di, mbuf **r) { return send(ifa_req_msg(3, 7, di, 2, 32), r); }, 0, 0},
	    {"address get after delete", [](uint16_t di, mbuf **r) { return send(ifa_req_msg(4, 7, di, 2, 32), r); }, ENOENT, 0},
	    {"unit delete while it has a family", [](uint16_t di, mbuf **r) { return send(ifl_req(3, 7, di), r); }, EBUSY, 0},
	    {"family delete", [](uint16_t di, mbuf **r) { return send(iff_req_msg(3, 7, di, 2), r); }, 0, 0},
	    {"unit delete", [](uint16_t di, mbuf **r) { return send(ifl_req(3, 7, di), r); }, 0, 0},
	    {"unit get after delete", [](uint16_t di, mbuf **r) { return send(ifl_req(4, 7, di), r); }, ENOENT, 0},
	};
	for (auto &s : steps) {
		msglist reply;
		EXPECT_EQ(s.run(di, &reply.head), s.result) << s.what;
		ASSERT_EQ(reply.count(), s.replies) << s.what;
		if (s.replies == 0)
			continue;
		decoded dm;
		ASSERT_TRUE(roundtrip(reply.head, dm)) << s.what;
		auto *h = dm.body<rts_hdr>();
		// The reply is marked as a get even when the request was an add-and-get (8).
		EXPECT_EQ(h->rtm_op, 4) << s.what;
		// Looked up again at each step, since the unit comes and goes. It is null during the
		// device steps at the start, so the cases that use it assert it first.
		ifl *unit = ifl_find(&d.dev, 7);
		switch (dm.msg.rmsg_type) {
		case 5: {
			auto *m = dm.body<ifdev_msg>();
			EXPECT_EQ(h->rtm_version, 93);
			EXPECT_EQ(m->ifdm_index, di) << s.what;
			EXPECT_EQ(str(m->ifdm_name, m->ifdm_name_len), devname) << s.what;
			break;
		}
		case 6: {
			auto *m = dm.body<ifl_msg>();
			EXPECT_EQ(h->rtm_version, 95);
			EXPECT_EQ(h->rtm_seq, 61u);
			EXPECT_EQ(m->iflm_unit, 7u) << s.what;
			EXPECT_EQ(m->iflm_ifd_index, di) << s.what;
			ASSERT_NE(unit, nullptr);
			EXPECT_EQ(m->iflm_index.iflx_index, unit->ifl_index) << s.what;
			EXPECT_EQ(m->iflm_link_params_len, 8u);
			EXPECT_EQ(str(m->iflm_name, m->iflm_name_len), devname) << s.what;
			break;
		}
		case 7: {
			auto *m = dm.body<iff_msg>();
			EXPECT_EQ(h->rtm_version, 90);
			EXPECT_EQ(m->iffm_af, 2) << s.what;
			EXPECT_EQ(m->iffm_subunit, 7u);
			ASSERT_NE(unit, nullptr);
			EXPECT_EQ(m->iffm_ifl.iflx_index, unit->ifl_index);
			EXPECT_EQ(m->iffm_filter_len, 0) << "no filters, no filter block";
			ASSERT_EQ(h->rtm_ninfo, 2u);
			EXPECT_EQ(h->rtm_info[0]->rmi_kind, 104u);
			EXPECT_EQ(h->rtm_info[0]->rmi_u.rmi_tis.tis_count, RTS_IFF_OBJSLOTS);
			EXPECT_EQ(h->rtm_info[1]->rmi_kind, 255u);
			// 180 and the name's words: "xe-2/0/1" and its NUL, 9 bytes.
			EXPECT_EQ(h->rtm_info[1]->rmi_u.rmi_generic.itg_len, 180u + 4 * 3);
			break;
		}
		case 8: {
			auto *m = dm.body<ifa_msg>();
			EXPECT_EQ(m->ifam_family, 2);
			EXPECT_EQ(m->ifam_local.pfx_plen, 32);
			ASSERT_EQ(m->ifam_local.pfx_addrlen, 4u);
			EXPECT_EQ(0, memcmp(m->ifam_local.pfx_addr, addr4, 4));
			EXPECT_EQ(m->ifam_dest.pfx_plen, 24);
			ASSERT_EQ(m->ifam_dest.pfx_addrlen, 4u);
			const uint8_t net[4] = {192, 0, 2, 0};
			EXPECT_EQ(0, memcmp(m->ifam_dest.pfx_addr, net, 4)) << "host bits cleared";
			EXPECT_EQ(str(m->ifam_devname, m->ifam_devname_len), devname);
			break;
		}
		default:
			ADD_FAILURE() << s.what << ": type " << dm.msg.rmsg_type;
		}
	}
	EXPECT_EQ(ifl_find(&d.dev, 7), nullptr);
}

// The link-layer address bound to a local address reaches the family by
// its length in bits, as the other addresses do, not by the bytes the
// message's words hold.
TEST(InterfaceMessages, AnAddressLinkLayerAddressGoesByItsLengthInBits)
{
	media_dev d;
	uint16_t di = d.dev.ifd_index;
	(void)send(ifl_req(1, 7, di));
	ASSERT_NE(ifl_find(&d.dev, 7), nullptr);
	ASSERT_EQ(send(iff_req_msg(1, 7, di, 2)), 0);
	// Six address bytes and two of padding: going by pfx_addrlen would report 8 bytes, or 64 bits,
	// rather than 48.
	static uint8_t mac[8] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0};
	auto m = ifa_req_msg(1, 7, di, 2, 32);
	m.ifam_lladdr.pfx_plen = 48;
	m.ifam_lladdr.pfx_addr = mac;
	m.ifam_lladdr.pfx_addrlen = 8;	// two words on the wire
	// Cleared so that a value left by an earlier add cannot satisfy the check below.
	seen_lladdr_len = 0;
	ASSERT_EQ(send(m), 0);
	EXPECT_EQ(seen_lladdr_len, 48);
	EXPECT_EQ(memcmp(seen_lladdr, mac, 6), 0);
	// Taken down from the inside out, since a unit that still has a family refuses its delete with
	// EBUSY.
	EXPECT_EQ(send(ifa_req_msg(3, 7, di, 2, 32)), 0);
	EXPECT_EQ(send(iff_req_msg(3, 7, di, 2)), 0);
	EXPECT_EQ(send(ifl_req(3, 7, di)), 0);
}

// An add of unit 9 whose link address block is the six bytes given.
ifl_msg
unit_with_lladdr(uint16_t di, uint8_t *lladdr)
{
	// No test here creates unit 9, so finding it after a refusal would mean that the refused
	// request changed something.
	auto m = ifl_req(1, 9, di);
	m.iflm_lladdr = lladdr;
	m.iflm_lladdr_len = 6;
	return m;
}

TEST(InterfaceMessages, BadInputIsRefusedBeforeAnyChange)
{
	media_dev d;
	uint16_t di = d.dev.ifd_index;
	// The first byte is the length checked against the six bytes of the block: 0 is refused as too
	// short and 9 as longer than the block, both with EMSGSIZE.
	static uint8_t zero_len[6] = {0, 18};
	static uint8_t long_len[6] = {9, 18};
	static uint8_t no_nul[4] = {'x', 'e', '-', '2'};
	static uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
	struct {
		const char *what;
		int (*run)(uint16_t di);
		int error;
	} cases[] = {
	    {"device name without its NUL", [](uint16_t) { return send(ifd_named(4, no_nul, 4)); }, EINVAL},
	    {"unit link address of length 0", [](uint16_t di) { return send(unit_with_lladdr(di, zero_len)); },
		EMSGSIZE},
	    {"unit link address longer than its buffer",
		[](uint16_t di) { return send(unit_with_lladdr(di, long_len)); }, EMSGSIZE},
	    {"family address block longer than its buffer",
		[](uint16_t di) {
			auto m = iff_req_msg(1, 9, di, 2);
			m.iffm_sockaddr = long_len;
			m.iffm_sockaddr_len = 6;
			return send(m);
		},
		EMSGSIZE},
	};
	for (auto &c : cases) {
		test_addr_live = false;
		EXPECT_EQ(c.run(di), c.error) << c.what;
		EXPECT_EQ(ifl_find(&d.dev, 9), nullptr) << c.what;
		EXPECT_FALSE(test_addr_live) << c.what;
	}
	// Address requests: one of the message's prefixes given the bits and
	// bytes of the case (the local one keeps the address's bits).
	struct {
		const char *what;
		uint8_t af;
		uint16_t plen;
		// Which prefix of the message the case overwrites; null leaves the message as ifa_req_msg
		// built it, with plen as the local length.
		prefix ifa_msg::*field;
		uint16_t field_bits;
		uint32_t field_bytes;
		int error;
	} addr_cases[] = {
	    {"IPv4 prefix of 33 bits", 2, 33, nullptr, 0, 0, EINVAL},
	    {"IPv6 prefix of 129 bits", 28, 129, &ifa_msg::ifam_local, 129, 16, EINVAL},
	    {"prefix of an unknown family over 160 bits", 50, 161, &ifa_msg::ifam_local, 161, 16, EINVAL},
	    {"prefix with fewer bytes than its length", 28, 64, &ifa_msg::ifam_local, 64, 4, EMSGSIZE},
	    {"link-layer address over 160 bits", 2, 32, &ifa_msg::ifam_lladdr, 168, 24, EINVAL},
	    {"link-layer address with fewer bytes than its length", 2, 32, &ifa_msg::ifam_lladdr, 48, 4,
		EMSGSIZE},
	    {"destination prefix over the maximum", 2, 32, &ifa_msg::ifam_dest, 40, 8, EINVAL},
	};
	for (auto &c : addr_cases) {
		test_addr_live = false;
		// Unit 9 does not exist, yet the expected errors are about the prefixes, so those are
		// judged before the unit is missed. 64 bits need 8 bytes and have 4, giving EMSGSIZE; a
		// destination of 40 bits has bytes enough but exceeds IPv4's 32, giving EINVAL.
		auto m = ifa_req_msg(1, 9, di, c.af, c.plen);
		if (c.field != nullptr) {
			prefix &p = m.*c.field;
			p.pfx_plen = c.field_bits;
			p.pfx_addr = v6;
			p.pfx_addrlen = c.field_bytes;
		}
		EXPECT_EQ(send(m), c.error) << c.what;
		EXPECT_EQ(ifl_find(&d.dev, 9), nullptr) << c.what;
		EXPECT_FALSE(test_addr_live) << c.what;
	}
}

// A socket whose device program names another index does not find the
// device, and one whose unit program names another unit does not find the
// unit: their gets, get-nexts, changes and deletes give 2 and reach no
// configuration routine. The device's program does not hide its units.
int hidden_configs;

int
counting_ifdconfig(ifd *, int, const void *)
{
	hidden_configs++;
	return 0;
}

int
counting_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	// Counted and then really carried out, so a delete that gets through removes the unit.
	hidden_configs++;
	return media_iflconfig(d, l, op, rq, out);
}

TEST(InterfaceMessages, ASocketsProgramsHideDevicesAndUnitsFromItsRequests)
{
	media_dev d;
	d.dev.ifd_m.ifdconfig = counting_ifdconfig;
	d.dev.ifd_m.iflconfig = counting_iflconfig;
	uint16_t di = d.dev.ifd_index;
	ASSERT_EQ(send(ifl_req(1, 7, di)), 0);
	rts_filter_kern_init(nullptr);
	// Builds a program that loads a field and compares it with v, then has rts_filter_prep_fields
	// prepare it for the structure named by base. The bytes are copied into store because f ends
	// with the call; store must last as long as the table uses the program.
	auto install = [](std::vector<uint8_t> &store, const char *field, unsigned v,
			   const char *base) {
		rtsc_filter f;
		rtsc_filter_init(&f);
		rtsc_filter_load(&f, field);
		rtsc_filter_int(&f, v);
		rtsc_filter_op(&f, RTSC_FOP_EQ, 0);
		store.assign(f.buf, f.buf + f.len);
		return rts_filter_prep_fields(base, reinterpret_cast<rts_filter_prog *>(store.data()));
	};
	std::vector<uint8_t> dstore, lstore;
	rts_filter_table table{};
	rtcb cb{};
	cb.rtcb_filters = &table;
	struct {
		const char *what;
		// Bit 0 stands for the device program in rft_prog[0], bit 1 for the unit program in
		// rft_prog[1].
		uint64_t mask;
		unsigned dev_index, unit;
		int hidden;	// 1: the device is hidden, 2: the unit is
	} programs[] = {
		{"no programs", 0, 0, 0, 0},
		{"a program for another device", 1ull << 0, di + 100u, 0, 1},
		{"a program for this device", 1ull << 0, di, 0, 0},
		{"a program for another unit", 1ull << 1, 0, 8, 2},
		{"a program for this unit", 1ull << 1, 0, 7, 0},
	};
	for (auto &p : programs) {
		SCOPED_TRACE(p.what);
		table = {};
		table.rft_mask = p.mask;
		if (p.mask & 1) {
			table.rft_prog[0] = install(dstore, "ifd_index", p.dev_index, "ifd_t");
			ASSERT_NE(table.rft_prog[0], nullptr);
		}
		if (p.mask & 2) {
			table.rft_prog[1] = install(lstore, "ifl_subunit", p.unit, "ifl_t");
			ASSERT_NE(table.rft_prog[1], nullptr);
		}
		int dev_err = p.hidden == 1 ? ENOENT : 0;
		int unit_err = p.hidden == 2 ? ENOENT : 0;
		// Also drops the count from the unit add that ended the previous round.
		hidden_configs = 0;
		// A request through the socket: its error and how many replies.
		auto through = [&](auto m) {
			msglist r;
			int e = send(m, &r.head, &cb);
			return std::pair<int, int>(e, r.count());
		};
		auto ifd_op = [&](int op, uint16_t index) { return through(ifd_req(op, index)); };
		EXPECT_EQ(ifd_op(4, di), std::make_pair(dev_err, dev_err ? 0 : 1)) << "device get";
		EXPECT_EQ(ifd_op(2, di).first, dev_err) << "device change";
		// Get-next is asked for directly, starting one below di, so that the test's device is the
		// next index unless its program hides it.
		ifd *next = nullptr;
		{
			rts_request_scope scope(&cb, 5, 5, false);
			(void)ifd_request(rts_request_of(&cb), 5, uint16_t(di - 1), 0, nullptr, nullptr,
			    &next);
		}
		EXPECT_EQ(next == &d.dev, dev_err == 0) << "device get-next";
		auto ifl_op = [&](int op, uint32_t unit) { return through(ifl_req(op, unit, di)); };
		EXPECT_EQ(ifl_op(4, 7), std::make_pair(unit_err ? unit_err : -1, unit_err ? 0 : 1))
		    << "unit get";
		// Starting at unit 0, the next one is 7, the device's only unit.
		EXPECT_EQ(ifl_op(5, 0), std::make_pair(unit_err ? unit_err : -1, unit_err ? 0 : 1))
		    << "unit get-next";
		EXPECT_EQ(ifl_op(2, 7).first, unit_err) << "unit change";
		EXPECT_EQ(ifl_op(3, 7).first, unit_err) << "unit delete";
		EXPECT_EQ(ifl_find(&d.dev, 7) != nullptr, unit_err != 0) << "the unit stays when hidden";
		// Gets and get-nexts are not counted: the device change makes 1, the unit change and
		// delete make 2. With no programs that is 3, with the device hidden 2, with the unit
		// hidden 1.
		EXPECT_EQ(hidden_configs, (dev_err ? 0 : 1) + (unit_err ? 0 : 2));
		// A delete that got through took unit 7 away, and the next round needs it. No socket is
		// passed here, so the programs do not apply.
		if (unit_err == 0)
			ASSERT_EQ(send(ifl_req(1, 7, di)), 0);
	}
	EXPECT_EQ(send(ifl_req(3, 7, di)), 0);
}

// The diskless boot's interface: the record's request read, and the four
// requests made by the kernel itself.
TEST(BootInterface, RequestsReadFromTheRecord)
{
	auto req = [](const char *name, uint32_t addr, uint32_t mask, uint8_t family = AF_INET) {
		nfs_boot_ifreq r{};
		strncpy(r.ifra_name, name, sizeof r.ifra_name);
		r.ifra_addr = {16, family, 0, addr, {}};
		r.ifra_mask = {16, AF_INET, 0, mask, {}};
		return r;
	};
	struct {
		nfs_boot_ifreq rq;
		int error;
		const char *dev;
		// A dot followed by a number splits off the unit, em0.2 giving em0 and 2; without one the
		// unit is 0.
		uint32_t unit;
		uint8_t plen;
	} cases[] = {
		{req("em0", 0x0100000a, 0x00ffffff), 0, "em0", 0, 24},
		{req("em0.2", 0x0100000a, 0xffffffff), 0, "em0", 2, 32},
		{req("fxp0.0", 0x0100000a, 0x000000ff), 0, "fxp0", 0, 8},
		// A dot with no number after it is part of the name.
		{req("xe-2/0/1.x", 0x0100000a, 0x00ffffff), 0, "xe-2/0/1.x", 0, 24},
		{req("", 0x0100000a, 0x00ffffff), EINVAL, nullptr, 0, 0},
		{req("em0", 0x0100000a, 0x00ffffff, 28), EINVAL, nullptr, 0, 0},
		{req("em0", 0, 0x00ffffff), EINVAL, nullptr, 0, 0},
		{req("em0", 0x0100000a, 0), EINVAL, nullptr, 0, 0},
		{req("em0", 0x0100000a, 0xff00ffff), EINVAL, nullptr, 0, 0},	// 255.255.0.255
	};
	for (auto &c : cases) {
		rts_bootif b;
		const char *why = nullptr;
		EXPECT_EQ(rts_bootif_parse(&c.rq, &b, &why), c.error) << c.rq.ifra_name;
		if (c.error != 0) {
			EXPECT_NE(why, nullptr) << c.rq.ifra_name;
			continue;
		}
		EXPECT_STREQ(b.name, c.dev);
		EXPECT_EQ(b.unit, c.unit) << c.rq.ifra_name;
		EXPECT_EQ(b.plen, c.plen) << c.rq.ifra_name;
		EXPECT_EQ(b.addr[0], 10) << c.rq.ifra_name;
		EXPECT_EQ(b.addr[3], 1) << c.rq.ifra_name;
	}
	// A name that fills its field without a NUL.
	nfs_boot_ifreq full = req("em0", 0x0100000a, 0x00ffffff);
	memset(full.ifra_name, 'e', sizeof full.ifra_name);
	rts_bootif b;
	const char *why = nullptr;
	EXPECT_EQ(rts_bootif_parse(&full, &b, &why), EINVAL);
}

TEST(BootInterface, ConfiguresTheUnitFamilyAndAddress)
{
	media_dev d;
	rts_bootif b{};
	strcpy(b.name, devname.c_str());
	b.unit = 3;
	memcpy(b.addr, addr4, 4);
	b.plen = 24;
	const char *step = nullptr;
	// On failure step names the request that was refused, as the two later calls check.
	ASSERT_EQ(rts_bootif_configure(b, &step), 0) << step;
	ifl *l = ifl_find(&d.dev, 3);
	ASSERT_NE(l, nullptr);
	ASSERT_NE(iff_find(l, AF_INET), nullptr);
	ASSERT_TRUE(test_addr_live);
	EXPECT_EQ(memcmp(test_addr.ifa_addr, addr4, 4), 0);

	// The unit is there already: the second time stops at it.
	EXPECT_EQ(rts_bootif_configure(b, &step), EEXIST);
	EXPECT_STREQ(step, "unit");
	// No such device: the first request fails, nothing is made.
	rts_bootif none = b;
	strcpy(none.name, "em9");
	EXPECT_EQ(rts_bootif_configure(none, &step), ENOENT);
	EXPECT_STREQ(step, "device");

	uint16_t di = d.dev.ifd_index;
	// The delete says 32 bits though 24 were configured, which does not matter because the
	// module's delete ignores the prefix. The unit can go only after its family.
	EXPECT_EQ(send(ifa_req_msg(3, 3, di, AF_INET, 32)), 0);
	EXPECT_EQ(send(iff_req_msg(3, 3, di, AF_INET)), 0);
	EXPECT_EQ(send(ifl_req(3, 3, di)), 0);
}

} // namespace
} // namespace msgtest
