// The first-paint benchmark's baseline: a bare WebKitGTK window of the main window's size that
// loads the same page from the same asset table over the same scheme, and does nothing else (no
// application, no bus name, no service, no native side for the page to ask).
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/assets/serve_asset.h"
#include "app/gtk/navigation.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  const app::assets::AssetResponse served =
      app::assets::serve_asset(webkit_uri_scheme_request_get_path(request));
  if (served.status != 200) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(served.body.size()),
                                   served.content_type.c_str());
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  const std::string scheme(app::shell::kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 940, 640);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), std::string(app::shell::kStartPage).c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
