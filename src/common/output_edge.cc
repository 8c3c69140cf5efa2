#include "common/output_edge.h"

#include <cctype>
#include <cstdint>
#include <ostream>

#include "common/secrets.h"
#include "common/text.h"

namespace velmaro {
namespace {

// Outside text after masking, each byte marked as the mask's own (a
// replacement such as "****") or as the outside text's: only the latter is
// escaped for CommonMark.
struct masked_text {
  std::string bytes;
  std::vector<bool> replaced;

  void append(std::string_view piece, bool mask) {
    bytes.append(piece);
    replaced.insert(replaced.end(), piece.size(), mask);
  }
  // f applied to each run of bytes of one kind.
  template <typename F>
  masked_text per_run(F f) const {
    masked_text out;
    for (size_t i = 0; i < bytes.size();) {
      size_t j = i;
      while (j < bytes.size() && replaced[j] == replaced[i]) ++j;
      out.append(f(std::string_view(bytes).substr(i, j - i)), replaced[i]);
      i = j;
    }
    return out;
  }
  masked_text sub(size_t start, size_t length) const {
    masked_text out;
    out.bytes = bytes.substr(start, length);
    out.replaced.assign(replaced.begin() + static_cast<long>(start),
                        replaced.begin() + static_cast<long>(start + out.bytes.size()));
    return out;
  }
};

masked_text masked_of(const text::piece& p) {
  masked_text m;
  if (p.kind == outside_kind::echoed) {
    m.append(p.raw, false);
  } else {
    for (const secrets::masked_segment& s : secrets::mask_segments(p.raw)) m.append(s.text, s.replaced);
  }
  return m;
}

// One line: controls escaped, LF as "\n" and TAB as "\t", cut at 256
// characters with "…".
masked_text cut_one_line(const masked_text& masked) {
  constexpr size_t longest = 256;
  masked_text escaped = masked.per_run([](std::string_view run) {
    std::string out;
    for (char c : neutralize_controls(run)) {
      if (c == '\n') out += "\\n";
      else if (c == '\t') out += "\\t";
      else out.push_back(c);
    }
    return out;
  });
  size_t characters = 0;
  for (size_t i = 0; i < escaped.bytes.size(); ++i) {
    // A UTF-8 lead byte or an ASCII byte starts a character.
    if ((static_cast<unsigned char>(escaped.bytes[i]) & 0xC0) != 0x80 && characters++ == longest) {
      masked_text out = escaped.sub(0, i);
      out.append("\u2026", true);
      return out;
    }
  }
  return escaped;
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
  if (first == '#' || first == '<' || first == '>' || rest.starts_with("```") || rest.starts_with("~~~")) return true;
  // A list item: a bullet, or up to nine digits with "." or ")", then a blank or the line's end.
  if ((first == '-' || first == '+' || first == '*') && (rest.size() == 1 || rest[1] == ' ' || rest[1] == '\t')) return true;
  size_t digits = 0;
  while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits > 0 && digits < 10 && digits < rest.size() && (rest[digits] == '.' || rest[digits] == ')') &&
      (digits + 1 == rest.size() || rest[digits + 1] == ' ' || rest[digits + 1] == '\t')) {
    return true;
  }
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


// Where a piece lands in the text written so far.
struct place {
  bool line_start = true;
  bool after_blank = true;  // the line before this one is blank (or there is none)
};

place place_after(std::string_view out) {
  if (out.empty()) return {true, true};
  if (out.back() != '\n') return {false, false};
  const std::string_view before = out.substr(0, out.size() - 1);
  const size_t start = before.rfind('\n');
  const std::string_view last = start == std::string_view::npos ? before : before.substr(start + 1);
  return {true, trim_view(last).empty()};
}

// The columns of blanks a line opens with, a tab reaching the next stop of four.
size_t indent_columns(std::string_view line) {
  size_t columns = 0;
  for (char c : line) {
    if (c == ' ') ++columns;
    else if (c == '\t') columns = columns / 4 * 4 + 4;
    else break;
  }
  return columns;
}

// A line of outside text (controls already escaped) as it stands in form.
std::string placed_line(const masked_text& line, output_form form, place where) {
  bool structure = where.line_start && reads_as_structure(line.bytes, form);
  // An indented line after a blank one is a code block to CommonMark.
  if (form == output_form::text_report && where.line_start && where.after_blank && indent_columns(line.bytes) >= 4 &&
      !trim_view(line.bytes).empty()) {
    structure = true;
  }
  std::string out;
  for (size_t i = 0; i < line.bytes.size();) {
    size_t j = i;
    while (j < line.bytes.size() && line.replaced[j] == line.replaced[i]) ++j;
    const std::string_view run = std::string_view(line.bytes).substr(i, j - i);
    switch (form) {
      case output_form::console: out.append(run); break;
      case output_form::text_report: out.append(line.replaced[i] ? std::string(run) : commonmark_plain(run)); break;
      case output_form::html_report: out.append(html_escape(run)); break;
    }
    i = j;
  }
  if (structure && !out.starts_with('\\')) out.insert(out.begin(), '\\');
  return out;
}

// Masked lines of outside text as a block: each line escaped where it stands.
void append_block(std::string& out, const masked_text& masked, output_form form) {
  for (size_t start = 0; start <= masked.bytes.size();) {
    const size_t end = masked.bytes.find('\n', start);
    const masked_text line = masked.sub(start, end == std::string::npos ? std::string::npos : end - start);
    out.append(placed_line(line.per_run([](std::string_view run) { return neutralize_controls(run); }), form,
                           place_after(out)));
    if (end == std::string::npos) break;
    out.push_back('\n');
    start = end + 1;
  }
}

// The first max_chars characters of masked, as first_characters reads them.
masked_text first_characters(const masked_text& masked, size_t max_chars) {
  masked_text out;
  size_t left = max_chars;
  for (size_t i = 0; i < masked.bytes.size() && left > 0;) {
    size_t j = i;
    while (j < masked.bytes.size() && masked.replaced[j] == masked.replaced[i]) ++j;
    const std::string_view run = std::string_view(masked.bytes).substr(i, j - i);
    const std::string kept = first_characters(run, left);
    out.append(kept, masked.replaced[i]);
    size_t count = 0;
    walk_utf8(
        kept, [](uint8_t b) { return b < 0x80; },
        [&](std::string_view plain) {
          count += plain.size();
          return true;
        },
        [&](char32_t, std::string_view, std::string_view, size_t*) {
          ++count;
          return true;
        });
    // A CR LF pair counts once but was read as one LF.
    left = count >= left ? 0 : left - count;
    i = j;
  }
  return out;
}

}  // namespace

void text::add(piece p) {
  if (p.raw.empty() && !(p.outside && p.shape != outside_shape::in_line)) return;
  if (!p.outside && !pieces_.empty() && !pieces_.back().outside) {
    pieces_.back().raw += p.raw;
    return;
  }
  pieces_.push_back(std::move(p));
}

void text::add_own(std::string_view words) {
  piece p;
  p.raw = words;
  add(std::move(p));
}

text& text::operator+=(const text& more) {
  if (this == &more) {
    const text copy = more;
    return *this += copy;
  }
  for (const piece& p : more.pieces_) add(p);
  return *this;
}

std::string text::raw() const {
  std::string out;
  for (const piece& p : pieces_) out += p.raw;
  return out;
}

text own(std::string_view words) {
  text t;
  t.add_own(words);
  return t;
}

text outside(outside_kind kind, std::string_view raw) {
  text t;
  t.add({true, kind, outside_shape::in_line, 0, std::string(raw)});
  return t;
}

text outside_lines(outside_kind kind, std::string_view raw) {
  text t;
  t.add({true, kind, outside_shape::block, 0, std::string(raw)});
  return t;
}

text outside_snippet(outside_kind kind, std::string_view raw, size_t max_chars) {
  text t;
  t.add({true, kind, outside_shape::snippet, max_chars, std::string(raw)});
  return t;
}

text marked(std::string_view mark, const text& line) { return own(mark) + " " + line; }

void append_line(text& t, const text& line) {
  t += "\n";
  t += line;
}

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


std::string commonmark_plain(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 8);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    switch (c) {
      case '`': case '*': case '_': case '[': case '<': case '&':
        out.push_back('\\');
        break;
      case '\\':
        // A backslash escapes only the punctuation after it, and ends a line
        // with a hard break: "\x1b" stays as it is.
        if (i + 1 == line.size() || std::ispunct(static_cast<unsigned char>(line[i + 1])) != 0) out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string shown_text(const text& t, output_form form) {
  std::string out;
  for (const text::piece& p : t.pieces()) {
    if (!p.outside) {
      const std::string words = neutralize_controls(p.raw);
      out.append(form == output_form::html_report ? html_escape(words) : words);
      continue;
    }
    const masked_text masked = masked_of(p);
    switch (p.shape) {
      case outside_shape::in_line:
        out.append(placed_line(cut_one_line(masked), form, place_after(out)));
        break;
      case outside_shape::block:
        append_block(out, masked, form);
        break;
      case outside_shape::snippet:
        append_block(out, first_characters(masked, p.limit), form);
        break;
    }
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const text& t) { return out << shown_text(t); }

}  // namespace velmaro
