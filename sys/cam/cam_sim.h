/*
 * Declares the record that ties a host adapter driver's two callbacks to its softc, opening limits
 * and device queue, with small accessors over it. The transport starts work through sim_action,
 * and calls sim_poll when it polls for completions instead of waiting for an interrupt.
 */
#pragma once
// The SIM record: how a host adapter driver plugs into the transport.

#include "cam/cam_queue.h"
#include "sys/callout.h"

namespace kernel {

MALLOC_DECLARE(M_CAMSIM);

struct cam_sim;
union ccb;

using sim_action_func = void (*)(cam_sim *sim, ccb *ccb);
using sim_poll_func = void (*)(cam_sim *sim);

// Set in flags while a timed release of the SIM's send queue is pending; xpt_release_simq cancels
// the timeout and clears this when the freeze count is zero.
constexpr uint32_t CAM_SIM_REL_TIMEOUT_PENDING = 0x1;

struct cam_sim {
	sim_action_func sim_action;
	sim_poll_func sim_poll;
	const char *sim_name;
	void *softc;
	path_id_t path_id;
	uint32_t unit_number;
	uint32_t bus_id;
	int32_t max_tagged_dev_openings;
	int32_t max_dev_openings;
	uint32_t flags;
	callout_handle c_handle;
	cam_devq *devq;
};
static_assert(sizeof(void *) != 4 || sizeof(cam_sim) == 48);

cam_sim *cam_sim_alloc(sim_action_func action, sim_poll_func poll, const char *name, void *softc,
    uint32_t unit, int max_dev_transactions, int max_tagged_dev_transactions, cam_devq *queue);
void cam_sim_free(cam_sim *sim, bool free_devq);
void cam_sim_set_path(cam_sim *sim, path_id_t path_id);

inline void *cam_sim_softc(const cam_sim *sim) { return sim->softc; }
inline const char *cam_sim_name(const cam_sim *sim) { return sim->sim_name; }
inline uint32_t cam_sim_unit(const cam_sim *sim) { return sim->unit_number; }
inline uint32_t cam_sim_bus(const cam_sim *sim) { return sim->bus_id; }
inline path_id_t cam_sim_path(const cam_sim *sim) { return sim->path_id; }

} // namespace kernel
