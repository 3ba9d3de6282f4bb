#pragma once
// A web process started ahead of the window that will want it. A new web view otherwise waits for
// a process of its own, which takes a second and more to start, several on a busy machine; a view
// made related to the one holding the ready process takes that process over instead.

#include <functional>

typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebsitePolicies WebKitWebsitePolicies;

namespace velmora {

class WarmProcess {
 public:
  explicit WarmProcess(WebKitWebContext* context) : context_(context) {}
  ~WarmProcess();
  WarmProcess(const WarmProcess&) = delete;
  WarmProcess& operator=(const WarmProcess&) = delete;

  // Starts a process `delay_ms` from now, unless one is ready or on its way, or `wanted` then says
  // it is no longer wanted. UI thread.
  void prepare(unsigned delay_ms, std::function<bool()> wanted);
  // Ends the ready process, or the one on its way.
  void drop();
  // A new web view of the context with these parts, in the ready process when there is one (which
  // is then no longer ready).
  WebKitWebView* new_view(WebKitUserContentManager* content, WebKitSettings* settings,
                          WebKitWebsitePolicies* policies);

 private:
  void start();
  // Lets go of the holder whose process has ended, from within the handler of that end.
  void let_go_of_ended();

  WebKitWebContext* context_;
  WebKitWebView* holder_ = nullptr;  // the page that keeps the ready process
  unsigned pending_ = 0;             // the main-loop source of a start to come
  std::function<bool()> wanted_;
};

// Whether the page at `uri` is one that opens a window of its own: the focus session page, where
// the mini window is opened (not its celebration).
bool page_opens_windows(const char* uri);

}  // namespace velmora
