#include "checks/port_check.h"

#include "net/connect.h"
#include "net/host_lookup.h"

namespace velmaro {
namespace {

// One address's result, in a word or two.
std::string outcome_word(const address_attempt& a) {
  switch (a.outcome) {
    case connect_outcome::connected: return "open";
    case connect_outcome::refused: return "refused";
    case connect_outcome::unreachable: return "unreachable";
    case connect_outcome::timed_out: return "no answer";
    default: return "failed " + a.error;
  }
}

// Why a connection to this address was not made, in a sentence.
text why_closed(const address_attempt& a, std::chrono::milliseconds timeout) {
  const text error = own(a.error);
  switch (a.outcome) {
    case connect_outcome::refused:
      return "The connection was refused (" + error + "): nothing is listening on that port, or a firewall rejects it.";
    case connect_outcome::unreachable:
      return "The host cannot be reached (" + error + "): no route leads to it from here.";
    case connect_outcome::timed_out:
      return "No answer within " + own(std::to_string((timeout.count() + 999) / 1000)) +
             " seconds: a firewall may drop the packets, or the server's connection backlog is full.";
    default:
      return "The connection failed (" + error + ").";
  }
}

}  // namespace

check_result check_open_port(const std::string& host, int port, std::chrono::milliseconds timeout) {
  return check_open_port(host, lookup_host(host, host_check::lenient), port, timeout);
}

check_result check_open_port(const std::string& host, const resolved_host& resolved, int port,
                             std::chrono::milliseconds timeout) {
  const text port_text = own(std::to_string(port));
  const text shown_host = echoed(host);
  std::string error;
  connect_attempts tried;
  if (!connect_to(resolved, port, timeout, false, &tried, &error)) {
    return {marked(mark_fail, "Error checking port " + port_text + ": " + own(error)), false};
  }
  const auto& attempts = tried.attempts;
  bool all_socket_failed = true;
  for (const auto& a : attempts) all_socket_failed = all_socket_failed && a.outcome == connect_outcome::socket_failed;
  if (all_socket_failed) {
    return {marked(mark_fail, "Error checking port " + port_text + ": " + own(attempts.front().error)), false};
  }
  const bool open = tried.first_connected() >= 0;
  check_result r;
  if (open) {
    r = {marked(mark_ok, "Port " + port_text + " is OPEN on " + shown_host + "."), true};
  } else {
    r = {marked(mark_fail, "Port " + port_text + " is CLOSED on " + shown_host + "."), false};
    append_line(r.result, why_closed(attempts.front(), timeout));
    // Refused, or unanswered, on every address.
    bool all_refused = true, all_unanswered = true;
    for (const auto& a : attempts) {
      all_refused = all_refused && a.outcome == connect_outcome::refused;
      all_unanswered = all_unanswered && a.outcome == connect_outcome::timed_out;
    }
    const std::string where = host_port_text(host, port);
    if (all_refused) r.facts.push_back({finding::connection_refused, {}, request_kind::own, -1, where});
    if (all_unanswered) r.facts.push_back({finding::no_answer, {}, request_kind::own, -1, where});
  }
  // Addresses that failed while another accepted: a client that does not
  // go on to the next address fails there.
  if (open) {
    std::string failing, accepting;
    int failed = 0;
    bool all_refused = true;
    for (const auto& a : attempts) {
      if (a.outcome == connect_outcome::connected && accepting.empty()) accepting = a.address;
      // Every address is tried to its end here, whichever accepted first.
      if (a.outcome == connect_outcome::connected || a.outcome == connect_outcome::socket_failed) continue;
      failing += (failing.empty() ? "" : ", ") + a.address + " (" + outcome_word(a) + ")";
      ++failed;
      all_refused = all_refused && a.outcome == connect_outcome::refused;
    }
    if (!failing.empty()) {
      fact f{finding::address_unanswered, own(failing), request_kind::own, -1, host_port_text(host, port)};
      // How many failed, and whether all of them refused: what a client
      // trying them in turn spends its connect time on.
      f.status = failed;
      f.evidence = own(accepting);
      if (all_refused) f.word = "refused";
      r.facts.push_back(std::move(f));
    }
  }
  // Each address's own result, once there is more than one to tell apart.
  if (attempts.size() > 1) {
    for (const auto& a : attempts) append_line(r.result, own(a.address + ": " + outcome_word(a)));
  }
  return r;
}

check_result check_open_port(const check_context& run, int port) {
  check_result r = check_open_port(run.host(), run.lookup, port);
  // The endpoint's requests use its own port; another says nothing about them.
  for (fact& f : r.facts) f.endpoint_port = port == run.endpoint.port;
  return r;
}

}  // namespace velmaro
