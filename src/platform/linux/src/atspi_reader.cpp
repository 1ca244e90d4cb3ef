#include "korvanta/platform/atspi_reader.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "korvanta/util/env.hpp"

namespace korvanta::platform {

using selection::AccessibleAnswer;
using selection::AccessibleVerdict;

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kCollection = "org.a11y.atspi.Collection";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr guint32 kStateActive = 1;
constexpr guint32 kStateFocused = 12;
constexpr guint32 kRolePasswordText = 40;
constexpr gint32 kMatchAll = 1;
constexpr guint32 kSortCanonical = 1;

struct Ref {
  std::string bus, path;
};

// Owns a GVariant reply.
struct Reply {
  GVariant* v = nullptr;
  Reply() = default;
  explicit Reply(GVariant* value) : v(value) {}
  Reply(Reply&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
  Reply& operator=(Reply&&) = delete;
  ~Reply() {
    if (v != nullptr) g_variant_unref(v);
  }
  explicit operator bool() const { return v != nullptr; }
};

GDBusConnection* open_private(const std::string& address, std::string& error) {
  GError* e = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  if (c == nullptr) {
    error = e != nullptr ? e->message : "cannot connect";
    if (e != nullptr) g_error_free(e);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

}  // namespace

std::optional<pid_t> ProgramPids::find(const std::string& bus_name) const {
  auto it = pids_.find(bus_name);
  if (it == pids_.end()) return std::nullopt;
  return it->second;
}

void ProgramPids::remember(const std::string& bus_name, pid_t pid) {
  if (pids_.size() >= max_ && !pids_.contains(bus_name)) pids_.clear();
  pids_[bus_name] = pid;
}

void ProgramPids::keep_only(const std::vector<std::string>& bus_names) {
  std::erase_if(pids_, [&bus_names](const auto& entry) {
    return std::find(bus_names.begin(), bus_names.end(), entry.first) == bus_names.end();
  });
}

bool selection_range_readable(std::int32_t start, std::int32_t end) {
  // A character is at least one byte.
  return end > start &&
         static_cast<std::uint64_t>(std::int64_t{end} - start) <= selection::MAX_SELECTION_TEXT_BYTES;
}

bool selection_text_within_cap(std::size_t bytes) { return bytes <= selection::MAX_SELECTION_TEXT_BYTES; }

struct AtspiReader::Impl {
  GDBusConnection* bus = nullptr;
  int timeout_ms = 250;
  ProgramPids pids;  // per connection

  ~Impl() {
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }

  Reply call(const Ref& to, const char* iface, const char* method, GVariant* args, const char* reply_type) {
    GVariant* out = g_dbus_connection_call_sync(bus, to.bus.c_str(), to.path.c_str(), iface, method, args,
                                                reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, nullptr);
    return Reply(out);
  }

  static std::vector<Ref> refs(GVariant* array) {  // a(so)
    std::vector<Ref> out;
    GVariantIter it;
    g_variant_iter_init(&it, array);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(&it, "(&s&o)", &name, &path)) out.push_back({name, path});
    return out;
  }

  std::vector<Ref> children(const Ref& of) {
    Reply r = call(of, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!r) return {};
    GVariant* array = g_variant_get_child_value(r.v, 0);
    auto out = refs(array);
    g_variant_unref(array);
    return out;
  }

  std::optional<std::uint64_t> states(const Ref& of) {
    Reply r = call(of, kAccessible, "GetState", nullptr, "(au)");
    if (!r) return std::nullopt;
    GVariant* array = g_variant_get_child_value(r.v, 0);
    std::uint64_t bits = 0;
    gsize n = 0;
    const auto* words = static_cast<const guint32*>(g_variant_get_fixed_array(array, &n, sizeof(guint32)));
    if (n > 0) bits |= words[0];
    if (n > 1) bits |= std::uint64_t{words[1]} << 32;
    g_variant_unref(array);
    return bits;
  }

  std::optional<pid_t> pid_of(const std::string& name) {
    if (auto known = pids.find(name)) return known;
    Reply r = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                   "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
    if (!r) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(r.v, "(u)", &pid);
    pids.remember(name, static_cast<pid_t>(pid));
    return static_cast<pid_t>(pid);
  }

  // The active frame of a program other than ours: the program with the input focus.
  std::optional<Ref> active_frame() {
    const std::vector<Ref> programs = children({kRegistry, kRootPath});
    std::vector<std::string> present;
    present.reserve(programs.size());
    for (const Ref& program : programs) present.push_back(program.bus);
    pids.keep_only(present);
    for (const Ref& app : programs) {
      const auto pid = pid_of(app.bus);
      if (pid && *pid == ::getpid()) continue;
      for (const Ref& frame : children(app)) {
        const auto s = states(frame);
        if (s && (*s & (std::uint64_t{1} << kStateActive)) != 0) return frame;
      }
    }
    return std::nullopt;
  }

  std::optional<Ref> focused_in(const Ref& frame) {
    GVariantBuilder st, attrs, roles, ifaces;
    g_variant_builder_init(&st, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&st, "i", static_cast<gint32>(1u << kStateFocused));
    g_variant_builder_add(&st, "i", 0);
    g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&ifaces, G_VARIANT_TYPE("as"));
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &st, kMatchAll, &attrs, kMatchAll, &roles, kMatchAll, &ifaces,
                                   kMatchAll, FALSE);
    Reply r = call(frame, kCollection, "GetMatches",
                   g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, kSortCanonical, 1, TRUE), "(a(so))");
    if (!r) return std::nullopt;
    GVariant* array = g_variant_get_child_value(r.v, 0);
    auto found = refs(array);
    g_variant_unref(array);
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  AccessibleAnswer read() {
    const auto frame = active_frame();
    if (!frame) return {AccessibleVerdict::NoAnswer, {}};
    const auto focused = focused_in(*frame);
    if (!focused) return {AccessibleVerdict::NoAnswer, {}};
    // A role that cannot be read might be a password field: read nothing.
    Reply role = call(*focused, kAccessible, "GetRole", nullptr, "(u)");
    if (!role) return {AccessibleVerdict::Unreadable, {}};
    guint32 role_id = 0;
    g_variant_get(role.v, "(u)", &role_id);
    if (role_id == kRolePasswordText) return {AccessibleVerdict::Password, {}};

    Reply count = call(*focused, kText, "GetNSelections", nullptr, "(i)");
    if (!count) return {AccessibleVerdict::NoAnswer, {}};
    gint32 n = 0;
    g_variant_get(count.v, "(i)", &n);
    if (n <= 0) return {AccessibleVerdict::NoAnswer, {}};
    Reply range = call(*focused, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)");
    if (!range) return {AccessibleVerdict::NoAnswer, {}};
    gint32 start = 0, end = 0;
    g_variant_get(range.v, "(ii)", &start, &end);
    if (!selection_range_readable(start, end)) return {AccessibleVerdict::NoAnswer, {}};
    Reply text = call(*focused, kText, "GetText", g_variant_new("(ii)", start, end), "(s)");
    if (!text) return {AccessibleVerdict::NoAnswer, {}};
    const gchar* s = nullptr;
    g_variant_get(text.v, "(&s)", &s);
    if (s == nullptr || *s == '\0') return {AccessibleVerdict::NoAnswer, {}};
    if (!selection_text_within_cap(std::strlen(s))) return {AccessibleVerdict::NoAnswer, {}};
    return {AccessibleVerdict::Text, s};
  }
};

AtspiReader::AtspiReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AtspiReader::~AtspiReader() = default;

Result<std::unique_ptr<AtspiReader>> AtspiReader::connect(std::chrono::milliseconds call_timeout) {
  std::string address;
  if (auto from_env = env::get("AT_SPI_BUS_ADDRESS"); from_env && !from_env->empty()) {
    address = std::move(*from_env);
  } else {
    GError* e = nullptr;
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (session == nullptr) {
      std::string why = e != nullptr ? e->message : "no session bus";
      if (e != nullptr) g_error_free(e);
      return fail(why);
    }
    std::string error;
    GDBusConnection* c = open_private(session, error);
    g_free(session);
    if (c == nullptr) return fail("session bus: " + error);
    GVariant* r = g_dbus_connection_call_sync(c, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                              G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                              static_cast<int>(call_timeout.count()) * 8, nullptr, &e);
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    if (r == nullptr) {
      std::string why = e != nullptr ? e->message : "org.a11y.Bus did not answer";
      if (e != nullptr) g_error_free(e);
      return fail(why);
    }
    const gchar* a = nullptr;
    g_variant_get(r, "(&s)", &a);
    address = a != nullptr ? a : "";
    g_variant_unref(r);
  }
  std::string error;
  auto impl = std::make_unique<Impl>();
  impl->timeout_ms = static_cast<int>(call_timeout.count());
  impl->bus = open_private(address, error);
  if (impl->bus == nullptr) return fail("accessibility bus: " + error);
  return std::unique_ptr<AtspiReader>(new AtspiReader(std::move(impl)));
}

selection::AccessibleAnswer AtspiReader::read_focused_selection() { return impl_->read(); }

}  // namespace korvanta::platform
