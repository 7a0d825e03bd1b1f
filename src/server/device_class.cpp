/*
 * Classifies a User-Agent string into device flag bits by case-sensitive substring tests: phones
 * are decided first, tablets only among non-phones, and the Apple bit last from the model bits
 * already set.
 */
#include "server/device_class.h"

namespace norva {

namespace {

bool Has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// "Mobile" counts only when followed by "/", ";" or white space.
bool HasMobileToken(std::string_view ua) {
  static constexpr std::string_view kMobile = "Mobile";
  size_t pos = ua.find(kMobile);
  while (pos != std::string_view::npos) {
    // A "Mobile" at the very end of the string has no following character and does not count.
    size_t next = pos + kMobile.size();
    if (next < ua.size()) {
      char c = ua[next];
      if (c == '/' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')
        return true;
    }
    pos = ua.find(kMobile, pos + 1);
  }
  return false;
}

}  // namespace

uint32_t ClassifyDevice(std::string_view ua) {
  const bool mobileToken = HasMobileToken(ua);
  const bool android = Has(ua, "Android");
  const bool silk = Has(ua, "Silk");
  const bool phone = Has(ua, "iPhone") || Has(ua, "iPod") ||
                     (!silk && android && (Has(ua, "Android 2") || mobileToken)) ||
                     ((Has(ua, "BlackBerry") || Has(ua, "BB")) && mobileToken) || Has(ua, "Windows Phone");
  // An Android or Silk agent that failed the phone test is a tablet, e.g. "Android 4.4; Nexus 7"
  // without a Mobile token.
  const bool tablet = !phone && (Has(ua, "iPad") || android || silk || Has(ua, "RIM Tablet OS)") ||
                                 (Has(ua, "MSIE 10") && Has(ua, "; Touch")));
  uint32_t flags = 0;
  if (phone) {
    flags |= dfPhone;
    if (Has(ua, "iPhone")) flags |= dfIPhone;
    if (Has(ua, "iPod")) flags |= dfIPod;
  } else if (tablet) {
    flags |= dfTablet;
    if (Has(ua, "iPad")) flags |= dfIPad;
  }
  if (phone || tablet) {
    flags |= dfMobile;
    if (android || silk) flags |= dfAndroid;
  } else {
    flags |= dfDesktop;
  }
  // Only the iPhone (32), iPad (64) and iPod (128) bits can reach 32 here: an iPhone gives 4|32|2
  // = 38 and gets dfApple, while an Android phone gives 4|2|16 = 22 and does not.
  if (flags >= 32) flags |= dfApple;
  return flags;
}

}  // namespace norva
