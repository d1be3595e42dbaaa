#pragma once

// Build-time addresses of the product. The product site can be overridden in config.ini
// (section "Update", key "ProductSite").
inline constexpr const char* kProductSite = "http://www.tovelsoft.com";
inline constexpr const char* kSupportMail = "support@tovelsoft.com";
inline constexpr const char* kTutorialVideoUrl = "http://www.youtube.com/watch?v=TvdTutorial1";

// The program's name as message boxes show it in their title.
inline constexpr const char* kProgramTitle = "Tovel Video Download";
