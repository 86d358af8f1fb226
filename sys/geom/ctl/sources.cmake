# GEOM control requests: parameters from user memory and the helpers the
# classes' control methods use.
kern_sources(PORTABLE geom_ctl_req.cc geom_xml.cc)
# The control device with its class dispatcher and the three views of the
# graph.
kern_sources(PORTABLE geom_ctl.cc geom_dump.cc)
