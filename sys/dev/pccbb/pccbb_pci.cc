// The CardBus bridge on PCI: recognised by its chip or its class, brought
// to a known state, given its CardBus bus numbers, its two child buses,
// its interrupt and the event thread that serves the socket.

#include "dev/pccbb/pccbb_event.h"
#include "dev/pccbb/pccbb_print.h"
#include "dev/pci/pcib_private.h"
#include "dev/pci/pcivar.h"
#include "sys/bus_if.h"
#include "sys/condvar.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/module.h"
#include "sys/mutex.h"
#include "sys/rman.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

// The socket's state, its ExCA registers and configuration space, and
// what attach allocated. The mutex guards the socket mask, the flags and
// the condition variable; insertion and removal run under Giant.
struct cbb_softc {
	// sock.cfg and sock.exca point at the two members below, so the structure must stay at its
	// address while the bridge is attached.
	cbb_socket sock;
	exca_softc exca;
	cbb_cfg_io cfg;
	resource *base_res;
	void *intrhand;
	// Copies of the bridge's secondary and subordinate bus registers, read again after
	// cbb_assign_bus_numbers because that may change them. Children get secbus through
	// cbb_read_ivar.
	uint8_t secbus, subbus;
	char mtx_name[32];
	mtx sc_mtx;
	cv sc_cv;
	proc *event_thread;
};

constexpr int CBBR_SOCKBASE = 0x10;
constexpr int CBBR_INTLINE = 0x3c;
constexpr int CBBR_SECBUS = 0x19;
constexpr int CBBR_SUBBUS = 0x1a;
constexpr int CBBR_BRIDGECTRL = 0x3e;
constexpr uint32_t CBBM_BRIDGECTRL_RESET = 0x40;
constexpr uint32_t CBB_EXCA_OFFSET = 0x800;
// The routing-engine board whose firmware routes the bridge wrongly.
constexpr int32_t RE_TYPE_CBB_IRQ15 = 3;
constexpr u_long CBB_FIXED_IRQ = 15;

cbb_softc *
softc_of(device_t dev)
{
	return static_cast<cbb_softc *>(device_get_softc(dev));
}

uint32_t
cfg_read(void *arg, int reg, int width)
{
	return pci_read_config(static_cast<device_t>(arg), reg, width);
}

void
cfg_write(void *arg, int reg, uint32_t value, int width)
{
	pci_write_config(static_cast<device_t>(arg), reg, value, width);
}

int
cbb_pci_probe(device_t dev)
{
	const char *desc = nullptr;
	int r = cbb_pci_match(pci_get_devid(dev), pci_get_class(dev), pci_get_subclass(dev),
	    pci_get_progif(dev), &desc);
	if (desc != nullptr)
		device_set_desc(dev, desc);
	return r;
}

// A bridge left in a low-power state loses its register base and
// interrupt line on the way back to D0.
void
cbb_powerstate_d0(device_t dev)
{
	int state = pci_get_powerstate(dev);
	if (state == PCI_POWERSTATE_D0)
		return;
	// Both values have to be read before the switch. The 4-byte access at 0x3c also carries the
	// bridge control word at 0x3e, so that is restored along with the interrupt line.
	uint32_t membase = pci_read_config(dev, CBBR_SOCKBASE, 4);
	uint32_t irq = pci_read_config(dev, CBBR_INTLINE, 4);
	device_printf(dev, "chip is in D%d power mode -- setting to D0\n", state);
	(void)pci_set_powerstate(dev, PCI_POWERSTATE_D0);
	pci_write_config(dev, CBBR_SOCKBASE, membase, 4);
	pci_write_config(dev, CBBR_INTLINE, irq, 4);
}

// Neither failure stops the bridge from attaching. If the child cannot be created, *where stays
// null and cbb_insert skips that kind of card; if it merely fails to attach it is still recorded,
// so that cbb_delete_child_buses can remove it and cbb_driver_added can try it again.
void
add_child_bus(cbb_softc *sc, const char *name, device_t *where, const char *add_fail,
    const char *attach_fail)
{
	device_t child = device_add_child(sc->sock.dev, name, -1);
	if (child == nullptr) {
		DEVPRINTF(&sc->sock, "%s", add_fail);
		return;
	}
	if (device_probe_and_attach(child) != 0)
		DEVPRINTF(&sc->sock, "%s", attach_fail);
	*where = child;
}

// The bridge's interrupt: IRQ 15 on the board whose firmware gets it
// wrong, and on boards that allow it when the bus has none to give.
resource *
cbb_alloc_irq(cbb_softc *sc)
{
	device_t dev = sc->sock.dev;
	int rid = 0;
	bool fixed = vlx_re_type == RE_TYPE_CBB_IRQ15;
	if (fixed) {
		device_printf(dev, "cbb: BIOS allocated IRQ is not correct\n");
		device_printf(dev, "cbb: Setting IRQ to 15 \n");
	} else {
		resource *r = bus_alloc_resource(dev, SYS_RES_IRQ, &rid, 0, ~0ul, 1,
		    RF_SHAREABLE | RF_ACTIVE);
		if (r != nullptr)
			return r;
		if (!re_has_feature(RE_F_CBB_IRQ)) {
			device_printf(dev, "cbb: Unable to map IRQ...\n");
			return nullptr;
		}
	}
	if (bus_set_resource(dev, SYS_RES_IRQ, 0, CBB_FIXED_IRQ, 1) != 0) {
		device_printf(dev, "cbb: can't set the interrupt resource\n");
		return nullptr;
	}
	resource *r = bus_alloc_resource(dev, SYS_RES_IRQ, &rid, CBB_FIXED_IRQ, CBB_FIXED_IRQ,
	    1, RF_SHAREABLE | RF_ACTIVE);
	if (r == nullptr && !fixed)
		device_printf(dev, "cbb: can't allocate interrupt\n");
	return r;
}

// Runs without Giant (INTR_MPSAFE) and may share its line, so an interrupt with no card-detect
// change returns before the mutex is taken. Attaching or detaching a card may sleep, which a
// handler must not, so that work is left to cbb_event_thread.
void
cbb_intr(void *arg)
{
	auto *sc = static_cast<cbb_softc *>(arg);
	if (!cbb_intr_events(&sc->sock))
		return;
	mtx_guard g(&sc->sc_mtx);
	cbb_set(&sc->sock, CBB_SOCKET_MASK, cbb_get(&sc->sock, CBB_SOCKET_MASK) |
	    CBB_SOCKET_EVENT_CD);
	sc->sock.flags &= ~CBB_CARD_OK;
	cv_signal(&sc->sc_cv);
}

// The loop looks first and waits afterwards, so a card already seated at boot is found without any
// interrupt. sc_mtx is dropped before Giant is taken: Giant comes first in the lock order, and the
// bus code under cbb_check_socket may sleep, which is not allowed with an ordinary mutex held.
void
cbb_event_thread(void *arg)
{
	auto *sc = static_cast<cbb_softc *>(arg);
	mtx_lock(&sc->sc_mtx);
	while (!(sc->sock.flags & CBB_KTHREAD_DONE)) {
		mtx_unlock(&sc->sc_mtx);
		mtx_lock(&Giant);
		cbb_check_socket(&sc->sock);
		mtx_unlock(&Giant);
		mtx_lock(&sc->sc_mtx);
		cbb_set(&sc->sock, CBB_SOCKET_MASK, cbb_get(&sc->sock, CBB_SOCKET_MASK) |
		    CBB_SOCKET_EVENT_CD);
		// Detach may have set the flag and broadcast while the thread was busy under Giant.
		// Without this second test the thread would wait for a signal already spent, and detach
		// would sleep for good.
		if (sc->sock.flags & CBB_KTHREAD_DONE)
			break;
		cv_wait(&sc->sc_cv, &sc->sc_mtx);
		// A bouncing card is looked at once, after a quiet second.
		int err = 0;
		// A signal makes cv_timedwait return 0 and restarts the second; EWOULDBLOCK means hz ticks
		// went by without one. Signals at 0, 0.3 and 0.8 s therefore lead to a single look at
		// about 1.8 s.
		while (err != EWOULDBLOCK && !(sc->sock.flags & CBB_KTHREAD_DONE))
			err = cv_timedwait(&sc->sc_cv, &sc->sc_mtx, hz);
	}
	sc->sock.flags &= ~CBB_KTHREAD_RUNNING;
	wakeup(sc);
	mtx_unlock(&sc->sc_mtx);
	kthread_exit(0);
}

void
cbb_dump_config(device_t dev)
{
	printf("PCI Configuration space:");
	for (int reg = 0; reg < 256; reg += 16) {
		printf("\n  0x%02x: ", reg);
		for (int i = 0; i < 16; i += 4)
			printf("0x%08x ", pci_read_config(dev, reg + i, 4));
	}
	printf("\n");
}

// A failed attach leaves no child buses behind.
void
cbb_delete_child_buses(cbb_softc *sc)
{
	device_t *buses[] = {&sc->sock.cbdev, &sc->exca.pccarddev};
	for (device_t *bus : buses) {
		if (*bus != nullptr)
			(void)device_delete_child(sc->sock.dev, *bus);
		*bus = nullptr;
	}
}

// Shared by failed attach and by detach. The caller must already have removed the handler and
// ended the thread, or not have started them, because the mutex and condition variable they use
// are destroyed here. irq is null when attach got no interrupt.
void
cbb_release_all(cbb_softc *sc, resource *irq)
{
	device_t dev = sc->sock.dev;
	if (irq != nullptr)
		(void)bus_release_resource(dev, SYS_RES_IRQ, 0, irq);
	if (sc->base_res != nullptr)
		(void)bus_release_resource(dev, SYS_RES_MEMORY, CBBR_SOCKBASE, sc->base_res);
	sc->base_res = nullptr;
	sc->sock.irq_res = nullptr;
	cv_destroy(&sc->sc_cv);
	mtx_destroy(&sc->sc_mtx);
}

int
cbb_pci_attach(device_t dev)
{
	cbb_softc *sc = softc_of(dev);
	*sc = {};
	sc->sock.dev = dev;
	strlcpy(sc->mtx_name, device_get_nameunit(dev), sizeof sc->mtx_name);
	mtx_init(&sc->sc_mtx, sc->mtx_name, "cbb", MTX_DEF);
	cv_init(&sc->sc_cv, "cbb cv");
	sc->sock.chipset = cbb_chipset(pci_get_devid(dev))->yc_chiptype;
	sc->secbus = uint8_t(pci_read_config(dev, CBBR_SECBUS, 1));
	sc->subbus = uint8_t(pci_read_config(dev, CBBR_SUBBUS, 1));
	cbb_powerstate_d0(dev);

	int rid = CBBR_SOCKBASE;
	sc->base_res = bus_alloc_resource(dev, SYS_RES_MEMORY, &rid, 0, ~0ul, 1, RF_ACTIVE);
	if (sc->base_res == nullptr) {
		device_printf(dev, "Could not map register memory\n");
		cv_destroy(&sc->sc_cv);
		mtx_destroy(&sc->sc_mtx);
		return ENOMEM;
	}
	DEVPRINTF(&sc->sock, "Found memory at %08lx\n", rman_get_start(sc->base_res));
	sc->sock.bsh = rman_get_bushandle(sc->base_res);
	sc->cfg = {dev, cfg_read, cfg_write};
	sc->sock.cfg = &sc->cfg;
	sc->sock.exca = &sc->exca;
	// The ExCA registers lie in the same memory window as the socket registers, starting 0x800
	// bytes in, so one mapping serves both. exca_init has to come before cbb_chipinit, which is
	// handed the ExCA state.
	exca_init(&sc->exca, dev, nullptr, sc->sock.bsh, CBB_EXCA_OFFSET);
	sc->exca.flags |= EXCA_HAS_MEMREG_WIN;
	sc->exca.chipset = 0;
	cbb_chipinit(&sc->cfg, &sc->exca, sc->sock.chipset);

	int pcibus = pci_get_bus(dev);
	DEVPRINTF(&sc->sock, "Secondary bus is %d\n", sc->secbus);
	// Numbering precedes the child buses because a child asking for its bus number gets secbus,
	// which is refreshed from the register just below.
	cbb_assign_bus_numbers(&sc->cfg, pcibus);
	sc->secbus = uint8_t(pci_read_config(dev, CBBR_SECBUS, 1));
	sc->subbus = uint8_t(pci_read_config(dev, CBBR_SUBBUS, 1));

	add_child_bus(sc, "cardbus", &sc->sock.cbdev, "WARNING: cannot add cardbus bus.\n",
	    "WARNING: cannot attach cardbus bus!\n");
	add_child_bus(sc, "pccard", &sc->exca.pccarddev, "WARNING: cannot add pccard bus.\n",
	    "WARNING: cannot attach pccard bus.\n");

	resource *irq = cbb_alloc_irq(sc);
	if (irq == nullptr) {
		cbb_delete_child_buses(sc);
		cbb_release_all(sc, nullptr);
		return ENOMEM;
	}
	sc->sock.irq_res = irq;
	if (bus_setup_intr(dev, irq, INTR_TYPE_AV | INTR_MPSAFE, cbb_intr, sc,
	    &sc->intrhand) != 0) {
		device_printf(dev, "couldn't establish interrupt");
		cbb_delete_child_buses(sc);
		cbb_release_all(sc, irq);
		return ENOMEM;
	}

	// The card stays in reset and unpowered until the thread looks.
	sc->exca.putb(&sc->exca, EXCA_INTR, uint8_t(sc->exca.getb(&sc->exca, EXCA_INTR) &
	    ~EXCA_INTR_RESET));
	(void)cbb_power(&sc->sock, CARD_OFF);
	cbb_set(&sc->sock, CBB_SOCKET_MASK, cbb_get(&sc->sock, CBB_SOCKET_MASK) |
	    CBB_SOCKET_EVENT_CD);
	// Writing all ones discards the events latched so far, including any left from the power-off
	// just above, so that later interrupts report fresh changes. What is in the socket now is
	// found by the thread's first look.
	cbb_set(&sc->sock, CBB_SOCKET_EVENT, 0xffffffff);
	if (bootverbose)
		cbb_dump_config(dev);
	// Running from its creation on, so that a detach before the thread
	// was first scheduled still waits for it to see the stop request.
	sc->sock.flags |= CBB_KTHREAD_RUNNING;
	if (kthread_create(cbb_event_thread, sc, &sc->event_thread, 0, 0, "%s",
	    device_get_nameunit(dev)) != 0) {
		device_printf(dev, "unable to create event thread.\n");
		panic("cbb_create_event_thread");
	}
	return 0;
}

int
cbb_detach(device_t dev)
{
	cbb_softc *sc = softc_of(dev);
	device_t *kids;
	int n;
	if (device_get_children(dev, &kids, &n) != 0)
		return ENXIO;
	int failed = 0;
	// A child that refuses to detach makes the whole detach fail with ENXIO before the bridge's
	// interrupt, thread or registers are touched.
	for (int i = 0; i < n; i++) {
		if (device_detach(kids[i]) == 0)
			(void)device_delete_child(dev, kids[i]);
		else
			failed++;
	}
	free(kids, M_TEMP);
	if (failed)
		return ENXIO;
	// Cleared after the loop, not before: a successful device_detach reports back through
	// cbb_child_detached, which would call the bus unknown if its pointer were already null.
	sc->sock.cbdev = nullptr;
	sc->exca.pccarddev = nullptr;
	mtx_lock(&sc->sc_mtx);
	(void)bus_teardown_intr(dev, sc->sock.irq_res, sc->intrhand);
	sc->sock.flags |= CBB_KTHREAD_DONE;
	// The broadcast ends either wait in cbb_event_thread. msleep gives up sc_mtx while asleep,
	// which lets the thread clear RUNNING, and takes it back before the flag is tested again; with
	// a zero timeout it relies on the thread's wakeup(sc).
	while (sc->sock.flags & CBB_KTHREAD_RUNNING) {
		cv_broadcast(&sc->sc_cv);
		(void)msleep(sc, &sc->sc_mtx, PWAIT, "cbbun", 0);
	}
	mtx_unlock(&sc->sc_mtx);
	cbb_release_all(sc, sc->sock.irq_res);
	return 0;
}

int
cbb_shutdown(device_t dev)
{
	cbb_softc *sc = softc_of(dev);
	// The two resets have opposite polarity: setting the bridge control bit holds a CardBus card
	// in reset, while clearing EXCA_INTR_RESET does so for a 16-bit card.
	pci_write_config(dev, CBBR_BRIDGECTRL, pci_read_config(dev, CBBR_BRIDGECTRL, 2) |
	    CBBM_BRIDGECTRL_RESET, 2);
	sc->exca.putb(&sc->exca, EXCA_INTR, uint8_t(sc->exca.getb(&sc->exca, EXCA_INTR) &
	    ~EXCA_INTR_RESET));
	cbb_set(&sc->sock, CBB_SOCKET_MASK, 0);
	(void)cbb_power(&sc->sock, CARD_OFF);
	sc->exca.putb(&sc->exca, EXCA_ADDRWIN_ENABLE, 0);
	// Zeroes the eight registers 0x1c to 0x38, the base and limit pairs of the two memory and two
	// I/O windows.
	for (int reg = 0x1c; reg <= 0x38; reg += 4)
		pci_write_config(dev, reg, 0, 4);
	// Comes last because clearing the command register turns off memory decoding, which the socket
	// and ExCA writes above need.
	pci_write_config(dev, PCIR_COMMAND, 0, 2);
	return 0;
}

int
cbb_suspend(device_t dev)
{
	cbb_softc *sc = softc_of(dev);
	cbb_set(&sc->sock, CBB_SOCKET_MASK, 0);
	(void)bus_teardown_intr(dev, sc->sock.irq_res, sc->intrhand);
	sc->sock.flags &= ~CBB_CARD_OK;
	return bus_generic_suspend(dev);
}

int
cbb_resume(device_t dev)
{
	cbb_softc *sc = softc_of(dev);
	// The base address may be lost during sleep, and the ExCA and socket accesses that follow need
	// it, so it is rewritten from the resource, which still holds it.
	pci_write_config(dev, CBBR_SOCKBASE, uint32_t(rman_get_start(sc->base_res)), 4);
	DEVPRINTF(&sc->sock, "PCI Memory allocated: %08lx\n", rman_get_start(sc->base_res));
	cbb_chipinit(&sc->cfg, &sc->exca, sc->sock.chipset);
	cbb_set(&sc->sock, CBB_SOCKET_EVENT, 0xffffffff);
	if (bus_setup_intr(dev, sc->sock.irq_res, INTR_TYPE_AV | INTR_MPSAFE, cbb_intr, sc,
	    &sc->intrhand) != 0) {
		device_printf(dev, "couldn't re-establish interrupt");
		(void)bus_release_resource(dev, SYS_RES_IRQ, 0, sc->sock.irq_res);
		(void)bus_release_resource(dev, SYS_RES_MEMORY, CBBR_SOCKBASE, sc->base_res);
		sc->sock.irq_res = nullptr;
		sc->base_res = nullptr;
		return ENOMEM;
	}
	cbb_set(&sc->sock, CBB_SOCKET_MASK, cbb_get(&sc->sock, CBB_SOCKET_MASK) |
	    CBB_SOCKET_EVENT_CD);
	{
		// The card may have been changed or removed during sleep without an interrupt, so the
		// thread is made to look again.
		mtx_guard g(&sc->sc_mtx);
		cv_signal(&sc->sc_cv);
	}
	return bus_generic_resume(dev);
}

int
cbb_read_ivar(device_t dev, device_t, int which, uintptr_t *result)
{
	if (which != 0)
		return ENOENT;
	*result = softc_of(dev)->secbus;
	return 0;
}

int
cbb_write_ivar(device_t dev, device_t, int which, uintptr_t value)
{
	if (which != 0)
		return ENOENT;
	softc_of(dev)->secbus = uint8_t(value);
	return 0;
}

// A driver loaded after the bridge attached may take a card already in
// the socket: the thread looks again.
void
cbb_driver_added(device_t dev, driver_t *driver)
{
	cbb_softc *sc = softc_of(dev);
	DEVICE_IDENTIFY(driver, dev);
	device_t *kids;
	int n;
	if (device_get_children(dev, &kids, &n) != 0)
		return;
	// Another look is called for when a bus that had no driver until now attaches with this one.
	// The woken thread still waits for its quiet second, then reaches cbb_insert if a card is
	// present.
	bool wake = false;
	for (int i = 0; i < n; i++)
		if (device_get_state(kids[i]) == DS_NOTPRESENT &&
		    device_probe_and_attach(kids[i]) == 0)
			wake = true;
	free(kids, M_TEMP);
	if (wake) {
		mtx_guard g(&sc->sc_mtx);
		cv_signal(&sc->sc_cv);
	}
}

void
cbb_child_detached(device_t dev, device_t child)
{
	cbb_softc *sc = softc_of(dev);
	if (child != sc->sock.cbdev && child != sc->exca.pccarddev)
		device_printf(dev, "Unknown child detached: %s\n", device_get_nameunit(child));
}

// This and the cbb_m_ methods after it turn the bridge's device_t into its cbb_socket and pass the
// call on. Those that leave the child unnamed can do so because the bridge has a single socket.
resource *
cbb_m_alloc_resource(device_t dev, device_t child, int type, int *rid, u_long start,
    u_long end, u_long count, u_int flags)
{
	return cbb_alloc_resource(&softc_of(dev)->sock, child, type, rid, start, end, count,
	    flags);
}

int
cbb_m_release_resource(device_t dev, device_t child, int type, int rid, resource *r)
{
	return cbb_release_resource(&softc_of(dev)->sock, child, type, rid, r);
}

int
cbb_m_activate_resource(device_t dev, device_t child, int type, int rid, resource *r)
{
	return cbb_activate_resource(&softc_of(dev)->sock, child, type, rid, r);
}

int
cbb_m_deactivate_resource(device_t dev, device_t child, int type, int rid, resource *r)
{
	return cbb_deactivate_resource(&softc_of(dev)->sock, child, type, rid, r);
}

int
cbb_m_setup_intr(device_t dev, device_t child, resource *irq, int flags, driver_intr_t intr,
    void *arg, void **cookiep)
{
	return cbb_setup_intr(&softc_of(dev)->sock, child, irq, flags, intr, arg, cookiep);
}

int
cbb_m_teardown_intr(device_t dev, device_t child, resource *irq, void *cookie)
{
	return cbb_teardown_intr(&softc_of(dev)->sock, child, irq, cookie);
}

int
cbb_m_child_present(device_t dev, device_t)
{
	return cbb_child_present(&softc_of(dev)->sock);
}

int
cbb_m_set_res_flags(device_t dev, device_t, int type, int rid, uint32_t flags)
{
	return cbb_card_set_res_flags(&softc_of(dev)->sock, type, rid, flags);
}

int
cbb_m_set_memory_offset(device_t dev, device_t, int rid, uint32_t offset, uint32_t *deltap)
{
	return cbb_card_set_memory_offset(&softc_of(dev)->sock, rid, offset, deltap);
}

int
cbb_m_power_enable(device_t dev, device_t)
{
	return cbb_power_enable_socket(&softc_of(dev)->sock);
}

int
cbb_m_power_disable(device_t dev, device_t)
{
	cbb_power_disable_socket(&softc_of(dev)->sock);
	return 0;
}

// One slot behind the bridge.
int
cbb_maxslots(device_t)
{
	// The value is the highest slot number, not a count.
	return 0;
}

// Every card function shares the bridge's own interrupt.
int
cbb_route_interrupt(device_t pcib, device_t, int)
{
	// Needs irq_res, which attach sets before it creates the thread that brings cards in.
	return int(rman_get_start(softc_of(pcib)->sock.irq_res));
}

// The table lets the bridge act as a PCI device, as the parent bus of its cardbus and pccard
// children, and as a PCI bridge whose configuration access is the stock pcib code.
kobj_method cbb_methods[] = {
	KOBJMETHOD(device_probe, cbb_pci_probe),
	KOBJMETHOD(device_attach, cbb_pci_attach),
	KOBJMETHOD(device_detach, cbb_detach),
	KOBJMETHOD(device_shutdown, cbb_shutdown),
	KOBJMETHOD(device_suspend, cbb_suspend),
	KOBJMETHOD(device_resume, cbb_resume),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD(bus_read_ivar, cbb_read_ivar),
	KOBJMETHOD(bus_write_ivar, cbb_write_ivar),
	KOBJMETHOD(bus_alloc_resource, cbb_m_alloc_resource),
	KOBJMETHOD(bus_release_resource, cbb_m_release_resource),
	KOBJMETHOD(bus_activate_resource, cbb_m_activate_resource),
	KOBJMETHOD(bus_deactivate_resource, cbb_m_deactivate_resource),
	KOBJMETHOD(bus_driver_added, cbb_driver_added),
	KOBJMETHOD(bus_child_detached, cbb_child_detached),
	KOBJMETHOD(bus_setup_intr, cbb_m_setup_intr),
	KOBJMETHOD(bus_teardown_intr, cbb_m_teardown_intr),
	KOBJMETHOD(bus_child_present, cbb_m_child_present),
	KOBJMETHOD(card_set_res_flags, cbb_m_set_res_flags),
	KOBJMETHOD(card_set_memory_offset, cbb_m_set_memory_offset),
	KOBJMETHOD(power_enable_socket, cbb_m_power_enable),
	KOBJMETHOD(power_disable_socket, cbb_m_power_disable),
	KOBJMETHOD(pcib_maxslots, cbb_maxslots),
	KOBJMETHOD(pcib_read_config, pcib_read_config),
	KOBJMETHOD(pcib_write_config, pcib_write_config),
	KOBJMETHOD(pcib_route_interrupt, cbb_route_interrupt),
	KOBJMETHOD_END,
};

} // namespace

// Also used by the ISA attachment, so it sits outside the unnamed namespace.
devclass_t cbb_devclass;
constinit driver_t cbb_driver = {"cbb", cbb_methods, sizeof(cbb_softc), nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(cbb, pci, ::kernel::cbb_driver, ::kernel::cbb_devclass, nullptr, nullptr);
MODULE_DEPEND(cbb, exca, 1, 1, 1);
