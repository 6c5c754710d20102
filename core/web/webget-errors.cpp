// Names of the web client's failure codes.
#include "core/web/webget-errors.h"

#include "core/text/str.h"

namespace {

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
static_assert(sizeof(kErrors) / sizeof(kErrors[0]) == 23);

}  // namespace

const char* WebGet_TranslateError(int code) { return String_FromTable(kErrors, code); }
