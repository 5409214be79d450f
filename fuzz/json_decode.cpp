// The JSON reader on request bodies and stored texts: both readers into the request records,
// the token record and a free value. What the whole-text reader accepts as a value must write
// back compactly and indented and read back equal; records, whatever they were filled with, must
// write and read back to the same text; a syntax error is the same for every target type.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "model/requests.hpp"
#include "velmor-rest/gate_token_base.hpp"
#include "velmor-rest/json/codec.hpp"

namespace {

namespace json = velmor_rest::json;
using velmor_rest::etc::MaybeError;

constexpr std::string_view kMismatch = "json: cannot unmarshal ";

bool isMismatch(const MaybeError& err) { return err && err->text.starts_with(kMismatch); }

std::string errorText(const MaybeError& err) { return err ? err->text : std::string("(none)"); }

// A value the reader produced writes and reads back equal, in every layout.
void roundTripValue(const json::Value& v) {
  auto compact = json::WriteCompact(v);
  fuzz::Check(static_cast<bool>(compact), "an accepted value writes compactly",
              compact ? std::string_view() : std::string_view(compact.error().text));
  json::Value back;
  MaybeError err = json::ReadWhole(*compact, back);
  fuzz::Check(!err, "the compact form of a value reads back", errorText(err) + " in " + *compact);
  fuzz::Check(back == v, "the compact form reads back equal", *compact);
  auto again = json::WriteCompact(back);
  fuzz::Check(again && *again == *compact, "writing is stable over a round trip", *compact);
  for (std::string_view indent : {std::string_view("\t"), std::string_view("  ")}) {
    auto indented = json::WriteIndented(v, indent);
    fuzz::Check(static_cast<bool>(indented), "an accepted value writes indented");
    json::Value fromIndented;
    err = json::ReadWhole(*indented, fromIndented);
    fuzz::Check(!err && fromIndented == v, "the indented form reads back equal", *indented);
  }
}

template <class T>
std::string compactOf(const T& record) {
  auto text = json::WriteCompact(record);
  fuzz::Check(static_cast<bool>(text), "a record of texts, integers and booleans always writes",
              text ? std::string_view() : std::string_view(text.error().text));
  return *text;
}

// Whatever a reader left in the record writes and reads back to the same text.
template <class T>
void roundTripRecord(const T& record) {
  std::string first = compactOf(record);
  T back;
  MaybeError err = json::ReadWhole(first, back);
  fuzz::Check(!err, "a written record reads back", errorText(err) + " in " + first);
  fuzz::Check(compactOf(back) == first, "a written record reads back the same", first);
}

// Syntax is judged before any member is set, so a syntax error does not depend on the target
// type; any other failure of a record is a kind mismatch.
void sameSyntaxVerdict(const MaybeError& asValue, const MaybeError& asRecord) {
  if (asValue && !isMismatch(asValue)) {
    fuzz::Check(asRecord && asRecord->text == asValue->text,
                "a syntax error is the same for every target type",
                errorText(asValue) + " vs " + errorText(asRecord));
  } else if (asRecord) {
    fuzz::Check(isMismatch(asRecord), "a well-formed body fails a record only by a kind mismatch",
                asRecord->text);
  }
}

// Nothing is filled from a body whose syntax is wrong, nor from a top-level value that is not an
// object (null included).
template <class T>
void checkUnfilled(const T& record, const MaybeError& asValue, const json::Value& value) {
  bool syntaxError = asValue && !isMismatch(asValue);
  bool objectRead = !asValue && value.kind == json::Value::Kind::Object;
  if (syntaxError || (!asValue && !objectRead)) {
    fuzz::Check(compactOf(record) == compactOf(T{}), "nothing is filled from this body",
                compactOf(record));
  }
}

template <class T>
void readRecord(std::string_view in, const MaybeError& streamValue, const json::Value& streamed,
                const MaybeError& wholeValue, const json::Value& whole) {
  T fromStream;
  MaybeError streamErr = json::DecodeStream(in, fromStream);
  sameSyntaxVerdict(streamValue, streamErr);
  checkUnfilled(fromStream, streamValue, streamed);
  roundTripRecord(fromStream);

  T fromWhole;
  MaybeError wholeErr = json::ReadWhole(in, fromWhole);
  sameSyntaxVerdict(wholeValue, wholeErr);
  checkUnfilled(fromWhole, wholeValue, whole);
  roundTripRecord(fromWhole);
  if (!wholeErr) {
    fuzz::Check(!streamErr, "what the whole-text reader takes, the request decoder takes",
                errorText(streamErr));
    fuzz::Check(compactOf(fromStream) == compactOf(fromWhole), "both readers fill the same record");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::AsText(data, size);

  json::Value streamed;
  MaybeError streamErr = json::DecodeStream(in, streamed);
  if (!streamErr) roundTripValue(streamed);

  json::Value whole;
  MaybeError wholeErr = json::ReadWhole(in, whole);
  if (!wholeErr) {
    roundTripValue(whole);
    fuzz::Check(!streamErr && streamed == whole,
                "what the whole-text reader takes, the request decoder reads the same");
  }

  readRecord<model::ItemUrlScrapReq>(in, streamErr, streamed, wholeErr, whole);
  readRecord<model::ProductPageGetReq>(in, streamErr, streamed, wholeErr, whole);
  readRecord<velmor_rest::GateTokenBase>(in, streamErr, streamed, wholeErr, whole);
  return 0;
}
