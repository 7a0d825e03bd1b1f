#pragma once
// Classification of a browser by its User-Agent header.
#include <cstdint>
#include <string_view>

namespace norva {

// Device flag bits returned by ClassifyDevice.
enum TNorvaDeviceFlag : uint32_t {
  dfDesktop = 1,
  dfMobile = 2,  // phone or tablet
  dfPhone = 4,
  dfTablet = 8,
  dfAndroid = 16,  // phone or tablet naming "Android" or "Silk"
  dfIPhone = 32,
  dfIPad = 64,
  dfIPod = 128,
  dfApple = 256,  // any of iPhone, iPad, iPod
};

// Returns the device flags of a user agent (all tests case-sensitive).
uint32_t ClassifyDevice(std::string_view userAgent);

}  // namespace norva
