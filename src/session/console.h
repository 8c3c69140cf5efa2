#pragma once
// Prompts on standard output and answers read from standard input, one line
// each, with end of input ending the session cleanly.

#include <string>
#include <string_view>

#include "common/output_edge.h"

namespace velmaro {

// Writes the prompt (no line break, flushed) and reads one line. At end of
// input, writes the end-of-input message and exits with status 1.
std::string ask(const text& prompt);

// Like ask, with terminal echo off while the answer is typed (when standard
// input is a terminal; otherwise nothing is echoed anyway). A line break is
// written after the answer is read. Echo is restored on every path.
std::string ask_hidden(const text& prompt);

// Whether standard output still takes what is written, after flushing it.
// The first time it does not (a full disk, a closed pipe), says so once on
// standard error, with the reason, and returns false from then on.
bool output_intact();

}  // namespace velmaro
