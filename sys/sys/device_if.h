#pragma once
// The device interface: the methods every driver may implement, called on
// a device (identify on the driver class, with the parent bus).

#include "sys/bus.h"

namespace kernel {

extern kobjop_desc device_probe_desc;
extern kobjop_desc device_identify_desc;
extern kobjop_desc device_attach_desc;
extern kobjop_desc device_detach_desc;
extern kobjop_desc device_shutdown_desc;
extern kobjop_desc device_suspend_desc;
extern kobjop_desc device_resume_desc;
extern kobjop_desc device_quiesce_desc;

using device_probe_t = int(device_t dev);
using device_identify_t = void(driver_t *driver, device_t parent);
using device_attach_t = int(device_t dev);
using device_detach_t = int(device_t dev);
using device_shutdown_t = int(device_t dev);
using device_suspend_t = int(device_t dev);
using device_resume_t = int(device_t dev);
using device_quiesce_t = int(device_t dev);

// Calls method desc of type Fn on dev, whose first word is its ops.
template <typename Fn, typename... Args>
static inline auto
device_call(device_t dev, kobjop_desc *desc, Args... args)
{
	kobj_ops *ops = *reinterpret_cast<kobj_ops **>(dev);
	auto *fn = reinterpret_cast<Fn *>(
	    reinterpret_cast<void (*)()>(kobj_method_for(ops, desc)->func));
	return fn(dev, args...);
}

static inline int DEVICE_PROBE(device_t dev)
{ return device_call<device_probe_t>(dev, &device_probe_desc); }
static inline int DEVICE_ATTACH(device_t dev)
{ return device_call<device_attach_t>(dev, &device_attach_desc); }
static inline int DEVICE_DETACH(device_t dev)
{ return device_call<device_detach_t>(dev, &device_detach_desc); }
static inline int DEVICE_SHUTDOWN(device_t dev)
{ return device_call<device_shutdown_t>(dev, &device_shutdown_desc); }
static inline int DEVICE_SUSPEND(device_t dev)
{ return device_call<device_suspend_t>(dev, &device_suspend_desc); }
static inline int DEVICE_RESUME(device_t dev)
{ return device_call<device_resume_t>(dev, &device_resume_desc); }
static inline int DEVICE_QUIESCE(device_t dev)
{ return device_call<device_quiesce_t>(dev, &device_quiesce_desc); }

// The driver's class must be compiled (it is, once added to a devclass).
static inline void DEVICE_IDENTIFY(driver_t *driver, device_t parent)
{
	auto *fn = reinterpret_cast<device_identify_t *>(reinterpret_cast<void (*)()>(
	    kobj_method_for(driver->ops, &device_identify_desc)->func));
	fn(driver, parent);
}

} // namespace kernel
