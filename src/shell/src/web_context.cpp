// The one persistent web context every web view shares: its data and cache
// folders, the cookie file, and the app scheme registered on it.
#include <string>

#include "gtk_shell.hpp"
#include "korvanta/util/app_identity.hpp"

namespace korvanta::shell {
namespace {

std::filesystem::path xdg_folder(const char* base) {
  return std::filesystem::path(base) / std::string(APP_IDENTIFIER);
}

}  // namespace

WebKitWebContext* make_web_context(GtkShell& shell, const std::filesystem::path& data_dir,
                                   const std::filesystem::path& cache_dir) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // Cookies are kept only in memory unless given a file of their own.
  const std::string cookies = (data_dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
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
  web_context_ = make_web_context(*this, data, cache_dir());
}

}  // namespace korvanta::shell
