#pragma once
// The GTK3 + WebKitGTK implementation of the shell. Internal to korvanta_shell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvanta/shell/shell.hpp"

namespace korvanta::shell {

class GtkShell;

// One window with its web view. Lives in GtkShell::windows_ until destroyed.
struct ShellWindow {
  GtkShell* shell = nullptr;
  host::WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Event subscriptions of the page now shown: event name -> handler ids.
  std::map<std::string, std::set<std::int64_t>> listeners;
  // The inner size last asked for (logical pixels).
  int width = 0, height = 0;
  // Whether the last focus loss went to a keyboard grab, read from the X
  // event before GDK turns it into a focus-out-event that no longer says so.
  bool focus_lost_to_grab = false;
  // The page's alert and confirm dialogs now open over this window.
  int script_dialogs = 0;
};

// The notification-area icon; its items are owned by the menu.
struct Tray {
  GObject* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items;
  std::function<void(const std::string&)> on_menu_item;
  std::string secondary_item;
  std::function<void()> on_secondary_activate;
  // Set by the session bus filter when the host calls SecondaryActivate; the
  // activation of secondary_item that follows is the middle click.
  std::shared_ptr<std::atomic<bool>> secondary_called = std::make_shared<std::atomic<bool>>(false);
  GDBusConnection* bus = nullptr;
  guint bus_filter = 0;
  ~Tray();
};

// Completes one page call; only on the event-loop thread.
using PageReply = std::function<void(commands::Reply)>;

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellOptions options);
  ~GtkShell() override;

  // Shell
  Result<int> run(std::shared_ptr<const AppContext> context, const commands::Dispatcher& dispatcher,
                  SetupFn setup) override;
  Result<void> evaluate_in_page(std::string_view label, const std::string& function_body, ScriptDone done) override;
  Result<std::string> window_uri(std::string_view label) override;
  std::vector<std::string> refused_navigations() const override;
  Result<void> create_tray(TrayOptions options) override;
  Result<void> activate_tray_item(std::string_view id) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_user_action_time(std::uint32_t time) override;

  // AppHandle, any thread
  Result<void> post_to_main(std::function<void()> fn) override;
  Result<void> emit(std::string_view event, std::string_view payload_json) override;
  void request_exit(int code) override;

  // AppHandle, event-loop thread
  bool window_exists(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Result<void> show_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> destroy_window(std::string_view label) override;
  Result<void> create_window(const host::WindowOptions& options) override;
  Result<void> set_window_size(std::string_view label, double width, double height) override;
  Result<void> set_window_position(std::string_view label, double x, double y) override;
  Result<void> set_always_on_top(std::string_view label, bool on) override;
  Result<std::optional<host::Monitor>> primary_monitor(std::string_view label) override;
  void apply_rounded_corners(std::string_view label) override;
  // In window_state.cpp: published screen state, thread check, desktop settings, clipboard.
  host::ScreenSnapshot screen_snapshot() override;
  bool on_main_thread() const override;
  int double_click_time_ms() override;
  Result<void> write_clipboard_text(std::string_view text) override;
  // Event-loop thread: recomputes what screen_snapshot() answers.
  void publish_screen();
  // In hidden_release.cpp, event-loop thread: while no window is shown, the
  // process gives the heap pages it no longer uses back every half minute.
  void note_windows_shown(bool any_shown);

  // Called from the web views' signal handlers (event-loop thread).
  void handle_page_call(ShellWindow& window, const std::string& message, PageReply reply);
  void note_refused(std::string uri);
  // A window event: the handler's answer, or the built-in handling.
  bool window_event(ShellWindow& window, host::WindowEvent event);
  // From the X event filter: how that toplevel lost the focus.
  void note_focus_out(GdkWindow* toplevel, bool grabbed);
  const AppContext& context() const { return *context_; }

 private:
  ShellWindow* find(std::string_view label);
  Result<std::string> framework_command(ShellWindow& window, const std::string& command, const json::Value& args);
  friend struct FrameworkCall;  // framework_commands.cpp: its handlers deliver events
  void deliver_event(const std::string& event, const std::string& payload_json, const std::string* only_label);
  void ensure_web_context();
  WebKitWebView* make_web_view(WebKitUserContentManager* content);

  std::filesystem::path cache_dir() const;
  // In window_state.cpp.
  void watch_monitors();
  void watch_window_state(ShellWindow& window);
  void prepare_window_kind(ShellWindow& window);  // before realizing
  void finish_window_kind(ShellWindow& window);   // after realizing

  ShellOptions options_;
  std::unique_ptr<Tray> tray_;
  std::shared_ptr<const AppContext> context_;
  const commands::Dispatcher* dispatcher_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  static constexpr std::size_t kRefusalsKept = 32;
  std::deque<std::string> refused_;  // the latest refusals, oldest first
  std::atomic<bool> loop_gone_{false};
  std::atomic<int> exit_code_{0};
  WindowEventHandler window_event_handler_;
  std::uint32_t user_action_time_ = 0;
  std::thread::id main_thread_;
  mutable std::mutex screen_mutex_;
  host::ScreenSnapshot screen_;
  guint hidden_release_timer_ = 0;  // armed while no window is shown
};

// In tray.cpp: the default window icon as a pixbuf (a new reference).
GdkPixbuf* default_icon_pixbuf(const WindowIcon& icon);

// In web_context.cpp: the web context shared by every web view, with the app
// scheme registered and the persistent data folders set.
WebKitWebContext* make_web_context(GtkShell& shell, const std::filesystem::path& data_dir,
                                   const std::filesystem::path& cache_dir);
// In app_scheme.cpp: serves the embedded assets on `context` under the app scheme.
void register_app_scheme(WebKitWebContext* context, GtkShell& shell);
bool is_app_uri(const char* uri);
// In navigation_guard.cpp: signal handlers that keep a web view on our own pages.
void connect_navigation_guard(ShellWindow& window);
// In script_dialogs.cpp: the page's alert and confirm as the program's own modal dialogs.
void connect_script_dialogs(ShellWindow& window);
// Whether the build keeps WebKit's inspector and its whole right-click menu
// (-DKORVANTA_WEB_INSPECTOR=ON, for developers).
#ifdef KORVANTA_WEB_INSPECTOR
inline constexpr bool kWebInspector = true;
#else
inline constexpr bool kWebInspector = false;
#endif
// Whether an item of the engine's right-click menu is shown: in a developer
// build every item; else only cut, copy, paste and select all, in a text field.
bool keeps_menu_item(bool developer_build, bool in_text_field, WebKitContextMenuAction action);
// The inspector switched on or off as the build says, and the menu filtered.
void prepare_page_menu(WebKitWebView* view);
// In gtk_shell.cpp: a rectangle with quarter-ellipse corners (logical pixels).
cairo_region_t* rounded_region(int width, int height, int radius);
// In page_bridge.cpp: the user script and the message handler of one web view.
WebKitUserContentManager* make_bridge(ShellWindow& window, bool inject_bridge);

}  // namespace korvanta::shell
