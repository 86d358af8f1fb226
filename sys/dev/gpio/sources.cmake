# The GPIO framework and device, the chip backends, the board handlers,
# the board CPLD path and the compact-flash hot swap.
kern_sources(PORTABLE gpio.cc gpio_dev.cc gpio_ich.cc gpio_smc.cc gpio_cpld.cc
    gpio_sigp.cc gpio_tavrel.cc gpio_kontron.cc gpio_cf.cc gpio_ds2502.cc)
