// The CCBs user programs run through "xpt0" and the peripherals' pass-through
// ioctls come back with the results and the caller's own words only: the
// kernel's queue links and places, path, callback and private words never
// reach the program.

#include "cam_fixture.h"
#include "sys/conf.h"
#include "sys/proc.h"

using namespace camtest;

namespace {

constexpr uint8_t POISON = 0x5a;

// The header words a program may not learn, as byte ranges.
struct kernel_words {
	size_t off, len;
	const char *name;
};
const kernel_words header_words[] = {
	{offsetof(ccb_hdr, pinfo), sizeof(cam_pinfo), "pinfo"},
	{offsetof(ccb_hdr, xpt_links), sizeof(ccb_hdr::xpt_links), "xpt_links"},
	{offsetof(ccb_hdr, sim_links), sizeof(ccb_hdr::sim_links), "sim_links"},
	{offsetof(ccb_hdr, periph_links), sizeof(ccb_hdr::periph_links), "periph_links"},
	{offsetof(ccb_hdr, cbfcnp), sizeof(ccb_hdr::cbfcnp), "cbfcnp"},
	{offsetof(ccb_hdr, path), sizeof(ccb_hdr::path), "path"},
	{offsetof(ccb_hdr, periph_priv), sizeof(ccb_hdr::periph_priv), "periph_priv"},
	{offsetof(ccb_hdr, sim_priv), sizeof(ccb_hdr::sim_priv), "sim_priv"},
	{offsetof(ccb_hdr, timeout_ch), sizeof(ccb_hdr::timeout_ch), "timeout_ch"},
};

// A program's CCB: every byte poison, then the words it means.
ccb
user_ccb(uint32_t func_code, path_id_t path_id, target_id_t target, lun_id_t lun)
{
	ccb c;
	std::memset(&c, POISON, sizeof(c));
	c.ccb_h.func_code = func_code;
	c.ccb_h.path_id = path_id;
	c.ccb_h.target_id = target;
	c.ccb_h.target_lun = lun;
	c.ccb_h.pinfo.priority = CAM_PRIORITY_NORMAL;
	c.ccb_h.flags = 0;
	c.ccb_h.status = 0;
	return c;
}

void
expect_kernel_words_kept(const ccb &c, const ccb &before)
{
	for (const kernel_words &w : header_words)
		EXPECT_EQ(std::memcmp(c.bytes + w.off, before.bytes + w.off, w.len), 0) << w.name;
}

class CamUserCcb : public CamTest {
protected:
	static void SetUpTestSuite()
	{
		try {
			da_host_boot();
		} catch (const host_panic &p) {
			FAIL() << "panic: " << p.message << "\n" << host_console_text();
		}
	}

	static cdev *xpt_node()
	{
		static cdev *node = xpt_make_control_device();
		return node;
	}

	static int xpt_ioctl(unsigned long cmd, ccb *c)
	{
		cdev *node = xpt_node();
		return node->si_devsw->d_ioctl(node, cmd, reinterpret_cast<caddr_t>(c), 0, &thread0);
	}

	static void settle()
	{
		static bool never;
		wait_for(&never);
		g_run_events();
	}
};

TEST_F(CamUserCcb, TransportCommandsGiveBackResultsAndNoKernelWords)
{
	stand_in_sim *s = attach();
	scan(s);
	path_id_t bus = cam_sim_path(s->sim);
	ccb c = user_ccb(XPT_PATH_INQ, bus, 0, 0);
	const ccb before = c;
	mtx_lock(&Giant);
	ASSERT_EQ(xpt_ioctl(CAMIOCOMMAND, &c), 0);
	mtx_unlock(&Giant);
	EXPECT_EQ(c.ccb_h.status & CAM_STATUS_MASK, CAM_REQ_CMP);
	EXPECT_EQ(c.ccb_h.path_id, bus);
	EXPECT_STREQ(c.cpi.dev_name, "stand");
	EXPECT_EQ(c.cpi.initiator_id, 7u);
	expect_kernel_words_kept(c, before);
}

TEST_F(CamUserCcb, ThePassThroughLookupGivesBackResultsAndNoKernelWords)
{
	stand_in_sim *s = attach();
	scan(s);
	settle();
	cam_periph *da = nullptr;
	for (int i = 0; i < nperiph_drivers; i++)
		if (std::strcmp(periph_drivers[i]->driver_name, "da") == 0)
			da = periph_drivers[i]->units_first;
	ASSERT_NE(da, nullptr) << console();
	ccb c = user_ccb(XPT_GDEVLIST, 0, 0, 0);
	const ccb before = c;
	mtx_lock(&Giant);
	ASSERT_EQ(cam_periph_ioctl(da, CAMGETPASSTHRU, &c, nullptr), 0);
	mtx_unlock(&Giant);
	EXPECT_EQ(c.ccb_h.path_id, cam_sim_path(s->sim));
	EXPECT_EQ(c.ccb_h.func_code, uint32_t(XPT_GDEVLIST));
	EXPECT_STREQ(c.cgdl.periph_name, "");	// no pass driver here
	expect_kernel_words_kept(c, before);
}

} // namespace
