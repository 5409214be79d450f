#pragma once
// Small utilities: qualified names, console lists, numbers as text, random tokens, time.
#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmor_rest::etc {

// "module.Operation " of the calling function (the default argument is evaluated at the call
// site), for example "locals.GuestKeyPairGet ".
std::string CurrFuncName(std::source_location where = std::source_location::current());
// The same reduction applied to a compiler-produced function signature.
std::string QualifiedName(std::string_view signature);

// Console line "[" + values joined by single blanks + "]".
void Tp(std::initializer_list<std::string_view> values);

namespace detail {
std::string NumToStrSigned(std::int64_t v);
std::string NumToStrFloat(double v);
std::string NumToStrOutOfRange(std::string_view kind);
}  // namespace detail

// Decimal text for int, int32, int64; six fixed decimals for float32 and float64; any other kind
// gives its kind's name followed by " is Out of Range".
template <class T>
std::string NumToStr(T num) {
  if constexpr (std::is_same_v<T, int> || std::is_same_v<T, std::int32_t> ||
                std::is_same_v<T, std::int64_t> || std::is_same_v<T, long long> ||
                std::is_same_v<T, long>) {
    return detail::NumToStrSigned(static_cast<std::int64_t>(num));
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    return detail::NumToStrFloat(static_cast<double>(num));
  } else if constexpr (std::is_same_v<T, std::int8_t>) {
    return detail::NumToStrOutOfRange("int8");
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return detail::NumToStrOutOfRange("int16");
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return detail::NumToStrOutOfRange("uint8");
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return detail::NumToStrOutOfRange("uint16");
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return detail::NumToStrOutOfRange("uint32");
  } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, unsigned long long>) {
    return detail::NumToStrOutOfRange("uint64");
  } else if constexpr (std::is_same_v<T, bool>) {
    return detail::NumToStrOutOfRange("bool");
  } else {
    return detail::NumToStrOutOfRange("string");
  }
}

// i characters of URL-safe Base64 over i bytes from the system's secure random source.
std::string RandString(int i);

// Unix seconds now, plus the offset when one is given.
std::int64_t GetNowUnix();
std::int64_t GetNowUnix(std::initializer_list<std::int64_t> sec);

}  // namespace velmor_rest::etc
