# Pipes between two processes: the same program runs in the Linux
# comparator and, as the user program upipebench (the first program on a
# root of its own), on our kernel.
guest_bench(NAME pipe LINUX pipe.c USER upipebench)
