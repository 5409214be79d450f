#pragma once
// Numbers: what a JSON number literal fits, and the system's decimal forms of floats.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor_rest::json::detail {

// Each parser takes a syntactically valid JSON number literal. The literal text decides: an
// integer takes no fraction and no exponent ("1.0" and "1e2" do not fit) and must be in range;
// a float takes the nearest value, a literal too small for the type gives zero and one too
// large does not fit.
[[nodiscard]] bool ParseIntegerLiteral(std::string_view literal, std::int64_t& out) noexcept;
[[nodiscard]] bool ParseFloat32Literal(std::string_view literal, float& out) noexcept;
[[nodiscard]] bool ParseFloat64Literal(std::string_view literal, double& out) noexcept;

// A finite float as JSON: the shortest decimal that reads back to the same value, in plain
// notation when it is 0 or its magnitude (compared in the type's precision) is in [1e-6, 1e21),
// otherwise in exponent form with an explicit sign ("1e-7", "1e+21").
void AppendJsonFloat32(std::string& out, float value);
void AppendJsonFloat64(std::string& out, double value);

// The printed form of a free-typed number: shortest digits, plain notation when the decimal
// exponent is in [-4, 6), otherwise exponent form with at least two exponent digits ("1.5e+06").
void AppendPrintedFloat64(std::string& out, double value);

}  // namespace velmor_rest::json::detail
