// A program hidden to the tray needs little of what it has used: while no
// window is shown, every half minute the heap's free pages (the capture of a
// large image leaves tens of megabytes of them, also while hidden) go back to
// the system.
#include <malloc.h>

#include "gtk_shell.hpp"

namespace korvanta::shell {
namespace {

constexpr guint kHiddenReleaseSeconds = 30;

}  // namespace

void GtkShell::note_windows_shown(bool any_shown) {
  if (any_shown) {
    if (hidden_release_timer_ != 0) g_source_remove(hidden_release_timer_);
    hidden_release_timer_ = 0;
    return;
  }
  if (hidden_release_timer_ != 0) return;
  hidden_release_timer_ = g_timeout_add_seconds(
      kHiddenReleaseSeconds,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

}  // namespace korvanta::shell
