// The "usb" bus device below each host controller: it creates the root
// hub, explores the hub tree from one kernel thread per bus whenever a hub
// reports a change (at start-up while the bus still polls), and answers the
// "usb" and "usbN" control devices.

#include "dev/usb/usb_event.h"
#include "dev/usb/usbvar.h"
#include "sys/bus_if.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/filio.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

// Each bus gets its own softc, kernel thread and usbN node, while the usb node and the task thread
// are shared and live from the first attach to the last detach. The thread sleeps on the bus's
// needs_explore field and walks the hubs when that flag is set; buses attached before the system
// is up are also queued for one exploration at boot. Setting dying is the signal to stop: the
// thread leaves its loop, clears event_thread and wakes usb_detach, which waits for that.
devclass_t usb_devclass;

namespace {

// The entry points tell the control device from a bus by this unit number, so no bus may use it.
constexpr int USB_CTL_MINOR = 255;
constexpr int USB_DEV_GID = 5;		// operator
constexpr int USB_DEV_MODE = 0660;
constexpr int USB_EXPLORE_PERIOD_S = 60;


usb_softc *usb_cold_list;
int usb_nbuses;
cdev *usb_ctl_node;
bool usb_ctl_open;

// Indexed by usbrev, so 4 reads 2.0; a value of 5 or more must not reach the array.
const char *const usbrev_str[] = {"unknown", "pre 1.0", "1.0", "1.1", "2.0"};

void
usb_discover(usb_softc *sc)
{
	usbd_bus_record *bus = sc->bus;
	while (bus->needs_explore && !sc->dying) {
		// Cleared before exploring, so a change that comes in meanwhile sets it again and brings
		// another round.
		bus->needs_explore = 0;
		if (bus->root_hub != nullptr && bus->root_hub->hub != nullptr)
			(void)bus->root_hub->hub->explore(bus->root_hub);
	}
}

void
usb_event_thread(void *arg)
{
	auto *sc = static_cast<usb_softc *>(arg);
	mtx_lock(&Giant);
	usb_delay_ms(sc->bus, 500);
	sc->bus->needs_explore = 1;
	while (!sc->dying) {
		// The sleep also ends after 60 seconds, but usb_discover then does nothing unless
		// needs_explore is set. Giant is released while the thread sleeps.
		usb_discover(sc);
		(void)tsleep(&sc->bus->needs_explore, PWAIT, "usbevt", USB_EXPLORE_PERIOD_S * hz);
	}
	// usb_detach tests this pointer and then sleeps on sc; with Giant held it can't miss the
	// wakeup between the two.
	sc->event_thread = nullptr;
	wakeup(sc);
	mtx_unlock(&Giant);
	kthread_exit(0);
}

usb_softc *
usb_softc_of(cdev *dev)
{
	int unit = dev2unit(dev);
	return static_cast<usb_softc *>(devclass_get_softc(usb_devclass, unit));
}

int
usbopen(cdev *dev, int, int, thread *)
{
	if (dev2unit(dev) == USB_CTL_MINOR) {
		if (usb_ctl_open)
			return EBUSY;
		usb_ctl_open = true;
		usb_event_async(nullptr);
		return 0;
	}
	usb_softc *sc = usb_softc_of(dev);
	if (sc == nullptr || sc->dying)
		return ENXIO;
	return 0;
}

int
usbclose(cdev *dev, int, int, thread *)
{
	if (dev2unit(dev) == USB_CTL_MINOR) {
		usb_event_async(nullptr);
		usb_ctl_open = false;
	}
	return 0;
}

int
usbread(cdev *dev, uio *uio, int flag)
{
	if (dev2unit(dev) != USB_CTL_MINOR)
		return ENODEV;
	return usb_event_read(uio, flag);
}

int
usbpoll(cdev *dev, int events, thread *td)
{
	if (dev2unit(dev) != USB_CTL_MINOR)
		return 0;
	return usb_event_poll(events, td);
}

int
usbioctl(cdev *dev, u_long cmd, caddr_t data, int fflag, thread *td)
{
	if (dev2unit(dev) == USB_CTL_MINOR) {
		switch (cmd) {
		case FIONBIO:
			return 0;	// the descriptor's flag does the work
		case FIOASYNC:
			usb_event_async(*reinterpret_cast<int *>(data) ? td->td_proc : nullptr);
			return 0;
		default:
			return EINVAL;
		}
	}
	usb_softc *sc = usb_softc_of(dev);
	if (sc == nullptr || sc->dying)
		return EIO;
	usbd_bus_record *bus = sc->bus;
	switch (cmd) {
	case USB_DISCOVER:
		return 0;
	case USB_DEVICESTATS:
		memcpy(data, bus->stats, sizeof(bus->stats));
		return 0;
	case USB_SETSIGNAL:
		return usb_event_signal(td->td_proc, *reinterpret_cast<int *>(data));
	case USB_REQUEST:
		return usb_do_ctl_request(bus, reinterpret_cast<usb_ctl_request *>(data), fflag);
	case USB_DEVICEINFO: {
		auto *di = reinterpret_cast<usb_device_info *>(data);
		int addr = di->udi_addr;
		// Address 0 belongs to devices not yet addressed, so valid ones run from 1 to
		// USB_MAX_DEVICES - 1. The check must come before the array access, as the caller chose
		// the number.
		if (addr < 1 || addr >= USB_MAX_DEVICES)
			return EINVAL;
		if (bus->devices[addr] == nullptr)
			return ENXIO;
		usbd_fill_deviceinfo(bus->devices[addr], di, 1);
		return 0;
	}
	default:
		return EINVAL;
	}
}

// D_NEEDGIANT makes the entry points run under Giant, which guards usb_ctl_open and dying.
cdevsw usb_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_NEEDGIANT, .d_name = "usb", .d_open = usbopen,
	.d_close = usbclose, .d_read = usbread, .d_ioctl = usbioctl, .d_poll = usbpoll
};

constexpr int USB_PROBE = -140;

int
usb_match(device_t)
{
	return USB_PROBE;
}

int
usb_attach(device_t self)
{
	auto *sc = static_cast<usb_softc *>(device_get_softc(self));
	sc->dev = self;
	sc->bus = static_cast<usbd_bus_record *>(device_get_ivars(self));
	sc->bus->usbctl = sc;
	sc->root_port.power = 500;
	unsigned rev = sc->bus->usbrev;
	printf("%s: USB revision %s", device_get_nameunit(self),
	    rev < 5 ? usbrev_str[rev] : "unknown");
	// Values 2 to 4, printed as 1.0, 1.1 and 2.0, go on; the rest leave before an event, a thread
	// or a node exists for the bus.
	if (rev < 2 || rev > 4) {
		printf(", not supported\n");
		sc->dying = 1;
		return ENXIO;
	}
	printf("\n");
	int speed = rev == 4 ? USB_SPEED_HIGH : USB_SPEED_FULL;
	// Interrupts can't be counted on this early, so transfers are polled. use_polling is a count,
	// and each way out past this point has to take its own step back.
	if (cold)
		sc->bus->use_polling++;
	usb_event ue;
	memset(&ue, 0, sizeof(ue));
	ue.u.ue_ctrlr = device_get_unit(self);
	usb_add_event(USB_EVENT_CTRLR_ATTACH, &ue);
	usbd_status err = usbd_new_device(self, sc->bus, 0, speed, 0, &sc->root_port);
	if (err != USBD_NORMAL_COMPLETION) {
		printf("%s: root hub problem, error=%d\n", device_get_nameunit(self), int(err));
		sc->dying = 1;
	} else {
		usbd_device_record *root = sc->root_port.device;
		if (root->hub == nullptr) {
			printf("%s: root device is not a hub\n", device_get_nameunit(self));
			sc->dying = 1;
			if (cold)
				sc->bus->use_polling--;
			return ENXIO;
		}
		sc->bus->root_hub = root;
		if (cold) {
			sc->cold_next = usb_cold_list;
			usb_cold_list = sc;
		}
	}
	if (cold)
		sc->bus->use_polling--;
	if (kthread_create(usb_event_thread, sc, &sc->event_thread, 0, 0, "%s",
	    device_get_nameunit(self)) != 0) {
		printf("%s: unable to create event thread for\n", device_get_nameunit(self));
		panic("usb_create_event_thread");
	}
	int unit = device_get_unit(self);
	sc->node = make_dev(&usb_cdevsw, unit, 0, USB_DEV_GID, USB_DEV_MODE, "usb%d", unit);
	// The count before the increment is 0 for the first bus only, which sets up what the buses
	// share; usb_detach undoes it when the count returns to 0.
	if (usb_nbuses++ == 0) {
		usb_task_thread_start();
		usb_ctl_node = make_dev(&usb_cdevsw, USB_CTL_MINOR, 0, USB_DEV_GID, USB_DEV_MODE,
		    "usb");
	}
	return 0;
}

int
usb_detach(device_t self)
{
	auto *sc = static_cast<usb_softc *>(device_get_softc(self));
	sc->dying = 1;
	if (sc->bus->root_hub != nullptr) {
		usb_disconnect_port(&sc->root_port, self);
		sc->bus->root_hub = nullptr;
	}
	// The thread may be asleep, so it is woken to notice dying. It answers with a wakeup on sc;
	// waiting for that, up to 60 seconds, keeps the softc from going away under the thread.
	if (sc->event_thread != nullptr) {
		wakeup(&sc->bus->needs_explore);
		if (tsleep(sc, PWAIT, "usbdet", USB_EXPLORE_PERIOD_S * hz) != 0)
			printf("%s: event thread didn't die\n", device_get_nameunit(self));
	}
	if (sc->node != nullptr)
		destroy_dev(sc->node);
	sc->node = nullptr;
	if (--usb_nbuses == 0) {
		if (usb_ctl_node != nullptr)
			destroy_dev(usb_ctl_node);
		usb_ctl_node = nullptr;
		usb_task_thread_stop();
	}
	usb_event ue;
	memset(&ue, 0, sizeof(ue));
	ue.u.ue_ctrlr = device_get_unit(self);
	usb_add_event(USB_EVENT_CTRLR_DETACH, &ue);
	return 0;
}

// The root hub's framework device went away: the root port no longer
// carries it.
void
usb_child_detached(device_t self, device_t)
{
	auto *sc = static_cast<usb_softc *>(device_get_softc(self));
	sc->root_port.device = nullptr;
}

// Buses attached while the system was cold are explored once, polling,
// before the system goes on.
void
usb_cold_explore(void *)
{
	while (usb_cold_list != nullptr) {
		usb_softc *sc = usb_cold_list;
		usb_cold_list = sc->cold_next;
		// Polling stands in for interrupts during the walk, and the flag is forced so that
		// usb_discover makes a round without a hub's report.
		sc->bus->use_polling++;
		sc->bus->needs_explore = 1;
		usb_discover(sc);
		sc->bus->use_polling--;
	}
}

kobj_method usb_methods[] = {
	KOBJMETHOD(device_probe, usb_match),
	KOBJMETHOD(device_attach, usb_attach),
	KOBJMETHOD(device_detach, usb_detach),
	KOBJMETHOD(bus_child_detached, usb_child_detached),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD_END,
};

} // namespace

constinit driver_t usb_driver = {"usb", usb_methods, sizeof(usb_softc), nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(usb, uhci, ::kernel::usb_driver, ::kernel::usb_devclass, nullptr, nullptr);
// Declared for the other host controller families too; only UHCI is built.
DRIVER_MODULE(usb, ohci, ::kernel::usb_driver, ::kernel::usb_devclass, nullptr, nullptr);
DRIVER_MODULE(usb, ehci, ::kernel::usb_driver, ::kernel::usb_devclass, nullptr, nullptr);
// Runs in the configure stage of the boot, after entries of that stage with a lower order, so
// buses those attached are already on the list.
SYSINIT(usb_cold_explore, ::kernel::SI_SUB_CONFIGURE, ::kernel::SI_ORDER_MIDDLE,
    ::kernel::usb_cold_explore, nullptr);
