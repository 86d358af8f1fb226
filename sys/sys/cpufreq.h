#pragma once
// CPU frequency levels: frequency drivers below a CPU device offer
// settings, and one "cpufreq" device per CPU combines them into a sorted
// list of levels, applies one, and saves and restores levels by priority.

#include "sys/bus.h"
#include "sys/kobj.h"
#include "sys/queue.h"
#include "sys/sx.h"
#include "sys/sysctl.h"

namespace kernel {

// Any field may be unset.
constexpr int CPUFREQ_VAL_UNKNOWN = -1;
enum : int { CF_MAX_LEVELS = 64, MAX_SETTINGS = 24 };
// Two frequencies within 24 MHz are the same.
inline bool
CPUFREQ_CMP(int x, int y)
{
	int d = x - y;
	return d >= -24 && d <= 24;
}

// Driver types: the kind in the low 16 bits, and an information-only mark.
enum : int { CPUFREQ_TYPE_MASK = 0xffff, CPUFREQ_TYPE_RELATIVE = 1,
	CPUFREQ_TYPE_ABSOLUTE = 2, CPUFREQ_FLAG_INFO_ONLY = 0x10000 };

// The frequency sysctl's requests.
enum : int { CPUFREQ_PRIO_USER = 100 };

struct cf_setting {
	int freq;	// MHz, or hundredths of a percent for a relative setting
	int volts;	// carried for the driver
	int power;	// driver units; scaled with a relative setting
	int lat;	// transition latency, summed across a level's settings
	device_t dev;	// the driver offering it; null in a level's total
	int spec[4];	// the driver's own
};
static_assert(sizeof(cf_setting) == 36);

struct cf_level {
	cf_setting total;
	cf_setting abs_set;
	cf_setting rel_set[MAX_SETTINGS];
	int rel_count;
	tailq_entry<cf_level> link;
};
using cf_level_lst = tailq_head<cf_level, &cf_level::link>;

struct cf_saved_freq {
	cf_level level;
	int priority;
	cf_saved_freq *next;	// the stack's next older level
};

struct cf_setting_array {
	cf_setting sets[MAX_SETTINGS];
	int count;
	tailq_entry<cf_setting_array> link;
};
using cf_setting_lst = tailq_head<cf_setting_array, &cf_setting_array::link>;

struct cpufreq_softc {
	sx lock;
	cf_level curr_level;
	int curr_priority;
	cf_saved_freq *saved_freq;	// newest first
	cf_level_lst all_levels;
	int all_count;
	int max_mhz;
	device_t dev;
	sysctl_ctx_list sysctl_ctx;
};

extern int cf_lowest_freq;
extern int cf_verbose;
extern devclass_t cpufreq_dc;
extern kobj_method cpufreq_methods[];
extern driver_t cpufreq_driver;

// The framework's methods on a "cpufreq" device.
extern kobjop_desc cpufreq_set_desc;
extern kobjop_desc cpufreq_get_desc;
extern kobjop_desc cpufreq_levels_desc;
// The methods every frequency driver answers.
extern kobjop_desc cpufreq_drv_set_desc;
extern kobjop_desc cpufreq_drv_get_desc;
extern kobjop_desc cpufreq_drv_settings_desc;
extern kobjop_desc cpufreq_drv_type_desc;

template <typename Fn, typename... Args>
static inline int
cpufreq_call(device_t dev, kobjop_desc *desc, Args... args)
{
	kobj_ops *ops = *reinterpret_cast<kobj_ops **>(dev);
	auto *fn = reinterpret_cast<Fn *>(
	    reinterpret_cast<void (*)()>(kobj_method_for(ops, desc)->func));
	return fn(dev, args...);
}

using cpufreq_set_t = int(device_t dev, const cf_level *level, int priority);
using cpufreq_get_t = int(device_t dev, cf_level *level);
using cpufreq_levels_t = int(device_t dev, cf_level *levels, int *count);
using cpufreq_drv_set_t = int(device_t dev, const cf_setting *set);
using cpufreq_drv_get_t = int(device_t dev, cf_setting *set);
using cpufreq_drv_settings_t = int(device_t dev, cf_setting *sets, int *count);
using cpufreq_drv_type_t = int(device_t dev, int *type);

static inline int CPUFREQ_SET(device_t dev, const cf_level *level, int priority)
{ return cpufreq_call<cpufreq_set_t>(dev, &cpufreq_set_desc, level, priority); }
static inline int CPUFREQ_GET(device_t dev, cf_level *level)
{ return cpufreq_call<cpufreq_get_t>(dev, &cpufreq_get_desc, level); }
static inline int CPUFREQ_LEVELS(device_t dev, cf_level *levels, int *count)
{ return cpufreq_call<cpufreq_levels_t>(dev, &cpufreq_levels_desc, levels, count); }
static inline int CPUFREQ_DRV_SET(device_t dev, const cf_setting *set)
{ return cpufreq_call<cpufreq_drv_set_t>(dev, &cpufreq_drv_set_desc, set); }
static inline int CPUFREQ_DRV_GET(device_t dev, cf_setting *set)
{ return cpufreq_call<cpufreq_drv_get_t>(dev, &cpufreq_drv_get_desc, set); }
static inline int CPUFREQ_DRV_SETTINGS(device_t dev, cf_setting *sets, int *count)
{ return cpufreq_call<cpufreq_drv_settings_t>(dev, &cpufreq_drv_settings_desc, sets, count); }
static inline int CPUFREQ_DRV_TYPE(device_t dev, int *type)
{ return cpufreq_call<cpufreq_drv_type_t>(dev, &cpufreq_drv_type_desc, type); }

// A copy of level with the relative setting applied, inserted into the
// device's level list, or null when it is not kept.
cf_level *cpufreq_dup_set(cpufreq_softc *sc, cf_level *level, const cf_setting *set);

// A frequency driver below a CPU device joins and leaves the framework.
int cpufreq_register(device_t dev);
int cpufreq_unregister(device_t dev);

} // namespace kernel
