/* The PPP daemon built into a program that runs something beside it: its
 * main under the name upppd_main. */
#define main upppd_main
#include "upppd.c"
