/*
 * Holds pending SCPI errors in a fixed ring, where first is the index of the oldest entry and
 * count the number held. scpi_error fills the slot after the newest, and scpi_next_error formats
 * the oldest and removes it. An entry keeps only the code and a filtered detail; the standard text
 * is looked up when the error is read.
 */
#include "vistrel/control/scpi_errors.h"

#include <cstdio>
#include <cstring>

#include "vistrel/control/scpi_status.h"

namespace {

struct ErrorText {
    int code;
    const char *text;
};

constexpr ErrorText error_texts[] = {
    {err_command, "Command error"},
    {err_invalid_character, "Invalid character"},
    {err_syntax, "Syntax error"},
    {err_invalid_separator, "Invalid separator"},
    {err_data_type, "Data type error"},
    {err_parameter_not_allowed, "Parameter not allowed"},
    {err_missing_parameter, "Missing parameter"},
    {err_undefined_header, "Undefined header"},
    {err_header_suffix, "Header suffix out of range"},
    {err_numeric_data, "Numeric data error"},
    {err_invalid_suffix, "Invalid suffix"},
    {err_character_data, "Invalid character data"},
    {err_string_data, "String data error"},
    {err_block_data, "Block data not allowed"},
    {err_execution, "Execution error"},
    {err_settings_conflict, "Settings conflict"},
    {err_out_of_range, "Data out of range"},
    {err_too_much_data, "Too much data"},
    {err_illegal_value, "Illegal parameter value"},
    {err_stale_data, "Data stale"},
    {err_hardware_missing, "Hardware missing"},
    {err_mass_storage, "Mass storage error"},
    {err_queue_overflow, "Queue overflow"},
    {err_input_overrun, "Input buffer overrun"},
};

struct Entry {
    int code = 0;
    char detail[41] = "";
};

Entry queue[scpi_error_limit];
int first = 0, count = 0;

} // namespace

const char *scpi_error_text(int code) {
    for (const ErrorText &e : error_texts)
        if (e.code == code) return e.text;
    return "Error";
}

void scpi_error(int code, const char *detail) {
    // Comes before the full check, so an error the queue has no room for still reaches the status
    // event.
    scpi_event(scpi_error_event(code));
    if (count == scpi_error_limit) {
        // Full: the newest place says that errors were lost, as SCPI asks.
        Entry &last = queue[(first + count - 1) % scpi_error_limit];
        // count stays as it is, so further errors rewrite this same slot and the older entries
        // survive.
        last.code = err_queue_overflow;
        last.detail[0] = '\0';
        return;
    }
    // Wraps past the array's end: with 16 places, first 14 and count 3, the new entry goes to 17 %
    // 16 = 1.
    Entry &e = queue[(first + count) % scpi_error_limit];
    e.code = code;
    e.detail[0] = '\0';
    if (detail) {
        // Only printable text, so that the reply stays one line of plain characters.
        int n = 0;
        // Stops at 40 characters to leave room for the NUL; a double quote becomes '?' because it
        // would end the quoted reply early.
        for (const char *p = detail; *p && n < int(sizeof e.detail) - 1; ++p)
            e.detail[n++] = (*p >= 0x20 && *p < 0x7F && *p != '"') ? *p : '?';
        e.detail[n] = '\0';
    }
    ++count;
}

void scpi_next_error(char *dest, int size) {
    if (count == 0) {
        std::snprintf(dest, size_t(size), "0,\"No error\"");
        return;
    }
    const Entry &e = queue[first];
    if (e.detail[0])
        std::snprintf(dest, size_t(size), "%d,\"%s;%s\"", e.code, scpi_error_text(e.code),
                      e.detail);
    else
        std::snprintf(dest, size_t(size), "%d,\"%s\"", e.code, scpi_error_text(e.code));
    // The entry is removed even if size cut its text short.
    first = (first + 1) % scpi_error_limit;
    --count;
}

int scpi_error_count() {
    return count;
}

void scpi_clear_errors() {
    // Old entries can stay in place, since scpi_error rewrites code and detail whenever it fills a
    // slot.
    first = count = 0;
}
