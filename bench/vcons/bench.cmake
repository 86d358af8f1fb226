# Text written to the video console's second virtual terminal while it is
# shown, against the Linux comparator's VGA text console: the same program
# runs there and, as the user program uvconsbench (the first program on a
# root of its own), on our kernel.
guest_bench(NAME vcons LINUX vcons.c USER uvconsbench)
