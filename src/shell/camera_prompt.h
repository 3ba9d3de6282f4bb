#pragma once
// A page's request for the camera: the user's answer for its origin, asked once in a dialog and
// remembered; only the application's own pages may ask, and only for video. A view whose page asks
// is composited from then on (shell/drawing.h).

typedef struct _WebKitWebView WebKitWebView;

namespace velmora {

class CameraPermissions;

// Answers the view's permission requests from `memory`, which must outlive the view.
void answer_permission_requests(WebKitWebView* view, CameraPermissions& memory);

}  // namespace velmora
