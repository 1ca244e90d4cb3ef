#pragma once
// Starts the desktop's default application for text/plain on a file, as the
// desktop itself would (GIO: mimeapps.list, the Exec line turned into argv
// without a shell, Terminal=true programs in a terminal). Users choose it the
// desktop's way (`xdg-mime default NAME.desktop text/plain`). Without a default,
// an installed program that declares text/plain is started, a text editor with
// a window of its own first. The child keeps none of our descriptors and is
// never our zombie.
#include "korvanta/editor/editor_command.hpp"

namespace korvanta::platform {

class GioEditorLauncher final : public editor::EditorLauncher {
 public:
  Result<void> launch(const std::filesystem::path& path) override;
};

}  // namespace korvanta::platform
