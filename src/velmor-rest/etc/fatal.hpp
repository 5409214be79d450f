#pragma once
// Console error blocks with a short call trace, and the fatal end of the process (status 100).
#include <string_view>

#include "velmor-rest/etc/result.hpp"

namespace velmor_rest::etc {

// Record "[Fatal]: " + index + " @ " + s + " * " + err, console trace of frames 2-4, 80 "=",
// then exit status 100 without running clean-up steps.
[[noreturn]] void LogFatal(std::string_view index, std::string_view s, const MaybeError& err);

// Console block; with err present and eout true ends the process with status 100 after the
// record "[FATAL-ERROR] : EXIT 100", otherwise returns Error{"Error: " + err} (or the fixed
// text for an absent error).
Error MyErr(std::string_view s, const MaybeError& err, bool eout);

// Two console lines describing frame i of the calling thread's call chain (0 is whereami).
void whereami(int i);

// Text after the last "/" of path, or the whole path.
std::string chopPath(std::string_view path);

}  // namespace velmor_rest::etc
