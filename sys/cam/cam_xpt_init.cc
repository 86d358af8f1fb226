// Start-up of the transport: its own SIM "xpt" and peripheral, the
// configuration hook, the "cambio" software interrupt and the modules of
// the transport's drivers.

#include "cam/cam_xpt_internal.h"
#include "sys/errno.h"
#include "sys/interrupt.h"
#include "sys/intrhook.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/module.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Brings the transport up. The cam module's load event runs xpt_init, which builds the transport's
// own SIM, bus and peripheral, then adds the hook that runs xpt_config later in boot and the
// software interrupt that runs camisr. The hook stays allocated until xpt_config_done removes it.
// The xpt and probe drivers register through module events of their own, which come earlier in the
// start-up order.
intr_config_hook *xpt_config_hook;

// No hardware stands behind this SIM: a path inquiry is answered on the spot, any other function
// gets CAM_REQ_INVALID, and both are handed to xpt_done before the call returns.
void
xptaction(cam_sim *sim, ccb *work_ccb)
{
	if (work_ccb->ccb_h.func_code == XPT_PATH_INQ) {
		ccb_pathinq *cpi = &work_ccb->cpi;
		cpi->version_num = 1;
		cpi->hba_inquiry = 0;
		cpi->target_sprt = 0;
		cpi->hba_misc = 0;
		cpi->hba_eng_cnt = 0;
		cpi->max_target = 0;
		cpi->max_lun = 0;
		cpi->initiator_id = 0;
		strlcpy(cpi->sim_vid, "Quilmar", sizeof(cpi->sim_vid));
		strlcpy(cpi->hba_vid, "", sizeof(cpi->hba_vid));
		strlcpy(cpi->dev_name, sim->sim_name, sizeof(cpi->dev_name));
		cpi->unit_number = sim->unit_number;
		cpi->bus_id = sim->bus_id;
		cpi->base_transfer_speed = 0;
		cpi->ccb_h.status = CAM_REQ_CMP;
	} else {
		work_ccb->ccb_h.status = CAM_REQ_INVALID;
	}
	xpt_done(work_ccb);
}

void
xptpoll(cam_sim *)
{
}

// Called back from cam_periph_alloc in xpt_init_records. Setting xpt_periph here is what makes
// event delivery possible, as xpt_async reads its path.
uint32_t
xptregister(cam_periph *periph, void *)
{
	if (periph == nullptr) {
		printf("xptregister: periph was NULL!!\n");
		return CAM_REQ_CMP_ERR;
	}
	periph->softc = nullptr;
	xpt_periph = periph;
	return CAM_REQ_CMP;
}

// At the end of configuration: the control device.
void
xpt_periph_init()
{
	(void)xpt_make_control_device();
}

} // namespace

periph_driver xpt_driver = {xpt_periph_init, "xpt", nullptr, 0};

namespace {

// The probe has nothing to set up: its instances come with scan requests.
void
probe_periph_init()
{
}

} // namespace

periph_driver probe_driver = {probe_periph_init, "probe", nullptr, 0};

// The order matters: the list must be initialised before xpt_bus_register walks it, the bus must
// be registered before a path can name it, and the peripheral needs that path.
int
xpt_init_records()
{
	xpt_busses.init();
	mtx_init(&cam_bioq_lock, "CAM BIOQ lock", nullptr, MTX_DEF);
	cam_devq *devq = cam_simq_alloc(16);
	cam_sim *xpt_sim = cam_sim_alloc(xptaction, xptpoll, "xpt", nullptr, 0, 0, 0, devq);
	xpt_max_ccbs = 16;
	xpt_bus_register(xpt_sim, 0);

	xpt_path *path;
	uint32_t status = xpt_create_path(&path, nullptr, CAM_XPT_PATH_ID, CAM_TARGET_WILDCARD,
	    CAM_LUN_WILDCARD);
	if (status != CAM_REQ_CMP) {
		printf("xpt_init: xpt_create_path failed with status %#x, failing attach\n", status);
		return EINVAL;
	}
	cam_periph_alloc(xptregister, nullptr, nullptr, nullptr, "xpt", CAM_PERIPH_BIO, path,
	    nullptr, 0, nullptr);
	xpt_free_path(path);
	// Has to follow cam_periph_alloc, during which xptregister sets xpt_periph.
	xpt_sim->softc = xpt_periph;
	return 0;
}

int
xpt_init()
{
	int error = xpt_init_records();
	if (error != 0)
		return error;
	xpt_config_hook = static_cast<intr_config_hook *>(
	    malloc(sizeof(intr_config_hook), M_TEMP, M_NOWAIT | M_ZERO));
	if (xpt_config_hook == nullptr) {
		printf("xpt_init: Cannot malloc config hook - failing attach\n");
		return ENOMEM;
	}
	xpt_config_hook->ich_func = xpt_config;
	if (config_intrhook_establish(xpt_config_hook) != 0) {
		// Clearing the pointer keeps xpt_config_done from removing and freeing a hook that was not
		// established.
		free(xpt_config_hook, M_TEMP);
		xpt_config_hook = nullptr;
		printf("xpt_init: config_intrhook_establish failed - failing attach\n");
	}
	// cambio_ih receives the handle needed to schedule camisr later.
	if (swi_add(nullptr, "cambio", camisr, nullptr, 5, 0, &cambio_ih) != 0)
		printf("xpt_init: cannot add the cambio software interrupt\n");
	return 0;
}

void
xpt_config_done()
{
	if (xpt_config_hook != nullptr) {
		// The hook is unlinked before it is freed, as the kernel's list points at it until then.
		// Boot waits for this step, so it must come once configuration is finished.
		config_intrhook_disestablish(xpt_config_hook);
		free(xpt_config_hook, M_TEMP);
		xpt_config_hook = nullptr;
	}
}

int
cam_module_event_handler(module_t, int what, void *)
{
	switch (what) {
	case MOD_LOAD:
		return xpt_init();
	// Unloading is refused, so the records and handlers that xpt_init set up stay in place.
	case MOD_UNLOAD:
		return EBUSY;
	default:
		return EOPNOTSUPP;
	}
}

int
cam_periph_module_event(const char *name, periph_driver *drv, int what)
{
	switch (what) {
	case MOD_LOAD:
		periphdriver_register(drv);
		return 0;
	case MOD_UNLOAD:
		printf("%s module unload - not possible for this module type\n", name);
		return EINVAL;
	default:
		return EOPNOTSUPP;
	}
}

namespace {

int
xpt_module_event(module_t, int what, void *)
{
	return cam_periph_module_event("xpt", &xpt_driver, what);
}

int
probe_module_event(module_t, int what, void *)
{
	return cam_periph_module_event("probe", &probe_driver, what);
}

moduledata_t cam_moduledata = {"cam", cam_module_event_handler, nullptr};
moduledata_t xpt_moduledata = {"xpt", xpt_module_event, nullptr};
moduledata_t probe_moduledata = {"probe", probe_module_event, nullptr};

} // namespace

// The transport's drivers register before the transport makes its own
// peripheral.
DECLARE_MODULE(xpt, xpt_moduledata, SI_SUB_CONFIGURE, SI_ORDER_FIRST);
DECLARE_MODULE(probe, probe_moduledata, SI_SUB_CONFIGURE, SI_ORDER_FIRST);
// Loading this module makes cam_periph_alloc ask for the driver named xpt, which the
// SI_ORDER_FIRST modules above have registered by then.
DECLARE_MODULE(cam, cam_moduledata, SI_SUB_CONFIGURE, SI_ORDER_SECOND);

} // namespace kernel
