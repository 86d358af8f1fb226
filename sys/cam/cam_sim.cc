// SIM records.

#include "cam/cam_sim.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Allocates, frees and re-addresses the record through which the transport calls a host adapter
// driver. The name, softc and device queue are kept as the pointers passed in, so they must
// outlive the record.
MALLOC_DEFINE(M_CAMSIM, "CAM SIM", "CAM SIM buffers");

cam_sim *
cam_sim_alloc(sim_action_func action, sim_poll_func poll, const char *name, void *softc,
    uint32_t unit, int max_dev_transactions, int max_tagged_dev_transactions, cam_devq *queue)
{
	// Only the transport's own SIM is made where sleeping is allowed.
	int wait = strcmp(name, "xpt") == 0 ? M_WAITOK : M_NOWAIT;
	auto *sim = static_cast<cam_sim *>(malloc(sizeof(cam_sim), M_CAMSIM, wait | M_ZERO));
	if (sim == nullptr)
		return nullptr;
	sim->sim_action = action;
	sim->sim_poll = poll;
	sim->sim_name = name;
	sim->softc = softc;
	// Stands until cam_sim_set_path replaces it.
	sim->path_id = CAM_XPT_PATH_ID;
	sim->unit_number = unit;
	sim->bus_id = 0;
	sim->max_tagged_dev_openings = max_tagged_dev_transactions;
	sim->max_dev_openings = max_dev_transactions;
	sim->flags = 0;
	callout_handle_init(&sim->c_handle);
	sim->devq = queue;
	return sim;
}

void
cam_sim_free(cam_sim *sim, bool free_devq)
{
	// The queue came from the creator of the SIM, so the caller has to say whether it goes too.
	if (free_devq)
		cam_devq_free(sim->devq);
	free(sim, M_CAMSIM);
}

void
cam_sim_set_path(cam_sim *sim, path_id_t path_id)
{
	sim->path_id = path_id;
}

} // namespace kernel
