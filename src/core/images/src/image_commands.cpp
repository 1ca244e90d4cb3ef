/*
 * Answers two commands on stored images: one gives a presigned address, the other downloads the
 * object, decodes it and puts the pixels on the clipboard. Both go through the same access check
 * before they use the key, and the first step that fails ends the command with its message.
 * Session, store and clipboard are reached only through ImagePorts, which the two registered
 * handlers share.
 */
#include "korvanta/images/image_commands.hpp"

#include "korvanta/capture/copied_back.hpp"
#include "korvanta/capture/md5.hpp"
#include "korvanta/images/image_decode.hpp"
#include "korvanta/images/image_key.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::images {
namespace {

// The organization check both commands run before anything else.
Result<void> check_access(const ImagePorts& ports, std::string_view key) {
  // No organization at all means nobody is signed in; an empty one gets past this test and is
  // refused by check_image_key.
  const std::optional<std::string> organization = ports.organization_id();
  if (!organization) return fail(NOT_LOGGED_IN);
  return check_image_key(key, *organization);
}

}  // namespace

ImagePorts real_image_ports(std::shared_ptr<ImageClipboard> clipboard) {
  return ImagePorts{
      .organization_id = [] { return session::get_organization_id(); },
      .presign = [](std::string_view key, std::uint32_t expires) { return r2::presign_get_url(key, expires); },
      .download = [](std::string_view key) { return r2::download_object(key, MAX_IMAGE_OBJECT_BYTES); },
      .clipboard = std::move(clipboard),
  };
}

commands::BodyResult get_image_url(const ImagePorts& ports, std::string_view key) {
  auto allowed = check_access(ports, key);
  if (!allowed) return allowed.failure();
  auto url = ports.presign(key, IMAGE_URL_EXPIRY_SECONDS);
  if (!url) return url.failure();
  return commands::ok_json(json::Value(*url));
}

commands::BodyResult copy_image(const ImagePorts& ports, std::string_view key) {
  auto allowed = check_access(ports, key);
  if (!allowed) return allowed.failure();
  auto bytes = ports.download(key);
  if (!bytes) return bytes.failure();
  auto decoded = decode_image(*bytes);
  if (!decoded) return fail("Failed to decode image: " + decoded.error());
  // The compressed bytes are no longer needed; clear alone would keep the capacity, so
  // shrink_to_fit asks for the memory back while the much larger pixel buffer is alive.
  bytes->clear();
  bytes->shrink_to_fit();
  // Tested only after download and decoding, so a missing object or an undecodable picture is
  // reported ahead of a missing clipboard.
  if (!ports.clipboard) return fail(std::string("Failed to set clipboard image: no clipboard is available"));
  // Marked before the clipboard changes, so capture can never see the pixels
  // unmarked; a copy that fails takes the mark back.
  std::string hash = capture::md5_hex(std::span<const std::uint8_t>(decoded->rgba));
  // The hash covers the decoded RGBA bytes, not the stored PNG. The returned value is kept because
  // withdrawing the mark needs it.
  std::string previous = capture::note_copied_back_pixels(hash);
  auto placed = ports.clipboard->set_image(decoded->width, decoded->height, decoded->rgba);
  if (!placed) {
    capture::withdraw_copied_back_pixels(hash, std::move(previous));
    return fail("Failed to set clipboard image: " + placed.error());
  }
  return commands::ok_null();
}

void register_image_commands(commands::Dispatcher& dispatcher, ImagePorts ports) {
  using commands::CallContext;
  using commands::Kind;
  // Both handlers hold this one constant copy, so the ports live as long as either handler does.
  auto shared = std::make_shared<const ImagePorts>(std::move(ports));
  dispatcher.add("get_image_url", Kind::async, [shared](const CallContext& call) -> commands::BodyResult {
    auto key = call.arguments().string("key");
    if (!key) return key.failure();
    return get_image_url(*shared, *key);
  });
  dispatcher.add("copy_image", Kind::async, [shared](const CallContext& call) -> commands::BodyResult {
    auto key = call.arguments().string("key");
    if (!key) return key.failure();
    return copy_image(*shared, *key);
  });
}

}  // namespace korvanta::images
