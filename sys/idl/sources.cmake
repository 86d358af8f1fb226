# Message codecs: one description per codec module; tools/idlgen writes
# each module's header and source into the build tree.
set(IDL_MODULES envelope common ifdev ifl iffilter iff ifa ifdest ifvp mgr bulk
    rnh rnhc rtb_attr rtb ntbl rt rtm sysconf peerrcv commit ksync sample dfw cosfq gencfg stp pic)
set(IDL_GEN ${KERN_GEN}/idl)
set(IDL_GENERATOR ${CMAKE_SOURCE_DIR}/tools/idlgen/idlgen.py)
file(GLOB IDL_DESCRIPTIONS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.idl)
set(IDL_OUTPUTS)
foreach(mod ${IDL_MODULES})
  add_custom_command(
    OUTPUT ${IDL_GEN}/${mod}_idl.h ${IDL_GEN}/${mod}_idl.cc
    COMMAND ${KERN_PYTHON} ${IDL_GENERATOR} ${IDL_GEN} ${CMAKE_CURRENT_LIST_DIR}/${mod}.idl
    DEPENDS ${IDL_GENERATOR} ${IDL_DESCRIPTIONS}
    COMMENT "Generating message codecs of ${mod}")
  list(APPEND IDL_OUTPUTS ${IDL_GEN}/${mod}_idl.cc)
endforeach()
add_custom_target(idl_codecs DEPENDS ${IDL_OUTPUTS})

kern_sources(PORTABLE idl_cursor.cc idl_kernel.cc ${IDL_OUTPUTS})
