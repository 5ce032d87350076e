// The instrument's one loop: an acquisition step, then every waiting key, until Esc.
#pragma once

// Cleared by Esc; the loop ends at the end of the turn.
extern int running;

void main_loop();

// One turn of the loop (tests drive the loop turn by turn).
void main_loop_turn();
