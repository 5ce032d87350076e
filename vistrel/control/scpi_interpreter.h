// The SCPI interpreter of one connection, pure: it gathers bytes into bounded lines and runs
// a line's commands (separated by ';', a command without a leading ':' first taken as on
// the path of the one before it) over the command table. A malformed, overlong or unknown
// command adds an error to the queue and goes no further.
#pragma once

#include "vistrel/control/scpi_commands.h"

constexpr int scpi_line_limit = 255; // longer lines are dropped whole with err_input_overrun

struct ScpiSession {
    char line[scpi_line_limit + 1] = "";
    int length = 0;     // characters gathered into line
    int overlong = 0;   // 1 once the line outgrew the limit: the rest of it is dropped
    int ready = 0;      // 1 when line holds a whole line, not yet run to its end
    int started = 0;    // 1 once scpi_run has begun the ready line
    int at = 0;         // where the line's next command starts
    int waiting = 0;    // scpi_wait or scpi_wait_then_one while a *WAI or *OPC? holds it
    int replies = 0;    // query replies given in this line so far (joined with ';')
    char path[48] = ""; // the path of the last command, up to its last ':'
    // Gathering: the quote a string is open in (0 outside one), and block data being read.
    // A block ("#3100" and 100 bytes, or "#0" and the rest of the line) may hold any byte,
    // a newline among them: its bytes are taken over, not kept, so that none of them ends
    // the line or runs as a command; the line keeps its "#N..." or "#0" head.
    char quote = 0;
    int block_state = 0; // block_none, or where in a block's head or bytes gathering is
    int block_digits = 0;
    long block_left = 0;
};

// Takes bytes into the session's line, at most up to and including the end of one line.
// Returns the number of bytes used; s->ready is 1 when a line is complete (a final CR is
// dropped). Does nothing while s->ready is 1. The bytes of block data are used but not
// kept (see ScpiSession): no command takes a block, so it is refused whole.
int scpi_gather(ScpiSession *s, const char *bytes, int n);

// Runs the ready line's commands, or goes on with a line a *WAI or *OPC? held. Returns 1
// while it waits for scpi_operation_pending to end (call again then), 0 when the line is
// done: its replies end in a newline and s->ready is 0.
int scpi_run(ScpiSession *s, ScpiReply *reply);
