// The syntax the runtime accepts for the options it reads from a host
// program's command line (the data directory, the logging flags).
//
// Dash styles with whole names only: "--name=value", "--name value",
// "-d value" and "-dvalue". There are no slash options, so a host argument
// such as "/data/x" is never read as "-d ata/x"; there are no abbreviations
// and no grouped short options, so no argument of the host is taken for one
// of ours by a guess.
#pragma once

#include <boost/program_options/cmdline.hpp>

namespace vrq_host_options {

namespace style = boost::program_options::command_line_style;

inline constexpr int kStyle = style::allow_long | style::long_allow_adjacent | style::long_allow_next |
                              style::allow_short | style::allow_dash_for_short | style::short_allow_adjacent |
                              style::short_allow_next;

}  // namespace vrq_host_options
