// The layer-2 unit named by a link-level address record or by a frame's
// IRB tag, and the debugging controls under debug.irb as a program uses
// them.

#include "irb_fixture.h"

#include <string>

#include "sys/sysctl.h"

namespace irbtest {
namespace ctl {

// A link-level address record of the given name (length from the name
// unless given).
struct sdl_buf {
	uint8_t bytes[128] = {};
	const sockaddr_dl *sdl() const { return reinterpret_cast<const sockaddr_dl *>(bytes); }
	sdl_buf(const std::string &name, int nlen = -1)
	{
		size_t n = name.size();
		std::memcpy(bytes + 12, name.data(), n);
		bytes[0] = uint8_t(12 + n);
		bytes[1] = 18;
		bytes[9] = uint8_t(nlen < 0 ? int(n) : nlen);
	}
};

TEST(IrbL2Name, NamesAUnitOrNothing)
{
	l2_port p("irbs-0/1/2", 1514);
	char unit_name[32];
	std::snprintf(unit_name, sizeof unit_name, "irbs-0/1/2.%u", p.unit.ifl_unit);
	struct {
		std::string name;
		int nlen;
		bool found;
	} const cases[] = {
		{unit_name, -1, true},
		{"irbs-0/1/2", -1, false},		// no unit part
		{".0", -1, false},			// nothing before the '.'
		{"irbs-0/1/2.", -1, false},		// no digits
		{"irbs-0/1/2.x", -1, false},
		{"irbs-0/1/2.99", -1, false},		// no such unit
		{"irbs-9/9/9.0", -1, false},		// no such device
		{"irbs-0/1/2.99999999999", -1, false},	// past 32 bits
		{std::string("irbs-0/1/2\0\0.", 13) + std::to_string(p.unit.ifl_unit), -1, false},
		{unit_name, 0, false},
		{unit_name, 60, false},
	};
	for (const auto &c : cases) {
		sdl_buf b(c.name, c.nlen);
		ifl *l = irb_get_l2ifl_from_sockaddr(b.sdl());
		EXPECT_EQ(l, c.found ? &p.unit : nullptr) << c.name << " " << c.nlen;
		EXPECT_EQ(irb_get_l2idx_from_sockaddr(b.sdl()), c.found ? p.index() : 0u);
	}
	EXPECT_EQ(irb_get_l2ifl_from_sockaddr(nullptr), nullptr);
}

TEST(IrbL2Name, AFramesTagNamesTheUnitItCameIn)
{
	l2_port p("irbs-0/1/3", 1514);
	auto tagged = [](uint32_t index) {
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		m_tag *t = m_tag_alloc(0, ETHER_TAG_IRB_L2IFL, sizeof(index), M_DONTWAIT);
		std::memcpy(t + 1, &index, sizeof(index));
		m_tag_prepend(m, t);
		return m;
	};
	const struct {
		const char *what;
		mbuf *m;
		ifl *want;
	} cases[] = {
		{"the unit's index", tagged(p.index()), &p.unit},
		{"an index no unit has", tagged(0x7ffffff0u), nullptr},
		{"index 0", tagged(0), nullptr},
		{"no tag", m_gethdr(M_DONTWAIT, MT_DATA), nullptr},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(irb_get_l2ifl_from_mbuf(c.m), c.want) << c.what;
		m_freem(c.m);
	}
	EXPECT_EQ(irb_get_l2ifl_from_mbuf(nullptr), nullptr);
}

TEST(IrbL2Name, NameCopyStaysInTheRecord)
{
	char out[60];
	sdl_buf ok("ge-1/0/0.5");
	EXPECT_EQ(irb_get_l2name_from_sockaddr(ok.sdl(), out), 10);
	EXPECT_STREQ(out, "ge-1/0/0.5");
	// A name length past the record's own length gives none.
	sdl_buf past("ge-1/0/0.5");
	past.bytes[0] = 14;
	EXPECT_EQ(irb_get_l2name_from_sockaddr(past.sdl(), out), 0);
	sdl_buf longest(std::string(59, 'a'));
	EXPECT_EQ(irb_get_l2name_from_sockaddr(longest.sdl(), out), 59);
}

int
write_text(const char *name, const std::string &text)
{
	return kernel_sysctlbyname(nullptr, name, nullptr, nullptr, text.data(), text.size(),
	    nullptr, 0);
}

int
write_int(const char *name, int v)
{
	return kernel_sysctlbyname(nullptr, name, nullptr, nullptr, &v, sizeof v, nullptr, 0);
}

std::string
read_text(const char *name, int *error)
{
	char buf[4096] = {};
	size_t len = sizeof buf - 1;
	*error = kernel_sysctlbyname(nullptr, name, buf, &len, nullptr, 0, nullptr, 0);
	return std::string(buf, *error == 0 ? strnlen(buf, len) : 0);
}

std::string
index_text(uint32_t i)
{
	return std::to_string(i);
}

TEST(IrbSysctl, SetVplsRtidBindsAndUnbinds)
{
	vrtb *t = make_vrtb();
	l2_port a("irbc-a", 1514);
	a.join(t);
	irb_ifl irb;
	std::string idx = index_text(irb.unit.ifl_index);
	std::string tab = std::to_string(t->vrtb_rtb.rtb_index);
	EXPECT_EQ(write_text("debug.irb.set_vpls_rtid", idx), EINVAL);
	EXPECT_EQ(write_text("debug.irb.set_vpls_rtid", idx + "-x"), EINVAL);
	EXPECT_EQ(write_text("debug.irb.set_vpls_rtid", idx + "-32000"), EINVAL);
	EXPECT_EQ(write_text("debug.irb.set_vpls_rtid", index_text(a.index()) + "-" + tab), EINVAL);
	EXPECT_EQ(write_text("debug.irb.set_vpls_rtid", idx + "-" + tab), 0);
	EXPECT_EQ(irb.table(), t->vrtb_rtb.rtb_index);
	EXPECT_EQ(a.unit.ifl_irb_iflidx, irb.unit.ifl_index);
	EXPECT_EQ(write_text("debug.irb.set_vpls_rtid", idx + "-" + tab), EEXIST);
	EXPECT_EQ(write_text("debug.irb.set_vpls_rtid", idx + "-0"), 0);
	EXPECT_EQ(irb.table(), IRB_RTB_NONE);
	EXPECT_EQ(a.unit.ifl_irb_iflidx, 0u);
	EXPECT_TRUE(irb.hard_down());
}

TEST(IrbSysctl, ToggleHarddown)
{
	irb_ifl irb;
	ASSERT_TRUE(irb.hard_down());
	EXPECT_EQ(write_int("debug.irb.toggle_harddown", int(irb.unit.ifl_index)), 0);
	EXPECT_FALSE(irb.hard_down());
	EXPECT_EQ(write_int("debug.irb.toggle_harddown", int(irb.unit.ifl_index)), 0);
	EXPECT_TRUE(irb.hard_down());
	l2_port a("irbt-a", 1514);
	EXPECT_EQ(write_int("debug.irb.toggle_harddown", int(a.index())), EINVAL);
}

TEST(IrbSysctl, DumpOfAUnit)
{
	vrtb *t = make_vrtb();
	l2_port a("irbd-a", 1514);
	a.join(t);
	irb_ifl irb;
	ASSERT_EQ(irb_set_new_rtid(&irb.unit, t->vrtb_rtb.rtb_index), 0);
	ASSERT_EQ(write_text("debug.irb.dump", index_text(irb.unit.ifl_index)), 0);
	int error = -1;
	std::string text = read_text("debug.irb.dump", &error);
	ASSERT_EQ(error, 0);
	char want[256];
	std::snprintf(want, sizeof want,
	    "irb.%u L2 RTB_index %u\nLinked to VPLS RTB %s\nVPLS RTB linked backed to ifl index %u\n"
	    "MTU 1500\n",
	    irb.unit.ifl_unit, t->vrtb_rtb.rtb_index, t->vrtb_rtb.rtb_name, irb.unit.ifl_index);
	EXPECT_EQ(text.substr(0, std::strlen(want)), want);
	// The station entry of the unit's filter, with indexes and no kernel
	// address: any user reads the dump.
	const size_t at = text.find("1. 00:05:85:11:22:33/48  hwindex=");
	ASSERT_NE(at, std::string::npos) << text;
	const std::string entry = text.substr(at, text.find('\n', at) - at);
	EXPECT_NE(entry.find(" ifstate=none flags="), std::string::npos) << entry;
	EXPECT_EQ(text.find("0x"), std::string::npos) << text;
	// A read forgets the index.
	read_text("debug.irb.dump", &error);
	EXPECT_EQ(error, EINVAL);
	ASSERT_EQ(write_text("debug.irb.dump", index_text(a.index())), 0);
	read_text("debug.irb.dump", &error);
	EXPECT_EQ(error, EINVAL);
}

TEST(IrbSysctl, DumpsOfNextHops)
{
	vrtb *t = make_vrtb();
	l2_port a("irbh-a", 1514);
	a.join(t);
	irb_ifl irb;
	ASSERT_EQ(irb_set_new_rtid(&irb.unit, t->vrtb_rtb.rtb_index), 0);
	fake_nh n(&irb.inet);
	const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x0a};
	irb_add_nhid_to_l2ifl(n.id(), a.index());
	irb_add_nhid_to_mac(&irb.unit, n.id(), mac);
	char line[128];
	std::snprintf(line, sizeof line, "%u[M][L]RTB %u MAC 02:00:00:00:00:0a l2 %u\n", n.id(),
	    t->vrtb_rtb.rtb_index, a.index());
	int error = -1;
	ASSERT_EQ(write_text("debug.irb.dump_nhid", "1"), 0);
	std::string all = read_text("debug.irb.dump_nhid", &error);
	EXPECT_EQ(all.rfind("Nexthop ID Table\n", 0), 0u) << all;
	EXPECT_NE(all.find(line), std::string::npos) << all;
	ASSERT_EQ(write_text("debug.irb.dump_nhid", index_text(a.index())), 0);
	std::string one = read_text("debug.irb.dump_nhid", &error);
	EXPECT_EQ(one.rfind("Nexthop ID list for L2 IFL " + index_text(a.index()) + "\n" + line, 0),
	    0u) << one;
	const std::string tail = "\n\nHEAD is L2 IFL " + index_text(a.index()) + "!!\n\n";
	ASSERT_GE(one.size(), tail.size());
	EXPECT_EQ(one.substr(one.size() - tail.size()), tail) << one;
	std::string again = read_text("debug.irb.dump_nhid", &error);
	EXPECT_TRUE(again.empty()) << again;	// index forgotten
	std::string macs = read_text("debug.irb.dump_mac_nhid", &error);
	char head[128];
	std::snprintf(head, sizeof head, "Nexthop ID list for RTB %u, MAC 02:00:00:00:00:0a\n%u[M][L] ",
	    t->vrtb_rtb.rtb_index, n.id());
	EXPECT_NE(macs.find(head), std::string::npos) << macs;
	irb_remove_nhid_from_l2ifl(n.id(), a.index());
	irb_remove_nhid_from_mac(n.id(), mac, &irb.unit);
}

} // namespace ctl
} // namespace irbtest
