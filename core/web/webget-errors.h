// The web client's failure codes and their names. A web failure is one of
// these codes (950..994) with a sub-code, or an HTTP status of 400 and above
// with no code of its own; tasks record it as "WebGet_Error_" and the name.
#pragma once

constexpr int kWebGetErrorConnect = 950;
constexpr int kWebGetErrorBadByteRange = 954;
constexpr int kWebGetErrorUserAbort = 956;
constexpr int kWebGetErrorSizeLimit = 959;
constexpr int kWebGetErrorCompression = 960;
constexpr int kWebGetErrorUnderflow = 962;
constexpr int kWebGetErrorValidation = 963;
constexpr int kWebGetErrorOS = 964;  // the sub-code is a platform error number
constexpr int kWebGetErrorAuthRequestCancel = 972;
constexpr int kWebGetErrorInvalidContent = 976;
constexpr int kWebGetErrorRangeNotSupported = 978;
constexpr int kWebGetErrorHashFailure = 979;
constexpr int kWebGetErrorAuthHeaderNotFound = 981;
constexpr int kWebGetErrorAuthNotSupported = 982;
constexpr int kWebGetErrorRedirectLimit = 985;
constexpr int kWebGetErrorHeaderCorrupt = 986;
constexpr int kWebGetErrorJSON = 987;  // the sub-code is a JSON reader error
constexpr int kWebGetErrorVCDiff = 988;
constexpr int kWebGetErrorStorage = 989;
constexpr int kWebGetErrorXML = 992;  // the sub-code is an XML reader error
constexpr int kWebGetErrorYAML = 993;
constexpr int kWebGetErrorNetwork = 994;  // the sub-code is the transfer library's result

// Failure codes with a status text of their own but no name.
constexpr int kWebGetErrorIncomplete = 990;
constexpr int kWebGetErrorRetry = 991;

// The name of a failure code ("Connect", "JSON", ...); "Unknown" for 0 and
// for every code not in the list (HTTP statuses included). Any thread.
const char* WebGet_TranslateError(int code);

// The status text of an HTTP status or a failure code ("Object not found",
// "Unable to connect"); "Unknown" for a code not in the list. Any thread.
const char* WebGet_TranslateHTTPCode(int code);

// Request types: the method a request uses.
constexpr int kWebGetRequestUnknown = 0;  // sent as GET
constexpr int kWebGetRequestGet = 1;
constexpr int kWebGetRequestPost = 2;
constexpr int kWebGetRequestPut = 3;
constexpr int kWebGetRequestDelete = 4;
constexpr int kWebGetRequestHead = 5;
constexpr int kWebGetRequestOptions = 6;

// The method name of a request type ("GET"); "UNKNOWN" for other values.
const char* WebGet_TranslateRequestType(int type);
// The request type of a method name, ignoring case; 0 for other names.
int WebGet_TranslateRequestTypeString(const char* name);
