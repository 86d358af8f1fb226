kern_sources(PORTABLE sc_unit.cc sc_vtb.cc scterm_sc.cc sc_term.cc sc_mouse.cc sc_history.cc sc_render.cc
  scvgarndr.cc syscons.cc sc_draw.cc sc_cons.cc sc_kbd.cc sc_switch.cc sc_ioctl.cc
  sc_vid_ioctl.cc sc_mouse_ioctl.cc sc_screen_ioctl.cc sysmouse.cc sc_timer.cc
  I386 sc_isa.cc)
