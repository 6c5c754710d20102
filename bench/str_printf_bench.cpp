// The printf engine side by side with the C library's snprintf and with
// fmt::format, for the conversions the system uses most.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "core/text/str-printf.h"

namespace {

// Times single conversions (integer, string, fixed-point, JSON number) and a whole log line
// through the competing formatters. Each single-conversion row hands a format and one of these
// constants to a template that owns the timed loop. The engine's rows first compare one untimed
// result with the expected text. The log-line rows carry their own loops, since the templates take
// just one value.
constexpr int kInteger = 1234567;
constexpr const char* kText = "a short log text";
constexpr double kFloat = 3.14159265358979;
constexpr double kDictionaryFloat = 1234.5678;

void CheckOrDie(benchmark::State& state, const std::string& ours, const std::string& reference) {
  // An error set before the timed loop makes that loop run zero times, so callers need not return
  // after a mismatch.
  if (ours != reference) state.SkipWithError(("result differs: " + ours + " vs " + reference).c_str());
}

template <typename T>
void Engine(benchmark::State& state, const char* format, T value) {
  // Declared outside the loop, so capacity gained in one call can serve the next.
  std::string out;
  for (auto _ : state) {
    String_PrintFormat(out, format, value);
    benchmark::DoNotOptimize(out.data());
  }
}

// The format is hidden from the compiler, which would otherwise turn some
// snprintf calls into copies.
template <typename T>
void CLibrary(benchmark::State& state, const char* format, T value) {
  char buffer[64];
  // The pointer itself is volatile, not the characters, so each call has to load it again.
  const char* volatile opaque = format;
  for (auto _ : state) {
    std::snprintf(buffer, sizeof buffer, opaque, value);
    benchmark::DoNotOptimize(buffer);
  }
}

template <typename T>
void Fmt(benchmark::State& state, const char* format, T value) {
  fmt::memory_buffer buffer;
  for (auto _ : state) {
    // Drops the previous text but keeps the storage; without it the results would pile up behind
    // each other.
    buffer.clear();
    // The format arrives as a parameter, so fmt cannot check it at compile time; fmt::runtime
    // defers that to the call.
    fmt::format_to(std::back_inserter(buffer), fmt::runtime(format), value);
    benchmark::DoNotOptimize(buffer.data());
  }
}

void Integer_Engine(benchmark::State& s) {
  CheckOrDie(s, String_Print("%d", kInteger), "1234567");
  Engine(s, "%d", kInteger);
}
void Integer_CLibrary(benchmark::State& s) { CLibrary(s, "%d", kInteger); }
void Integer_Fmt(benchmark::State& s) { Fmt(s, "{}", kInteger); }

void String_Engine(benchmark::State& s) {
  CheckOrDie(s, String_Print("%s", kText), kText);
  Engine(s, "%s", kText);
}
void String_CLibrary(benchmark::State& s) { CLibrary(s, "%s", kText); }
void String_Fmt(benchmark::State& s) { Fmt(s, "{}", kText); }

void Fixed_Engine(benchmark::State& s) {
  // Rounding to three decimals gives "3.142", five characters, which the 0 flag pads to the width
  // of eight.
  CheckOrDie(s, String_Print("%08.3f", kFloat), "0003.142");
  Engine(s, "%08.3f", kFloat);
}
void Fixed_CLibrary(benchmark::State& s) { CLibrary(s, "%08.3f", kFloat); }
void Fixed_Fmt(benchmark::State& s) { Fmt(s, "{:08.3f}", kFloat); }

// "%jg" has no counterpart: the others print the same number with "%.12g".
void JsonFloat_Engine(benchmark::State& s) {
  CheckOrDie(s, String_Print("%jg", kDictionaryFloat), "1234.5678");
  Engine(s, "%jg", kDictionaryFloat);
}
void JsonFloat_CLibrary(benchmark::State& s) { CLibrary(s, "%.12g", kDictionaryFloat); }
void JsonFloat_Fmt(benchmark::State& s) { Fmt(s, "{:.12g}", kDictionaryFloat); }

void LogLine_Engine(benchmark::State& s) {
  std::string out;
  for (auto _ : s) {
    String_PrintFormat(out, "Request %s finished with %d after %.3f s", kText, kInteger, kFloat);
    benchmark::DoNotOptimize(out.data());
  }
}
void LogLine_CLibrary(benchmark::State& s) {
  // The finished line is 60 characters, so nothing is truncated; a longer text constant has to
  // keep it below 128.
  char buffer[128];
  for (auto _ : s) {
    std::snprintf(buffer, sizeof buffer, "Request %s finished with %d after %.3f s", kText, kInteger, kFloat);
    benchmark::DoNotOptimize(buffer);
  }
}

}  // namespace

BENCHMARK(Integer_Engine);
BENCHMARK(Integer_CLibrary);
BENCHMARK(Integer_Fmt);
BENCHMARK(String_Engine);
BENCHMARK(String_CLibrary);
BENCHMARK(String_Fmt);
BENCHMARK(Fixed_Engine);
BENCHMARK(Fixed_CLibrary);
BENCHMARK(Fixed_Fmt);
BENCHMARK(JsonFloat_Engine);
BENCHMARK(JsonFloat_CLibrary);
BENCHMARK(JsonFloat_Fmt);
BENCHMARK(LogLine_Engine);
BENCHMARK(LogLine_CLibrary);
