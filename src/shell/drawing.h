#pragma once
// How a window's page is drawn. WebKit composites every page by default, on the GPU when there is
// one; on a machine without one the compositor draws through a software GL, which takes the page's
// web process more CPU than the page itself (twice the page's start-up, most of a core for as long
// as a session's page is shown). There, a page is drawn without compositing, except where that
// costs more than it saves (below).

#include <filesystem>

typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitWebView WebKitWebView;

namespace velmora {

// Whether `dri_folder` (/dev/dri) holds a render node: a GPU the web processes can draw with.
bool has_render_node(const std::filesystem::path& dri_folder);

// Sets how a new window's page is drawn. A window shown as soon as its page has loaded (the
// updater, at start) stays composited: drawn without, its first frame on screen holds the UI
// thread until the page has painted, time the main window's start waits for.
void choose_drawing(WebKitSettings* settings, bool shown_once_loaded);

// The view's page is about to show the camera: it is composited from now on. The camera's frames
// reach a page drawn without compositing through a wait for the page's main thread, which stopping
// the camera can deadlock; composited, they go to the compositor and nothing waits.
void draw_composited(WebKitWebView* view);

}  // namespace velmora
