// The conversion of one file, with every rule of the command line: the
// same for `flashmorph BASE` and for each file that flashmorph-open is
// given.
#ifndef FLASHMORPH_CONVERT_FILE_HPP
#define FLASHMORPH_CONVERT_FILE_HPP

#include "failure.hpp"

#include <filesystem>

namespace flashmorph {

// What a base name is followed by: the input's and the output's names.
inline constexpr char input_extension[] = ".8xk";
inline constexpr char output_extension[] = ".73k";

// Writes the TI-73 version of `input_name` as `output_name`, which
// replaces an old file only once it is complete. Returns why it could not,
// or Failure::none once converted. Memory that runs out is a failure like
// any other: the output could not be made, and the old one is kept.
Failure convert_file(const std::filesystem::path& input_name,
                     const std::filesystem::path& output_name);

} // namespace flashmorph

#endif
