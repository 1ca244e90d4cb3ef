#include "korvanta/platform/gio_editor_launcher.hpp"

#include <gio/gio.h>

#include <memory>

#include "korvanta/util/env.hpp"

namespace korvanta::platform {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

Result<void> GioEditorLauncher::launch(const std::filesystem::path& path) {
  std::unique_ptr<GAppInfo, ObjectUnref> app(g_app_info_get_default_for_type("text/plain", FALSE));
  if (!app) {
    return fail(
        std::string("no application is set to open text files (text/plain); choose one with "
                    "`xdg-mime default <application>.desktop text/plain`"));
  }
  std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path.c_str()));
  GList files{file.get(), nullptr, nullptr};
  GError* raw_error = nullptr;
  // The editor gets the user's environment, without what we set for our own
  // libraries.
  std::unique_ptr<GAppLaunchContext, ObjectUnref> context(g_app_launch_context_new());
  for (const auto& name : env::names_set_for_own_libraries())
    g_app_launch_context_unsetenv(context.get(), name.c_str());
  // Without DO_NOT_REAP_CHILD, GLib spawns through an intermediate child it
  // reaps itself, and closes every descriptor above 2.
  const gboolean launched = g_app_info_launch(app.get(), &files, context.get(), &raw_error);
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!launched) {
    const char* name = g_app_info_get_name(app.get());
    return fail(std::string(name ? name : "the text editor") + ": " +
                (error ? error->message : "the program could not be started"));
  }
  return {};
}

}  // namespace korvanta::platform
