# CAM: control blocks and codes, queues and SIM records, the topology of
# buses, targets and devices, the transport, bus scan and probe, the
# peripheral layer and error recovery; the SCSI command builders, texts and
# sense tables; the direct-access disk and pass-through drivers.
kern_sources(PORTABLE
  cam.cc
  cam_error.cc
  cam_queue.cc
  cam_sim.cc
  cam_xpt.cc
  cam_xpt_bus.cc
  cam_xpt_dev.cc
  cam_xpt_init.cc
  cam_xpt_match.cc
  cam_xpt_path.cc
  cam_xpt_probe.cc
  cam_xpt_quirks.cc
  cam_xpt_tags.cc
  cam_periph.cc
  cam_periph_error.cc
  scsi/scsi_cmd.cc
  scsi/scsi_da.cc
  scsi/scsi_pass.cc
  scsi/scsi_desc.cc
  scsi/scsi_sense.cc
  scsi/scsi_sense_tables.cc)
