#include "korvanta/platform/app_launch.hpp"

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <memory>

#include "korvanta/util/env.hpp"
#include "korvanta/util/private_files.hpp"

namespace korvanta::platform {
namespace {

struct LaunchObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Runs in the child between fork and exec: only async-signal-safe calls.
void restore_user_umask(gpointer mask) { ::umask(static_cast<mode_t>(GPOINTER_TO_UINT(mask))); }

Result<void> launched_or_error(gboolean launched, GError* error, const char* fallback) {
  if (launched) return {};
  std::string text = error != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return fail(std::move(text));
}

}  // namespace

Result<void> launch_app(GAppInfo* app, const std::vector<std::string>& uris) {
  std::unique_ptr<GAppLaunchContext, LaunchObjectUnref> context(g_app_launch_context_new());
  for (const auto& name : env::names_set_for_own_libraries()) {
    g_app_launch_context_unsetenv(context.get(), name.c_str());
  }
  GList* list = nullptr;
  for (const auto& uri : uris) list = g_list_append(list, const_cast<char*>(uri.c_str()));
  GError* error = nullptr;
  gboolean launched = FALSE;
  if (G_IS_DESKTOP_APP_INFO(app)) {
    // As g_app_info_launch does (a child GLib reaps itself), plus the umask.
    launched = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(app), list, context.get(), G_SPAWN_SEARCH_PATH, restore_user_umask,
        GUINT_TO_POINTER(static_cast<guint>(files::user_umask())), nullptr, nullptr, &error);
  } else {
    launched = g_app_info_launch_uris(app, list, context.get(), &error);
  }
  g_list_free(list);
  return launched_or_error(launched, error, "the program could not be started");
}

Result<void> launch_default_for_uri(const std::string& uri) {
  char* scheme = g_uri_parse_scheme(uri.c_str());
  if (scheme == nullptr) return fail(std::string("Failed to open url"));
  std::unique_ptr<GAppInfo, LaunchObjectUnref> app(g_app_info_get_default_for_uri_scheme(scheme));
  g_free(scheme);
  if (!app) return fail("No application is registered as handling this URI: " + uri);
  return launch_app(app.get(), {uri});
}

}  // namespace korvanta::platform
