#pragma once
// The banner and the two start-up checks that may stop the program before any
// question is asked.

#include <string>
#include <vector>

namespace velmaro {

void print_banner();

// Root passes silently; anyone else must pass "sudo -v" on the shared
// terminal. Exits with status 1 after the denial message otherwise.
void verify_sudo_session();

// Exits with status 1 when a required tool is not on the search path.
void check_linux_tools();

// True when an executable regular file of that name is in a directory of
// path_list (a PATH value; empty entries mean the current directory).
bool find_in_path(const std::string& name, const std::string& path_list);

// PATH, or the system's default search path when PATH is unset.
std::string search_path();

}  // namespace velmaro
