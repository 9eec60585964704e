/* The floor of the window's idle cost: one GTK window holding one web view, tuned as the
 * program's own window is (software drawing, one collector thread, no script compilers, the
 * document-viewer cache model), whose page changes one line of text a second. No agent, no
 * commands, no page of ours: what the engine alone costs for the same visible work. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>floor</title>"
    "<style>body{font:600 16px sans-serif;margin:40px}h1{font-size:3rem}</style></head>"
    "<body><h1>Deep Work</h1><p id=\"line\"></p><script>"
    "const line = document.getElementById('line');"
    "const end = Date.now() + 24 * 3600 * 1000;"
    "function show() {"
    "  const s = Math.ceil((end - Date.now()) / 1000);"
    "  const two = (n) => String(n).padStart(2, '0');"
    "  line.textContent = `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}"
    " remaining`;"
    "}"
    "show(); setInterval(show, 1000);"
    "</script></body></html>";

int main(int argc, char** argv) {
  g_setenv("JSC_numberOfGCMarkers", "1", FALSE);
  g_setenv("JSC_useJIT", "0", FALSE);
  gtk_init(&argc, &argv);
  webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                     WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Tarnwick floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 780, 720);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
