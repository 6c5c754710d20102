// Expansion keys of signed 64-bit arithmetic, wrapping on overflow.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/expand/key-provider.h"

namespace core::expand {
namespace {

enum class Operation { kAdd, kSub, kMul, kDiv, kMod };

// Matches by prefix, so longer names work too: "modulo" gives kMod and "subtract" gives kSub. With
// no match ExpandMath refuses the key.
std::optional<Operation> OperationOf(std::string_view name) {
  if (KeyStartsWith(name, "add")) return Operation::kAdd;
  if (KeyStartsWith(name, "sub")) return Operation::kSub;
  if (KeyStartsWith(name, "mul")) return Operation::kMul;
  if (KeyStartsWith(name, "div")) return Operation::kDiv;
  if (KeyStartsWith(name, "mod")) return Operation::kMod;
  return std::nullopt;
}

// Division by zero writes "Infinity", remainder by zero "NaN"; the one
// quotient that overflows wraps like the other operations.
void Calculate(Operation operation, int64_t a, int64_t b, std::ostream& out) {
  // Unsigned arithmetic wraps modulo 2^64, where signed overflow would be undefined. The largest
  // int64_t plus 1 thus comes back from the cast as the smallest.
  const auto ua = static_cast<uint64_t>(a);
  const auto ub = static_cast<uint64_t>(b);
  // The smallest value divided by -1 would be 2^63, one more than int64_t holds, and both / and %
  // are undefined for that pair. The quotient is therefore written as a itself and the remainder
  // as 0.
  const bool overflows = a == std::numeric_limits<int64_t>::min() && b == -1;
  switch (operation) {
    case Operation::kAdd:
      out << static_cast<int64_t>(ua + ub);
      return;
    case Operation::kSub:
      out << static_cast<int64_t>(ua - ub);
      return;
    case Operation::kMul:
      out << static_cast<int64_t>(ua * ub);
      return;
    case Operation::kDiv:
      if (b == 0) {
        out << "Infinity";
      } else {
        out << (overflows ? a : a / b);
      }
      return;
    case Operation::kMod:
      if (b == 0) {
        out << "NaN";
      } else {
        out << (overflows ? 0 : a % b);
      }
      return;
  }
}

}  // namespace

// Takes the operation from the first part of the argument when the key is "math", otherwise from
// the key itself. The next part is the first operand and whatever remains is the second. Each
// refusal comes before anything is written.
bool ExpandMath(const char* key, const char* argument, std::ostream& out) {
  std::string_view rest(argument != nullptr ? argument : "");
  std::optional<Operation> operation;
  if (KeyIs(key, "math")) {
    const std::optional<std::string_view> name = NextPart(&rest);
    if (!name) return false;
    operation = OperationOf(*name);
  } else {
    operation = OperationOf(key);
  }
  if (!operation) return false;
  const std::optional<std::string_view> a = NextPart(&rest);
  if (!a) return false;
  Calculate(*operation, ReadInt64(*a), ReadInt64(rest), out);
  return true;
}

}  // namespace core::expand
