#pragma once

#include <string>

namespace radio {

// "YYYY-MM-DDTHH:MM:SS.sssZ", the frames' form of a UTC time.
std::string datetime_text(int year, int month, int day, int hour, int minute, double second);

}  // namespace radio
