// The program at a terminal: hidden answers, the progress line, interrupts,
// and stopping and continuing under a job-control shell.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/raw_server.h"
#include "support/session_fixture.h"
#include "support/terminal.h"

namespace velmaro {
namespace {

using fixture::terminal_session;

// A scripted exchange at the terminal: each step waits for text, types
// text, or checks the terminal's echo.
struct step {
  enum { expect, type, echo_off, echo_on, call } kind;
  std::string text;
  std::function<void()> action = {};  // for call: resize, release a server, send a signal
};

void play(terminal_session& t, const std::vector<step>& steps, const std::string& label) {
  for (const auto& s : steps) {
    switch (s.kind) {
      case step::expect:
        ASSERT_TRUE(t.expect(s.text)) << label;
        break;
      case step::type:
        t.type(s.text);
        break;
      case step::echo_off:
        ASSERT_TRUE(t.wait_for_echo_off()) << label << ": echo still on";
        break;
      case step::echo_on:
        ASSERT_TRUE(t.echo_on()) << label << ": echo off";
        break;
      case step::call:
        s.action();
        break;
    }
  }
}

TEST_F(SessionTest, HiddenInputOnATerminal) {
  terminal_session t(fixture::make_environment({{"SSL_CERT_FILE", ca_path_}, {"CURL_CA_BUNDLE", ca_path_},
                                               {"TMPDIR", tmp_.path()}, {"no_proxy", "*"}}));
  play(t,
       {
           {step::expect, "Enter the API endpoint (e.g., https://api.example.com): "},
           {step::type, "http://api.test/users\n"},
           {step::expect, "[Y/N]: "},
           {step::type, "n\n"},
           {step::expect, "Enter choice [1-4]: "},
           {step::type, "3\n"},
           {step::expect, "Enter username: "},
           {step::type, "ann\n"},
           {step::expect, "Enter password: "},
           // Type the secret only once the program has switched echo off.
           {step::echo_off, ""},
           {step::type, "pa55-word\n"},
           {step::expect, "(default: https://api.test): "},
           {step::echo_on, ""},
           {step::type, "\n"},
           {step::expect, "Press Enter to continue..."},
           {step::type, "\n"},
           {step::expect, "8080): "},
           {step::type, "80\n"},
           {step::expect, "Here's the summary:"},
       },
       "hidden input");
  EXPECT_EQ(t.wait(), 0);
  EXPECT_TRUE(t.echo_on());
  EXPECT_NE(t.seen().find("ann"), std::string::npos);  // typed with echo on
  EXPECT_EQ(t.seen().find("pa55-word"), std::string::npos);
}

// A fast typist answers the moment the hidden prompt appears: echo must
// already be off by then. Repeated, since the old order lost only some races.
TEST_F(SessionTest, SecretTypedAtOnceIsNotEchoed) {
  const std::vector<step> steps = {
      {step::expect, "(e.g., https://api.example.com): "},
      {step::type, "http://api.test/\nn\n1\n"},
      {step::expect, "Enter Bearer token: "},
      {step::type, "qu1ck-secret\n"},
      {step::expect, "(default: https://api.test): "},
  };
  for (int i = 0; i < 30; ++i) {
    terminal_session t(fixture::make_environment({}));
    play(t, steps, "run " + std::to_string(i));
    EXPECT_EQ(t.seen().find("qu1ck-secret"), std::string::npos) << "run " << i;
  }
}

// A slow first answer: the terminal shows how long the check has waited,
// and the line is gone before the result appears. Piped, nothing at all goes
// to standard error.
TEST_F(SessionTest, ProgressLineWhileWaiting) {
  std::atomic<int> requests{0};
  fixture::raw_server slow(
      [&](fixture::raw_server& server, int fd) {
        if (requests++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2300));
        server.send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      },
      "127.0.0.6", 80);
  {
    terminal_session t(fixture::make_environment({{"no_proxy", "*"}}));
    play(t,
         {
             {step::expect, "(e.g., https://api.example.com): "},
             {step::type, "http://other.test/\nn\n4\n\n"},
             {step::expect, "Running curl to verify API endpoint is operational...\r\n"},
             {step::expect, "\u23F3 Connectivity Test: 1 s of 15 s"},
             {step::expect, "\r\x1b[K\u23F3 Connectivity Test: 2 s of 15 s"},
             {step::expect, "\r\x1b[K\r\n--- Connectivity Test ---\r\n"},
             {step::expect, "Press Enter to continue..."},
             {step::type, "\nx\n"},
             {step::expect, "Here's the summary:"},
         },
         "waiting");
    EXPECT_EQ(t.wait(), 0);
  }
  // Interrupted while the line shows: it is erased on the way out.
  {
    requests = 0;
    terminal_session t(fixture::make_environment({{"no_proxy", "*"}}));
    play(t,
         {
             {step::expect, "(e.g., https://api.example.com): "},
             {step::type, "http://other.test/\nn\n4\n\n"},
             {step::expect, "\u23F3 Connectivity Test: 1 s of 15 s"},
             {step::call, "", [&] { kill(t.pid(), SIGINT); }},
         },
         "interrupted");
    EXPECT_EQ(t.wait(), 128 + SIGINT);
    EXPECT_TRUE(t.expect("\r\x1b[K"));
  }
  requests = 0;
  fixture::run_output r = run("http://other.test/\nn\n4\n\n\nx\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\u2705 API connectivity test successful."), std::string::npos);
}

TEST_F(SessionTest, InterruptAtHiddenPromptRestoresEcho) {
  terminal_session t(fixture::make_environment({}));
  play(t,
       {
           {step::expect, "(e.g., https://api.example.com): "},
           {step::type, "http://api.test/\nn\n1\n"},
           {step::expect, "Enter Bearer token: "},
           {step::echo_off, ""},
           {step::call, "", [&] { kill(t.pid(), SIGINT); }},
       },
       "interrupt at the token");
  EXPECT_EQ(t.wait(), 128 + SIGINT);
  EXPECT_TRUE(t.expect("Interrupted: no report was written."));
  EXPECT_TRUE(t.echo_on());
}

// The program leads its own session on the terminal (as under tmux, ssh -t
// or a container): its process group is orphaned, and the kernel discards
// a stop. Ctrl-Z at a hidden prompt must leave echo off, so that the token
// typed next is not shown.
TEST_F(SessionTest, StopDiscardedAtAHiddenPromptKeepsEchoOff) {
  fixture::terminal_launch l;
  l.env = fixture::make_environment({{"no_proxy", "*"}});
  l.controlling_terminal = true;
  terminal_session t(l);
  play(t,
       {
           {step::expect, "(e.g., https://api.example.com): "},
           {step::type, "http://api.test/users\nn\n1\n"},
           {step::expect, "Enter Bearer token: "},
           {step::echo_off, ""},
           {step::type, "\x1a"},
           // Give the handler time to run; echo must be off once it has.
           {step::call, "", [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }},
           {step::echo_off, ""},
           {step::type, "s3cr3t-token\n"},
           {step::expect, "(default: https://api.test): "},
           {step::echo_on, ""},
           {step::type, "\n\n80\n"},
           {step::expect, "\u2705 Authentication successful (HTTP 200)."},
       },
       "a discarded stop");
  EXPECT_EQ(t.wait(), 0);
  EXPECT_EQ(t.seen().find("s3cr3t-token"), std::string::npos) << t.seen();
}

// The first request to other.test (127.0.0.6) is held until the test lets
// it go (or ten seconds have passed), so that the progress line shows.
class held_server {
 public:
  held_server()
      : server_(
            [this](fixture::raw_server& server, int fd) {
              if (requests_++ == 0) {
                for (int i = 0; i < 100 && !released_ && !server.stopping(); ++i) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
              }
              server.send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            },
            "127.0.0.6", 80) {}
  void release() { released_ = true; }

 private:
  std::atomic<int> requests_{0};
  std::atomic<bool> released_{false};
  fixture::raw_server server_;
};

// Ctrl-Z at a hidden prompt under a job-control shell, bash (which restores
// the terminal's mode after a stop) and dash (which does not): while the
// program is stopped the terminal echoes again (the shell's own input
// shows); after fg the prompt is written again with echo off, and the answer
// typed then is read whole and never shown.
TEST_F(SessionTest, StopAndContinueAtAHiddenPrompt) {
  const std::vector<step> steps = {
      {step::expect, "$ "},
      {step::type, std::string(VELMARO_BINARY) + "\n"},
      {step::expect, "(e.g., https://api.example.com): "},
      {step::type, "http://api.test/users\nn\n1\n"},
      {step::expect, "Enter Bearer token: "},
      {step::echo_off, ""},
      {step::type, "\x1a"},
      {step::expect, "Stopped"},
      {step::expect, "$ "},
      {step::echo_on, ""},
      {step::type, "echo typed-while-stopped\n"},
      {step::expect, "echo typed-while-stopped\r\ntyped-while-stopped\r\n$ "},
      {step::type, "fg\n"},
      {step::expect, "fg\r\n"},
      {step::expect, "Enter Bearer token: "},
      {step::echo_off, ""},
      {step::type, "s3cr3t-token\n"},
      {step::expect, "(default: https://api.test): "},
      {step::echo_on, ""},
      {step::type, "\n\n80\n"},
      {step::expect, "\u2705 Authentication successful (HTTP 200)."},
      {step::expect, "Here's the summary:"},
      {step::expect, "$ "},
      {step::type, "exit\n"},
  };
  for (const char* shell : {"bash", "dash"}) {
    terminal_session t(fixture::job_control_shell(fixture::make_environment({{"no_proxy", "*"}}), shell));
    play(t, steps, shell);
    EXPECT_EQ(t.wait(), 0) << shell;
    EXPECT_EQ(t.seen().find("s3cr3t-token"), std::string::npos) << shell << ":\n" << t.seen();
  }
}

// The progress line keeps one column free of a 28-column terminal and so
// never wraps; after a resize to 20 columns it fits those. Ctrl-Z erases
// it before the shell reports the stop.
TEST_F(SessionTest, ProgressLineFitsTheTerminalAndGoesAwayOnStop) {
  held_server slow;
  fixture::terminal_launch l = fixture::job_control_shell(fixture::make_environment({{"no_proxy", "*"}}));
  l.columns = 28;
  terminal_session t(l);
  play(t,
       {
           {step::expect, "$ "},
           {step::type, std::string(VELMARO_BINARY) + "\n"},
           {step::expect, "(e.g., https://api.example.com): "},
           {step::type, "http://other.test/\nn\n4\n\n"},
           {step::expect, "Running curl to verify API endpoint is operational...\r\n"},
           {step::expect, "\u23F3 Connectivity Test: 1 s o\r\x1b[K"},
           {step::call, "", [&] { t.resize(20); }},
           {step::expect, "\u23F3 Connectivity Tes\r\x1b[K"},
           {step::type, "\x1a"},
           {step::expect, "\r\x1b[K\r\n[1]+  Stopped"},
           {step::expect, "$ "},
           {step::call, "", [&] { slow.release(); }},
           {step::type, "fg\n"},
           {step::expect, "\r\n--- Connectivity Test ---\r\n\u2705 API connectivity test successful."},
           // Time limits and timings count the stop: the check ran again after it.
           {step::expect, "\r\nThis check was run again because the program was stopped while it ran.\r\n"},
           {step::expect, "Press Enter to continue..."},
           {step::type, "\nx\n"},
           {step::expect, "Here's the summary:"},
           {step::expect, "$ "},
           {step::type, "exit\n"},
       },
       "resize and stop");
  EXPECT_EQ(t.wait(), 0);
}

// The progress line goes where standard error goes, whatever standard
// output is: a terminal on standard error shows it with standard output a
// pipe; with standard error a file, neither the file nor the terminal on
// standard output ever gets it.
TEST_F(SessionTest, ProgressLineFollowsStandardError) {
  const std::string answers = "http://other.test/\nn\n4\n\n\nx\n";
  const auto env = fixture::make_environment({{"no_proxy", "*"}});
  {
    held_server slow;
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    unique_fd in_read(in[0]), in_write(in[1]), out_read(out[0]), out_write(out[1]);
    fixture::terminal_launch l;
    l.env = env;
    l.fds[0] = in_read.get();
    l.fds[1] = out_write.get();
    terminal_session t(l);
    in_read.reset();
    out_write.reset();
    ASSERT_EQ(write(in_write.get(), answers.data(), answers.size()), ssize_t(answers.size()));
    in_write.reset();
    EXPECT_TRUE(t.expect("\u23F3 Connectivity Test: 1 s of 15 s"));
    slow.release();
    EXPECT_EQ(t.wait(), 0);
    std::string out_text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out_read.get(), buf, sizeof buf)) > 0) out_text.append(buf, static_cast<size_t>(n));
    EXPECT_NE(out_text.find("\u2705 API connectivity test successful."), std::string::npos) << out_text;
    EXPECT_EQ(out_text.find("\u23F3"), std::string::npos);
  }
  {
    held_server slow;
    // Joined on every path, a failed assertion included.
    std::jthread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2300));
      slow.release();
    });
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    unique_fd in_read(in[0]), in_write(in[1]);
    fixture::temp_dir dir;
    unique_fd err(open((dir.path() + "/err").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    fixture::terminal_launch l;
    l.env = env;
    l.fds[0] = in_read.get();
    l.fds[2] = err.get();
    terminal_session t(l);
    in_read.reset();
    ASSERT_EQ(write(in_write.get(), answers.data(), answers.size()), ssize_t(answers.size()));
    in_write.reset();
    EXPECT_TRUE(t.expect("Here's the summary:"));
    EXPECT_EQ(t.wait(), 0);
    release.join();
    EXPECT_NE(t.seen().find("\u2705 API connectivity test successful."), std::string::npos);
    EXPECT_EQ(t.seen().find("\u23F3"), std::string::npos);
    EXPECT_EQ(fixture::read_file(dir.path() + "/err"), "");
  }
}

}  // namespace
}  // namespace velmaro
