// The gpio device and the start-up: no node on a board without GPIO; on
// one with GPIO the node, root-only below security level 2, hands its
// ioctls to the board handler the descriptor runs (0 before there is one).
#include "gpio_fixture.h"

#include "../signal/sig_fixture.h"
#include "dev/gpio/gpio_board.h"
#include "dev/gpio/gpio_cpld.h"
#include "dev/ata/ata_all.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/priv.h"
#include "sys/ucred.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_default.h"

using namespace kernel;
using namespace gpio_test;

namespace {

struct GpioDev : SigTest {
	PortModel ports;
	const re_data *saved_re = this_re;
	int saved_level = securelevel;
	void SetUp() override
	{
		SigTest::SetUp();
		GpioFixture::clear();
	}
	void TearDown() override
	{
		if (gpio_dev != nullptr)
			destroy_dev(gpio_dev);
		gpio_dev = nullptr;
		this_re = saved_re;
		securelevel = saved_level;
		pelkor_cpld_read32 = nullptr;
		pelkor_cpld_write32 = nullptr;
		GpioFixture::clear();
		SigTest::TearDown();
	}
};

TEST_F(GpioDev, NoNodeWithoutGpio)
{
	this_re = vlx_re_data[0];
	ASSERT_EQ(this_re->gpio_init, unsupported_gpio_init);
	gpio_drvinit(nullptr);
	EXPECT_EQ(gpio_dev, nullptr);
	EXPECT_EQ(gpio_platform_ioctl, nullptr);
}

TEST_F(GpioDev, DescriptorsRunTheirBoardsHandler)
{
	struct {
		int type;
		int (*init)();
	} rows[] = {
		{7, gpio_celestica_tvr1_init}, {8, gpio_intel_tvr1_init}, {9, gpio_intel_tvr1_init},
		{11, gpio_kontron_init}, {12, gpio_kontron_init}, {13, gpio_velorin_kw740_init},
		{14, gpio_velorin_kw740_init}, {15, gpio_kontron_init}, {16, gpio_kontron_init},
		{17, re_rk570_gpio_init}, {18, re_rk570_gpio_init},
	};
	int with_gpio = 0;
	for (int t = 0; t < 19; t++)
		with_gpio += vlx_re_data[t]->gpio_init != unsupported_gpio_init;
	EXPECT_EQ(with_gpio, int(std::size(rows)));
	for (auto &r : rows)
		EXPECT_EQ(vlx_re_data[r.type]->gpio_init, r.init) << r.type;
	// Only the rk570 start-up installs the CPLD operations.
	ASSERT_EQ(gpio_velorin_kw740_init(), 0);
	EXPECT_EQ(pelkor_cpld_read32, nullptr);
	ASSERT_EQ(re_rk570_gpio_init(), 0);
	EXPECT_EQ(pelkor_cpld_read32, rk570_pelkor_cpld_read32);
	EXPECT_EQ(pelkor_cpld_write32, rk570_pelkor_cpld_write32);
}

TEST_F(GpioDev, NodeOpenAndIoctl)
{
	this_re = vlx_re_data[12];	// a Kontron board
	gpio_platform_register(nullptr, nullptr, nullptr);
	gpio_drvinit(nullptr);
	ASSERT_NE(gpio_dev, nullptr);
	cdevsw *sw = gpio_dev->si_devsw;
	ASSERT_NE(gpio_platform_ioctl, nullptr) << "the board handler took over";

	// Before any handler an ioctl answers 0.
	gpio_platform_register(nullptr, nullptr, nullptr);
	uint32_t word = 0;
	EXPECT_EQ(sw->d_ioctl(gpio_dev, GPIO_GET_EVENTS, reinterpret_cast<caddr_t>(&word), 0, &thread0), 0);

	securelevel = 1;
	EXPECT_EQ(sw->d_open(gpio_dev, 0, 0, &thread0), 0);
	EXPECT_EQ(sw->d_close(gpio_dev, 0, 0, &thread0), 0);
	securelevel = 2;
	EXPECT_EQ(sw->d_open(gpio_dev, 0, 0, &thread0), EPERM);
	securelevel = 1;
	proc *p = target(4200);
	thread *td = p->p_threads.first();
	ucred *saved = td->td_ucred;
	ucred *user = crget();
	user->cr_uid = 1001;
	user->cr_ruid = 1001;
	td->td_ucred = user;
	EXPECT_EQ(sw->d_open(gpio_dev, 0, 0, td), EPERM) << "not the super-user";
	td->td_ucred = saved;
	crfree(user);
	drop_target(p);
}

} // namespace
