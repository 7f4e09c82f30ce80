#pragma once
// The answer to a request on one of the shell's URI schemes (the asset server, the page bridge).
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

namespace quenmar::webview {

// Finishes the request with the status, the headers (a Content-Type among them is also the
// response's content type) and the whole body. The response's stream reads the body where it is:
// an answer can be a megabyte long.
void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers, std::string body);

}  // namespace quenmar::webview
