// The DS2432's start-up registrations on both buses: in the configure
// phase, last, and without effect on the hooks the buses read.

#include <gtest/gtest.h>

#include "dev/iicbus/ds2432.h"
#include "dev/iicbus/ds2502.h"
#include "dev/iicbus/iic_dev.h"
#include "dev/smbus/ds2432_smb.h"
#include "dev/smbus/smb_ctlr.h"
#include "sys/kernel.h"
#include "sys/linker_set.h"

using namespace kernel;

namespace {

// Matches on the handler's address, not a name, and gives the first entry found, or null when the
// function was never registered.
const struct sysinit *
ds2432_registration_of(void (*func)(void *))
{
	for (struct sysinit *const *p = SET_BEGIN(sysinit_set); p < SET_LIMIT(sysinit_set); p++)
		if (reinterpret_cast<void *>((*p)->func) == reinterpret_cast<void *>(func))
			return *p;
	return nullptr;
}

} // namespace

TEST(Ds2432Init, RegisteredLastInTheConfigurePhase)
{
	for (auto func : {iic_ds2432_platform_init, smb_ds2432_platform_init}) {
		const struct sysinit *si = ds2432_registration_of(func);
		// Fatal on null, since the checks below dereference si.
		ASSERT_NE(si, nullptr);
		EXPECT_EQ(uint32_t(si->subsystem), 0x3800000u);
		EXPECT_EQ(uint32_t(si->order), 0xfffffffu);
		EXPECT_EQ(si->udata, nullptr);
	}
}

TEST(Ds2432Init, TheDs2502ReaderAndTheSmbusHooksStay)
{
	// The hook starts out set, so an init call that cleared it would show; from null that would
	// pass unnoticed.
	iic_ds2502_vect = iic_ds2502_read_vector;
	// These two are compared with whatever they held on entry, null or not.
	auto *recovery = smb_hw_error_recovery_vector;
	auto *group = smb_hw_group_select_vector;
	iic_ds2432_platform_init(nullptr);
	smb_ds2432_platform_init(nullptr);
	EXPECT_EQ(iic_ds2502_vect, iic_ds2502_read_vector);
	// The hook is global to the test program, so it must not stay set for later tests.
	iic_ds2502_vect = nullptr;
	EXPECT_EQ(smb_hw_error_recovery_vector, recovery);
	EXPECT_EQ(smb_hw_group_select_vector, group);
}
