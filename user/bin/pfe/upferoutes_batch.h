/*
 * The batch phases of upferoutes: routes of both families written in runs
 * of requests, the kernel's state dumped through net.routetable, an
 * ifstate-mode reader of the route changes, and the zone and malloc
 * reports. ARGS are the words after "batch".
 */
#pragma once

int batch_main(int s, int argc, char **argv);
