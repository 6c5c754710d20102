// Names of the web client's failure codes, status texts and request types.
#include "core/web/webget-errors.h"

#include "core/text/str.h"

namespace {

// The rows are not sorted by code: XML (992) and YAML (993) stand before VCDiff (988), so a lookup
// must not assume ascending order. The names become part of recorded task errors, so renaming one
// changes what is recorded.
constexpr StringTableItem kErrors[] = {
    {0, "Unknown"},
    {kWebGetErrorConnect, "Connect"},
    {kWebGetErrorBadByteRange, "BadByteRange"},
    {kWebGetErrorUserAbort, "UserAbort"},
    {kWebGetErrorSizeLimit, "SizeLimit"},
    {kWebGetErrorCompression, "Compression"},
    {kWebGetErrorUnderflow, "Underflow"},
    {kWebGetErrorValidation, "Validation"},
    {kWebGetErrorOS, "OS"},
    {kWebGetErrorAuthRequestCancel, "AuthRequestCancel"},
    {kWebGetErrorInvalidContent, "InvalidContent"},
    {kWebGetErrorRangeNotSupported, "RangeNotSupported"},
    {kWebGetErrorHashFailure, "HashFailure"},
    {kWebGetErrorAuthHeaderNotFound, "AuthHeaderNotFound"},
    {kWebGetErrorAuthNotSupported, "AuthNotSupported"},
    {kWebGetErrorRedirectLimit, "RedirectLimit"},
    {kWebGetErrorHeaderCorrupt, "HeaderCorrupt"},
    {kWebGetErrorJSON, "JSON"},
    {kWebGetErrorXML, "XML"},
    {kWebGetErrorYAML, "YAML"},
    {kWebGetErrorVCDiff, "VCDiff"},
    {kWebGetErrorStorage, "Storage"},
    {kWebGetErrorNetwork, "Network"},
};
// The row for 0 plus 22 named codes. Adding or removing a row stops the build until this number is
// changed too.
static_assert(sizeof(kErrors) / sizeof(kErrors[0]) == 23);

// One table serves two ranges that do not overlap: HTTP statuses from 100 to 505 and the client's
// own failure codes from 950. The failure codes are plain numbers here, so changing a constant in
// the header does not move its row. Codes 992 to 994 have a name in kErrors but no row here.
constexpr StringTableItem kHTTPCodes[] = {
    {0, "Unknown"},
    {100, "Continue"},
    {101, "Switching protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-authoritative information"},
    {204, "No content"},
    {205, "Reset content"},
    {206, "Partial content"},
    {300, "Multiple choices"},
    {301, "Moved permanently"},
    {302, "Moved temporarily"},
    {303, "See other"},
    {304, "Not modified"},
    {305, "Use proxy"},
    {306, "Unused"},
    {307, "Temporary redirect"},
    {400, "Bad request"},
    {401, "Authorization required"},
    {402, "Payment required"},
    {403, "Forbidden"},
    {404, "Object not found"},
    {405, "Method not allowed"},
    {406, "Not acceptable"},
    {407, "Proxy authorization required"},
    {408, "Request timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length required"},
    {412, "Precondition failed"},
    {413, "Request entity too large"},
    {414, "Request-URI too long"},
    {415, "Unsupported media type"},
    {416, "Requested range not satisfiable"},
    {417, "Expectation failed"},
    {500, "Internal server error"},
    {501, "Not implemented"},
    {502, "Bad gateway"},
    {503, "Service unavailable"},
    {504, "Gateway timeout"},
    {505, "HTTP version not supported"},
    {950, "Unable to connect"},
    {954, "Byte range failure"},
    {956, "User abort"},
    {959, "Exceeded size limit"},
    {960, "Error decompressing content"},
    {962, "Underflow"},
    {963, "Failed validation"},
    {964, "OS error"},
    {972, "Authentication request canceled"},
    {976, "Invalid content"},
    {978, "Range requests not supported"},
    {979, "Hash failure"},
    {981, "Authentication header not found"},
    {982, "Unsupported authentication scheme"},
    {985, "Exceeded redirection limit"},
    {986, "Header corrupt"},
    {987, "JSON error"},
    {988, "Error deflating vcdiff content"},
    {989, "Storage"},
    {990, "Request incomplete"},
    {991, "Retry"},
};
// 42 rows up to 505, the one for 0 included, and 21 from 950 on.
static_assert(sizeof(kHTTPCodes) / sizeof(kHTTPCodes[0]) == 63);

// Searched in both directions, by number and by name, so both columns must stay unique. The
// numbers must match the kWebGetRequest constants; no assertion ties them together.
constexpr StringTableItem kRequestTypes[] = {
    {0, "UNKNOWN"}, {1, "GET"}, {2, "POST"}, {3, "PUT"}, {4, "DELETE"}, {5, "HEAD"}, {6, "OPTIONS"},
};

}  // namespace

// An HTTP status has no row in this table: 404 gives "Unknown" here but "Object not found" from
// WebGet_TranslateHTTPCode.
const char* WebGet_TranslateError(int code) { return String_FromTable(kErrors, code); }

const char* WebGet_TranslateHTTPCode(int code) { return String_FromTable(kHTTPCodes, code); }

const char* WebGet_TranslateRequestType(int type) { return String_FromTable(kRequestTypes, type); }

int WebGet_TranslateRequestTypeString(const char* name) {
  // Null is answered before the table search and gives 0, as an unmatched name does, so a caller
  // cannot tell the two apart.
  return name == nullptr ? 0 : String_ValueFromTable(kRequestTypes, name);
}
