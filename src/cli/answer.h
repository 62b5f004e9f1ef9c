// What a companion program writes to standard output for a person or a script.
#pragma once

#include <string>

namespace filedigest::cli {

// Writes text to standard output; false when it could not, after saying so on standard error (if
// that can still be written), so that the run ends with its own code rather than with success.
bool write_answer(const std::string& text);

}  // namespace filedigest::cli
