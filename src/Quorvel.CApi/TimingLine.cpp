/*
 * Formats the periodic performance line and writes it. Format combines the process counters passed
 * in with the stage figures and counts read from the pipeline. Fixed prints each decimal by
 * rounding the exact binary expansion. WriteIfDue acts only at multiples of 60, picks the path at
 * each call and swallows any failure.
 */
#include "Quorvel.CApi/TimingLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/parameters/Settings.h"
#include "platform/files/PrivateFile.h"
#include "platform/files/TempFolder.h"
#include "platform/locale/DecimalSeparator.h"

namespace Quorvel::CApi {
namespace {

// Enough fractional digits for the exact expansion of any double (the smallest has 1074).
constexpr int kExactDigits = 1100;

// Adds one unit in the last place of a string of decimal digits.
void Increment(std::string& digits) {
  // Walks from the last digit, turning 9s into 0s until one digit can be raised. "129" becomes
  // "130", and "999" becomes "000" and then gains a leading 1 to give "1000".
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

std::string TwoPassText(const Core::Pipeline::QuorvelPipeline& p) {
  // "auto-off" means two-pass is on in the settings but the pipeline is currently suppressing it.
  if (!p.Deage().twoPassOn) return "off";
  return p.TwoPassSuppressed() ? "auto-off" : "on";
}

}  // namespace

std::string TimingLine::Fixed(double value, int decimals, std::string_view separator) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // The upper bound keeps fraction[decimals] inside the 1100 digits that to_chars produces.
  // Negative counts are treated as 0.
  decimals = std::clamp(decimals, 0, kExactDigits - 1);

  // The exact decimal expansion of the magnitude: every digit, no rounding.
  char buffer[310 + 1 + kExactDigits + 8];
  // Every finite double has a terminating binary fraction of at most 1074 decimal digits, so 1100
  // digits print it exactly and the rest are zeros.
  const auto res =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed, kExactDigits);
  // Only a buffer too small for the expansion reaches here.
  if (res.ec != std::errc()) return "NaN";
  const std::string_view exact(buffer, static_cast<size_t>(res.ptr - buffer));
  // Fixed format with a non-zero precision always contains a point, so point is never npos.
  const size_t point = exact.find('.');
  const std::string_view whole = exact.substr(0, point);
  const std::string_view fraction = exact.substr(point + 1);

  std::string digits(whole);
  digits.append(fraction.substr(0, static_cast<size_t>(decimals)));
  // Halves away from zero: the first dropped digit alone decides.
  if (fraction[static_cast<size_t>(decimals)] >= '5') Increment(digits);

  // 2.25 at 1 decimal gives digits "22" with next digit '5', so "23" prints as "2.3". 0.95 is
  // stored just below 0.95 and gives "0.9". 9.96 carries to "100" and prints as "10.0".
  const size_t wholeDigits = digits.size() - static_cast<size_t>(decimals);
  std::string out;
  // A value that rounds to all zeros drops its sign: -0.04 at 1 decimal gives "0.0".
  if (value < 0 && digits.find_first_not_of('0') != std::string::npos) out += '-';
  out.append(digits, 0, wholeDigits);
  if (decimals > 0) {
    out += separator;
    out.append(digits, wholeDigits, std::string::npos);
  }
  return out;
}

std::string TimingLine::Format(int64_t frameCount, double totalProcessMs,
                               const Core::Pipeline::QuorvelPipeline& p, std::string_view separator) {
  const auto one = [&](double v) { return Fixed(v, 1, separator); };
  // WriteIfDue guarantees frameCount is at least 60. A zero total makes avg 0, and the fps field
  // then prints "Infinity".
  const double avg = totalProcessMs / static_cast<double>(frameCount);
  const auto& deage = p.Deage();
  // Before any de-age call the ratio is 0 rather than a division by zero.
  const double ratio = deage.deageCallCount > 0 ? static_cast<double>(deage.deageInferCount) /
                                                      static_cast<double>(deage.deageCallCount)
                                                : 0.0;
  std::string line;
  // Integer fields use std::to_string and never carry the locale separator.
  line += "frames=" + std::to_string(frameCount);
  line += " avgProcessMs=" + one(avg);
  line += " fps~=" + one(1000.0 / avg);
  line += " twoPass=" + TwoPassText(p);
  line += " detMs=" + one(p.get_DetMs());
  line += " blazeMs=" + one(p.get_BlazeMs());
  line += " meshMs=" + one(p.get_MeshMs());
  line += " parseMs=" + one(p.get_ParseMs());
  line += " deageMs=" + one(p.get_DeageMs());
  line += " morphMs=" + one(p.get_MorphMs());
  line += " retouchMs=" + one(p.get_RetouchMs());
  line += " underEyeMs=" + one(p.get_UnderEyeMs());
  line += " relightMs=" + one(p.get_RelightMs());
  line += " deageInfer=" + std::to_string(deage.deageInferCount);
  line += " deageCalls=" + std::to_string(deage.deageCallCount);
  line += " runFullRatio=" + Fixed(ratio, 2, separator);
  line += " cadence=" + std::to_string(deage.deageCadence);
  line += " blazeInfer=" + std::to_string(p.Detection().detectorRuns);
  line += " boxCadence=" + std::to_string(p.Detection().boxCadence);
  return line;
}

std::filesystem::path TimingLine::Path() {
  const auto named = Core::Parameters::Settings::Get("QUORVEL_TIMING_FILE");
  // A variable set to an empty value is treated as unset.
  if (named && !named->empty()) return std::filesystem::path(*named);
  return Platform::TempFolder() / kFileName;
}

void TimingLine::WriteIfDue(int64_t frameCount, double totalProcessMs,
                            const Core::Pipeline::QuorvelPipeline& pipeline) noexcept {
  if (frameCount <= 0 || frameCount % kEvery != 0) return;
  try {
    const std::filesystem::path path = Path();
    // The separator is read at each write, so a locale change shows in the next line.
    Platform::WritePrivateFile(path,
                               Format(frameCount, totalProcessMs, pipeline, Platform::DecimalSeparator()));
  } catch (...) {
    // A missing folder or an unwritable file leaves no trace.
  }
}

}  // namespace Quorvel::CApi
