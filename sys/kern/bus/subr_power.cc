// Power management: the one registered back end with its suspend request,
// and the system power profile, whose changes are announced on
// "power_profile_change".

#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/power.h"
#include "sys/systm.h"

namespace kernel {

int power_pm_type = POWER_PM_TYPE_NONE;
power_pm_fn_t power_pm_fn;
void *power_pm_arg;
int power_profile_state = POWER_PROFILE_PERFORMANCE;

// Registering the same type again replaces its function.
int
power_pm_register(u_int pm_type, power_pm_fn_t pm_fn, void *pm_arg)
{
	if (power_pm_type != POWER_PM_TYPE_NONE && power_pm_type != int(pm_type))
		return ENXIO;
	power_pm_type = int(pm_type);
	power_pm_fn = pm_fn;
	power_pm_arg = pm_arg;
	return 0;
}

u_int
power_pm_get_type()
{
	return u_int(power_pm_type);
}

void
power_pm_suspend(int state)
{
	if (power_pm_fn == nullptr)
		return;
	if (state != POWER_SLEEP_STATE_STANDBY && state != POWER_SLEEP_STATE_SUSPEND &&
	    state != POWER_SLEEP_STATE_HIBERNATE)
		return;
	power_pm_fn(POWER_CMD_SUSPEND, power_pm_arg, state);
}

int
power_profile_get_state()
{
	return power_profile_state;
}

void
power_profile_set_state(int state)
{
	if (state == power_profile_state)
		return;
	power_profile_state = state;
	if (bootverbose)
		printf("system power profile changed to '%s'\n",
		    state == POWER_PROFILE_PERFORMANCE ? "performance" : "economy");
	EVENTHANDLER_INVOKE(power_profile_change, 0);
}

} // namespace kernel
