# GEOM control requests: parameters from user memory and the helpers the
# classes' control methods use.
kern_sources(PORTABLE geom_ctl_req.cc)
