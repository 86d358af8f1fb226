#pragma once
// Power management: one back end with a suspend request, and the system
// power profile, announced on "power_profile_change".

#include "sys/types.h"

namespace kernel {

enum : int { POWER_PM_TYPE_APM = 0, POWER_PM_TYPE_NONE = 255 };
enum : int { POWER_CMD_SUSPEND = 0 };
enum : int { POWER_SLEEP_STATE_STANDBY = 0, POWER_SLEEP_STATE_SUSPEND = 1,
	POWER_SLEEP_STATE_HIBERNATE = 2 };
enum : int { POWER_PROFILE_PERFORMANCE = 0, POWER_PROFILE_ECONOMY = 1 };
using power_pm_fn_t = void (*)(u_long cmd, void *arg, int state);
extern int power_pm_type;
extern power_pm_fn_t power_pm_fn;
extern void *power_pm_arg;
extern int power_profile_state;
int power_pm_register(u_int pm_type, power_pm_fn_t pm_fn, void *pm_arg);
u_int power_pm_get_type();
void power_pm_suspend(int state);
int power_profile_get_state();
void power_profile_set_state(int state);

} // namespace kernel
