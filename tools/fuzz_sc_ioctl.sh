#!/bin/sh
# Runs the fuzz target of the video console's requests on its virtual
# terminals (tests/fuzz/sc_ioctl_fuzz.cc) with libFuzzer under ASan and
# UBSan; the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_sc_ioctl.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" sc_ioctl 'sys/dev/syscons/sc_unit.cc sys/dev/syscons/sc_vtb.cc sys/dev/syscons/scterm_sc.cc sys/dev/syscons/sc_term.cc sys/dev/syscons/sc_mouse.cc sys/dev/syscons/sc_history.cc sys/dev/syscons/sc_render.cc sys/dev/syscons/scvgarndr.cc sys/dev/syscons/syscons.cc sys/dev/syscons/sc_draw.cc sys/dev/syscons/sc_cons.cc sys/dev/syscons/sc_kbd.cc sys/dev/syscons/sc_switch.cc sys/dev/syscons/sc_ioctl.cc sys/dev/syscons/sc_vid_ioctl.cc sys/dev/syscons/sc_mouse_ioctl.cc sys/dev/syscons/sc_screen_ioctl.cc sys/dev/syscons/sysmouse.cc sys/dev/syscons/sc_timer.cc sys/dev/fb/fb.cc sys/dev/fb/vga_modes.cc sys/dev/fb/vga_adapter.cc sys/dev/fb/vga_regs.cc sys/dev/fb/vga_ioctl.cc sys/dev/fb/vga_display.cc sys/dev/kbd/kbd_ioctl.cc sys/dev/kbd/kbd_keymap.cc sys/dev/kbd/kbd.cc' "$@"
