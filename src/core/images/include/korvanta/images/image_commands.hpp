#pragma once
// get_image_url and copy_image: a presigned address of an image clip's object,
// and the picture put back on the clipboard. Both act only on keys of the
// signed-in organization (see image_key.hpp) and print nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/r2/objects.hpp"

namespace korvanta::images {

inline constexpr std::uint32_t IMAGE_URL_EXPIRY_SECONDS = 3600;
// No stored image comes near this as PNG; a larger object is refused while it downloads.
inline constexpr std::size_t MAX_IMAGE_OBJECT_BYTES = std::size_t{600} * 1024 * 1024;
inline constexpr const char* NOT_LOGGED_IN = "User not logged in";

// Where copy_image puts a picture: 8-bit RGBA, rows top to bottom, no padding.
// Answers once the picture is on the clipboard, or the facility's message.
class ImageClipboard {
 public:
  virtual ~ImageClipboard() = default;
  virtual Result<void> set_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) = 0;
};

struct ImagePorts {
  std::function<std::optional<std::string>()> organization_id;  // the session's
  std::function<Result<std::string>(std::string_view key, std::uint32_t expires)> presign;
  std::function<Result<r2::Bytes>(std::string_view key)> download;
  // None when the program has no clipboard (copy_image then fails).
  std::shared_ptr<ImageClipboard> clipboard;
};

// The real session and object store, with the download capped at MAX_IMAGE_OBJECT_BYTES.
ImagePorts real_image_ports(std::shared_ptr<ImageClipboard> clipboard);

commands::BodyResult get_image_url(const ImagePorts& ports, std::string_view key);
commands::BodyResult copy_image(const ImagePorts& ports, std::string_view key);

void register_image_commands(commands::Dispatcher& dispatcher, ImagePorts ports);

}  // namespace korvanta::images
