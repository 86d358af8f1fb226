// Product identification against a model of the system-management bus:
// EEPROM images at their addresses (the chassis EEPROM at 0x57, the RE's
// at 0x54) and the chassis I/O expander at 0x27, each present or not; and
// the boot environment of the Ulvar and of simulations.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dev/smbus/smb_ctlr.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "machine/host_reset.h"
#include "net/rnh/rnh.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "nettnp/tnp_var.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kenv.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_board.h"

using namespace kernel;

namespace {

// Devices on the bus by address: 256 bytes each; an absent one fails.
std::map<uint8_t, std::vector<uint8_t>> bus;

// An address with no image fails with EIO, the same 5 that the expander message in
// TheMessagesOfFailedRows prints. The second byte argument is the offset inside the device; the
// unnamed one is ignored.
int
bus_read(uint8_t addr, uint8_t cmd, uint8_t, int len, uint8_t *buf)
{
	auto it = bus.find(addr);
	if (it == bus.end())
		return EIO;
	// Offsets wrap at 256, so the read stays inside the image: four bytes from offset 0xfe come
	// from 0xfe, 0xff, 0 and 1.
	for (int i = 0; i < len; i++)
		buf[i] = it->second[(cmd + i) & 0xff];
	return 0;
}

// A write to a present device succeeds but its data is dropped, so an image holds what the test
// put there. The lookup uses count, since indexing the map would create the device.
int
bus_write(uint8_t addr, uint8_t, uint8_t, int, const uint8_t *)
{
	return bus.count(addr) != 0 ? 0 : EIO;
}

// The saved hooks and the environment flag are static because many tests call SetUp and TearDown
// themselves for each row, inside the pair the framework runs. Both must therefore stand being
// called twice in a row.
class ProdInfo : public ::testing::Test {
protected:
	static inline smb_read_fn *old_read = nullptr;
	static inline smb_write_fn *old_write = nullptr;
	static inline bool dynamic_env = false;

	void SetUp() override
	{
		// Kernel start, event handlers and console are brought up once per process; later calls
		// find the flag set and reset just the state below.
		static bool up;
		if (!up) {
			host_kernel_init();
			if (!eventhandler_lists_initted)
				eventhandler_init(nullptr);
			cninit();
		}
		up = true;
		// A second SetUp without a TearDown keeps the dynamic environment, so variables set
		// earlier in the test are still there until overwritten. Tests that do this set cid again
		// before the next run.
		if (!dynamic_env) {
			init_dynamic_kenv(nullptr);
			dynamic_env = true;
		}
		bus.clear();
		// Guards against saving the model as the original: on a repeated SetUp the hook is already
		// bus_read, and TearDown would then restore the model to itself.
		if (smb_ctlr_read != bus_read) {
			old_read = smb_ctlr_read;
			old_write = smb_ctlr_write;
		}
		smb_ctlr_read = bus_read;
		smb_ctlr_write = bus_write;
		// The starting point is an RE-Dossa of type 4 with product type 1 and an empty model. A
		// test for another board must change vlx_re_type and this_re after SetUp, or they are
		// overwritten here.
		vlx_re_type = 4;
		this_re = &re_dossa_data;
		vlx_product_type = 1;
		product_model[0] = '\0';
		vlx_re_slotid = 0;
		vlx_product_simulation = 0;
		tnp_chassis_id = 0;
		host_console_clear();
	}
	// Puts back the globals that identification changes, so that rows do not inherit from one
	// another. The console text is left alone, which SimulatedModels relies on when it searches
	// the console after its loop.
	void TearDown() override
	{
		smb_ctlr_read = old_read;
		smb_ctlr_write = old_write;
		// The flag makes a second TearDown, the framework's after a loop's last one, skip an
		// environment that is already forgotten.
		if (dynamic_env) {
			kenv_forget_dynamic_for_test();
			dynamic_env = false;
		}
		this_re = nullptr;
		vlx_re_type = 0;
		tnp_chassis_id = 0;
		vlx_override_lcs_per_nic = vlx_override_ports_per_lc = 0;
		vlx_orvis_simulation = 0;
		vlx_product_type = 1;
		vlx_router_max_fpc_slots = 12;
		route_private_rnh = 0;
		rts_ifstate_log_set(0);
	}
	// Puts a chassis EEPROM on the bus with the product id at offsets 4 and 5, high byte first.
	// For 1297, which is 0x0511, these hold 0x05 and 0x11; the rest is zero.
	static void chassis(int id)
	{
		std::vector<uint8_t> e(256, 0);
		e[4] = uint8_t(id >> 8);
		e[5] = uint8_t(id);
		bus[CHASSIS_EEPROM_ADDR] = e;
	}
	// The same value fills all 256 offsets, so the test does not depend on which register the code
	// reads.
	static void expander(uint8_t v) { bus[CHASSIS_IOEXP_ADDR] = std::vector<uint8_t>(256, v); }
	static std::string console() { return host_console_text(); }
	// The buffer starts zeroed, so a reply shorter than 64 bytes is terminated. A failed call
	// gives "error", which matches no model name expected in these tests.
	static std::string text(const char *name)
	{
		char buf[64] = {};
		size_t len = sizeof(buf);
		int e = kernel_sysctlbyname(nullptr, name, buf, &len, nullptr, 0, nullptr, 0);
		return e == 0 ? std::string(buf) : "error";
	}
	// A failure comes back as -1000 less the errno, for example -1005 for EIO, so it cannot pass
	// for an expected figure and still tells the cause.
	static int number(const char *name)
	{
		int v = -1;
		size_t len = sizeof(v);
		int e = kernel_sysctlbyname(nullptr, name, &v, &len, nullptr, 0, nullptr, 0);
		return e == 0 ? v : -1000 - e;
	}
};

} // namespace

TEST_F(ProdInfo, ChassisEepromRows)
{
	// The fixture resets the router slot count between rows but not the chassis slots or the PFE
	// count. Those must follow from each row's own run: the tressin's 32 slots are followed by the
	// brovant's 8, and the sorvin's 4 PFEs by the ambrel's 2.
	const struct {
		int id;
		uint8_t expander;	// 0: none on the bus
		const char *model;
		int type;
		int chassis, router, pfe;
	} rows[] = {
		{1282, 0, "sevrin", 5, 8, 12, 2},
		{1285, 0, "pellok", 3, 8, 12, 2},
		{1286, 0, "ravlin", 2, 8, 12, 2},
		{1284, 0, "yarrin", 6, 8, 12, 2},
		{1294, 0, "halvek", 16, 8, 12, 2},
		{1297, 0, "vaskor", 20, 6, 6, 1},
		{1298, 0x01, "ephrin", 21, 12, 12, 4},
		{1298, 0x02, "delvane", 33, 6, 6, 4},
		{1306, 0x01, "sorvin", 34, 12, 12, 4},
		{1287, 0x08, "ambrel", 8, 8, 12, 2},
		{1287, 0x40, "tressin", 10, 32, 32, 2},
		{1287, 0x48, "brovant", 7, 8, 12, 2},
		{1290, 0, "unknown", 0, 8, 12, 2},
		{1298, 0x05, "unknown", 0, 8, 12, 2},	// galtor id out of range
		{1298, 0, "unknown", 0, 8, 12, 2},	// expander absent
		{0x1234, 0, "unknown", 0, 8, 12, 2},
	};
	for (auto &r : rows) {
		// SetUp empties the bus, so the images have to be added after it; otherwise a row without
		// an expander would see the previous row's.
		SetUp();
		chassis(r.id);
		if (r.expander != 0)
			expander(r.expander);
		vlx_set_prodinfo(nullptr);
		std::string what = std::to_string(r.id) + "/" + std::to_string(r.expander);
		EXPECT_EQ(text("hw.product.model"), r.model) << what;
		EXPECT_EQ(vlx_product_type, r.type) << what;
		EXPECT_EQ(number("hw.product.chassis_max_fpc_slots"), r.chassis) << what;
		EXPECT_EQ(int(vlx_router_max_fpc_slots), r.router) << what;
		EXPECT_EQ(number("hw.product.router_max_pfe_per_fpc"), r.pfe) << what;
		TearDown();
	}
}

// Product start sets the aggregate limits, whatever the product; the
// forwarding-engine platform may raise the link counts afterwards.
TEST_F(ProdInfo, ProductStartSetsTheAggregateLimits)
{
	const struct {
		int re_type;	// 0: the Ulvar, else the RE-Dossa with a chassis EEPROM
		int id;
	} rows[] = {{0, 0}, {4, 1297}, {4, 0x1234}};
	for (auto &r : rows) {
		SetUp();
		if (r.re_type == 0) {
			vlx_re_type = 0;
			this_re = &ulvar_data;
		} else {
			chassis(r.id);
		}
		// The limits start at values other than the expected ones, so the checks fail if product
		// start does not write them. The 0x1234 row shows that an unrecognized product gets them
		// too.
		ae_max_links = agg_max_links = 16;
		agg_max_bandwidth = 1;
		vlx_set_prodinfo(nullptr);
		EXPECT_EQ(ae_max_links, 8u) << r.id;
		EXPECT_EQ(agg_max_links, 8u) << r.id;
		EXPECT_EQ(agg_max_bandwidth, 159232000000ull) << r.id;
		TearDown();
	}
}

// The Ulvar routes on private next hops, with a chassis id from the boot
// environment or without; a product from the chassis EEPROM leaves the
// flag alone.
TEST_F(ProdInfo, TheUlvarSetsTheRoutePrivateNextHopFlag)
{
	// The last row expects 0 right after two rows that set the flag, so it depends on TearDown
	// clearing route_private_rnh.
	const struct {
		int re_type;
		const char *cid;	// null: none in the boot environment
		int want;
	} rows[] = {{0, nullptr, 1}, {0, "3", 1}, {4, nullptr, 0}};
	for (auto &r : rows) {
		SetUp();
		if (r.re_type == 0) {
			vlx_re_type = 0;
			this_re = &ulvar_data;
		} else {
			chassis(1282);
		}
		// The call is qualified because the C library has a setenv of its own with a different
		// signature. A null cid leaves the variable unset, which is a different case from an empty
		// one.
		if (r.cid != nullptr)
			ASSERT_EQ(kernel::setenv("cid", r.cid), 0);
		vlx_set_prodinfo(nullptr);
		EXPECT_EQ(route_private_rnh, r.want) << r.re_type << "/" << (r.cid ? r.cid : "-");
		TearDown();
	}
}

// The T-series' multichassis kinds (the switch chassis, a line-card
// chassis) turn the interface-state trace on; the single chassis and a
// line-card number out of range do not.
TEST_F(ProdInfo, MultichassisKindsTraceTheInterfaceStateQueue)
{
	const struct {
		uint8_t kind;
		const char *cid;
		const char *model;
		int level;
	} rows[] = {
		{0x40, nullptr, "tressin", IFS_LOG_TRACE},
		{0x48, nullptr, "brovant", IFS_LOG_TRACE},
		{0x48, "2", "brovant", IFS_LOG_TRACE},
		{0x48, "5", "unknown", 0},
		{0x08, nullptr, "ambrel", 0},
	};
	// TearDown sets the trace level back to 0, so the two rows expecting 0 do not see the level
	// left by the tressin and brovant rows.
	for (auto &r : rows) {
		SetUp();
		chassis(1287);
		expander(r.kind);
		if (r.cid != nullptr)
			ASSERT_EQ(kernel::setenv("cid", r.cid), 0);
		vlx_set_prodinfo(nullptr);
		std::string what = std::to_string(r.kind) + "/" + (r.cid ? r.cid : "-");
		EXPECT_EQ(text("hw.product.model"), r.model) << what;
		EXPECT_EQ(rts_ifstate_log_level, r.level) << what;
		TearDown();
	}
}

TEST_F(ProdInfo, TheMessagesOfFailedRows)
{
	// The three runs share one SetUp. Clearing the console between them ensures that each search
	// can match only the output of its own run.
	chassis(0x1234);
	vlx_set_prodinfo(nullptr);
	EXPECT_NE(console().find("\nError: Unrecognized Velorin Product ID (0x1234)\n\n"),
	    std::string::npos) << console();
	host_console_clear();
	chassis(1298);
	expander(0x07);
	vlx_set_prodinfo(nullptr);
	EXPECT_NE(console().find("WARNING: Unexpected value 0x7 in reading SMB I/O expander\n"),
	    std::string::npos) << console();
	host_console_clear();
	// With the expander gone from the bus, bus_read returns EIO, and product 1287 cannot be told
	// apart without it.
	bus.erase(CHASSIS_IOEXP_ADDR);
	chassis(1287);
	vlx_set_prodinfo(nullptr);
	EXPECT_NE(console().find("ERROR: error 5 in reading the SMB I2C I/O expander\n"
	    "ERROR: Ambrel/Brovant/cuvrel chassis identification failed\n"), std::string::npos)
	    << console();
}

TEST_F(ProdInfo, TheTSeriesLineCardChassisNumber)
{
	chassis(1287);
	expander(0x48);
	// The boot value counts from 1 and the line-card chassis from 0: cid 3 is number 2, within
	// 0..3, and tnp_chassis_id keeps the 3.
	ASSERT_EQ(kernel::setenv("cid", "3"), 0);
	vlx_set_prodinfo(nullptr);
	EXPECT_EQ(text("hw.product.model"), "brovant");
	EXPECT_EQ(tnp_chassis_id, 3u);
	EXPECT_EQ(number("hw.product.router_max_lcc_slots"), 4);
	// Beyond the four line-card chassis.
	SetUp();
	chassis(1287);
	expander(0x48);
	// Here cid 5 becomes number 4, one past the end. The whole identification then fails, with
	// type 0 and model "unknown", and the chassis id stays at the 0 from SetUp.
	ASSERT_EQ(kernel::setenv("cid", "5"), 0);
	vlx_set_prodinfo(nullptr);
	EXPECT_EQ(text("hw.product.model"), "unknown");
	EXPECT_EQ(vlx_product_type, 0);
	EXPECT_EQ(tnp_chassis_id, 0u);
	EXPECT_NE(console().find("\nERROR: LCC number 4 beyond range 0..3\n"), std::string::npos)
	    << console();
	// A switch setting on the single-chassis kinds is only reported.
	SetUp();
	chassis(1287);
	expander(0x08);
	// The product is still identified as the ambrel; the setting just adds two messages, the
	// second with cid 2 less one.
	ASSERT_EQ(kernel::setenv("cid", "2"), 0);
	vlx_set_prodinfo(nullptr);
	EXPECT_EQ(text("hw.product.model"), "ambrel");
	EXPECT_NE(console().find("\nERROR: CB switch setting 'M' is invalid on this platform.\n\n"
	    "\nERROR: CB Chassis number 1 is invalid.\n\n"), std::string::npos) << console();
}

TEST_F(ProdInfo, GaltorTwoOnTheSorvinSetsOnlyTheLimits)
{
	chassis(1306);
	expander(0x02);
	// Markers that no identification would produce: they must survive the run, while both slot
	// limits become 6. The same expander value under id 1298 names a product, the delvane.
	vlx_product_type = 9;
	std::strcpy(product_model, "before");
	vlx_set_prodinfo(nullptr);
	EXPECT_EQ(text("hw.product.model"), "before");
	EXPECT_EQ(vlx_product_type, 9);
	EXPECT_EQ(number("hw.product.chassis_max_fpc_slots"), 6);
	EXPECT_EQ(int(vlx_router_max_fpc_slots), 6);
}

TEST_F(ProdInfo, AnUnreadableChassisEeprom)
{
	// No compact probe on this board: a Sevrin.
	vlx_set_prodinfo(nullptr);
	EXPECT_EQ(text("hw.product.model"), "sevrin");
	EXPECT_EQ(vlx_product_type, 5);
	// The compact chassis answer on their expander's offset 0.
	const struct {
		uint8_t v;
		const char *model;
		int type;
	} rows[] = {{0x20, "morvik", 14}, {0xa0, "pastek", 15}, {0x60, "NELK", 19}, {0x40, "sevrin", 5}};
	for (auto &r : rows) {
		SetUp();
		// The compact probe is made on this board, not on the RE-Dossa that SetUp selects. The
		// 0x40 row matches no compact chassis and ends as the Sevrin again.
		vlx_re_type = 5;
		this_re = &re_fimbel_data;
		expander(r.v);
		vlx_set_prodinfo(nullptr);
		EXPECT_EQ(text("hw.product.model"), r.model) << int(r.v);
		EXPECT_EQ(vlx_product_type, r.type) << int(r.v);
		TearDown();
	}
}

TEST_F(ProdInfo, TheUlvarFromTheBootEnvironment)
{
	vlx_re_type = 0;
	this_re = &ulvar_data;
	// From the boot environment, chassis id 16 gives 32 slots, where the fallback id 0 further
	// down gives 8. The product type stays at the 1 from SetUp.
	ASSERT_EQ(kernel::setenv("cid", "16"), 0);
	vlx_set_prodinfo(nullptr);
	EXPECT_EQ(vlx_product_type, 1);
	EXPECT_EQ(tnp_chassis_id, 16u);
	EXPECT_EQ(number("hw.product.chassis_max_fpc_slots"), 32);
	EXPECT_EQ(int(vlx_router_max_fpc_slots), 32);
	EXPECT_EQ(number("hw.product.router_max_lcc_slots"), 4);
	EXPECT_EQ(number("hw.product.simulation"), 1);
	EXPECT_NE(console().find("INFO: Got chassis ID 16 from boot arg\n"), std::string::npos);
	// An illegal chassis id falls back to 0.
	SetUp();
	vlx_re_type = 0;
	this_re = &ulvar_data;
	ASSERT_EQ(kernel::setenv("cid", "20"), 0);
	vlx_set_prodinfo(nullptr);
	EXPECT_NE(console().find("Illegal chassis ID 20 in boot arg, using default 0\n"),
	    std::string::npos) << console();
	EXPECT_EQ(tnp_chassis_id, 0u);
	EXPECT_EQ(number("hw.product.chassis_max_fpc_slots"), 8);
	EXPECT_EQ(text("hw.product.model"), "unknown");
}

TEST_F(ProdInfo, SimulatedModels)
{
	const struct {
		const char *model;
		bool kvr;
		const char *text;
		int type;
	} rows[] = {
		{"22", false, "fenlow", 22},
		{"22", true, "kvrfenlow", 22},
		{"16", true, "kvrhalvek", 16},
		{"21", true, "ephrin", 21},
		{"7", false, "unknown", 1},
	};
	// The rows overwrite the kernel's version text, so a terminated copy is kept; strncpy alone
	// would not terminate a text that fills the buffer.
	char saved[1024];
	std::strncpy(saved, version, sizeof(saved) - 1);
	saved[sizeof(saved) - 1] = '\0';
	for (auto &r : rows) {
		SetUp();
		vlx_re_type = 0;
		this_re = &ulvar_data;
		// This is the last check that can leave the test early, and it comes before the version
		// text is changed, so a failure cannot leave "KVR" behind for other tests.
		ASSERT_EQ(kernel::setenv("model", r.model), 0);
		if (r.kvr)
			std::strcpy(version, "Quilmar 1.0 KVR");
		vlx_set_prodinfo(nullptr);
		// Restored as soon as the identification has run. The "KVR" mark stands at the end of the
		// text here, and the prefix appears for models 22 and 16 but not for 21.
		std::strcpy(version, saved);
		EXPECT_EQ(text("hw.product.model"), r.text) << r.model;
		EXPECT_EQ(vlx_product_type, r.type) << r.model;
		TearDown();
	}
	// Row "7" has to stay last: each SetUp clears the console, so only the last row's message is
	// left. Type 7 is the brovant on real hardware but is refused as a simulated model.
	EXPECT_NE(console().find("Invalid product type 7\n"), std::string::npos) << console();
}

TEST_F(ProdInfo, LineCardFiguresAndTheirOverrides)
{
	vlx_product_type = 21;
	EXPECT_EQ(number("hw.product.lcs_per_nic"), 4);
	EXPECT_EQ(number("hw.product.ports_per_lc"), 10);
	EXPECT_EQ(vlx_product_has_lc(), 1);
	int six = 6;
	// The override is written through its sysctl, with no old value asked for, and replaces the
	// product's own 10 ports. TearDown zeroes it again.
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "hw.product.vlx_override_ports_per_lc", nullptr, nullptr,
	    &six, sizeof(six), nullptr, 0), 0);
	EXPECT_EQ(number("hw.product.ports_per_lc"), 6);
	// Type 16 has no line cards, so its count is 0; the simulation flag set below brings back a
	// count of 4 for the same type.
	vlx_product_type = 16;
	EXPECT_EQ(number("hw.product.lcs_per_nic"), 0);
	EXPECT_EQ(vlx_product_has_lc(), 0);
	vlx_orvis_simulation = 1;
	EXPECT_EQ(number("hw.product.lcs_per_nic"), 4);
	EXPECT_EQ(number("hw.product.series"), 1);
}
