#pragma once
// The PCI bus: one record per function found, with its configuration
// snapshot and its listing entry; the records user space and the platform
// read; the bus's instance variables; and the two method interfaces
// (the bus's own, "pci", and the bridge's above it, "pcib").
//
// The device list is changed only during probe, attach and card events,
// which the device framework serialises; readers walk it without a lock
// and use the generation to see a change between calls.

#include "sys/bus.h"
#include "sys/bus_if.h"
#include "sys/device_if.h"
#include "dev/pci/pcireg.h"

namespace kernel {

// The selector of one function.
struct pci_bsf {
	uint8_t bus;
	uint8_t slot;
	uint8_t func;
};
static_assert(sizeof(pci_bsf) == 3);

// The listing entry: copied out to user space and kernel callers.
struct pci_conf_entry {
	pci_bsf pc_sel;
	uint8_t pc_hdr;
	uint16_t pc_subvendor;
	uint16_t pc_subdevice;
	uint16_t pc_vendor;
	uint16_t pc_device;
	uint8_t pc_class;
	uint8_t pc_subclass;
	uint8_t pc_progif;
	uint8_t pc_revid;
	char pd_name[17];
	uint8_t pd_pad[3];
	uint32_t pd_unit;
};
static_assert(sizeof(pci_conf_entry) == 40);
static_assert(offsetof(pci_conf_entry, pc_hdr) == 3);
static_assert(offsetof(pci_conf_entry, pc_vendor) == 8);
static_assert(offsetof(pci_conf_entry, pc_class) == 12);
static_assert(offsetof(pci_conf_entry, pd_name) == 16);
static_assert(offsetof(pci_conf_entry, pd_unit) == 36);

enum : uint32_t {
	PCI_GETCONF_MATCH_BUS = 0x01,
	PCI_GETCONF_MATCH_DEV = 0x02,
	PCI_GETCONF_MATCH_FUNC = 0x04,
	PCI_GETCONF_MATCH_NAME = 0x08,
	PCI_GETCONF_MATCH_UNIT = 0x10,
	PCI_GETCONF_MATCH_VENDOR = 0x20,
	PCI_GETCONF_MATCH_DEVICE = 0x40,
	PCI_GETCONF_MATCH_CLASS = 0x80,
};

struct pci_match_conf {
	pci_bsf pc_sel;
	char pd_name[17];
	uint32_t pd_unit;
	uint16_t pc_vendor;
	uint16_t pc_device;
	uint8_t pc_class;
	uint8_t pad[3];
	uint32_t flags;
};
static_assert(sizeof(pci_match_conf) == 36);
static_assert(offsetof(pci_match_conf, pd_name) == 3);
static_assert(offsetof(pci_match_conf, pd_unit) == 20);
static_assert(offsetof(pci_match_conf, pc_vendor) == 24);
static_assert(offsetof(pci_match_conf, pc_class) == 28);
static_assert(offsetof(pci_match_conf, flags) == 32);

enum : uint32_t {
	PCI_GETCONF_LAST_DEVICE = 0,
	PCI_GETCONF_LIST_CHANGED = 1,
	PCI_GETCONF_MORE_DEVS = 2,
	PCI_GETCONF_ERROR = 3,
};

// Pointers are 32-bit words on both machines of this kernel.
struct pci_getconf_req {
	uint32_t pat_buf_len;
	uint32_t num_patterns;
	pci_match_conf *patterns;
	uint32_t match_buf_len;
	uint32_t num_matches;
	pci_conf_entry *matches;
	uint32_t offset;
	uint32_t generation;
	uint32_t status;
};
static_assert(sizeof(pci_getconf_req) == 36);

struct pci_cached_info {
	pci_bsf pc_sel;
	uint32_t num_bars;
	uint32_t bar[6];
	uint32_t intline;
};
static_assert(sizeof(pci_cached_info) == 36);
static_assert(offsetof(pci_cached_info, num_bars) == 4);
static_assert(offsetof(pci_cached_info, bar) == 8);
static_assert(offsetof(pci_cached_info, intline) == 32);

struct pci_cfg_io {
	pci_bsf pi_sel;
	int pi_reg;
	int pi_width;
	uint32_t pi_data;
};
static_assert(sizeof(pci_cfg_io) == 16);

// The configuration snapshot of one function.
struct pci_cfg {
	device_t dev;
	uint32_t bar[6];
	uint32_t bios;
	uint16_t subvendor;
	uint16_t subdevice;
	uint16_t vendor;
	uint16_t device;
	uint16_t cmdreg;
	uint16_t statreg;
	uint8_t baseclass;
	uint8_t subclass;
	uint8_t progif;
	uint8_t revid;
	uint8_t hdrtype;
	uint8_t cachelnsz;
	uint8_t intpin;
	uint8_t intline;
	uint8_t mingnt;
	uint8_t maxlat;
	uint8_t lattimer;
	uint8_t mfdev;
	uint8_t nummaps;
	uint8_t bus;
	uint8_t slot;
	uint8_t func;
	uint16_t pp_cap;
	uint8_t pp_status;
	uint8_t pp_pmcsr_bse;
	uint8_t pp_data;
	uint16_t msi_ctrl;
	uint8_t msi_msgnum;
	uint8_t msi_data;
};

// The snapshot's older name, kept for the code that still spells it so.
using pcicfgregs = pci_cfg;

struct pci_dev_record {
	pci_dev_record *pci_links;
	resource_list resources;
	pci_cfg cfg;
	pci_conf_entry conf;
};

// The system-wide list.
struct pci_devlist {
	pci_dev_record *first;
	pci_dev_record **last;
};
extern pci_devlist pci_devq;
extern uint32_t pci_numdevs;
extern uint32_t pci_generation;
extern int pci_do_power_nodriver;
extern int pci_do_power_resume;
extern int pci_enable_io_modes;

// Instance variables of a child of the bus.
enum : int {
	PCI_IVAR_SUBVENDOR = 0,
	PCI_IVAR_SUBDEVICE = 1,
	PCI_IVAR_VENDOR = 2,
	PCI_IVAR_DEVICE = 3,
	PCI_IVAR_DEVID = 4,
	PCI_IVAR_CLASS = 5,
	PCI_IVAR_SUBCLASS = 6,
	PCI_IVAR_PROGIF = 7,
	PCI_IVAR_REVID = 8,
	PCI_IVAR_INTPIN = 9,
	PCI_IVAR_IRQ = 10,
	PCI_IVAR_BUS = 11,
	PCI_IVAR_SLOT = 12,
	PCI_IVAR_FUNCTION = 13,
	PCI_IVAR_ETHADDR = 14,
	PCI_IVAR_CMDREG = 15,
	PCI_IVAR_CACHELNSZ = 16,
	PCI_IVAR_MINGNT = 17,
	PCI_IVAR_MAXLAT = 18,
	PCI_IVAR_LATTIMER = 19,
};
enum : int { PCIB_IVAR_BUS = 0 };

// The bridge interface a PCI bus requires of its parent.
extern kobjop_desc pcib_maxslots_desc;
extern kobjop_desc pcib_read_config_desc;
extern kobjop_desc pcib_write_config_desc;
extern kobjop_desc pcib_route_interrupt_desc;
using pcib_maxslots_t = int(device_t dev);
using pcib_read_config_t = uint32_t(device_t dev, int bus, int slot, int func, int reg,
    int width);
using pcib_write_config_t = void(device_t dev, int bus, int slot, int func, int reg,
    uint32_t value, int width);
using pcib_route_interrupt_t = int(device_t pcib, device_t dev, int pin);

static inline int PCIB_MAXSLOTS(device_t dev)
{ return device_call<pcib_maxslots_t>(dev, &pcib_maxslots_desc); }
static inline uint32_t PCIB_READ_CONFIG(device_t dev, int b, int s, int f, int reg, int w)
{ return device_call<pcib_read_config_t>(dev, &pcib_read_config_desc, b, s, f, reg, w); }
static inline void PCIB_WRITE_CONFIG(device_t dev, int b, int s, int f, int reg, uint32_t v,
    int w)
{ device_call<pcib_write_config_t>(dev, &pcib_write_config_desc, b, s, f, reg, v, w); }
static inline int PCIB_ROUTE_INTERRUPT(device_t pcib, device_t dev, int pin)
{ return device_call<pcib_route_interrupt_t>(pcib, &pcib_route_interrupt_desc, dev, pin); }

// The bus's own interface, called on the bus with the child.
extern kobjop_desc pci_read_config_desc;
extern kobjop_desc pci_write_config_desc;
extern kobjop_desc pci_enable_busmaster_desc;
extern kobjop_desc pci_disable_busmaster_desc;
extern kobjop_desc pci_enable_io_desc;
extern kobjop_desc pci_disable_io_desc;
extern kobjop_desc pci_get_powerstate_desc;
extern kobjop_desc pci_set_powerstate_desc;
extern kobjop_desc pci_assign_interrupt_desc;
using pci_read_config_t = uint32_t(device_t dev, device_t child, int reg, int width);
using pci_write_config_t = void(device_t dev, device_t child, int reg, uint32_t val,
    int width);
using pci_child_op_t = int(device_t dev, device_t child);
using pci_io_op_t = int(device_t dev, device_t child, int space);
using pci_set_powerstate_t = int(device_t dev, device_t child, int state);

// The power-management firmware's choice of a child's state during
// sleep: *dstate comes in with the proposal and goes out with the choice.
extern kobjop_desc acpi_pwr_for_sleep_desc;
using acpi_pwr_for_sleep_t = int(device_t acpi, device_t child, int *dstate);
static inline int acpi_pwr_for_sleep(device_t acpi, device_t child, int *dstate)
{ return device_call<acpi_pwr_for_sleep_t>(acpi, &acpi_pwr_for_sleep_desc, child, dstate); }

// Calls a driver makes on itself; each goes to its parent bus.
static inline uint32_t pci_read_config(device_t dev, int reg, int width)
{
	return device_call<pci_read_config_t>(device_get_parent(dev), &pci_read_config_desc,
	    dev, reg, width);
}
static inline void pci_write_config(device_t dev, int reg, uint32_t val, int width)
{
	device_call<pci_write_config_t>(device_get_parent(dev), &pci_write_config_desc, dev,
	    reg, val, width);
}
static inline int pci_enable_busmaster(device_t dev)
{ return device_call<pci_child_op_t>(device_get_parent(dev), &pci_enable_busmaster_desc, dev); }
static inline int pci_disable_busmaster(device_t dev)
{ return device_call<pci_child_op_t>(device_get_parent(dev), &pci_disable_busmaster_desc, dev); }
static inline int pci_enable_io(device_t dev, int space)
{ return device_call<pci_io_op_t>(device_get_parent(dev), &pci_enable_io_desc, dev, space); }
static inline int pci_disable_io(device_t dev, int space)
{ return device_call<pci_io_op_t>(device_get_parent(dev), &pci_disable_io_desc, dev, space); }
static inline int pci_get_powerstate(device_t dev)
{ return device_call<pci_child_op_t>(device_get_parent(dev), &pci_get_powerstate_desc, dev); }
static inline int pci_set_powerstate(device_t dev, int state)
{
	return device_call<pci_set_powerstate_t>(device_get_parent(dev),
	    &pci_set_powerstate_desc, dev, state);
}

static inline uintptr_t
pci_read_ivar_of(device_t dev, int which)
{
	uintptr_t v = 0;
	(void)BUS_READ_IVAR(device_get_parent(dev), dev, which, &v);
	return v;
}
static inline uint16_t pci_get_vendor(device_t d) { return uint16_t(pci_read_ivar_of(d, PCI_IVAR_VENDOR)); }
static inline uint16_t pci_get_device(device_t d) { return uint16_t(pci_read_ivar_of(d, PCI_IVAR_DEVICE)); }
static inline uint16_t pci_get_subvendor(device_t d) { return uint16_t(pci_read_ivar_of(d, PCI_IVAR_SUBVENDOR)); }
static inline uint16_t pci_get_subdevice(device_t d) { return uint16_t(pci_read_ivar_of(d, PCI_IVAR_SUBDEVICE)); }
static inline uint32_t pci_get_devid(device_t d) { return uint32_t(pci_read_ivar_of(d, PCI_IVAR_DEVID)); }
static inline uint8_t pci_get_class(device_t d) { return uint8_t(pci_read_ivar_of(d, PCI_IVAR_CLASS)); }
static inline uint8_t pci_get_subclass(device_t d) { return uint8_t(pci_read_ivar_of(d, PCI_IVAR_SUBCLASS)); }
static inline uint8_t pci_get_progif(device_t d) { return uint8_t(pci_read_ivar_of(d, PCI_IVAR_PROGIF)); }
static inline uint8_t pci_get_revid(device_t d) { return uint8_t(pci_read_ivar_of(d, PCI_IVAR_REVID)); }
static inline uint8_t pci_get_bus(device_t d) { return uint8_t(pci_read_ivar_of(d, PCI_IVAR_BUS)); }
static inline uint8_t pci_get_slot(device_t d) { return uint8_t(pci_read_ivar_of(d, PCI_IVAR_SLOT)); }
static inline uint8_t pci_get_function(device_t d) { return uint8_t(pci_read_ivar_of(d, PCI_IVAR_FUNCTION)); }
static inline uint8_t pci_get_irq(device_t d) { return uint8_t(pci_read_ivar_of(d, PCI_IVAR_IRQ)); }
static inline uint8_t pci_get_intpin(device_t d) { return uint8_t(pci_read_ivar_of(d, PCI_IVAR_INTPIN)); }
static inline uint8_t pcib_get_bus(device_t d)
{
	uintptr_t v = 0;
	(void)BUS_READ_IVAR(device_get_parent(d), d, PCIB_IVAR_BUS, &v);
	return uint8_t(v);
}

// BAR decoding, pure functions of the register and its test value.
enum : int { PCI_MAPMEM = 0x01, PCI_MAPMEMP = 0x02, PCI_MAPPORT = 0x04 };
int pci_maptype(uint32_t mapreg);
uint32_t pci_mapbase(uint32_t mapreg);
int pci_mapsize(uint32_t testval);
int pci_maprange(uint32_t mapreg);
// True when the bits a test value reads back as writable form one run
// from bit ln2size up (the size is a power of two the register decodes).
bool pci_mapsize_valid(uint32_t testval);

// The bus core.
extern driver_t pci_driver;
extern devclass_t pci_devclass;
pci_dev_record *pci_read_device(device_t pcib, int b, int s, int f, size_t size);
int pci_freecfg(pci_dev_record *dinfo);
void pci_add_resources(device_t pcib, device_t bus, device_t dev, int force,
    uint32_t prefetchmask);
int pci_add_map(device_t pcib, device_t bus, device_t dev, int b, int s, int f, int reg,
    resource_list *rl, int force, int prefetch);
void pci_add_child(device_t bus, pci_dev_record *dinfo);
void pci_cfg_save(device_t dev, pci_dev_record *dinfo, int setstate);
void pci_cfg_restore(device_t dev, pci_dev_record *dinfo);
void pci_print_verbose(pci_dev_record *dinfo);
char *pci_describe_device(device_t dev);
device_t pci_find_bsf(uint8_t bus, uint8_t slot, uint8_t func);
device_t pci_find_device(uint16_t vendor, uint16_t device);
pcicfgregs *pci_devlist_get_parent(pcicfgregs *cfg);
[[nodiscard]] int pci_confreinit(pci_bsf *sel);
[[nodiscard]] int pci_get_cached_dev_info(pci_cached_info *info);
[[nodiscard]] int pci_get_bulk_dev_info(pci_getconf_req *req);
bool pci_conf_match(pci_match_conf *matches, int num_matches, pci_conf_entry *match_buf);

// Bus methods shared with the CardBus bus.
int pci_read_ivar(device_t dev, device_t child, int which, uintptr_t *result);
int pci_write_ivar(device_t dev, device_t child, int which, uintptr_t value);
uint32_t pci_read_config_method(device_t dev, device_t child, int reg, int width);
void pci_write_config_method(device_t dev, device_t child, int reg, uint32_t val, int width);
int pci_get_powerstate_method(device_t dev, device_t child);
int pci_set_powerstate_method(device_t dev, device_t child, int state);
int pci_suspend(device_t dev);
int pci_resume(device_t dev);
void pci_driver_added(device_t dev, driver_t *driver);
void pci_probe_nomatch(device_t dev, device_t child);
void pci_load_vendor_data();

// Routes a child's interrupt pin through the bridge above the bus.
int pci_assign_interrupt_method(device_t dev, device_t child);

} // namespace kernel
