kern_sources(PORTABLE fb.cc vga_modes.cc vga_adapter.cc vga_regs.cc vga_ioctl.cc vga_display.cc
  I386 vga_isa.cc)
