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
// The interface's methods by name; each becomes device_NAME_desc.
#define DEVICE_METHOD(NAME, DEFAULT)                                          \
	extern kobjop_desc device_##NAME##_desc;                              \
	static kobj_method device_##NAME##_default = {&device_##NAME##_desc,  \
	    reinterpret_cast<kobjop_t>(reinterpret_cast<void (*)()>(DEFAULT))}; \
	kobjop_desc device_##NAME##_desc = {0, &device_##NAME##_default}

DEVICE_METHOD(probe, kobj_error_method);
DEVICE_METHOD(identify, kobj_error_method);
DEVICE_METHOD(attach, kobj_error_method);
DEVICE_METHOD(detach, kobj_error_method);
DEVICE_METHOD(shutdown, null_zero);
DEVICE_METHOD(suspend, null_zero);
DEVICE_METHOD(resume, null_zero);
DEVICE_METHOD(quiesce, null_opnotsupp);

} // namespace kernel
