/*
 * The routing socket's sysctl dumps (net.routetable) read by a user
 * program: the words after the node name the dump ({0, family, request,
 * flags, ...}); each of its records is decoded and handed to a function.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The dumps (word 2). */
#define RTSC_DUMP_ROUTES 1	/* {0, family, 1, route classes (0: all), table} */
#define RTSC_DUMP_IFLIST 3	/* {0, 0, 3, items (0: devices, units, families, addresses)} */

struct rtsc_msg;
/* Calls fn on each record of the dump, in the kernel's order: how many
 * there were, or -1 (errno set) when the dump could not be read or a
 * record of it is malformed (fn then saw the records before it). */
int rtsc_dump(const int *words, int nwords, void (*fn)(const struct rtsc_msg *m, void *arg),
    void *arg);

#ifdef __cplusplus
}
#endif
