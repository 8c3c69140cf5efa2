#pragma once
// The publisher's name, web address, tagline and footer caption: build
// settings, fixed when the program is built.

#include <string_view>

#ifndef VELMARO_PUBLISHER_SITE
#define VELMARO_PUBLISHER_SITE "www.tarnwick.example"
#endif
#ifndef VELMARO_PUBLISHER_TAGLINE
#define VELMARO_PUBLISHER_TAGLINE "Practical training for people who keep APIs running."
#endif
#ifndef VELMARO_FOOTER_CAPTION
#define VELMARO_FOOTER_CAPTION "TARNWICK Training Solutions - API Troubleshooting"
#endif

namespace velmaro {

inline constexpr std::string_view publisher_site = VELMARO_PUBLISHER_SITE;
inline constexpr std::string_view publisher_tagline = VELMARO_PUBLISHER_TAGLINE;
inline constexpr std::string_view footer_caption = VELMARO_FOOTER_CAPTION;
inline constexpr std::string_view publisher_name = "TARNWICK Training Solutions";

}  // namespace velmaro
