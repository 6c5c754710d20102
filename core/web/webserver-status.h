// The status texts of the embedded HTTP server's response lines
// ("HTTP/1.1 404 Object Not Found").
#pragma once

// The text of an HTTP status code; null for a code the server has no text
// for (code 0 has the empty text). Any thread.
const char* WebServer_TranslateResponseCode(int code);
