// The installer's command line: the switches that make it install and restart without a user, and the
// options that name a folder or the process to wait for. Options match with their ASCII letters in any
// case; every other argument is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// The arguments after the program path, in order.
using Arguments = std::vector<std::string>;

// True when some argument is "/S" or "/UPDATE" as a whole.
bool should_auto_install(std::span<const std::string> args);

// True when some argument is "/R", "/UPDATE" or "--RESTART" as a whole.
bool should_auto_restart(std::span<const std::string> args);

// `text` without every double quotation mark at its start and every one at its end; those inside stay.
std::string_view trim_double_quotes(std::string_view text);

// The value of the first argument that begins with `prefix` (upper case; the argument's ASCII letters are
// compared in upper case): the rest of it with its case kept, through trim_double_quotes. Nothing when no
// argument begins with it; an empty value when the argument holds the prefix alone.
std::optional<std::string> find_arg_value(std::span<const std::string> args, std::string_view prefix);

// The folder the options name: "/DIR=", else "/D=" only when no argument begins with "/DIR=", else
// "--TARGET-DIR=" only when neither is given. The first option found decides: an empty value names no
// folder, and the later options are not tried.
std::optional<std::string> install_folder_option(std::span<const std::string> args);

// The process id of "/PID=": one optional "+" and then decimal digits only, fitting 32 bits unsigned.
// Nothing for any other value.
std::optional<std::uint32_t> parse_process_id(std::string_view value);

}  // namespace installer
