// The em driver's core: identification on PCI, attach and detach,
// (re)initialisation and stop, the interrupt handler, the once-a-second
// timer, link reports, the transmit watchdog and the ring memory.

#include "dev/em/if_em.h"
#include "dev/pci/pcivar.h"
#include "net/ether/if_ether.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Drives the adapter's life from PCI match to detach and keeps its link and transmitter running in
// between. Attach identifies the MAC first, since register offsets, ring limits and BAR use depend
// on it, then maps the device, allocates the descriptor rings and reads the address.
// Initialisation begins with a full stop, so the watchdog can use it to restart a hung adapter.
// The interrupt handler, the one-second timer and the watchdog serialise on the adapter's mutex,
// and share the running and link flags in the interface data. Interrupts are acknowledged but not
// serviced until late_attached is set.
adapter *em_adapter_list;
int em_display_debug_stats;
int em_txd = EM_DEFAULT_TXD;
int em_rxd = EM_DEFAULT_RXD;
// The delays are in microseconds. They are starting values copied at attach; after that each
// adapter's own sysctls hold the setting.
int em_tx_int_delay_dflt = 66;
int em_rx_int_delay_dflt = 0;
int em_tx_abs_int_delay_dflt = 66;
int em_rx_abs_int_delay_dflt = 66;

TUNABLE_INT("hw.em.tx_int_delay", &em_tx_int_delay_dflt);
TUNABLE_INT("hw.em.rx_int_delay", &em_rx_int_delay_dflt);
TUNABLE_INT("hw.em.tx_abs_int_delay", &em_tx_abs_int_delay_dflt);
TUNABLE_INT("hw.em.rx_abs_int_delay", &em_rx_abs_int_delay_dflt);
TUNABLE_INT("hw.em.rxd", &em_rxd);
TUNABLE_INT("hw.em.txd", &em_txd);

namespace {

const char em_driver_version[] = "Version - 3.2.18";
const char *const em_strings[] = {"Intel(R) PRO/1000 Network Connection"};

struct em_vendor_info {
	uint16_t vendor_id, device_id, subvendor_id, subdevice_id;
	int index;
};
// As a subsystem identifier in the table this matches whatever the card reports.
constexpr uint16_t PCI_ANY_ID = 0xffff;
#define EM_DEV(id) {0x8086, id, PCI_ANY_ID, PCI_ANY_ID, 0}
// Every controller the driver knows, ended by a zero vendor.
constexpr em_vendor_info em_vendor_info_array[] = {
	EM_DEV(0x100e), EM_DEV(0x1015), EM_DEV(0x1017), EM_DEV(0x1016), EM_DEV(0x101e),
	EM_DEV(0x1013), EM_DEV(0x1078), EM_DEV(0x1014), EM_DEV(0x1018), EM_DEV(0x1076),
	EM_DEV(0x107c), EM_DEV(0x1077), EM_DEV(0x1000), EM_DEV(0x1001), EM_DEV(0x1004),
	EM_DEV(0x1008), EM_DEV(0x1009), EM_DEV(0x100c), EM_DEV(0x100d), EM_DEV(0x100f),
	EM_DEV(0x1011), EM_DEV(0x1026), EM_DEV(0x1027), EM_DEV(0x1028), EM_DEV(0x1010),
	EM_DEV(0x1012), EM_DEV(0x101d), EM_DEV(0x1079), EM_DEV(0x107a), EM_DEV(0x107b),
	EM_DEV(0x108a), EM_DEV(0x1099), EM_DEV(0x1019), EM_DEV(0x101a), EM_DEV(0x1075),
	EM_DEV(0x105e), EM_DEV(0x105f), EM_DEV(0x1060), EM_DEV(0x107d), EM_DEV(0x107e),
	EM_DEV(0x107f), EM_DEV(0x108b), EM_DEV(0x108c), EM_DEV(0x109a),
	{0, 0, 0, 0, 0},
};
#undef EM_DEV
// 44 controllers and the terminator. A new row needs this number raised with it.
static_assert(sizeof(em_vendor_info_array) / sizeof(em_vendor_info_array[0]) == 44 + 1);

} // namespace

int
em_probe_ids(uint16_t vendor, uint16_t device, uint16_t subvendor, uint16_t subdevice)
{
	if (vendor != 0x8086)
		return -1;
	// The zero vendor ends the walk. An exact device match whose subsystem identifiers differ does
	// not end it, so a later row for the same device could still match.
	for (const em_vendor_info *ent = em_vendor_info_array; ent->vendor_id != 0; ent++) {
		if (vendor != ent->vendor_id || device != ent->device_id)
			continue;
		if ((subvendor != ent->subvendor_id && ent->subvendor_id != PCI_ANY_ID) ||
		    (subdevice != ent->subdevice_id && ent->subdevice_id != PCI_ANY_ID))
			continue;
		return ent->index;
	}
	return -1;
}

namespace {

int
em_probe(device_t dev)
{
	if (pci_get_vendor(dev) != 0x8086)
		return ENXIO;
	int index = em_probe_ids(pci_get_vendor(dev), pci_get_device(dev),
	    pci_get_subvendor(dev), pci_get_subdevice(dev));
	if (index < 0)
		return ENXIO;
	char desc[80];
	snprintf(desc, sizeof(desc), "%s %s", em_strings[index], em_driver_version);
	device_set_desc_copy(dev, desc);
	// A negative result is a match that a driver returning a higher one can still outbid; 0 would
	// claim the device outright.
	return -20;
}

void
em_identify_hardware(adapter *a)
{
	device_t dev = a->dev;
	a->hw.pci_cmd_word = uint16_t(pci_read_config(dev, PCIR_COMMAND, 2));
	// Without bus mastering the adapter cannot reach its rings, and without memory decoding its
	// registers do not answer. Both bits are set if either was clear, and the cached command word
	// is kept in step with the register.
	if (!(a->hw.pci_cmd_word & PCIM_CMD_BUSMASTEREN) ||
	    !(a->hw.pci_cmd_word & PCIM_CMD_MEMEN)) {
		printf("em%d: Memory Access and/or Bus Master bits were not set!\n", a->unit);
		a->hw.pci_cmd_word |= PCIM_CMD_BUSMASTEREN | PCIM_CMD_MEMEN;
		pci_write_config(dev, PCIR_COMMAND, a->hw.pci_cmd_word, 2);
	}
	a->hw.vendor_id = pci_get_vendor(dev);
	a->hw.device_id = pci_get_device(dev);
	a->hw.revision_id = uint8_t(pci_read_config(dev, PCIR_REVID, 1));
	a->hw.subsystem_vendor_id = uint16_t(pci_read_config(dev, PCIR_SUBVEND_0, 2));
	a->hw.subsystem_id = uint16_t(pci_read_config(dev, PCIR_SUBDEV_0, 2));
	// The MAC type is worked out from the identifiers stored just above, so they have to be filled
	// in first.
	if (em_set_mac_type(&a->hw))
		printf("em%d: Unknown MAC Type\n", a->unit);
}

// Takes the register window, then an I/O BAR on MACs after the 82543, and the interrupt last. A
// failure returns with the earlier resources still held; em_attach gives them back through
// em_free_pci_resources.
int
em_allocate_pci_resources(adapter *a)
{
	device_t dev = a->dev;
	int rid = PCIR_BAR(0);
	a->res_memory = bus_alloc_resource(dev, SYS_RES_MEMORY, &rid, 0, ~0UL, 1, RF_ACTIVE);
	if (a->res_memory == nullptr) {
		printf("em%d: Unable to allocate bus resource: memory\n", a->unit);
		return ENXIO;
	}
	a->osdep.mem_bus_space_handle = rman_get_bushandle(a->res_memory);
	// Points at the handle inside the adapter, so it stays good as long as the adapter does.
	a->hw.hw_addr = &a->osdep.mem_bus_space_handle;

	if (a->hw.mac_type > em_82543) {
		// The I/O BAR has no fixed place, so the registers are searched. If 0x10 holds a 64-bit
		// memory BAR, the next one looked at is 0x18, because 0x14 is the upper half of the
		// address and could be mistaken for an I/O BAR.
		for (rid = PCIR_BAR(0); rid < PCIR_BAR(6);) {
			uint32_t val = pci_read_config(dev, rid, 4);
			if (val & PCIM_BAR_SPACE_IO) {
				a->io_rid = rid;
				break;
			}
			rid += 4;
			if (((val >> 1) & 3) == 2)	// a 64-bit memory BAR takes two
				rid += 4;
		}
		if (rid >= PCIR_BAR(6)) {
			printf("em%d: Unable to locate IO BAR\n", a->unit);
			return ENXIO;
		}
		a->res_ioport = bus_alloc_resource(dev, SYS_RES_IOPORT, &a->io_rid, 0, ~0UL, 1,
		    RF_ACTIVE);
		if (a->res_ioport == nullptr) {
			printf("em%d: Unable to allocate bus resource: ioport\n", a->unit);
			return ENXIO;
		}
		a->osdep.io_bus_space_handle = rman_get_bushandle(a->res_ioport);
		a->hw.io_base = 0;
	}

	rid = 0;
	a->res_interrupt = bus_alloc_resource(dev, SYS_RES_IRQ, &rid, 0, ~0UL, 1,
	    RF_SHAREABLE | RF_ACTIVE);
	if (a->res_interrupt == nullptr) {
		printf("em%d: Unable to allocate bus resource: interrupt\n", a->unit);
		return ENXIO;
	}
	// The handler can run from here on, before the rings exist. em_attach has zeroed the adapter,
	// so late_attached is false and em_intr just reads the cause register, for which the memory
	// window above must already be mapped.
	if (bus_setup_intr(dev, a->res_interrupt, INTR_TYPE_NET | INTR_MPSAFE, em_intr, a,
	    &a->int_handler_tag) != 0) {
		printf("em%d: Error registering interrupt handler!\n", a->unit);
		return ENXIO;
	}
	a->osdep.dev = dev;
	return 0;
}

// Copes with a partly completed allocation: a null pointer is skipped, and the pointers are
// cleared so that a second call does nothing.
void
em_free_pci_resources(adapter *a)
{
	device_t dev = a->dev;
	if (a->res_interrupt != nullptr) {
		// The handler goes before its interrupt resource and before the register window that it
		// reads.
		if (a->int_handler_tag != nullptr)
			(void)bus_teardown_intr(dev, a->res_interrupt, a->int_handler_tag);
		(void)bus_release_resource(dev, SYS_RES_IRQ, 0, a->res_interrupt);
	}
	if (a->res_memory != nullptr)
		(void)bus_release_resource(dev, SYS_RES_MEMORY, PCIR_BAR(0), a->res_memory);
	if (a->res_ioport != nullptr)
		(void)bus_release_resource(dev, SYS_RES_IOPORT, a->io_rid, a->res_ioport);
	a->res_interrupt = a->res_memory = a->res_ioport = nullptr;
	a->int_handler_tag = nullptr;
}

// Handles both reads and writes of a delay. A read stops after the old value is copied out; a
// write checks the range, converts to timer ticks and changes the low 16 bits of the register that
// em_add_int_delay_sysctl recorded.
int
em_sysctl_int_delay(sysctl_oid *oidp, void *arg1, int, sysctl_req *req)
{
	auto *info = static_cast<em_int_delay_info *>(arg1);
	int usecs = info->value;
	int error = sysctl_handle_int(oidp, &usecs, 0, req);
	// A null newptr means the caller only read the value.
	if (error != 0 || req->newptr == nullptr)
		return error;
	// The bound is exact: 67108 microseconds give 65535 ticks, the most 16 bits hold, while 67109
	// would give 65536.
	if (usecs < 0 || usecs >= 67109)	// 16 bits of 1.024 us ticks
		return EINVAL;
	info->value = usecs;
	// Adding half the divisor rounds to the nearest tick: the default of 66 microseconds becomes
	// 66512 / 1024, or 64 ticks. The range check above also keeps the product within an int.
	uint32_t ticks = uint32_t((usecs * 1000 + 512) / 1024);
	adapter *a = info->adapter;
	mtx_lock(&a->mtx);
	uint32_t regval = em_read_reg(&a->hw, uint32_t(info->offset));
	regval = (regval & ~0xffffu) | (ticks & 0xffff);
	// The stored offset came from em_reg, so it has to be compared with em_reg's answer and not
	// with the bare register name.
	if (info->offset == int(em_reg(&a->hw, E1000_RDTR))) {
		regval |= 0x80000000;
	} else if (info->offset == int(em_reg(&a->hw, E1000_TIDV))) {
		if (ticks == 0) {
			// The delay is switched off in the command bits given to transmit descriptors, not by
			// the timer value.
			a->txd_cmd &= ~E1000_TXD_CMD_IDE;
			regval |= 1;	// 0 would stop the timer; 1 tick is the least
		} else {
			a->txd_cmd |= E1000_TXD_CMD_IDE;
		}
	}
	em_write_reg(&a->hw, uint32_t(info->offset), regval);
	mtx_unlock(&a->mtx);
	return 0;
}

void
em_add_int_delay_sysctl(adapter *a, const char *name, const char *description,
    em_int_delay_info *info, int offset, int value)
{
	// The sysctl handler gets nothing but this record, so it must carry the adapter and the
	// register offset. Here the value is only stored; the hardware is not touched.
	info->adapter = a;
	info->offset = offset;
	info->value = value;
	SYSCTL_ADD_PROC(device_get_sysctl_ctx(a->dev),
	    SYSCTL_CHILDREN(device_get_sysctl_tree(a->dev)), OID_AUTO, name,
	    CTLTYPE_INT | CTLFLAG_RW, info, 0, em_sysctl_int_delay, "I", description);
}

int
em_ring_count(adapter *a, int requested, const char *what)
{
	// The limit depends on the MAC type, so em_identify_hardware must have run.
	int max = a->hw.mac_type >= em_82544 ? EM_MAX_TXD : EM_MAX_TXD_82543;
	// The ring's byte length must be a multiple of EM_DBA_ALIGN. A count that fails a test is
	// replaced, not rounded, so a tunable set slightly off gives the default size.
	if ((requested * int(sizeof(em_tx_desc))) % EM_DBA_ALIGN != 0 || requested > max ||
	    requested < EM_MIN_TXD) {
		printf("em%d: Using %d %s descriptors instead of %d!\n", a->unit,
		    EM_DEFAULT_TXD, what, requested);
		return EM_DEFAULT_TXD;
	}
	return requested;
}

// Called by bus_dmamap_load with the segments. On an error the target is left alone, which
// em_dma_malloc notices because it zeroed the address beforehand.
void
em_dmamap_cb(void *arg, bus_dma_segment_t *segs, int nseg, int error)
{
	if (error != 0 || nseg < 1)
		return;
	*static_cast<bus_addr_t *>(arg) = segs[0].ds_addr;
}

int
em_attach(device_t dev)
{
	auto *a = static_cast<adapter *>(device_get_softc(dev));
	if (a == nullptr) {
		printf("em: adapter structure allocation failed\n");
		return ENOMEM;
	}
	// Later code relies on the zeroes: null resource pointers let a failed attach clean up, and
	// late_attached starts false.
	bzero(a, sizeof(*a));
	a->dev = dev;
	a->osdep.dev = dev;
	a->hw.back = &a->osdep;
	a->unit = uint8_t(device_get_unit(dev));
	strlcpy(a->mtx_name, device_get_nameunit(dev), sizeof(a->mtx_name));
	mtx_init(&a->mtx, a->mtx_name, "network driver", MTX_DEF);

	em_add_stats_sysctls(a);
	em_rx_limit_attach(a);
	callout_init(&a->timer, 1);
	callout_init(&a->tx_fifo_timer, 1);
	callout_init(&a->tnp_timer, 1);

	// Must come before the delay sysctls and the ring counts, which both depend on the MAC type it
	// finds.
	em_identify_hardware(a);
	em_add_int_delay_sysctl(a, "rx_int_delay", "receive interrupt delay in usecs",
	    &a->rx_int_delay, int(em_reg(&a->hw, E1000_RDTR)), em_rx_int_delay_dflt);
	em_add_int_delay_sysctl(a, "tx_int_delay", "transmit interrupt delay in usecs",
	    &a->tx_int_delay, int(em_reg(&a->hw, E1000_TIDV)), em_tx_int_delay_dflt);
	// The absolute limits are offered from the 82540 on.
	if (a->hw.mac_type >= em_82540) {
		em_add_int_delay_sysctl(a, "rx_abs_int_delay",
		    "receive interrupt delay limit in usecs", &a->rx_abs_int_delay, E1000_RADV,
		    em_rx_abs_int_delay_dflt);
		em_add_int_delay_sysctl(a, "tx_abs_int_delay",
		    "transmit interrupt delay limit in usecs", &a->tx_abs_int_delay, E1000_TADV,
		    em_tx_abs_int_delay_dflt);
	}
	a->num_tx_desc = uint16_t(em_ring_count(a, em_txd, "TX"));
	a->num_rx_desc = uint16_t(em_ring_count(a, em_rxd, "RX"));

	a->hw.autoneg = 1;
	a->hw.wait_autoneg_complete = 0;
	a->hw.autoneg_advertised = AUTONEG_ADVERTISE_SPEED_DEFAULT;
	a->hw.tbi_compatibility_en = 1;
	a->hw.phy_init_script = 1;
	a->hw.phy_reset_disable = 0;
	a->hw.master_slave = em_ms_hw_default;
	// 1518 bytes is the longest untagged Ethernet frame with its checksum, and 64 the shortest.
	a->hw.max_frame_size = 1518;
	a->hw.min_frame_size = 64;
	a->hw.report_tx_early = 1;
	a->hw.fc = em_fc_default;
	a->rx_buffer_len = MCLBYTES;

	int error = 0;
	if (em_allocate_pci_resources(a)) {
		printf("em%d: Allocation of PCI resources failed\n", a->unit);
		error = ENXIO;
		goto err_pci;
	}
	(void)em_init_eeprom_params(&a->hw);

	{
		// Rounds the ring up to a whole number of EM_DBA_ALIGN units; the mask works because the
		// alignment is a power of two.
		bus_size_t tsize = (a->num_tx_desc * sizeof(em_tx_desc) + EM_DBA_ALIGN - 1) &
		    ~bus_size_t(EM_DBA_ALIGN - 1);
		if (em_dma_malloc(a, tsize, &a->txdma, BUS_DMA_NOWAIT)) {
			printf("em%d: Unable to allocate tx_desc memory\n", a->unit);
			error = ENOMEM;
			goto err_tx_desc;
		}
		a->tx_desc_base = reinterpret_cast<em_tx_desc *>(a->txdma.dma_vaddr);
		bus_size_t rsize = (a->num_rx_desc * sizeof(em_rx_desc) + EM_DBA_ALIGN - 1) &
		    ~bus_size_t(EM_DBA_ALIGN - 1);
		if (em_dma_malloc(a, rsize, &a->rxdma, BUS_DMA_NOWAIT)) {
			printf("em%d: Unable to allocate rx_desc memory\n", a->unit);
			error = ENOMEM;
			goto err_rx_desc;
		}
		a->rx_desc_base = reinterpret_cast<em_rx_desc *>(a->rxdma.dma_vaddr);
	}
	if (em_hardware_init(a)) {
		printf("em%d: Unable to initialize the hardware\n", a->unit);
		error = EIO;
		goto err_hw_init;
	}
	if (em_read_mac_addr(&a->hw) < 0) {
		printf("em%d: EEPROM read error while reading mac address\n", a->unit);
		error = EIO;
		goto err_hw_init;
	}
	if (!em_is_valid_ether_addr(a->hw.mac_addr)) {
		printf("em%d: Invalid mac address\n", a->unit);
		error = EIO;
		goto err_hw_init;
	}
	// The interface's copy becomes the master: em_init_locked copies it back to the hardware
	// structure on each initialisation.
	bcopy(a->hw.mac_addr, a->ifd.ifd_lladdr, 6);

	em_setup_interface(dev, a);
	em_clear_hw_cntrs(&a->hw);
	em_update_stats_counters(a);
	a->hw.get_link_status = 1;
	(void)em_check_for_link(&a->hw);
	if (bootverbose) {
		if (a->link_active)
			printf("em%d:  Speed:%d Mbps  Duplex:%s\n", a->unit, a->link_speed,
			    a->link_duplex == FULL_DUPLEX ? "Full" : "Half");
		else
			printf("em%d:  Speed:N/A  Duplex:N/A\n", a->unit);
	}
	em_get_bus_info(&a->hw);
	a->pcix_82544 = a->hw.bus_type == em_bus_type_pcix && a->hw.mac_type == em_82544;

	// New adapters go in at the head, with links both ways so that em_detach can take one out
	// without a search.
	a->next = em_adapter_list;
	a->prev = nullptr;
	if (em_adapter_list != nullptr)
		em_adapter_list->prev = a;
	em_adapter_list = a;
	return 0;

// The labels fall through in reverse order of allocation, so a jump frees just what existed at
// that point. The mutex goes last.
err_hw_init:
	em_dma_free(a, &a->rxdma);
err_rx_desc:
	em_dma_free(a, &a->txdma);
err_tx_desc:
err_pci:
	em_free_pci_resources(a);
	mtx_destroy(&a->mtx);
	return error;
}

int
em_detach(device_t dev)
{
	auto *a = static_cast<adapter *>(device_get_softc(dev));
	mtx_lock(&a->mtx);
	a->in_detach = true;
	// The adapter is reset and its buffers are freed under the mutex, before the resources it used
	// are taken away.
	em_stop(a);
	(void)em_phy_hw_reset(&a->hw);
	// Nothing may reach the adapter once its memory is gone: the slow
	// timer's watchdog, the neighbour-deletion timer, the shutdown hook.
	em_iftimer_remove(&a->iftimer);
	callout_stop(&a->tnp_timer);
	// The mutex must be dropped before em_free_pci_resources: tearing down the interrupt waits for
	// a running handler, and em_intr takes this mutex.
	mtx_unlock(&a->mtx);
	em_rx_limit_detach(a);
	if (a->shutdown_tag != nullptr) {
		EVENTHANDLER_DEREGISTER(shutdown_post_sync, a->shutdown_tag);
		a->shutdown_tag = nullptr;
	}
	em_diag_detach(a);
	em_leave_interface_model(a);
	// With the interrupt handler gone, the ring memory below can be freed without em_intr reading
	// it.
	em_free_pci_resources(a);
	(void)bus_generic_detach(dev);
	if (a->tx_desc_base != nullptr) {
		em_dma_free(a, &a->txdma);
		a->tx_desc_base = nullptr;
	}
	if (a->next != nullptr)
		a->next->prev = a->prev;
	// Without a predecessor the adapter is the head of the list, so the list pointer moves on
	// instead.
	if (a->prev != nullptr)
		a->prev->next = a->next;
	else if (em_adapter_list == a)
		em_adapter_list = a->next;
	if (a->rx_desc_base != nullptr) {
		em_dma_free(a, &a->rxdma);
		a->rx_desc_base = nullptr;
	}
	a->ifd.ifd_flags &= ~IFD_RUNNING;
	mtx_destroy(&a->mtx);
	return 0;
}

kobj_method em_methods[] = {
	KOBJMETHOD(device_probe, em_probe),
	KOBJMETHOD(device_attach, em_attach),
	KOBJMETHOD(device_detach, em_detach),
	KOBJMETHOD(device_shutdown, em_shutdown),
	KOBJMETHOD_END,
};

} // namespace

// Leaves the adapter reset and its interrupts masked, but keeps the memory and PCI resources that
// em_detach would give back.
int
em_shutdown(device_t dev)
{
	auto *a = static_cast<adapter *>(device_get_softc(dev));
	mtx_lock(&a->mtx);
	em_stop(a);
	mtx_unlock(&a->mtx);
	return 0;
}

bool
em_is_valid_ether_addr(const uint8_t *addr)
{
	static const uint8_t zero[6] = {};
	// The low bit of the first byte marks a group address, so this refuses multicast and broadcast
	// as well as all zeroes: 01:00:5e:00:00:01 fails on that bit.
	return !((addr[0] & 1) || bcmp(addr, zero, 6) == 0);
}

// Gets zeroed-out failure or a complete mapping: tag, memory and bus address are made in turn, and
// a failure undoes the earlier steps. The tag allows a single segment of the full size, since the
// adapter is given one base address for a ring.
int
em_dma_malloc(adapter *a, bus_size_t size, em_dma_alloc *dma, int mapflags)
{
	int r = bus_dma_tag_create(nullptr, EM_DBA_ALIGN, 0, BUS_SPACE_MAXADDR,
	    BUS_SPACE_MAXADDR, nullptr, nullptr, size, 1, size, BUS_DMA_ALLOCNOW, nullptr,
	    nullptr, &dma->dma_tag);
	if (r != 0) {
		printf("em%d: em_dma_malloc: bus_dma_tag_create failed; error %u\n", a->unit,
		    unsigned(r));
		goto fail_0;
	}
	r = bus_dmamem_alloc(dma->dma_tag, reinterpret_cast<void **>(&dma->dma_vaddr),
	    BUS_DMA_NOWAIT, &dma->dma_map);
	if (r != 0) {
		printf("em%d: em_dma_malloc: bus_dmammem_alloc failed; size %ju, error %d\n",
		    a->unit, uintmax_t(size), r);
		goto fail_2;
	}
	// Zero serves as the mark that em_dmamap_cb stored no address.
	dma->dma_paddr = 0;
	r = bus_dmamap_load(dma->dma_tag, dma->dma_map, dma->dma_vaddr, size, em_dmamap_cb,
	    &dma->dma_paddr, mapflags | BUS_DMA_NOWAIT);
	if (r != 0 || dma->dma_paddr == 0) {
		printf("em%d: em_dma_malloc: bus_dmamap_load failed; error %u\n", a->unit,
		    unsigned(r));
		// The load can report success without an address having been stored; returning 0 then
		// would tell the caller that the memory is usable.
		if (r == 0)
			r = ENOMEM;
		goto fail_3;
	}
	dma->dma_size = size;
	return 0;
fail_3:
	bus_dmamap_unload(dma->dma_tag, dma->dma_map);
	bus_dmamem_free(dma->dma_tag, dma->dma_vaddr, dma->dma_map);
fail_2:
	(void)bus_dma_tag_destroy(dma->dma_tag);
fail_0:
	dma->dma_map = nullptr;
	// A null tag makes em_dma_free do nothing, so it may be called after a failure here.
	dma->dma_tag = nullptr;
	return r;
}

void
em_dma_free(adapter *, em_dma_alloc *dma)
{
	if (dma->dma_tag == nullptr)
		return;
	// The map is synchronised and unloaded while the memory still exists, and the tag goes last
	// because the other calls need it.
	bus_dmamap_sync(dma->dma_tag, dma->dma_map, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	bus_dmamap_unload(dma->dma_tag, dma->dma_map);
	bus_dmamem_free(dma->dma_tag, dma->dma_vaddr, dma->dma_map);
	(void)bus_dma_tag_destroy(dma->dma_tag);
	dma->dma_tag = nullptr;
	dma->dma_map = nullptr;
}

// Resets the adapter, checks its EEPROM, sets the flow control limits and records the link state.
// It runs once from em_attach and again in em_init_locked. Success sets IFD_RUNNING before
// em_init_locked has built the rings, which is why its later failures call em_stop.
int
em_hardware_init(adapter *a)
{
	(void)em_reset_hw(&a->hw);
	a->tx_fifo_head = 0;
	if (em_validate_eeprom_checksum(&a->hw) < 0) {
		printf("em%d: The EEPROM Checksum Is Not Valid\n", a->unit);
		return EIO;
	}
	if (em_read_part_num(&a->hw, &a->part_num) < 0) {
		printf("em%d: EEPROM read error while reading part number\n", a->unit);
		return EIO;
	}
	// The low half of the register is the receive buffer in kilobytes. With 48 and frames of 1518
	// bytes, the buffer is 49152, the frame rounds up to 2048, and the high mark becomes 47104 and
	// the low one 45604.
	uint32_t rx_buffer_size = (em_read_reg(&a->hw, E1000_PBA) & 0xffff) << 10;
	a->hw.fc_high_water = uint16_t(rx_buffer_size -
	    ((a->hw.max_frame_size + 1023) & ~1023u));
	a->hw.fc_low_water = uint16_t(a->hw.fc_high_water - 1500);
	a->hw.fc_pause_time = 0x1000;
	a->hw.fc_send_xon = 1;
	a->hw.fc = em_fc_full;
	if (em_init_hw(&a->hw) < 0) {
		printf("em%d: Hardware Initialization Failed", a->unit);
		return EIO;
	}
	(void)em_check_for_link(&a->hw);
	// The link fields are set directly, so a state found here is not reported as a change by
	// em_print_link_status.
	if (em_read_reg(&a->hw, E1000_STATUS) & E1000_STATUS_LU) {
		a->link_active = 1;
		a->ifd.ifd_flags &= ~IFD_LINKDOWN;
		a->ifd.ifd_down_reason &= ~IFD_DOWN_LINK;
		(void)em_get_speed_and_duplex(&a->hw, &a->link_speed, &a->link_duplex);
	} else {
		a->link_active = 0;
		a->ifd.ifd_flags |= IFD_LINKDOWN;
		a->ifd.ifd_down_reason |= IFD_DOWN_LINK;
		a->link_speed = 0;
		a->link_duplex = 0;
	}
	a->hw_init_done = 1;
	a->ifd.ifd_flags |= IFD_RUNNING;
	return 0;
}

void
em_enable_vlans(adapter *a)
{
	em_write_reg(&a->hw, E1000_VET, 0x8100);
	em_write_reg(&a->hw, E1000_CTRL, em_read_reg(&a->hw, E1000_CTRL) | E1000_CTRL_VME);
}

void
em_enable_intr(adapter *a)
{
	em_write_reg(&a->hw, E1000_IMS, IMS_ENABLE_MASK);
}

void
em_disable_intr(adapter *a)
{
	// On the 82542 revision 2.0 the receive sequence cause is left out of the mask and so stays
	// enabled.
	em_write_reg(&a->hw, E1000_IMC,
	    a->hw.mac_type == em_82542_rev2_0 ? 0xffffffffu & ~E1000_ICR_RXSEQ : 0xffffffffu);
}

// Needs the mutex held. Interrupts are masked and the adapter is reset before the buffers are
// freed, so that it is no longer transferring into memory that goes back to the system.
void
em_stop(adapter *a)
{
	em_disable_intr(a);
	(void)em_reset_hw(&a->hw);
	callout_stop(&a->timer);
	callout_stop(&a->tx_fifo_timer);
	em_free_transmit_structures(a);
	em_free_receive_structures(a);
	a->ifd.ifd_down_reason |= IFD_DOWN_LINK;
	a->ifd.ifd_flags &= ~(uint16_t(IFD_RUNNING) | IFD_LINKDOWN | IFD_OACTIVE);
}

// Needs the mutex held, and starts from em_stop, so it serves both a first start and a restart.
// Rings are built before their units are started, and interrupts are enabled after the rest is
// ready. Any failure returns with the timer not armed.
void
em_init_locked(adapter *a)
{
	em_stop(a);
	uint32_t pba;
	if (a->hw.mac_type == em_82547 || a->hw.mac_type == em_82547_rev_2) {
		// These MACs share 40 KB between the directions. With 30 KB for receive, the transmit part
		// starts at 30 << 7 = 3840, counted in 8-byte units, and is 10 << 10 = 10240 bytes long.
		// Frames over 8192 bytes move the split to 22 and 18.
		pba = a->hw.max_frame_size > 8192 ? 22 : 30;
		a->tx_fifo_head = 0;
		a->tx_head_addr = pba << 7;
		a->tx_fifo_size = (40 - pba) << 10;
	} else if (a->hw.mac_type == em_82571 || a->hw.mac_type == em_82572) {
		pba = 32;
	} else if (a->hw.mac_type == em_82573) {
		pba = 12;
	} else {
		pba = a->hw.max_frame_size > 8192 ? 40 : 48;
	}
	// Written before em_hardware_init, which reads the register back to compute its flow control
	// marks.
	em_write_reg(&a->hw, E1000_PBA, pba);
	bcopy(a->ifd.ifd_lladdr, a->hw.mac_addr, 6);
	if (em_hardware_init(a)) {
		printf("em%d: Unable to initialize the hardware\n", a->unit);
		return;
	}
	em_enable_vlans(a);
	if (em_setup_transmit_structures(a)) {
		printf("em%d: Could not setup transmit structures\n", a->unit);
		// em_hardware_init has already set IFD_RUNNING; the stop clears it and frees what was
		// built.
		em_stop(a);
		return;
	}
	em_initialize_transmit_unit(a);
	if (em_setup_receive_structures(a)) {
		printf("em%d: Could not setup receive structures\n", a->unit);
		em_stop(a);
		return;
	}
	em_initialize_receive_unit(a);
	// The reset cleared the multicast table: the groups joined stay.
	em_program_groups(&a->hw, ifd_i802_filter_list(&a->ifd_model, nullptr));
	em_set_promisc(a);
	callout_reset(&a->timer, hz, em_local_timer, a);
	em_clear_hw_cntrs(&a->hw);
	em_enable_intr(a);
	a->hw.phy_reset_disable = 1;
}

void
em_init(adapter *a)
{
	mtx_lock(&a->mtx);
	em_init_locked(a);
	mtx_unlock(&a->mtx);
}

void
em_intr(void *arg)
{
	auto *a = static_cast<adapter *>(arg);
	mtx_lock(&a->mtx);
	if (!a->late_attached) {
		// Not serviced before the late attach completes. The line is
		// level-triggered and may be shared, so the cause is still read
		// (which clears it): left asserted it would storm the CPU and the
		// late attach would never finish.
		(void)em_read_reg(&a->hw, E1000_ICR);
		mtx_unlock(&a->mtx);
		return;
	}
	// One read of the cause register per interrupt: it clears the causes,
	// and any that come while this pass runs assert the line again. Each
	// read is a register access, costly in an emulator.
	uint32_t reg_icr = em_read_reg(&a->hw, E1000_ICR);
	// All ones is what a read returns when the device no longer answers. From the 82571 on, the
	// asserted bit tells whether the interrupt was this adapter's, which matters on a shared line.
	if (reg_icr != 0 && reg_icr != 0xffffffff &&
	    (a->hw.mac_type < em_82571 || (reg_icr & E1000_ICR_INT_ASSERTED))) {
		if (a->ifd.ifd_flags & IFD_RUNNING) {
			em_rx_intr(a);
			em_clean_transmit_interrupts(a);
		}
		// The periodic timer is stopped while the link is examined here, then starts a fresh
		// second.
		if (reg_icr & (E1000_ICR_RXSEQ | E1000_ICR_LSC)) {
			callout_stop(&a->timer);
			a->hw.get_link_status = 1;
			(void)em_check_for_link(&a->hw);
			em_print_link_status(a);
			callout_reset(&a->timer, hz, em_local_timer, a);
		}
		if (reg_icr & E1000_ICR_RXO)
			a->rx_overruns++;
	}
	// Runs even when the cause was not ours: cleaning the transmit ring may have made room, and
	// packets still queued get another chance.
	if ((a->ifd.ifd_flags & IFD_RUNNING) && a->ifd.ifd_snd.ifq_head != nullptr)
		em_start_locked(&a->ifd);
	mtx_unlock(&a->mtx);
}

// Compares the hardware's link bit with link_active and acts on a change, so the once-a-second
// calls stay quiet while the state holds. Needs the mutex held, as in em_intr and em_local_timer.
void
em_print_link_status(adapter *a)
{
	bool changed = false;
	if (em_read_reg(&a->hw, E1000_STATUS) & E1000_STATUS_LU) {
		if (a->link_active == 0) {
			(void)em_get_speed_and_duplex(&a->hw, &a->link_speed, &a->link_duplex);
			kern_log(LOG_NOTICE, "em%d: Link is up %d Mbps %s\n", a->unit,
			    a->link_speed, a->link_duplex == FULL_DUPLEX ? "Full Duplex" :
			    "Half Duplex");
			a->link_active = 1;
			// A working link ends the em_smartspeed attempt, so the next loss starts from its
			// first step.
			a->smartspeed = 0;
			a->ifd.ifd_flags &= ~IFD_LINKDOWN;
			a->ifd.ifd_down_reason &= ~IFD_DOWN_LINK;
			changed = true;
		}
	} else if (a->link_active == 1) {
		a->link_speed = 0;
		a->link_duplex = 0;
		kern_log(LOG_NOTICE, "em%d: Link is Down\n", a->unit);
		a->link_active = 0;
		a->ifd.ifd_flags |= IFD_LINKDOWN;
		a->ifd.ifd_down_reason |= IFD_DOWN_LINK;
		changed = true;
	}
	if (changed && (a->ifd.ifd_flags & IFD_RUNNING)) {
		// Neighbours are deleted 10 ms later from the timer instead of from here. A clock slower
		// than 100 Hz would round to no ticks, so at least one is used.
		if (a->ifd.ifd_flags & IFD_LINKDOWN)
			callout_reset(&a->tnp_timer, hz / 100 > 0 ? hz / 100 : 1,
			    em_tnp_neighbor_delete, a);
		em_ifd_change(a, IFD_CHANGE_LINK | IFD_CHANGE_FLAGS);
	}
}

// Tries to bring up a gigabit link that fails to settle which end is master. The smartspeed count
// is its state, advanced once per em_local_timer call: the step at 0 lifts the manual master/slave
// setting, and the one at 3 puts it back. It does nothing once the link is up.
void
em_smartspeed(adapter *a)
{
	em_hw *hw = &a->hw;
	if (a->link_active || hw->phy_type != em_phy_igp || !hw->autoneg ||
	    !(hw->autoneg_advertised & ADVERTISE_1000_FULL))
		return;
	uint16_t phy_tmp;
	auto restart = [&]() {
		if (em_phy_setup_autoneg(hw) == 0 &&
		    em_read_phy_reg(hw, PHY_CTRL, &phy_tmp) == 0)
			(void)em_write_phy_reg(hw, PHY_CTRL, phy_tmp | MII_CR_AUTO_NEG_EN |
			    MII_CR_RESTART_AUTO_NEG);
	};
	if (a->smartspeed == 0) {
		uint16_t s1, s2;
		if (em_read_phy_reg(hw, PHY_1000T_STATUS, &s1) ||
		    em_read_phy_reg(hw, PHY_1000T_STATUS, &s2))
			return;
		// The fault bit latches, so the first read may show an old fault; both reads must show it.
		if ((s1 & SR_1000T_MS_CONFIG_FAULT) && (s2 & SR_1000T_MS_CONFIG_FAULT)) {
			if (em_read_phy_reg(hw, PHY_1000T_CTRL, &phy_tmp) == 0 &&
			    (phy_tmp & CR_1000T_MS_ENABLE)) {
				(void)em_write_phy_reg(hw, PHY_1000T_CTRL, phy_tmp & ~CR_1000T_MS_ENABLE);
				a->smartspeed++;
				restart();
			}
		}
		// The count stays at 0 until a fault is found and a manual setting is lifted, so the check
		// repeats on the next call.
		return;
	}
	// Three calls after the setting was lifted there is still no link, so it is restored and
	// negotiation starts again.
	if (a->smartspeed == 3) {
		if (em_read_phy_reg(hw, PHY_1000T_CTRL, &phy_tmp) == 0) {
			(void)em_write_phy_reg(hw, PHY_1000T_CTRL, phy_tmp | CR_1000T_MS_ENABLE);
			restart();
		}
	}
	// The test uses the count before the increment: the call that finds 15 resets it to 0, and the
	// search for a fault begins again.
	if (a->smartspeed++ == 15)
		a->smartspeed = 0;
}

// Runs once a second and arms itself again at the end, while still holding the mutex. The link
// state is refreshed first because em_smartspeed depends on link_active.
void
em_local_timer(void *arg)
{
	auto *a = static_cast<adapter *>(arg);
	mtx_lock(&a->mtx);
	(void)em_check_for_link(&a->hw);
	em_print_link_status(a);
	em_update_stats_counters(a);
	if (em_display_debug_stats && (a->ifd.ifd_flags & IFD_RUNNING))
		em_print_hw_stats(a);
	em_smartspeed(a);
	callout_reset(&a->timer, hz, em_local_timer, a);
	mtx_unlock(&a->mtx);
}

void
em_watchdog(em_ifd *ifdp)
{
	adapter *a = em_adapter_of(ifdp);
	mtx_lock(&a->mtx);
	// The link partner has paused transmission, so the delay is no hang: the countdown starts over
	// and the adapter is left alone.
	if (em_read_reg(&a->hw, E1000_STATUS) & E1000_STATUS_TXOFF) {
		a->iftimer.countdown = EM_TX_TIMEOUT;
		mtx_unlock(&a->mtx);
		return;
	}
	// During diagnostics or with the link or interface down, unsent packets are expected. The
	// countdown is not restarted here.
	if (em_diag_active(a) || (a->ifd.ifd_down_reason & (IFD_DOWN_LINK | IFD_DOWN_ADMIN))) {
		mtx_unlock(&a->mtx);
		return;
	}
	if (em_check_for_link(&a->hw) == 0)
		printf("em%d: watchdog timeout -- resetting\n", a->unit);
	a->ifd.ifd_flags &= ~IFD_RUNNING;
	a->watchdog_events++;
	a->ifd.ifd_oerrors++;
	// The variant without locking is needed, because the mutex is already held.
	em_init_locked(a);
	mtx_unlock(&a->mtx);
}

devclass_t em_devclass;
// The size tells the bus code how much memory to provide per device, which em_attach then gets
// from device_get_softc.
constinit driver_t em_driver = {"em", em_methods, sizeof(adapter), nullptr, 0, nullptr};

} // namespace kernel

// Stands outside the namespace, so the driver and class are named in full.
DRIVER_MODULE(em, pci, ::kernel::em_driver, ::kernel::em_devclass, nullptr, nullptr);
