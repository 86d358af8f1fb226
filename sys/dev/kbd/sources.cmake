kern_sources(PORTABLE kbd_keymap.cc kbd_default_map.cc atkbd_scan.cc kbd_client.cc kbd_ioctl.cc)
