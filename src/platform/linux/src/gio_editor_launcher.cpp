#include "korvanta/platform/gio_editor_launcher.hpp"

#include <gio/gio.h>

#include <memory>

#include "korvanta/platform/app_launch.hpp"

namespace korvanta::platform {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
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
