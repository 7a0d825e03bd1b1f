#pragma once

#include <string>
#include <string_view>

#include "platform/date_time.h"

namespace norva {

// "Sun, 06 Nov 1994 08:49:37 GMT" for a local date-time (converted to GMT).
std::string LocalDateTimeToHttpStr(TDateTime Local);
// Same for a date-time already in GMT.
std::string GMTDateTimeToHttpStr(TDateTime GMT);
// Cookie form "Sun, 06-Nov-1994 08:49:37 GMT" for a local date-time.
std::string LocalDateTimeToCookieStr(TDateTime Local);
// Parses an HTTP date (RFC 1123, RFC 850 or asctime form, GMT) into local
// time; returns false (Local untouched) when the text is not a date.
bool HttpStrToLocalDateTime(std::string_view Text, TDateTime& Local);

}  // namespace norva
