// The one persistent web context every web view shares: its data and cache
// folders, the cookie file, and the app scheme registered on it.
#include <string>

#include "gtk_shell.hpp"
#include "korvanta/util/app_identity.hpp"
#include "korvanta/util/private_files.hpp"

namespace korvanta::shell {
namespace {

std::filesystem::path xdg_folder(const char* base) { return std::filesystem::path(base) / std::string(APP_IDENTIFIER); }

// The pages' web process and the network process release caches once they
// pass a third of these limits (half: aggressively); they are never killed.
constexpr unsigned kWebMemoryLimitMb = 96;
constexpr unsigned kNetworkMemoryLimitMb = 48;

WebKitMemoryPressureSettings* panel_memory_pressure_settings(unsigned limit_mb) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  // WebKit's own interval. Each look reads the process's whole memory map, and
  // over the limit's half it also throws away compiled script code the shown
  // list then compiles again: every 10 s was a steady cost of a shown panel.
  webkit_memory_pressure_settings_set_poll_interval(settings, 30);
  return settings;
}

}  // namespace

WebKitWebContext* make_web_context(GtkShell& shell, const std::filesystem::path& data_dir,
                                   const std::filesystem::path& cache_dir) {
  // A small panel of our own pages: WebKit's defaults for a browser (limits
  // near the machine's memory) would let caches grow far past what it needs.
  // Set before the first data manager, as the network process reads it then.
  WebKitMemoryPressureSettings* network_memory = panel_memory_pressure_settings(kNetworkMemoryLimitMb);
  webkit_website_data_manager_set_memory_pressure_settings(network_memory);
  webkit_memory_pressure_settings_free(network_memory);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  // Cookies are kept only in memory unless given a file of their own.
  const std::string cookies = (data_dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitMemoryPressureSettings* web_memory = panel_memory_pressure_settings(kWebMemoryLimitMb);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", web_memory, nullptr));
  webkit_memory_pressure_settings_free(web_memory);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(context, shell);
  return context;
}

std::filesystem::path GtkShell::cache_dir() const {
  return options_.cache_dir.value_or(xdg_folder(g_get_user_cache_dir()) / "webview");
}

void GtkShell::ensure_web_context() {
  if (web_context_ != nullptr) return;
  const auto data = options_.data_dir.value_or(xdg_folder(g_get_user_data_dir()) / "webview");
  const auto cache = cache_dir();
  // The pages' storage holds the sign-in tokens: the user's alone, also where
  // an earlier version left it readable by all. WebKit's own processes create
  // what is below with this process's private umask.
  for (const auto& folder : {data, cache}) (void)files::make_private_dir(folder);
  for (const auto& folder : {xdg_folder(g_get_user_data_dir()), xdg_folder(g_get_user_cache_dir()), data, cache}) {
    files::tighten_tree(folder);
  }
  web_context_ = make_web_context(*this, data, cache);
}

}  // namespace korvanta::shell
