// The terminal emulator registry and the sc emulator's entries: the
// reserved state, the reference count that keeps the module loaded, and
// the two requests it answers.

#include <gtest/gtest.h>

#include <cstring>

#include "dev/syscons/sc_term.h"
#include "dev/syscons/scterm_sc.h"
#include "sys/errno.h"
#include "sys/timepps.h"

using namespace kernel;

namespace {

// Exercises the list of terminal emulators and the sc emulator behind it, which is found even
// before anything is registered. Loading puts sc on the list, adding another places that in front,
// and lookups by name or number walk the result. Each initialised screen raises te_refcount and
// its termination lowers it, which decides whether the module may unload. The tests share this one
// registry, and the first expects it empty.
sc_term_sw other = {
	.te_next = nullptr, .te_prev = nullptr, .te_name = "other", .te_desc = "another",
	.te_renderer = "*", .te_size = 0, .te_refcount = 0,
};

TEST(TermRegistry, SetThenListNewestFirst)
{
	// Nothing registered: the emulator compiled in.
	EXPECT_EQ(sc_term_match("sc"), &sc_term_sc);
	EXPECT_EQ(sc_term_match("*"), &sc_term_sc);
	EXPECT_EQ(sc_term_match("vt100"), nullptr);
	EXPECT_EQ(sc_term_match_by_number(1), nullptr);
	EXPECT_STREQ(sc_term_sc.te_desc, "vuraviz terminal");
	EXPECT_EQ(sc_term_sc.te_size, 72u);

	EXPECT_EQ(scterm_sc_event(nullptr, 0, nullptr), 0);
	EXPECT_EQ(sc_term_add(&other), 0);
	// Numbers start at 1 with the newest entry and cover registered emulators, so a removal
	// renumbers those behind it: sc moves from 2 to 1.
	const struct {
		int n;
		sc_term_sw *want;
	} numbers[] = {{0, nullptr}, {-1, nullptr}, {1, &other}, {2, &sc_term_sc}, {3, nullptr}};
	for (const auto &c : numbers)
		EXPECT_EQ(sc_term_match_by_number(c.n), c.want) << c.n;
	EXPECT_EQ(sc_term_match("*"), &other);
	EXPECT_EQ(sc_term_match("sc"), &sc_term_sc);
	EXPECT_EQ(sc_term_remove(&other), 0);
	EXPECT_EQ(sc_term_match("other"), nullptr);
	EXPECT_EQ(sc_term_match_by_number(1), &sc_term_sc);
	EXPECT_EQ(scterm_sc_event(nullptr, 9, nullptr), EOPNOTSUPP);
}

TEST(TermRegistry, ReservedStateAndUnloadWhileUsed)
{
	sc_screen a, b;
	void *ta = nullptr, *tb = nullptr;
	// Counts are compared with this start value, not with 0, so users from elsewhere do not
	// matter.
	int users = sc_term_sc.te_refcount;
	ASSERT_EQ(scterm_init(&a, &ta, 0), 0);
	EXPECT_NE(ta, nullptr) << "the reserved state taken";
	// A null state pointer asks for the single reserved state, so a second screen has to wait
	// until the first gives it back.
	EXPECT_EQ(scterm_init(&b, &tb, 0), EINVAL) << "it is in use";
	EXPECT_EQ(tb, nullptr);
	EXPECT_EQ(sc_term_sc.te_refcount, users + 1);
	EXPECT_EQ(scterm_sc_event(nullptr, 1, nullptr), EBUSY);
	EXPECT_EQ(sc_term_match("sc"), &sc_term_sc) << "still registered";
	EXPECT_EQ(scterm_term(&a, &ta), 0);
	EXPECT_EQ(ta, nullptr);
	EXPECT_EQ(sc_term_sc.te_refcount, users);
	ASSERT_EQ(scterm_init(&b, &tb, 0), 0) << "free again";
	EXPECT_EQ(scterm_term(&b, &tb), 0);
}

TEST(TermRegistry, AttributeAndInformationRequests)
{
	uint16_t cells[80 * 25];
	sc_screen scp;
	sc_screen_init(&scp, 80, 25, cells);
	scterm_state st;
	// The later calls get the screen and not tcp, so they need the state here.
	scp.ts = &st;
	void *tcp = &st;
	ASSERT_EQ(scterm_init(&scp, &tcp, 0), 0);
	scterm_default_attr(&scp, 0x1e, 0x61);
	int attr = 0;
	EXPECT_EQ(scterm_ioctl(&scp, nullptr, 0x40046100, &attr, 0, nullptr), 0);
	EXPECT_EQ(attr, 0x1e);
	u_char info[24] = {};
	// The record states its own size in front, and it must be 24; with 20 the request fails and
	// nothing is written.
	info[0] = 24;
	EXPECT_EQ(scterm_ioctl(&scp, nullptr, 0xc0186349, info, 0, nullptr), ENOIOCTL)
	    << "the console completes the record";
	// Each attribute is split in foreground and background: 0x1e gives 0x0e and 1, the reverse
	// 0x61 gives 1 and 6.
	EXPECT_EQ(info[16], 0x0e);
	EXPECT_EQ(info[17], 0x01);
	EXPECT_EQ(info[18], 0x01);
	EXPECT_EQ(info[19], 0x06);
	u_char bad[24] = {};
	bad[0] = 20;
	EXPECT_EQ(scterm_ioctl(&scp, nullptr, 0xc0186349, bad, 0, nullptr), EINVAL);
	EXPECT_EQ(bad[16], 0);
	EXPECT_EQ(scterm_ioctl(&scp, nullptr, 0x40046301, &attr, 0, nullptr), ENOIOCTL);
	EXPECT_EQ(scterm_input(&scp, 'a', nullptr), 0);
	EXPECT_EQ(scterm_reset(&scp, 0), 0);
	EXPECT_EQ(scterm_term(&scp, &tcp), 0);
}

} // namespace
