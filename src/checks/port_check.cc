#include "checks/port_check.h"

#include "checks/host_lookup.h"
#include "common/unique_fd.h"

namespace velmaro {

check_result check_open_port(const std::string& host, int port, std::chrono::milliseconds timeout) {
  const std::string port_text = std::to_string(port);
  std::string ascii, error;
  if (!host_to_ascii(host, false, &ascii, &error)) {
    return {marked(mark_fail, "Error checking port " + port_text + ": " + error), false};
  }
  unique_fd sock;
  connect_outcome outcome = connect_to_host(ascii, port, timeout, &sock, &error);
  std::string why;
  switch (outcome) {
    case connect_outcome::connected:
      return {marked(mark_ok, "Port " + port_text + " is OPEN on " + host + "."), true};
    case connect_outcome::not_resolved:
    case connect_outcome::socket_failed:
      return {marked(mark_fail, "Error checking port " + port_text + ": " + error), false};
    case connect_outcome::refused:
      why = "The connection was refused (" + error + "): nothing is listening on that port, or a firewall rejects it.";
      break;
    case connect_outcome::unreachable:
      why = "The host cannot be reached (" + error + "): no route leads to it from here.";
      break;
    case connect_outcome::timed_out:
      why = "No answer within " + std::to_string((timeout.count() + 999) / 1000) +
            " seconds: a firewall may drop the packets, or the server's connection backlog is full.";
      break;
    case connect_outcome::failed:
      why = "The connection failed (" + error + ").";
      break;
  }
  return {marked(mark_fail, "Port " + port_text + " is CLOSED on " + host + ".") + "\n" + why, false};
}

}  // namespace velmaro
