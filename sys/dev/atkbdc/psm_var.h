// The PS/2 mouse driver's state, shared by its device entries (psm.cc)
// and its bring-up: probe, initialisation and recovery (psm_init.cc).
// Everything here runs under Giant, which serialises the interrupt, the
// callouts and the device entries; the controller's lock flag keeps the
// watchdog out of a command sequence.
#pragma once

#include "dev/atkbdc/atkbdc.h"
#include "dev/atkbdc/psm_packet.h"
#include "sys/callout.h"
#include "sys/selinfo.h"
#include "sys/sysctl.h"
#include "sys/time.h"

namespace kernel {

struct cdev;
struct resource;
using device_t = struct device *;

enum : int { PSM_VALID = 0x80, PSM_OPEN = 0x01, PSM_ASLP = 0x02, PSM_SOFTARMED = 0x04 };
constexpr int PSM_INTR_TTY = 0x1;
constexpr int PSM_IRQ = 12;
constexpr int PSM_READ_CHUNK = 240;

struct psm_softc {
	int unit;
	KBDC kbdc;
	selinfo rsel;
	int state;
	int config;
	resource *intr;
	void *ih;
	mousehw_t hw;
	mousemode_t dflt_mode;
	psm_stream s;
	timeval lastsoftintr;
	int watchdog;
	kernel::callout callout;	// the watchdog
	kernel::callout softcallout;	// the delayed soft interrupt
	cdev *dev;
	cdev *bdev;
	sysctl_ctx_list syn_ctx;	// the touchpad's settings
};

// A message at the given log level (debug.psm.loglevel).
void psm_log(int level, const char *fmt, int unit, int a = 0);
void psm_recover(KBDC kbdc);
void psm_restore_controller(KBDC kbdc, int command_byte);
void psm_flush_queues(psm_softc *sc);
// The mouse's data held back around a command sequence: the saved
// command byte, or -1 with the error in *error.
int block_mouse_data(psm_softc *sc, int *error);
int unblock_mouse_data(psm_softc *sc, int c);
// Enables the device and its interrupt; 0 or EIO.
int psm_doopen(psm_softc *sc, int command_byte);
int doinitialize(psm_softc *sc, mousemode_t *mode);
int reinitialize(psm_softc *sc, int doinit);
void psmtimeout(void *arg);
int psmprobe(device_t dev);

} // namespace kernel
