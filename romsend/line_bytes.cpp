/*
 * Holds the single definition of the shared counter, starting at 0.
 */
#include "line_bytes.h"

uint8_t block_number = 0;
