/* A C translation unit that uses the interface; 1 when everything agreed. */
#ifndef QUORVANE_TESTS_PACKET_C_INTERFACE_H
#define QUORVANE_TESTS_PACKET_C_INTERFACE_H

#ifdef __cplusplus
extern "C" {
#endif

int c_interface_round_trip(void);

#ifdef __cplusplus
}
#endif

#endif
