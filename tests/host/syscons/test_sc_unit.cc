// The console's units: the kernel console's unit chosen from the hints,
// terminal nodes mapped to units, the one instance looked up by unit,
// adapter and keyboard, the BIOS's values decoded, and the order of the
// request handlers.

#include <gtest/gtest.h>
#include <climits>
#include <string>
#include <vector>

#include "../kern/env_fixture.h"
#include "dev/fb/fbreg.h"
#include "dev/kbd/kbdreg.h"
#include "dev/kbd/kbd_keymap.h"
#include "dev/syscons/sc_ioctl_chain.h"
#include "dev/syscons/sc_mouse.h"
#include "dev/syscons/syscons.h"
#include "sys/bus.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/resource_hints.h"
#include "sys/module.h"
#include "sys/proc.h"
#include "sys/tty.h"
#include "machine/host_reset.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

// The environment's hints in place of the compiled-in list.
struct EnvHints {
	// Initialised before the constructor's body changes hintmode, so it holds the value to go back
	// to.
	int saved = hintmode;
	StaticEnv env;
	explicit EnvHints(std::vector<std::string> entries) : env(std::move(entries))
	{
		hintmode = 0;
		// Starts the hints over, so that lookups see this environment and nothing kept from an
		// earlier source.
		hints_reset_for_test();
	}
	// The body runs while env still exists; only after it are the entries taken away.
	~EnvHints()
	{
		hintmode = saved;
		hints_reset_for_test();
	}
};

} // namespace

// A unit counts when it is placed with "at" and not disabled. The first with bit 0x200 in its
// flags wins, else the first that counts. The bit is tested, not the whole value: unit 3 with
// 0x201 comes before unit 7 with 0x200.
TEST(ScUnit, ConsolePriorityFromHints)
{
	struct Case {
		const char *what;
		std::vector<std::string> hints;
		int pri, unit, flags;
	} cases[] = {
	    {"no unit placed on a bus", {"hint.sc.0.flags=0x200", "hint.sio.0.at=isa"},
	     CN_DEAD, -1, 0},
	    {"the first placed unit", {"hint.sc.0.at=isa", "hint.sc.0.flags=0x100"},
	     CN_INTERNAL, 0, 0x100},
	    {"the flagged unit wins over an earlier one",
	     {"hint.sc.0.at=isa", "hint.sc.1.at=isa", "hint.sc.1.flags=0x200"},
	     CN_INTERNAL, 1, 0x200},
	    {"a disabled unit is skipped, flags or not",
	     {"hint.sc.0.at=isa", "hint.sc.0.disabled=1", "hint.sc.0.flags=0x200",
	      "hint.sc.2.at=isa"},
	     CN_INTERNAL, 2, 0},
	    {"the first flagged unit, unit 15 the last looked at",
	     {"hint.sc.3.at=isa", "hint.sc.3.flags=0x201", "hint.sc.7.at=isa",
	      "hint.sc.7.flags=0x200", "hint.sc.16.at=isa", "hint.sc.16.flags=0x200"},
	     CN_INTERNAL, 3, 0x201},
	    {"a unit beyond 15 is not looked at", {"hint.sc.16.at=isa"}, CN_DEAD, -1, 0},
	};
	for (const Case &c : cases) {
		// Lives for one pass of the loop, so the hints of one case are gone before the next sets
		// its own.
		EnvHints hints(c.hints);
		// 99 is no expected result, so the -1 and 0 of a failed search are seen to be written.
		int unit = 99, flags = 99;
		EXPECT_EQ(sc_get_cons_priority(&unit, &flags), c.pri) << c.what;
		EXPECT_EQ(unit, c.unit) << c.what;
		EXPECT_EQ(flags, c.flags) << c.what;
	}
}

TEST(ScUnit, NodesToUnitsAndTheInstance)
{
	host_kernel_init();
	// Another test in the same program may have loaded the root bus already, and it is loaded
	// once.
	if (root_bus == nullptr)
		ASSERT_EQ(root_bus_module_handler(nullptr, MOD_LOAD, nullptr), 0);
	// Makes a bare node with just the minor number set, which is what scdevtounit needs to find
	// the unit.
	auto node = [](int unit) {
		cdev d{};
		d.si_drv0 = u_int(unit2minor(unit));
		return d;
	};
	cdev n0 = node(0), n1f = node(31), n2 = node(32), nctl = node(SC_CONSOLECTL_MINOR);
	cdev *v0 = &n0, *v1f = &n1f, *v2 = &n2, *ctl = &nctl;
	// No "sc" device: no unit has nodes.
	EXPECT_EQ(sc_max_unit(), -1);
	EXPECT_EQ(scdevtounit(v0), -1);
	// One device with unit 1 raises the highest unit to 1. Node 0 then maps to unit 0 although no
	// such device exists, node 31 to unit 1, and node 32 lies beyond.
	device_t sc1 = device_add_child(root_bus, "sc", 1);
	ASSERT_NE(sc1, nullptr);
	EXPECT_EQ(sc_max_unit(), 1);
	struct {
		cdev *dev;
		int console_unit, unit;
	} cases[] = {
	    {v0, -1, 0}, {v1f, -1, 1}, {v2, -1, -1}, {ctl, -1, -1}, {ctl, 1, 1}, {ctl, 0, 0},
	};
	for (auto &c : cases) {
		// The control node has no unit of its own: it takes the kernel console's, and gives -1
		// while there is none.
		sc_console_unit = c.console_unit;
		EXPECT_EQ(scdevtounit(c.dev), c.unit) << minor(c.dev) << " " << c.console_unit;
	}
	sc_console_unit = -1;
	EXPECT_EQ(device_delete_child(root_bus, sc1), 0);

	// The one instance serves the first unit asked for, and the kernel
	// console's whatever its unit.
	sc_softc *sc = &sc_console;
	// No unit served, as at the start, so that the next valid request claims the instance.
	sc->unit = -1;
	EXPECT_EQ(sc_get_softc(-1, 0), nullptr);
	EXPECT_EQ(sc_get_softc(-1, SC_KERNEL_CONSOLE), nullptr);
	EXPECT_EQ(sc_find_softc(nullptr, nullptr), nullptr) << "no unit served yet";
	EXPECT_EQ(sc_get_softc(1, 0), sc);
	EXPECT_EQ(sc->unit, 1);
	EXPECT_EQ(sc_get_softc(1, 0x100), sc);
	EXPECT_EQ(sc_get_softc(0, 0), nullptr) << "a second unit is refused";
	EXPECT_EQ(sc->unit, 1);
	// The kernel console's flag moves the instance to unit 0 although unit 1 held it; without the
	// flag the same request was refused just before.
	EXPECT_EQ(sc_get_softc(0, SC_KERNEL_CONSOLE), sc);
	EXPECT_EQ(sc->unit, 0);

	video_adapter_t adp{}, other{};
	keyboard_t kbd{}, otherkbd{};
	kbd.kb_index = 2;
	otherkbd.kb_index = 3;
	// The adapter and keyboard below are locals, so the console's own values are put back before
	// they go out of scope.
	video_adapter_t *saved_adp = sc->adp;
	int saved_kbd = sc_keyboard;
	sc->adp = &adp;
	sc_keyboard = 2;
	struct {
		const video_adapter_t *adp;
		const keyboard_t *kbd;
		bool found;
	} finds[] = {
	    {nullptr, nullptr, true}, {&adp, nullptr, true}, {nullptr, &kbd, true},
	    {&adp, &kbd, true},       {&other, nullptr, false}, {&adp, &otherkbd, false},
	};
	// A null argument matches anything, but one that is given must match: the right adapter with
	// keyboard 3 finds nothing.
	for (auto &f : finds)
		EXPECT_EQ(sc_find_softc(f.adp, f.kbd), f.found ? sc : nullptr);
	sc->adp = saved_adp;
	sc_keyboard = saved_kbd;
	sc->unit = -1;
}

TEST(ScUnit, BiosValues)
{
	struct {
		u_char end, start, flags;
		int shift;
	} cases[] = {
	    {15, 14, 0x00, 0},
	    {13, 12, 0x40, CLKED},
	    {7, 6, 0x20, NLKED},
	    {7, 6, 0x10, SLKED},
	    {7, 0, 0xff, CLKED | NLKED | SLKED},	// other bits are shift keys
	    {7, 0, 0x8f, 0},
	};
	for (auto &c : cases) {
		// All fields start at -1, so a value left unwritten would show.
		sc_bios_values v{-1, -1, -1, -1};
		sc_decode_bios_values(c.end, c.start, c.flags, &v);
		EXPECT_EQ(v.cursor_end, c.end);
		EXPECT_EQ(v.cursor_start, c.start);
		// Bits 0x40, 0x20 and 0x10 are caps, num and scroll lock. 0x8f has none of them and gives
		// 0.
		EXPECT_EQ(v.shift_state, c.shift) << int(c.flags);
		EXPECT_EQ(v.bell_pitch, 800);
	}
}

namespace {

std::string ioctl_calls;

// Handlers are plain function pointers and carry no data, so the letter to record and the result
// are template arguments and each pair is a function of its own.
template <char Name, int Result>
int
handler(tty *, u_long, void *, int, thread *)
{
	ioctl_calls += Name;
	return Result;
}

} // namespace

// ENOIOCTL means "not mine" and passes the request on; any other result, 0 or an error, ends the
// chain. Null entries are skipped, and a chain that runs out, or is empty, gives ENOIOCTL.
TEST(ScUnit, RequestHandlersInOrder)
{
	sc_ioctl_t *const none = nullptr;
	struct {
		std::vector<sc_ioctl_t *> chain;
		const char *calls;
		int result;
	} cases[] = {
	    {{handler<'a', ENOIOCTL>, handler<'b', 0>, handler<'c', EINVAL>}, "ab", 0},
	    {{none, handler<'b', ENOIOCTL>, handler<'c', EINVAL>}, "bc", EINVAL},
	    {{handler<'a', ENODEV>, handler<'b', 0>}, "a", ENODEV},
	    {{handler<'a', ENOIOCTL>, none, handler<'c', ENOIOCTL>}, "ac", ENOIOCTL},
	    {{}, "", ENOIOCTL},
	};
	for (auto &c : cases) {
		ioctl_calls.clear();
		EXPECT_EQ(sc_ioctl_chain(c.chain.data(), int(c.chain.size()), nullptr, 0, nullptr, 0,
					 nullptr),
			  c.result);
		EXPECT_EQ(ioctl_calls, c.calls);
	}
	EXPECT_EQ(sc_user_ioctl, nullptr) << "no hook is set";
}

// A switch request's number names a screen only in the console's range:
// any other is refused and the shown screen stays.
TEST(ScUnit, SwitchToNoSuchScreen)
{
	constexpr u_long VTIO_ACTIVATE = 0x20007605;
	tty *tp = ttyalloc();
	// The handler finds its screen through the terminal, so this must be set before the request.
	tp->t_sc = &sc_console.vty[0];
	int cur = sc_console.cur;
	// Beside the near misses are the ends of int, where arithmetic on the number before the range
	// check could overflow.
	for (int n : {INT_MIN, -1, SC_NVTY + 1, INT_MAX}) {
		EXPECT_EQ(sc_console_ioctl(tp, VTIO_ACTIVATE, &n, 0, curthread), EINVAL) << n;
		EXPECT_EQ(sc_console.cur, cur) << n;
	}
}

// A program's pointer move of any distance stops at the screen's edges.
TEST(ScUnit, PointerMovedFarStopsAtTheEdges)
{
	tty *tp = ttyalloc();
	sc_vty *v = &sc_console.vty[1];
	tp->t_sc = v;
	v->scr.xsize = 80;
	v->scr.ysize = 25;
	// With cells 8 pixels wide the last column of pixels is 639; the height depends on the
	// screen's font.
	const int right = 80 * 8 - 1, bottom = 25 * v->scr.font_size - 1;
	const struct {
		int op, x, y, want_x, want_y;
	} cases[] = {
	    {MOUSE_MOVEABS, 10, 20, 10, 20},
	    {MOUSE_MOVEABS, 65536 + 10, -65536 + 20, right, 0},
	    {MOUSE_MOVEREL, INT_MAX, INT_MIN, right, 0},
	    {MOUSE_MOVEREL, INT_MIN, INT_MAX, 0, bottom},
	};
	// The cases run in order on one screen, so a relative move starts where the one before
	// stopped. 65546 would be 10 if cut to 16 bits before the limit, and 639 plus INT_MAX does not
	// fit an int.
	for (const auto &c : cases) {
		mouse_info_t mi{c.op, {.data = {c.x, c.y, 0, 0}}};
		EXPECT_EQ(sc_mouse_ioctl(tp, CONIO_MOUSE, &mi, 0, curthread), 0) << c.x;
		EXPECT_EQ(v->scr.mouse_xpos, c.want_x) << c.x;
		EXPECT_EQ(v->scr.mouse_ypos, c.want_y) << c.y;
	}
}
