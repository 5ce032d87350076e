// The instrument's SCPI commands: one table of header (its capitals are the short form),
// parameter, handler and help, read by the interpreter, the README's table and the tests.
// Every setting a command changes goes through the key commands, so the screen shows it as
// if it had been typed.
#pragma once

// Where a query writes its reply: text of `capacity` bytes, `length` of them used.
struct ScpiReply {
    char *text = nullptr;
    long capacity = 0;
    long length = 0;
};

// Appends formatted text to the reply, always leaving room for the line's final newline.
// 0, or err_too_much_data (then nothing is appended).
int reply_printf(ScpiReply *reply, const char *format, ...) __attribute__((format(printf, 2, 3)));

// What a handler answers beside 0 and a negative SCPI error: the rest of the line waits
// until no operation is pending (*WAI), and then a reply of 1 is given first (*OPC?).
constexpr int scpi_wait = 1, scpi_wait_then_one = 2;

struct ScpiCommand {
    const char *header;    // SCPI notation: "TIMebase:SCALe?"
    const char *parameter; // what the command takes, "" for nothing, "[...]" if optional
    int (*run)(const char *parameter, ScpiReply *reply);
    const char *help;
};

extern const ScpiCommand scpi_commands[];
extern const int scpi_command_count;

// 1 while a single sweep asked for has not been taken (what *OPC? and *WAI wait for).
int scpi_operation_pending();

// 1 when a single sweep asked for will not be taken while things stay as they are: the
// driver has gone, or log view stops the sweeps. *OPC? and *WAI wait no longer then.
int scpi_operation_stopped();

// The reply of the measurement queries where the instrument has no reading, as SCPI has it.
constexpr double scpi_not_a_number = 9.91e37;
