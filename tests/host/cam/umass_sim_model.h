#pragma once
// The mass-storage SIM over the Bulk-Only model (bbb_model.h): the driver
// state registered as a CAM bus, and SCSI I/O requests sent to it through
// the transport, whose transfers a test or a fuzz target then answers.
// Needs the transport's records (cam_host_boot) and a root bus.

#include "bbb_model.h"
#include "stand_in_sim.h"
#include "sys/bus.h"
#include "sys/module.h"

namespace umasstest {

struct umass_sim_model : bbb_model {
	device_t framework_dev = nullptr;
	ccb *req = nullptr;
	bool done = false;
	uint8_t data[512] = {};

	explicit umass_sim_model(uint16_t quirks = 0)
	    : bbb_model(UMASS_PROTO_BBB | UMASS_PROTO_SCSI, quirks)
	{
		if (root_bus == nullptr && root_bus_module_handler(nullptr, MOD_LOAD, nullptr) != 0)
			panic("umass_sim_model: no root bus");
		framework_dev = device_add_child(root_bus, nullptr, -1);
		sc.sc_dev = framework_dev;
		sc.cam_scsi_sense[0] = 0x03;	// REQUEST SENSE, as attach prepares it
		if (umass_cam_attach_sim(&sc) != 0)
			panic("umass_sim_model: no SIM");
	}
	~umass_sim_model()
	{
		if (req != nullptr) {
			xpt_free_path(req->ccb_h.path);
			xpt_free_ccb(req);
		}
		(void)umass_cam_detach_sim(&sc);
		(void)device_delete_child(root_bus, framework_dev);
	}

	static void request_done(cam_periph *, ccb *c)
	{
		static_cast<umass_sim_model *>(self)->done = true;
		(void)c;
	}

	// A read of len bytes (at most 512) with room for sense_len bytes of
	// sense, sent through the transport to unit 0.
	void read(uint32_t len, uint8_t sense_len = 32, uint8_t opcode = 0x28)
	{
		req = xpt_alloc_ccb();
		xpt_path *path;
		if (xpt_create_path(&path, nullptr, cam_sim_path(sc.umass_sim), 0, 0) != CAM_REQ_CMP)
			panic("umass_sim_model: no path");
		xpt_setup_ccb(&req->ccb_h, path, CAM_PRIORITY_NORMAL);
		req->ccb_h.func_code = XPT_SCSI_IO;
		req->ccb_h.flags = CAM_DIR_IN;
		req->ccb_h.timeout = 1000;
		req->ccb_h.cbfcnp = request_done;
		req->csio.data_ptr = data;
		req->csio.dxfer_len = len;
		req->csio.sense_len = sense_len;
		req->csio.cdb_len = 10;
		memset(req->csio.cdb_io.cdb_bytes, 0, sizeof(req->csio.cdb_io.cdb_bytes));
		req->csio.cdb_io.cdb_bytes[0] = opcode;
		done = false;
		xpt_action(req);
	}

	// Answers the command wrapper; the data stage with n bytes of
	// pattern, or a stall; then the status wrapper with its residue and
	// status.
	void answer_command(uint32_t n, bool stall, uint32_t residue, uint8_t status)
	{
		answer(USBD_NORMAL_COMPLETION);		// the command wrapper
		if (next() != nullptr && !is_csw(next())) {
			if (stall) {
				answer(USBD_STALLED);
				answer(USBD_NORMAL_COMPLETION);	// the stall cleared
			} else {
				std::vector<uint8_t> bytes(n);
				for (uint32_t i = 0; i < n; i++)
					bytes[i] = uint8_t(0x40 + i);
				answer(USBD_NORMAL_COMPLETION, bytes.data(), n);
			}
		}
		uint8_t w[13];
		csw(w, CSWSIGNATURE, tag(), residue, status);
		answer(USBD_NORMAL_COMPLETION, w, 13);
	}

	// Runs the completion queue; true when the request completed.
	bool finish()
	{
		camisr(nullptr);
		return done;
	}
};

} // namespace umasstest
