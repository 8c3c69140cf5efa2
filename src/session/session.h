#pragma once
// The one interactive run: start-up checks, the questions, the checks in
// their fixed order with each result shown at once, and the report.

namespace velmaro {

// Runs the whole session and returns the process's exit status. The start-up
// checks and end of input exit the process themselves.
int run_session();

}  // namespace velmaro
