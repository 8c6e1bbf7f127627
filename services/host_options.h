// The syntax the runtime accepts for the options it reads from a host
// program's command line (the data directory, the logging flags).
//
// Dash styles with whole names only: "--name=value", "--name value",
// "-d value" and "-dvalue". There are no slash options, so a host argument
// such as "/data/x" is never read as "-d ata/x"; there are no abbreviations
// and no grouped short options, so no argument of the host is taken for one
// of ours by a guess.
#pragma once

#include <string>
#include <vector>

#include <boost/program_options/cmdline.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

namespace vrq_host_options {

namespace style = boost::program_options::command_line_style;

inline constexpr int kStyle = style::allow_long | style::long_allow_adjacent | style::long_allow_next |
                              style::allow_short | style::allow_dash_for_short | style::short_allow_adjacent |
                              style::short_allow_next;

// Reads the host's arguments (argv[1] on; null entries skipped) against
// description in this syntax, ignoring options it does not name, and
// stores and notifies the values. Throws what the parser throws.
inline boost::program_options::variables_map Parse(int argc, char** argv,
                                                   const boost::program_options::options_description& description) {
    namespace po = boost::program_options;
    std::vector<std::string> args;
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        if (argv[i] != nullptr) args.emplace_back(argv[i]);
    }
    po::variables_map values;
    po::store(po::command_line_parser(args).options(description).allow_unregistered().style(kStyle).run(), values);
    po::notify(values);
    return values;
}

}  // namespace vrq_host_options
