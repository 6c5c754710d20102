// URL text: taking URLs apart, comparing them, splitting queries, and
// normalising, joining and encoding them.
//
// These functions do not validate: they cut the text at fixed delimiter
// characters, also for text that is no well-formed URL. The rules are the
// system's own (joined URLs keep and merge queries, query pairs are sorted,
// the domain is the last two labels), not those of RFC 3986. A null text is
// fatal. Views point into the caller's text; an absent part is a view with a
// null data pointer.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// Taking URLs apart.

// The text before the first "://"; absent when there is none or the scheme
// before it would be empty.
std::string_view URL_ParseProtocol(const char* text);
// The text begins with the scheme (case-sensitive) followed by "://".
bool URL_CompareProtocol(const char* text, const char* scheme);
// The start of the host part (after the scheme and any user information);
// true when the text has a scheme.
bool URL_ParseHostPtr(const char* text, const char** start);
// The host part up to the first '/' or '\\' (a port, and a query without a
// path before it, included); `without_port` cuts it at its first ':'.
std::string_view URL_ParseHost(const char* text, bool without_port);
// The explicit port (decimal) after the host; true when it is above 0.
bool URL_ParseHostPort(const char* text, int* port);
// The explicit port, else the scheme's default port, else 0.
int URL_ParsePort(const char* text);
// The host is "127.0.0.1", or "localhost" in any case.
bool URL_IsLocalhost(const char* text);
std::string_view URL_ParseUsername(const char* text);
std::string_view URL_ParsePassword(const char* text);
// The last two dot-separated labels of the host (the whole host with fewer
// than two dots), without a port.
bool URL_ParseDomainPtr(const char* text, const char** start);
std::string_view URL_ParseDomain(const char* text);
// The start of the path (query and fragment included to the end of the
// text); a drive path "/C:" starts at its letter. False without a path.
bool URL_ParsePathPtr(const char* text, const char** start);
// The path up to the first '?' or '#'; `without_filename` keeps only its
// directory part with the trailing separator. Empty without a path.
std::string URL_ParsePath(const char* text, bool without_filename);
std::string_view URL_ParseFilename(const char* text);
// The character after the last separator of the path; false when nothing,
// '?' or '#' follows that separator.
bool URL_ParseFilenamePtr(const char* text, const char** start);
// The query with its leading '?', up to the '#' after it; absent without '?'.
std::string_view URL_ParseQuery(const char* text);
// From the first '#' to the end; an empty view at the end without one.
std::string_view URL_ParseFragment(const char* text);
// The decoded value of the first query pair whose decoded key equals the
// name in any case; no value when the query or the key is missing.
std::optional<std::string> URL_ParseQueryParam(const char* text, std::string_view name);

// Query pairs, in order, percent-decoded ('+' stays '+'). The callback's
// false stops the split and makes it answer false.
using URLQueryCallback = bool (*)(void* user, int index, const std::string& key, const std::string& value);
bool URL_SplitQuery(std::string_view query, void* user, URLQueryCallback callback);
// Adds every pair to the Dictionary as a String item, duplicates kept.
bool URL_SplitQueryToDictionary(std::string_view query, void* dictionary);

// Comparing (without regard to case).
bool URL_CompareHosts(const char* a, const char* b);
bool URL_CompareDomains(const char* a, const char* b);

// Editing in place.
// Erases the query; a fragment after it stays.
void URL_RemoveQuery(std::string& url);
void URL_RemoveFragment(std::string& url);
// Erases the file name of the path; a query or fragment after it stays.
void URL_RemoveFilename(std::string& url);
// The URL as a log names it: scheme, host and path, without user
// information (credentials), query or fragment (tokens).
std::string URL_TextForLog(std::string url);

// Normalising, joining and encoding.

// Puts a scheme in front of a text without "://" (by its port; http when
// there is none or the port has no scheme), normalises separators, blanks
// and the path, and trims blanks, CR and LF at both ends.
std::string URL_Fix(std::string_view text, bool spaces_as_plus);
// The character pass of URL_Fix followed by URL_FixRelativePath.
std::string URL_FixPath(std::string_view text, bool spaces_as_plus);
// Normalises the path part ("." and ".." segments, repeated separators);
// query and fragment stay as they are.
void URL_FixRelativePath(std::string& url);
// A request target's path as a server judges and serves it, for every
// check to see the same text: with `decode` each segment is percent-decoded
// once (an escape that is not two hex digits stays as it is); "." and ".."
// segments are resolved (never above the root) and empty segments dropped;
// the result begins with "/" and keeps a trailing "/". False when a segment
// holds a "?", "#" or NUL, or with `decode` decodes to a "/": the text would
// name another path once it is read again (`out` is then empty). `path` must
// not view `out`.
bool URL_NormalizeRequestPath(std::string_view path, bool decode, std::string* out);
// The reference resolved against the base; queries of both are merged.
std::string URL_Join(std::string_view base, std::string_view reference);
// The URL with the pairs of its own query and of `extra` merged, sorted by
// key (a later pair replaces an earlier equal key) and re-encoded.
std::string URL_JoinQuery(std::string_view url, std::string_view extra);
// Percent-encodes every byte that is not an ASCII letter, digit or one of
// `safe` (null: "@*-_./:\\"); the first '?' passes while the query has not
// started.
std::string URL_Encode(std::string_view text, bool query_started, const char* safe);
// Percent-decoding ('+' stays '+'); empty for empty input or on failure.
std::string URL_DecodeString(std::string_view text);

// The URL keys of the brace-macro expansion: "urlFix", "urlJoin",
// "urlParse", "urlEncode", "urlQueryEncode" and "urlDecode" (exact names).
// True for these keys, also when nothing is written; false for any other key
// and for a null argument.
bool URL_ExpandKey(const char* key, const char* argument, std::ostream& out);
