#include "window/script_dialog_gtk.h"

namespace tarnwick::window {
namespace {

constexpr const char* kDialogTitle = "Tarnwick";
constexpr const char* kScriptDialogKey = "tarnwick-script-dialog";
// The view's open dialog; a page's script waits for each dialog, so it has one at most.
constexpr const char* kOpenDialogKey = "tarnwick-open-dialog";

void on_response(GtkDialog* dialog, gint response, gpointer) {
  auto* script =
      static_cast<WebKitScriptDialog*>(g_object_get_data(G_OBJECT(dialog), kScriptDialogKey));
  if (webkit_script_dialog_get_dialog_type(script) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(script, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(script);
  // The dialog's data holds the last reference to the script dialog.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_dialog_destroyed(GtkWidget* dialog, gpointer view) {
  if (g_object_get_data(G_OBJECT(view), kOpenDialogKey) == dialog)
    g_object_set_data(G_OBJECT(view), kOpenDialogKey, nullptr);
}

}  // namespace

void close_script_dialog(WebKitWebView* view) {
  auto* dialog = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), kOpenDialogKey));
  if (dialog != nullptr) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer parent) {
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(parent),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(dialog), kDialogTitle);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_object_set_data_full(
      G_OBJECT(dialog), kScriptDialogKey, webkit_script_dialog_ref(script),
      [](gpointer p) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(p)); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  g_object_set_data(G_OBJECT(view), kOpenDialogKey, dialog);
  // Disconnected by itself should the view go first.
  g_signal_connect_object(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), view,
                          static_cast<GConnectFlags>(0));
  // The answer comes back through "response"; the page waits for it meanwhile.
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;
}

}  // namespace tarnwick::window
