// Filling the sample buffer: the 1 kHz tick (slow time bases) and the busy-loop capture
// inside start_sweep (fast ones), with the trigger types, hysteresis and delay.
#pragma once

// Starts and stops the 1 kHz tick. Called by the service functions under driver_lock.
void tick_start();
void tick_stop();

// One tick of the timer: samples, trigger, millisecond counter. Takes no lock itself; the
// tick thread holds driver_lock around it, tests call it directly.
void tick_handler();

// The whole loop-mode sweep, captured before it returns; triggered != 0 waits for the
// trigger of driver_state.trig_type, which key_pending ends early.
void loop_sweep(int triggered);
