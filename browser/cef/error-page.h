// The page a CEF browser shows in place of a frame that failed to load: the
// failed URL and CEF's error text and code, as a data: URL the frame loads.
//
// Both texts come from outside (the URL from the page or a server, the
// text from the network stack), so they are escaped and never become
// markup; the URL is a link only when it is an http or https URL, so a
// javascript: or data: URL shown there runs nothing when clicked. Any thread.
#pragma once

#include <string>

namespace browser::cef {

// The page's HTML.
std::string CefErrorPage_Html(const std::string& failed_url, const std::string& error_text, int error_code);
// "data:text/html;base64," and the page's standard Base64, without breaks.
std::string CefErrorPage_DataUrl(const std::string& failed_url, const std::string& error_text, int error_code);

}  // namespace browser::cef
