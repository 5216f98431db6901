/*
 * Builds the program's GTK windows, each holding one WebKit web view, and carries traffic between
 * their pages and the handlers given to attach(). A page's script message is read into plain data,
 * routed with an answer object, and answered later through the main loop queue; events go the
 * other way as calls to a function the page defines. Windows, views and handlers belong to the
 * main thread, so the methods meant for other threads post a task to the queue or read small
 * mutex-guarded copies. Dialogs are the exception in shape: the calling thread posts the request
 * and then blocks until the answer comes. The shell is constructed, given its handlers, and then
 * asked for windows and a tray icon; detach() undoes all of this in a fixed order and runs from
 * the destructor if nobody called it.
 */
#include "app/gtk/gtk_shell.h"

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>
#include <utility>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "app/assets/serve_asset.h"
#include "app/gtk/gtk_window_ops.h"
#include "app/gtk/navigation.h"
#include "app/gtk/owned.h"
#include "app/gtk/tray_host.h"
#include "platform/check.h"
#include "platform/net/open_uri.h"
#include "service/logfile.h"
#include "service/own_folder.h"
#include "service/web_view_folder.h"
#include "ui_text/ui_text.h"

namespace app::shell {

// The flags not named here, such as decorated and keep_above, keep the defaults of WindowLayout;
// create_window applies them all the same.
WindowLayout main_window_layout(const config::AppConfig& config) {
  const config::WindowConfig& window = config.main_window;
  return WindowLayout{
      .label = window.label,
      .title = window.title,
      .width = static_cast<int>(window.width),
      .height = static_cast<int>(window.height),
      .min_width = static_cast<int>(window.min_width),
      .min_height = static_cast<int>(window.min_height),
      .resizable = window.resizable,
      .centered = window.centered,
      .visible = true,
  };
}

// The panel starts hidden and place_and_open_panel shows it later. Zero minimums are no gap: a
// window that is not resizable gets its limits from width and height in create_window. The title
// is looked up in the system language when this is called.
WindowLayout panel_window_layout() {
  return WindowLayout{
      .label = std::string(kPanelWindowLabel),
      .title = ui_text::text(ui_text::system_language(), "panel.title"),
      .width = tray::kPanelWidth,
      .height = tray::kPanelHeight,
      .min_width = 0,
      .min_height = 0,
      .resizable = false,
      .centered = false,
      .visible = false,
      .decorated = false,
      .keep_above = true,
      .skip_taskbar = true,
      .focus_on_map = false,
  };
}

// The address of this record is the user data of the signal handlers on the window, the view and
// the content manager. It must therefore stay put and outlive those connections: windows_ holds it
// through a unique_ptr, and detach() disconnects before it clears the map.
struct GtkShell::PageWindow {
  // Not owned; the shell owns this record through windows_, so the pointer holds for as long as
  // the record does.
  GtkShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;    // a toplevel: GTK holds it until it is destroyed
  WebKitWebView* view = nullptr;  // a child of `window`
  // A reference of its own, so the manager is still there for detach() to disconnect from,
  // whatever the view does with its own.
  ObjectPtr<WebKitUserContentManager> content;
};

namespace {

// The text given to each main-thread check in this class.
constexpr std::string_view kMainThreadOnly = "the window's toolkit is used on its main thread only";

// Reads a member without converting it: a command of 5 gives nullopt, not "5", so a page cannot
// have a number or an object taken for a name.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) member = jsc_value_object_get_property(object, name);
  if (member == nullptr || !jsc_value_is_string(member)) return std::nullopt;
  g_autofree gchar* chars = jsc_value_to_string(member);
  return std::string(chars);
}

// Turns whatever the page sent into plain data and reports no error: a value that is not an object
// gives an empty message, and a member that is missing or not a string stays nullopt. Judging the
// result is left to route_page_message.
PageMessage read_message(JSCValue* value) {
  PageMessage message;
  if (!jsc_value_is_object(value)) return message;
  message.command = string_member(value, "command");
  message.operation = string_member(value, "operation");
  g_autoptr(JSCValue) args = jsc_value_object_get_property(value, "args");
  if (args == nullptr) return message;
  // Binary arguments are told apart first, because a typed array is an object too and would
  // otherwise be written out as JSON. Just the kind is noted here; the bytes themselves are not
  // copied.
  if (jsc_value_is_typed_array(args) || jsc_value_is_array_buffer(args)) {
    // Undefined and functions have no JSON form, so they leave arguments_kind at its default, as a
    // missing member does. A JavaScript null does have one and arrives as the text null.
    message.arguments_kind = PageMessage::Arguments::Bytes;
  } else if (!jsc_value_is_undefined(args) && !jsc_value_is_function(args)) {
    g_autofree gchar* json = jsc_value_to_json(args, 0);
    // The conversion can fail, for instance on an object that refers to itself; the message then
    // looks as if it had no arguments.
    if (json != nullptr) {
      message.arguments_kind = PageMessage::Arguments::Json;
      message.arguments_json = json;
    }
  }
  return message;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data);

}  // namespace

// The callbacks GTK and WebKit call; each hands over to plain code at once.
struct GtkShellCallbacks {
  // One answer still owed to a page: the web view's reply and the script context the answer's
  // value is made in. Released on the main thread when the answer went back.
  struct OwedReply {
    OwnedPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
    ObjectPtr<JSCContext> script;

    // Both arguments are borrowed from WebKit for the length of the signal, so a reference is
    // taken on each to keep them until the answer goes back.
    OwedReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), script(JSC_CONTEXT(g_object_ref(c))) {}
  };

  // Starts one command from a page. The answer may come during this call or long after it, and
  // from another thread, so the reply is kept in a shared OwedReply and finished by a task on the
  // main loop.
  static gboolean on_message(JSCValue* value, WebKitScriptMessageReply* reply,
                             GtkShell::PageWindow& window) {
    GtkShell& shell = *window.shell;
    auto owed = std::make_shared<OwedReply>(reply, jsc_value_get_context(value));
    // A weak reference, so a command that is still running does not keep the queue alive after the
    // shell; an answer that comes too late finds no queue and is dropped.
    std::weak_ptr<MainLoopQueue> queue = shell.queue_;
    Reply answer([queue, owed](AnswerKind kind, std::string json) mutable {
      auto target = queue.lock();
      if (!target) return;
      // The envelope is built on the answering thread, while the JavaScript value is made inside
      // the posted task, since WebKit's objects belong to the main thread. Moving owed into the
      // task also lets the last reference go there instead of on the answering thread.
      target->post([owed = std::move(owed), text = envelope(kind, json)] {
        g_autoptr(JSCValue) result = jsc_value_new_string(owed->script.get(), text.c_str());
        webkit_script_message_reply_return_value(owed->reply.get(), result);
      });
    });
    // The address the view shows now goes along with the message, next to the access rules of the
    // context. A view with no address yet gives null, passed on as an empty string.
    const gchar* uri = webkit_web_view_get_uri(window.view);
    const CommandHandler& handler = shell.handlers_.command;
    route_page_message(shell.context_.access,
                       handler ? handler : CommandHandler([](Invocation&) { return false; }),
                       window.label, uri != nullptr ? uri : "", read_message(value),
                       std::move(answer));
    // TRUE tells WebKit that the reply is dealt with here, even if its value follows later.
    return TRUE;
  }

  // The result matters for CloseRequested alone, where on_delete passes it to GTK; the other
  // callers ignore it. With no handler set the answer is false, meaning the event was not taken
  // over.
  static bool window_event(GtkShell::PageWindow& window, main::WindowEventKind kind) {
    const auto& handler = window.shell->handlers_.window_event;
    return handler ? handler(window.label, kind) : false;
  }

  // The panel's own focus handler: the instant first, so the click that took the focus away
  // finds it, then the panel hides.
  static void panel_focus_lost(GtkShell::PageWindow& window) {
    // toggle_panel measures from this instant. A click on the tray icon first takes the focus from
    // the open panel, which hides it; without the record the same click would find a hidden panel
    // and open it again.
    window.shell->panel_focus_loss_.record(monotonic_ms());
    gtk_widget_hide(GTK_WIDGET(window.window));
  }

  // GLib counts microseconds, so 1,234,567 becomes 1234. The monotonic clock does not jump when
  // the system time is set, which would upset the measure of time since the panel lost its focus.
  static std::uint64_t monotonic_ms() {
    return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000);
  }

  // Hands an address to the desktop through the open_uri seam. An unset seam counts as a failure
  // like any other, and the log line names the scheme instead of the whole address.
  static bool open_outside(GtkShell& shell, const std::string& uri) {
    if (shell.seams_.open_uri && shell.seams_.open_uri(uri)) return true;
    service::logfile::warn("apertura non riuscita di un indirizzo " + scheme_of(uri));
    return false;
  }
};

namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  return GtkShellCallbacks::on_message(value, reply, *static_cast<GtkShell::PageWindow*>(data));
}

// Decides where a navigation goes: the WebKit action is flattened into a NavigationRequest,
// judge_navigation gives the verdict, and this function carries it out.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& window = *static_cast<GtkShell::PageWindow*>(data);
  // FALSE leaves response decisions to WebKit's default. They must also leave before the cast
  // below, which holds for navigation and new-window decisions and not for a response.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // The modifiers come as one bit mask. A click with Ctrl and Shift held sets both of those bits
  // and so gives ctrl and shift true, alt and meta false.
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  NavigationRequest asked{
      .uri = webkit_uri_request_get_uri(request),
      .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .link_clicked = webkit_navigation_action_get_navigation_type(action) ==
                      WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .button = webkit_navigation_action_get_mouse_button(action),
      .ctrl = (modifiers & GDK_CONTROL_MASK) != 0,
      .shift = (modifiers & GDK_SHIFT_MASK) != 0,
      .alt = (modifiers & GDK_MOD1_MASK) != 0,
      .meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0,
  };
  switch (judge_navigation(asked)) {
    case NavigationVerdict::Load:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::OpenOutside:
      // WebKit is told to drop the navigation first, so the page stays where it is whether or not
      // the address opens outside.
      webkit_policy_decision_ignore(decision);
      GtkShellCallbacks::open_outside(*window.shell, asked.uri);
      break;
    case NavigationVerdict::Refuse:
      // The address may carry a one-time link; its scheme says enough.
      service::logfile::warn("navigazione rifiutata verso un indirizzo " + scheme_of(asked.uri));
      webkit_policy_decision_ignore(decision);
      break;
  }
  // TRUE says the decision has been made; each case above has called use or ignore before getting
  // here.
  return TRUE;
}

// TRUE stops GTK's default for a close request, which is to destroy the window. A handler that
// wants the window kept, for example hidden, has to return true.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return GtkShellCallbacks::window_event(*static_cast<GtkShell::PageWindow*>(data),
                                         main::WindowEventKind::CloseRequested)
             ? TRUE
             : FALSE;
}

// GTK sends this event for a change of size as well as of position, so a handler gets Moved for
// both. FALSE lets GTK go on with its own handling of the new geometry.
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  GtkShellCallbacks::window_event(*static_cast<GtkShell::PageWindow*>(data),
                                  main::WindowEventKind::Moved);
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  GtkShellCallbacks::window_event(*static_cast<GtkShell::PageWindow*>(data),
                                  main::WindowEventKind::FocusGained);
  return FALSE;
}

// The panel is hidden before the general handler hears of the lost focus, so that handler finds it
// already hidden. Other windows just have the event reported.
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto& window = *static_cast<GtkShell::PageWindow*>(data);
  if (window.label == kPanelWindowLabel) GtkShellCallbacks::panel_focus_lost(window);
  GtkShellCallbacks::window_event(window, main::WindowEventKind::FocusLost);
  return FALSE;
}

// Answers requests for the program's own URI scheme from the front-end assets. Each path through
// it must finish the request exactly once, with an error or with a response, or the page would
// wait for the file without end.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const assets::FrontEndAssets*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  // The whole address is checked, not just its path: the scheme alone does not make it one of the
  // program's pages.
  if (uri == nullptr || !is_own_page(uri)) {
    g_autoptr(GError) error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not one of our pages");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  assets::AssetResponse served =
      assets::serve_asset(assets, webkit_uri_scheme_request_get_path(request));
  // Any status but 200 becomes a load error with the number in its text, so the page sees a failed
  // request and not a response with that status.
  if (served.status != 200) {
    g_autoptr(GError) error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file (%d)", served.status);
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The stream reads the decompressed body itself, without a copy: the script alone is some
  // 430 KB, asked for by each window's page.
  const auto size = static_cast<gint64>(served.body.size());
  // The string moves to the heap because WebKit reads the stream after this function has returned.
  // The GBytes owns it from here and deletes it through its free function when the last reader
  // lets go. The size was taken before the move, which leaves served.body without its contents.
  auto* body = new std::string(std::move(served.body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), +[](gpointer owned) { delete static_cast<std::string*>(owned); },
      body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // Once a header set is attached, WebKit reads the type from it alone and no longer from the
  // content type above: without it here, "nosniff" refuses the style sheet (scripts still run),
  // and the page shows unstyled.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", served.content_type.c_str());
  for (const auto& [name, value] : served.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Runs body as the body of a JavaScript function whose parameters are named by the keys of
// arguments. The -1 means the text ends at its null character. No callback is given, so neither a
// result nor a script error comes back to the caller.
void run_page_script(WebKitWebView* view, const char* body, GVariant* arguments) {
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// Decodes a PNG held in memory. An absent or undecodable image gives null, and create_window then
// sets no icon.
ObjectPtr<GdkPixbuf> icon_of(const std::optional<std::string>& png) {
  if (!png) return nullptr;
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  // The outcome is kept instead of returning at once, because a pixbuf loader must be closed
  // before its last reference goes, even after a failed write. For the same reason the close comes
  // first in the condition below.
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()),
                                               png->size(), nullptr);
  if (!gdk_pixbuf_loader_close(loader, nullptr) || !written) return nullptr;
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);  // the loader's
  return ObjectPtr<GdkPixbuf>(icon != nullptr ? GDK_PIXBUF(g_object_ref(icon)) : nullptr);
}

std::string file_uri(const std::string& path) {
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  return uri != nullptr ? uri : "";
}

// Shows a native file chooser and returns at once; the answer comes from the main loop through the
// response handler. A proposed name marks the save dialog and turns on the question before an
// existing file is overwritten.
void native_dialog(GtkWindow* parent, GtkFileChooserAction action,
                   std::optional<std::string> proposed, GtkShell::DialogAnswer answer) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (proposed) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), proposed->c_str());
  }
  // The answer lives on the heap as the data of the signal connection. It is deleted by the
  // connection's destroy notice, so it also goes if the dialog ends without a response.
  auto* owed = new GtkShell::DialogAnswer(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* shown, gint response, gpointer data) {
        std::optional<std::string> chosen;
        // Other responses, cancelling or closing among them, leave chosen empty, which callers
        // read as no choice.
        if (response == GTK_RESPONSE_ACCEPT) {
          g_autoptr(GFile) file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(shown));
          if (file != nullptr) {
            g_autofree gchar* path = g_file_get_path(file);
            // A place with no local path, such as some network locations, is given by its URI, so
            // the answer is not necessarily a path that can be opened directly.
            g_autofree gchar* uri = path == nullptr ? g_file_get_uri(file) : nullptr;
            chosen = path != nullptr ? path : (uri != nullptr ? uri : "");
          }
        }
        auto* pending = static_cast<GtkShell::DialogAnswer*>(data);
        (*pending)(std::move(chosen));
        // The dialog's one reference, from its creation, ends with its one answer.
        g_object_unref(shown);
      }),
      owed, +[](gpointer data, GClosure*) { delete static_cast<GtkShell::DialogAnswer*>(data); },
      G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// The seams that reach the real desktop. They are passed to the constructor as data, so another
// set can stand in for the opener and the dialogs without any change to the shell.
GtkShell::Seams GtkShell::Seams::system() {
  Seams seams;
  seams.open_uri = [](const std::string& uri) { return platform::open_uri(uri).has_value(); };
  seams.pick_folder = [](GtkWindow* parent, DialogAnswer answer) {
    native_dialog(parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::nullopt, std::move(answer));
  };
  seams.save_file = [](GtkWindow* parent, std::string proposed, DialogAnswer answer) {
    native_dialog(parent, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(proposed), std::move(answer));
  };
  return seams;
}

// A null application is allowed: create_window then makes plain toplevel windows. The queue is
// held by a shared_ptr so that late answers can keep a weak reference to it and find out that the
// shell has gone.
GtkShell::GtkShell(const app_context::AppContext& context, AppFolders folders, Seams seams,
                   GtkApplication* application)
    : context_(context),
      folders_(std::move(folders)),
      seams_(std::move(seams)),
      application_(application),
      queue_(std::make_shared<MainLoopQueue>(g_main_context_default())) {
  // GTK and WebKit belong to the thread that owns the default main context: the program's main
  // thread, which claims it at start, or a test's. The thread that makes the shell is the
  // one its main-thread methods then admit.
  CHECK(g_main_context_is_owner(g_main_context_default()),
        "the window is made on the thread that owns the default main context");
}

GtkShell::~GtkShell() {
  if (!detached_) detach();
}

// handlers_ is used on the main thread and needs no lock. The tray view is copied apart under
// tray_mutex_, since refresh_tray reads it from its caller's thread.
void GtkShell::attach(Handlers handlers) {
  main_thread_.check(kMainThreadOnly);
  handlers_ = std::move(handlers);
  std::lock_guard lock(tray_mutex_);
  tray_view_ = handlers_.tray_view;
}

// Takes the shell apart from the outside in: first the queue, so tasks no longer reach what
// follows, then the tray, the handlers, the windows and finally the web context the views used.
// After it, the destructor has nothing left to do.
void GtkShell::detach() {
  main_thread_.check(kMainThreadOnly);
  detached_ = true;
  queue_->close();
  tray_created_ = false;
  tray_registered_ = false;
  tray_.reset();
  {
    std::lock_guard lock(tray_mutex_);
    tray_view_ = nullptr;
  }
  handlers_ = Handlers{};
  for (auto& [label, window] : windows_) {
    // Destroying a window can itself raise signals, such as a lost focus, and their handlers would
    // use this record and its shell. Disconnecting by the record's address removes all of its
    // handlers at once; the record itself is freed when the map is cleared.
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(window->content.get(), window.get());
    gtk_widget_destroy(GTK_WIDGET(window->window));
  }
  windows_.clear();
  {
    std::lock_guard lock(labels_mutex_);
    labels_.clear();
  }
  web_context_.reset();
}

// Makes the web context at the first call and hands out the same one afterwards. The pointer stays
// owned by the shell and ends with detach().
WebKitWebContext* GtkShell::web_context() {
  main_thread_.check(kMainThreadOnly);
  if (web_context_) return web_context_.get();
  g_autoptr(WebKitWebsiteDataManager) data = nullptr;
  const auto& local = folders_.local_data_dir();
  const auto& cache = folders_.cache_dir();
  const std::string data_dir =
      local ? *local + "/" + std::string(::service::kWebViewDataFolder) : std::string();
  // WebKit makes its folders open to everyone and its files (the HSTS list, cookies, the cache)
  // readable by all: both folders are made the owner's alone before it sees them, and a web view
  // whose folders cannot be made so keeps nothing on disk.
  if (local && cache && ::service::make_own_folder_logged(data_dir) &&
      ::service::make_own_folder_logged(*cache)) {
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                           "base-cache-directory", cache->c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data));
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string language = ui_text::system_language_tag();
  const gchar* languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(web_context_.get(), languages);
  // The assets are passed as a bare pointer with no destroy notice, so they must outlive this web
  // context. The const is cast away just to fit the pointer type; serve_page_file puts it back.
  webkit_web_context_register_uri_scheme(
      web_context_.get(), std::string(kScheme).c_str(), serve_page_file,
      const_cast<assets::FrontEndAssets*>(context_.assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  // Treated as secure, the scheme's pages are not held to be insecure content, and as CORS-enabled
  // they can make cross-origin requests under the usual rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
  return web_context_.get();
}

// Builds one window with its page, in this order: message channel, start script, view, toplevel,
// signals, load. A label can be used once, and a failure is returned before any GTK window exists,
// with the unique_ptr releasing what was made so far.
std::expected<void, std::string> GtkShell::create_window(const WindowLayout& layout) {
  main_thread_.check(kMainThreadOnly);
  if (windows_.contains(layout.label))
    return std::unexpected("a window " + layout.label + " exists");
  CHECK(context_.assets != nullptr, "the context carries no page");
  auto page = std::make_unique<PageWindow>();
  page->shell = this;
  page->label = layout.label;

  page->content.reset(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          page->content.get(), "velucarta", nullptr)) {
    return std::unexpected("the page's message channel cannot be registered");
  }
  // The part after the double colon is the name of the registered handler, so the two strings have
  // to match. page.get() stays valid when page is moved into windows_ below, because the move
  // passes on the pointer and leaves the record in place.
  g_signal_connect(page->content.get(), "script-message-with-reply-received::velucarta",
                   G_CALLBACK(on_script_message), page.get());
  // The page picks its root by the label; it is set before any of its script runs.
  const std::string label_script =
      "window.__VELUCARTA_WINDOW__ = " + nlohmann::json(layout.label).dump() + ";";
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(page->content.get(), script);

  // A window after the first shares the first one's web process: the panel is hidden nearly
  // always, and a process of its own would hold some 50 MB for it all day. A related view takes
  // its web context from the view it relates to, and WebKit refuses one given beside it.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  // The view starts with a floating reference, which gtk_container_add below turns into the
  // container's own; that is why the record keeps a plain pointer and does not release it.
  page->view = WEBKIT_WEB_VIEW(
      related != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                         page->content.get(), nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                         "user-content-manager", page->content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(page->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(page->view, "decide-policy", G_CALLBACK(on_decide_policy), page.get());

  GtkWidget* window = application_ != nullptr ? gtk_application_window_new(application_)
                                              : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  page->window = GTK_WINDOW(window);
  gtk_window_set_title(page->window, layout.title.c_str());
  gtk_window_set_default_size(page->window, layout.width, layout.height);
  if (layout.resizable) {
    // With both minimums at 0 no hint is set at all, and GTK's own lower limit applies.
    if (layout.min_width > 0 || layout.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = layout.min_width;
      hints.min_height = layout.min_height;
      gtk_window_set_geometry_hints(page->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
  } else {
    // A window GTK calls not resizable takes its child's natural size, and a web view's is its
    // page's height: the window would follow what the page holds. Its size is its layout's,
    // fixed by equal limits, which also keep the window manager from resizing it.
    GdkGeometry hints{};
    // A panel 360 wide would get 360 as both its smallest and its largest width, so no other width
    // is left to choose.
    hints.min_width = hints.max_width = layout.width;
    hints.min_height = hints.max_height = layout.height;
    gtk_window_set_geometry_hints(
        page->window, nullptr, &hints,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  if (layout.centered) gtk_window_set_position(page->window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(page->window, layout.decorated ? TRUE : FALSE);
  gtk_window_set_keep_above(page->window, layout.keep_above ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(page->window, layout.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(page->window, layout.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_focus_on_map(page->window, layout.focus_on_map ? TRUE : FALSE);
  if (const ObjectPtr<GdkPixbuf> icon = icon_of(context_.window_icon_png)) {
    // The window takes a reference of its own, so the icon can be released at the end of this
    // block.
    gtk_window_set_icon(page->window, icon.get());
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), page.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), page.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), page.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), page.get());

  // The load starts after the signals are connected and the start script is added, so the first
  // navigation passes through on_decide_policy and the page finds its label.
  webkit_web_view_load_uri(page->view, std::string(kStartPage).c_str());
  gtk_widget_show(GTK_WIDGET(page->view));
  if (layout.visible) gtk_widget_show(window);
  {
    std::lock_guard lock(labels_mutex_);
    // A copy of the label under a mutex, so has_window can answer on any thread without touching
    // windows_, which belongs to the main thread.
    labels_.insert(layout.label);
  }
  windows_.emplace(layout.label, std::move(page));
  return {};
}

// Null for an unknown label; callers test for it. The pointer is borrowed and ends when the window
// is destroyed.
GtkWindow* GtkShell::window(std::string_view label) const {
  main_thread_.check(kMainThreadOnly);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->window;
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
  main_thread_.check(kMainThreadOnly);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->view;
}

// The returned object is built around the bare window pointer, so it should not be used once
// detach() has destroyed the windows. An unknown label gives null.
std::unique_ptr<window_size::WindowOps> GtkShell::window_ops(std::string_view label) const {
  main_thread_.check(kMainThreadOnly);
  GtkWindow* found = window(label);
  if (found == nullptr) return nullptr;
  return std::make_unique<GtkWindowOps>(found);
}

void GtkShell::hide_window(std::string_view label) {
  main_thread_.check(kMainThreadOnly);
  if (GtkWindow* found = window(label)) gtk_widget_hide(GTK_WIDGET(found));
}

// Sends the page's script an artificial focus event, for code there that refreshes itself on
// focus. It does not move the real keyboard focus.
void GtkShell::tell_page_focused(std::string_view label) {
  main_thread_.check(kMainThreadOnly);
  if (WebKitWebView* view = web_view(label)) {
    run_page_script(view, "window.dispatchEvent(new Event('focus'));", nullptr);
  }
}

// labels_mutex_ guards exit_code_ and restart_requested_ as well as the labels, so these can be
// read off the main thread.
int GtkShell::exit_code() const {
  std::lock_guard lock(labels_mutex_);
  return exit_code_;
}

// The way from any thread to the main loop. The tasks posted in this class hold a bare this, which
// is why detach() closes the queue before it takes the rest apart.
void GtkShell::post(std::function<void()> task) { queue_->post(std::move(task)); }

bool GtkShell::has_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return labels_.contains(label);
}

// Calls the page's __velucarta_emit with an event. A page that has not defined it yet misses the
// event, since nothing is kept for later. A missing payload reaches the page as an empty string.
void GtkShell::emit_now(std::string_view label, const std::string& event,
                        const std::optional<std::string>& payload) {
  main_thread_.check(kMainThreadOnly);
  WebKitWebView* view = web_view(label);
  if (view == nullptr) return;
  // Name and payload travel as the function's arguments, never as script text.
  GVariantBuilder arguments;
  // The keys name and payload become the parameter names the script below uses, so both places
  // have to agree.
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload",
                        g_variant_new_string(payload ? payload->c_str() : ""));
  run_page_script(view,
                  "if (typeof window.__velucarta_emit === 'function') "
                  "window.__velucarta_emit(name, payload);",
                  g_variant_builder_end(&arguments));
}

void GtkShell::emit_all(std::string event, std::optional<std::string> payload) {
  post([this, event = std::move(event), payload = std::move(payload)] {
    // The windows are gone through when the task runs, not when emit_all is called, so a window
    // made in between gets the event too.
    for (const auto& [label, window] : windows_) emit_now(label, event, payload);
  });
}

void GtkShell::emit_to(std::string label, std::string event, std::optional<std::string> payload) {
  post([this, label = std::move(label), event = std::move(event), payload = std::move(payload)] {
    emit_now(label, event, payload);
  });
}

// Makes the tray icon once, from the view given to attach(), which therefore has to come first. A
// failed attempt leaves tray_ empty, so it can be tried again.
std::expected<void, std::string> GtkShell::create_tray() {
  main_thread_.check(kMainThreadOnly);
  if (tray_) return std::unexpected(std::string("the tray icon exists"));
  std::function<tray::TrayView()> view;
  {
    std::lock_guard lock(tray_mutex_);
    // Copied out so that the view is computed without the lock; a view function that itself calls
    // refresh_tray would otherwise wait for a mutex its own thread holds.
    view = tray_view_;
  }
  if (!view) return std::unexpected(std::string("no view of the tray"));
  auto host = TrayHost::create(
      view(), TrayHost::Handlers{
                  .menu =
                      [this](const std::string& id) {
                        // Tested at each click, not once at creation, because detach() empties the
                        // handlers.
                        if (handlers_.tray_menu) handlers_.tray_menu(id);
                      },
                  .activate = [this](int x, int y) { toggle_panel(x, y); },
                  .availability = [this](bool available) { tray_registered_ = available; },
              });
  if (!host) return std::unexpected(host.error());
  tray_ = std::move(*host);
  // Set last: refresh_tray returns early until this is true, so refreshes before it cost nothing.
  tray_created_ = true;
  return {};
}

// Can be called from several threads at once. Each call takes a number under the lock, and the
// number decides which result may be shown.
void GtkShell::refresh_tray() {
  if (!tray_created_) return;
  std::function<tray::TrayView()> view;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(tray_mutex_);
    view = tray_view_;
    number = ++tray_requested_;
  }
  if (!view) return;
  // Computed here, on the caller's thread; only the showing waits for the main loop.
  post([this, number, shown = view()] {
    // Tasks may arrive out of order, as a view can take long to compute. If request 5 has been
    // shown and 4 comes after it, 4 <= 5 drops the older one, so the icon does not go back to a
    // stale state.
    if (!tray_ || number <= tray_shown_) return;
    tray_shown_ = number;
    tray_->show(shown);
  });
}

// This follows what the tray host last reported, not whether the icon was created: a created icon
// can still be without a place to show.
bool GtkShell::tray_available() { return tray_registered_; }

// Answers a click on the tray icon. tray::toggle_step chooses from three facts: whether the panel
// exists, whether it is visible, and whether it lost its focus a moment ago.
void GtkShell::toggle_panel(int x, int y) {
  main_thread_.check(kMainThreadOnly);
  GtkWindow* panel = window(kPanelWindowLabel);
  const bool visible = panel != nullptr && gtk_widget_get_visible(GTK_WIDGET(panel));
  switch (tray::toggle_step(panel != nullptr, visible,
                            panel_focus_loss_.too_soon(GtkShellCallbacks::monotonic_ms()))) {
    case tray::ToggleStep::ShowMainWindow:
      show_main_now();
      break;
    // This case and OpenPanel use panel without a test, so toggle_step must give neither when it
    // was told there is no panel.
    case tray::ToggleStep::HidePanel:
      gtk_widget_hide(GTK_WIDGET(panel));
      break;
    case tray::ToggleStep::StayHidden:
      break;
    case tray::ToggleStep::OpenPanel:
      place_and_open_panel(panel, x, y);
      break;
  }
}

// Works out the panel's place in physical pixels and converts at the edges, because the tray
// host's point is physical while GDK and GTK count in logical pixels.
void GtkShell::place_and_open_panel(GtkWindow* panel, int x, int y) {
  main_thread_.check(kMainThreadOnly);
  // The scale is held to at least 1, since it is used as a divisor below.
  const double scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(panel)));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(panel));
  tray::IconRect icon{static_cast<double>(x), static_cast<double>(y), 1, 1, false};
  if (x == 0 && y == 0) {
    // A host that sends no point: the pointer stands for the icon (logical pixels from GDK).
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
        int px = 0;
        int py = 0;
        gdk_device_get_position(pointer, nullptr, &px, &py);
        icon = tray::IconRect{static_cast<double>(px), static_cast<double>(py), 1, 1, true};
      }
    }
  }
  // GDK looks a monitor up by logical point. At scale 2 an icon at physical x 3000 is looked up at
  // 1500; a point taken from the pointer is logical already and keeps factor 1.
  const double factor = icon.logical ? 1.0 : 1.0 / scale;
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(icon.x * factor),
                                                         static_cast<int>(icon.y * factor));
  // GDK may know no primary monitor either; area then stays empty and place_panel has to manage
  // without it.
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  std::optional<tray::WorkArea> area;
  if (monitor != nullptr) {
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    // The work area is scaled by its own monitor's factor: 1920 by 1040 logical pixels at factor 2
    // become 3840 by 2080.
    const double ms = std::max(1, gdk_monitor_get_scale_factor(monitor));
    area = tray::WorkArea{work.x * ms, work.y * ms, work.width * ms, work.height * ms};
  }
  const tray::PanelPoint at = tray::place_panel(icon, scale, area);
  // GTK places windows in logical pixels.
  gtk_window_move(panel, static_cast<int>(at.x / scale), static_cast<int>(at.y / scale));
  // The panel is moved before it is shown, so it does not appear in its old place first. Its
  // layout turns focus_on_map off, so presenting it is what asks for the focus, and losing that
  // focus later is what hides it.
  gtk_widget_show(GTK_WIDGET(panel));
  gtk_window_present(panel);
}

// The event is copied into the task, since the caller's object may be gone when the task runs. The
// handler is tested inside the task, on the thread where attach() and detach() change it.
void GtkShell::notify_engine_event(const service::ServiceEvent& event) {
  post([this, event] {
    if (handlers_.notify_engine_event) handlers_.notify_engine_event(event);
  });
}

void GtkShell::show_translated(std::string key, TextArgs args) {
  post([this, key = std::move(key), args = std::move(args)]() mutable {
    // The task may move its captures out, which is why it is mutable, and it has to run no more
    // than once.
    if (handlers_.show_translated) handlers_.show_translated(std::move(key), std::move(args));
  });
}

void GtkShell::update_nav_pane_entry(std::optional<std::string> folder) {
  post([this, folder = std::move(folder)]() mutable {
    if (handlers_.update_nav_pane_entry) handlers_.update_nav_pane_entry(std::move(folder));
  });
}

// Returns before anything is opened; opened, if given, is called on the main thread with the
// outcome.
void GtkShell::open_url(std::string url, Opened opened) {
  post([this, url = std::move(url), opened = std::move(opened)] {
    const bool done = GtkShellCallbacks::open_outside(*this, url);
    if (opened) opened(done);
  });
}

// Opens a folder and nothing else: a path that is missing or is a file gives false before the
// desktop is asked. stat follows symbolic links, so a link to a folder passes.
bool GtkShell::open_folder_now(const std::string& path) {
  main_thread_.check(kMainThreadOnly);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  const std::string uri = file_uri(path);
  return !uri.empty() && GtkShellCallbacks::open_outside(*this, uri);
}

void GtkShell::open_folder(std::string path, Opened opened) {
  post([this, path = std::move(path), opened = std::move(opened)] {
    const bool done = open_folder_now(path);
    if (opened) opened(done);
  });
}

// Asks the desktop's file manager over D-Bus to show the folder with the item selected. Where that
// cannot be done the containing folder is opened instead: for /tmp/docs/a.pdf that is /tmp/docs,
// without the selection.
void GtkShell::reveal_path(std::string path) {
  post([this, path = std::move(path)] {
    const std::string uri = file_uri(path);
    g_autofree gchar* parent = g_path_get_dirname(path.c_str());
    std::string folder = parent;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr || uri.empty()) {
      open_folder_now(folder);
      return;
    }
    const gchar* uris[] = {uri.c_str(), nullptr};
    struct Fallback {
      GtkShell* shell;
      std::weak_ptr<MainLoopQueue> queue;
      std::string folder;
    };
    // Handed to the callback as a raw pointer; the unique_ptr there takes it over, so it is freed
    // on success and on failure alike.
    auto* fallback = new Fallback{this, queue_, std::move(folder)};
    // The call does not block the main loop. After 5000 milliseconds without a reply it ends as an
    // error, which leads to the fallback as a refusal does.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Fallback> owned(static_cast<Fallback*>(data));
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply != nullptr) return;
          // The shell may be gone when the bus answers late; its queue says so.
          if (auto queue = owned->queue.lock()) {
            queue->post(
                [shell = owned->shell, folder = owned->folder] { shell->open_folder_now(folder); });
          }
        },
        fallback);
  });
}

// Shows a dialog from a worker thread and blocks that thread until it is answered, with no time
// limit. Nullopt stands for a cancelled dialog and also for a loop that ended first.
std::optional<std::string> GtkShell::wait_for_dialog(
    std::function<void(GtkWindow* parent, DialogAnswer answer)> show) {
  // On the main thread the wait below would stop the very loop that has to run the posted task,
  // and neither would ever finish.
  CHECK(!main_thread_.is_owner(), "a dialog waits for the main loop and cannot be shown from it");
  // Shared because a std::function must be copyable and a promise is not; the task and the answer
  // callback each hold a copy.
  auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> answer = chosen->get_future();
  post([this, chosen, show = std::move(show)]() mutable {
    GtkWindow* parent = window(kMainWindowLabel);
    auto once = std::make_shared<bool>(false);
    show(parent, [chosen, once](std::optional<std::string> path) {
      // A promise throws when it is set a second time, so an answer after the first is ignored.
      // The flag is shared so that copies of the callback count as one.
      if (std::exchange(*once, true)) return;
      chosen->set_value(std::move(path));
    });
  });
  // Gives up this thread's hold on the promise. If the task or the dialog's callback is then
  // destroyed without an answer, the promise goes with it and get() throws instead of waiting
  // without end.
  chosen.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the loop ended before the dialog answered: nothing was chosen
  }
}

std::optional<std::string> GtkShell::pick_folder() { return wait_for_dialog(seams_.pick_folder); }

// The proposed name is copied into the seam's call. It is what makes the system seam show a save
// dialog with the overwrite question.
std::optional<std::string> GtkShell::save_file_dialog(std::string proposed_name) {
  return wait_for_dialog(
      [this, proposed_name = std::move(proposed_name)](GtkWindow* parent, DialogAnswer answer) {
        seams_.save_file(parent, proposed_name, std::move(answer));
      });
}

// Sets the window manager's urgency hint, whatever kind was asked for. An unknown label does
// nothing.
void GtkShell::request_attention(std::string label, AttentionKind) {
  post([this, label = std::move(label)] {
    if (GtkWindow* found = window(label)) gtk_window_set_urgency_hint(found, TRUE);
  });
}

void GtkShell::hide_panel() {
  post([this] { hide_window(kPanelWindowLabel); });
}

// Deiconify, show and present are all needed: the window may be minimised, hidden, or just behind
// others, and one step does not cover the three cases.
void GtkShell::show_main_now() {
  main_thread_.check(kMainThreadOnly);
  GtkWindow* found = window(kMainWindowLabel);
  if (found == nullptr) return;
  gtk_window_deiconify(found);
  gtk_widget_show(GTK_WIDGET(found));
  gtk_window_present(found);
}

void GtkShell::show_main_window() {
  post([this] { show_main_now(); });
}

// Showing the window and sending the event are one task, so no other posted task comes between
// them. The event goes to every window's page, the panel's included, not to the main one alone.
void GtkShell::navigate_main_window(std::string screen) {
  post([this, screen = std::move(screen)] {
    show_main_now();
    // The payload is JSON text, so a screen named home travels as "home" with its quotes.
    const std::string payload = nlohmann::json(screen).dump();
    for (const auto& [label, window] : windows_) emit_now(label, "navigate", payload);
  });
}

void GtkShell::flush_window_geometry() {
  post([this] {
    if (handlers_.flush_geometry) handlers_.flush_geometry();
  });
}

void GtkShell::exit(int code) {
  post([this, code] {
    {
      std::lock_guard lock(labels_mutex_);
      // Stored before the quit handler runs, so whoever reads exit_code() after the loop ends
      // finds the code. The lock is released before the handler is called, as the handler may
      // itself ask for that code.
      exit_code_ = code;
    }
    if (handlers_.quit) handlers_.quit(code);
  });
}

// A quit with code 0 plus a flag; nothing is started again here. Whoever ran the loop reads
// restart_requested() afterwards and acts on it. Both values are set under one lock and before the
// handler, as in exit().
void GtkShell::restart() {
  post([this] {
    {
      std::lock_guard lock(labels_mutex_);
      exit_code_ = 0;
      restart_requested_ = true;
    }
    if (handlers_.quit) handlers_.quit(0);
  });
}

bool GtkShell::restart_requested() const {
  std::lock_guard lock(labels_mutex_);
  return restart_requested_;
}

}  // namespace app::shell
