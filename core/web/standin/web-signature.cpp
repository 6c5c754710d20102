/*
 * Splits a compact signature at its dots, decodes the middle part and loads it as JSON into the
 * caller's dictionary.
 */
#include "core/web/standin/web-signature.h"

#include <string>
#include <vector>

#include "core/formats/json.h"
#include "core/text/base64.h"

namespace {

constexpr int kMalformedSignature = 9;
constexpr int kNotVerified = 10;

}  // namespace

bool WebSignature_Decode(void* target, CertStore*, std::string_view text, bool verify, int* error) {
  const size_t first = text.find('.');
  // Passes npos on, so that text without a dot is not searched again from its start.
  const size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos || first == 0) {
    *error = kMalformedSignature;
    return false;
  }
  const std::vector<uint8_t> payload = core::Base64::UrlDecode(std::string(text.substr(first + 1, second - first - 1)));
  if (payload.empty()) {
    *error = kMalformedSignature;
    return false;
  }
  // Comes after the shape checks, so malformed text gives 9 even when verification is asked for,
  // and before the load, so `target` stays untouched.
  if (verify) {
    *error = kNotVerified;
    return false;
  }
  core::JSON json(target);
  if (!json.Load(payload.data(), payload.size())) {
    *error = json.GetLastError();
    return false;
  }
  *error = 0;
  return true;
}
