# GEOM control requests: parameters from user memory and the helpers the
# classes' control methods use.
kern_sources(PORTABLE geom_ctl_req.cc geom_xml.cc)
# The control device with its class dispatcher (geom_ctl.cc) and the three
# views of the graph (geom_dump.cc) are written against the GEOM core's
# graph records and join the build together with it.
