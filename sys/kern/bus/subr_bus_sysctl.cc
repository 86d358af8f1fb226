// The device tree seen through sysctl: a node per devclass and per attached
// device under "dev", and the device list exported under hw.bus.

#include "sys/bus_private.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

// Publishes the device tree through sysctl in two forms. device_sysctl_init creates the class node
// under dev when it is first needed, hangs a node for the unit below it and adds its leaves; a
// read of a leaf lands in device_sysctl_handler, which picks the text by the selector in arg2.
// Under hw.bus, a reader takes the generation from info and then asks devices for one binary
// record at a time, raising the index until ENOENT. The nodes keep raw pointers to the device, so
// device_sysctl_fini has to run before the device is freed.
SYSCTL_NODE(_hw, ::kernel::OID_AUTO, bus, ::kernel::CTLFLAG_RW, nullptr, "");

namespace kernel {

namespace {

constexpr size_t BUS_STR_BUF = 1024;

enum : int {
	DEVCLASS_SYSCTL_PARENT = 0,
};

enum : int {
	DEVICE_SYSCTL_DESC = 0,
	DEVICE_SYSCTL_DRIVER = 1,
	DEVICE_SYSCTL_LOCATION = 2,
	DEVICE_SYSCTL_PNPINFO = 3,
	DEVICE_SYSCTL_PARENT = 4,
};

int
devclass_sysctl_handler(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	auto *dc = static_cast<devclass_t>(arg1);
	if (arg2 != DEVCLASS_SYSCTL_PARENT)
		return EINVAL;
	// A class without a parent reads as an empty string; the added 1 sends the terminating NUL
	// along.
	const char *value = dc->parent != nullptr ? dc->parent->name : "";
	return SYSCTL_OUT(req, value, strlen(value) + 1);
}

void
devclass_sysctl_init(devclass_t dc)
{
	// Called again for further devices of the class; the existing tree then ends the call.
	if (dc->sysctl_tree != nullptr)
		return;
	(void)sysctl_ctx_init(&dc->sysctl_ctx);
	dc->sysctl_tree = SYSCTL_ADD_NODE(&dc->sysctl_ctx, SYSCTL_STATIC_CHILDREN(_dev),
	    OID_AUTO, dc->name, CTLFLAG_RD, nullptr, "");
	SYSCTL_ADD_PROC(&dc->sysctl_ctx, SYSCTL_CHILDREN(dc->sysctl_tree), OID_AUTO,
	    "%parent", CTLTYPE_STRING | CTLFLAG_RD, dc, DEVCLASS_SYSCTL_PARENT,
	    devclass_sysctl_handler, "A", "parent class");
}

int
device_sysctl_handler(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	auto *dev = static_cast<device_t>(arg1);
	const char *value = nullptr;
	char *buf = nullptr;
	switch (arg2) {
	case DEVICE_SYSCTL_DESC:
		value = dev->desc;
		break;
	case DEVICE_SYSCTL_DRIVER:
		value = dev->driver != nullptr ? dev->driver->name : nullptr;
		break;
	case DEVICE_SYSCTL_LOCATION:
	case DEVICE_SYSCTL_PNPINFO:
		// Zeroed, so the value is an empty string if the bus method writes nothing. The buffer
		// must live until SYSCTL_OUT has copied from it, hence the free at the end.
		buf = static_cast<char *>(malloc(BUS_STR_BUF, M_BUS, M_NOWAIT | M_ZERO));
		if (buf == nullptr)
			return ENOMEM;
		if (arg2 == DEVICE_SYSCTL_LOCATION)
			(void)bus_child_location_str(dev, buf, BUS_STR_BUF);
		else
			(void)bus_child_pnpinfo_str(dev, buf, BUS_STR_BUF);
		value = buf;
		break;
	case DEVICE_SYSCTL_PARENT:
		value = dev->parent != nullptr ? dev->parent->nameunit : nullptr;
		break;
	default:
		return EINVAL;
	}
	if (value == nullptr)
		value = "";
	int error = SYSCTL_OUT(req, value, strlen(value) + 1);
	if (buf != nullptr)
		free(buf, M_BUS);
	return error;
}

struct device_leaf {
	const char *name;
	int selector;
	const char *descr;
};

// device_sysctl_init adds one leaf per row. A new leaf needs a selector, a case in
// device_sysctl_handler and a row here.
constexpr device_leaf device_leaves[] = {
	{"%desc", DEVICE_SYSCTL_DESC, "device description"},
	{"%driver", DEVICE_SYSCTL_DRIVER, "device driver name"},
	{"%location", DEVICE_SYSCTL_LOCATION, "device location relative to parent"},
	{"%pnpinfo", DEVICE_SYSCTL_PNPINFO, "device identification"},
	{"%parent", DEVICE_SYSCTL_PARENT, "parent device"},
};

} // namespace

void
device_sysctl_init(device_t dev)
{
	devclass_t dc = dev->devclass;
	if (dc == nullptr || dev->sysctl_tree != nullptr)
		return;
	devclass_sysctl_init(dc);
	if (dc->sysctl_tree == nullptr)
		return;
	// Twelve bytes hold the longest int, -2147483648, with its NUL.
	char unit[12];
	snprintf(unit, sizeof(unit), "%d", dev->unit);
	(void)sysctl_ctx_init(&dev->sysctl_ctx);
	dev->sysctl_tree = SYSCTL_ADD_NODE(&dev->sysctl_ctx, SYSCTL_CHILDREN(dc->sysctl_tree),
	    OID_AUTO, unit, CTLFLAG_RD, nullptr, "");
	if (dev->sysctl_tree == nullptr)
		return;
	for (const device_leaf &leaf : device_leaves)
		SYSCTL_ADD_PROC(&dev->sysctl_ctx, SYSCTL_CHILDREN(dev->sysctl_tree), OID_AUTO,
		    leaf.name, CTLTYPE_STRING | CTLFLAG_RD, dev, leaf.selector,
		    device_sysctl_handler, "A", leaf.descr);
}

void
device_sysctl_fini(device_t dev)
{
	// A null tree means the context may never have been initialised, so it must not be freed.
	if (dev->sysctl_tree == nullptr)
		return;
	if (sysctl_ctx_free(&dev->sysctl_ctx) != 0)
		printf("%s: can't remove its sysctl nodes\n", dev->nameunit);
	dev->sysctl_tree = nullptr;
}

// The device list for user space: a version and generation, then one
// record per device fetched as hw.bus.devices.<generation>.<index>.
struct u_businfo {
	int32_t ub_version;
	int32_t ub_generation;
};
static_assert(sizeof(u_businfo) == 8);

constexpr int BUS_USER_VERSION = 1;

// User space reads this struct as raw bytes, so the offsets asserted below are an interface. The
// sizes add up as 8 + 3 * 32 + 2 * 128 + 12 = 372.
struct u_device {
	uint32_t dv_handle;
	uint32_t dv_parent;
	char dv_name[32];
	char dv_desc[32];
	char dv_drivername[32];
	char dv_pnpinfo[128];
	char dv_location[128];
	uint32_t dv_devflags;
	uint16_t dv_flags;
	uint16_t dv_pad;
	int32_t dv_state;
};
static_assert(sizeof(u_device) == 372);
static_assert(offsetof(u_device, dv_name) == 8);
static_assert(offsetof(u_device, dv_desc) == 40);
static_assert(offsetof(u_device, dv_drivername) == 72);
static_assert(offsetof(u_device, dv_pnpinfo) == 104);
static_assert(offsetof(u_device, dv_location) == 232);
static_assert(offsetof(u_device, dv_devflags) == 360);
static_assert(offsetof(u_device, dv_flags) == 364);
static_assert(offsetof(u_device, dv_state) == 368);

static int
sysctl_bus_info(sysctl_oid *, void *, int, sysctl_req *req)
{
	u_businfo ubus = {BUS_USER_VERSION, static_cast<int32_t>(bus_data_generation)};
	return SYSCTL_OUT(req, &ubus, sizeof(ubus));
}
SYSCTL_PROC(_hw_bus, OID_AUTO, info, CTLFLAG_RD, nullptr, 0, sysctl_bus_info, "S,u_businfo",
    "bus-related data");

// A null source leaves the field as it is, which is empty because the record is zeroed. Longer
// text is cut: a 32-byte field takes 31 characters and a NUL.
static void
copy_field(char *to, size_t size, const char *from)
{
	if (from != nullptr)
		strlcpy(to, from, size);
}

static int
sysctl_devices(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	int *name = static_cast<int *>(arg1);
	// The two name components after devices are the generation and the index.
	if (arg2 != 2)
		return EINVAL;
	if (bus_data_generation_check(static_cast<u_int>(name[0])))
		return EINVAL;
	int index = name[1];
	device_t dev = bus_data_devices.first();
	// Index 0 is the first device and index 2 is two steps on. A negative index skips the loop and
	// is refused below, while running off the list leaves dev null.
	for (; dev != nullptr && index > 0; index--)
		dev = bus_device_list_t::next(dev);
	if (dev == nullptr || index < 0)
		return ENOENT;

	// Zeroing also clears dv_pad and the unused string tails, which are copied out with the rest.
	auto *udev = static_cast<u_device *>(malloc(sizeof(u_device), M_BUS, M_NOWAIT | M_ZERO));
	if (udev == nullptr)
		return ENOMEM;
	udev->dv_handle = reinterpret_cast<uintptr_t>(dev);
	// Matches dv_handle in the parent's own record, so a reader can rebuild the tree.
	udev->dv_parent = reinterpret_cast<uintptr_t>(dev->parent);
	copy_field(udev->dv_name, sizeof(udev->dv_name), dev->nameunit);
	copy_field(udev->dv_desc, sizeof(udev->dv_desc), dev->desc);
	copy_field(udev->dv_drivername, sizeof(udev->dv_drivername),
	    dev->driver != nullptr ? dev->driver->name : nullptr);
	(void)bus_child_pnpinfo_str(dev, udev->dv_pnpinfo, sizeof(udev->dv_pnpinfo));
	(void)bus_child_location_str(dev, udev->dv_location, sizeof(udev->dv_location));
	udev->dv_devflags = dev->devflags;
	udev->dv_flags = dev->flags;
	udev->dv_state = dev->state;
	int error = SYSCTL_OUT(req, udev, sizeof(u_device));
	free(udev, M_BUS);
	return error;
}
SYSCTL_NODE(_hw_bus, OID_AUTO, devices, CTLFLAG_RD, sysctl_devices, "system device tree");

} // namespace kernel
