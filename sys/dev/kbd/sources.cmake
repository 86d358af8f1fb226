kern_sources(PORTABLE kbd.cc kbd_keymap.cc kbd_default_map.cc atkbd_scan.cc kbd_ioctl.cc)
