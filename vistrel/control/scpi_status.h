// The instrument's IEEE 488.2 status: the standard event status register (bits set by errors
// of each class, by *OPC once no single sweep is pending, and at power-on), its enable mask,
// the service request enable and the status byte made of them. One for the instrument.
#pragma once

constexpr int event_operation_complete = 1, event_query_error = 4, event_device_error = 8,
              event_execution_error = 16, event_command_error = 32, event_power_on = 128;

// Back to power-on: only the power-on event set, no enable bits, no *OPC armed.
void scpi_status_reset();

// Sets event bits.
void scpi_event(int bits);
// The event bit of an error's class (-100s command, -200s execution, -300s device, -400s
// query), 0 for another number.
int scpi_error_event(int code);

// *OPC: operation complete is set once no single sweep is pending; pending says whether one is.
void scpi_arm_operation_complete(int pending);
// Sets operation complete where *OPC armed it and the sweep has come (pending 0); 1 when it
// did so now.
int scpi_settle_operation_complete(int pending);

// The event register, read and cleared (*ESR?).
int scpi_take_events();
// *CLS: the events cleared and *OPC disarmed.
void scpi_clear_events();

void scpi_set_event_enable(int mask);
int scpi_event_enable();
void scpi_set_service_enable(int mask); // bit 6 is not kept
int scpi_service_enable();

// The status byte: 4 the error queue is not empty, 16 a reply is waiting to be sent (message
// available), 32 an enabled event is set, 64 any enabled bit of it is set.
int scpi_status_byte(int errors_queued, int message_available);
