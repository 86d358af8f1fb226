// The device interface's method descriptors and their defaults.

#include "sys/device_if.h"
#include "sys/errno.h"

namespace kernel {

namespace {

int
null_zero()
{
	return 0;
}

int
null_opnotsupp()
{
	return EOPNOTSUPP;
}

} // namespace

// A descriptor and its default entry; the default names its descriptor so
// that a cached default hits the cache.
#define DEVICE_METHOD(NAME, DEFAULT)                                          \
	extern kobjop_desc NAME##_desc;                                       \
	static kobj_method NAME##_default = {                                 \
	    &NAME##_desc, reinterpret_cast<kobjop_t>(reinterpret_cast<void (*)()>(DEFAULT))};               \
	kobjop_desc NAME##_desc = {0, &NAME##_default}

DEVICE_METHOD(device_probe, kobj_error_method);
DEVICE_METHOD(device_identify, kobj_error_method);
DEVICE_METHOD(device_attach, kobj_error_method);
DEVICE_METHOD(device_detach, kobj_error_method);
DEVICE_METHOD(device_shutdown, null_zero);
DEVICE_METHOD(device_suspend, null_zero);
DEVICE_METHOD(device_resume, null_zero);
DEVICE_METHOD(device_quiesce, null_opnotsupp);

} // namespace kernel
