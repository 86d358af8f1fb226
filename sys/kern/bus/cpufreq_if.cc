// The CPU-frequency interfaces' method descriptors: the framework's three
// on a "cpufreq" device and the four every frequency driver answers. All
// default to the error method (ENXIO).

#include "sys/cpufreq.h"

namespace kernel {

#define CPUFREQ_METHOD(NAME)                                                  \
	extern kobjop_desc NAME##_desc;                                       \
	static kobj_method NAME##_default = {&NAME##_desc,                    \
	    reinterpret_cast<kobjop_t>(reinterpret_cast<void (*)()>(kobj_error_method))}; \
	kobjop_desc NAME##_desc = {0, &NAME##_default}

CPUFREQ_METHOD(cpufreq_set);
CPUFREQ_METHOD(cpufreq_get);
CPUFREQ_METHOD(cpufreq_levels);
CPUFREQ_METHOD(cpufreq_drv_set);
CPUFREQ_METHOD(cpufreq_drv_get);
CPUFREQ_METHOD(cpufreq_drv_settings);
CPUFREQ_METHOD(cpufreq_drv_type);

} // namespace kernel
