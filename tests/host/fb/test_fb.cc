// The video adapter registry (registration, lookup, claiming, the
// information record) and the VGA mode table's lookups.

#include <gtest/gtest.h>

#include <cstring>

#include "dev/fb/fbreg.h"
#include "dev/fb/vga.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

// Fake drivers placed in videodriver_set let adapters be registered, found, claimed and described
// without hardware, while the mode lookups and register block changes run on records the tests
// fill in. The registry is global and keeps pointers to the adapters, so a test has to unregister
// what it added before those objects go away. RegistryEarly depends on running before anything
// calls vid_malloc_init, which the Registry fixture does in SetUp.
int
no_info(video_adapter_t *, int, video_info_t *)
{
	return 0;
}

const video_switch_t test_sw = {.get_info = no_info};
int configured;

int
configure(int flags)
{
	configured = flags;
	return 0;
}

const video_driver_t test_driver = {"tst", &test_sw, configure};
const video_driver_t long_driver = {"averylongdrivername", &test_sw, nullptr};
// Puts the driver where registration looks for it by name; an adapter whose driver is not in the
// set gets -1, as "nosuch" does below.
DATA_SET(videodriver_set, test_driver);
DATA_SET(videodriver_set, long_driver);

// Before kernel malloc works one adapter fits, in the static slot.
TEST(RegistryEarly, OneSlotUntilMallocWorks)
{
	video_adapter_t a{}, b{};
	vid_init_struct(&a, "tst", KD_VGA, 0);
	vid_init_struct(&b, "tst", KD_VGA, 1);
	EXPECT_EQ(vid_register(&a), 0);
	EXPECT_EQ(vid_register(&b), -1) << "growing is refused";
	EXPECT_EQ(vid_get_adapter(1), nullptr);
	vid_malloc_init(nullptr);
	// The same call that returned -1 now gets index 1, because the table can grow once
	// vid_malloc_init has run.
	EXPECT_EQ(vid_register(&b), 1);
	EXPECT_EQ(vid_get_adapter(1), &b);
	EXPECT_EQ(vid_get_adapter(3), nullptr) << "grown to four";
	EXPECT_EQ(vid_get_adapter(4), nullptr);
	EXPECT_EQ(vid_get_adapter(0), &a) << "kept its index";
	EXPECT_EQ(vid_unregister(&a), 0);
	EXPECT_EQ(vid_unregister(&a), ENOENT);
	EXPECT_EQ(vid_unregister(&b), 0);
	// long_driver has no configure function, so only test_driver can record the 7.
	EXPECT_EQ(vid_configure(7), 0);
	EXPECT_EQ(configured, 7);
}

struct Registry : ::testing::Test {
	video_adapter_t a{}, b{};
	void SetUp() override
	{
		vid_malloc_init(nullptr);
		vid_init_struct(&a, "tst", KD_VGA, 0);
		vid_init_struct(&b, "tst", KD_EGA, 1);
	}
	// Results are ignored because not every test registers a and b, but the registry must not be
	// left pointing into a destroyed fixture.
	void TearDown() override
	{
		(void)vid_unregister(&a);
		(void)vid_unregister(&b);
	}
};

TEST_F(Registry, RegisterFindAllocateRelease)
{
	int ia = vid_register(&a);
	int ib = vid_register(&b);
	ASSERT_GE(ia, 0);
	ASSERT_GT(ib, ia);
	EXPECT_EQ(vid_find_adapter("*", -1), ia);
	EXPECT_EQ(vid_find_adapter("tst", 1), ib);
	// The lookup goes by driver name, not by type: a is a KD_VGA adapter of driver "tst", so "vga"
	// finds nothing.
	EXPECT_EQ(vid_find_adapter("vga", -1), -1);
	// The addresses of these two are the claim tokens; their values are left unset.
	int token1, token2;
	EXPECT_EQ(vid_allocate("tst", 0, &token1), ia);
	EXPECT_EQ(vid_allocate("tst", 0, &token1), -1);	// taken, even by its owner
	EXPECT_EQ(vid_release(&a, &token2), EPERM);
	EXPECT_EQ(a.va_token, &token1);
	EXPECT_EQ(vid_release(&a, &token1), 0);
	EXPECT_EQ(vid_release(&a, &token1), EINVAL);
	EXPECT_EQ(vid_get_adapter(ia), &a);
	EXPECT_EQ(vid_get_adapter(-1), nullptr);
	EXPECT_EQ(vid_get_adapter(1000), nullptr);
}

TEST_F(Registry, UnknownDriverIsNotRegistered)
{
	video_adapter_t c{};
	vid_init_struct(&c, "nosuch", KD_VGA, 0);
	EXPECT_EQ(vid_register(&c), -1);
	EXPECT_EQ(vid_find_adapter("nosuch", -1), -1);
}

TEST_F(Registry, InformationRecord)
{
	video_adapter_t c{};
	vid_init_struct(&c, "averylongdrivername", KD_VGA, 2);
	c.va_crtc_addr = 0x3d4;
	c.va_window = 0xb8000;
	c.va_mode = 24;
	ASSERT_GE(vid_register(&c), 0);
	u_char rec[164];
	// The fill byte shows which parts of the record the request leaves alone.
	memset(rec, 0xee, sizeof rec);
	ASSERT_EQ(fb_commonioctl(&c, FBIO_ADPINFO, rec), 0);
	EXPECT_EQ(memcmp(rec + 8, "averylongdrivern", 16), 0);	// 16 bytes, no zero
	int v;
	memcpy(&v, rec + 24, 4);
	EXPECT_EQ(v, 2);
	memcpy(&v, rec + 40, 4);
	EXPECT_EQ(v, 0x3d4);
	memcpy(&v, rec + 52, 4);
	EXPECT_EQ(v, 0xb8000);
	memcpy(&v, rec + 80, 4);
	EXPECT_EQ(v, 24);
	EXPECT_EQ(rec[100], 0xee);	// the reserved tail untouched
	EXPECT_EQ(fb_commonioctl(&c, 0x4004ffff, &v), ENODEV);
	(void)vid_unregister(&c);
}

TEST(FbNames, TypesAndNames)
{
	EXPECT_STREQ(adapter_name(KD_VGA), "VGA");
	EXPECT_STREQ(adapter_name(KD_HERCULES), "Hercules");
	EXPECT_STREQ(adapter_name(0), "Unknown");
	EXPECT_STREQ(adapter_name(8), "Unknown");
	EXPECT_EQ(fb_type(KD_MONO), 20);
	EXPECT_EQ(fb_type(KD_TGA), 26);
	EXPECT_EQ(fb_type(0), -1);
	EXPECT_EQ(fb_type(8), -1);
}

// A colour VGA whose BIOS gives parameters for every BIOS mode, with
// the monochrome ones taken out as the probe does.
struct Modes : ::testing::Test {
	video_adapter_t adp{};
	vga_modes vm{};
	void SetUp() override
	{
		vid_init_struct(&adp, "vga", KD_VGA, 0);
		adp.va_flags = V_ADP_PROBED | V_ADP_COLOR | V_ADP_MODECHANGE;
		adp.va_initial_mode = adp.va_mode = 24;
		for (bool &p : vm.params)
			p = true;
		// Clears params only for rows without V_INFO_COLOR; mode numbers of V_MODE_MAP_SIZE or
		// more are skipped before they can be used as an index.
		for (int i = 0; i < bios_vmode_count; i++) {
			int m = bios_vmode[i].vi_mode;
			if (m < V_MODE_MAP_SIZE && !(bios_vmode[i].vi_flags & V_INFO_COLOR))
				vm.params[m] = false;
		}
	}
};

TEST_F(Modes, GenericNumbersByTypeAndColour)
{
	EXPECT_EQ(map_gen_mode_num(KD_VGA, false, 200), 25);
	EXPECT_EQ(map_gen_mode_num(KD_VGA, true, 203), 30);
	EXPECT_EQ(map_gen_mode_num(KD_EGA, true, 200), 22);
	EXPECT_EQ(map_gen_mode_num(KD_MONO, false, 200), 7);
	// 201 has no counterpart on a CGA and gives -1, while 17 is not a generic number and passes
	// through unchanged.
	EXPECT_EQ(map_gen_mode_num(KD_CGA, true, 201), -1);
	EXPECT_EQ(map_gen_mode_num(KD_VGA, true, 17), 17);
	EXPECT_EQ(map_bios_mode_num(KD_VGA, true, 3), 24);
	EXPECT_EQ(map_bios_mode_num(KD_VGA, true, 7), 25);
	EXPECT_EQ(map_bios_mode_num(KD_VGA, true, 17), 26);
	EXPECT_EQ(map_bios_mode_num(KD_VGA, true, 19), 28);
	EXPECT_EQ(map_bios_mode_num(KD_EGA, false, 16), 18);
}

TEST_F(Modes, InfoOfListedAndRefusedModes)
{
	video_info_t vi;
	ASSERT_EQ(vga_get_info_of(&adp, &vm, 203, &vi), 0);	// generic 80x50
	// The generic 203 is translated to 30 for a colour VGA, and vi_mode reports the translated
	// number, not the one asked for.
	EXPECT_EQ(vi.vi_mode, 30);
	EXPECT_EQ(vi.vi_height, 50);
	ASSERT_EQ(vga_get_info_of(&adp, &vm, 13, &vi), 0);
	EXPECT_EQ(vi.vi_buffer_size, 4u * 65536);	// window times planes
	EXPECT_EQ(vga_get_info_of(&adp, &vm, 15, &vi), EINVAL);	// monochrome graphics
	EXPECT_EQ(vga_get_info_of(&adp, &vm, 17, &vi), EINVAL);
	EXPECT_EQ(vga_get_info_of(&adp, &vm, 25, &vi), EINVAL);
	EXPECT_EQ(vga_get_info_of(&adp, &vm, 999, &vi), EINVAL);
	EXPECT_EQ(vga_get_info_of(&adp, &vm, -1, &vi), EINVAL);
	// Mode 24 is otherwise available on this adapter, so ENXIO comes from the missing flag alone.
	adp.va_flags &= ~V_ADP_PROBED;
	EXPECT_EQ(vga_get_info_of(&adp, &vm, 24, &vi), ENXIO);
}

TEST_F(Modes, WithoutModeChangeOnlyTheInitialMode)
{
	// Mode 24 stays available because SetUp made it va_initial_mode.
	adp.va_flags &= ~V_ADP_MODECHANGE;
	video_info_t vi;
	EXPECT_EQ(vga_get_info_of(&adp, &vm, 24, &vi), 0);
	EXPECT_EQ(vga_get_info_of(&adp, &vm, 3, &vi), EINVAL);
}

TEST_F(Modes, QueryTakesTheFirstRowThatFits)
{
	// Fields left at zero match any mode, so only the depth is asked for here. The answer is
	// written over the request, so each query starts from a new record.
	video_info_t vi{};
	vi.vi_depth = 8;
	ASSERT_EQ(vga_query_mode_of(&adp, &vm, &vi), 0);
	EXPECT_EQ(vi.vi_mode, 28);	// before 37 in the table
	video_info_t text{};
	text.vi_width = 80;
	text.vi_height = 60;
	ASSERT_EQ(vga_query_mode_of(&adp, &vm, &text), 0);
	EXPECT_EQ(text.vi_mode, 34);	// 35 is the monochrome one
	video_info_t none{};
	none.vi_width = 132;
	EXPECT_EQ(vga_query_mode_of(&adp, &vm, &none), ENODEV);
}

} // namespace

namespace {

// The register blocks the extended text modes borrow, changed by mode.
TEST(VgaModeParams, ExtendedModesAdjustTheirBaseBlock)
{
	// Each byte holds its own index, so an unchanged one is known by its value: p[CRTC + 9] stays
	// 19 unless the mode changes it.
	u_char base[64];
	for (int i = 0; i < 64; i++)
		base[i] = u_char(i);
	constexpr int CHEIGHT = 2, MISC = 9, CRTC = 10;
	// An expected value equal to the byte's index means untouched. Mode 30 changes the height from
	// 2 to 8; mode 32 leaves it at 2 but sets two bits in MISC, 9 | 0xc0 = 0xc9.
	const struct {
		int mode;
		int cheight, crtc9, crtc12, misc;
	} cases[] = {
	    {24, 2, CRTC + 9, CRTC + 0x12, 9},
	    {30, 8, 0x07, CRTC + 0x12, 9},
	    {113, 8, 0x07, 0x57, 9},
	    {32, 2, 0x4f, 0xdf, 9 | 0xc0},
	    {34, 8, 0x47, 0xdf, 9 | 0xc0},
	};
	for (const auto &c : cases) {
		u_char p[64];
		memcpy(p, base, sizeof p);
		ASSERT_EQ(vga_mode_adjust(c.mode, p), 0) << c.mode;
		EXPECT_EQ(p[CHEIGHT], c.cheight) << c.mode;
		EXPECT_EQ(p[CRTC + 9], c.crtc9) << c.mode;
		EXPECT_EQ(p[CRTC + 0x12], c.crtc12) << c.mode;
		EXPECT_EQ(p[MISC], c.misc) << c.mode;
	}
	u_char p[64];
	memcpy(p, base, sizeof p);
	ASSERT_EQ(vga_mode_adjust(37, p), 0);
	EXPECT_EQ(p[MISC], 0xe3);
	// 8 & 0xf7 clears the only bit set and leaves 0, then 0x04 is added, so the byte must be 4.
	EXPECT_EQ(p[8], (8 & 0xf7) | 0x04);
	EXPECT_EQ(p[CRTC + 0x13], 0x50);
	// Numbers lying between accepted ones, such as 36 between 34 and 37, are refused just like 999
	// and -1.
	for (int bad : {15, 17, 8, 36, 999, -1}) {
		memcpy(p, base, sizeof p);
		EXPECT_EQ(vga_mode_adjust(bad, p), EINVAL) << bad;
		EXPECT_EQ(memcmp(p, base, sizeof p), 0) << "refused untouched " << bad;
	}
}

} // namespace
