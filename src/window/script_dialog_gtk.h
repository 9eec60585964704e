#pragma once

// The page's alert and confirm dialogs, shown as the program's own dialogs.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tarnwick::window {

// The handler of a web view's "script-dialog" signal; `parent` is the view's GtkWindow. Alerts
// and confirmations get a dialog titled "Tarnwick", modal to the window, answered as the web
// view's own would be (OK confirms; Cancel, Escape and closing the dialog decline). Other kinds
// are left to the web view.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer parent);

// Closes the view's open alert or confirmation, if any, as declined: for a page that has gone
// (its web process ended), which can no longer act on the answer.
void close_script_dialog(WebKitWebView* view);

}  // namespace tarnwick::window
