// The instrument's SCPI error queue: what malformed, unknown or refused commands leave for
// SYST:ERR?, oldest first. One queue for the instrument, as IEEE 488.2 has it.
#pragma once

constexpr int scpi_error_limit = 16; // the last place is taken by -350 once it overflows

// Standard SCPI error numbers the instrument uses.
constexpr int err_command = -100, err_invalid_character = -101, err_syntax = -102,
              err_invalid_separator = -103, err_data_type = -104, err_parameter_not_allowed = -108,
              err_missing_parameter = -109, err_undefined_header = -113, err_header_suffix = -114,
              err_numeric_data = -120, err_invalid_suffix = -131, err_character_data = -141,
              err_string_data = -150, err_block_data = -168, err_execution = -200,
              err_settings_conflict = -221, err_out_of_range = -222, err_too_much_data = -223,
              err_illegal_value = -224, err_stale_data = -230, err_hardware_missing = -241,
              err_mass_storage = -250, err_queue_overflow = -350, err_input_overrun = -363;

// Adds an error; detail (may be null) is shown after its text, cut to 40 characters.
void scpi_error(int code, const char *detail = nullptr);

// Takes the oldest error out as `code,"text;detail"` into dest (`0,"No error"` when none).
void scpi_next_error(char *dest, int size);

int scpi_error_count();
void scpi_clear_errors();

// The standard text of an error number ("Undefined header"), "Error" for one not known.
const char *scpi_error_text(int code);
