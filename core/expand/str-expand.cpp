// The brace-macro expander: one scan per text, inner macros replaced first,
// values holding '}' expanded again one level deeper.
#include "core/expand/str-expand.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/base64.h"
#include "core/data/dictionary-abi.h"
#include "core/data/dictionary.h"
#include "core/trust/executable.h"
#include "core/crypto/hash.h"
#include "core/crypto/hmac.h"
#include "core/runtime/log.h"
#include "core/files/path.h"
#include "core/web/socket.h"
#include "core/expand/key-provider.h"
#include "core/runtime/time.h"
#include "core/web/url.h"

namespace {

// Resolve takes the first provider that returns true, so a key known to two of them belongs to the
// earlier one. ExpandMath matches by prefix and may claim a key of a later provider that begins
// with, say, "add" or "mod" if the argument yields a first operand.
constexpr StringExpandKeyProvider kProviders[] = {
    core::expand::ExpandPlatform, core::expand::ExpandBasic, core::expand::ExpandMath,
    core::expand::ExpandCore,     Path_ExpandKey,            Executable_ExpandKey,
    core::Base64::ExpandKey,      Hash_ExpandKey,            URL_ExpandKey,
    Socket_ExpandKey,             HMAC_ExpandKey,
};

// The longest part of a text a log line quotes.
constexpr int kLoggedTextLimit = 256;

// The result is the precision of "%.*s", which must be an int. It also bounds the read, as a
// string_view need not end in a null.
int LoggedLength(std::string_view text) {
  return text.size() < kLoggedTextLimit ? static_cast<int>(text.size()) : kLoggedTextLimit;
}

// The state of one String_Expand call, shared by its nested levels.
struct Expansion {
  // Both result and work area: the text of an open macro stays here from its '{' on until the
  // closing brace replaces it.
  std::string out;
  // The last value found (empty after a key nobody answered); a value that
  // begins with '{' leaves its brace open.
  std::string value;
  void* user;
  StringExpandProvider provider;
  // Read once per String_Expand call, so each "time" in one text gives the same value.
  int64_t now;
  size_t cap;
  bool stopped = false;
  std::string_view text;
};

// False once the output reached its cap: the expansion then stops everywhere.
bool Append(Expansion& e, std::string_view piece) {
  if (e.stopped) return false;
  if (e.out.size() + piece.size() <= e.cap) {
    e.out.append(piece);
    return true;
  }
  // Fills the output exactly to the cap: with a cap of 10 and 8 bytes written, a 5-byte piece adds
  // its first 2. The subtraction cannot underflow, since the output never grows past the cap.
  e.out.append(piece.substr(0, e.cap - e.out.size()));
  e.stopped = true;
  LOG_WARNING("String expansion stopped, output over %zu bytes [%.*s]", e.cap, LoggedLength(e.text), e.text.data());
  return false;
}

// Splits the macro at its first ':' and asks in a fixed order: "this", the built-in providers, the
// time keys, the caller's provider, then the fallback. The caller can therefore add keys but not
// override an answered built-in one. The value is both returned and kept in e.value, which
// ExpandLevel reads afterwards.
std::optional<std::string> Resolve(Expansion& e, std::string_view macro, std::string_view this_text) {
  std::string key(macro);
  std::string argument;
  std::optional<std::string> fallback;
  if (const size_t colon = macro.find(':'); colon != std::string_view::npos) {
    key = macro.substr(0, colon);
    argument = macro.substr(colon + 1);
  }
  if (argument.empty()) {
    // "{name||none}" asks for "name" and falls back to "none". With a non-empty argument the bars
    // are not looked for, so "{env:A||b}" passes "A||b" on whole.
    if (const size_t bars = key.find("||"); bars != std::string::npos) {
      fallback = key.substr(bars + 2);
      key.resize(bars);
    }
  }
  e.value.clear();
  if (core::expand::KeyIs(key, "this")) return e.value = std::string(this_text);
  std::ostringstream stream;
  for (StringExpandKeyProvider provider : kDefaultStringExpanders) {
    if (provider(key.c_str(), argument.c_str(), stream)) return e.value = stream.str();
    // Drops whatever a refusing provider wrote, so it cannot leak into the next one's value.
    stream.str("");
  }
  if (core::expand::KeyIs(key, "time") || core::expand::KeyIs(key, "time60")) {
    return e.value = std::to_string(e.now);
  }
  if (e.provider != nullptr && e.provider(e.user, key.c_str(), argument.c_str(), stream)) {
    return e.value = stream.str();
  }
  if (fallback) return e.value = *fallback;
  return std::nullopt;
}

// Scans left to right and resolves a macro when its '}' arrives, so inner ones come first. If y
// gives "1" and x1 gives "Z", "a{x{y}}" grows to "a{x{y", becomes "a{x1" and then "aZ". `open`
// holds the output offsets of the unclosed braces, innermost last.
void ExpandLevel(Expansion& e, std::string_view text, int depth) {
  // Ends the recursion for values that keep producing themselves; the text is written unexpanded.
  if (depth < 1) {
    LOG_DEBUG("String expansion failed, too deep macro in macro expansion [%.*s]", LoggedLength(text), text.data());
    Append(e, text);
    return;
  }
  const size_t start = e.out.size();
  std::vector<size_t> open;
  for (size_t at = 0; at < text.size(); ++at) {
    if (e.stopped) return;
    const char c = text[at];
    if (c != '{' && c != '}') {
      // Plain text up to the next brace goes out in one piece.
      const size_t brace = std::min(text.find_first_of("{}", at), text.size());
      Append(e, text.substr(at, brace - at));
      // The loop's ++at then lands on the brace. The current character is not a brace, so brace is
      // at least 1 here.
      at = brace - 1;
      continue;
    }
    if (c == '{') {
      if (open.size() >= kStringExpandMaxBraces) {
        LOG_DEBUG("String expansion failed, too many nested braces [%.*s]", LoggedLength(text), text.data());
        return;
      }
      open.push_back(e.out.size());
      Append(e, "{");
      continue;
    }
    if (c != '}' || open.empty()) {
      Append(e, std::string_view(&c, 1));
      continue;
    }
    const size_t brace = open.back();
    open.pop_back();
    const std::string macro = e.out.substr(brace + 1);
    // "this" stands for what this level has written before the outermost open brace: "ab" in
    // "ab{this}".
    const size_t outermost = open.empty() ? brace : open.front();
    std::optional<std::string> value =
        macro.empty() ? std::nullopt : Resolve(e, macro, std::string_view(e.out).substr(start, outermost - start));
    // Putting the brace back leaves an unknown "{foo}", and an empty "{}", as written.
    if (!value) {
      Append(e, "}");
      continue;
    }
    e.out.resize(brace);
    // Without a '}' the value cannot complete a macro, so another level would change nothing.
    if (value->find('}') != std::string::npos) {
      ExpandLevel(e, *value, depth - 1);
    } else {
      Append(e, *value);
    }
    // Lets text after the macro complete a value: "{a" followed by "}" resolves "a". The test
    // reads e.value because a nested level may have replaced it; a value "{x}" that expanded to
    // "1" does not reopen.
    if (!e.value.empty() && e.value.front() == '{' && e.out.size() > brace) open.push_back(brace);
  }
}

}  // namespace

const std::span<const StringExpandKeyProvider> kDefaultStringExpanders(kProviders);

std::string String_Expand(std::string_view text, void* user, StringExpandProvider provider) {
  // Without an opening brace there is no macro: the text stands as it is
  // (addresses and paths mostly, expanded once per request).
  if (text.find('{') == std::string_view::npos) return std::string(text);
  Expansion e{.user = user,
              .provider = provider,
              .now = static_cast<int64_t>(Time_GetCurrentEncodedGMT()),
              .cap = text.size() + kStringExpandMaxGrowth,
              .text = text};
  ExpandLevel(e, text, kStringExpandMaxDepth);
  // e.out is a member, not a local variable, so without the move it would be copied.
  return std::move(e.out);
}

bool String_ExpandDictionary(void* dictionary, void* user, StringExpandProvider provider) {
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(dictionary, &item); more;
       more = Dictionary_ItemGetNext(dictionary, item, &item)) {
    const int type = Dictionary_ItemGetType(dictionary, item);
    if (type == kDictionaryTypeList || type == kDictionaryTypeDictionary) {
      void* child = nullptr;
      if (Dictionary_ItemGetDictionaryHandle(dictionary, item, &child)) String_ExpandDictionary(child, user, provider);
    } else if (type == kDictionaryTypeString) {
      const char* value = nullptr;
      int length = 0;
      if (Dictionary_ItemGetBufferPtr(dictionary, item, &value, &length)) {
        // The expansion is complete in its own string before the item is overwritten.
        const std::string expanded = String_Expand(std::string_view(value, length), user, provider);
        Dictionary_ItemSetBuffer(dictionary, item, expanded);
      }
    }
  }
  return true;
}
