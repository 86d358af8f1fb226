kern_sources(PORTABLE sc_vtb.cc scterm_sc.cc sc_mouse.cc sc_history.cc
  I386 syscons.cc sc_cons.cc sc_kbd.cc sc_switch.cc sc_ioctl.cc sc_vid_ioctl.cc sc_mouse_ioctl.cc
  sysmouse.cc)
