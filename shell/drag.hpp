// Moving a frameless window from the page areas whose CSS custom property `--app-region` is `drag`.
#pragma once

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace shell {

// Lets the user drag `window` by the drag areas of `view`'s pages, and double-click them to maximise or
// restore while the window may be maximised. A script in an isolated world reports presses on drag areas;
// a drag starts only from a real press on the view that is still held, so a page cannot move the window
// by itself. Call once, before the view loads.
void enable_region_drag(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace shell
