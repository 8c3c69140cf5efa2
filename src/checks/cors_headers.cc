#include "checks/cors_headers.h"

#include "common/check_result.h"
#include "common/text.h"

namespace velmaro {
namespace {

constexpr std::string_view relevant_headers[] = {
    "access-control-allow-origin",
    "access-control-allow-credentials",
    "access-control-allow-methods",
    "access-control-allow-headers",
};

}  // namespace

bool token_list(std::string_view value, std::vector<std::string>* tokens) {
  for (size_t start = 0; start <= value.size();) {
    size_t comma = value.find(',', start);
    std::string_view element = value.substr(start, comma == std::string_view::npos ? comma : comma - start);
    const size_t first = element.find_first_not_of(" \t"), last = element.find_last_not_of(" \t");
    if (first != std::string_view::npos) {
      element = element.substr(first, last - first + 1);
      for (char c : element) {
        const bool tchar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!tchar) return false;
      }
      tokens->emplace_back(element);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return true;
}

std::optional<std::string> combined_value(std::string_view header_block, std::string_view lower_name) {
  std::optional<std::string> value;
  for (const header_field& field : final_header_fields(header_block)) {
    if (!field.is(lower_name)) continue;
    if (value) value->append(", ").append(field.value);
    else value = field.value;
  }
  return value;
}

allowance allowance_of(std::string_view header_block) {
  return {combined_value(header_block, "access-control-allow-origin"),
          combined_value(header_block, "access-control-allow-credentials") == "true"};
}

std::vector<std::string> final_header_lines(std::string_view header_block) {
  // Only the final response counts, as for a browser: interim 1xx blocks
  // (and a proxy's CONNECT answer) come first, each ended by a blank line.
  // Its section is the last block that opens with a status line; chunked
  // trailers, which curl writes after its blank line, are not headers.
  std::string_view last, final_section;
  bool found = false;
  for (size_t start = 0; start <= header_block.size();) {
    size_t end = header_block.find("\n\n", start);
    std::string_view piece = header_block.substr(start, end == std::string_view::npos ? end : end - start);
    while (piece.starts_with('\n')) piece.remove_prefix(1);
    if (!piece.empty()) {
      last = piece;
      if (piece.starts_with("HTTP/")) {
        final_section = piece;
        found = true;
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  header_block = found ? final_section : last;
  while (header_block.ends_with('\n')) header_block.remove_suffix(1);
  std::vector<std::string> lines;
  while (!header_block.empty()) {
    size_t eol = header_block.find('\n');
    std::string_view line = header_block.substr(0, eol);
    header_block = eol == std::string_view::npos ? std::string_view() : header_block.substr(eol + 1);
    if (!lines.empty() && (line.starts_with(' ') || line.starts_with('\t'))) {
      // Obsolete line folding: the line continues the field above, and the
      // fold reads as one space.
      std::string& field = lines.back();
      while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.pop_back();
      size_t text = line.find_first_not_of(" \t");
      field += ' ';
      if (text != std::string_view::npos) field += line.substr(text);
      continue;
    }
    lines.emplace_back(line);
  }
  return lines;
}

bool header_field::is(std::string_view lower_name) const { return lower_ascii(name) == lower_name; }

std::vector<header_field> final_header_fields(std::string_view header_block) {
  std::vector<header_field> fields;
  for (std::string& line : final_header_lines(header_block)) {
    // As a browser reads a field: the name up to the first colon, white
    // space around it and around the value left out.
    size_t colon = line.find(':');
    if (colon == std::string::npos || line.starts_with("HTTP/")) continue;
    auto trimmed = [](std::string_view text) {
      size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
      return first == std::string_view::npos ? std::string() : std::string(text.substr(first, last - first + 1));
    };
    std::string_view view = line;
    fields.push_back({trimmed(view.substr(0, colon)), trimmed(view.substr(colon + 1)), line});
  }
  return fields;
}

text cors_message(std::string_view header_block) {
  std::vector<std::string> kept;
  bool wildcard = false;
  for (header_field& field : final_header_fields(header_block)) {
    bool relevant = false;
    for (auto name : relevant_headers) relevant = relevant || field.is(name);
    if (!relevant) continue;
    // Only the value "*" is the wildcard; "https://*.example.com" is an
    // origin that matches nothing.
    if (field.is(relevant_headers[0]) && field.value == "*") wildcard = true;
    kept.push_back(std::move(field.line));
  }
  if (kept.empty()) return text("No relevant CORS headers found.");
  std::string lines;
  for (const auto& line : kept) {
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  text out = "Relevant CORS headers:\n" + outside_lines(outside_kind::server, lines);
  // The note goes on its own last line, once however many wildcards were seen.
  if (wildcard) append_line(out, marked(mark_warn, "Wildcard origin (*) means credentials won't be accepted."));
  return out;
}

text cors_verdict(std::string_view header_block, const std::string& origin, text* refusal, const std::string& sent,
                  bool* without_credentials) {
  const std::string& compared = sent.empty() ? origin : sent;
  // Decided as a browser's CORS check decides for a request without
  // credentials: exactly one Access-Control-Allow-Origin value, "*" or the
  // Origin sent, byte for byte.
  std::vector<std::string> allowed;
  for (const header_field& field : final_header_fields(header_block)) {
    if (field.is("access-control-allow-origin")) allowed.push_back(field.value);
  }
  const text shown_origin = echoed(origin);
  auto refused = [&](const text& why) {
    if (refusal != nullptr) *refusal = why;
    return marked(mark_fail, "A browser at " + shown_origin + " cannot read this response: " + why + ".");
  };
  if (allowed.empty()) return refused("it carries no Access-Control-Allow-Origin header");
  if (allowed.size() > 1) {
    return refused("Access-Control-Allow-Origin is sent " + own(std::to_string(allowed.size())) +
                   " times, and a browser accepts exactly one");
  }
  const std::string& value = allowed.front();
  if (value.empty()) return refused("Access-Control-Allow-Origin is empty");
  if (value.find(',') != std::string::npos) {
    return refused("Access-Control-Allow-Origin holds more than one value (" + outside(outside_kind::server, value) +
                   "), and a browser accepts exactly one");
  }
  if (value == "null" && compared != "null") {
    return refused("Access-Control-Allow-Origin is \"null\", which matches no page's origin but that of a "
                   "sandboxed or local document");
  }
  if (value != "*" && value != compared) {
    return refused("Access-Control-Allow-Origin allows " + outside(outside_kind::server, value) + ", not " +
                   echoed(compared));
  }
  text verdict =
      marked(mark_ok, "A browser at " + shown_origin + " may read this response: Access-Control-Allow-Origin allows " +
                          (value == "*" ? text("every origin (*).") : text("it.")));
  // With "*", the listing's wildcard note has said it already.
  if (value != "*" && !allowance_of(header_block).credentials) {
    if (without_credentials != nullptr) *without_credentials = true;
    append_line(verdict, marked(mark_warn, "A request with credentials (cookies or HTTP authentication) would be "
                                           "refused: the response lacks Access-Control-Allow-Credentials: true."));
  }
  return verdict;
}

std::string location_of(std::string_view header_block) {
  std::string location;
  for (const header_field& field : final_header_fields(header_block)) {
    if (field.is("location")) location = field.value;
  }
  return location;
}

}  // namespace velmaro
