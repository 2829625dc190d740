// Start-up measurement (test builds and benchmarks): tells standard output when the page first shows an
// element that matches a selector, such as an enabled sign-in button.
#pragma once

#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace shell {

// Writes "page-ready" and a line feed to standard output, once, as soon as a top-frame page of `content`
// holds an element matching the CSS selector `selector`; on the line before, "page-time <ms>": how long
// after the start of the page's navigation that was. The watch runs in a script world of its own, so
// page scripts can neither see nor forge it.
void report_when_ready(WebKitUserContentManager* content, const std::string& selector);

}  // namespace shell
