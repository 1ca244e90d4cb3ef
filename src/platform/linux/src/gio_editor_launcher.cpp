#include "korvanta/platform/gio_editor_launcher.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korvanta/platform/app_launch.hpp"

namespace korvanta::platform {
namespace {

constexpr const char* kTextType = "text/plain";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AppPtr = std::unique_ptr<GAppInfo, ObjectUnref>;

// Takes the applications out of a GList GIO handed over.
std::vector<AppPtr> take_list(GList* list) {
  std::vector<AppPtr> apps;
  for (GList* l = list; l != nullptr; l = l->next) apps.emplace_back(static_cast<GAppInfo*>(l->data));
  g_list_free(list);
  return apps;
}

bool declares_text(GAppInfo* app) {
  const char* const* types = g_app_info_get_supported_types(app);
  for (; types != nullptr && *types != nullptr; ++types) {
    if (std::strcmp(*types, kTextType) == 0) return true;
  }
  return false;
}

// Lower is better: a text editor before any other program that reads text, and
// one with a window of its own before one that needs a terminal.
int rank(GAppInfo* app) {
  if (!G_IS_DESKTOP_APP_INFO(app)) return 2;
  auto* desktop = G_DESKTOP_APP_INFO(app);
  const char* categories = g_desktop_app_info_get_categories(desktop);
  const bool editor = categories != nullptr && std::strstr(categories, "TextEditor") != nullptr;
  const bool terminal = g_desktop_app_info_get_boolean(desktop, "Terminal");
  return (editor ? 0 : 2) + (terminal ? 1 : 0);
}

// An installed program that declares text/plain. GIO's own lists for the type
// come from desktop-file-utils' cache, which a fresh system may not have, so
// every installed program entry is read as well.
AppPtr installed_text_program() {
  std::vector<AppPtr> candidates = take_list(g_app_info_get_all_for_type(kTextType));
  for (auto& app : take_list(g_app_info_get_all())) {
    if (app && declares_text(app.get())) candidates.push_back(std::move(app));
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const AppPtr& a, const AppPtr& b) { return rank(a.get()) < rank(b.get()); });
  if (candidates.empty()) return nullptr;
  return std::move(candidates.front());
}

// The user's or the desktop's default for text files, else an installed one.
AppPtr text_editor() {
  if (AppPtr chosen{g_app_info_get_default_for_type(kTextType, FALSE)}) return chosen;
  return installed_text_program();
}

}  // namespace

Result<void> GioEditorLauncher::launch(const std::filesystem::path& path) {
  const AppPtr app = text_editor();
  if (!app) {
    return fail(
        std::string("no application is set to open text files (text/plain); choose one with "
                    "`xdg-mime default <application>.desktop text/plain`"));
  }
  std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path.c_str()));
  char* uri = g_file_get_uri(file.get());
  const std::string file_uri = uri != nullptr ? uri : "";
  g_free(uri);
  // Without DO_NOT_REAP_CHILD, GLib spawns through an intermediate child it
  // reaps itself, and closes every descriptor above 2.
  if (auto launched = launch_app(app.get(), {file_uri}); !launched) {
    const char* name = g_app_info_get_name(app.get());
    return fail(std::string(name ? name : "the text editor") + ": " + launched.error());
  }
  return {};
}

}  // namespace korvanta::platform
