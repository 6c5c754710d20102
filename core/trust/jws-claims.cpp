// Time claims of JWS payloads ("exp", "nbf"; RFC 7519 section 4.1).
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/trust/jws.h"

namespace {

// Checks the time limits that a JWS payload sets for itself against the current GMT time. Callers
// build a list of check functions, each with one argument, and Validate runs them over the
// payload's Dictionary. Both time checks first sort their claim into missing, present or
// malformed: the argument settles a missing one, a malformed one fails, and a present number is
// compared with the clock.
enum class Claim { kMissing, kPresent, kMalformed };

// A number claim; a present value of another type is malformed.
Claim ReadClaim(void* payload, const char* key, double* value) {
  int type = 0;
  if (!Dictionary_GetTypeByKey(payload, key, &type)) return Claim::kMissing;
  // Whole and fractional numbers both count and are read as a double. A quoted "1000" is
  // malformed, so it fails even where the claim is optional.
  if (type != kDictionaryTypeFloat64 && type != kDictionaryTypeInt64) return Claim::kMalformed;
  return Dictionary_GetFloatByKey(payload, key, value) ? Claim::kPresent : Claim::kMalformed;
}

// A bool argument false makes the claim required; anything else optional.
bool MissingPasses(const core::JWSClaimArgument& argument) {
  const bool* optional = std::get_if<bool>(&argument);
  return optional == nullptr || *optional;
}

}  // namespace

namespace core {

bool JWSClaim::Exp(void* payload, const JWSClaimArgument& argument) {
  CHECK_POINTER(payload);
  double exp = 0;
  switch (ReadClaim(payload, "exp", &exp)) {
    case Claim::kMissing: return MissingPasses(argument);
    case Claim::kMalformed: return false;
    case Claim::kPresent: break;
  }
  const double now = Time_GetCurrentEncodedGMT();
  // The limit itself counts as expired: with exp 1000, now 999 passes and now 1000 fails.
  if (now >= exp) {
    LOG_DEBUG("JWS claim exp failed validation (%.0f >= %.0f)", now, exp);
    return false;
  }
  return true;
}

bool JWSClaim::Nbf(void* payload, const JWSClaimArgument& argument) {
  CHECK_POINTER(payload);
  double nbf = 0;
  switch (ReadClaim(payload, "nbf", &nbf)) {
    case Claim::kMissing: return MissingPasses(argument);
    case Claim::kMalformed: return false;
    case Claim::kPresent: break;
  }
  const double now = Time_GetCurrentEncodedGMT();
  // The start itself is allowed: nbf 1000 passes from now 1000 on.
  if (now < nbf) {
    LOG_DEBUG("JWS claim nbf failed validation (%.0f < %.0f)", now, nbf);
    return false;
  }
  return true;
}

void JWSClaims::Add(JWSClaimFunction function, JWSClaimArgument argument) {
  CHECK_POINTER(function);
  checks_.emplace_back(function, std::move(argument));
}

bool JWSClaims::Validate(void* payload) const {
  for (const auto& [function, argument] : checks_)
    if (!function(payload, argument)) return false;
  return true;
}

}  // namespace core
