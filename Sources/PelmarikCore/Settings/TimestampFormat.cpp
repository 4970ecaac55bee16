#include "PelmarikCore/Settings/TimestampFormat.h"

#include <ctime>

namespace pelmarik::TimestampFormat {

std::string now(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // floor, not truncation toward zero, so times before 1970 do not round up a second.
    std::time_t seconds = static_cast<std::time_t>(floor<std::chrono::seconds>(time).time_since_epoch().count());
    // Picks up a changed TZ; glibc serialises it internally.
    ::tzset();
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) return "0000-00-00 00:00:00";
    char buffer[64];
    size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buffer, length);
}

} // namespace pelmarik::TimestampFormat
