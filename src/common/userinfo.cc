#include "common/userinfo.h"

namespace velmaro {
namespace {

constexpr std::string_view mask = "****";

// The password's position in url: after the first ":" of the user-info,
// which ends at the authority's last "@". Empty when there is none.
std::string_view find_password(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || url.substr(0, scheme_end).find_first_of("/?#@") != std::string_view::npos) {
    return {};
  }
  size_t start = scheme_end + 3;
  std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return {};
  return authority.substr(colon + 1, at - colon - 1);
}

}  // namespace

std::string mask_password(std::string_view url) {
  std::string_view password = find_password(url);
  if (password.empty()) return std::string(url);
  size_t offset = static_cast<size_t>(password.data() - url.data());
  return std::string(url.substr(0, offset)) + std::string(mask) + std::string(url.substr(offset + password.size()));
}

bool has_password(std::string_view url) { return !find_password(url).empty(); }

}  // namespace velmaro
