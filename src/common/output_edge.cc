#include "common/output_edge.h"

#include <cstdint>

#include "common/secrets.h"
#include "common/text.h"

namespace velmaro {
namespace {

// Outside text travels between these two private-use characters, which the
// program's own words never hold; the byte after the opening one says how
// it is shown. Wrapping writes any such character in the text itself as a
// visible escape, so that no outside text can open or close a tag.
constexpr std::string_view tag_open = "\xEE\x80\x80";   // U+E000
constexpr std::string_view tag_close = "\xEE\x80\x81";  // U+E001

enum : char { form_line = 'L', form_echo = 'E', form_block = 'B', form_snippet = 'S' };

std::string tagged(char form, std::string_view raw, std::string_view argument = {}) {
  std::string out;
  out.reserve(raw.size() + 8 + argument.size());
  out.append(tag_open).push_back(form);
  out.append(argument);
  for (size_t at = 0; at < raw.size();) {
    const size_t mark = raw.find("\xEE\x80", at);
    if (mark == std::string_view::npos || mark + 2 >= raw.size()) {
      out.append(raw.substr(at));
      break;
    }
    out.append(raw.substr(at, mark - at));
    const char last = raw[mark + 2];
    if (last == '\x80' || last == '\x81') {
      out.append(last == '\x80' ? "\\ue000" : "\\ue001");
      at = mark + 3;
    } else {
      // Not a tag character: its first byte goes as it is, and the search
      // goes on from the next, which may start one.
      out.push_back(raw[mark]);
      at = mark + 1;
    }
  }
  out.append(tag_close);
  return out;
}

std::string cut_one_line(std::string_view text) {
  constexpr size_t longest = 256;
  const std::string escaped = neutralize_controls(text);
  std::string out;
  out.reserve(escaped.size());
  size_t characters = 0;
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    // A UTF-8 lead byte or an ASCII byte starts a character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && characters++ == longest) {
      out += "\u2026";
      break;
    }
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out.push_back(c);
  }
  return out;
}

// The first max_chars characters of text, CR LF and a lone CR as LF.
std::string first_characters(std::string_view text, size_t max_chars) {
  std::string out;
  size_t chars = 0;
  walk_utf8(
      text, [](uint8_t) { return false; }, [](std::string_view) { return true; },
      [&](char32_t c, std::string_view bytes, std::string_view after, size_t* skip) {
        if (chars++ == max_chars) return false;
        if (c == '\r') {
          out.push_back('\n');
          *skip = after.starts_with('\n') ? 1 : 0;
        } else {
          append_decoded(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), c);
        }
        return true;
      });
  return out;
}

std::string shown_block(std::string_view masked, output_form form) {
  std::string out;
  out.reserve(masked.size());
  for (size_t start = 0; start <= masked.size();) {
    const size_t end = masked.find('\n', start);
    const std::string_view line = masked.substr(start, end == std::string_view::npos ? end : end - start);
    if (reads_as_structure(line, form)) out.push_back('\\');
    out.append(neutralize_controls(line));
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    start = end + 1;
  }
  return out;
}

bool is_dash(char32_t c) {
  return (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0xFE58 || c == 0xFE63 || c == 0xFF0D;
}

// The line as it reads to a person: blanks, NBSP and invisible format
// characters left out, every Unicode dash as "-".
std::string normalized(std::string_view line) {
  std::string out;
  walk_utf8(
      line, [](uint8_t b) { return b > 0x20 && b < 0x7F; },
      [&](std::string_view run) {
        out.append(run);
        return true;
      },
      [&](char32_t c, std::string_view bytes, std::string_view, size_t*) {
        if (is_unicode_space(c) || is_format_character(c) || c == 0xFE0F) return true;
        if (is_dash(c)) out.push_back('-');
        else append_decoded(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), c);
        return true;
      });
  return out;
}

// What CommonMark makes of a line besides a paragraph: an ATX heading, a
// setext underline, a thematic break, a fence or an HTML block's start.
bool commonmark_structure(std::string_view line) {
  size_t indent = 0;
  while (indent < line.size() && indent < 3 && line[indent] == ' ') ++indent;
  const std::string_view rest = line.substr(indent);
  if (rest.empty()) return false;
  const char first = rest[0];
  if (first == '#' || first == '<' || rest.starts_with("```") || rest.starts_with("~~~")) return true;
  // An underline: one character repeated, then blanks only.
  if (first == '=' || first == '-') {
    size_t i = rest.find_first_not_of(first);
    if (i == std::string_view::npos || rest.find_first_not_of(" \t", i) == std::string_view::npos) return true;
  }
  // A thematic break: three or more of one of - * _, blanks between.
  if (first == '-' || first == '*' || first == '_') {
    size_t count = 0;
    for (char c : rest) {
      if (c == first) ++count;
      else if (c != ' ' && c != '\t') return false;
    }
    return count >= 3;
  }
  return false;
}

}  // namespace

bool reads_as_structure(std::string_view line, output_form form) {
  if (form == output_form::text_report && commonmark_structure(line)) return true;
  const std::string seen = normalized(line);
  if (seen.starts_with("---") && seen.size() >= 6 && seen.ends_with("---")) return true;
  if (seen.starts_with('#') || seen.starts_with("```") || seen.starts_with("~~~")) return true;
  if (seen.starts_with("APITroubleshootingReport")) return true;
  for (std::string_view mark : {"\u2705", "\u274C", "\u26A0", "\U0001F4C4"}) {
    if (seen.starts_with(mark)) return true;
  }
  return false;
}

std::string one_line(std::string_view raw) { return tagged(form_line, raw); }

std::string echo_line(std::string_view raw) { return tagged(form_echo, raw); }

std::string outside_block(std::string_view raw) { return tagged(form_block, raw); }

std::string outside_snippet(std::string_view raw, size_t max_chars) {
  return tagged(form_snippet, raw, std::to_string(max_chars) + ":");
}

std::string shown_text(std::string_view text, output_form form) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t open = text.find(tag_open);
    out.append(neutralize_controls(text.substr(0, open)));
    if (open == std::string_view::npos) break;
    text.remove_prefix(open + tag_open.size());
    const size_t close = text.find(tag_close);
    // A tag is never left open; should one be, the rest is shown as outside text.
    std::string_view body = text.substr(0, close);
    text = close == std::string_view::npos ? std::string_view() : text.substr(close + tag_close.size());
    const char kind = body.empty() ? static_cast<char>(form_block) : body[0];
    if (!body.empty()) body.remove_prefix(1);
    switch (kind) {
      case form_line:
        out.append(cut_one_line(secrets::mask(body)));
        break;
      case form_echo:
        out.append(cut_one_line(body));
        break;
      case form_snippet: {
        size_t limit = 0, i = 0;
        for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) limit = limit * 10 + static_cast<size_t>(body[i] - '0');
        if (i < body.size() && body[i] == ':') ++i;
        out.append(shown_block(first_characters(secrets::mask(body.substr(i)), limit), form));
        break;
      }
      default:
        out.append(shown_block(secrets::mask(body), form));
        break;
    }
  }
  // A tag character that no tag accounts for (one that outside text brought
  // into the program's own words unwrapped) is shown as its escape.
  for (std::string_view mark : {tag_open, tag_close}) {
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at)) {
      out.replace(at, mark.size(), mark == tag_open ? "\\ue000" : "\\ue001");
    }
  }
  return out;
}

}  // namespace velmaro
