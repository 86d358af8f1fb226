kern_sources(PORTABLE sc_vtb.cc scterm_sc.cc sc_mouse.cc I386 syscons.cc sysmouse.cc)
