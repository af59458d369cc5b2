/*
 * Holds the run's shared block counter and garbled-reply count, both starting at zero.
 */
#include "line_bytes.h"

uint8_t block_number = 0;
int32_t garbled_replies = 0;
