#pragma once
// The transport's queues: a priority heap of anything that starts with a
// priority header, the per-SIM device queue and the per-device CCB queue.

#include "cam/cam.h"
#include "sys/malloc.h"

namespace kernel {

MALLOC_DECLARE(M_CAMQ);
MALLOC_DECLARE(M_CAMDEVQ);
MALLOC_DECLARE(M_CAMCCBQ);

struct ccb_hdr;

// A binary min-heap addressed from slot 1.
struct camq {
	cam_pinfo **queue_array;	// the array's address minus one slot
	int32_t array_size;
	int32_t entries;
	uint32_t generation;
	int32_t qfrozen_cnt;
};

struct cam_devq {
	camq alloc_queue;
	camq send_queue;
	struct cam_ed *active_dev;
	int32_t alloc_openings;
	int32_t alloc_active;
	int32_t send_openings;
	int32_t send_active;
};

struct cam_ccbq {
	camq queue;
	int32_t devq_openings;
	int32_t dev_openings;
	int32_t dev_active;
	int32_t held;
	ccb_hdr *active_first;
	ccb_hdr **active_last;
};

camq *camq_alloc(int size);
void camq_free(camq *q);
int camq_init(camq *q, int size);
void camq_fini(camq *q);
uint32_t camq_resize(camq *q, int size);
void camq_insert(camq *q, cam_pinfo *element);
cam_pinfo *camq_remove(camq *q, int index);
void camq_change_priority(camq *q, int index, uint32_t priority);

inline cam_pinfo *
camq_top(const camq *q)
{
	return q->entries > 0 ? q->queue_array[1] : nullptr;
}

cam_devq *cam_devq_alloc(int devices, int openings);
int cam_devq_init(cam_devq *devq, int devices, int openings);
void cam_devq_free(cam_devq *devq);
uint32_t cam_devq_resize(cam_devq *devq, int devices);

cam_ccbq *cam_ccbq_alloc(int openings);
int cam_ccbq_init(cam_ccbq *ccbq, int openings);
void cam_ccbq_fini(cam_ccbq *ccbq);
void cam_ccbq_free(cam_ccbq *ccbq);
uint32_t cam_ccbq_resize(cam_ccbq *ccbq, int size);

inline cam_devq *cam_simq_alloc(int transactions) { return cam_devq_alloc(0, transactions); }
inline void cam_simq_free(cam_devq *devq) { cam_devq_free(devq); }

} // namespace kernel
