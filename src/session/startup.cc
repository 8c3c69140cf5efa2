#include "session/startup.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "common/branding.h"
#include "common/check_result.h"
#include "common/signals.h"
#include "common/spawn_attributes.h"

extern char** environ;

namespace velmaro {
namespace {

const std::string separator(80, '=');

[[noreturn]] void deny_sudo() {
  std::cout << mark_fail << " sudo access denied or password incorrect." << std::endl;
  std::exit(1);
}

}  // namespace

void print_banner() {
  std::cout << separator << "\n"
            << "\U0001F310 VELMARO - Web API Diagnostics Tool (Linux Edition)\n"
            << separator << "\n"
            << "Purpose: Automate troubleshooting checks for API Endpoints and print report.\n"
            << separator << "\n"
            << "The script performs the following tasks:\n"
            << " 1. Check DNS resolution is working correctly.\n"
            << " 2. Verify API endpoint is operational.\n"
            << " 3. Check if server is listening on a selected port .\n"
            << " 4. Check SSL/TLS certificate status and expiry date.\n"
            << " 5. Check HTTP server status and error codes.\n"
            << " 6. Check HTTP response headers from server.\n"
            << " 7. Check API application latency.\n"
            << " 8. Check authentication is working (token, API key, basic, none).\n"
            << " 9. Check CORS header from server.\n"
            << separator << "\n"
            << "\U0001F310 Developed by " << publisher_name << "\n"
            << "Visit: " << publisher_site << "\n"
            << publisher_tagline << "\n"
            << separator << "\n"
            << std::flush;
}

void verify_sudo_session() {
  if (geteuid() == 0) return;
  std::cout << "\U0001F510 Checking sudo access..." << std::endl;

  // sudo may switch echo off while it asks; if we are interrupted and kill
  // it, the terminal is put back as it was before.
  std::optional<signals::terminal_registration> terminal;
  termios saved;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) terminal.emplace(saved);

  spawn_attributes sp;
  char program[] = "sudo";
  char flag[] = "-v";
  char* argv[] = {program, flag, nullptr};
  pid_t pid = 0;
  std::optional<signals::child_registration> child;
  int rc;
  if (sp.error() != 0) deny_sudo();
  {
    signals::blocker block;
    rc = posix_spawnp(&pid, program, nullptr, &sp.attr, argv, environ);
    if (rc == 0) child.emplace(pid);
  }
  if (rc != 0) deny_sudo();

  // Waits without reaping, so that the registration is cleared while the pid
  // still belongs to the child: a signal in between never hits a recycled pid.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  child.reset();
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) deny_sudo();
}

bool find_in_path(const std::string& name, const std::string& path_list) {
  size_t start = 0;
  for (;;) {
    size_t colon = path_list.find(':', start);
    std::string dir = path_list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

std::string search_path() {
  const char* path = std::getenv("PATH");
  if (path != nullptr) return path;
  size_t n = confstr(_CS_PATH, nullptr, 0);
  std::string fallback(n, '\0');
  confstr(_CS_PATH, fallback.data(), n);
  fallback.resize(n > 0 ? n - 1 : 0);
  return fallback;
}

void check_linux_tools() {
  const char* required[] = {"curl"};
  std::string missing;
  std::string path = search_path();
  for (const char* tool : required) {
    if (!find_in_path(tool, path)) missing += (missing.empty() ? "" : ", ") + std::string(tool);
  }
  if (!missing.empty()) {
    std::cout << mark_fail << " Missing required tools: " << missing << std::endl;
    std::exit(1);
  }
}

}  // namespace velmaro
