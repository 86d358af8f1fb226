#pragma once
// The records behind device_t and devclass_t, for the framework's own
// files and for tests that check its invariants. Drivers use bus.h.

#include "sys/bus.h"
#include "sys/queue.h"
#include "sys/sysctl.h"

namespace kernel {

struct cdev;
struct proc;
struct uio;

MALLOC_DECLARE(M_BUS);
MALLOC_DECLARE(M_BUS_SC);

struct driverlink {
	driver_t *driver;
	tailq_entry<driverlink> link;	// in the devclass's drivers
};
using driver_list_t = tailq_head<driverlink, &driverlink::link>;

// Never removed once created; the name is stored right behind the record.
struct devclass {
	tailq_entry<devclass> link;	// in devclasses, creation order
	devclass *parent;		// searched next when probing
	driver_list_t drivers;		// in order of addition
	char *name;
	device_t *devices;		// indexed by unit
	int maxunit;			// slots in devices
	sysctl_ctx_list sysctl_ctx;
	sysctl_oid *sysctl_tree;	// under "dev", made on first need
};

// Framework flags of a device.
enum : uint16_t {
	DF_ENABLED = 0x01,
	DF_FIXEDCLASS = 0x02,	// created with a class name
	DF_WILDCARD = 0x04,	// created with unit -1
	DF_DESCMALLOCED = 0x08,
	DF_QUIET = 0x10,
	DF_DONENOMATCH = 0x20,
	DF_EXTERNALSOFTC = 0x40,
	DF_REBID = 0x80,
};

struct device {
	kobj_ops *ops;			// of the driver, or of null_class
	tailq_entry<device> link;	// among the parent's children
	tailq_entry<device> devlink;	// in bus_data_devices
	device_t parent;		// null only for the root bus
	tailq_head<device, &device::link> children;	// sorted by order
	driver_t *driver;
	devclass_t devclass;
	int unit;			// -1: any
	char *nameunit;			// null while outside a devclass
	char *desc;
	int busy;
	device_state_t state;
	uint32_t devflags;		// the driver's, from the "flags" hint
	uint16_t flags;			// DF_*
	uint8_t order;
	void *ivars;			// the parent bus's per-child data
	void *softc;
	sysctl_ctx_list sysctl_ctx;
	sysctl_oid *sysctl_tree;	// while attached
};

using device_list_t = tailq_head<device, &device::link>;
using devclass_list_t = tailq_head<devclass, &devclass::link>;
using bus_device_list_t = tailq_head<device, &device::devlink>;

extern devclass_list_t devclasses;
extern bus_device_list_t bus_data_devices;
extern kobj_class null_class;

// Internal steps shared by the framework's files.
devclass_t devclass_find_internal(const char *classname, const char *parentname,
    bool create);
[[nodiscard]] int devclass_add_device(devclass_t dc, device_t dev);
[[nodiscard]] int devclass_delete_device(devclass_t dc, device_t dev);
device_t device_make_root(const char *name, int unit);
void device_sysctl_init(device_t dev);
void device_sysctl_fini(device_t dev);

// The device-event queue, for tests and the character device. At most
// DEVCTL_MAXQ lines wait; a new one then pushes out the oldest.
constexpr int DEVCTL_MAXQ = 1000;
[[nodiscard]] int devctl_open();
void devctl_close();
[[nodiscard]] int devctl_read(uio *uio);
[[nodiscard]] int devctl_ioctl(u_long cmd, void *data, proc *p);
// A thread that finds nothing queued is recorded for the next event's
// wake-up (none is recorded for a null thread).
int devctl_poll(int events, thread *td = nullptr);
int devctl_queue_length();
void devctl_drain();
extern int devctl_disable;
extern cdev *devctl_dev;	// the "devctl" node, made by devinit

} // namespace kernel

SYSCTL_DECL(_hw_bus);
