/*
 * Finds the text of an HTTP status code by binary search in a constant table, so a new entry has
 * to go in at its place by code.
 */
#include "core/web/webserver-status.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

struct StatusText {
  int code;
  const char* text;
};

// Sorted by code.
constexpr std::array<StatusText, 21> kStatusTexts = {{
    {0, ""},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Authorization Required"},
    {403, "Forbidden"},
    {404, "Object Not Found"},
    {405, "Method Not Allowed"},
    {416, "Requested Range Not Satisfiable"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {509, "Bandwidth Limit Exceeded"},
}};
// The search relies on ascending codes, so an entry out of place stops the build instead of making
// look-ups miss.
static_assert(std::is_sorted(kStatusTexts.begin(), kStatusTexts.end(),
                             [](const StatusText& a, const StatusText& b) { return a.code < b.code; }));

}  // namespace

const char* WebServer_TranslateResponseCode(int code) {
  const auto found = std::lower_bound(kStatusTexts.begin(), kStatusTexts.end(), code,
                                      [](const StatusText& entry, int wanted) { return entry.code < wanted; });
  // The search stops at the first code not below the wanted one: 418 lands on 429 and gives null,
  // as does 600, which runs off the end.
  if (found == kStatusTexts.end() || found->code != code) return nullptr;
  return found->text;
}
