// The adapter on the printer port's three registers: settings on the data register, one
// conversion per toggle of the control register's bit 3, samples from status and control.
#pragma once

#include <cstdint>

void port_init();              // control := 0x04, data := 0x80, control_rest := 0x04
void write_data(int value);    // data register := value
int read_sample();             // one conversion, 0..255
void capture(uint8_t *destination, unsigned count, unsigned loops);
int read_trigger_line();       // control bit 3 as read
