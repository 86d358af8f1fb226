#pragma once
// The transport in a host process, without a test framework: its records,
// the "cambio" software interrupt and the disk driver with the queues and
// events it needs, and a stand-in SIM whose one target answers each SCSI
// command at once, from a SCSI disk model or from a script of its own.
// Shared by the transport tests and the probe's fuzz target.

#include <functional>
#include <string>

#include "cam/cam_xpt_internal.h"
#include "cam/scsi/scsi_sense.h"
#include "geom/geom.h"
#include "geom/geom_disk.h"
#include "geom/geom_int.h"
#include "scsi_disk_model.h"
#include "sys/callout.h"
#include "sys/cons.h"
#include "sys/eventhandler.h"
#include "sys/interrupt.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/taskqueue.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"

namespace camtest {

using namespace kernel;

// The stand-in adapter: one target (0), units 0 to max_lun, initiator 7.
struct stand_in_sim {
	scsi_disk_model disk;
	cam_sim *sim = nullptr;
	uint32_t max_lun = 0;
	int scsi_commands = 0;
	std::vector<uint8_t> tags;	// tag action of each SCSI command, in order
	bool silent = false;	// commands never complete
	// When set, answers the commands instead of the disk model.
	std::function<scsi_reply(const uint8_t *cdb, uint8_t *data, uint32_t len)> script;

	static void action(cam_sim *sim, ccb *c)
	{
		auto *self = static_cast<stand_in_sim *>(cam_sim_softc(sim));
		switch (c->ccb_h.func_code) {
		case XPT_PATH_INQ: {
			ccb_pathinq *cpi = &c->cpi;
			cpi->version_num = 1;
			cpi->hba_inquiry = 0;
			cpi->hba_misc = PIM_NOBUSRESET;
			cpi->max_target = 0;
			cpi->max_lun = self->max_lun;
			cpi->initiator_id = 7;
			cpi->bus_id = cam_sim_bus(sim);
			cpi->base_transfer_speed = 1000;
			strlcpy(cpi->dev_name, cam_sim_name(sim), sizeof(cpi->dev_name));
			cpi->unit_number = cam_sim_unit(sim);
			c->ccb_h.status = CAM_REQ_CMP;
			break;
		}
		case XPT_SCSI_IO:
			self->scsi_io(c);
			return;
		case XPT_CALC_GEOMETRY:
			cam_calc_geometry(&c->ccg, 1);
			break;
		case XPT_GET_TRAN_SETTINGS:
			c->cts.valid = 0;
			c->ccb_h.status = CAM_REQ_CMP;
			break;
		case XPT_SET_TRAN_SETTINGS:
		case XPT_RESET_BUS:
		case XPT_RESET_DEV:
			c->ccb_h.status = CAM_REQ_CMP;
			break;
		default:
			c->ccb_h.status = CAM_REQ_INVALID;
			break;
		}
		xpt_done(c);
	}
	static void poll(cam_sim *) {}

	void scsi_io(ccb *c)
	{
		ccb_scsiio *csio = &c->csio;
		scsi_commands++;
		tags.push_back(csio->tag_action);
		if (silent)
			return;
		if (c->ccb_h.target_id != 0 || c->ccb_h.target_lun > max_lun) {
			c->ccb_h.status = CAM_SEL_TIMEOUT;
			xpt_done(c);
			return;
		}
		const uint8_t *cdb = (c->ccb_h.flags & CAM_CDB_POINTER) ? csio->cdb_io.cdb_ptr
									 : csio->cdb_io.cdb_bytes;
		uint8_t cmd[16];
		memcpy(cmd, cdb, sizeof(cmd));
		cmd[1] &= 0x1f;	// units in the command block are the transport's
		scsi_reply r = script ? script(cmd, csio->data_ptr, csio->dxfer_len)
				      : disk.execute(cmd, csio->data_ptr, csio->dxfer_len);
		csio->resid = csio->dxfer_len - r.transferred;
		csio->scsi_status = r.status;
		if (r.status == 0) {
			c->ccb_h.status = CAM_REQ_CMP;
		} else {
			c->ccb_h.status = CAM_SCSI_STATUS_ERROR | CAM_DEV_QFRZN;
			if (r.status == 0x02 && (c->ccb_h.flags & CAM_DIS_AUTOSENSE) == 0) {
				uint32_t n = csio->sense_len < 18 ? csio->sense_len : 18;
				memset(&csio->sense_data, 0, sizeof(csio->sense_data));
				memcpy(&csio->sense_data, r.sense, n);
				csio->sense_resid = uint8_t(csio->sense_len - n);
				c->ccb_h.status |= CAM_AUTOSNS_VALID;
			}
			xpt_freeze_devq(c->ccb_h.path, 1);
		}
		xpt_done(c);
	}
};

// The transport's records and its completion interrupt, once a process;
// the storage graph without its threads (callers run its events).
inline void
cam_host_boot()
{
	static bool started;
	if (started)
		return;
	started = true;
	host_kernel_init();
	cninit();
	g_nothreads = true;
	g_init();
	periphdriver_register(&xpt_driver);
	periphdriver_register(&probe_driver);
	if (xpt_init_records() != 0)
		panic("cam_host_boot: no transport records");
	if (swi_add(nullptr, "cambio", camisr, nullptr, 5, 0, &cambio_ih) != 0)
		panic("cam_host_boot: no cambio");
}

// The disk driver on top, once a process, with what it needs beyond the
// transport: sysctl nodes, shutdown events and the kernel's thread task
// queue that makes each unit's node.
inline void
da_host_boot()
{
	cam_host_boot();
	static bool started;
	if (started)
		return;
	started = true;
	sysctl_register_all(nullptr);
	init_taskqueue_list(nullptr);
	if (!eventhandler_lists_initted)
		eventhandler_init(nullptr);
	static proc *tq_proc;
	taskqueue_thread = taskqueue_create("thread", M_WAITOK, taskqueue_thread_enqueue,
	    &taskqueue_thread, &tq_proc);
	if (kthread_create(taskqueue_thread_loop, &taskqueue_thread, &tq_proc, RFSTOPPED, 0,
		"thread taskq") != 0)
		panic("da_host_boot: no task queue thread");
	thread *td = tq_proc->p_threads.first();
	mtx_lock_spin(&sched_lock);
	sched_prio(td, PRI_MIN_KERN);
	setrunqueue(td, SRQ_BORING);
	mtx_unlock_spin(&sched_lock);
	host_run_threads();
	// The disk class is loaded at driver start-up, before any disk comes:
	// a disk's geom withers only in a class the graph knows.
	g_hh00 hh = {&g_disk_class, 0, 0};
	g_topology_lock();
	g_load_class(&hh, 0);
	g_topology_unlock();
	if (hh.error != 0)
		panic("da_host_boot: no disk class: %d", hh.error);
	periphdriver_register(&dadriver);
	dadriver.init();
}

// Sleeps on the kernel's clock (which the idle loop advances, so that
// settle times and timed releases pass) until *flag is set; false when
// that many seconds of kernel time went by first.
inline bool
wait_for(const bool *flag, int seconds = 60)
{
	for (int t = 0; t < seconds * hz && !*flag; t++)
		tsleep(const_cast<bool *>(flag), PWAIT, "camwt", 1);
	return *flag;
}

// Answers taken from a byte string, one command at a time: a control
// byte picks good (with up to the string's length byte of data, two bytes
// of length when bit 2 is set), check condition (with 18 bytes of sense),
// or another status byte; a string that has run out answers good, without
// data. The probe's fuzz target and the tests that replay what it found
// share it.
struct byte_script {
	const uint8_t *p = nullptr;
	size_t n = 0;

	uint8_t next()
	{
		if (n == 0)
			return 0;
		n--;
		return *p++;
	}

	scsi_reply answer(uint8_t *data, uint32_t len)
	{
		scsi_reply r;
		if (n == 0)
			return r;
		uint8_t c = next();
		switch (c & 3) {
		case 0:
		case 1: {
			uint32_t want = next();
			if ((c & 4) != 0)
				want = want << 8 | next();
			uint32_t k = want < len ? want : len;
			for (uint32_t i = 0; i < k; i++)
				data[i] = next();
			r.transferred = k;
			return r;
		}
		case 2:
			r.status = 0x02;
			for (uint8_t &b : r.sense)
				b = next();
			return r;
		default:
			r.status = uint8_t(next() & 0xfe);
			return r;
		}
	}
};

// After a scan: the disk's own probe and its retries run on timers. Waits
// until no more timers are pending than idle_timers (those of the system
// before the bus came), a minute of kernel time at most, then runs what
// the last one woke and the storage graph's events.
inline void
settle_after_scan(int idle_timers)
{
	for (int t = 0; t < 60 * hz; t++) {
		static bool never;
		tsleep(&never, PWAIT, "camwt", 1);
		if (callout_pending_count() <= idle_timers)
			break;
	}
	host_run_threads();
	g_run_events();
}

// A stand-in SIM registered as a bus, its unit number given.
inline stand_in_sim *
stand_in_attach(uint32_t unit, uint32_t max_lun = 0)
{
	auto *s = new stand_in_sim;
	s->max_lun = max_lun;
	cam_devq *devq = cam_simq_alloc(1);
	s->sim = cam_sim_alloc(stand_in_sim::action, stand_in_sim::poll, "stand", s, unit, 1, 0,
	    devq);
	if (xpt_bus_register(s->sim, 0) != 0)
		panic("stand_in_attach: bus not registered");
	return s;
}

inline void
stand_in_detach(stand_in_sim *s)
{
	s->silent = false;
	xpt_bus_deregister(cam_sim_path(s->sim));
	host_run_threads();
	cam_sim_free(s->sim, true);
	delete s;
}

// Scans the SIM's bus; false when the scan did not end within that many
// seconds of kernel time.
inline bool
stand_in_scan(stand_in_sim *s, int seconds = 60)
{
	static bool done;
	done = false;
	ccb *c = xpt_alloc_ccb();
	xpt_path *path;
	if (xpt_create_path(&path, xpt_periph, cam_sim_path(s->sim), CAM_TARGET_WILDCARD,
		CAM_LUN_WILDCARD) != CAM_REQ_CMP)
		panic("stand_in_scan: no path");
	xpt_setup_ccb(&c->ccb_h, path, CAM_PRIORITY_CONTROL);
	c->ccb_h.func_code = XPT_SCAN_BUS;
	c->ccb_h.cbfcnp = [](cam_periph *, ccb *done_ccb) {
		xpt_free_path(done_ccb->ccb_h.path);
		xpt_free_ccb(done_ccb);
		done = true;
		wakeup(&done);
	};
	c->crcn.flags = 0;
	xpt_action(c);
	// Woken when the scan ends rather than polling every tick: a unit that
	// is slow to become ready keeps the scan going for minutes of kernel
	// time, and a wake-up each tick doubled the switches of every one.
	const int deadline = ticks + seconds * hz;
	while (!done && deadline - ticks > 0)
		tsleep(&done, PWAIT, "camwt", deadline - ticks);
	return done;
}

} // namespace camtest
