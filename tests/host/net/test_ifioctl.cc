// Interface ioctls on sockets (flags, the interface list, the address
// commands handed to the protocol), the interface queue flush, the
// one-second interface timer and the device predicates.

#include "net_fixture.h"
#include "net/if_ioctl.h"
#include "net/netisr.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "machine/host_mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace nettest {
namespace {

// What the protocol's control routine was last called with; each call overwrites both.
u_long control_cmd;
ifl *control_unit;

int
fake_control(socket *, u_long cmd, caddr_t data, void *l, thread *)
{
	control_cmd = cmd;
	control_unit = static_cast<ifl *>(l);
	auto *r = reinterpret_cast<ifreq *>(data);
	r->ifr_ifru.ifru_addr = {16, AF_INET, {0, 0, 10, 0, 0, 1}};
	return 0;
}

// A socket whose protocol may or may not have a control routine.
struct sock_fixture {
	// The three members point at one another, so a fixture must stay where it was built and not be
	// copied.
	pr_usrreqs pu = {};
	protosw pr = {};
	socket so = {};
	explicit sock_fixture(bool control)
	{
		pu.pru_control = control ? fake_control : nullptr;
		pr.pr_usrreqs = &pu;
		so.so_proto = &pr;
	}
};

// A device with two units; unit 1 carries one IPv4 address.
struct dev_fixture {
	// The constructor attaches the bare device and add_units fills it, because some tests need a
	// device that has no units.
	ifd dev = {};
	ifl units[2] = {};
	iff fam = {};
	ifa addr = {};
	// The first byte is the length of the whole, 18, and the second the family. The six bytes from
	// offset 12 are the hardware address that the list test looks for.
	uint8_t lladdr[18] = {18, 18, 0, 0, 0, 0, 0, 0, 6, 0, 6, 0, 0x52, 0x54, 0, 1, 2, 3};
	dev_fixture(const char *name, bool with_lladdr, uint16_t devflags = 0)
	{
		strcpy(dev.ifd_name, name);
		dev.ifd_devflags = devflags;
		if (with_lladdr)
			dev.ifd_lladdr = lladdr;
		EXPECT_EQ(ifd_attach(&dev), 0);
	}
	void add_units()
	{
		for (uint32_t u = 0; u < 2; u++) {
			units[u].ifl_unit = u;
			EXPECT_EQ(ifl_attach(&dev, &units[u], 0), 0);
		}
		fam.iff_af = AF_INET;
		addr.ifa_iff = &fam;
		memcpy(addr.ifa_addr, "\xc0\x00\x02\x07", 4);
		// The address is hung on the family before the family joins unit 1, so unit 0 remains
		// without one.
		fam.iff_addrs = &addr;
		iff_add(&units[1], &fam);
	}
	~dev_fixture()
	{
		// The null checks cover a fixture whose add_units was never called. The order is family,
		// units, device, so nothing is detached while something still hangs on it.
		if (fam.iff_ifl != nullptr)
			iff_remove(&fam);
		for (auto &u : units)
			if (u.ifl_ifd != nullptr)
				ifl_detach(&u);
		ifd_detach(&dev);
	}
};

int
get_flags(socket *so, const char *name, uint16_t *flags, thread *td = &thread0)
{
	ifreq r = {};
	strcpy(r.ifr_name, name);
	// Preset to all ones, so an expected 0 has to be written by the call and cannot be a leftover.
	r.ifr_ifru.ifru_flags = 0xffff;
	int error = ifioctl(so, SIOCGIFFLAGS, reinterpret_cast<caddr_t>(&r), td);
	*flags = r.ifr_ifru.ifru_flags;
	return error;
}

TEST(IfIoctl, GetFlags)
{
	// No control routine here: flags are answered without the protocol.
	sock_fixture s(false);
	struct {
		const char *what;
		uint16_t devflags;
		uint32_t ifflags;
		uint32_t unitflags;
		uint16_t want;
	} cases[] = {
	    {"running loopback", IFD_RUNNING | IFD_LOOPBACK, 0, 0,
	        IFF_UP | IFF_RUNNING | IFF_LOOPBACK | IFF_MULTICAST | IFF_SIMPLEX},
	    {"not simplex", IFD_RUNNING | IFD_LOOPBACK | IFD_NOT_SIMPLEX, 0, 0,
	        IFF_UP | IFF_RUNNING | IFF_LOOPBACK | IFF_MULTICAST},
	    {"point-to-point", 0, IFF_POINTOPOINT, 0, IFF_UP | IFF_PTP | IFF_MULTICAST | IFF_SIMPLEX},
	    {"loopback over point-to-point", IFD_LOOPBACK, IFF_POINTOPOINT, 0,
	        IFF_UP | IFF_LOOPBACK | IFF_MULTICAST | IFF_SIMPLEX},
	    {"broadcast without multicast", 0, IFF_NOMULTICAST, 0, IFF_UP | IFF_BROADCAST | IFF_SIMPLEX},
	    {"unit down", 0, 0, 0x2, IFF_BROADCAST | IFF_MULTICAST | IFF_SIMPLEX},
	    {"device down", 0, 0x1, 0, IFF_BROADCAST | IFF_MULTICAST | IFF_SIMPLEX},
	    {"promiscuous, all multicast", 0, IFF_PROMISC | IFF_ALLMULTI, 0,
	        IFF_UP | IFF_BROADCAST | IFF_MULTICAST | IFF_SIMPLEX | IFF_PROMISC_Q | IFF_ALLMULTI_Q},
	};
	// Up, broadcast, multicast and simplex are what a device with no flags gets; the cases take
	// away or replace them. Point-to-point replaces broadcast, and loopback wins over
	// point-to-point. Bit 0x1 on the device or 0x2 on the unit takes away up.
	for (auto &c : cases) {
		dev_fixture d("tfl0", false, c.devflags);
		d.dev.ifd_ifflags = c.ifflags;
		d.add_units();
		d.units[0].ifl_flags = c.unitflags;
		uint16_t f;
		EXPECT_EQ(get_flags(&s.so, "tfl0", &f), 0) << c.what;
		EXPECT_EQ(f, c.want) << c.what << ": the first unit without a unit number";
		EXPECT_EQ(get_flags(&s.so, "tfl0.0", &f), 0) << c.what;
		EXPECT_EQ(f, c.want) << c.what;
	}
	// The local device's name holds dots; its units follow the last one.
	uint16_t f;
	EXPECT_EQ(get_flags(&s.so, ".local.", &f), 0);
	EXPECT_EQ(f, IFF_UP | IFF_RUNNING | IFF_LOOPBACK | IFF_MULTICAST | IFF_SIMPLEX);
	// The device's own name ends in a dot, so the unit follows a second one. Splitting at the
	// first dot would leave an empty name.
	EXPECT_EQ(get_flags(&s.so, ".local..1", &f), 0);
	EXPECT_EQ(f, IFF_UP | IFF_RUNNING | IFF_LOOPBACK | IFF_MULTICAST | IFF_SIMPLEX);
	// A missing unit is not an error for this command: it succeeds with flags 0, whereas a missing
	// device gives ENXIO.
	EXPECT_EQ(get_flags(&s.so, ".local..77", &f), 0);
	EXPECT_EQ(f, 0) << "a unit the local device does not have";
	// The name can be used again because each fixture of the loop was detached at the end of its
	// round.
	dev_fixture d("tfl0", false, IFD_RUNNING);
	EXPECT_EQ(get_flags(&s.so, "tfl0", &f), 0) << "a device without units";
	EXPECT_EQ(f, 0);
	d.add_units();
	EXPECT_EQ(get_flags(&s.so, "tfl0.7", &f), 0) << "a unit that does not exist";
	EXPECT_EQ(f, 0);
}

TEST(IfIoctl, Errors)
{
	dev_fixture d("ter0", false);
	d.add_units();
	sock_fixture plain(false), ctl(true);
	ucred *user = crget();
	// The thread below is a copy of thread0 with this credential put in, so the shared thread
	// keeps its own rights.
	user->cr_uid = user->cr_ruid = 1000;
	thread utd = thread0;
	utd.td_ucred = user;
	struct {
		const char *what;
		socket *so;
		u_long cmd;
		const char *name;
		thread *td;
		// The same command gives EOPNOTSUPP to the superuser and EPERM to an ordinary user, so
		// privilege is checked before support. Reading flags needs none. An address command for a
		// missing unit gives ENXIO, unlike reading flags.
		int want;
	} cases[] = {
	    {"empty name", &plain.so, SIOCGIFFLAGS, "", &thread0, EINVAL},
	    {"bad unit number", &plain.so, SIOCGIFFLAGS, "ter0.x", &thread0, EINVAL},
	    {"no such device", &plain.so, SIOCGIFFLAGS, "nope9", &thread0, ENXIO},
	    {"set flags", &plain.so, SIOCSIFFLAGS, "ter0.0", &thread0, EOPNOTSUPP},
	    {"set flags, ordinary user", &plain.so, SIOCSIFFLAGS, "ter0.0", &utd, EPERM},
	    {"set MTU, ordinary user", &plain.so, SIOCSIFMTU, "ter0.0", &utd, EPERM},
	    {"set address, ordinary user", &ctl.so, SIOCSIFADDR, "ter0.0", &utd, EPERM},
	    {"get flags, ordinary user", &plain.so, SIOCGIFFLAGS, "ter0.0", &utd, 0},
	    {"get MTU", &plain.so, SIOCGIFMTU, "ter0.0", &thread0, EOPNOTSUPP},
	    {"get metric", &plain.so, SIOCGIFMETRIC, "ter0.0", &thread0, EOPNOTSUPP},
	    {"set metric", &plain.so, SIOCSIFMETRIC, "ter0.0", &thread0, EOPNOTSUPP},
	    {"add multicast", &plain.so, SIOCADDMULTI, "ter0.0", &thread0, EOPNOTSUPP},
	    {"get physical", &plain.so, SIOCGIFPHYS, "ter0.0", &thread0, EOPNOTSUPP},
	    {"get address, no control routine", &plain.so, SIOCGIFADDR, "ter0.0", &thread0,
	        EOPNOTSUPP},
	    {"get address, no unit", &ctl.so, SIOCGIFADDR, "ter0.5", &thread0, ENXIO},
	    {"set address", &ctl.so, SIOCSIFADDR, "ter0.0", &thread0, EOPNOTSUPP},
	    {"set netmask", &ctl.so, SIOCSIFNETMASK, "ter0.0", &thread0, EOPNOTSUPP},
	    {"get flags with a 12-byte request", &plain.so, ifioc(IFIOC_INOUT, 17, 12), "ter0.0",
	        &thread0, EINVAL},
	    {"command without data", &plain.so, 0x20006911, "ter0.0", &thread0, EINVAL},
	};
	for (auto &c : cases) {
		ifreq r = {};
		strcpy(r.ifr_name, c.name);
		// The last two cases alter the command word and not the request: one declares 12 bytes and
		// the other none. Both are refused although a full ifreq is passed.
		EXPECT_EQ(ifioctl(c.so, c.cmd, reinterpret_cast<caddr_t>(&r), c.td), c.want) << c.what;
	}
	// Gives back the credential taken at the start; the copied thread must not be used after this.
	crfree(user);
}

TEST(IfIoctl, AddressCommandsReachTheProtocol)
{
	dev_fixture d("tad0", false);
	d.add_units();
	sock_fixture s(true);
	ifreq r = {};
	strcpy(r.ifr_name, "tad0.1");
	ASSERT_EQ(ifioctl(&s.so, SIOCGIFADDR, reinterpret_cast<caddr_t>(&r), &thread0), 0);
	EXPECT_EQ(control_cmd, SIOCGIFADDR);
	// The protocol gets the unit that the name stood for, not the device or the first unit.
	EXPECT_EQ(control_unit, &d.units[1]);
	EXPECT_EQ(r.ifr_ifru.ifru_addr.sa_len, 16);
	// The old command runs as the new one; the family moves into the
	// old 16-bit field.
	struct {
		u_long old, now;
	} olds[] = {{OSIOCGIFADDR, SIOCGIFADDR}, {OSIOCGIFDSTADDR, SIOCGIFDSTADDR},
	    {OSIOCGIFBRDADDR, SIOCGIFBRDADDR}, {OSIOCGIFNETMASK, SIOCGIFNETMASK}};
	// The request is reused, so its name has to survive each call. The fake writes length 16 and
	// family into bytes 0 and 1, and the old form turns those two bytes into one 16-bit family.
	for (auto &o : olds) {
		ASSERT_EQ(ifioctl(&s.so, o.old, reinterpret_cast<caddr_t>(&r), &thread0), 0);
		EXPECT_EQ(control_cmd, o.now);
		uint16_t fam;
		memcpy(&fam, r.ifr_ifru.ifru_raw, 2);
		EXPECT_EQ(fam, AF_INET);
		EXPECT_EQ(r.ifr_ifru.ifru_raw[4], 10);
	}
}

// The entries of an interface list: name and the address bytes.
struct entry {
	std::string name;
	std::vector<uint8_t> sa;
};

// Walks a returned buffer whose entries vary in size: a name field of fixed width, then an address
// of at least 16 bytes.
std::vector<entry>
parse(const char *buf, int len, bool old_form)
{
	std::vector<entry> v;
	for (int off = 0; off < len;) {
		entry e;
		// The length is bounded by the field, so a name that fills it without a terminator is
		// still read correctly.
		e.name.assign(buf + off, strnlen(buf + off, IFREQ_NAMSIZ));
		auto *sa = reinterpret_cast<const uint8_t *>(buf + off + IFREQ_NAMSIZ);
		// In the old form byte 0 belongs to the family and is no length. The link-level family is
		// 18, which would be taken for an 18-byte address and put the walk two bytes off.
		int salen = old_form || sa[0] <= 16 ? 16 : sa[0];
		e.sa.assign(sa, sa + salen);
		v.push_back(e);
		off += IFREQ_NAMSIZ + salen;
	}
	return v;
}

// The list also holds devices that other code attached, so the tests pick out their own by the
// prefix "tlc".
std::vector<entry>
mine(const std::vector<entry> &all)
{
	std::vector<entry> v;
	for (auto &e : all)
		if (e.name.compare(0, 3, "tlc") == 0)
			v.push_back(e);
	return v;
}

TEST(IfIoctl, InterfaceList)
{
	dev_fixture a("tlc0", true);
	a.add_units();
	dev_fixture b("tlc1", false);
	sock_fixture s(false);
	static char buf[4096];
	// The length goes in as the space available and comes back as the bytes used, so it must be
	// set again before each call.
	struct ifconf ifc = {sizeof(buf), buf};
	ASSERT_EQ(ifioctl(&s.so, SIOCGIFCONF, reinterpret_cast<caddr_t>(&ifc), &thread0), 0);
	auto all = parse(buf, ifc.ifc_len, false);
	for (auto &e : all)
		EXPECT_NE(e.name, ".local.") << "the local device is not listed";
	auto v = mine(all);
	// Fatal on a mismatch, since the lines below index the three entries.
	ASSERT_EQ(v.size(), 3u);
	EXPECT_EQ(v[0].name, "tlc0");
	EXPECT_EQ(v[0].sa.size(), 18u) << "a link-level address longer than 16 bytes goes whole";
	EXPECT_EQ(std::vector<uint8_t>(v[0].sa.begin() + 12, v[0].sa.end()),
	    (std::vector<uint8_t>{0x52, 0x54, 0, 1, 2, 3}));
	EXPECT_EQ(v[1].name, "tlc0.1") << "unit 0 has no address, unit 1 has one";
	EXPECT_EQ(v[1].sa, (std::vector<uint8_t>{16, AF_INET, 0, 0, 192, 0, 2, 7, 0, 0, 0, 0, 0, 0,
	    0, 0}));
	EXPECT_EQ(v[2].name, "tlc1") << "a device without units gets one empty entry";
	std::vector<uint8_t> empty(16, 0);
	empty[0] = 16;
	EXPECT_EQ(v[2].sa, empty);

	// The old form: every address in 16 bytes, the family as a 16-bit field.
	ifc = {sizeof(buf), buf};
	ASSERT_EQ(ifioctl(&s.so, OSIOCGIFCONF, reinterpret_cast<caddr_t>(&ifc), &thread0), 0);
	v = mine(parse(buf, ifc.ifc_len, true));
	ASSERT_EQ(v.size(), 3u);
	EXPECT_EQ(v[0].sa.size(), 16u);
	EXPECT_EQ(v[0].sa[0] | v[0].sa[1] << 8, 18);
	EXPECT_EQ(v[1].sa[0] | v[1].sa[1] << 8, AF_INET);

	// A short buffer holds what fits; the length says what was used.
	int full = 0;
	// Adds up what the complete list took. One byte less means that the last entry no longer fits:
	// it is left out whole, the call still succeeds, and the length falls by 78 at most.
	for (auto &e : all)
		full += IFREQ_NAMSIZ + int(e.sa.size());
	ifc = {full - 1, buf};
	ASSERT_EQ(ifioctl(&s.so, SIOCGIFCONF, reinterpret_cast<caddr_t>(&ifc), &thread0), 0);
	EXPECT_LT(ifc.ifc_len, full);
	EXPECT_GE(ifc.ifc_len, full - 78);
	ifc = {int(sizeof(ifreq)), buf};
	ASSERT_EQ(ifioctl(&s.so, SIOCGIFCONF, reinterpret_cast<caddr_t>(&ifc), &thread0), 0);
	EXPECT_EQ(ifc.ifc_len, 0) << "the walk needs more than one entry's space";

	ifc = {-1, buf};
	EXPECT_EQ(ifioctl(&s.so, SIOCGIFCONF, reinterpret_cast<caddr_t>(&ifc), &thread0), EINVAL);
	// The length is fine but the address cannot be written to, so the failure comes from copying
	// the entries out.
	ifc = {int(sizeof(buf)), reinterpret_cast<char *>(16)};
	EXPECT_EQ(ifioctl(&s.so, SIOCGIFCONF, reinterpret_cast<caddr_t>(&ifc), &thread0), EFAULT);
}

// A unit name that does not fit fails the whole list with ENOMEM instead of being cut short.
TEST(IfIoctl, UnitNameTooLong)
{
	char name[IFNAMSIZ_IFD] = {};
	memset(name, 'n', 55);
	dev_fixture d(name, false);
	d.add_units();
	sock_fixture s(false);
	static char buf[8192];
	struct ifconf ifc = {sizeof(buf), buf};
	// "nnn...n.0" is 57 characters; with unit 1000000 it would pass 60.
	ifl_remove(&d.units[1]);
	// Changed while the unit is off the device and then put back. It has to be unit 1, the one
	// with an address. 55 letters and ".1000000" make 63 characters.
	d.units[1].ifl_unit = 1000000;
	ifl_add(&d.dev, &d.units[1]);
	EXPECT_EQ(ifioctl(&s.so, SIOCGIFCONF, reinterpret_cast<caddr_t>(&ifc), &thread0), ENOMEM);
}

TEST(IfQueue, FlushCountsDrops)
{
	// The mbuf allocator has to be set up before the first packet is taken from it.
	host_mbuf_boot();
	ifqueue q;
	ifq_init(&q, "tflush", 1 << 20, 100, 0);
	u_int before = mbstat.m_mbufs;
	// The queue is linked by hand: the first packet becomes the head, later ones hang on the tail,
	// and bytes and packets are counted apart, 300 and 3 in the end.
	for (int i = 0; i < 3; i++) {
		mbuf *m = m_gethdr(M_NOWAIT, MT_DATA);
		ASSERT_NE(m, nullptr);
		m_pkthdr(m).len = 100;
		m->nextpkt = nullptr;
		if (q.ifq_tail)
			q.ifq_tail->nextpkt = m;
		else
			q.ifq_head = m;
		q.ifq_tail = m;
		q.ifq_len += 100;
		q.ifq_count++;
	}
	ifqflush(&q);
	EXPECT_EQ(q.ifq_head, nullptr);
	EXPECT_EQ(q.ifq_tail, nullptr);
	EXPECT_EQ(q.ifq_len, 0);
	EXPECT_EQ(q.ifq_count, 0);
	EXPECT_EQ(q.ifq_drops, 3);
	// The allocator's own count is back where it began, which shows that the packets were freed
	// and not merely unlinked.
	EXPECT_EQ(mbstat.m_mbufs, before) << "every packet released";
	ifqflush(&q);
	EXPECT_EQ(q.ifq_drops, 3) << "an empty queue stays as it is";
}

std::vector<std::string> timer_calls;
void timer_cb(ifd *d) { timer_calls.push_back(d->ifd_name); }

TEST(IfTimer, CountdownCallsOnce)
{
	dev_fixture d("ttm0", false);
	// A timer names its device by index and not by pointer, so one whose device does not exist can
	// still run out without a callback.
	iftimer t = {nullptr, timer_cb, d.dev.ifd_index, 3};
	iftimer gone = {nullptr, timer_cb, 60000, 1};	// no device at that index
	iftimer idle = {nullptr, timer_cb, d.dev.ifd_index, 0};
	iftimer_add(&t);
	iftimer_add(&gone);
	iftimer_add(&idle);
	timer_calls.clear();
	// Two ticks take the first timer from 3 to 1 and the second from 1 to 0. The third stands at 0
	// already and is not counted down, so it never fires.
	if_slowtimo_tick();
	if_slowtimo_tick();
	EXPECT_TRUE(timer_calls.empty());
	EXPECT_EQ(t.it_timer, 1);
	EXPECT_EQ(gone.it_timer, 0);
	if_slowtimo_tick();
	EXPECT_EQ(timer_calls, std::vector<std::string>{"ttm0"});
	EXPECT_EQ(t.it_timer, 0);
	if_slowtimo_tick();
	EXPECT_EQ(timer_calls.size(), 1u) << "stays at 0 until re-armed";
	// Writing a count is enough to arm it again, because a timer that has run out stays on the
	// list.
	t.it_timer = 1;
	if_slowtimo_tick();
	EXPECT_EQ(timer_calls.size(), 2u);
	// The timers are locals linked into a global list, so all of them must be off it before the
	// test returns.
	iftimer_remove(&gone);
	EXPECT_EQ(gone.it_next, nullptr);
	iftimer_remove(&t);
	EXPECT_EQ(t.it_timer, 0);
	iftimer_remove(&idle);
	EXPECT_EQ(iftimer_list, nullptr);
}

TEST(IfPredicates, ByDeviceType)
{
	struct {
		uint16_t type;
		bool span, agg_ether, agg, pseudo, dialer, nh_pseudo;
	} cases[] = {
	    {29, true, true, true, false, false, true},
	    {30, false, false, true, false, false, true},
	    {37, true, false, false, false, false, true},
	    {51, false, false, false, false, false, false},
	    {67, false, false, false, true, false, false},
	    {68, false, false, false, true, true, false},
	    {79, false, false, true, false, false, true},
	    {80, true, false, false, false, false, true},
	    {97, false, false, false, false, false, true},
	    {104, true, true, true, false, false, true},
	    {6, false, false, false, false, false, false},
	};
	for (auto &c : cases) {
		// A bare chain of device, unit, family and next hop, none of it attached: the predicates
		// read only the type through these pointers.
		ifd d = {};
		d.ifd_type = c.type;
		ifl l = {};
		l.ifl_ifd = &d;
		iff f = {};
		f.iff_ifl = &l;
		rnh nh = {};
		nh.rnh_iff = &f;
		EXPECT_EQ(ifl_can_span_fes(&l), c.span) << c.type;
		EXPECT_EQ(is_aggregate_ether_ifl(&l), c.agg_ether) << c.type;
		EXPECT_EQ(is_aggregate_ifl(&l), c.agg) << c.type;
		EXPECT_EQ(is_pseudo_ifl(&l), c.pseudo) << c.type;
		EXPECT_EQ(ifl_is_dialer(&l), c.dialer) << c.type;
		EXPECT_EQ(rnh_net_is_device_from_nh_pseudo(&nh), c.nh_pseudo) << c.type;
	}
	// A unit without a device, a null unit and a null next hop all answer false, and the slot of a
	// null next hop is 255, no slot.
	ifl orphan = {};
	EXPECT_FALSE(is_aggregate_ifl(&orphan));
	EXPECT_FALSE(is_pseudo_ifl(nullptr));
	EXPECT_FALSE(rnh_net_is_device_from_nh_pseudo(nullptr));
	EXPECT_EQ(rnh_net_get_slot_from_nh(nullptr), 255);

	ifd d = {};
	// The comma expression sets the index and then tests it, so one device serves for all values.
	for (uint16_t i : {2, 3, 7, 8})
		EXPECT_TRUE((d.ifd_index = i, is_internal_link(&d))) << i;
	for (uint16_t i : {0, 1, 4, 9})
		EXPECT_FALSE((d.ifd_index = i, is_internal_link(&d))) << i;
	d.ifd_unidir = 2;
	// The three predicates exclude one another: the value 2 counts as transmit only.
	EXPECT_TRUE(ifd_is_unidirectional_tx(&d));
	EXPECT_FALSE(ifd_is_unidirectional_rx(&d));
	EXPECT_FALSE(ifd_is_unidirectional_parent(&d));
}

// The steps change one chain bit by bit, so each result depends on the fields set before it.
TEST(IfPredicates, NextHopSlot)
{
	ifd d = {};
	d.ifd_type = 6;
	d.ifd_fpc = 3;
	ifl l = {};
	l.ifl_ifd = &d;
	l.ifl_index = 5;
	iff f = {};
	f.iff_ifl = &l;
	rnh nh = {};
	nh.rnh_iff = &f;
	nh.rnh_type = RNH_UNICAST;
	EXPECT_EQ(rnh_net_get_slot_from_nh(&nh), 3);
	EXPECT_TRUE(if_nh_is_pfe(&nh));
	// The device still has slot 3; the next hop's type alone turns the answer.
	nh.rnh_type = RNH_LOCAL;
	EXPECT_FALSE(if_nh_is_pfe(&nh)) << "types 8-14 stay on the routing engine";
	nh.rnh_type = RNH_UNICAST;
	d.ifd_fpc = 255;
	EXPECT_FALSE(if_nh_is_pfe(&nh));
	d.ifd_type = 29;
	// The slot is still 255 here, so the aggregate type is enough by itself.
	EXPECT_TRUE(if_nh_is_pfe(&nh)) << "an aggregate device";
	d.ifd_type = 0;
	d.ifd_fpc = 4;
	// Device type 0 hides the slot: 255 comes back although the device says 4.
	EXPECT_EQ(rnh_net_get_slot_from_nh(&nh), 255);
	nh.rnh_type = RNH_RESOLVE;
	// A resolving next hop on unit index 0 gives slot 0, even though the device type is still 0.
	l.ifl_index = 0;
	EXPECT_EQ(rnh_net_get_slot_from_nh(&nh), 0);
}

} // namespace
} // namespace nettest
